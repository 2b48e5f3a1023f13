#include "support/connectionkiller.h"

#include <chrono>
#include <set>

namespace counsel::test {

ConnectionKiller::ConnectionKiller(const ConnectionSettings& settings, const QString& table, int kills)
{
    m_locker.open(settings);
    m_locker.exec(QStringLiteral("lock tables `%1` write").arg(table));
    m_thread = std::thread([this, settings, kills] {
        try {
            Db watcher;
            watcher.open(settings);
            std::set<QString> killed;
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
            m_killed = int(killed.size());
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

} // namespace counsel::test
