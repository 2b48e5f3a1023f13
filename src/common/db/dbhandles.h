#pragma once

// Inside the database layer only: what its files share (the connection's handles, the server's
// error numbers it tells apart, the errors a handle reports). Not listed among counsel_db's
// headers, so nothing outside src/common/db sees it or Connector/C through it.

#include "common/db.h"

#include <QByteArray>
#include <QHash>

#include <mysql.h>
#include <ma_pvio.h>
#include <openssl/err.h>

#include <chrono>
#include <list>
#include <optional>
#include <vector>

namespace counsel {

// The server's error numbers the layer tells apart.
enum ServerError : int {
    kAccessDenied = 1045,
    // A Galera node outside the primary component refuses every command that reads or writes a
    // table ("WSREP has not yet prepared node for application use"), and answers a COMMIT it
    // could not replicate with 1180 ("... Not connected to Primary Component").
    kNodeNotReady = 1047,
    kServerShutdown = 1053,
    kDuplicateKey = 1062,
    kUnknownThread = 1094,
    kErrorDuringCommit = 1180,
    kLockWaitTimeout = 1205,
    kDeadlock = 1213,
    kTooManyPreparedStatements = 1461,
    kConnectionKilled = 1927,
    kStatementTimeout = 1969,
    kMySqlStatementTimeout = 3024,
};

// The socket waits this much longer than the server's own statement time-out: the server
// stops a slow statement itself and the connection stays; only a server or link that does not
// answer at all runs into the socket's time-out, and that is a lost connection.
constexpr int kSocketMarginSeconds = 5;

// OpenSSL keeps one error queue for each thread, and asked why a TLS read or write stopped it
// answers with the oldest error queued, whichever call queued it. The connector leaves errors
// there: a certificate it refused, the close of a link that failed ("shutdown while in init").
// Left, they would end the next read of any TLS connection of the thread that has to wait for
// its answer (a busy server's) as that old error, a lost connection. Each call that may wait for
// a server starts with an empty queue, and a closed connection leaves none behind.
inline void forgetTlsErrors()
{
    ERR_clear_error();
}

inline DbError connectionError(MYSQL* mysql, const QString& statement)
{
    return DbError(QString::fromLatin1(mysql_sqlstate(mysql)), int(mysql_errno(mysql)),
                   QString::fromUtf8(mysql_error(mysql)), statement);
}

inline DbError statementError(MYSQL_STMT* stmt, const QString& statement)
{
    // An error that arrives while rows are read is kept on the connection, not the statement.
    if (mysql_stmt_errno(stmt) == 0 && stmt->mysql && mysql_errno(stmt->mysql) != 0)
        return connectionError(stmt->mysql, statement);
    if (mysql_stmt_errno(stmt) == 0)
        return DbError(QStringLiteral("HY000"), 0, QStringLiteral("Unknown database error"), statement);
    return DbError(QString::fromLatin1(mysql_stmt_sqlstate(stmt)), int(mysql_stmt_errno(stmt)),
                   QString::fromUtf8(mysql_stmt_error(stmt)), statement);
}

// Sets how long the socket waits for the server's answer (or to send to it). Connector/C takes
// its time-out options only when it connects; an open connection's socket is changed here.
inline void setSocketTimeout(MYSQL* mysql, enum_pvio_timeout which, int seconds)
{
    MARIADB_PVIO* pvio = mysql->net.pvio;
    if (pvio && pvio->methods && pvio->methods->set_timeout)
        pvio->methods->set_timeout(pvio, which, seconds);
}

// One call on a connection that may wait for the server (a connect, a statement, a commit), as
// the socket's wait (waitForSocket) sees it: whom it tells while it waits, how long it may wait
// at most, and whether a wait ran out. The outermost one of a thread holds: a statement run
// inside a connect or a bounded call keeps that call's bound and clock.
class SocketWait {
public:
    explicit SocketWait(const Db::WaitObserver* observer,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    ~SocketWait();
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    // A wait of the thread's call ran out of time: the server said nothing for the whole wait.
    static bool ranOut();
    // Whether the thread's call has someone watching its waits.
    static bool watched();
    // Whether this is the thread's call itself, not one made inside another (a statement of a
    // connect's health check, of a bounded call).
    bool outermost() const { return m_active; }

    // While the thread's call signs in (see SignInBound), the socket `socket` gives up each
    // blocking read after a moment and comes to waitForSocket, which keeps the call's bound: a
    // TLS handshake's reads block in the socket, where the bound does not reach.
    static void sliceSignInReads(my_socket socket);

    // While it lives the socket of `mysql` gives up each blocking read after `slice` (the
    // connector then waits in waitForSocket, which has the last word), and a read waits at most
    // `readWait` in all, as the connection's own read time-out would (a TLS link's reads block in
    // the socket, and only a short socket time-out brings them to waitForSocket). Then the socket
    // gets the connection's read time-out back.
    class SlicedReads {
    public:
        SlicedReads(MYSQL* mysql, std::chrono::milliseconds slice, std::chrono::milliseconds readWait);
        ~SlicedReads();
        SlicedReads(const SlicedReads&) = delete;
        SlicedReads& operator=(const SlicedReads&) = delete;

    private:
        MYSQL* m_mysql = nullptr;
        SocketWait* m_call = nullptr;
        std::optional<std::chrono::milliseconds> m_previousReadWait;
    };

private:
    friend int waitForSocket(my_socket socket, my_bool isRead, int timeoutMs);
    // How long a read waits in all, in place of the time the connector asks for.
    std::optional<std::chrono::milliseconds> m_readWait;
    bool m_active = false;
    const Db::WaitObserver* m_observer = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::steady_clock::time_point m_start;
    bool m_told = false;
    bool m_ranOut = false;
    bool m_signingIn = false;

    friend class SignInBound;
};

// The bound of one connect: from the first byte to the last check, whatever the server sends or
// withholds (a greeting a byte at a time, a TLS handshake never answered, silence after the
// greeting), the connect ends within `bound` and a moment. Every wait of the thread's connect
// ends at the bound's end, and the socket's blocking reads are cut into short slices that come
// back to that wait. The outermost one of a thread holds (a connect's health read keeps the
// connect's bound); when it ends the socket gets the connection's own read time-out back, so
// that statements wait as long as they always did.
class SignInBound {
public:
    SignInBound(MYSQL* mysql, const Db::WaitObserver* observer, std::chrono::seconds bound);
    ~SignInBound();
    SignInBound(const SignInBound&) = delete;
    SignInBound& operator=(const SignInBound&) = delete;

    // The server signed in and serves: the session's set-up (its settings, the cluster's
    // causality wait, the read of its own id) goes on in the same connect, which ends `bound`
    // after its start. A node's health check is given less than the connect's bound, so that a
    // paused node is passed over quickly; what it leaves of the bound is the set-up's.
    void extendTo(std::chrono::seconds bound);
    // The socket's blocking reads are cut short again, so that each comes back to the bound's
    // wait: the connector has given the socket its own (long) read time-out by now.
    void sliceReads();

    // The bound of the thread's connect, if one is under way, and whether it ran out.
    static std::optional<std::chrono::seconds> current();
    static bool ranOut();

private:
    MYSQL* m_mysql = nullptr;
    SocketWait m_wait;
};

// A connect whose bound ran out: the server, or something that stands in for it, did not finish
// signing in. A lost connection (CR_SERVER_LOST), so that a program tries again or tells the
// server as not answering, named with the server and the bound.
DbError signInRanOut(const ConnectionSettings::Endpoint& server, std::chrono::seconds bound);
// A connect whose server signed in and then did not answer the session's set-up (`statement`,
// as statementName gives it) within the rest of the connect's bound: a lost connection too,
// named with the server, the statement, the bound and its setting.
DbError setUpRanOut(const ConnectionSettings::Endpoint& server, std::chrono::seconds bound, const QString& statement);

// The connector's wait for its socket (MARIADB_OPT_IO_WAIT): as its own, a poll up to
// `timeoutMs` (negative: no limit), cut short by the bound of the thread's call, and in steps of
// a tenth of a second while someone watches the wait. Returns as poll does.
int waitForSocket(my_socket socket, my_bool isRead, int timeoutMs);

// The connection and the statements prepared on it. A statement is prepared the first time
// its text runs and kept, so that running it again is one round trip (execute) instead of
// three (prepare, execute, close). The least recently used one is closed when the cache is
// full; all of them go with the connection, since a server session's statements die with it.
//
// A statement is never closed inside a transaction: closing is the one command the server does
// not answer, so a cluster node that rolls the transaction back while it handles a close would
// have nowhere to say so. Statements let go inside a transaction are closed once it has ended.
struct Db::Handles {
    struct Prepared {
        QByteArray text;
        MYSQL_STMT* stmt = nullptr;
    };

    MYSQL* mysql = nullptr;
    // Most recently used first.
    std::list<Prepared> statements;
    QHash<QByteArray, std::list<Prepared>::iterator> byText;
    // Let go inside the running transaction; closed when it ends.
    std::vector<MYSQL_STMT*> closeLater;

    ~Handles()
    {
        // Closing the connection first detaches its statements, so closing them afterwards
        // frees their memory without a word to a server that may no longer answer.
        if (mysql)
            mysql_close(mysql);
        for (Prepared& p : statements)
            mysql_stmt_close(p.stmt);
        for (MYSQL_STMT* stmt : closeLater)
            mysql_stmt_close(stmt);
        forgetTlsErrors();
    }

    void closeLaterOnes()
    {
        for (MYSQL_STMT* stmt : closeLater)
            mysql_stmt_close(stmt);
        closeLater.clear();
    }
};

} // namespace counsel
