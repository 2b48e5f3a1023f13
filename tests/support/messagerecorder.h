#pragma once

#include "common/messages.h"

#include <QList>
#include <QStringList>

#include <functional>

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
    // Called with each box while it is shown, before it is answered: a test reads what the form
    // shows behind the box at that moment.
    void whileShown(std::function<void(const Messages::Request&)> look) { m_look = std::move(look); }

private:
    QList<Messages::Request> m_requests;
    QList<Messages::Reply> m_answers;
    std::function<void(const Messages::Request&)> m_look;
};

} // namespace counsel::test
