#pragma once

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace counsel::test {

// Another terminal's operation, run on a thread of its own while the test holds what it needs:
// what `work` returns is kept, or what it threw. The operation opens its own connection: a Db
// belongs to the thread that uses it.
template <class Outcome>
class TerminalThread {
public:
    explicit TerminalThread(std::function<Outcome()> work)
        : m_thread([this, work = std::move(work)] {
            try {
                m_outcome = work();
            } catch (const std::exception& error) {
                m_failure = QString::fromUtf8(error.what());
            }
            m_done = true;
        })
    {
    }
    ~TerminalThread() { join(); }
    TerminalThread(const TerminalThread&) = delete;
    TerminalThread& operator=(const TerminalThread&) = delete;

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the operation has ended, either way; safe to ask while it runs.
    bool done() const { return m_done; }
    // After join(): what the operation returned (nothing when it threw), and what it threw (empty
    // when it did not).
    const std::optional<Outcome>& outcome() const { return m_outcome; }
    const QString& failure() const { return m_failure; }

private:
    std::optional<Outcome> m_outcome;
    QString m_failure;
    std::atomic<bool> m_done = false;
    std::thread m_thread; // last: it starts once the members it writes exist
};

} // namespace counsel::test
