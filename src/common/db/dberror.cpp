#include "common/dberror.h"

#include "common/db.h"
#include "dbhandles.h"

#include <errmsg.h>

// What a failed call means: the kinds of DbError the retry and the forms go by.

namespace counsel {

DbError::DbError(QString sqlState, int nativeError, QString text, QString statement)
    : std::runtime_error(text.toStdString())
    , m_sqlState(std::move(sqlState))
    , m_nativeError(nativeError)
    , m_text(std::move(text))
    , m_statement(std::move(statement))
{
}

int DbError::number() const
{
    if (isConnectionLost())
        return kConnectionLostNumber;
    return m_nativeError;
}

bool DbError::isConnectionLost() const
{
    if (isNodeFailure())
        return true;
    switch (m_nativeError) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_LOST_EXTENDED:
    case kConnectionKilled:
    case kServerShutdown:
        return true;
    // Over TLS a link cut under a session (a killed connection, a restarted server) is told as
    // a TLS error ("unexpected eof while reading"); only at connect is it a refusal.
    case CR_SSL_CONNECTION_ERROR:
        return !isTlsRefused();
    default:
        break;
    }
    return m_sqlState == QLatin1String("08S01") || m_sqlState == QLatin1String("08001")
        || m_sqlState == QLatin1String("08003");
}

bool DbError::isNodeFailure() const
{
    return m_nodeFailed || m_nativeError == kNodeNotReady;
}

bool DbError::provesNotCommitted() const
{
    // The node checks that it serves before it runs a command: a refused COMMIT never ran. A
    // 1180 did run: the node tried to send the write to the others as it lost them, and whether
    // they got it before the split only they can tell.
    return m_nativeError == kNodeNotReady;
}

DbError DbError::nodeFailure(const DbError& error)
{
    DbError failed = error;
    failed.m_nodeFailed = true;
    return failed;
}

bool DbError::leavesWriteUnknown() const
{
    if (!isConnectionLost() || provesNotCommitted())
        return false;
    return m_writeOnItsOwn || m_statement == QLatin1String("commit");
}

DbError DbError::writeOnItsOwn(const DbError& error)
{
    DbError write = error;
    write.m_writeOnItsOwn = true;
    return write;
}

DbError DbError::lostConnection(const QString& text, const QString& statement)
{
    return DbError(QStringLiteral("08S01"), CR_SERVER_LOST, text, statement);
}

bool DbError::isDeadlock() const
{
    return m_nativeError == kDeadlock || m_sqlState == QLatin1String("40001");
}

bool DbError::isLockWait() const
{
    // A causality wait that runs out is reported as a lock wait too; the layer marks it as the
    // node failure it is.
    return m_nativeError == kLockWaitTimeout && !m_nodeFailed;
}

bool DbError::isTimeout() const
{
    if (m_nodeFailed)
        return false;
    return m_nativeError == kStatementTimeout || m_nativeError == kMySqlStatementTimeout
        || m_sqlState == QLatin1String("HYT00") || m_sqlState == QLatin1String("HYT01");
}

bool DbError::isNoServer() const
{
    return m_nativeError == CR_CONN_HOST_ERROR || m_nativeError == CR_CONNECTION_ERROR
        || m_nativeError == CR_UNKNOWN_HOST;
}

bool DbError::isLoginRefused() const
{
    return m_nativeError == kAccessDenied || m_sqlState == QLatin1String("28000");
}

bool DbError::isLocalFileRequest() const
{
    return m_nativeError == CR_UNKNOWN_ERROR && m_text.contains(QLatin1String(kLocalFileRefused));
}

bool DbError::isTlsRefused() const
{
    // A link lost while a server was probed is marked 08001 by the layer, and is no refusal.
    return m_nativeError == CR_SSL_CONNECTION_ERROR && m_statement == QLatin1String("connect")
        && m_sqlState != QLatin1String("08001");
}

void throwTransactionLost(const char* statement)
{
    throw NumberTaken(DbError(QStringLiteral("40001"), kDeadlock,
                              QStringLiteral("The transaction was rolled back by the cluster"),
                              statementName(QString::fromLatin1(statement))));
}

} // namespace counsel
