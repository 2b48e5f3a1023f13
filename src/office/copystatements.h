#pragma once

#include "office/officecommand.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <memory>

namespace counsel::office {

// The statements a copy of the counselling database may hold, and nothing else: what
// counsel-backup writes, and what a mariadb-dump of one database writes for its tables.
//
//   - a table of the database being restored, by its own name and never by another database's:
//     DROP TABLE [IF EXISTS], CREATE TABLE (of a plain engine, with no file or server of its
//     own and no rows read from elsewhere), CREATE INDEX, INSERT INTO ... VALUES of values only,
//     LOCK TABLES / UNLOCK TABLES, ALTER TABLE ... DISABLE KEYS / ENABLE KEYS;
//   - the session settings a dump sets and puts back (SET NAMES, time_zone, the key and unique
//     checks, the SQL mode of a dump, the client's character set, ...), each with the values a
//     dump gives it, or the value a user variable kept of the same setting.
//
// Anything else is refused: a statement that names a database (USE, CREATE DATABASE, a name of
// the form `other`.`t`), an account or its rights (CREATE USER, GRANT, SET PASSWORD, ...), a
// setting of the server (SET GLOBAL ...), or any other statement. The text is read as the server
// reads it: the versioned comments of a dump (/*!40101 ... */) are read as statements' words,
// since the server runs them, and a statement holding more than one statement is refused.
class CopyStatements {
public:
    // Empty when `text` (one statement, as SqlScriptReader reads it) is one a copy holds; else
    // why not, in words. Settings saved in user variables are remembered for the statements after.
    QString check(QStringView text);
    // How many CREATE TABLE statements were taken.
    int tables() const { return m_tables; }

    // `text` cut for a refusal's words: its first words, up to the first quoted text (a value of a
    // row is never repeated), on one line.
    static QString shown(QStringView text);

private:
    // User variables that hold a setting's value as a statement before saved it (@OLD_SQL_MODE ->
    // sql_mode).
    QHash<QString, QString> m_saved;
    int m_tables = 0;
};

// What proves a copy of counsel-backup whole and unaltered: its last line names the SHA-256 of
// every byte before it, as `zcat COPY | head -n -1 | sha256sum` computes it.
inline constexpr char kCopyFirstLine[] = "-- counsel-backup:";
inline constexpr char kCopyWholeLine[] = "-- counsel-backup: the copy is whole; sha256 ";
// The line after the first names the layout the database had (see copyLayoutLine).
inline constexpr char kCopyLayoutLine[] = "-- counsel-backup: layout ";

// SHA-256 as OpenSSL computes it (with the processor's own instructions where it has them).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(QByteArrayView bytes);
    // The digest in hexadecimal, small letters; the hash starts again.
    QByteArray hexResult();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The first and the last line of a file that hold more than blanks, and the SHA-256 of every byte
// before the last such line, fed the file's bytes in pieces of any size.
class FileEnds {
public:
    void add(QByteArrayView bytes);
    // Ends the last line; then firstLine(), lastLine() and digest() hold.
    void finish();
    const QByteArray& firstLine() const { return m_first; }
    const QByteArray& lastLine() const { return m_last; }
    // The second line holding more than blanks.
    const QByteArray& secondLine() const { return m_second; }
    // In hexadecimal, small letters.
    QByteArray digest() const { return m_digest; }

private:
    // Takes the line from m_lineStart to `lineEnd` (its line end or the end); how many bytes of
    // m_pending it took off the front.
    qsizetype endLine(qsizetype lineEnd);

    Sha256 m_hash;
    // The bytes from the start of the last line that held more than blanks on: they go into the
    // digest once a later such line shows that it was not the last.
    QByteArray m_pending;
    // Where the line being read starts in m_pending.
    qsizetype m_lineStart = 0;
    int m_lines = 0;
    QByteArray m_first;
    QByteArray m_second;
    QByteArray m_last;
    QByteArray m_digest;
};

} // namespace counsel::office
