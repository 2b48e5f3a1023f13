#include "benchconnection.h"

#include "common/settings.h"

#include <errmsg.h>
#include <mysql.h>
// After mysql.h, whose types it uses.
#include <ma_pvio.h>

#include <algorithm>
#include <chrono>

namespace counsel::bench {

namespace {

// The margin the layer gives the server to say itself that a statement ran out.
constexpr int kStatementMarginSeconds = 5;

// Sets how long the connection waits for the server (or to send to it): the connector takes
// its time-out options only when it connects.
void setTimeouts(MYSQL* mysql, int seconds)
{
    MARIADB_PVIO* pvio = mysql->net.pvio;
    if (!pvio || !pvio->methods || !pvio->methods->set_timeout)
        return;
    pvio->methods->set_timeout(pvio, PVIO_READ_TIMEOUT, seconds);
    pvio->methods->set_timeout(pvio, PVIO_WRITE_TIMEOUT, seconds);
}

} // namespace

ConnectionSettings benchConnection(const QString& defaultPassword)
{
    ConnectionSettings s = Settings::load().connection;
    s.server = qEnvironmentVariable("COUNSEL_DB_SERVER", QStringLiteral("127.0.0.1"));
    s.port = qEnvironmentVariableIntValue("COUNSEL_DB_PORT") != 0 ? qEnvironmentVariableIntValue("COUNSEL_DB_PORT")
                                                                   : ConnectionSettings().port;
    s.database = qEnvironmentVariable("COUNSEL_DB_NAME", QStringLiteral("counsel_bench"));
    s.user = qEnvironmentVariable("COUNSEL_DB_USER", QStringLiteral("admin"));
    s.password = qEnvironmentVariable("COUNSEL_DB_PASSWORD", defaultPassword);
    return s;
}

st_mysql* bareConnect(const ConnectionSettings& settings, unsigned long clientFlags)
{
    using Clock = std::chrono::steady_clock;
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        throw DbError(QStringLiteral("HY001"), 0, QStringLiteral("Cannot allocate the database connection"));
    const ConnectionSettings::Endpoint server{settings.server, settings.port};
    const int boundSeconds = std::max(1, settings.connectTimeoutSeconds);
    // A bare way reads a whole table in one statement: it may wait as long as a long statement.
    const int statementSeconds =
        std::max(1, std::max(settings.longStatementTimeoutSeconds, settings.readTimeoutSeconds)) + kStatementMarginSeconds;
    try {
        mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const unsigned int seconds = unsigned(statementSeconds);
        mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds);
        mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
        applyTlsOptions(mysql, settings);
        const Clock::time_point begun = Clock::now();
        connectServer(mysql, server, settings, clientFlags);
        // Without TLS the database is chosen in the sign-in itself, and a server that took the
        // sign-in may still say nothing after it: the connect lasts until its first answer, in
        // the connect's bound. (Over TLS the choice of the database is that answer; a connect
        // without a database asks here too.)
        if (!mysql_get_ssl_cipher(mysql) || settings.database.isEmpty()) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(begun + std::chrono::seconds(boundSeconds) - Clock::now());
            setTimeouts(mysql, std::max(1, int(left.count())));
            const bool answered = mysql_ping(mysql) == 0;
            setTimeouts(mysql, statementSeconds);
            if (!answered) {
                const unsigned int number = mysql_errno(mysql);
                const bool silent = number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST
                    || Clock::now() >= begun + std::chrono::seconds(boundSeconds);
                if (silent)
                    throw DbError(QStringLiteral("08S01"), int(number),
                                  QStringLiteral("The database server %1 did not finish signing in within %2 s")
                                      .arg(server.name())
                                      .arg(boundSeconds),
                                  QStringLiteral("connect"));
                throw DbError(QString::fromLatin1(mysql_sqlstate(mysql)), int(number), QString::fromUtf8(mysql_error(mysql)),
                              QStringLiteral("connect"));
            }
        }
    } catch (...) {
        mysql_close(mysql);
        throw;
    }
    return mysql;
}

} // namespace counsel::bench
