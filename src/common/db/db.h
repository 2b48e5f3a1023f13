#pragma once

#include "common/dberror.h"
#include "common/dbrow.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;
class QWidget;

namespace counsel {

// Statements a connection keeps prepared, most recently used first.
constexpr int kDefaultStatementCacheSize = 256;

// How the link to the database server is protected.
enum class DbTls {
    // Plain: for a server on the same machine or a private test server only.
    Off,
    // Encrypted, but any certificate is taken: it keeps out a listener, not a server put in the
    // real one's place.
    Required,
    // Encrypted, and the server's certificate must be signed by the authority in `ca`; the
    // names in it are not compared with the address (a centre reaching the server by an address
    // its certificate does not list still connects).
    VerifyCa,
    // As VerifyCa, and the certificate must name the address the terminal connects to.
    VerifyIdentity,
};

// The settings' word for each level ("off", "required", "verify-ca", "verify-identity"), and
// back; std::nullopt for a word that names none.
QString tlsName(DbTls tls);
std::optional<DbTls> tlsFromName(const QString& name);

// Where and how to reach the shared database.
struct ConnectionSettings {
    QString server = QStringLiteral("127.0.0.1");
    int port = 3306;
    QString database = QStringLiteral("rovma_coun");
    QString user = QStringLiteral("admin");
    QString password;
    // TLS on the link to every server of the list; `ca` is a PEM file of the authority that
    // signed the servers' certificates (VerifyCa and VerifyIdentity need it).
    DbTls tls = DbTls::Off;
    QString ca;
    int connectTimeoutSeconds = 5;
    // An ordinary statement that runs longer is stopped by the server and reported as a
    // time-out; the connection stays usable.
    int readTimeoutSeconds = 15;
    int writeTimeoutSeconds = 15;
    // A row lock is waited for this long at most, and always less than the read time-out, so
    // that a candidate held at another terminal is told as busy, never as a lost network.
    int lockWaitTimeoutSeconds = 10;
    // Statements that are known to run long (reports, bulk reads) get this time-out instead.
    int longStatementTimeoutSeconds = 300;
    // The server rolls back a write transaction left idle this long (a terminal gone mid-write).
    // For a transaction that has written, the server takes this time-out in place of the one
    // below, so it is never allowed to be longer (effectiveIdleWriteSeconds).
    int idleTransactionTimeoutSeconds = 20;
    // The server ends a session whose transaction, of any kind, stays idle this long: a terminal
    // stopped or cut off while it holds a row lock (even one taken by a locking read) lets go of
    // it within this time.
    int idleAnyTransactionTimeoutSeconds = 20;
    // A reconnect that finds a write's fate not yet knowable (the session that sent its COMMIT
    // is still being ended) keeps asking this long before it leaves the write pending.
    int unknownWriteWaitSeconds = 30;
    // On a cluster whose nodes answer but none serves as a primary member (they are agreeing on a
    // new membership after one of them hung or left, which takes a few seconds), an operation
    // waits this long from the first refusal for one to serve again, showing its wait, before the
    // operator is told of the network.
    int noPrimaryWaitSeconds = 20;
    // Statements kept prepared on the connection; 0 prepares and closes each one every time it
    // runs (the benchmark compares the two).
    int statementCacheSize = kDefaultStatementCacheSize;
    // On a cluster node, write transactions carry a mark their commit checks and wait once for
    // the cluster at their start; the benchmark turns it off to measure what it costs.
    bool commitCheck = true;

    // The lock wait the session uses: the setting, kept below the read time-out.
    int effectiveLockWaitSeconds() const;
    // The idle time-out the session gives a transaction that has written: the setting, never
    // longer than the idle time-out of any transaction. An allotment or a fee holds the round's
    // running numbers only after its first writes, so a longer one would let a stopped terminal
    // hold every other allotment and fee for that long.
    int effectiveIdleWriteSeconds() const;

    // One server the client may reach. `server` names one, or a list "host:port, host:port, ..."
    // of the nodes of a cluster; an entry without a port takes `port`.
    struct Endpoint {
        QString host;
        int port = 0;
        QString name() const { return host + QLatin1Char(':') + QString::number(port); }
    };
    // The servers in the order given; empty when an entry cannot be read (a port that is not a
    // whole number from 1 to 65535, an empty entry).
    QList<Endpoint> endpoints() const;
};

// Sets the TLS options of `settings` on a connection handle before it connects; the one place
// every connection of the client, the load program and the benchmark takes them from. Throws
// DbError for a level that verifies without an authority to verify against.
void applyTlsOptions(st_mysql* mysql, const ConnectionSettings& settings);

// Connects `mysql`, its options set (applyTlsOptions among them), to `server` with the account
// and database of `settings`: the one way every connection of the client, the hall service, the
// load program and the benchmark is made. A TLS level other than off is kept by the link itself:
// a server that offers no TLS is refused before the account's name and password are sent, and a
// link that came up without TLS is refused before any statement. Throws DbError; a refusal for
// TLS says which server, what is wrong and what to change.
void connectServer(st_mysql* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
                   unsigned long clientFlags);

// How a statement is named in errors and to a statement observer: its first words.
QString statementName(const QString& sql);

// How to find a write again by its own stamp (its number, user and terminal), when its COMMIT's
// answer was lost and whether the server kept it could not be read at once: the read finds a row
// exactly when the write is in the database. It holds its values, so it can be asked at a later
// connect, long after the operation that wrote it has returned.
struct WriteStamp {
    // What the operator is told it was: "the fee of candidate 100015 (receipt 00001)".
    QString what;
    QString sql;
    QVariantList params;
    // The running number the write issued (its receipt, queue or allotment number), as `what`
    // names it; empty for a write that issues none.
    QString number = {};
    // What the operator is offered once the write is known saved, as if it had been told at once
    // (a fee's SAN request and receipt); `parent` is the window that told it. Empty: nothing.
    std::function<void(QWidget* parent)> whenSaved = {};
};

// What a later connect found of such a write.
struct SettledWrite {
    QString what;
    bool saved = false;
    std::function<void(QWidget* parent)> whenSaved = {};
    QString number = {};
};

// How long a statement may run: an ordinary one within the read time-out, a long one (a report,
// a bulk read) within its own time-out.
enum class StatementLength { Ordinary, Long };

// The one connection of the process, over MariaDB Connector/C. Every value is a bound parameter
// of a server-side prepared statement; statements are sent as written with "?" in place of each
// value. Every session runs at READ COMMITTED with a strict SQL mode, waits for a row lock less
// than its read time-out and has its idle write transactions rolled back by the server. After
// a reconnect the previous session, if the server still holds it, is ended, so that nothing
// it had locked stays locked.
class Db {
public:
    Db();
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Drops any previous connection and connects anew. With a list of servers each is tried in
    // turn, and the first that answers as a primary member of its cluster (or as a server of its
    // own) serves. Throws DbError.
    void open(const ConnectionSettings& settings);
    // Reconnects with the settings of the last open(). The server that served last has just
    // failed (its link, or the node itself: stopped, paused, cut off from its cluster), so it is
    // tried last: the others first, in the list's order after it.
    void reopen();
    // Reconnects as reopen() does. While the nodes that answer all refuse to serve, none of them
    // a primary member of its cluster (DbError::isNodeFailure), it tries again every
    // kNoPrimaryPause until one serves or the settings' noPrimaryWaitSeconds have passed since
    // `noPrimarySince`; that wait is shown to the wait observer as one wait from then on.
    // `noPrimarySince` is set at the first such refusal, if not set already. While the wait
    // observer watches, each round of tries runs on a thread of its own and this thread only
    // tells the observer, every tenth of a second: nothing a try spends holds it. Throws as
    // reopen() does; a node failure once the wait has run out.
    void reopenWhenServed(std::optional<std::chrono::steady_clock::time_point>& noPrimarySince);
    // Whether an operation refused for want of a primary component since `noPrimarySince` may
    // still wait for one (noPrimaryWaitSeconds).
    bool mayWaitForPrimary(std::chrono::steady_clock::time_point noPrimarySince) const;
    // How many times one operation may lose its connection and go on at a new one before the
    // operator is told: once with a single server; on a cluster once for each node of the list,
    // since a node that has just failed takes others with it for a moment (the cluster stalls
    // until it has left, a paused node comes back still believing it serves).
    int reconnectsPerOperation() const;
    void close();
    bool isOpen() const;
    const ConnectionSettings& settings() const { return m_settings; }

    DbRows query(const QString& sql, const QVariantList& params = {});
    DbRows query(const QString& sql, const QVariantList& params, StatementLength length);
    // Reads the rows one at a time as the server sends them and hands each to `onRow`, keeping
    // none: memory stays bounded whatever the result's size. `onRow` must not use this
    // connection; returning false stops the read. Long statements by default (reports).
    void stream(const QString& sql, const QVariantList& params, const std::function<bool(const DbRow&)>& onRow,
                StatementLength length = StatementLength::Long);
    // The first row, or an empty row when there is none.
    DbRow queryOne(const QString& sql, const QVariantList& params = {}, bool* found = nullptr);
    // The first row, or std::nullopt when there is none: for a read whose answer is whether a
    // row came back (a found row may still hold nulls, which read as "").
    std::optional<DbRow> queryRow(const QString& sql, const QVariantList& params = {});
    // What `make` builds of the first row, or std::nullopt when there is none.
    template <typename Make>
    auto queryRow(const QString& sql, const QVariantList& params, Make&& make)
        -> std::optional<std::invoke_result_t<Make&, const DbRow&>>
    {
        if (const std::optional<DbRow> row = queryRow(sql, params))
            return make(*row);
        return std::nullopt;
    }
    // Runs an insert, update or delete; returns the rows it matched.
    qint64 exec(const QString& sql, const QVariantList& params = {});
    // The same within the time-out of `length` (a table's rebuild, a write over a whole table).
    qint64 exec(const QString& sql, const QVariantList& params, StatementLength length);
    // The AUTO_INCREMENT value of the last insert on this connection.
    qulonglong lastInsertId();
    // The server's id of this connection's session (0 when not open).
    qulonglong connectionId() const;
    // The client's address and port as the server saw this connection ("host:port").
    QString clientHost() const { return m_session.host; }
    // Ends, from this connection, the session `id` that the client at `host` holds on this same
    // server (its statement ends there, its transaction is rolled back), and waits up to `wait`
    // until the server has let go of it: true when it has, or when no such session was there.
    // `waiting` is called about every tenth of a second between the asks with how long the server
    // has been ending it so far, on this thread; it may not use this connection. Without it the
    // connection's wait observer is told, as of a statement's wait.
    bool endSession(qulonglong id, const QString& host, std::chrono::milliseconds wait,
                    const std::function<void(std::chrono::milliseconds waited)>& waiting = {});
    // The server that serves this connection ("host:port"; empty when not open).
    QString servedBy() const;
    // For another thread that has found the server silent (an office command's watch): every
    // connect of this connection from now on fails at once as a lost connection, so that an
    // operation whose link is then shut ends there, instead of connecting again to the silent
    // server and waiting out a statement's read time-out once more.
    void refuseConnects() { m_connectsRefused = true; }
    // For another thread, while this one waits on the server: shuts the link, so that the
    // statement waiting on it fails at once as a lost connection. What the server does with the
    // session is its own affair (an office command ends the session on the server first).
    void shutDownLink();
    // The server is a node of a cluster: a write transaction first waits until the node has
    // applied every commit the cluster made before it (the causality wait), and its commit
    // checks that the server kept it whole.
    bool onCluster() const { return m_onCluster; }
    // Statements kept prepared on this connection (most recently used kept, at most
    // the settings' statementCacheSize).
    int preparedStatementCount() const;
    static constexpr int kStatementCacheSize = kDefaultStatementCacheSize;
    // For the load program and tests only: called after each statement that ran successfully on
    // this connection, on the thread that ran it, with the statement's name (statementName). It
    // may block, as a terminal stopped right after that statement, and may throw to abandon the
    // operation; the connection is then as the statement left it. Empty: nothing is called.
    using StatementObserver = std::function<void(const QString& statementName)>;
    void setStatementObserver(StatementObserver observer) { m_statementObserver = std::move(observer); }
    // For tests: the next commit is kept by the server, then the link is cut before its answer
    // is read, as when a network drops right after the server committed.
    // `false` takes back a loss not yet used; losingNextCommitAnswer() tells whether one is set.
    void loseNextCommitAnswer(bool lose = true) { m_loseCommitAnswer = lose; }
    bool losingNextCommitAnswer() const { return m_loseCommitAnswer; }
    // For tests: the next write run outside a transaction (which commits as it runs) is kept by
    // the server, then the link is cut before its answer is read.
    void loseNextWriteAnswer() { m_loseWriteAnswer = true; }
    // For tests: the link is cut before the next commit reaches the server, which rolls the
    // transaction back; the commit fails as a lost connection, as when the network drops first.
    void cutLinkBeforeNextCommit() { m_cutBeforeCommit = true; }
    // For tests: just before the next commit the server rolls the transaction back on its own,
    // and this connection is not told, as a cluster node does when it lets another node's
    // conflicting commit through.
    void endTransactionOnServerBeforeNextCommit() { m_serverEndsTransaction = true; }
    // After a connect: every session a lost link left behind is known to have ended (or none
    // was). A session still running may still be busy with the COMMIT it was sent, and keep it
    // after the new connection has looked: until it has gone, what the database shows is not
    // the last word on that write. One that has not gone yet is asked after again at the next
    // connect.
    bool leftSessionsEnded() const { return m_leftBehind.empty(); }
    // For tests: how long a connect waits for a session left behind to go once it has ended it
    // (by default, or with std::nullopt, the longer of five seconds and the lock wait).
    void setLeftSessionWait(std::optional<std::chrono::milliseconds> wait) { m_leftSessionWait = wait; }
    // That wait as set (std::nullopt: the default).
    std::optional<std::chrono::milliseconds> leftSessionWait() const { return m_leftSessionWait; }
    // For tests: `act` runs once, just before the next COMMIT is sent (a test stalls the link
    // there, as a server that stops while the COMMIT is on its way).
    void beforeNextCommit(std::function<void()> act) { m_beforeCommit = std::move(act); }

    // Writes whose COMMIT answer was lost and whose fate could not be read when it happened (the
    // link stayed down, or the session that sent the COMMIT had not gone yet): runWithRetry
    // leaves them here. Each is looked up by its stamp at the next open() once every session
    // left behind is known to have ended, and what was found waits in settledWrites until the
    // caller tells the operator.
    void leavePending(WriteStamp stamp);
    int pendingWrites() const { return int(m_pending.size()); }
    // What each pending write is ("the fee of candidate ... (receipt ...)"), oldest first.
    QStringList pendingWriteNames() const;
    // Called with pendingWriteNames() each time a write is left pending or settled, so that the
    // list can be kept outside the process from the moment a fate is unknown (a client killed
    // then leaves it behind for the next start). Empty: nothing is called.
    using PendingObserver = std::function<void(const QStringList& names)>;
    void setPendingObserver(PendingObserver observer) { m_pendingObserver = std::move(observer); }
    // What names the write an operation is about to commit (runWithRetry sets it for a write with
    // a stamp; empty: none). It is asked just before the COMMIT goes out, and from then until the
    // answer has come, or until the write was looked up or left pending, the pending observer
    // has it on its list too: a client killed while it waits leaves the write for the next start.
    using AwaitedWrite = std::function<std::optional<WriteStamp>()>;
    void setAwaitedWrite(AwaitedWrite stamp);
    // Asks once more, without waiting, whether every session left behind has gone, and settles
    // the pending writes if so (settlePendingWrites); true when no session is left to wait for.
    // For a caller that keeps asking on its own time (Re-Connect, which must not hold the window
    // for the whole wait).
    bool settleOnceLeftSessionsEnd();
    // Looks up every pending write that can be settled now (none while a session left behind may
    // still be running); those found or not found go to settledWrites. A look-up that fails
    // leaves its write pending and throws. open() runs it; a caller that reconnects by reopen()
    // runs it itself.
    void settlePendingWrites();
    // What the look-ups found since the last call, oldest first; taken, so told once.
    std::vector<SettledWrite> takeSettledWrites();

    // Runs `select 1`, which must be answered within `bound` (the socket waits no longer). A
    // server that stays silent throws a lost connection, the link is closed, and the server is
    // remembered as silent (see silentServers). Nothing outside a transaction is left behind by
    // it: the server ends the idle session itself once it reads the closed link. While it waits,
    // the wait observer's `meanwhile` is called every tenth of a second: the ping is the client's
    // own and shown to nobody, and the thread that waits for it never stops for the whole bound.
    void ping(std::chrono::milliseconds bound);
    // The servers of the list that were found silent lately (a read or a connect that ran out
    // of time): each connect tries them last, after the others, so that an operation goes
    // straight to a server that answers. A server is forgotten once it serves again, or after
    // kSilentMemory.
    QStringList silentServers() const;

    // What a thread sees of a statement that waits for its answer: `waiting` is called on that
    // thread about every tenth of a second while the answer is awaited, with how long the
    // statement has waited so far, and `answered` once that wait is over (answered or given
    // up). Neither may use this connection. Empty: nothing is called.
    //
    // `meanwhile` is called on that thread about every tenth of a second while a call of the
    // client's own waits that is shown to nobody (the keep-alive's ping): the thread goes on with
    // what must not stop meanwhile (a window drawing), and starts nothing on this connection.
    struct WaitObserver {
        std::function<void(std::chrono::milliseconds waited)> waiting;
        std::function<void()> answered;
        std::function<void()> meanwhile = {};
    };
    void setWaitObserver(WaitObserver observer) { m_waitObserver = std::move(observer); }
    const WaitObserver& waitObserver() const { return m_waitObserver; }

    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // The Db::Transaction objects begun on the calling thread, over every connection, and not yet
    // committed or rolled back. A transaction belongs to the thread that runs it: a wait on
    // another thread (a report's reader, the load program's other terminals) holds none of its
    // locks. Read where the client waits (assertNoOpenTransaction).
    static int openTransactions();

    // Rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(Db& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Db& m_db;
        bool m_done = false;
    };

private:
    struct Handles;
    struct Session {
        qulonglong id = 0;
        // The client's address and port as the server saw them.
        QString host;
        // The server that held it.
        ConnectionSettings::Endpoint server;
    };
    void ensureOpen() const;
    void openFrom(const ConnectionSettings& settings, int first);
    // Runs reopen() on a thread of its own and, until it has ended, calls `tell` on this one about
    // every tenth of a second; then throws what reopen() threw.
    void reopenAside(const std::function<void()>& tell);
    // Connects to one server; false (with `error` set) when it does not answer or does not
    // serve as a primary member of its cluster. With `probeSeconds` > 0 the connect and the
    // health check each get that long at most, so that a paused node or a dead address is passed
    // over quickly; the session then gets the settings' read and write time-outs.
    bool connectTo(const ConnectionSettings::Endpoint& server, int probeSeconds, DbError& error);
    void configureSession();
    // Runs a statement that waits for the cluster; running out of that wait is a node failure.
    void causalityWait(const QString& sql);
    // Ends every session left behind by a lost link, and forgets those known to have ended.
    void endPreviousSession();
    // Ends one session left behind, on this server or on the node that held it; true when it is
    // known to have ended.
    bool endLeftSession(const Session& session);
    // Ends `session` on this connection's server, and waits until the server has let go of it;
    // false when it was still there when the wait ran out.
    bool endSession(const Session& session);
    // Remembers the session of a link that failed, to be ended at the next connect.
    void leaveBehind(const Session& session);
    // Closes a prepared statement; inside a transaction only once it has ended (see closeLater).
    void closeStatement(st_mysql_stmt* stmt);
    // Runs one statement; `onRow` (may be empty) gets each row, and the matched-row count is
    // returned.
    // `onRow` may take the row it is given.
    qint64 run(const QString& sql, const QVariantList& params, StatementLength length,
               const std::function<bool(DbRow&)>& onRow);
    qint64 runOnce(const QString& sql, const QVariantList& params, StatementLength length,
                   const std::function<bool(DbRow&)>& onRow);
    void endTransaction(bool commit);
    // The statement prepared for `text`, from the cache or prepared now; `kept` says whether
    // the cache holds it (else the caller closes it).
    st_mysql_stmt* preparedStatement(const QByteArray& text, const QString& name, bool& kept);
    void dropStatement(const QByteArray& text);
    // Inside a write transaction on a cluster node: throws a deadlock (and closes `stmt`) when
    // the node ended the transaction while it prepared the statement.
    void checkPreparedInTransaction(st_mysql_stmt* stmt, const QString& name);

    std::unique_ptr<Handles> m_handles;
    ConnectionSettings m_settings;
    // The entry of the server list that serves (or served last).
    int m_served = 0;
    bool m_onCluster = false;
    // Write transactions carry a mark that commit() checks (a cluster node with a database).
    bool m_guarded = false;
    qint64 m_transactionMark = 0;
    bool m_inTransaction = false;
    bool m_busy = false;
    std::atomic<bool> m_connectsRefused{false};
    bool m_loseCommitAnswer = false;
    bool m_loseWriteAnswer = false;
    StatementObserver m_statementObserver;
    bool m_cutBeforeCommit = false;
    bool m_serverEndsTransaction = false;
    // The last statement found the link gone; the server may still hold this session.
    bool m_linkFailed = false;
    Session m_session;
    // Sessions of failed links not yet known to have ended; ended at the next connect.
    std::vector<Session> m_leftBehind;
    std::optional<std::chrono::milliseconds> m_leftSessionWait;
    // Servers found silent, and when (see silentServers).
    struct Silent {
        QString server;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Silent> m_silent;
    void markSilent(const ConnectionSettings::Endpoint& server);
    void forgetSilent(const ConnectionSettings::Endpoint& server);
    bool isSilent(const ConnectionSettings::Endpoint& server) const;
    WaitObserver m_waitObserver;
    // A connection made only to end a session left behind on its node: no session settings, no
    // causality wait, the short time-outs of the health check throughout.
    bool m_endingOnly = false;
    std::function<void()> m_beforeCommit;
    // A pending write, with where it was written: it is looked up there only.
    struct Pending {
        WriteStamp stamp;
        QString server;
        QString database;
    };
    std::vector<Pending> m_pending;
    std::vector<SettledWrite> m_settled;
    PendingObserver m_pendingObserver;
    AwaitedWrite m_awaitedStamp;
    // The name of the write whose COMMIT went out and whose fate is not known yet.
    std::optional<QString> m_awaited;
    // Calls the pending observer with the pending writes and the awaited one.
    void tellPending();
};

// How long the health check of one server of a list may take (connect, then the read of its
// cluster state) before the next server is tried. A single server gets the settings' time-outs:
// there is nowhere else to go.
constexpr int kNodeProbeSeconds = 2;

// How often a reconnect tries the nodes again while they answer without a primary component.
constexpr std::chrono::milliseconds kNoPrimaryPause{250};

// How long a server found silent is tried last (Db::silentServers).
constexpr std::chrono::seconds kSilentMemory{60};

// A connect waiting for a session left behind to go (Db::leftSessionsEnded) asks after it again
// this soon, then after twice the last pause each time, the pause growing to the longest.
constexpr std::chrono::milliseconds kLeftSessionFirstPause{10};
constexpr std::chrono::milliseconds kLeftSessionLongestPause{320};

// The connection was lost, reopened, and lost again on the second attempt.
class ConnectionRetryFailed : public std::runtime_error {
public:
    ConnectionRetryFailed() : std::runtime_error("connection lost twice") {}
};

// The connection was lost at a COMMIT (or at a write outside a transaction) and could not be made
// again: whether the server kept the write is not known (a server that stalled with the COMMIT on
// its way may still run it when it comes back). It is neither reported kept nor run again; the
// write is left pending on the connection (Db::leavePending) and settled at the next connect.
class ConnectionLostAtCommit : public ConnectionRetryFailed {
public:
    ConnectionLostAtCommit() = default;
};

// The answer to a COMMIT (or to a write outside a transaction) was lost, and whether the server
// kept the write cannot be known yet: the session that sent it had not gone when the reconnect's
// wait for it ran out, so it may still keep the write after any look-up. It is neither reported kept nor run again; the
// operator is told the link was lost at the commit (the error it carries).
class CommitUnconfirmed : public DbError {
public:
    explicit CommitUnconfirmed(const DbError& error) : DbError(error) {}
};

// How many times in all an operation runs when it keeps losing to other terminals: deadlocks on
// one server; on a cluster also certification conflicts at COMMIT and running numbers issued
// twice, which on the round's one control row every allotment and fee shares.
constexpr int kDeadlockAttempts = 20;

// A short random pause before a deadlocked operation runs again, so that the two terminals
// do not meet at the same moment once more. It grows with every attempt, so that many
// terminals after one hot row spread out instead of meeting again.
void pauseAfterDeadlock(int attempt);

// Runs one whole database operation. A lost connection, or a cluster node that no longer serves,
// reopens the connection (at the next server of the list) and runs the operation once more; a
// deadlock, a certification conflict at COMMIT (the server rolled the whole transaction back) or
// a running number found taken runs it again on the same connection after a short random pause,
// up to kDeadlockAttempts runs in all. A lost connection beyond Db::reconnectsPerOperation() (one
// with a single server, one per node on a cluster) throws ConnectionRetryFailed. A time-out or a
// lock wait is never run again.
//
// A write whose answer was lost may have been kept (DbError::leavesWriteUnknown): a COMMIT's, a
// node's 1180 at COMMIT included (the others may have kept the write), or that of a write
// statement run outside a transaction, which commits as it runs. It is never run again blindly.
//
// A statement a node refused because it is not a member of a primary component (1047, 1180 inside
// a transaction, a causality wait that ran out) was never applied, and on a cluster that is
// agreeing on a new membership every node refuses for a few seconds: such refusals, and reconnects
// that find the nodes answering without a primary component, do not count as lost connections.
// The operation waits, its wait shown, and runs again once a node serves; the operator is told of
// the network only when none has served within ConnectionSettings::noPrimaryWaitSeconds of the
// first refusal (Db::reopenWhenServed).
//
// Without `landed`, a write whose fate is unknown throws the error it met, at once. With `landed`,
// it is not taken as failed: after reconnecting, and once every session the lost link left behind
// is known to have ended (Db::leftSessionsEnded: one still running may keep the write after any
// look-up), `landed` looks the write up on the new connection: what it returns is the operation's
// result, and std::nullopt (not kept) runs the operation again. When the look-up cannot be made,
// because the reconnects ran out (ConnectionLostAtCommit) or a session left behind had not ended
// within the reconnect's wait (CommitUnconfirmed), the write is neither reported kept nor run
// again: with `stamp`, the write it names is left pending on the connection (Db::leavePending) and
// looked up at the next connect.
struct NoLandedCheck {};
struct NoWriteStamp {};

// While runWithRetry runs one operation, its waits are told to the connection's wait observer as
// one wait: from the start of its first wait that was told (a statement's, a reconnect's, a pause
// for a primary component), every wait after it, through further statements, the reconnects and
// the runs again, is counted on from there, and the end of the wait is told once, when the
// operation ends. The count an operator reads runs on from its first second to the operation's
// end and never starts again at 1 s.
class OperationWait {
public:
    explicit OperationWait(Db& db);
    ~OperationWait();
    OperationWait(const OperationWait&) = delete;
    OperationWait& operator=(const OperationWait&) = delete;
    // The operation failed and runs on, or waits on its own (a caller's pause): its count runs from
    // the start of its first wait, or from now, when it had not waited yet.
    void failed();

private:
    using Clock = std::chrono::steady_clock;
    Db& m_db;
    Db::WaitObserver m_outer;
    std::optional<Clock::time_point> m_since;
    bool m_told = false;
};

template <typename Operation, typename Landed, typename Stamp>
auto runWithRetry(Db& db, Operation&& operation, Landed&& landed, Stamp&& stamp) -> decltype(operation())
{
    constexpr bool canCheck = !std::is_same_v<std::decay_t<Landed>, NoLandedCheck>;
    constexpr bool canStamp = !std::is_same_v<std::decay_t<Stamp>, NoWriteStamp>;
    int lostConnections = 0;
    std::optional<std::chrono::steady_clock::time_point> noPrimarySince;
    OperationWait shownWait(db);
    // The write is on the next start's list from the moment its COMMIT goes out until its fate
    // is known here (kept, not kept, or left pending).
    struct Awaited {
        explicit Awaited(Db& on) : db(on) {}
        ~Awaited() { db.setAwaitedWrite({}); }
        Awaited(const Awaited&) = delete;
        Awaited& operator=(const Awaited&) = delete;
        Db& db;
    };
    std::optional<Awaited> awaited;
    if constexpr (canStamp) {
        db.setAwaitedWrite([&stamp]() -> std::optional<WriteStamp> { return stamp(); });
        awaited.emplace(db);
    }
    for (int attempt = 1;; ++attempt) {
        try {
            return operation();
        } catch (const NumberTaken&) {
            if (attempt >= kDeadlockAttempts)
                throw;
            pauseAfterDeadlock(attempt);
        } catch (const DbError& error) {
            if (error.isDeadlock() && attempt < kDeadlockAttempts) {
                pauseAfterDeadlock(attempt);
                continue;
            }
            // A lost connection and a node that no longer serves alike: the operation goes on at
            // the next server. Only a write whose fate is unknown (a lost COMMIT, a write outside a
            // transaction) needs the landed check first.
            if (!error.isConnectionLost())
                throw;
            shownWait.failed();
            const bool commitUnknown = error.leavesWriteUnknown();
            if (commitUnknown && !canCheck)
                throw;
            // Its fate is not known and cannot be read now: never told as not done, and looked
            // up at the next connect.
            const auto leaveUnknown = [&] {
                if constexpr (canStamp) {
                    if (std::optional<WriteStamp> found = stamp())
                        db.leavePending(std::move(*found));
                }
            };
            const auto gaveUp = [&]() -> void {
                if (commitUnknown) {
                    leaveUnknown();
                    throw ConnectionLostAtCommit();
                }
                throw ConnectionRetryFailed();
            };
            if (error.isNodeFailure()) {
                if (!noPrimarySince)
                    noPrimarySince = std::chrono::steady_clock::now();
                else if (!db.mayWaitForPrimary(*noPrimarySince))
                    gaveUp();
            } else if (++lostConnections > db.reconnectsPerOperation()) {
                gaveUp();
            }
            for (;;) {
                try {
                    db.reopenWhenServed(noPrimarySince);
                    if constexpr (canCheck) {
                        // A session still running may keep the write after the look-up.
                        if (commitUnknown && db.leftSessionsEnded()) {
                            if (auto kept = landed())
                                return std::move(*kept);
                        }
                    }
                    break;
                } catch (const DbError& reopenError) {
                    if (!reopenError.isConnectionLost())
                        throw;
                    // The nodes answered without a primary component for the whole wait.
                    if (reopenError.isNodeFailure())
                        gaveUp();
                    // Lost again before the operation could run (or before the lost COMMIT's
                    // fate was read: it is asked again at the next server, never guessed).
                    if (++lostConnections > db.reconnectsPerOperation())
                        gaveUp();
                }
            }
            if (commitUnknown && !db.leftSessionsEnded()) {
                leaveUnknown();
                throw CommitUnconfirmed(error);
            }
        }
    }
}

template <typename Operation, typename Landed>
auto runWithRetry(Db& db, Operation&& operation, Landed&& landed) -> decltype(operation())
{
    return runWithRetry(db, std::forward<Operation>(operation), std::forward<Landed>(landed), NoWriteStamp{});
}

template <typename Operation>
auto runWithRetry(Db& db, Operation&& operation) -> decltype(operation())
{
    return runWithRetry(db, std::forward<Operation>(operation), NoLandedCheck{}, NoWriteStamp{});
}

// Runs the write that stores an issued number. A duplicate on one of `numberKeys` (the unique
// keys of the numbers this operation issues) throws NumberTaken; any other error goes on as it is.
qint64 execIssuingNumber(Db& db, const QString& sql, const QVariantList& params, const QStringList& numberKeys);

// Runs a statement on a row every terminal shares (the control row, a seat-matrix row). A lock
// wait that runs out there throws RunningNumbersBusy: another terminal is finishing its
// allotment or fee, and the operator's candidate is not the one busy.
template <typename Statement>
auto onSharedRow(Statement&& statement) -> decltype(statement())
{
    try {
        return statement();
    } catch (const DbError& error) {
        if (error.isLockWait())
            throw RunningNumbersBusy(error);
        throw;
    }
}

// The locking read of a row every terminal needs for its running numbers (the control row).
// A lock wait that runs out there throws RunningNumbersBusy, so that the operator is told what
// is busy: the round's numbers, not his candidate. std::nullopt when the row is not there.
std::optional<DbRow> lockRunningNumbers(Db& db, const QString& sql, const QVariantList& params = {});

} // namespace counsel
