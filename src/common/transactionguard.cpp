/*
 * Reports a database transaction left open at a waiting point to a replaceable handler, or to a
 * default that logs in release builds and stops the process otherwise.
 */
#include "transactionguard.h"

#include <QtGlobal>

#include "common/db.h"

#include <mutex>

namespace counsel {

namespace {

std::mutex gHandlerMutex;
OpenTransactionHandler gHandler;

void defaultHandler(const char* place)
{
#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
    qCritical("A database transaction is open while the client waits: %s", place);
#else
    qFatal("A database transaction is open while the client waits: %s", place);
#endif
}

} // namespace

void assertNoOpenTransaction(const char* place)
{
    if (Db::openTransactions() == 0)
        return;
    OpenTransactionHandler handler;
    {
        const std::lock_guard lock(gHandlerMutex);
        // Copied under the lock and called outside it, so a handler may itself replace the handler
        // without deadlock.
        handler = gHandler;
    }
    if (handler)
        handler(place);
    else
        defaultHandler(place);
}

OpenTransactionHandler setOpenTransactionHandler(OpenTransactionHandler handler)
{
    const std::lock_guard lock(gHandlerMutex);
    std::swap(gHandler, handler);
    return handler;
}

} // namespace counsel
