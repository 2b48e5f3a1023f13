/*
 * Keeps a per-thread count of open transactions and one process-wide handler for a wait reached
 * while that count is above zero. The database layer raises and lowers the count through
 * countTransactionOpened and countTransactionClosed. Each waiting place calls
 * assertNoOpenTransaction, which then runs the installed handler or the build's default.
 */
#include "common/transactionguard.h"

#include <QtGlobal>


#include <mutex>

namespace counsel {

namespace {

std::mutex handlerMutex;
OpenTransactionHandler installedHandler;

void defaultHandler(const char* place)
{
#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
    qCritical("A database transaction is open while the client waits: %s", place);
#else
    qFatal("A database transaction is open while the client waits: %s", place);
#endif
}

} // namespace

namespace {
thread_local int openOnThisThread = 0;
} // namespace

int openTransactionsOnThisThread()
{
    return openOnThisThread;
}

void countTransactionOpened()
{
    ++openOnThisThread;
}

void countTransactionClosed()
{
    --openOnThisThread;
}

void assertNoOpenTransaction(const char* place)
{
    if (openTransactionsOnThisThread() == 0)
        return;
    OpenTransactionHandler handler;
    {
        const std::lock_guard lock(handlerMutex);
        // Copied out so the handler runs unlocked and may itself call setOpenTransactionHandler
        // without deadlocking.
        handler = installedHandler;
    }
    if (handler)
        handler(place);
    else
        defaultHandler(place);
}

OpenTransactionHandler setOpenTransactionHandler(OpenTransactionHandler handler)
{
    const std::lock_guard lock(handlerMutex);
    std::swap(installedHandler, handler);
    return handler;
}

} // namespace counsel
