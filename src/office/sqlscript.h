#pragma once

#include "boundedqueue.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace counsel::office {

// One statement of an SQL file: its text as written (comments inside it kept: the server reads
// the versioned ones, /*!40101 ... */) and the line it starts on.
struct SqlStatement {
    QString text;
    int line = 0;
};

// An SQL file that cannot be read as statements: one that cannot be opened, is cut short inside
// a quoted text or a comment, or is not UTF-8.
class SqlScriptError : public std::runtime_error {
public:
    SqlScriptError(QString path, int line, QString why);
    const QString& path() const { return m_path; }
    int line() const { return m_line; }
    // "FILE, line N: why".
    QString message() const;

private:
    QString m_path;
    int m_line;
    QString m_why;
};

// Reads the statements of an SQL file one at a time, as the mariadb client splits them: a
// statement ends at the delimiter (";", or what a DELIMITER line sets) outside quoted texts,
// quoted names and comments; "-- " and "#" comments run to the end of the line and are dropped,
// as are statements of nothing but comments. A file compressed with gzip (a backup copy) is read
// through it. Memory stays bounded by the longest statement, whatever the file's size. The
// statements may be read from bytes already in memory too (the SQL built into the program).
class SqlScriptReader {
public:
    // Throws SqlScriptError when the file cannot be opened.
    explicit SqlScriptReader(const QString& path);
    // The statements of `text`; `name` stands for the file in what SqlScriptError says
    // ("db/upgrade.sql, line N: ..."), and the lines are counted from the first of `text`.
    SqlScriptReader(const QString& name, const QByteArray& text);
    ~SqlScriptReader();
    SqlScriptReader(const SqlScriptReader&) = delete;
    SqlScriptReader& operator=(const SqlScriptReader&) = delete;

    // The next statement, or std::nullopt at the end. Throws SqlScriptError.
    std::optional<SqlStatement> next();
    // Every byte of the file, as it is read (uncompressed), is handed to `observer` too.
    void observeBytes(std::function<void(QByteArrayView)> observer) { m_observer = std::move(observer); }

private:
    // The next byte, or -1 at the end.
    int get();
    int peek();
    // Appends the bytes up to the first one `stop` marks (a table of 256), counting lines; that
    // byte (not taken), or -1 at the end.
    int copyUntil(const bool* stop, QByteArray& text);

    struct File;
    std::unique_ptr<File> m_file;
    QString m_path;
    int m_line = 1;
    QByteArray m_delimiter = ";";
    // The statement being read, its room kept from one statement to the next.
    QByteArray m_text;
    std::function<void(QByteArrayView)> m_observer;
};

// The statements of an SQL file read ahead on a thread of their own, a few at a time, while the
// caller works on the one before (checks it, or has the server run it). `prepare` runs on that
// thread for each statement too (its digest, say). A statement that cannot be read ends the
// statements with its SqlScriptError, which next() throws.
class StatementFeed {
public:
    struct Item {
        SqlStatement statement;
        QByteArray prepared;
    };
    // Throws SqlScriptError when the file cannot be opened. `observer` sees every byte read (on the
    // feed's thread; what it fills is complete once next() said the end).
    StatementFeed(const QString& path, std::function<QByteArray(const SqlStatement&)> prepare,
                  std::function<void(QByteArrayView)> observer = {});
    ~StatementFeed();
    StatementFeed(const StatementFeed&) = delete;
    StatementFeed& operator=(const StatementFeed&) = delete;

    // The next statement, or std::nullopt at the end (the feed's thread has ended then).
    std::optional<Item> next();

private:
    void run();

    SqlScriptReader m_reader;
    std::function<QByteArray(const SqlStatement&)> m_prepare;
    BoundedQueue<Item, SqlScriptError> m_items;
    std::thread m_thread;
};

} // namespace counsel::office
