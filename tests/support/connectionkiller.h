#pragma once

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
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

    // Runs `action` while the statements on `table` lose their connection `kills` times, and
    // succeeds when the killer worked and cut exactly that many.
    static ::testing::AssertionResult cutDuring(const ConnectionSettings& settings, const QString& table, int kills,
                                                const std::function<void()>& action);
    // Runs `write` while the statements on `table` lose their connection `kills` times, expects
    // that many cuts, and says whether the write gave up (its one retry lost the link too).
    static bool retryFailedDuring(const ConnectionSettings& settings, const QString& table, int kills,
                                  const std::function<void()>& write);

private:
    Db m_locker;
    std::thread m_thread;
    std::atomic<int> m_killed = 0;
    std::atomic<bool> m_failed = false;
};

// A read that meets a lost connection runs once more on a reopened one: lost once, it shows
// its first row (`firstId`) as if nothing happened; lost twice, it gives up with the one network
// message and shows nothing.
struct LostReadCase {
    const char* name;
    int losses;
    QStringList messages;
    QString firstId;
};
std::array<LostReadCase, 2> lostReadCases(const QString& firstId);

// The answer to the next COMMIT on `db` is lost, and `meanwhile` (another terminal's write) runs
// at the reconnect's first statement, before the write's own check looks whether it landed: the
// race in which what the check looks for may already have changed. The observer goes with the
// object.
class LostCommitAnswer {
public:
    LostCommitAnswer(Db& db, std::function<void()> meanwhile) : m_db(db)
    {
        m_db.loseNextCommitAnswer();
        m_db.setStatementObserver([this, meanwhile = std::move(meanwhile)](const QString&) {
            if (m_ran || m_db.losingNextCommitAnswer())
                return;
            m_ran = true;
            meanwhile();
        });
    }
    ~LostCommitAnswer() { m_db.setStatementObserver({}); }
    LostCommitAnswer(const LostCommitAnswer&) = delete;
    LostCommitAnswer& operator=(const LostCommitAnswer&) = delete;

    // Whether the other terminal's write ran.
    bool ran() const { return m_ran; }

private:
    Db& m_db;
    bool m_ran = false;
};

} // namespace counsel::test
