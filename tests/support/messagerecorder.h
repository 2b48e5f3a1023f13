#pragma once

#include "common/messages.h"

#include <QList>
#include <QStringList>

namespace counsel::test {

// Records every message box while it lives and answers questions from a queue
// (No when the queue is empty), so tests assert what the operator would have seen.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();

    void answerNext(Messages::Answer answer, const QString& input = {});
    const QList<Messages::Request>& requests() const { return m_requests; }
    QStringList texts() const;
    void clear() { m_requests.clear(); }

private:
    QList<Messages::Request> m_requests;
    QList<Messages::Reply> m_answers;
};

} // namespace counsel::test
