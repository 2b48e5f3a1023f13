/*
 * Wraps one ODBC connection. Db opens it from ConnectionSettings and runs each statement on a
 * fresh prepared handle with its parameters bound. It reads every result column back as text into
 * DbRow objects that share one lower-cased name index. Driver failures become DbError, which sorts
 * them into lost connection, deadlock or refused login by native number or SQLSTATE. begin
 * switches autocommit off and commit or rollback switches it back on; Db::Transaction rolls back
 * on destruction unless committed.
 */
#include "db.h"

#include <QDate>
#include <QDateTime>

#include <sql.h>
#include <sqlext.h>

namespace counsel {

namespace {

// Server errors and SQLSTATEs that mean the connection itself is gone.
constexpr int kServerGoneAway = 2006;
constexpr int kLostDuringQuery = 2013;
constexpr int kCannotConnectSocket = 2002;
constexpr int kCannotConnectHost = 2003;
constexpr int kConnectionKilled = 1927;
constexpr int kServerShutdown = 1053;
constexpr int kDeadlock = 1213;
constexpr int kAccessDenied = 1045;

// The length is in UTF-16 code units, so the buffer need not be null-terminated.
QString fromSqlWChar(const SQLWCHAR* text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string toSqlWChar(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// Reads only the first diagnostic record. The state buffer holds five characters and a terminator.
// The message length is clamped to 1023 characters because the reported length may exceed what fit
// in the buffer. When no record can be read, a generic HY000 error with native number 0 is
// returned instead.
DbError diagnose(SQLSMALLINT handleType, SQLHANDLE handle, const QString& statement)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, 1, state, &native, message,
                                        SQLSMALLINT(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc))
        return DbError(QStringLiteral("HY000"), 0, QStringLiteral("Unknown database error"), statement);
    return DbError(fromSqlWChar(state, 5), int(native),
                   fromSqlWChar(message, std::min<qsizetype>(length, qsizetype(std::size(message)) - 1)),
                   statement);
}

// SQL_NO_DATA passes: SQLExecute returns it for a searched update or delete that matches no row,
// and SQLFetch returns it at the end of a result.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const QString& statement)
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw diagnose(handleType, handle, statement);
}

// Statement texts are long and may carry fixed fragments only; a short head is enough to
// tell which statement failed without copying the whole text into messages.
QString statementName(const QString& sql)
{
    return sql.simplified().left(60);
}

// Owns one statement handle and frees it when the scope ends, so a statement that throws midway
// still releases it; copying is deleted to keep a single owner.
class StatementHandle {
public:
    explicit StatementHandle(SQLHDBC dbc)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle)))
            throw diagnose(SQL_HANDLE_DBC, dbc, {});
    }
    ~StatementHandle() { SQLFreeHandle(SQL_HANDLE_STMT, m_handle); }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    SQLHSTMT get() const { return m_handle; }

private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// Buffers that must outlive SQLExecute.
struct BoundParameter {
    QByteArray text;
    SQLBIGINT integer = 0;
    double real = 0;
    SQLLEN indicator = 0;
};

void bindParameters(SQLHSTMT stmt, const QVariantList& params, std::vector<BoundParameter>& bound,
                    const QString& name)
{
    // Sized once before any binding: the driver keeps pointers into these elements until
    // execution, so the vector must not reallocate afterwards.
    bound.resize(size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant& value = params.at(i);
        BoundParameter& b = bound[size_t(i)];
        const auto number = SQLUSMALLINT(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        // An invalid or null QVariant is sent as SQL NULL through the indicator alone; no data
        // buffer is passed.
        if (!value.isValid() || value.isNull()) {
            b.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                                  &b.indicator);
        } else {
            bool asText = true;
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::Short:
            // Bool goes through toLongLong like the integer types, so it binds as 0 or 1.
            case QMetaType::Bool:
                asText = false;
                b.integer = value.toLongLong();
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.integer,
                                      0, nullptr);
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                asText = false;
                b.real = value.toDouble();
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.real, 0,
                                      nullptr);
                break;
            // Dates and date-times are sent as text in the yyyy-MM-dd and yyyy-MM-dd HH:mm:ss
            // forms.
            case QMetaType::QDate:
                b.text = value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
                break;
            case QMetaType::QDateTime:
                b.text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
                break;
            case QMetaType::QByteArray:
                b.text = value.toByteArray();
                break;
            // Every other type, QString included, is sent as its toString() text in UTF-8.
            default:
                b.text = value.toString().toUtf8();
                break;
            }
            if (asText) {
                // The exact byte length, never SQL_NTS: the driver then stores what was given.
                b.indicator = SQLLEN(b.text.size());
                // The column size is kept at least 1 for an empty string, while the indicator 0
                // still sends it as an empty string, not as NULL.
                const SQLULEN columnSize = std::max<SQLULEN>(SQLULEN(b.text.size()), 1);
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, columnSize, 0,
                                      b.text.data(), SQLLEN(b.text.size()), &b.indicator);
            }
        }
        check(rc, SQL_HANDLE_STMT, stmt, name);
    }
}

} // namespace

// Each free-text value is wrapped in braces with any '}' doubled, so a ';' or '=' inside it cannot
// end the field: a password a}b;c becomes {a}}b;c}. The timeouts are whole seconds.
QString ConnectionSettings::connectString() const
{
    // No trailing ";": the driver fails to parse the string otherwise.
    // OPTION=2 makes row counts report matched rows, not changed rows.
    auto braced = [](const QString& v) {
        QString escaped = v;
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + escaped + QLatin1Char('}');
    };
    return QStringLiteral("DRIVER=%1;SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD=%6;OPTION=2;CHARSET=utf8mb4;"
                          "CONN_TIMEOUT=%7;READ_TIMEOUT=%8;WRITE_TIMEOUT=%9")
        .arg(braced(driver), braced(server), QString::number(port), braced(database), braced(user),
             braced(password), QString::number(connectTimeoutSeconds), QString::number(readTimeoutSeconds),
             QString::number(writeTimeoutSeconds));
}

DbError::DbError(QString sqlState, int nativeError, QString text, QString statement)
    : std::runtime_error(text.toStdString())
    , m_sqlState(std::move(sqlState))
    , m_nativeError(nativeError)
    , m_text(std::move(text))
    , m_statement(std::move(statement))
{
}

// Every kind of lost connection reports the one kConnectionLostNumber, so callers test a single
// number; every other error reports its native number unchanged.
int DbError::number() const
{
    if (isConnectionLost())
        return kConnectionLostNumber;
    return m_nativeError;
}

// True for the gone-away, lost-during-query, cannot-connect, killed and shutdown numbers. It is
// also true for the ODBC states of a failed link (08S01), a failed connect (08001), a closed
// connection (08003) or an expired timeout (HYT01).
bool DbError::isConnectionLost() const
{
    switch (m_nativeError) {
    case kServerGoneAway:
    case kLostDuringQuery:
    case kCannotConnectSocket:
    case kCannotConnectHost:
    case kConnectionKilled:
    case kServerShutdown:
        return true;
    default:
        break;
    }
    return m_sqlState == QLatin1String("08S01") || m_sqlState == QLatin1String("08001")
        || m_sqlState == QLatin1String("08003") || m_sqlState == QLatin1String("HYT01");
}

bool DbError::isDeadlock() const
{
    return m_nativeError == kDeadlock || m_sqlState == QLatin1String("40001");
}

bool DbError::isLoginRefused() const
{
    return m_nativeError == kAccessDenied || m_sqlState == QLatin1String("28000");
}

DbRow::DbRow(std::shared_ptr<const QHash<QString, int>> columns, QStringList values, std::vector<bool> nulls)
    : m_columns(std::move(columns))
    , m_values(std::move(values))
    , m_nulls(std::move(nulls))
{
}

// Names match case-insensitively: query() stores lower-cased keys and the name is lowered here. A
// default DbRow has no index and finds nothing.
int DbRow::indexOf(const QString& column) const
{
    if (!m_columns)
        return -1;
    return m_columns->value(column.toLower(), -1);
}

// On a default row every column reads as an empty string. On a real row an unknown name throws
// with SQLSTATE 42S22, so a misspelt column fails instead of reading empty.
QString DbRow::value(const QString& column) const
{
    const int index = indexOf(column);
    if (index < 0) {
        if (!m_columns)
            return {};
        throw DbError(QStringLiteral("42S22"), 0, QStringLiteral("Item cannot be found: %1").arg(column));
    }
    return m_values.at(index);
}

// An out-of-range index reads as an empty string rather than throwing.
QString DbRow::at(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values.at(index) : QString();
}

// A column the row lacks, and any column of a default row, counts as null.
bool DbRow::isNull(const QString& column) const
{
    const int index = indexOf(column);
    return index < 0 || m_nulls[size_t(index)];
}

bool DbRow::has(const QString& column) const
{
    return indexOf(column) >= 0;
}

// Releases in reverse order of creation: disconnects only a connected handle, then frees the
// connection handle, then the environment.
struct Db::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    ~Handles()
    {
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

Db::Db() = default;
Db::~Db() = default;

// The previous connection is dropped first, and the new handles replace it only after a successful
// connect, so any throw leaves the Db closed.
void Db::open(const ConnectionSettings& settings)
{
    m_settings = settings;
    m_handles.reset();
    m_inTransaction = false;

    auto handles = std::make_unique<Handles>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->env)))
        throw DbError(QStringLiteral("HY001"), 0, QStringLiteral("Cannot allocate the ODBC environment"));
    SQLSetEnvAttr(handles->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    check(SQLAllocHandle(SQL_HANDLE_DBC, handles->env, &handles->dbc), SQL_HANDLE_ENV, handles->env, {});
    SQLSetConnectAttr(handles->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(SQLULEN(settings.connectTimeoutSeconds)), 0);

    const std::u16string connect = toSqlWChar(settings.connectString());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(handles->dbc, nullptr,
                                           reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(connect.data())),
                                           SQLSMALLINT(connect.size()), out, SQLSMALLINT(std::size(out)),
                                           &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        DbError error = diagnose(SQL_HANDLE_DBC, handles->dbc, QStringLiteral("connect"));
        // A server that cannot be reached is a lost connection for the callers' retry rule.
        if (error.nativeError() == 0 && error.sqlState() == QLatin1String("HY000"))
            error = DbError(QStringLiteral("08001"), 0, error.text(), QStringLiteral("connect"));
        throw error;
    }
    handles->connected = true;
    m_handles = std::move(handles);
}

void Db::reopen()
{
    open(m_settings);
}

void Db::close()
{
    m_handles.reset();
    m_inTransaction = false;
}

bool Db::isOpen() const
{
    return m_handles && m_handles->connected;
}

void Db::ensureOpen() const
{
    if (!isOpen())
        throw DbError(QStringLiteral("08003"), 0, QStringLiteral("Connection not open"));
}

// Prepares, binds and executes on a fresh statement handle, then lets onExecuted read results
// while the handle and the bound buffers are still alive; both are freed on return or throw.
void Db::runStatement(const QString& sql, const QVariantList& params,
                      const std::function<void(void* stmt)>& onExecuted)
{
    ensureOpen();
    const QString name = statementName(sql);
    StatementHandle stmt(m_handles->dbc);
    const std::u16string text = toSqlWChar(sql);
    check(SQLPrepareW(stmt.get(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                      SQLINTEGER(text.size())),
          SQL_HANDLE_STMT, stmt.get(), name);
    std::vector<BoundParameter> bound;
    bindParameters(stmt.get(), params, bound, name);
    check(SQLExecute(stmt.get()), SQL_HANDLE_STMT, stmt.get(), name);
    onExecuted(stmt.get());
}

// Column names are read once into an index shared by all rows. Each value is fetched as UTF-16
// text whatever its SQL type, so numbers and dates arrive in the server's text form.
DbRows Db::query(const QString& sql, const QVariantList& params)
{
    DbRows rows;
    runStatement(sql, params, [&](void* handle) {
        auto stmt = static_cast<SQLHSTMT>(handle);
        const QString name = statementName(sql);
        SQLSMALLINT columnCount = 0;
        check(SQLNumResultCols(stmt, &columnCount), SQL_HANDLE_STMT, stmt, name);
        auto columns = std::make_shared<QHash<QString, int>>();
        for (SQLUSMALLINT c = 1; c <= columnCount; ++c) {
            SQLWCHAR columnName[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            check(SQLDescribeColW(stmt, c, columnName, SQLSMALLINT(std::size(columnName)), &nameLength, &type,
                                  &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt, name);
            const QString key = fromSqlWChar(columnName, std::min<qsizetype>(nameLength, 255)).toLower();
            // With duplicate names (select *, joined tables) the first column wins, as by-name reads expect.
            if (!columns->contains(key))
                columns->insert(key, c - 1);
        }
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, stmt, name);
            QStringList values;
            std::vector<bool> nulls;
            values.reserve(columnCount);
            nulls.reserve(size_t(columnCount));
            for (SQLUSMALLINT c = 1; c <= columnCount; ++c) {
                QString value;
                bool isNull = false;
                SQLWCHAR buffer[512];
                // SQLGetData returns a long value in pieces, with SQL_SUCCESS_WITH_INFO until the
                // last piece. Each call has room for 511 characters, one being kept for the
                // terminator. A 1200-character value therefore arrives as 511, 511 and 178
                // characters. The indicator gives the bytes still remaining, or SQL_NO_TOTAL when
                // unknown.
                for (;;) {
                    SQLLEN indicator = 0;
                    const SQLRETURN got = SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
                    if (got == SQL_NO_DATA)
                        break;
                    check(got, SQL_HANDLE_STMT, stmt, name);
                    // A NULL column keeps an empty string and sets its null flag, which
                    // DbRow::isNull uses to tell it apart from ''.
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
                    const qsizetype available = (indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > capacity)
                        ? capacity
                        : qsizetype(indicator / qsizetype(sizeof(SQLWCHAR)));
                    value += fromSqlWChar(buffer, available);
                    if (got == SQL_SUCCESS)
                        break;
                }
                values.append(value);
                nulls.push_back(isNull);
            }
            rows.emplace_back(columns, std::move(values), std::move(nulls));
        }
    });
    return rows;
}

// Only the first row is kept and any further rows are dropped; found, when given, tells an empty
// result apart from a row of empty values.
DbRow Db::queryOne(const QString& sql, const QVariantList& params, bool* found)
{
    DbRows rows = query(sql, params);
    if (found)
        *found = !rows.empty();
    return rows.empty() ? DbRow() : rows.front();
}

// Returns SQLRowCount for the statement, which with this connect string counts rows matched, so an
// update that writes an unchanged value still counts the row.
qint64 Db::exec(const QString& sql, const QVariantList& params)
{
    qint64 matched = 0;
    runStatement(sql, params, [&](void* handle) {
        auto stmt = static_cast<SQLHSTMT>(handle);
        SQLLEN count = 0;
        check(SQLRowCount(stmt, &count), SQL_HANDLE_STMT, stmt, statementName(sql));
        matched = count;
    });
    return matched;
}

// Asked on the same connection, so it gives the id from this session's latest insert.
qulonglong Db::lastInsertId()
{
    return query(QStringLiteral("select last_insert_id() as id")).front().value(QStringLiteral("id")).toULongLong();
}

// Switching autocommit off is the whole begin: no statement is sent, and the statements that
// follow stay uncommitted until commit or rollback.
void Db::begin()
{
    ensureOpen();
    check(SQLSetConnectAttr(m_handles->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, m_handles->dbc, QStringLiteral("begin"));
    m_inTransaction = true;
}

// The flag is cleared first, so neither a failure below nor a lost connection leaves the Db
// thinking a transaction is open. On a closed connection nothing is sent. Autocommit is switched
// back on whatever SQLEndTran returned. Only a failed commit throws, with the statement named
// commit; a failed rollback throws nothing.
void Db::endTransaction(bool commit)
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (!isOpen())
        return;
    const QString name = commit ? QStringLiteral("commit") : QStringLiteral("rollback");
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_handles->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    const DbError* failure = nullptr;
    DbError error(QString(), 0, QString());
    if (!SQL_SUCCEEDED(rc)) {
        error = diagnose(SQL_HANDLE_DBC, m_handles->dbc, name);
        failure = &error;
    }
    SQLSetConnectAttr(m_handles->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (failure && commit)
        throw DbError(failure->sqlState(), failure->nativeError(), failure->text(), name);
}

void Db::commit()
{
    endTransaction(true);
}

void Db::rollback()
{
    endTransaction(false);
}

// Begins at construction, and the destructor rolls back unless commit() was called, so leaving the
// scope by a throw undoes the work.
Db::Transaction::Transaction(Db& db)
    : m_db(db)
{
    m_db.begin();
}

Db::Transaction::~Transaction()
{
    if (!m_done)
        m_db.rollback();
}

// Marked done before committing, so a commit that throws is not followed by a rollback from the
// destructor.
void Db::Transaction::commit()
{
    m_done = true;
    m_db.commit();
}

} // namespace counsel
