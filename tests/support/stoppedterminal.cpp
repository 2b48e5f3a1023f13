#include "stoppedterminal.h"

#include "support/waituntil.h"

#include <exception>

namespace counsel::test {

namespace {
// Thrown out of the observer when the test lets the terminal go: not a database error, so no
// store retries or reports it.
struct WalkedAway {};
} // namespace

StoppedTerminal::StoppedTerminal(Db& db, const QString& sql, std::function<void()> operation)
    : m_db(db)
{
    const QString name = statementName(sql);
    m_db.setStatementObserver([this, name](const QString& ran) {
        if (ran != name || m_stopped)
            return;
        m_stopped = true;
        waitUntil([this] { return m_released.load(); });
        throw WalkedAway{};
    });
    m_thread = std::thread([this, operation = std::move(operation)] {
        try {
            operation();
        } catch (const WalkedAway&) {
            m_abandoned = true;
        } catch (const std::exception&) {
        }
        m_ended = true;
    });
}

StoppedTerminal::~StoppedTerminal()
{
    letGo();
}

bool StoppedTerminal::waitUntilStopped()
{
    waitUntil([this] { return m_stopped || m_ended; });
    return m_stopped && !m_ended;
}

bool StoppedTerminal::letGo()
{
    m_released = true;
    if (m_thread.joinable())
        m_thread.join();
    m_db.setStatementObserver({});
    return m_abandoned;
}

} // namespace counsel::test
