/*
 * Installs a message handler for the recorder's lifetime that logs each request, shows it to the
 * test's look callback, then answers from the queue answerNext fills; the destructor removes the
 * handler again.
 */
#include "support/messagerecorder.h"

namespace counsel::test {

MessageRecorder::MessageRecorder()
{
    Messages::setHandler([this](QWidget*, const Messages::Request& request) {
        m_requests.append(request);
        if (m_look)
            m_look(request);
        // With no queued answer, a Yes/No question gets No and any other box gets Ok, both with
        // empty input.
        if (m_answers.isEmpty())
            return Messages::Reply{request.buttons == Messages::Buttons::YesNo ? Messages::Answer::No
                                                                             : Messages::Answer::Ok,
                                   {}};
        return m_answers.takeFirst();
    });
}

MessageRecorder::~MessageRecorder()
{
    Messages::setHandler({});
}

void MessageRecorder::answerNext(Messages::Answer answer, const QString& input)
{
    m_answers.append({answer, input});
}

QStringList MessageRecorder::texts() const
{
    QStringList result;
    for (const auto& r : m_requests)
        result.append(r.text);
    return result;
}

} // namespace counsel::test
