/*
 * Lets a test cut the connections of statements that wait on a table. The constructor locks the
 * table for writing on its own session, then starts a thread that polls the server's process list
 * for sessions of the test database waiting on a table metadata lock. The thread kills each such
 * session once, until `kills` are gone or 20 seconds pass, and then unlocks the table. join waits
 * for that thread. cutDuring and retryFailedDuring run the test's statements between construction
 * and join, then check the count.
 */
#include "support/connectionkiller.h"

#include <chrono>
#include <set>

namespace counsel::test {

ConnectionKiller::ConnectionKiller(const ConnectionSettings& settings, const QString& table, int kills)
{
    m_locker.open(settings);
    m_locker.exec(QStringLiteral("lock tables `%1` write").arg(table));
    // settings is captured by value because the thread keeps running after the constructor's
    // reference may be gone.
    m_thread = std::thread([this, settings, kills] {
        try {
            Db watcher;
            watcher.open(settings);
            // Ids are kept in a set so a session still listed on a later poll is killed and
            // counted once: with kills 2, id 7 seen on two polls counts as one.
            std::set<QString> killed;
            // The deadline lets a test whose statements never wait still end; m_killed then falls
            // short of kills, and the callers report that.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (int(killed.size()) < kills && std::chrono::steady_clock::now() < deadline) {
                for (const DbRow& row :
                     watcher.query(QStringLiteral("select id from information_schema.processlist where db = ? "
                                                  "and state like 'Waiting for table metadata lock%'"),
                                   {settings.database})) {
                    const QString id = row.value(QStringLiteral("id"));
                    if (killed.insert(id).second)
                        watcher.exec(QStringLiteral("kill connection ") + QString::number(id.toLongLong()));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Only the final count is stored, so killed() means something only after join.
            m_killed = int(killed.size());
            // The table is unlocked only after the kills, so the statements that come after them
            // get through.
            m_locker.exec(QStringLiteral("unlock tables"));
        } catch (...) {
            m_failed = true;
        }
    });
}

ConnectionKiller::~ConnectionKiller()
{
    join();
}

void ConnectionKiller::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

::testing::AssertionResult ConnectionKiller::cutDuring(const ConnectionSettings& settings, const QString& table,
                                                      int kills, const std::function<void()>& action)
{
    ConnectionKiller killer(settings, table, kills);
    action();
    // join comes before reading killed and failed, because the thread sets them only as it ends.
    killer.join();
    if (killer.failed())
        return ::testing::AssertionFailure() << "the killer failed";
    if (killer.killed() != kills)
        return ::testing::AssertionFailure() << "cut " << killer.killed() << " connections, not " << kills;
    return ::testing::AssertionSuccess();
}

bool ConnectionKiller::retryFailedDuring(const ConnectionSettings& settings, const QString& table, int kills,
                                         const std::function<void()>& write)
{
    bool retryFailed = false;
    // If write throws anything other than ConnectionRetryFailed, the exception propagates, and
    // killer's destructor joins the thread while it unwinds.
    ConnectionKiller killer(settings, table, kills);
    try {
        write();
    } catch (const ConnectionRetryFailed&) {
        retryFailed = true;
    }
    killer.join();
    EXPECT_EQ(killer.killed(), kills);
    return retryFailed;
}

std::array<LostReadCase, 2> lostReadCases(const QString& firstId)
{
    return {LostReadCase{"lost once: reopened and read", 1, {}, firstId},
            LostReadCase{"lost twice: one network message", 2, {QStringLiteral("Check for Network Connection!!")}, {}}};
}

} // namespace counsel::test
