#pragma once

#include "office/sqlscript.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace counsel::office {

// A copy of the counselling database, as counsel-backup writes it and counsel-restore reads it:
//
//   -- counsel-backup: a copy of <database>, made <time> UTC
//   -- counsel-backup: layout <current, or older and what it lacked>
//   -- ...
//   INSERT INTO `table` (`column`, ...) VALUES
//   (value, ...),
//   ...;
//   -- counsel-backup: the copy is whole; key <key id>; hmac-sha256 <proof>
//
// It holds rows and nothing else: the restore makes the tables from this release's own schema
// and reads the rows as values alone (numbers, quoted texts, hexadecimal, NULL) for the tables
// and columns that schema defines, sending them in statements of its own with every value
// bound. The last line proves the copy was made with the office's key and not changed since:
// an HMAC-SHA256 of every byte before it.
inline constexpr char kCopyFirstLine[] = "-- counsel-backup:";
inline constexpr char kCopyLayoutLine[] = "-- counsel-backup: layout ";
// Every last line of a copy of counsel-backup starts so: this release's, with its proof, and the
// previous release's, with a SHA-256 anyone could compute again.
inline constexpr char kCopyWholeLine[] = "-- counsel-backup: the copy is whole";
inline constexpr char kCopyProofLine[] = "-- counsel-backup: the copy is whole; key ";
inline constexpr char kCopyProofMac[] = "; hmac-sha256 ";
inline constexpr char kCopyUnkeyedLine[] = "-- counsel-backup: the copy is whole; sha256 ";
// What mariadb-dump writes last.
inline constexpr char kDumpLastLine[] = "-- Dump completed";

// Whether a first line is mariadb-dump's (its sandbox line, or its title).
bool isMariadbDumpLine(QByteArrayView firstLine);

// The office's key, which proves a copy was made by the office's own backup: 32 random bytes in
// a file readable by the office's account alone, made by the first backup.
class OfficeKey {
public:
    // COUNSEL_BACKUP_KEY, else $XDG_CONFIG_HOME/counsel/backup.key (~/.config/counsel/backup.key).
    static QString path();
    // The key at path(); std::nullopt and why, in words, when there is none or it cannot be used
    // (`missing` tells the first).
    static std::optional<OfficeKey> read(QString& why, bool* missing = nullptr);
    // The key at path(), made there first when there is none (`made` says so). Throws
    // std::runtime_error with words.
    static OfficeKey readOrMake(bool& made);

    // Sixteen hexadecimal digits of the key's SHA-256: names the key in a copy and in words,
    // telling nothing of it.
    QByteArray id() const;
    const QByteArray& bytes() const { return m_bytes; }

private:
    explicit OfficeKey(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArray m_bytes;
};

// HMAC-SHA256 over bytes given in pieces of any size.
class CopyMac {
public:
    explicit CopyMac(const OfficeKey& key);
    ~CopyMac();
    CopyMac(const CopyMac&) = delete;
    CopyMac& operator=(const CopyMac&) = delete;
    void add(QByteArrayView bytes);
    // In hexadecimal, small letters.
    QByteArray hexResult();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The last line a copy gets: its proof by `key` of every byte before it.
QByteArray copyProofLine(const OfficeKey& key, const QByteArray& mac);
// Whether two proofs in hexadecimal are the same, in a time that tells nothing of where they differ.
bool sameProof(QByteArrayView a, QByteArrayView b);

// The first, second and last line of a file that hold more than blanks, and the HMAC of every
// byte before the last such line, fed the file's bytes in pieces of any size.
class FileEnds {
public:
    // Without a key no proof is computed.
    explicit FileEnds(const OfficeKey* key = nullptr);
    ~FileEnds();
    void add(QByteArrayView bytes);
    // Ends the last line; then the lines and proof() hold.
    void finish();
    const QByteArray& firstLine() const { return m_first; }
    const QByteArray& secondLine() const { return m_second; }
    const QByteArray& lastLine() const { return m_last; }
    // In hexadecimal; empty without a key.
    const QByteArray& proof() const { return m_proof; }

private:
    qsizetype endLine(qsizetype lineEnd);

    std::unique_ptr<CopyMac> m_mac;
    QByteArray m_pending;
    qsizetype m_lineStart = 0;
    int m_lines = 0;
    QByteArray m_first;
    QByteArray m_second;
    QByteArray m_last;
    QByteArray m_proof;
};

// A column of a table of this release's schema.
struct ProductColumn {
    QString name;
    // Computed by the server (AS (...)): a copy gives it no value.
    bool generated = false;
    // The characters a CHAR or VARCHAR holds; 0 for the other types.
    int width = 0;
};

// The tables and columns this release's schema defines, read from the schema built into the
// program.
class ProductTables {
public:
    static const ProductTables& release();
    // Built from the statements of a schema (for the tests; release() uses the program's own).
    explicit ProductTables(const std::vector<SqlStatement>& schema);

    // Null for a table the schema does not define; names compare without regard to case.
    const QList<ProductColumn>* columns(QStringView table) const;
    // The table's name as the schema spells it.
    QString name(QStringView table) const;
    const QStringList& tables() const { return m_order; }

private:
    QHash<QString, QList<ProductColumn>> m_tables;
    QHash<QString, QString> m_names;
    QStringList m_order;
};

// One value of a row: NULL, or the bytes the server is to store (a number's digits, a text's
// UTF-8, the bytes of a hexadecimal literal).
struct CopyValue {
    // As the copy wrote it: what it is sent as again.
    enum class Kind { Null, Number, Text, Bytes };
    Kind kind = Kind::Null;
    bool null = true;
    QByteArray bytes;
};

// Reads the statements of a copy as data. A statement is one of:
//   - rows: INSERT INTO `table` [(`column`, ...)] VALUES (value, ...), ... for a table and columns
//     of this release's schema, each value a number, a quoted text, a hexadecimal literal or NULL;
//   - a line a copy of an earlier release or of mariadb-dump holds around its rows and that a
//     restore has no use for: its fixed session settings, DROP TABLE IF EXISTS, LOCK TABLES and
//     the like for the schema's tables, and a table's definition (CREATE TABLE), of which only the
//     column names are read, for rows that name none;
// and anything else is refused. Nothing a copy holds is ever sent to a server as text.
class CopyReader {
public:
    enum class Kind { Skipped, Rows, Refused };
    struct Result {
        Kind kind = Kind::Skipped;
        // Refused: why, in words, with the line (of the file) it concerns.
        QString why;
        int line = 0;
        // Rows: the table and the columns the values are for, as the schema spells them.
        QString table;
        QStringList columns;
        qint64 rows = 0;
    };

    // A column of a copy's own definition of a table: its name, and whether the server computes it.
    struct DefinedColumn {
        QString name;
        bool computed = false;
    };

    explicit CopyReader(const ProductTables& tables) : m_tables(tables) {}

    // Reads one statement; `row` (may be empty) is called with each row's values, in the order of
    // the result's columns (its table and columns set by then), the values' room reused from row
    // to row. A refusal after some rows were handed over is still a refusal.
    using Row = std::function<void(const Result& rows, const std::vector<CopyValue>& values)>;
    Result read(const SqlStatement& statement, const Row& row = {});

    // `text` for words: its first words up to the first quoted text, on one line.
    static QString shown(QStringView text);

private:
    const ProductTables& m_tables;
    // The columns a CREATE TABLE of the copy named, by table (lower case), for rows that name none.
    QHash<QString, QList<DefinedColumn>> m_defined;
    std::vector<CopyValue> m_values;
};

} // namespace counsel::office
