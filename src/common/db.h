#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace counsel {

// Where and how to reach the shared database.
struct ConnectionSettings {
    QString driver = QStringLiteral("MariaDB Unicode");
    QString server = QStringLiteral("127.0.0.1");
    int port = 3306;
    QString database = QStringLiteral("rovma_coun");
    QString user = QStringLiteral("admin");
    QString password;
    int connectTimeoutSeconds = 5;
    int readTimeoutSeconds = 15;
    int writeTimeoutSeconds = 15;

    // The ODBC connect string. It holds the password, so it is never logged or shown.
    QString connectString() const;
};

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
    // The connection is gone (server restarted, connection killed, network down).
    bool isConnectionLost() const;
    // The server rolled the transaction back to break a deadlock or a certification conflict.
    bool isDeadlock() const;
    // The server refused the user name or password.
    bool isLoginRefused() const;

    static constexpr int kConnectionLostNumber = 40002;

private:
    QString m_sqlState;
    int m_nativeError = 0;
    QString m_text;
    QString m_statement;
};

// One result row; columns are found by name without regard to case, and a null reads as "".
class DbRow {
public:
    DbRow() = default;
    DbRow(std::shared_ptr<const QHash<QString, int>> columns, QStringList values, std::vector<bool> nulls);

    QString value(const QString& column) const;
    QString operator[](const QString& column) const { return value(column); }
    QString at(int index) const;
    bool isNull(const QString& column) const;
    bool has(const QString& column) const;
    int size() const { return int(m_values.size()); }

private:
    int indexOf(const QString& column) const;

    std::shared_ptr<const QHash<QString, int>> m_columns;
    QStringList m_values;
    std::vector<bool> m_nulls;
};

using DbRows = std::vector<DbRow>;

// The one connection of the process, over the ODBC API. Every value is a bound parameter;
// statements are sent as written with "?" in place of each value.
class Db {
public:
    Db();
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Drops any previous connection and connects anew. Throws DbError.
    void open(const ConnectionSettings& settings);
    // Reconnects with the settings of the last open().
    void reopen();
    void close();
    bool isOpen() const;
    const ConnectionSettings& settings() const { return m_settings; }

    DbRows query(const QString& sql, const QVariantList& params = {});
    // The first row, or an empty row when there is none.
    DbRow queryOne(const QString& sql, const QVariantList& params = {}, bool* found = nullptr);
    // Runs an insert, update or delete; returns the rows it matched.
    qint64 exec(const QString& sql, const QVariantList& params = {});
    // The AUTO_INCREMENT value of the last insert on this connection.
    qulonglong lastInsertId();

    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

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
    void ensureOpen() const;
    void runStatement(const QString& sql, const QVariantList& params,
                      const std::function<void(void* stmt)>& onExecuted);
    void endTransaction(bool commit);

    std::unique_ptr<Handles> m_handles;
    ConnectionSettings m_settings;
    bool m_inTransaction = false;
};

// The connection was lost, reopened, and lost again on the second attempt.
class ConnectionRetryFailed : public std::runtime_error {
public:
    ConnectionRetryFailed() : std::runtime_error("connection lost twice") {}
};

// Runs one whole database operation. A lost connection reopens the connection and runs the
// operation once more; a deadlock runs it once more on the same connection. A second lost
// connection throws ConnectionRetryFailed. A failure while committing is never retried, since
// the server may already have kept the write.
template <typename Operation>
auto runWithRetry(Db& db, Operation&& operation) -> decltype(operation())
{
    for (int attempt = 1;; ++attempt) {
        try {
            return operation();
        } catch (const DbError& error) {
            if (error.statement() == QLatin1String("commit"))
                throw;
            if (error.isConnectionLost()) {
                if (attempt > 1)
                    throw ConnectionRetryFailed();
                try {
                    db.reopen();
                } catch (const DbError& reopenError) {
                    if (reopenError.isConnectionLost())
                        throw ConnectionRetryFailed();
                    throw;
                }
                continue;
            }
            if (error.isDeadlock() && attempt == 1)
                continue;
            throw;
        }
    }
}

} // namespace counsel
