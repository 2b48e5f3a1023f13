#pragma once

#include "common/db.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace counsel::test {

// A terminal that freezes inside a real store operation right after one statement, as a laptop
// that stopped there: its connection's statement observer blocks the operation's thread with
// every lock the operation took up to there still held, until the test lets it go; the
// operation is then abandoned where it stood. Every wait is bounded.
class StoppedTerminal {
public:
    // Runs `operation` (a store call on `db`) on a thread of its own; it stops right after the
    // statement `sql` (compared by its name, as the database layer names statements).
    StoppedTerminal(Db& db, const QString& sql, std::function<void()> operation);
    // Lets it go, if the test did not.
    ~StoppedTerminal();
    StoppedTerminal(const StoppedTerminal&) = delete;
    StoppedTerminal& operator=(const StoppedTerminal&) = delete;

    // Waits until the operation stands stopped; false when it never got there (it ended, or
    // the statement never ran).
    bool waitUntilStopped();
    // Lets it go and waits for its thread; true when it was abandoned where it stopped.
    bool letGo();

private:
    Db& m_db;
    std::atomic<bool> m_stopped = false;
    std::atomic<bool> m_released = false;
    std::atomic<bool> m_ended = false;
    std::atomic<bool> m_abandoned = false;
    std::thread m_thread;
};

} // namespace counsel::test
