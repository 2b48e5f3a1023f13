#pragma once

#include <QString>

#include <stdexcept>

namespace counsel {

// A failed database call. Carries what the server and the driver said, never the bound values.
class DbError : public std::runtime_error {
public:
    DbError(QString sqlState, int nativeError, QString text, QString statement = {});

    const QString& sqlState() const { return m_sqlState; }
    int nativeError() const { return m_nativeError; }
    const QString& text() const { return m_text; }
    const QString& statement() const { return m_statement; }

    // The number shown in error boxes: 40002 for a lost connection, else the server's number.
    int number() const;
    // The connection is gone (server restarted, connection killed, network down), or its cluster
    // node no longer serves (isNodeFailure): either way the operation goes on at a server that does.
    bool isConnectionLost() const;
    // The cluster node serves no longer: it left the primary component (1047 "WSREP has not yet
    // prepared node for application use", or 1180 at a COMMIT or a write: "Not connected to
    // Primary Component"), or a causality wait on it ran out. The connection itself may still
    // answer.
    bool isNodeFailure() const;
    // Not kept, proven: the server refused the COMMIT, or a write, without running it (a node
    // outside the primary component). Any other lost answer to a COMMIT, or to a write outside a
    // transaction, leaves unknown whether the write was kept.
    bool provesNotCommitted() const;
    // Whether the write this error ended was kept is not known: the answer to its COMMIT was
    // lost (a node's 1180 at COMMIT included), or that of a write statement that ran on its own,
    // outside a transaction, and so committed as it ran. Such a write is never sent again blind:
    // it is looked up, or left unknown.
    bool leavesWriteUnknown() const;
    // The same error, known to come from a node that no longer serves.
    static DbError nodeFailure(const DbError& error);
    // The same error, met by a write statement that ran outside a transaction.
    static DbError writeOnItsOwn(const DbError& error);
    // A lost connection in the layer's own words `text`: a link the client found gone or closed.
    static DbError lostConnection(const QString& text, const QString& statement = {});
    // The server rolled the transaction back to break a deadlock or a certification conflict.
    bool isDeadlock() const;
    // A row lock was not granted in time: another terminal holds the candidate.
    bool isLockWait() const;
    // Deadlock or lock wait: the operator is told the candidate is busy elsewhere.
    bool isBusy() const { return isDeadlock() || isLockWait(); }
    // The statement ran past its time-out. The connection is still there; it is never retried.
    bool isTimeout() const;
    // No server took the connection at its address (refused, unreachable, a name that names
    // none): nothing was sent. A lost connection, told in the client's own words.
    bool isNoServer() const;
    // The server refused the user name or password.
    bool isLoginRefused() const;
    // The TLS link could not be set up: the server's certificate did not verify against the
    // settings' authority or name, or the server offers no TLS. The text names the server and
    // the connector's reason. Never a lost connection: connecting again meets the same refusal.
    bool isTlsRefused() const;
    // The server answered a statement with a request for a file of this machine (LOAD DATA
    // LOCAL), which the layer refused: no byte of it went out.
    bool isLocalFileRequest() const;
    // The layer's words of that refusal.
    static constexpr const char* kLocalFileRefused = "this client sends no local file";

    static constexpr int kConnectionLostNumber = 40002;

private:
    QString m_sqlState;
    int m_nativeError = 0;
    QString m_text;
    QString m_statement;
    bool m_nodeFailed = false;
    bool m_writeOnItsOwn = false;
};

// A lock wait that ran out on the round's running numbers (the control row every allotment and
// fee needs), not on the candidate's own rows: another terminal is finishing its number.
class RunningNumbersBusy : public DbError {
public:
    explicit RunningNumbersBusy(const DbError& error) : DbError(error) {}
};

// A running number the operation issued was refused by a unique number key: on a cluster another
// node issued the same number a moment before, from a counter this node had not yet seen move.
// Like a deadlock, the operation runs again and reads the counter afresh; it is never shown.
// Should every attempt find its number taken, the operator is told the running numbers are busy.
class NumberTaken : public RunningNumbersBusy {
public:
    explicit NumberTaken(const DbError& error) : RunningNumbersBusy(error) {}
};

// A write that must find a row its own transaction wrote and still holds found none: on a
// cluster, a node rolled the transaction back under the session without a word (the database
// layer's own checks catch that at a prepare and at COMMIT; a store whose refusal would rest on
// such a row says so at once). A conflict like any other: the operation runs again, and should
// every attempt meet it, the operator is told the running numbers are busy.
[[noreturn]] void throwTransactionLost(const char* statement);

} // namespace counsel
