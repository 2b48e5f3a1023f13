#pragma once

#include "common/db.h"

#include <QString>

#include <atomic>
#include <thread>

namespace counsel::test {

// Stands in for a dropped network link in the middle of a statement: a second session holds
// `table` locked so that each statement on it waits, and a third session kills the first
// `kills` waiting connections, then lets the rest through.
class ConnectionKiller {
public:
    ConnectionKiller(const ConnectionSettings& settings, const QString& table, int kills);
    ~ConnectionKiller();
    ConnectionKiller(const ConnectionKiller&) = delete;
    ConnectionKiller& operator=(const ConnectionKiller&) = delete;

    void join();
    int killed() const { return m_killed; }
    bool failed() const { return m_failed; }

private:
    Db m_locker;
    std::thread m_thread;
    std::atomic<int> m_killed = 0;
    std::atomic<bool> m_failed = false;
};

} // namespace counsel::test
