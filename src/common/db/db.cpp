#include "common/db.h"

#include "common/transactionguard.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>
#include <ma_pvio.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace counsel {

namespace {

// Server and client errors that mean the connection itself is gone.
constexpr int kServerShutdown = 1053;
constexpr int kConnectionKilled = 1927;
constexpr int kStatementTimeout = 1969;
constexpr int kMySqlStatementTimeout = 3024;
constexpr int kLockWaitTimeout = 1205;
constexpr int kDeadlock = 1213;
constexpr int kDuplicateKey = 1062;
constexpr int kAccessDenied = 1045;
constexpr int kUnknownThread = 1094;
constexpr int kTooManyPreparedStatements = 1461;
// A Galera node outside the primary component refuses every command that reads or writes a
// table ("WSREP has not yet prepared node for application use"), and answers a COMMIT it could
// not replicate with 1180 ("... Not connected to Primary Component").
constexpr int kNodeNotReady = 1047;
constexpr int kErrorDuringCommit = 1180;

// The socket waits this much longer than the server's own statement time-out: the server
// stops a slow statement itself and the connection stays; only a server or link that does not
// answer at all runs into the socket's time-out, and that is a lost connection.
constexpr int kSocketMarginSeconds = 5;

// Values up to this size are read straight into the bound buffers; longer ones are fetched
// in a second step, so wide text columns do not make every row's buffers large.
constexpr unsigned long kBoundBufferCap = 8192;
constexpr unsigned long kBoundBufferMin = 64;

constexpr quint32 kNullBit = 0x80000000u;

DbError connectionError(MYSQL* mysql, const QString& statement)
{
    return DbError(QString::fromLatin1(mysql_sqlstate(mysql)), int(mysql_errno(mysql)),
                   QString::fromUtf8(mysql_error(mysql)), statement);
}

DbError statementError(MYSQL_STMT* stmt, const QString& statement)
{
    // An error that arrives while rows are read is kept on the connection, not the statement.
    if (mysql_stmt_errno(stmt) == 0 && stmt->mysql && mysql_errno(stmt->mysql) != 0)
        return connectionError(stmt->mysql, statement);
    if (mysql_stmt_errno(stmt) == 0)
        return DbError(QStringLiteral("HY000"), 0, QStringLiteral("Unknown database error"), statement);
    return DbError(QString::fromLatin1(mysql_stmt_sqlstate(stmt)), int(mysql_stmt_errno(stmt)),
                   QString::fromUtf8(mysql_stmt_error(stmt)), statement);
}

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

// Sets how long the socket waits for the server's answer (or to send to it). Connector/C takes
// its time-out options only when it connects; an open connection's socket is changed here.
void setSocketTimeout(MYSQL* mysql, enum_pvio_timeout which, int seconds)
{
    MARIADB_PVIO* pvio = mysql->net.pvio;
    if (pvio && pvio->methods && pvio->methods->set_timeout)
        pvio->methods->set_timeout(pvio, which, seconds);
}

void setSocketReadTimeout(MYSQL* mysql, int seconds)
{
    setSocketTimeout(mysql, PVIO_READ_TIMEOUT, seconds);
}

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
    // Enforced: a server that offers no TLS is refused, never talked to in plain.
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

QString ConnectionSettings::connectString() const
{
    // No trailing ";": the driver fails to parse the string otherwise.
    // OPTION=2 makes row counts report matched rows, not changed rows.
    auto braced = [](const QString& v) {
        QString escaped = v;
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + escaped + QLatin1Char('}');
    };
    // The same TLS level as the client's own connections: enforced, the chain checked against
    // the authority, and for verify-identity the names too.
    QString tlsKeys;
    if (tls != DbTls::Off)
        tlsKeys += QStringLiteral(";FORCETLS=1");
    if (tls == DbTls::VerifyCa || tls == DbTls::VerifyIdentity)
        tlsKeys += QStringLiteral(";SSLCA=") + braced(ca);
    if (tls == DbTls::VerifyIdentity)
        tlsKeys += QStringLiteral(";SSLVERIFY=1");
    const QString text = QStringLiteral("DRIVER=%1;SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD=%6;OPTION=2;CHARSET=utf8mb4;"
                          "CONN_TIMEOUT=%7;READ_TIMEOUT=%8;WRITE_TIMEOUT=%9")
        .arg(braced(driver), braced(server), QString::number(port), braced(database), braced(user),
             braced(password), QString::number(connectTimeoutSeconds), QString::number(readTimeoutSeconds),
             QString::number(writeTimeoutSeconds));
    return text + tlsKeys;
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

// Statement texts are long and may carry fixed fragments only; a short head is enough to
// tell which statement failed without copying the whole text into messages.
QString statementName(const QString& sql)
{
    return sql.simplified().left(60);
}

int ConnectionSettings::effectiveLockWaitSeconds() const
{
    return std::max(1, std::min(lockWaitTimeoutSeconds, readTimeoutSeconds - 1));
}

int ConnectionSettings::effectiveIdleWriteSeconds() const
{
    return std::max(1, std::min(idleTransactionTimeoutSeconds, idleAnyTransactionTimeoutSeconds));
}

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

bool DbError::isLoginRefused() const
{
    return m_nativeError == kAccessDenied || m_sqlState == QLatin1String("28000");
}

bool DbError::isTlsRefused() const
{
    // A link lost while a server was probed is marked 08001 by the layer, and is no refusal.
    return m_nativeError == CR_SSL_CONNECTION_ERROR && m_statement == QLatin1String("connect")
        && m_sqlState != QLatin1String("08001");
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

DbColumns::DbColumns(const QStringList& names)
    : m_names(names)
{
    for (int i = 0; i < m_names.size(); ++i) {
        // With duplicate names (select *, joined tables) the first column wins, as by-name reads expect.
        const QString key = m_names.at(i).toLower();
        if (!m_index.contains(key))
            m_index.insert(key, i);
    }
}

int DbColumns::indexOf(const QString& column) const
{
    const auto found = m_index.constFind(column.toLower());
    return found == m_index.cend() ? -1 : found.value();
}

DbRow::Builder::Builder(int columns)
    : m_columns(columns)
{
}

void DbRow::Builder::reserve(qsizetype textBytes)
{
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * m_columns;
    m_block.reserve(headerSize + std::max<qsizetype>(textBytes, m_block.size() - headerSize));
    if (m_block.isEmpty())
        m_block.resize(headerSize);
}

void DbRow::Builder::add(const char* data, qsizetype length, bool isNull)
{
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * m_columns;
    if (m_block.size() < headerSize)
        m_block.resize(headerSize);
    if (!isNull && length > 0)
        m_block.append(data, length);
    const auto end = quint32(m_block.size() - headerSize);
    const quint32 mark = isNull ? (end | kNullBit) : end;
    std::memcpy(m_block.data() + qsizetype(sizeof(quint32)) * m_added, &mark, sizeof(mark));
    ++m_added;
}

QByteArray DbRow::Builder::take()
{
    m_added = 0;
    QByteArray block = std::move(m_block);
    m_block = QByteArray();
    if (block.size() < qsizetype(sizeof(quint32)) * m_columns)
        block.resize(qsizetype(sizeof(quint32)) * m_columns);
    // A kept row costs what its values need, no spare room.
    if (block.capacity() > block.size() + 64)
        block.squeeze();
    return block;
}

DbRow::DbRow(std::shared_ptr<const QHash<QString, int>> columns, QStringList values, std::vector<bool> nulls)
{
    QStringList names;
    names.resize(values.size());
    if (columns) {
        for (auto it = columns->cbegin(); it != columns->cend(); ++it) {
            if (it.value() >= 0 && it.value() < names.size())
                names[it.value()] = it.key();
        }
    }
    m_columns = std::make_shared<const DbColumns>(names);
    Builder builder(int(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QByteArray bytes = values.at(i).toUtf8();
        builder.add(bytes.constData(), bytes.size(), size_t(i) < nulls.size() && nulls[size_t(i)]);
    }
    m_block = builder.take();
}

DbRow::DbRow(std::shared_ptr<const DbColumns> columns, QByteArray block)
    : m_columns(std::move(columns))
    , m_block(std::move(block))
{
}

int DbRow::size() const
{
    return m_columns ? m_columns->size() : 0;
}

int DbRow::indexOf(const QString& column) const
{
    return m_columns ? m_columns->indexOf(column) : -1;
}

QByteArray DbRow::bytesAt(int index) const
{
    if (index < 0 || index >= size())
        return {};
    const quint32* end = ends();
    const quint32 from = index == 0 ? 0 : (end[index - 1] & ~kNullBit);
    const quint32 to = end[index] & ~kNullBit;
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * size();
    return QByteArray::fromRawData(m_block.constData() + headerSize + from, qsizetype(to - from));
}

QString DbRow::value(const QString& column) const
{
    const int index = indexOf(column);
    if (index < 0) {
        if (!m_columns)
            return {};
        throw DbError(QStringLiteral("42S22"), 0, QStringLiteral("Item cannot be found: %1").arg(column));
    }
    return at(index);
}

QString DbRow::at(int index) const
{
    // The stored length, never a terminator: a NUL inside a text is read back with the rest.
    const QByteArray bytes = bytesAt(index);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

bool DbRow::isNullAt(int index) const
{
    return index < 0 || index >= size() || (ends()[index] & kNullBit) != 0;
}

bool DbRow::isNull(const QString& column) const
{
    return isNullAt(indexOf(column));
}

bool DbRow::has(const QString& column) const
{
    return indexOf(column) >= 0;
}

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
    }

    void closeLaterOnes()
    {
        for (MYSQL_STMT* stmt : closeLater)
            mysql_stmt_close(stmt);
        closeLater.clear();
    }
};

Db::Db() = default;
Db::~Db() = default;

void Db::open(const ConnectionSettings& settings)
{
    openFrom(settings, 0);
}

void Db::reopen()
{
    // A paused node still takes connections (its port is open) but never answers: trying it
    // first again would cost the connect time-out on top of the read time-out that found it.
    openFrom(m_settings, m_served + 1);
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
    first = first < 0 ? 0 : int(first % servers.size());
    // With other servers to go on to, a server that does not answer at once is passed over.
    const int probeSeconds = servers.size() > 1 || m_endingOnly ? kNodeProbeSeconds : 0;
    DbError error(QStringLiteral("08001"), 0, QStringLiteral("No database server answers"), QStringLiteral("connect"));
    // Each node has its own certificate: one that does not verify is passed over like a node
    // that does not answer, but when none serves the operator is told of it, not of the last.
    std::optional<DbError> tlsRefusal;
    for (qsizetype i = 0; i < servers.size() && !m_handles; ++i) {
        const int index = int((first + i) % servers.size());
        if (!connectTo(servers.at(index), probeSeconds, error)) {
            // Every node knows the same accounts: the others would refuse it too.
            if (error.isLoginRefused())
                throw error;
            if (error.isTlsRefused() && !tlsRefusal)
                tlsRefusal = error;
            continue;
        }
        m_served = index;
        m_session.server = servers.at(index);
        try {
            configureSession();
        } catch (const DbError& failed) {
            m_handles.reset();
            m_onCluster = false;
            m_session = {};
            // A node that still took itself for a member of the primary component when its
            // state was read, and found out at its causality wait: the next one serves.
            if (!failed.isConnectionLost())
                throw;
            error = DbError(QStringLiteral("08001"), failed.nativeError(),
                            QStringLiteral("The database server %1 does not serve: %2")
                                .arg(servers.at(index).name(), failed.text()),
                            QStringLiteral("connect"));
        }
    }
    if (!m_handles)
        throw tlsRefusal ? *tlsRefusal : error;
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
    const unsigned int connectTimeout = unsigned(
        probing ? std::min(probeSeconds, std::max(1, settings.connectTimeoutSeconds)) : std::max(1, settings.connectTimeoutSeconds));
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

    const QByteArray host = server.host.toUtf8();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    const QByteArray database = settings.database.toUtf8();
    // Found rows: an update reports the rows it matched, not only those it changed.
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), unsigned(server.port), nullptr,
                            CLIENT_FOUND_ROWS)) {
        error = connectionError(mysql, QStringLiteral("connect"));
        if (error.isTlsRefused()) {
            error = DbError(error.sqlState(), error.nativeError(),
                            QStringLiteral("The database server %1 was refused: its TLS link could not be set up "
                                           "as database/tls %2 asks (%3)")
                                .arg(server.name(), tlsName(settings.tls), error.text()),
                            QStringLiteral("connect"));
        } else if (error.isLoginRefused() && settings.tls == DbTls::Off) {
            // A server that requires TLS answers a plain terminal with the same words as a wrong
            // password; the operator cannot tell the two apart without this.
            error = DbError(error.sqlState(), error.nativeError(),
                            QStringLiteral("%1 (database server %2, database/tls off: a server that requires TLS "
                                           "refuses a terminal without it in these words)")
                                .arg(error.text(), server.name()),
                            QStringLiteral("connect"));
        }
        if (error.nativeError() == 0)
            error = DbError(QStringLiteral("08001"), 0, error.text(), QStringLiteral("connect"));
        return false;
    }
    m_handles = std::move(handles);
    // A node of a cluster serves only while it is a synced member of the primary component: a
    // node cut off from the others, or still catching up, would serve what it alone holds.
    // A server that is not a node serves as it is.
    try {
        const DbRow state = queryOne(QStringLiteral(
            "select (select variable_value from information_schema.global_variables where variable_name = 'WSREP_ON') "
            "as member, (select variable_value from information_schema.global_status "
            "where variable_name = 'WSREP_READY') as ready, (select variable_value from information_schema.global_status "
            "where variable_name = 'WSREP_CLUSTER_STATUS') as component"));
        m_onCluster = state.value(QStringLiteral("member")).compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
        if (!m_onCluster
            || (state.value(QStringLiteral("ready")).compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0
                && state.value(QStringLiteral("component")).compare(QLatin1String("Primary"), Qt::CaseInsensitive) == 0)) {
            // The session's own statements wait as long as the settings say; a connection made
            // only to end a left-behind session keeps the short waits.
            if (probing && !m_endingOnly) {
                setSocketTimeout(mysql, PVIO_READ_TIMEOUT, readSeconds);
                setSocketTimeout(mysql, PVIO_WRITE_TIMEOUT, writeSeconds);
            }
            return true;
        }
        error = DbError(QStringLiteral("08001"), 0,
                        QStringLiteral("The database server %1 is not a primary member of its cluster").arg(server.name()),
                        QStringLiteral("connect"));
    } catch (const DbError& refused) {
        // A node not ready for clients refuses even this read.
        error = DbError(QStringLiteral("08001"), refused.nativeError(),
                        QStringLiteral("The database server %1 does not serve: %2").arg(server.name(), refused.text()),
                        QStringLiteral("connect"));
    }
    m_handles.reset();
    m_onCluster = false;
    return false;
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
        node.open(there);
        return node.endSession(previous);
    } catch (const DbError&) {
        return true;
    }
}

bool Db::endSession(const Session& previous)
{
    // Only the very session this client had: same id and the same client address and port, so
    // that a number the server gave to another terminal after a restart is never touched.
    bool found = false;
    queryOne(QStringLiteral("select id from information_schema.processlist where id = ? and host = ?"),
             {previous.id, previous.host}, &found);
    if (!found)
        return true;
    try {
        exec(QStringLiteral("kill connection ") + QString::number(previous.id));
    } catch (const DbError& error) {
        // Gone in the meantime: nothing left to end.
        if (error.nativeError() != kUnknownThread)
            throw;
        return true;
    }
    // The server rolls the killed session back before it lets go of its locks, and a COMMIT
    // it was busy with runs to its end first: the operation that follows should not have to wait
    // for its locks, and the look-up of a lost COMMIT's write must not read before it has
    // landed. A busy server may take a few seconds to end it even when this terminal's own lock
    // wait is shorter.
    const auto wait = m_leftSessionWait.value_or(
        std::chrono::seconds(std::max(5, m_settings.effectiveLockWaitSeconds())));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        queryOne(QStringLiteral("select id from information_schema.processlist where id = ?"), {previous.id}, &found);
        if (!found)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

qulonglong Db::connectionId() const
{
    return m_session.id;
}

QString Db::servedBy() const
{
    return isOpen() ? m_session.server.name() : QString();
}

void Db::closeStatement(MYSQL_STMT* stmt)
{
    if (m_inTransaction && m_handles)
        m_handles->closeLater.push_back(stmt);
    else
        mysql_stmt_close(stmt);
}

int Db::preparedStatementCount() const
{
    return m_handles ? int(m_handles->statements.size()) : 0;
}

MYSQL_STMT* Db::preparedStatement(const QByteArray& text, const QString& name, bool& kept)
{
    Handles& h = *m_handles;
    const int capacity = m_settings.statementCacheSize;
    kept = capacity > 0;
    if (const auto found = h.byText.constFind(text); found != h.byText.cend()) {
        h.statements.splice(h.statements.begin(), h.statements, found.value());
        return h.statements.front().stmt;
    }
    for (int attempt = 1;; ++attempt) {
        MYSQL_STMT* stmt = mysql_stmt_init(h.mysql);
        if (!stmt)
            throw connectionError(h.mysql, name);
        if (mysql_stmt_prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) == 0) {
            checkPreparedInTransaction(stmt, name);
            if (!kept)
                return stmt;
            if (int(h.statements.size()) >= capacity) {
                closeStatement(h.statements.back().stmt);
                h.byText.remove(h.statements.back().text);
                h.statements.pop_back();
            }
            h.statements.push_front({text, stmt});
            h.byText.insert(text, h.statements.begin());
            return stmt;
        }
        const DbError error = statementError(stmt, name);
        closeStatement(stmt);
        // The server's limit on prepared statements, shared by every session: this session
        // gives back what it keeps and tries once more.
        if (error.nativeError() == kTooManyPreparedStatements && attempt == 1 && !h.statements.empty()) {
            for (Handles::Prepared& p : h.statements)
                closeStatement(p.stmt);
            h.statements.clear();
            h.byText.clear();
            continue;
        }
        throw error;
    }
}

void Db::dropStatement(const QByteArray& text)
{
    if (!m_handles)
        return;
    Handles& h = *m_handles;
    const auto found = h.byText.find(text);
    if (found == h.byText.end())
        return;
    closeStatement(found.value()->stmt);
    h.statements.erase(found.value());
    h.byText.erase(found);
}

void Db::checkPreparedInTransaction(MYSQL_STMT* stmt, const QString& name)
{
    if (!m_inTransaction || !m_guarded)
        return;
    // A cluster node that rolls the transaction back while it prepares a statement answers the
    // prepare as usual and says nothing of the rollback; the statement would then run in a
    // transaction of its own. The transaction under way always holds its mark's row, so the
    // session is in a transaction unless the node ended it.
    MYSQL* mysql = m_handles->mysql;
    constexpr const char kInTransaction[] = "select @@in_transaction";
    bool inTransaction = false;
    if (mysql_real_query(mysql, kInTransaction, sizeof kInTransaction - 1) == 0) {
        if (MYSQL_RES* result = mysql_store_result(mysql)) {
            const MYSQL_ROW row = mysql_fetch_row(result);
            inTransaction = row && row[0] && std::strcmp(row[0], "0") != 0;
            mysql_free_result(result);
        }
    }
    if (mysql_errno(mysql) != 0) {
        const DbError error = connectionError(mysql, name);
        closeStatement(stmt);
        throw error;
    }
    if (inTransaction)
        return;
    closeStatement(stmt);
    throw DbError(QStringLiteral("40001"), kDeadlock, QStringLiteral("Deadlock found: the server rolled the transaction back"),
                  name);
}

void Db::ensureOpen() const
{
    if (!isOpen())
        throw DbError(QStringLiteral("08003"), 0, QStringLiteral("Connection not open"));
    if (m_busy)
        throw DbError(QStringLiteral("HY010"), 0, QStringLiteral("The connection is still reading rows"));
}

namespace {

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

qint64 Db::run(const QString& sql, const QVariantList& params, StatementLength length,
               const std::function<bool(DbRow&)>& onRow)
{
    qint64 matched = 0;
    try {
        matched = runOnce(sql, params, length, onRow);
    } catch (const DbError& error) {
        // A node that no longer serves still answers: closing the connection ends the session.
        if (error.isConnectionLost() && !error.isNodeFailure())
            m_linkFailed = true;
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
    const bool isLong = length == StatementLength::Long;
    QByteArray text = sql.toUtf8();
    if (isLong) {
        // Its own time-out on the server, and a socket that waits for it.
        text.prepend(QByteArray("set statement max_statement_time = ")
                     + QByteArray::number(std::max(1, m_settings.longStatementTimeoutSeconds)) + " for ");
        setSocketReadTimeout(mysql, std::max(1, m_settings.longStatementTimeoutSeconds) + kSocketMarginSeconds);
    }
    struct Restore {
        Db* db;
        bool isLong;
        ~Restore()
        {
            db->m_busy = false;
            if (isLong && db->isOpen())
                setSocketReadTimeout(db->m_handles->mysql,
                                     std::max(1, db->m_settings.readTimeoutSeconds) + kSocketMarginSeconds);
        }
    } restore{this, isLong};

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
            if (onRow) {
                DbRow built(columns, builder.take());
                wanted = onRow(built);
            } else {
                builder.take();
            }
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
        if (onRow) {
            DbRow built(columns, builder.take());
            wanted = onRow(built);
        } else {
            builder.take();
        }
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
    DbRow first;
    bool any = false;
    run(sql, params, StatementLength::Ordinary, [&](DbRow& row) {
        if (!any)
            first = std::move(row);
        any = true;
        return false;
    });
    if (found)
        *found = any;
    return first;
}

qint64 Db::exec(const QString& sql, const QVariantList& params)
{
    return run(sql, params, StatementLength::Ordinary, {});
}

qulonglong Db::lastInsertId()
{
    return queryOne(QStringLiteral("select last_insert_id() as id")).value(QStringLiteral("id")).toULongLong();
}

void Db::begin()
{
    ensureOpen();
    if (mysql_autocommit(m_handles->mysql, 0) != 0) {
        const DbError error = connectionError(m_handles->mysql, QStringLiteral("begin"));
        if (error.isConnectionLost())
            m_linkFailed = true;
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
    MYSQL* mysql = m_handles->mysql;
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
        if (error.isConnectionLost() && !error.isNodeFailure())
            m_linkFailed = true;
    }
    mysql_autocommit(mysql, 1);
    m_handles->closeLaterOnes();
    if (failed && commit)
        throw error;
}

void Db::commit()
{
    endTransaction(true);
}

void Db::rollback()
{
    endTransaction(false);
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

void throwTransactionLost(const char* statement)
{
    throw NumberTaken(DbError(QStringLiteral("40001"), kDeadlock,
                              QStringLiteral("The transaction was rolled back by the cluster"),
                              statementName(QString::fromLatin1(statement))));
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

DbRow lockRunningNumbers(Db& db, const QString& sql, const QVariantList& params, bool* found)
{
    try {
        return db.queryOne(sql, params, found);
    } catch (const DbError& error) {
        if (error.isLockWait())
            throw RunningNumbersBusy(error);
        throw;
    }
}

} // namespace counsel
