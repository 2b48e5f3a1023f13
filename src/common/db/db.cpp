#include "common/db.h"

#include "common/transactionguard.h"
#include "dbhandles.h"

#include <QDate>
#include <QDateTime>

#include <errmsg.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>

// Running statements and transactions on the connection.

namespace counsel {

namespace {

// Values up to this size are read straight into the bound buffers; longer ones are fetched
// in a second step, so wide text columns do not make every row's buffers large.
constexpr unsigned long kBoundBufferCap = 8192;
constexpr unsigned long kBoundBufferMin = 64;

// Buffers that must outlive mysql_stmt_execute.
struct BoundParameter {
    QByteArray text;
    long long integer = 0;
    double real = 0;
    unsigned long length = 0;
    my_bool isNull = 0;
};

void bindParameters(const QVariantList& params, std::vector<MYSQL_BIND>& binds, std::vector<BoundParameter>& values)
{
    binds.assign(size_t(params.size()), MYSQL_BIND{});
    values.resize(size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant& value = params.at(i);
        MYSQL_BIND& bind = binds[size_t(i)];
        BoundParameter& b = values[size_t(i)];
        if (!value.isValid() || value.isNull()) {
            b.isNull = 1;
            bind.buffer_type = MYSQL_TYPE_NULL;
            bind.is_null = &b.isNull;
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Bool:
            b.integer = value.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &b.integer;
            continue;
        case QMetaType::Double:
        case QMetaType::Float:
            b.real = value.toDouble();
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &b.real;
            continue;
        case QMetaType::QDate:
            b.text = value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
            break;
        case QMetaType::QDateTime:
            b.text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
            break;
        case QMetaType::QByteArray:
            b.text = value.toByteArray();
            break;
        default:
            b.text = value.toString().toUtf8();
            break;
        }
        // The exact byte length: the server stores what was given, nothing added or cut.
        b.length = static_cast<unsigned long>(b.text.size());
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = b.text.data();
        bind.buffer_length = b.length;
        bind.length = &b.length;
    }
}

// Frees a result set (or a statement's result metadata) on every way out of a read.
struct ResultFreed {
    MYSQL_RES* r;
    ~ResultFreed() { mysql_free_result(r); }
};

std::shared_ptr<const DbColumns> columnsOf(MYSQL_RES* meta)
{
    QStringList names;
    const unsigned int count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    names.reserve(qsizetype(count));
    for (unsigned int c = 0; c < count; ++c)
        names.append(QString::fromUtf8(fields[c].name, qsizetype(fields[c].name_length)));
    return std::make_shared<const DbColumns>(names);
}

// Hands the row just built to the reader, which may take it; with no reader the row is dropped.
// False when the reader wants no more rows.
bool handOver(DbRow::Builder& builder, const std::shared_ptr<const DbColumns>& columns,
              const std::function<bool(DbRow&)>& onRow)
{
    if (!onRow) {
        builder.take();
        return true;
    }
    DbRow built(columns, builder.take());
    return onRow(built);
}

// Result buffers bound to a prepared statement's columns.
struct BoundResult {
    std::vector<MYSQL_BIND> binds;
    std::vector<QByteArray> buffers;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> errors;

    void bind(MYSQL_RES* meta)
    {
        const unsigned int count = mysql_num_fields(meta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        binds.assign(count, MYSQL_BIND{});
        buffers.resize(count);
        lengths.assign(count, 0);
        nulls.assign(count, 0);
        errors.assign(count, 0);
        for (unsigned int c = 0; c < count; ++c) {
            const unsigned long declared = fields[c].length > kBoundBufferCap ? kBoundBufferCap
                                                                              : static_cast<unsigned long>(fields[c].length);
            const unsigned long size = std::max(declared, kBoundBufferMin) + 1;
            buffers[c].resize(qsizetype(size));
            MYSQL_BIND& b = binds[c];
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = buffers[c].data();
            b.buffer_length = size;
            b.length = &lengths[c];
            b.is_null = &nulls[c];
            b.error = &errors[c];
        }
    }
};

} // namespace

namespace {

// The call of this thread that waits for a server, if any (the outermost one).
thread_local SocketWait* t_socketWait = nullptr;

// How often a watched wait tells its observer.
constexpr std::chrono::milliseconds kWaitStep{100};
// How long a watched read blocks in the socket before it comes to waitForSocket.
constexpr std::chrono::milliseconds kWatchedReadSlice{100};

} // namespace

SocketWait::SocketWait(const Db::WaitObserver* observer, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    forgetTlsErrors();
    if (t_socketWait)
        return;
    m_active = true;
    m_observer = observer && observer->waiting ? observer : nullptr;
    m_deadline = deadline;
    m_start = std::chrono::steady_clock::now();
    t_socketWait = this;
}

SocketWait::~SocketWait()
{
    if (!m_active)
        return;
    t_socketWait = nullptr;
    if (m_told && m_observer->answered)
        m_observer->answered();
}

bool SocketWait::ranOut()
{
    return t_socketWait && t_socketWait->m_ranOut;
}

bool SocketWait::watched()
{
    return t_socketWait && t_socketWait->m_observer;
}

namespace {

void setReceiveTimeout(my_socket socket, std::chrono::milliseconds wait)
{
    if (socket == MARIADB_INVALID_SOCKET)
        return;
    timeval tv{};
    tv.tv_sec = time_t(wait.count() / 1000);
    tv.tv_usec = suseconds_t((wait.count() % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void setReceiveTimeout(MYSQL* mysql, std::chrono::milliseconds wait)
{
    setReceiveTimeout(mysql_get_socket(mysql), wait);
}

// The read time-out the connection's socket has now.
std::chrono::milliseconds socketReadTimeout(MYSQL* mysql)
{
    const MARIADB_PVIO* pvio = mysql->net.pvio;
    return std::chrono::milliseconds(pvio && pvio->timeout[PVIO_READ_TIMEOUT] > 0 ? pvio->timeout[PVIO_READ_TIMEOUT] : 0);
}

} // namespace

SocketWait::SlicedReads::SlicedReads(MYSQL* mysql, std::chrono::milliseconds slice, std::chrono::milliseconds readWait)
    : m_mysql(mysql)
    , m_call(t_socketWait)
{
    if (!m_call || !mysql)
        return;
    m_previousReadWait = m_call->m_readWait;
    m_call->m_readWait = readWait;
    setReceiveTimeout(mysql, slice);
}

SocketWait::SlicedReads::~SlicedReads()
{
    if (!m_call || !m_mysql)
        return;
    m_call->m_readWait = m_previousReadWait;
    if (m_mysql->net.pvio)
        setReceiveTimeout(m_mysql, socketReadTimeout(m_mysql));
}

void SocketWait::sliceSignInReads(my_socket socket)
{
    if (t_socketWait && t_socketWait->m_signingIn)
        setReceiveTimeout(socket, kWatchedReadSlice);
}

SignInBound::SignInBound(MYSQL* mysql, const Db::WaitObserver* observer, std::chrono::seconds bound)
    : m_mysql(mysql)
    , m_wait(observer, std::chrono::steady_clock::now() + bound)
{
    m_wait.m_signingIn = m_wait.outermost();
}

SignInBound::~SignInBound()
{
    if (m_wait.outermost() && m_mysql && m_mysql->net.pvio)
        setReceiveTimeout(m_mysql, socketReadTimeout(m_mysql));
}

void SignInBound::extendTo(std::chrono::seconds bound)
{
    if (m_wait.outermost())
        m_wait.m_deadline = m_wait.m_start + bound;
}

void SignInBound::sliceReads()
{
    if (m_wait.outermost() && m_mysql)
        setReceiveTimeout(m_mysql, kWatchedReadSlice);
}

std::optional<std::chrono::seconds> SignInBound::current()
{
    if (!t_socketWait || !t_socketWait->m_signingIn || !t_socketWait->m_deadline)
        return std::nullopt;
    return std::chrono::round<std::chrono::seconds>(*t_socketWait->m_deadline - t_socketWait->m_start);
}

bool SignInBound::ranOut()
{
    // A wait that ran out, or a read the connector gave up on its own once the bound had passed.
    return t_socketWait && t_socketWait->m_signingIn && t_socketWait->m_deadline
        && (t_socketWait->m_ranOut || std::chrono::steady_clock::now() >= *t_socketWait->m_deadline);
}

DbError signInRanOut(const ConnectionSettings::Endpoint& server, std::chrono::seconds bound)
{
    return DbError(QStringLiteral("08S01"), CR_SERVER_LOST,
                   QStringLiteral("The database server %1 did not finish signing in within %2 s")
                       .arg(server.name())
                       .arg(bound.count()),
                   QStringLiteral("connect"));
}

DbError setUpRanOut(const ConnectionSettings::Endpoint& server, std::chrono::seconds bound, const QString& statement)
{
    // The statement by its first words, up to its first value ("set session sql_mode").
    const QString named = statement.section(QLatin1Char('='), 0, 0).trimmed();
    return DbError(QStringLiteral("08S01"), CR_SERVER_LOST,
                   QStringLiteral("The database server %1 signed in but did not answer the setting up of the session "
                                  "(%2) within the connect's bound of %3 s (database/connectTimeout)")
                       .arg(server.name(), named)
                       .arg(bound.count()),
                   QStringLiteral("connect"));
}

int waitForSocket(my_socket socket, my_bool isRead, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    SocketWait* call = t_socketWait;
    // The connector sets the socket's own time-out again once it has connected: each wait of a
    // sign-in cuts it short again.
    if (call && call->m_signingIn && isRead)
        setReceiveTimeout(socket, kWatchedReadSlice);
    std::optional<Clock::time_point> end;
    if (call && call->m_signingIn && call->m_deadline) {
        // A sign-in waits for its bound, not for the connector's own time: its TLS handshake
        // hands this wait its connect time-out in seconds where milliseconds are meant, and
        // would give up a handshake two milliseconds after its first read, told as the bound.
        end = call->m_deadline;
    } else {
        if (call && isRead && call->m_readWait)
            end = Clock::now() + *call->m_readWait;
        else if (timeoutMs >= 0)
            end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (call && call->m_deadline && (!end || *call->m_deadline < *end))
            end = call->m_deadline;
    }
    pollfd watched{};
    watched.fd = socket;
    watched.events = short(isRead ? POLLIN : POLLOUT);
    for (;;) {
        const Clock::time_point now = Clock::now();
        int step = -1;
        if (end) {
            if (now >= *end) {
                if (call)
                    call->m_ranOut = true;
                errno = ETIMEDOUT;
                return 0;
            }
            step = int(std::chrono::ceil<std::chrono::milliseconds>(*end - now).count());
        }
        const bool watchedWait = call && call->m_observer;
        if (watchedWait && (step < 0 || step > int(kWaitStep.count())))
            step = int(kWaitStep.count());
        const int rc = ::poll(&watched, 1, step);
        if (rc == -1 && errno == EINTR)
            continue;
        if (rc != 0)
            return rc;
        if (watchedWait) {
            call->m_told = true;
            call->m_observer->waiting(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call->m_start));
        }
    }
}

namespace {

// How long a statement of `length` may wait for the server to say anything: the server's own
// time-out for it and a margin, so that the server stops a slow statement itself and says so
// before the wait runs out.
std::chrono::milliseconds statementWait(const ConnectionSettings& settings, StatementLength length)
{
    return std::chrono::seconds(std::max(1, length == StatementLength::Long ? settings.longStatementTimeoutSeconds
                                                                          : settings.readTimeoutSeconds)
                                + kSocketMarginSeconds);
}

// For `call` on an open connection (`mysql`): reads that come to the layer's wait every moment,
// and wait in all what a statement of `length` may (statementWait), on every link, whoever
// watches. Left to the socket, a read on a TLS link blocks in the system's socket time-out, which
// the system rounds up (300 s by more than 10 s), and is then told as a TLS error. Over TLS a read
// first blocks in the socket for one slice before the connector comes to the layer's wait; over
// a plain link it comes there at once: the slice is part of the whole wait on a TLS link only. A
// statement made inside another call keeps that call's waits (a connect's health check its short
// one, a bounded call its bound).
std::optional<SocketWait::SlicedReads> slicedReads(MYSQL* mysql, const ConnectionSettings& settings,
                                                   StatementLength length, const SocketWait& call)
{
    if (!mysql || !call.outermost())
        return std::nullopt;
    const std::chrono::milliseconds whole = statementWait(settings, length);
    const bool tls = mysql_get_ssl_cipher(mysql) != nullptr;
    return std::optional<SocketWait::SlicedReads>(std::in_place, mysql, kWatchedReadSlice,
                                                  tls ? whole - kWatchedReadSlice : whole);
}

// A read that ran out of the layer's own wait: the server, or the link to it, said nothing for
// the whole of it (stopped, paused, a hung host, a cut cable). The connector words it after the
// link ("TLS/SSL error: Connection timed out (110)" reads like a certificate fault); it is told
// as what it is. Still a lost connection, at the same statement.
DbError stoppedAnswering(const DbError& error, const ConnectionSettings::Endpoint& server,
                         std::chrono::milliseconds waited)
{
    return DbError(QStringLiteral("08S01"), CR_SERVER_LOST,
                   QStringLiteral("The database server %1 stopped answering: nothing came back for %2 s")
                       .arg(server.name())
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(waited).count()),
                   error.statement());
}

// For a call that must be answered within `bound`: the socket gives up there too.
std::optional<SocketWait::SlicedReads> boundedReads(MYSQL* mysql, std::chrono::milliseconds bound)
{
    if (!mysql)
        return std::nullopt;
    return std::optional<SocketWait::SlicedReads>(std::in_place, mysql, bound, bound);
}


// The statement writes rows or the schema (as against a read, a session setting, a kill): run
// on its own it is a transaction of its own. One run as "set statement ... for" is judged by what
// follows the "for".
bool writesRows(const QString& sql)
{
    QString text = sql.simplified().toLower();
    if (text.startsWith(QLatin1String("set statement "))) {
        const qsizetype forAt = text.indexOf(QLatin1String(" for "));
        if (forAt < 0)
            return false;
        text = text.mid(forAt + 5);
    }
    static const std::array<QLatin1String, 13> kWrites = {
        QLatin1String("insert"), QLatin1String("update"), QLatin1String("delete"), QLatin1String("replace"),
        QLatin1String("create"), QLatin1String("drop"),   QLatin1String("alter"),  QLatin1String("truncate"),
        QLatin1String("rename"), QLatin1String("grant"),  QLatin1String("revoke"), QLatin1String("load"),
        QLatin1String("call"),
    };
    const QString first = text.section(QLatin1Char(' '), 0, 0);
    return std::any_of(kWrites.begin(), kWrites.end(), [&](QLatin1String word) { return first == word; });
}

// A statement that makes or drops a temporary table of the session's own: whatever it did dies
// with the session, so that one whose answer was lost with its link leaves nothing behind, and
// may run again on the next connection.
bool onSessionTableOnly(const QString& sql)
{
    QString text = sql.left(200).simplified().toLower();
    if (text.startsWith(QLatin1String("set statement "))) {
        const qsizetype forAt = text.indexOf(QLatin1String(" for "));
        if (forAt < 0)
            return false;
        text = text.mid(forAt + 5);
    }
    return text.startsWith(QLatin1String("create temporary table ")) || text.startsWith(QLatin1String("drop temporary table "));
}
} // namespace

// Statement texts are long and may carry fixed fragments only; a short head is enough to
// tell which statement failed without copying the whole text into messages.
QString statementName(const QString& sql)
{
    // Only the head is read: a statement of a backup copy's rows runs to a megabyte.
    return sql.left(1000).simplified().left(60);
}

OperationWait::OperationWait(Db& db)
    : m_db(db)
    , m_outer(db.waitObserver())
{
    if (!m_outer.waiting)
        return;
    Db::WaitObserver counted = m_outer;
    counted.waiting = [this](std::chrono::milliseconds waited) {
        const Clock::time_point now = Clock::now();
        if (!m_since)
            m_since = now - waited;
        m_told = true;
        m_outer.waiting(std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_since));
    };
    // The end of each wait inside is no end of the operation's.
    counted.answered = {};
    m_db.setWaitObserver(std::move(counted));
}

OperationWait::~OperationWait()
{
    if (!m_outer.waiting)
        return;
    m_db.setWaitObserver(m_outer);
    if (m_told && m_outer.answered)
        m_outer.answered();
}

void OperationWait::failed()
{
    if (!m_since)
        m_since = Clock::now();
}

void pauseAfterDeadlock(int attempt)
{
    // The operation's transaction has been rolled back by now; one still open around the retry
    // would keep its locks through the pause.
    assertNoOpenTransaction("the pause after a deadlock");
    // 5 ms to 25, 50, 100 ... ms, at most 800: the loser of a race for a row every terminal
    // writes waits for a few of the others' commits, never for a whole second.
    thread_local std::mt19937 random{std::random_device{}()};
    const int ceiling = std::min(800, 25 << std::clamp(attempt - 1, 0, 5));
    std::uniform_int_distribution<int> milliseconds(5, ceiling);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

void Db::ensureOpen() const
{
    if (!isOpen())
        throw DbError(QStringLiteral("08003"), 0, QStringLiteral("Connection not open"));
    if (m_busy)
        throw DbError(QStringLiteral("HY010"), 0, QStringLiteral("The connection is still reading rows"));
}

qint64 Db::run(const QString& sql, const QVariantList& params, StatementLength length,
               const std::function<bool(DbRow&)>& onRow)
{
    qint64 matched = 0;
    try {
        const SocketWait wait(&m_waitObserver);
        const std::optional<SocketWait::SlicedReads> sliced =
            slicedReads(isOpen() ? m_handles->mysql : nullptr, m_settings, length, wait);
        try {
            matched = runOnce(sql, params, length, onRow);
            if (m_loseWriteAnswer && !m_inTransaction && !onRow && writesRows(sql)) {
                m_loseWriteAnswer = false;
                const my_socket socket = mysql_get_socket(m_handles->mysql);
                if (socket != MARIADB_INVALID_SOCKET)
                    ::shutdown(socket, SHUT_RDWR);
                throw DbError(QStringLiteral("HY000"), CR_SERVER_LOST, QStringLiteral("Lost connection to server during query"),
                              statementName(sql));
            }
        } catch (const DbError& error) {
            // A node that lost the primary component while a write statement replicated its part
            // ("Error while appending streaming replication fragment (provider status: Not
            // connected to Primary Component)") refused that statement: inside a transaction
            // nothing of it was committed, and the operation goes on at the next node. Outside
            // one the statement committed as it ran, and the others may have kept it (below).
            if (m_onCluster && error.nativeError() == kErrorDuringCommit && !error.isNodeFailure())
                throw DbError::nodeFailure(error);
            // Said nothing for the whole read time-out: the next connect tries the others first.
            if (error.isConnectionLost() && SocketWait::ranOut()) {
                markSilent(m_session.server);
                if (sliced)
                    throw stoppedAnswering(error, m_session.server, statementWait(m_settings, length));
            }
            throw;
        }
    } catch (const DbError& error) {
        // A node that no longer serves still answers: closing the connection ends the session.
        if (error.isConnectionLost() && !error.isNodeFailure())
            m_linkFailed = true;
        // A write outside a transaction commits as it runs: an answer lost with it (a link
        // gone, a node's 1180) leaves its fate as unknown as a lost COMMIT's.
        if (!m_inTransaction && !onRow && error.isConnectionLost() && !error.provesNotCommitted() && writesRows(sql)
            && !onSessionTableOnly(sql))
            throw DbError::writeOnItsOwn(error);
        throw;
    }
    if (m_statementObserver)
        m_statementObserver(statementName(sql));
    return matched;
}

qint64 Db::runOnce(const QString& sql, const QVariantList& params, StatementLength length,
                   const std::function<bool(DbRow&)>& onRow)
{
    ensureOpen();
    MYSQL* mysql = m_handles->mysql;
    const QString name = statementName(sql);
    QByteArray text = sql.toUtf8();
    // Its own time-out on the server; the read waits for it as long (slicedReads).
    if (length == StatementLength::Long)
        text.prepend(QByteArray("set statement max_statement_time = ")
                     + QByteArray::number(std::max(1, m_settings.longStatementTimeoutSeconds)) + " for ");
    struct Restore {
        Db* db;
        ~Restore() { db->m_busy = false; }
    } restore{this};

    m_busy = true;
    qint64 matched = 0;
    if (params.isEmpty()) {
        // Nothing to bind: the plain protocol, which also takes statements that cannot be
        // prepared (locks, kills, session settings).
        if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0)
            throw connectionError(mysql, name);
        MYSQL_RES* result = mysql_use_result(mysql);
        if (!result) {
            if (mysql_errno(mysql) != 0)
                throw connectionError(mysql, name);
            return qint64(mysql_affected_rows(mysql));
        }
        const ResultFreed freeResult{result};
        const auto columns = columnsOf(result);
        const int count = columns->size();
        DbRow::Builder builder(count);
        bool wanted = true;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            if (!wanted)
                continue; // the rest is read off the connection and dropped
            const unsigned long* lengths = mysql_fetch_lengths(result);
            qsizetype total = 0;
            for (int c = 0; c < count; ++c)
                total += qsizetype(lengths[c]);
            builder.reserve(total);
            for (int c = 0; c < count; ++c)
                builder.add(row[c], row[c] ? qsizetype(lengths[c]) : 0, row[c] == nullptr);
            wanted = handOver(builder, columns, onRow);
            ++matched;
        }
        if (mysql_errno(mysql) != 0)
            throw connectionError(mysql, name);
        return matched;
    }

    bool kept = false;
    MYSQL_STMT* stmt = preparedStatement(text, name, kept);
    // A statement that failed, or whose rows were not all read, is not trusted again: after an
    // error the server may have dropped it (an unknown handler, a lost session), so it is
    // prepared afresh next time. The error itself is built before this runs and goes on.
    struct Release {
        Db* db;
        MYSQL_STMT* stmt;
        const QByteArray& text;
        bool kept;
        bool clean = false;
        ~Release()
        {
            if (!kept)
                db->closeStatement(stmt);
            else if (clean)
                mysql_stmt_free_result(stmt);
            else
                db->dropStatement(text);
        }
    } release{this, stmt, text, kept};
    if (mysql_stmt_param_count(stmt) != static_cast<unsigned long>(params.size()))
        throw DbError(QStringLiteral("07002"), 0,
                      QStringLiteral("The statement takes %1 values, %2 given")
                          .arg(mysql_stmt_param_count(stmt))
                          .arg(params.size()),
                      name);
    std::vector<MYSQL_BIND> binds;
    std::vector<BoundParameter> values;
    bindParameters(params, binds, values);
    if (mysql_stmt_bind_param(stmt, binds.data()) != 0)
        throw statementError(stmt, name);
    if (mysql_stmt_execute(stmt) != 0)
        throw statementError(stmt, name);
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) {
        release.clean = true;
        return qint64(mysql_stmt_affected_rows(stmt));
    }
    const ResultFreed freeMeta{meta};
    const auto columns = columnsOf(meta);
    const int count = columns->size();
    BoundResult result;
    result.bind(meta);
    if (mysql_stmt_bind_result(stmt, result.binds.data()) != 0)
        throw statementError(stmt, name);
    DbRow::Builder builder(count);
    QByteArray rest;
    bool wanted = true;
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            throw statementError(stmt, name);
        if (!wanted)
            continue;
        qsizetype total = 0;
        for (int c = 0; c < count; ++c)
            total += result.nulls[size_t(c)] ? 0 : qsizetype(result.lengths[size_t(c)]);
        builder.reserve(total);
        for (int c = 0; c < count; ++c) {
            const auto column = size_t(c);
            if (result.nulls[column]) {
                builder.add(nullptr, 0, true);
                continue;
            }
            const unsigned long full = result.lengths[column];
            const unsigned long capacity = static_cast<unsigned long>(result.buffers[column].size());
            if (full <= capacity) {
                builder.add(result.buffers[column].constData(), qsizetype(full), false);
                continue;
            }
            // Longer than its bound buffer: the whole value in a second step.
            rest.resize(qsizetype(full) + 1);
            MYSQL_BIND whole{};
            unsigned long got = 0;
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = rest.data();
            whole.buffer_length = full + 1;
            whole.length = &got;
            if (mysql_stmt_fetch_column(stmt, &whole, unsigned(c), 0) != 0)
                throw statementError(stmt, name);
            builder.add(rest.constData(), qsizetype(std::min(got, full)), false);
        }
        wanted = handOver(builder, columns, onRow);
        ++matched;
    }
    release.clean = true;
    return matched;
}

DbRows Db::query(const QString& sql, const QVariantList& params)
{
    return query(sql, params, StatementLength::Ordinary);
}

DbRows Db::query(const QString& sql, const QVariantList& params, StatementLength length)
{
    DbRows rows;
    run(sql, params, length, [&](DbRow& row) {
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

void Db::stream(const QString& sql, const QVariantList& params, const std::function<bool(const DbRow&)>& onRow,
                StatementLength length)
{
    run(sql, params, length, [&](DbRow& row) { return onRow(row); });
}

DbRow Db::queryOne(const QString& sql, const QVariantList& params, bool* found)
{
    std::optional<DbRow> first = queryRow(sql, params);
    if (found)
        *found = first.has_value();
    return first ? std::move(*first) : DbRow();
}

std::optional<DbRow> Db::queryRow(const QString& sql, const QVariantList& params)
{
    std::optional<DbRow> first;
    run(sql, params, StatementLength::Ordinary, [&](DbRow& row) {
        if (!first)
            first = std::move(row);
        return false;
    });
    return first;
}

qint64 Db::exec(const QString& sql, const QVariantList& params)
{
    return run(sql, params, StatementLength::Ordinary, {});
}

qint64 Db::exec(const QString& sql, const QVariantList& params, StatementLength length)
{
    return run(sql, params, length, {});
}

qulonglong Db::lastInsertId()
{
    return queryOne(QStringLiteral("select last_insert_id() as id")).value(QStringLiteral("id")).toULongLong();
}

void Db::ping(std::chrono::milliseconds bound)
{
    const bool holdsNothing = !m_inTransaction;
    // Told to nobody: the thread goes on meanwhile (a window draws), every tenth of a second.
    const std::function<void()> meanwhile = m_waitObserver.meanwhile;
    const WaitObserver unshown{meanwhile ? [meanwhile](std::chrono::milliseconds) { meanwhile(); }
                                         : std::function<void(std::chrono::milliseconds)>(),
                               {}};
    try {
        const SocketWait wait(&unshown, std::chrono::steady_clock::now() + bound);
        // The socket itself gives up at the bound too: a TLS link's read blocks there. Watched,
        // its reads block in the socket a moment at a time and come to the layer's wait between.
        MYSQL* mysql = isOpen() ? m_handles->mysql : nullptr;
        const std::optional<SocketWait::SlicedReads> sliced =
            meanwhile && mysql ? std::optional<SocketWait::SlicedReads>(std::in_place, mysql, kWatchedReadSlice, bound)
                               : boundedReads(mysql, bound);
        query(QStringLiteral("select 1"));
    } catch (const DbError& error) {
        if (error.isConnectionLost()) {
            // An idle session holds no lock and runs nothing more: no need to reach the server
            // again to end it.
            if (holdsNothing)
                m_linkFailed = false;
            close();
        }
        throw;
    }
}

void Db::begin()
{
    ensureOpen();
    const SocketWait wait(&m_waitObserver);
    const std::optional<SocketWait::SlicedReads> sliced = slicedReads(m_handles->mysql, m_settings, StatementLength::Ordinary, wait);
    if (mysql_autocommit(m_handles->mysql, 0) != 0) {
        DbError error = connectionError(m_handles->mysql, QStringLiteral("begin"));
        if (error.isConnectionLost())
            m_linkFailed = true;
        if (error.isConnectionLost() && SocketWait::ranOut()) {
            markSilent(m_session.server);
            if (sliced)
                error = stoppedAnswering(error, m_session.server, statementWait(m_settings, StatementLength::Ordinary));
        }
        throw error;
    }
    m_inTransaction = true;
    if (!m_guarded)
        return;
    // A cluster node that rolls a transaction back to let another node's conflicting commit
    // through does not always say so: when that happens while it prepares a statement of the
    // transaction, it answers the prepare as usual, and the statements after it run in a
    // transaction of their own that COMMIT keeps without those before. A statement prepared
    // inside the transaction is therefore followed by a check (checkPreparedInTransaction), and
    // as the last word the transaction writes a mark of its own first, which commit() finds
    // still there or runs the operation again.
    //
    // The same statement waits until the node has applied every commit the cluster made
    // before it (the causality wait), so that the guards of this write read what another node
    // has just written. Reads outside write transactions (lists, boards, reports) do not wait.
    try {
        causalityWait(QStringLiteral("set statement wsrep_sync_wait = 3 for update counsel_transaction_mark set n = %1")
                          .arg(++m_transactionMark));
    } catch (...) {
        rollback();
        throw;
    }
}

void Db::causalityWait(const QString& sql)
{
    try {
        exec(sql);
    } catch (const DbError& error) {
        // The wait needs the cluster to answer: a node cut off from the others, or one that has
        // just come back from a pause and not yet found out that it was left, runs out of it
        // (1205, or the statement's time-out). No lock is at stake (the mark's table is the
        // session's own), and no other terminal is serving the candidate.
        if (error.isLockWait() || error.isTimeout())
            throw DbError::nodeFailure(error);
        throw;
    }
}

void Db::endTransaction(bool commit)
{
    if (!m_inTransaction)
        return;
    if (commit && m_serverEndsTransaction) {
        m_serverEndsTransaction = false;
        constexpr const char kRollback[] = "rollback";
        if (isOpen())
            mysql_real_query(m_handles->mysql, kRollback, sizeof kRollback - 1);
    }
    if (commit && m_guarded && isOpen()) {
        bool kept = false;
        try {
            kept = queryOne(QStringLiteral("select n from counsel_transaction_mark")).at(0).toLongLong()
                == m_transactionMark;
        } catch (...) {
            endTransaction(false);
            throw;
        }
        if (!kept) {
            endTransaction(false);
            throw DbError(QStringLiteral("40001"), kDeadlock,
                          QStringLiteral("Deadlock found: the server rolled the transaction back"),
                          QStringLiteral("transaction check"));
        }
    }
    m_inTransaction = false;
    if (!isOpen())
        return;
    if (commit && m_awaitedStamp && m_pendingObserver) {
        if (const std::optional<WriteStamp> stamp = m_awaitedStamp()) {
            m_awaited = stamp->what;
            tellPending();
        }
    }
    MYSQL* mysql = m_handles->mysql;
    const SocketWait wait(&m_waitObserver);
    const std::optional<SocketWait::SlicedReads> sliced = slicedReads(m_handles->mysql, m_settings, StatementLength::Ordinary, wait);
    if (commit && m_beforeCommit) {
        const std::function<void()> act = std::exchange(m_beforeCommit, {});
        act();
    }
    if (commit && m_cutBeforeCommit) {
        m_cutBeforeCommit = false;
        const my_socket socket = mysql_get_socket(mysql);
        if (socket != MARIADB_INVALID_SOCKET)
            ::shutdown(socket, SHUT_RDWR);
    }
    const bool failed = (commit ? mysql_commit(mysql) : mysql_rollback(mysql)) != 0;
    if (commit && !failed && m_loseCommitAnswer) {
        m_loseCommitAnswer = false;
        const my_socket socket = mysql_get_socket(mysql);
        if (socket != MARIADB_INVALID_SOCKET)
            ::shutdown(socket, SHUT_RDWR);
        m_linkFailed = true;
        throw DbError(QStringLiteral("HY000"), CR_SERVER_LOST, QStringLiteral("Lost connection to server during query"),
                      QStringLiteral("commit"));
    }
    DbError error(QString(), 0, QString());
    if (failed) {
        error = connectionError(mysql, commit ? QStringLiteral("commit") : QStringLiteral("rollback"));
        if (m_onCluster && error.nativeError() == kErrorDuringCommit)
            error = DbError::nodeFailure(error);
        if (error.isConnectionLost() && !error.isNodeFailure() && SocketWait::ranOut()) {
            markSilent(m_session.server);
            if (sliced)
                error = stoppedAnswering(error, m_session.server, statementWait(m_settings, StatementLength::Ordinary));
        }
        if (error.isConnectionLost() && !error.isNodeFailure())
            m_linkFailed = true;
    }
    mysql_autocommit(mysql, 1);
    m_handles->closeLaterOnes();
    // Answered: its fate is known, unless the answer is a lost link (runWithRetry looks it up).
    if (commit && m_awaited && !(failed && error.leavesWriteUnknown())) {
        m_awaited.reset();
        tellPending();
    }
    if (failed && commit)
        throw error;
}

void Db::setAwaitedWrite(AwaitedWrite stamp)
{
    m_awaitedStamp = std::move(stamp);
    if (!m_awaitedStamp && m_awaited) {
        m_awaited.reset();
        tellPending();
    }
}

void Db::tellPending()
{
    if (!m_pendingObserver)
        return;
    QStringList names = pendingWriteNames();
    if (m_awaited && !names.contains(*m_awaited))
        names << *m_awaited;
    m_pendingObserver(names);
}

void Db::commit()
{
    endTransaction(true);
}

void Db::rollback()
{
    endTransaction(false);
}

void Db::leavePending(WriteStamp stamp)
{
    m_pending.push_back({std::move(stamp), m_settings.server, m_settings.database});
    tellPending();
}

void Db::settlePendingWrites()
{
    // A session left behind may still be busy with the COMMIT it was sent, and keep the write
    // after the look-up: nothing is asked until every one is known to have gone.
    if (m_pending.empty() || !isOpen() || !leftSessionsEnded())
        return;
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        if (pending->server != m_settings.server || pending->database != m_settings.database) {
            ++pending;
            continue;
        }
        const bool saved = queryRow(pending->stamp.sql, pending->stamp.params).has_value();
        m_settled.push_back({pending->stamp.what, saved, pending->stamp.whenSaved, pending->stamp.number});
        pending = m_pending.erase(pending);
        tellPending();
    }
}

QStringList Db::pendingWriteNames() const
{
    QStringList names;
    for (const Pending& pending : m_pending)
        names << pending.stamp.what;
    return names;
}

bool Db::settleOnceLeftSessionsEnd()
{
    if (!isOpen())
        return leftSessionsEnded();
    if (!leftSessionsEnded()) {
        // One look at each: the caller's own pauses stand in for the connect's wait.
        const auto wait = std::exchange(m_leftSessionWait, std::chrono::milliseconds(0));
        try {
            endPreviousSession();
        } catch (...) {
            m_leftSessionWait = wait;
            throw;
        }
        m_leftSessionWait = wait;
    }
    settlePendingWrites();
    return leftSessionsEnded();
}

std::vector<SettledWrite> Db::takeSettledWrites()
{
    return std::exchange(m_settled, {});
}

int Db::openTransactions()
{
    return openTransactionsOnThisThread();
}

Db::Transaction::Transaction(Db& db)
    : m_db(db)
{
    m_db.begin();
    countTransactionOpened();
}

Db::Transaction::~Transaction()
{
    if (!m_done) {
        countTransactionClosed();
        m_db.rollback();
    }
}

void Db::Transaction::commit()
{
    if (!m_done)
        countTransactionClosed();
    m_done = true;
    m_db.commit();
}

qint64 execIssuingNumber(Db& db, const QString& sql, const QVariantList& params, const QStringList& numberKeys)
{
    try {
        return db.exec(sql, params);
    } catch (const DbError& error) {
        if (error.nativeError() == kDuplicateKey) {
            for (const QString& key : numberKeys) {
                if (error.text().contains(QLatin1String("for key '") + key + QLatin1Char('\'')))
                    throw NumberTaken(error);
            }
        }
        throw;
    }
}

std::optional<DbRow> lockRunningNumbers(Db& db, const QString& sql, const QVariantList& params)
{
    return onSharedRow([&] { return db.queryRow(sql, params); });
}

} // namespace counsel
