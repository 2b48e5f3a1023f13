#include "common/db.h"

#include "dbhandles.h"
#include "tlslink.h"
#include "tlsrefusal.h"

#include <QFile>
#include <QRegularExpression>

#include <errmsg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <sys/socket.h>

// Reaching the server: the connection settings, TLS, the choice of a node that serves, the
// session's settings, and the sessions a lost link left behind.

namespace counsel {

namespace {

struct TlsLevelName {
    DbTls tls;
    const char* name;
};
constexpr TlsLevelName kTlsNames[] = {
    {DbTls::Off, "off"},
    {DbTls::Required, "required"},
    {DbTls::VerifyCa, "verify-ca"},
    {DbTls::VerifyIdentity, "verify-identity"},
};

// How often a pause of the layer (for a primary component, for a session to end) tells whoever
// watches that it still waits, as a statement's own wait does.
constexpr std::chrono::milliseconds kTellEvery{100};

} // namespace

QString tlsName(DbTls tls)
{
    for (const TlsLevelName& level : kTlsNames) {
        if (level.tls == tls)
            return QLatin1String(level.name);
    }
    return {};
}

std::optional<DbTls> tlsFromName(const QString& name)
{
    for (const TlsLevelName& level : kTlsNames) {
        if (name.trimmed().compare(QLatin1String(level.name), Qt::CaseInsensitive) == 0)
            return level.tls;
    }
    return std::nullopt;
}

void applyTlsOptions(MYSQL* mysql, const ConnectionSettings& settings)
{
    // Plain text too: a server that asks for the password itself does not get it. At every
    // level the sign-in starts with the step of ours that sees the greeting first (tlslink.h).
    restrictSignInMethods(mysql);
    if (settings.tls == DbTls::Off)
        return;
    const bool verify = settings.tls == DbTls::VerifyCa || settings.tls == DbTls::VerifyIdentity;
    // Without an authority the connector takes any certificate: a level that promises a check
    // would then connect to whoever answers.
    if (verify && settings.ca.trimmed().isEmpty())
        throw DbError(QStringLiteral("HY000"), CR_SSL_CONNECTION_ERROR,
                      QStringLiteral("database/tls is %1 but database/ca names no certificate authority to verify "
                                     "the database server against")
                          .arg(tlsName(settings.tls)),
                      QStringLiteral("connect"));
    // The connector's enforcement alone falls back to plain text at a server that offers no TLS;
    // such a server is refused by the step of signing in that sees its greeting first
    // (tlslink.cpp), and connectServer checks the link that came up.
    const my_bool enforce = 1;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
    // With an authority the connector checks the chain; this option adds the names.
    const my_bool checkName = settings.tls == DbTls::VerifyIdentity ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &checkName);
    if (verify) {
        const QByteArray ca = QFile::encodeName(settings.ca.trimmed());
        mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, ca.constData());
    }
}

QList<ConnectionSettings::Endpoint> ConnectionSettings::endpoints() const
{
    static const QRegularExpression withPort(QStringLiteral("^(.+):([0-9]{1,5})$"));
    QList<Endpoint> list;
    for (const QString& raw : server.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            return {};
        Endpoint endpoint{entry, port};
        // "host" or "host:port"; a name with more colons than one is an IPv6 address.
        if (entry.count(QLatin1Char(':')) == 1) {
            const QRegularExpressionMatch match = withPort.match(entry);
            if (!match.hasMatch())
                return {};
            endpoint.host = match.captured(1).trimmed();
            endpoint.port = match.captured(2).toInt();
        }
        if (endpoint.host.isEmpty() || endpoint.port < 1 || endpoint.port > 65535)
            return {};
        list.append(endpoint);
    }
    return list;
}

int ConnectionSettings::effectiveLockWaitSeconds() const
{
    return std::max(1, std::min(lockWaitTimeoutSeconds, readTimeoutSeconds - 1));
}

int ConnectionSettings::effectiveIdleWriteSeconds() const
{
    return std::max(1, std::min(idleTransactionTimeoutSeconds, idleAnyTransactionTimeoutSeconds));
}

Db::Db() = default;
Db::~Db() = default;

void Db::open(const ConnectionSettings& settings)
{
    openFrom(settings, 0);
    settlePendingWrites();
}

void Db::reopen()
{
    // A paused node still takes connections (its port is open) but never answers: trying it
    // first again would cost the connect time-out on top of the read time-out that found it.
    openFrom(m_settings, m_served + 1);
}

void Db::reopenWhenServed(std::optional<std::chrono::steady_clock::time_point>& noPrimarySince)
{
    using Clock = std::chrono::steady_clock;
    // The tries and pauses are one wait for whoever watches: each connect's own wait is told as
    // part of it, from the first refusal on, and its end is told once, when a node serves or the
    // wait is given up.
    const WaitObserver watcher = m_waitObserver;
    bool told = false;
    struct Restore {
        Db& db;
        const WaitObserver& watcher;
        bool& told;
        ~Restore()
        {
            db.m_waitObserver = watcher;
            if (told && watcher.answered)
                watcher.answered();
        }
    } restore{*this, watcher, told};
    const auto tell = [&] {
        if (!watcher.waiting || !noPrimarySince)
            return;
        told = true;
        watcher.waiting(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *noPrimarySince));
    };
    for (;;) {
        if (noPrimarySince && watcher.waiting)
            m_waitObserver = {[&](std::chrono::milliseconds) { tell(); }, {}, watcher.meanwhile};
        try {
            // A round tries the nodes of the list in turn, hung ones too, and closes the links it
            // made there. While someone watches, it runs on a thread of its own and this one goes
            // on telling the watcher (a window draws): whatever a try spends where the layer's wait
            // does not reach (a TLS link's set-up and close, on a busy PC) holds nothing here.
            if (watcher.waiting) {
                const Clock::time_point begun = Clock::now();
                reopenAside([&] {
                    if (noPrimarySince)
                        return tell();
                    told = true;
                    watcher.waiting(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun));
                });
            } else {
                reopen();
            }
            return;
        } catch (const DbError& error) {
            if (!error.isNodeFailure())
                throw;
            if (!noPrimarySince)
                noPrimarySince = Clock::now();
            if (!mayWaitForPrimary(*noPrimarySince))
                throw;
        }
        const Clock::time_point until = std::min(Clock::now() + kNoPrimaryPause,
                                                 *noPrimarySince + std::chrono::seconds(m_settings.noPrimaryWaitSeconds));
        while (Clock::now() < until) {
            tell();
            std::this_thread::sleep_for(std::min<Clock::duration>(kTellEvery, until - Clock::now()));
        }
    }
}

void Db::reopenAside(const std::function<void()>& tell)
{
    // Nothing on the calling thread uses the connection meanwhile (its watcher may not); the
    // round itself tells nobody, from a thread nobody draws on.
    const WaitObserver mine = std::exchange(m_waitObserver, {});
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread round([&] {
        try {
            reopen();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    // Its end is seen within a few milliseconds; the watcher is told as a statement's wait is,
    // from a tenth of a second on.
    constexpr std::chrono::milliseconds kLookEvery{5};
    using Clock = std::chrono::steady_clock;
    try {
        for (Clock::time_point nextTell = Clock::now() + kTellEvery; !done;) {
            if (Clock::now() >= nextTell) {
                tell();
                nextTell = Clock::now() + kTellEvery;
            }
            std::this_thread::sleep_for(kLookEvery);
        }
    } catch (...) {
        round.join();
        m_waitObserver = mine;
        throw;
    }
    round.join();
    m_waitObserver = mine;
    if (failure)
        std::rethrow_exception(failure);
}

bool Db::mayWaitForPrimary(std::chrono::steady_clock::time_point noPrimarySince) const
{
    return std::chrono::steady_clock::now() - noPrimarySince < std::chrono::seconds(std::max(0, m_settings.noPrimaryWaitSeconds));
}

int Db::reconnectsPerOperation() const
{
    return std::max<int>(1, int(m_settings.endpoints().size()));
}

void Db::openFrom(const ConnectionSettings& settings, int first)
{
    // A session whose link failed is remembered, so that the server can be told to end it if it
    // still holds it (a link that died mid-write leaves its session and locks behind). A session
    // closed in good order ends by itself.
    if (m_session.id != 0 && m_linkFailed)
        leaveBehind(m_session);
    m_linkFailed = false;
    m_session = {};
    m_settings = settings;
    m_handles.reset();
    m_inTransaction = false;
    m_onCluster = false;

    const QList<ConnectionSettings::Endpoint> servers = settings.endpoints();
    if (servers.isEmpty())
        throw DbError(QStringLiteral("08001"), 0, QStringLiteral("The database server setting cannot be read"),
                      QStringLiteral("connect"));
    if (m_connectsRefused.load())
        throw DbError(QStringLiteral("08S01"), CR_SERVER_LOST,
                      QStringLiteral("The database server %1 was found silent: the connection is not made again")
                          .arg(servers.at(first < 0 ? 0 : int(first % servers.size())).name()),
                      QStringLiteral("connect"));
    first = first < 0 ? 0 : int(first % servers.size());
    // The list from `first` on, and the servers found silent lately after the others: a paused
    // node takes connections and says nothing, and each try there would cost the health check.
    std::vector<int> order;
    for (qsizetype i = 0; i < servers.size(); ++i)
        order.push_back(int((first + i) % servers.size()));
    std::stable_partition(order.begin(), order.end(), [&](int index) { return !isSilent(servers.at(index)); });
    // With other servers to go on to, a server that does not answer at once is passed over.
    const int probeSeconds = servers.size() > 1 || m_endingOnly ? kNodeProbeSeconds : 0;
    DbError error(QStringLiteral("08001"), 0, QStringLiteral("No database server answers"), QStringLiteral("connect"));
    // Each node has its own certificate: one that does not verify is passed over like a node
    // that does not answer, but when none serves the operator is told of it, not of the last.
    std::optional<DbError> tlsRefusal;
    // A node that answered and refused to serve for want of a primary component: the cluster is
    // there, agreeing on its membership, and no network is lost.
    std::optional<DbError> noPrimary;
    for (const int index : order) {
        if (m_handles)
            break;
        if (!connectTo(servers.at(index), probeSeconds, error)) {
            // Every node knows the same accounts: the others would refuse it too.
            if (error.isLoginRefused())
                throw error;
            if (error.isTlsRefused() && !tlsRefusal)
                tlsRefusal = error;
            if (error.isNodeFailure())
                noPrimary = error;
            continue;
        }
        m_served = index;
    }
    if (!m_handles)
        throw tlsRefusal ? *tlsRefusal : noPrimary ? *noPrimary : error;
    // Servers passed over on the way are no link of this connection.
    m_linkFailed = false;
    try {
        endPreviousSession();
    } catch (...) {
        m_handles.reset();
        throw;
    }
}

bool Db::connectTo(const ConnectionSettings::Endpoint& server, int probeSeconds, DbError& error)
{
    auto handles = std::make_unique<Handles>();
    handles->mysql = mysql_init(nullptr);
    if (!handles->mysql)
        throw DbError(QStringLiteral("HY001"), 0, QStringLiteral("Cannot allocate the database connection"));
    MYSQL* mysql = handles->mysql;
    const ConnectionSettings& settings = m_settings;
    const int readSeconds = std::max(1, settings.readTimeoutSeconds) + kSocketMarginSeconds;
    const int writeSeconds = std::max(1, settings.writeTimeoutSeconds) + kSocketMarginSeconds;
    // The handshake and the state read wait the probe's time at most: a paused node accepts the
    // connection (the system does that for it) and then says nothing.
    const bool probing = probeSeconds > 0;
    // The whole connect, from the first byte to the session set up and ready, ends within the
    // connect's bound: a server that signs in and then says nothing to the session's settings is
    // as silent as one that never greets, and is told so within the same bound (never after a
    // statement's read time-out, which a long-running program sets to minutes).
    const auto connectBound = std::chrono::seconds(std::max(1, settings.connectTimeoutSeconds));
    const unsigned int connectTimeout =
        unsigned(probing ? std::min<int>(probeSeconds, int(connectBound.count())) : int(connectBound.count()));
    const unsigned int readTimeout = unsigned(probing ? probeSeconds : readSeconds);
    const unsigned int writeTimeout = unsigned(probing ? probeSeconds : writeSeconds);
    const my_bool noReconnect = 0;
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    applyTlsOptions(mysql, settings);
    // The sign-in and the state read below end within the connect's bound, whatever the server
    // sends or withholds; the socket waits through the layer's own wait (set by connectServer),
    // which keeps the bound and shows a long wait to whoever watches it.
    SignInBound bound(mysql, &m_waitObserver, std::chrono::seconds(connectTimeout));
    // A server that says nothing within the wait is tried last for a while.
    struct SilentIfRanOut {
        Db* db;
        const ConnectionSettings::Endpoint& server;
        bool served = false;
        ~SilentIfRanOut()
        {
            if (served)
                db->forgetSilent(server);
            else if (SocketWait::ranOut())
                db->markSilent(server);
        }
    } silentIfRanOut{this, server};

    // Found rows: an update reports the rows it matched, not only those it changed.
    try {
        connectServer(mysql, server, settings, CLIENT_FOUND_ROWS);
    } catch (const DbError& refused) {
        error = refused;
        return false;
    }
    m_handles = std::move(handles);
    // The connector has set the socket's own read time-out again: a TLS read would block there
    // before it came to the bound's wait.
    bound.sliceReads();
    // A node of a cluster serves only while it is a synced member of the primary component: a
    // node cut off from the others, or still catching up, would serve what it alone holds.
    // A server that is not a node serves as it is.
    bool serves = false;
    try {
        const DbRow state = queryOne(QStringLiteral(
            "select (select variable_value from information_schema.global_variables where variable_name = 'WSREP_ON') "
            "as member, (select variable_value from information_schema.global_status "
            "where variable_name = 'WSREP_READY') as ready, (select variable_value from information_schema.global_status "
            "where variable_name = 'WSREP_CLUSTER_STATUS') as component"));
        m_onCluster = state.value(QStringLiteral("member")).compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
        serves = !m_onCluster
            || (state.value(QStringLiteral("ready")).compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0
                && state.value(QStringLiteral("component")).compare(QLatin1String("Primary"), Qt::CaseInsensitive) == 0);
        if (!serves)
            error = DbError::nodeFailure(DbError(
                QStringLiteral("08001"), 0,
                QStringLiteral("The database server %1 is not a primary member of its cluster").arg(server.name()),
                QStringLiteral("connect")));
    } catch (const DbError& refused) {
        // A node not ready for clients refuses even this read. A server that signed in and then
        // said nothing for the rest of the bound did not finish signing in.
        error = refused.isConnectionLost() && SignInBound::ranOut()
            ? signInRanOut(server, std::chrono::seconds(connectTimeout))
            : DbError(QStringLiteral("08001"), refused.nativeError(),
                      QStringLiteral("The database server %1 does not serve: %2").arg(server.name(), refused.text()),
                      QStringLiteral("connect"));
        if (refused.isNodeFailure())
            error = DbError::nodeFailure(error);
    }
    if (serves) {
        // The set-up runs within what is left of the connect's bound (a node's health check had
        // less), as part of the connect: a statement of it that finds the link gone ends the
        // connect, never reconnects and runs again.
        bound.extendTo(connectBound);
        m_session.server = server;
        try {
            configureSession();
            // The session's own statements wait as long as the settings say; a connection made
            // only to end a left-behind session keeps the short waits.
            if (probing && !m_endingOnly) {
                setSocketTimeout(mysql, PVIO_READ_TIMEOUT, readSeconds);
                setSocketTimeout(mysql, PVIO_WRITE_TIMEOUT, writeSeconds);
            }
            silentIfRanOut.served = true;
            return true;
        } catch (const DbError& failed) {
            m_session = {};
            // A node that still took itself for a member of the primary component when its
            // state was read, and found out at its causality wait: the next one serves.
            if (!failed.isConnectionLost()) {
                handles = std::move(m_handles);
                m_onCluster = false;
                throw;
            }
            if (SignInBound::ranOut())
                error = setUpRanOut(server, connectBound, failed.statement());
            else
                error = DbError(QStringLiteral("08001"), failed.nativeError(),
                                QStringLiteral("The database server %1 does not serve: %2").arg(server.name(), failed.text()),
                                QStringLiteral("connect"));
            if (failed.isNodeFailure())
                error = DbError::nodeFailure(error);
        }
    }
    // Closed once the bound has given the socket back (the handles were made before it).
    handles = std::move(m_handles);
    m_onCluster = false;
    return false;
}

void Db::markSilent(const ConnectionSettings::Endpoint& server)
{
    if (server.host.isEmpty())
        return;
    forgetSilent(server);
    m_silent.push_back({server.name(), std::chrono::steady_clock::now()});
}

void Db::forgetSilent(const ConnectionSettings::Endpoint& server)
{
    const QString name = server.name();
    std::erase_if(m_silent, [&](const Silent& silent) { return silent.server == name; });
}

bool Db::isSilent(const ConnectionSettings::Endpoint& server) const
{
    const QString name = server.name();
    const auto now = std::chrono::steady_clock::now();
    return std::any_of(m_silent.begin(), m_silent.end(), [&](const Silent& silent) {
        return silent.server == name && now - silent.since < kSilentMemory;
    });
}

QStringList Db::silentServers() const
{
    const auto now = std::chrono::steady_clock::now();
    QStringList names;
    for (const Silent& silent : m_silent) {
        if (now - silent.since < kSilentMemory)
            names.append(silent.server);
    }
    return names;
}

void Db::configureSession()
{
    if (m_endingOnly)
        return;
    exec(QStringLiteral("set session transaction isolation level read committed"));
    // A loosely configured server must never cut a value silently: strict for every table,
    // with the server's usual modes beside it.
    // The write-only idle time-out misses a transaction that has only locked rows (a locking
    // read of the control row, say); the general one ends that too, so a terminal stopped
    // mid-operation cannot hold every other terminal's allotments and fees for long. Once a
    // transaction has written, the server takes the write-only one instead of the general one:
    // it is never set longer, or a terminal stopped after its writes would hold the others longer.
    exec(QStringLiteral("set session sql_mode = 'STRICT_ALL_TABLES,STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,"
                        "NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION', "
                        "session innodb_lock_wait_timeout = %1, session lock_wait_timeout = %1, "
                        "session idle_write_transaction_timeout = %2, session max_statement_time = %3, "
                        "session idle_transaction_timeout = %4")
             .arg(m_settings.effectiveLockWaitSeconds())
             .arg(m_settings.effectiveIdleWriteSeconds())
             .arg(std::max(1, m_settings.readTimeoutSeconds))
             .arg(std::max(1, m_settings.idleAnyTransactionTimeoutSeconds)));
    // A connection made after another node failed (or after a link was lost) first lets this
    // node apply every commit the cluster made before: the check of whether a write whose
    // COMMIT answer was lost was kept must find it here when the failed node had sent it on.
    if (m_onCluster)
        causalityWait(QStringLiteral("set statement wsrep_sync_wait = 1 for select 1"));
    // See begin(): the mark of the transaction under way, in a table only this session sees.
    m_guarded = m_onCluster && m_settings.commitCheck && !m_settings.database.isEmpty();
    if (m_guarded) {
        exec(QStringLiteral("create temporary table if not exists counsel_transaction_mark (n bigint not null) "
                            "engine = InnoDB"));
        exec(QStringLiteral("insert into counsel_transaction_mark values (0)"));
        m_transactionMark = 0;
    }
    const DbRow me = queryOne(QStringLiteral(
        "select id, host from information_schema.processlist where id = connection_id()"));
    m_session.id = me.value(QStringLiteral("id")).toULongLong();
    m_session.host = me.value(QStringLiteral("host"));
}

void Db::leaveBehind(const Session& session)
{
    for (const Session& left : m_leftBehind) {
        if (left.id == session.id && left.server.host == session.server.host && left.server.port == session.server.port)
            return;
    }
    m_leftBehind.push_back(session);
}

void Db::endPreviousSession()
{
    // One that fails on the way stays remembered, with those after it: the next connect ends it.
    for (auto left = m_leftBehind.begin(); left != m_leftBehind.end();) {
        if (endLeftSession(*left))
            left = m_leftBehind.erase(left);
        else
            ++left;
    }
}

bool Db::endLeftSession(const Session& previous)
{
    if (previous.server.host == m_session.server.host && previous.server.port == m_session.server.port)
        return previous.id == m_session.id || endSession(previous);
    // Held by another node of the cluster: only that node can end it, when it answers. A node
    // that does not answer has either stopped, and its sessions with it, or is cut off from
    // this terminal and ends the session itself after the idle time-out; cut off from the
    // primary component it cannot commit either, and a commit it sent on before is applied here
    // by the causality wait of this connection.
    ConnectionSettings there = m_settings;
    there.server = previous.server.name();
    try {
        Db node;
        node.m_endingOnly = true;
        node.m_leftSessionWait = m_leftSessionWait;
        // Its wait is the operation's, and shown as such.
        node.m_waitObserver = m_waitObserver;
        node.open(there);
        return node.endSession(previous);
    } catch (const DbError&) {
        return true;
    }
}

bool Db::endSession(const Session& previous)
{
    // The server rolls the killed session back before it lets go of its locks, and a COMMIT
    // it was busy with runs to its end first: the operation that follows should not have to wait
    // for its locks, and the look-up of a lost COMMIT's write must not read before it has
    // landed. A busy server may take a few seconds to end it even when this terminal's own lock
    // wait is shorter.
    return endSession(previous.id, previous.host,
                      m_leftSessionWait.value_or(std::chrono::seconds(std::max(5, m_settings.effectiveLockWaitSeconds()))));
}

bool Db::endSession(qulonglong id, const QString& host, std::chrono::milliseconds wait,
                    const std::function<void(std::chrono::milliseconds waited)>& waiting)
{
    // Only the very session that client had: same id and the same client address and port, so
    // that a number the server gave to another terminal after a restart is never touched.
    if (!queryRow(QStringLiteral("select id from information_schema.processlist where id = ? and host = ?"), {id, host}))
        return true;
    try {
        exec(QStringLiteral("kill connection ") + QString::number(id));
    } catch (const DbError& error) {
        // Gone in the meantime: nothing left to end.
        if (error.nativeError() != kUnknownThread)
            throw;
        return true;
    }
    using Clock = std::chrono::steady_clock;
    const auto killed = Clock::now();
    const auto deadline = killed + wait;
    // The pauses between the asks are part of the wait whoever watches sees: told every tenth of
    // a second, as a statement's own wait is (a window draws meanwhile), and its end told once.
    const std::function<void(std::chrono::milliseconds)> tell = waiting ? waiting : m_waitObserver.waiting;
    const std::function<void()> told = waiting ? std::function<void()>() : m_waitObserver.answered;
    bool toldAny = false;
    struct TellEnd {
        const std::function<void()>& told;
        const bool& any;
        ~TellEnd()
        {
            if (any && told)
                told();
        }
    } tellEnd{told, toldAny};
    // Asked after soon, then less and less often: a session that goes at once is seen at once,
    // and one that rolls back for seconds is asked after a few times a second, not a hundred,
    // however many terminals wait for theirs. The last ask falls on the deadline.
    Clock::duration pause = kLeftSessionFirstPause;
    for (;;) {
        if (!queryRow(QStringLiteral("select id from information_schema.processlist where id = ?"), {id}))
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto asksAgain = std::min(now + pause, deadline);
        for (auto at = now; at < asksAgain; at = Clock::now()) {
            if (tell) {
                toldAny = true;
                tell(std::chrono::duration_cast<std::chrono::milliseconds>(at - killed));
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(kTellEvery, asksAgain - Clock::now()));
        }
        pause = std::min<Clock::duration>(pause * 2, kLeftSessionLongestPause);
    }
}

void Db::close()
{
    if (m_session.id != 0 && m_linkFailed)
        leaveBehind(m_session);
    m_linkFailed = false;
    m_session = {};
    m_handles.reset();
    m_inTransaction = false;
    m_onCluster = false;
}

bool Db::isOpen() const
{
    return m_handles && m_handles->mysql;
}

void Db::shutDownLink()
{
    if (!m_handles || !m_handles->mysql)
        return;
    const my_socket link = mysql_get_socket(m_handles->mysql);
    if (link != MARIADB_INVALID_SOCKET)
        ::shutdown(link, SHUT_RDWR);
}

qulonglong Db::connectionId() const
{
    return m_session.id;
}

QString Db::servedBy() const
{
    return isOpen() ? m_session.server.name() : QString();
}

} // namespace counsel
