#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>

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
// through it. Memory stays bounded by the longest statement, whatever the file's size.
class SqlScriptReader {
public:
    // Throws SqlScriptError when the file cannot be opened.
    explicit SqlScriptReader(const QString& path);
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
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_done = false;
    bool m_quit = false;
    std::optional<SqlScriptError> m_error;
    std::thread m_thread;
};

// The first and the last line of an SQL file (plain or compressed with gzip) that hold more
// than blanks, found by reading the whole file through: a command tells by them what file it
// was given (a copy's first line names what made it) and whether it is whole (a copy's last
// line says so) before it runs any statement. A file that cannot be opened or read (a gzip file
// cut short or damaged) throws SqlScriptError.
struct SqlFileEnds {
    QByteArray firstLine;
    QByteArray lastLine;
};
SqlFileEnds readFileEnds(const QString& path);

} // namespace counsel::office
