/*
 * Checks database copies and proves which key made them. A 32-byte office key is kept as
 * hexadecimal in a file that only its account may read. CopyMac runs an HMAC-SHA256 under that
 * key, and copyProofLine puts its result and the key's short id into a proof line. FileEnds reads
 * a copy's bytes as they arrive, keeps its first, second and last non-blank lines, and feeds the
 * MAC every byte before the last one. ProductTables reads the columns of the product's schema, and
 * CopyReader checks each statement of a copy against them, handing each row that passes to a
 * callback and refusing the rest with a line and a reason.
 */
#include "copyformat.h"

#include "office/productsql.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace counsel::office {

// True when a file's first line begins as a mariadb-dump or MySQL dump output does, with either
// its sandbox line or its header comment. Only the start is compared, so the rest of the line may
// hold anything.
bool isMariadbDumpLine(QByteArrayView firstLine)
{
    return firstLine.startsWith("/*M!999999\\- enable the sandbox mode") || firstLine.startsWith("-- MariaDB dump") ||
           firstLine.startsWith("-- MySQL dump");
}

// ------------------------------------------------------------------------------------ the key

namespace {

// The key is stored as 2 * 32 = 64 lowercase hexadecimal digits and a newline.
constexpr int kKeyBytes = 32;

// The words std::strerror gives for an errno value, copied into a std::string at once.
std::string systemWords(int error)
{
    return std::strerror(error);
}

} // namespace

// A non-empty COUNSEL_BACKUP_KEY names the file outright. Otherwise the key lies at
// counsel/backup.key under XDG_CONFIG_HOME, or under ~/.config when that variable is unset or
// empty.
QString OfficeKey::path()
{
    const QString named = qEnvironmentVariable("COUNSEL_BACKUP_KEY");
    if (!named.isEmpty())
        return named;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/counsel/backup.key");
}

// Reads the file through POSIX calls, so the mode checked is the mode of the very file that was
// opened. On failure it returns std::nullopt with `why` set. `missing`, when given, is true only
// when open failed with ENOENT, which lets readOrMake tell an absent key from a broken one.
std::optional<OfficeKey> OfficeKey::read(QString& why, bool* missing)
{
    const QString file = path();
    if (missing)
        *missing = false;
    const QByteArray encoded = QFile::encodeName(file);
    // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (missing)
            *missing = error == ENOENT;
        why = error == ENOENT ? QStringLiteral("the office's key is not at %1").arg(file)
                              : QStringLiteral("the office's key %1 cannot be read: %2")
                                    .arg(file, QString::fromLocal8Bit(systemWords(error).c_str()));
        return std::nullopt;
    }
    struct stat status {};
    // Room for 64 digits, a newline and one byte more. A file with anything after the newline
    // therefore reads more than 65 bytes and fails the pattern below, instead of being cut down to
    // a key that looks valid.
    char text[2 * kKeyBytes + 2] = {};
    const ssize_t length = ::fstat(fd, &status) == 0 ? ::read(fd, text, sizeof text) : -1;
    ::close(fd);
    // Any permission bit for group or others (mask 077) refuses the key, however valid its
    // contents. The mode is shown as four octal digits padded with zeros, for example 0644.
    if ((status.st_mode & 077) != 0) {
        why = QStringLiteral("the office's key %1 can be read by other accounts (mode %2): make it the office "
                             "account's alone (chmod 600 %1)")
                  .arg(file)
                  .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return std::nullopt;
    }
    // A failed read becomes an empty text, which the pattern below refuses.
    QByteArray hex(text, length < 0 ? 0 : qsizetype(length));
    if (hex.endsWith('\n'))
        hex.chop(1);
    // Exactly 64 lowercase hexadecimal digits must remain once one trailing newline is chopped.
    // Uppercase digits and a CRLF ending are refused.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    if (!form.match(QString::fromLatin1(hex)).hasMatch()) {
        why = QStringLiteral("%1 holds no key of counsel-backup (64 hexadecimal digits on one line)").arg(file);
        return std::nullopt;
    }
    return OfficeKey(QByteArray::fromHex(hex));
}

// Returns the existing key, and makes a new one only when the file does not exist. Any other
// failure, such as loose permissions or bad contents, throws instead of replacing the file. `made`
// tells the caller whether this call wrote a new key.
OfficeKey OfficeKey::readOrMake(bool& made)
{
    made = false;
    QString why;
    bool missing = false;
    if (std::optional<OfficeKey> key = read(why, &missing))
        return *key;
    if (!missing)
        throw std::runtime_error(why.toStdString());
    const QString file = path();
    // Its folder too is the account's alone when the backup makes it.
    const QString folder = QFileInfo(file).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("the folder %1 of the office's key cannot be made").arg(folder).toStdString());
    QByteArray bytes(kKeyBytes, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success; any other result throws before a key is written.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), kKeyBytes) != 1)
        throw std::runtime_error("no random bytes for the office's key");
    const QByteArray encoded = QFile::encodeName(file);
    // O_EXCL makes the call fail if the file has appeared since read, so two backups starting
    // together never overwrite each other's key. Mode 0600 gives the owner alone read and write,
    // within the umask.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        // Another backup made it a moment before: that one is the key.
        if (error == EEXIST) {
            // The other backup's file is read like any existing key, and its reason is thrown if
            // it cannot be used.
            if (std::optional<OfficeKey> key = read(why))
                return *key;
            throw std::runtime_error(why.toStdString());
        }
        throw std::runtime_error(QStringLiteral("the office's key %1 cannot be made: %2")
                                     .arg(file, QString::fromLocal8Bit(systemWords(error).c_str()))
                                     .toStdString());
    }
    // Sixty-four lowercase digits and a newline, the exact form that read accepts.
    const QByteArray text = bytes.toHex() + '\n';
    // fsync must succeed too, so the key is on disk before anything is proved with it. errno is
    // taken before close, so close cannot change the reason that is reported.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // A half-written file is removed, so the next run finds the key missing and makes a new one
    // instead of refusing a broken file.
    if (!written) {
        ::unlink(encoded.constData());
        throw std::runtime_error(QStringLiteral("the office's key %1 cannot be written: %2")
                                     .arg(file, QString::fromLocal8Bit(systemWords(error).c_str()))
                                     .toStdString());
    }
    made = true;
    return OfficeKey(bytes);
}

// A label for the key: the first 8 bytes of its SHA-256, which toHex turns into 16 digits, so a
// proof line can name the key it was made with.
QByteArray OfficeKey::id() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(m_bytes.constData(), size_t(m_bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), 8).toHex();
}

// Holds the OpenSSL HMAC objects and a copy of the key bytes, so start() can initialise the same
// MAC again after each result. If the fetch or the context creation fails, the pointers stay null
// and start() turns that into an exception.
struct CopyMac::Context {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    QByteArray key;
    ~Context()
    {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
    void start()
    {
        // A writable array because the parameter constructor takes a char*. The size 0 lets
        // OpenSSL take the length of the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!context ||
            EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()), params) != 1)
            throw std::runtime_error("the HMAC of OpenSSL cannot start");
    }
};

// The key's bytes are copied into the context and the MAC is started at once, so add() can be
// called right away. A failure throws from the constructor.
CopyMac::CopyMac(const OfficeKey& key) : m_context(std::make_unique<Context>())
{
    m_context->key = key.bytes();
    m_context->start();
}

CopyMac::~CopyMac() = default;

// Empty views are skipped. Bytes are fed in order, so the result depends only on the sequence of
// bytes, not on how they were split among calls.
void CopyMac::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_MAC_update(m_context->context, reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()));
}

// Finishes the MAC and then starts it again under the same key, so the object can go on to a new
// message. SHA-256 gives 32 bytes, returned as 64 lowercase hexadecimal digits.
QByteArray CopyMac::hexResult()
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    EVP_MAC_final(m_context->context, mac, &length, sizeof mac);
    m_context->start();
    return QByteArray(reinterpret_cast<const char*>(mac), qsizetype(length)).toHex();
}

// The proof line: kCopyProofLine, the key's 16-digit id, kCopyProofMac, the MAC's hexadecimal
// digits and a newline.
QByteArray copyProofLine(const OfficeKey& key, const QByteArray& mac)
{
    return kCopyProofLine + key.id() + kCopyProofMac + mac + '\n';
}

// Lengths are compared first. CRYPTO_memcmp then compares every byte, whatever the position of the
// first difference.
bool sameProof(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// With no key only the lines are kept and no proof is made. With a key, every byte before the last
// non-blank line goes into the MAC.
FileEnds::FileEnds(const OfficeKey* key)
{
    if (key)
        m_mac = std::make_unique<CopyMac>(*key);
}

FileEnds::~FileEnds() = default;

// Bytes may arrive in pieces of any size. Only the newly appended part, from `scan`, is searched
// for newlines. endLine can drop bytes from the front, so the next line's start is moved back by
// that amount. Example: pending "ab\ncd\n" with m_lineStart 0. The newline at 2 ends "ab", nothing
// is moved, and m_lineStart becomes 3. The newline at 5 ends "cd", 3 bytes are moved, and
// m_lineStart becomes 5+1-3 = 3.
void FileEnds::add(QByteArrayView bytes)
{
    qsizetype scan = m_pending.size();
    m_pending.append(bytes.data(), bytes.size());
    for (;;) {
        const void* found = std::memchr(m_pending.constData() + scan, '\n', size_t(m_pending.size() - scan));
        if (!found)
            break;
        const qsizetype lineEnd = static_cast<const char*>(found) - m_pending.constData();
        const qsizetype moved = endLine(lineEnd);
        m_lineStart = lineEnd + 1 - moved;
        scan = m_lineStart;
    }
}

// Ends the line from m_lineStart to lineEnd, newline excluded, and returns how many bytes it
// removed from the front of m_pending. A blank line removes nothing and is not counted, so its
// bytes wait to be fed along with the next non-blank line.
qsizetype FileEnds::endLine(qsizetype lineEnd)
{
    // Only the ends of a long line (a statement of many rows) are kept: whether it holds more
    // than blanks, and its first bytes when it is the first or the last.
    const QByteArrayView line(m_pending.constData() + m_lineStart, lineEnd - m_lineStart);
    bool blank = true;
    for (const char c : line) {
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')) {
            blank = false;
            break;
        }
    }
    if (blank)
        return 0;
    // Only the first 4096 bytes of a line are kept, trimmed of blanks. A line of a megabyte of
    // rows therefore costs 4096 bytes at most.
    const QByteArray kept = line.first(std::min<qsizetype>(line.size(), 4096)).toByteArray().trimmed();
    ++m_lines;
    if (m_lines == 1)
        m_first = kept;
    else if (m_lines == 2)
        m_second = kept;
    // Overwritten on every non-blank line, so after finish it holds the last one. With a single
    // line, m_first and m_last are the same.
    m_last = kept;
    // Every byte before this line is before the last line.
    const qsizetype moved = m_lineStart;
    // The bytes before this line are fed now, since they cannot be part of the last line. This
    // line stays pending until a later non-blank line pushes it out, so the last line, where a
    // proof line would stand, never enters the MAC.
    if (m_mac)
        m_mac->add(QByteArrayView(m_pending.constData(), moved));
    m_pending.remove(0, moved);
    m_lineStart = 0;
    return moved;
}

// Call it after the final add(). A last line with no newline is ended here, and then the MAC's
// result is taken.
void FileEnds::finish()
{
    if (m_lineStart < m_pending.size())
        endLine(m_pending.size());
    if (m_mac)
        m_proof = m_mac->hexResult();
}

// ------------------------------------------------------------------------ the product's tables

namespace {

// The definitions of a table (its columns and keys), split at the commas outside parentheses and
// quoted texts, from just after the opening parenthesis of CREATE TABLE up to its closing one;
// std::nullopt when that one never comes.
std::optional<QList<QStringView>> tableDefinitions(QStringView body)
{
    QList<QStringView> definitions;
    int depth = 0;
    bool quote = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        // Inside a quoted text a backslash skips the next character, so \' does not end it. A
        // doubled quote ends the text and at once starts another, which comes to the same thing.
        if (quote) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('\''))
                quote = false;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            quote = true;
            continue;
        }
        if (c == QLatin1Char('('))
            ++depth;
        // `end` is decided before the depth drops. A ')' at depth 0 closes the table, while one at
        // a greater depth only closes something like varchar(10). Example: "`a` int, `b`
        // varchar(10)) ENGINE" gives "`a` int" and "`b` varchar(10)".
        const bool end = c == QLatin1Char(')') && depth == 0;
        if (c == QLatin1Char(')') && depth > 0)
            --depth;
        if (end || (c == QLatin1Char(',') && depth == 0)) {
            const QStringView definition = body.mid(start, i - start).trimmed();
            // Empty pieces, such as the one after a trailing comma, are not kept.
            if (!definition.isEmpty())
                definitions.append(definition);
            start = i + 1;
            if (end)
                return definitions;
        }
    }
    return std::nullopt;
}

} // namespace


// Keeps the columns of each CREATE TABLE among the schema's statements, in order. Each column has
// its name without backticks, whether it is generated (it has AS followed by a parenthesis), and
// the declared width of a CHAR or VARCHAR, or 0. Other statements are skipped. A table whose
// closing parenthesis never comes is kept with no columns.
ProductTables::ProductTables(const std::vector<SqlStatement>& schema)
{
    // The table name must be \w+, with optional backticks and IF NOT EXISTS. A CREATE TABLE whose
    // name does not fit this is skipped.
    static const QRegularExpression create(QStringLiteral("^\\s*CREATE\\s+TABLE\\s+(?:IF\\s+NOT\\s+EXISTS\\s+)?`?(\\w+)`?\\s*\\("),
                                           QRegularExpression::CaseInsensitiveOption);
    // Definitions that start with a key or constraint word are not columns. \b requires the word
    // to end there, so a bare column named keys still counts.
    static const QRegularExpression notColumn(
        QStringLiteral("^(PRIMARY|UNIQUE|KEY|INDEX|CONSTRAINT|FOREIGN|FULLTEXT|SPATIAL|CHECK|PERIOD)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression generated(QStringLiteral("\\bAS\\s*\\("), QRegularExpression::CaseInsensitiveOption);
    // Read from the text after the column's name. Example: "varchar(120) NOT NULL" gives width
    // 120, while "text" or "int(11)" gives 0, which turns the width check off.
    static const QRegularExpression chars(QStringLiteral("^\\s*(?:NATIONAL\\s+)?(?:VAR)?CHAR(?:ACTER)?\\s*\\(\\s*(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const SqlStatement& statement : schema) {
        const QRegularExpressionMatch head = create.match(statement.text);
        if (!head.hasMatch())
            continue;
        QList<ProductColumn> columns;
        for (const QStringView definition :
             tableDefinitions(QStringView(statement.text).mid(head.capturedEnd(0))).value_or(QList<QStringView>())) {
            if (notColumn.match(definition).hasMatch())
                continue;
            // The name runs up to the first blank.
            qsizetype space = 0;
            while (space < definition.size() && !definition[space].isSpace())
                ++space;
            ProductColumn column;
            column.name = definition.left(space).toString().remove(QLatin1Char('`'));
            column.generated = generated.match(definition).hasMatch();
            const QRegularExpressionMatch width = chars.match(definition.mid(space));
            column.width = width.hasMatch() ? width.captured(1).toInt() : 0;
            columns.append(column);
        }
        const QString name = head.captured(1);
        // Lookups ignore case through the lowered key, while m_names keeps the schema's spelling.
        // A table defined twice keeps its later columns but appears twice in m_order.
        m_tables.insert(name.toLower(), columns);
        m_names.insert(name.toLower(), name);
        m_order.append(name);
    }
}

const ProductTables& ProductTables::release()
{
    // Built once, on first use, from releaseSchemaStatements(). C++ runs this initialisation only
    // once even when several threads arrive together.
    static const ProductTables tables(releaseSchemaStatements());
    return tables;
}

// Null for a table that is not in the schema. Otherwise the pointer points into m_tables.
const QList<ProductColumn>* ProductTables::columns(QStringView table) const
{
    const auto found = m_tables.constFind(table.toString().toLower());
    return found == m_tables.cend() ? nullptr : &found.value();
}

// An empty QString for an unknown table.
QString ProductTables::name(QStringView table) const
{
    return m_names.value(table.toString().toLower());
}

// ----------------------------------------------------------------------------- a copy's rows

namespace {

// The lines an earlier release's copy and a mariadb-dump copy hold around their rows and set
// nothing a restore keeps: its session is set by the restore itself (UTF-8, times in UTC, the
// keys of 0 kept). Compared with their blanks folded.
const QSet<QString>& knownLines()
{
    // Built once. Lines are compared after QString::simplified, which folds runs of blanks into
    // one space and trims the ends. Any other SET is refused by CopyReader::read.
    static const QSet<QString> lines = [] {
        const char* const texts[] = {
            // counsel-backup of the previous release
            "SET NAMES utf8mb4",
            "SET @counsel_time_zone = @@session.time_zone, time_zone = '+00:00'",
            "SET @counsel_foreign_key_checks = @@session.foreign_key_checks, foreign_key_checks = 0",
            "SET @counsel_unique_checks = @@session.unique_checks, unique_checks = 0",
            "SET @counsel_sql_mode = @@session.sql_mode, sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), "
            "'NO_AUTO_VALUE_ON_ZERO')",
            "SET foreign_key_checks = @counsel_foreign_key_checks, unique_checks = @counsel_unique_checks, "
            "sql_mode = @counsel_sql_mode, time_zone = @counsel_time_zone",
            // mariadb-dump of one database, with its defaults
            "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
            "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */",
            "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */",
            "/*!40101 SET NAMES utf8mb4 */",
            "/*!40101 SET NAMES utf8 */",
            "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */",
            "/*!40103 SET TIME_ZONE='+00:00' */",
            "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */",
            "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */",
            "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
            "/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY, NOTE_VERBOSITY=0 */",
            "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */",
            "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */",
            "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */",
            "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */",
            "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */",
            "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */",
            "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */",
            "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */",
            "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */",
            "/*M!100616 SET NOTE_VERBOSITY=@OLD_NOTE_VERBOSITY */",
            "/*!40101 SET @saved_cs_client = @@character_set_client */",
            "/*!40101 SET character_set_client = utf8mb4 */",
            "/*!40101 SET character_set_client = utf8 */",
            "/*!40101 SET character_set_client = @saved_cs_client */",
            "UNLOCK TABLES",
        };
        QSet<QString> set;
        for (const char* text : texts)
            set.insert(QString::fromLatin1(text));
        return set;
    }();
    return lines;
}

// The sandbox line of a newer mariadb-dump, which the file reader leaves in front of the first
// statement.
constexpr auto kSandbox = "/*M!999999\\- enable the sandbox mode */";

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

// ASCII letters and digits, _ and $. A bare name ends at any other character.
bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A statement's text read from the front: words, names and values, the line counted as it goes.
class Cursor {
public:
    // m_at only moves forward. Every reader first skips blanks and counts the newlines it passes,
    // so line() gives the line of the next thing to be read.
    Cursor(QStringView text, int line) : m_text(text), m_line(line) {}

    int line() const { return m_line; }
    bool atEnd()
    {
        blanks();
        return m_at >= m_text.size();
    }
    QChar peek()
    {
        blanks();
        return m_at < m_text.size() ? m_text[m_at] : QChar();
    }
    // A keyword, whole.
    bool word(const char* keyword)
    {
        blanks();
        const qsizetype length = qsizetype(std::strlen(keyword));
        if (m_text.mid(m_at, length).compare(QLatin1String(keyword), Qt::CaseInsensitive) != 0)
            return false;
        if (m_at + length < m_text.size() && isNameChar(m_text[m_at + length]))
            return false;
        m_at += length;
        return true;
    }
    bool symbol(char c)
    {
        blanks();
        if (m_at < m_text.size() && m_text[m_at] == QLatin1Char(c)) {
            ++m_at;
            return true;
        }
        return false;
    }
    // A name in backticks (a backtick in it doubled) or a bare one of letters, digits and _.
    std::optional<QString> name()
    {
        blanks();
        if (m_at >= m_text.size())
            return std::nullopt;
        if (m_text[m_at] == QLatin1Char('`')) {
            QString name;
            for (qsizetype i = m_at + 1; i < m_text.size(); ++i) {
                if (m_text[i] == QLatin1Char('`')) {
                    if (i + 1 < m_text.size() && m_text[i + 1] == QLatin1Char('`')) {
                        name += QLatin1Char('`');
                        ++i;
                        continue;
                    }
                    m_at = i + 1;
                    return name;
                }
                if (m_text[i] == QLatin1Char('\n'))
                    return std::nullopt;
                name += m_text[i];
            }
            return std::nullopt;
        }
        const qsizetype start = m_at;
        qsizetype end = m_at;
        while (end < m_text.size() && isNameChar(m_text[end]))
            ++end;
        if (end == start)
            return std::nullopt;
        m_at = end;
        return m_text.mid(start, end - start).toString();
    }

    // One value into `value`; false, and why, for anything that is not a plain value.
    bool value(CopyValue& value, QString& why)
    {
        blanks();
        value.bytes.resize(0);
        value.null = false;
        value.kind = CopyValue::Kind::Bytes;
        const QChar c = m_at < m_text.size() ? m_text[m_at] : QChar();
        if (c == QLatin1Char('\'')) {
            value.kind = CopyValue::Kind::Text;
            if (!quoted(value.bytes))
                return fail(why, QStringLiteral("a quoted text that does not end on its line's statement"));
        } else if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && at(m_at + 1) == QLatin1Char('\'')) {
            const qsizetype close = m_text.indexOf(QLatin1Char('\''), m_at + 2);
            if (close < 0 || !hex(m_text.mid(m_at + 2, close - m_at - 2), value.bytes, true))
                return fail(why, QStringLiteral("a hexadecimal text that is not one"));
            m_at = close + 1;
        } else if (c == QLatin1Char('0') && (at(m_at + 1) == QLatin1Char('x'))) {
            qsizetype end = m_at + 2;
            while (end < m_text.size() && isNameChar(m_text[end]))
                ++end;
            if (!hex(m_text.mid(m_at + 2, end - m_at - 2), value.bytes, false))
                return fail(why, QStringLiteral("a hexadecimal value that is not one"));
            m_at = end;
        } else if (isDigit(c) || c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('.')) {
            value.kind = CopyValue::Kind::Number;
            if (!number(value.bytes))
                return fail(why, QStringLiteral("a number that is not one"));
        } else if (word("NULL")) {
            value.kind = CopyValue::Kind::Null;
            value.null = true;
        } else {
            return fail(why, QStringLiteral("something other than a value: %1").arg(shownWord()));
        }
        // A value stands alone: what follows it is a comma or the end of its row.
        const QChar next = peek();
        if (next != QLatin1Char(',') && next != QLatin1Char(')'))
            return fail(why, QStringLiteral("something other than a value after a value: %1").arg(shownWord()));
        return true;
    }

    // Up to 24 characters from the current place, with blanks folded, for messages.
    QString shownWord()
    {
        blanks();
        return m_text.mid(m_at, 24).toString().simplified();
    }

private:
    // A null QChar past the end, so look-aheads need no bounds checks.
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text[i] : QChar(); }

    void blanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at])) {
            if (m_text[m_at] == QLatin1Char('\n'))
                ++m_line;
            ++m_at;
        }
    }

    static bool fail(QString& why, QString words)
    {
        why = std::move(words);
        return false;
    }

    // `even` demands an even count of digits, as X'..' does; otherwise an odd count gets a leading
    // 0. Empty digits fail in both cases, and so does any character that is not hexadecimal.
    static bool hex(QStringView digits, QByteArray& bytes, bool even)
    {
        if (digits.isEmpty() || (even && digits.size() % 2 != 0))
            return false;
        QByteArray latin;
        latin.reserve(digits.size() + 1);
        if (digits.size() % 2 != 0)
            latin.append('0');
        for (const QChar d : digits) {
            const char16_t u = d.unicode();
            if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
                return false;
            latin.append(char(u));
        }
        bytes = QByteArray::fromHex(latin);
        return true;
    }

    // [-+]digits[.digits][e[-+]digits], or .digits: kept as written.
    bool number(QByteArray& bytes)
    {
        qsizetype i = m_at;
        if (at(i) == QLatin1Char('-') || at(i) == QLatin1Char('+'))
            ++i;
        const qsizetype digitsStart = i;
        while (isDigit(at(i)))
            ++i;
        bool digits = i > digitsStart;
        if (at(i) == QLatin1Char('.')) {
            ++i;
            const qsizetype fraction = i;
            while (isDigit(at(i)))
                ++i;
            digits = digits || i > fraction;
        }
        if (!digits)
            return false;
        if (at(i) == QLatin1Char('e') || at(i) == QLatin1Char('E')) {
            ++i;
            if (at(i) == QLatin1Char('-') || at(i) == QLatin1Char('+'))
                ++i;
            const qsizetype exponent = i;
            while (isDigit(at(i)))
                ++i;
            if (i == exponent)
                return false;
        }
        if (isNameChar(at(i)))
            return false;
        bytes = m_text.mid(m_at, i - m_at).toLatin1();
        m_at = i;
        return true;
    }

    // A text in single quotes as the server reads one without NO_BACKSLASH_ESCAPES: a doubled
    // quote is one, and a backslash escapes the character after it.
    bool quoted(QByteArray& bytes)
    {
        QString text;
        qsizetype i = m_at + 1;
        qsizetype plain = i;
        const auto flush = [&](qsizetype to) { text.append(m_text.mid(plain, to - plain)); };
        for (;;) {
            if (i >= m_text.size())
                return false;
            const QChar c = m_text[i];
            if (c == QLatin1Char('\n')) {
                ++m_line;
                ++i;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 >= m_text.size())
                    return false;
                flush(i);
                const QChar e = m_text[i + 1];
                switch (e.unicode()) {
                case '0': text.append(QChar(0)); break;
                case 'b': text.append(QChar(8)); break;
                case 'n': text.append(QLatin1Char('\n')); break;
                case 'r': text.append(QLatin1Char('\r')); break;
                case 't': text.append(QLatin1Char('\t')); break;
                case 'Z': text.append(QChar(0x1a)); break;
                // The server keeps the backslash of these two: they are LIKE's wildcards escaped.
                case '%': text.append(QLatin1String("\\%")); break;
                case '_': text.append(QLatin1String("\\_")); break;
                default:
                    if (e == QLatin1Char('\n'))
                        ++m_line;
                    text.append(e);
                    break;
                }
                i += 2;
                plain = i;
            } else if (c == QLatin1Char('\'')) {
                flush(i);
                if (at(i + 1) == QLatin1Char('\'')) {
                    text.append(QLatin1Char('\''));
                    i += 2;
                    plain = i;
                    continue;
                }
                m_at = i + 1;
                bytes = text.toUtf8();
                // The room of an empty text is kept apart from NULL's.
                if (bytes.isNull())
                    bytes = QByteArray("", 0);
                return true;
            } else {
                ++i;
            }
        }
    }

    QStringView m_text;
    qsizetype m_at = 0;
    int m_line;
};

// The columns of a table's definition (CREATE TABLE `t` (...) as SHOW CREATE TABLE and
// mariadb-dump write it) that rows naming none give values for, in order: the invisible ones
// left out, the computed ones marked (a dump writes a value for them, which the server ignores).
std::optional<QList<CopyReader::DefinedColumn>> definedColumns(QStringView body)
{
    static const QRegularExpression computed(QStringLiteral("\\b(GENERATED\\s+ALWAYS\\s+)?AS\\s*\\("),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression invisible(QStringLiteral("\\bINVISIBLE\\b"), QRegularExpression::CaseInsensitiveOption);
    const std::optional<QList<QStringView>> definitions = tableDefinitions(body);
    if (!definitions)
        return std::nullopt;
    QList<CopyReader::DefinedColumn> columns;
    for (const QStringView definition : *definitions) {
        // Only definitions that start with a backtick are columns in this form. Keys and
        // constraints start otherwise and are skipped.
        if (!definition.startsWith(QLatin1Char('`')))
            continue;
        const qsizetype close = definition.indexOf(QLatin1Char('`'), 1);
        // A column whose name has no closing backtick makes the whole definition unreadable.
        if (close < 0)
            return std::nullopt;
        const QStringView rest = definition.mid(close + 1);
        if (!invisible.match(rest).hasMatch())
            columns.append({definition.mid(1, close - 1).toString(), computed.match(rest).hasMatch()});
    }
    return columns;
}

} // namespace

// Cuts a statement for a message at its first quote, so no quoted value appears, or at 60
// characters if no quote comes sooner. " ..." marks a cut. Example: INSERT INTO `t` VALUES ('x')
// is shown as INSERT INTO `t` VALUES ( ...
QString CopyReader::shown(QStringView text)
{
    qsizetype cut = text.indexOf(QLatin1Char('\''));
    if (cut < 0 || cut > 60)
        cut = std::min<qsizetype>(text.size(), 60);
    QString shown = text.left(cut).toString().simplified();
    if (cut < text.size())
        shown += QStringLiteral(" ...");
    return shown;
}

// Sorts one statement. Known session lines, DROP TABLE IF EXISTS, LOCK TABLES ... WRITE, DISABLE
// or ENABLE KEYS and CREATE TABLE keep the kind a new Result has. An INSERT whose rows all pass
// becomes Rows. Anything else is Refused with a reason and the line where reading stopped. `row`
// gets m_values once for each row that passes. Those values are overwritten by the next row, and
// rows already handed over stay handed over if a later one is refused.
CopyReader::Result CopyReader::read(const SqlStatement& statement, const Row& row)
{
    QStringView text(statement.text);
    int line = statement.line;
    // The sandbox line before a dump's first statement.
    while (!text.isEmpty() && isBlank(text.front())) {
        line += text.front() == QLatin1Char('\n');
        text = text.mid(1);
    }
    if (text.startsWith(QLatin1String(kSandbox))) {
        text = text.mid(qsizetype(std::strlen(kSandbox)));
        while (!text.isEmpty() && isBlank(text.front())) {
            line += text.front() == QLatin1Char('\n');
            text = text.mid(1);
        }
    }
    Result result;
    result.line = line;
    const auto refuse = [&](const QString& why, int at) {
        result.kind = Kind::Refused;
        result.why = why;
        result.line = at;
        return result;
    };
    const QString notCopy = QStringLiteral("%1: a statement no copy of the database holds").arg(shown(text));
    // A statement that matches a known line whole needs nothing restored.
    if (knownLines().contains(text.toString().simplified()))
        return result;

    Cursor s(text, line);
    // The product's table a statement names; refused words otherwise.
    const auto productTable = [&](QString& table) -> std::optional<QString> {
        const std::optional<QString> named = s.name();
        if (!named || s.peek() == QLatin1Char('.'))
            return QStringLiteral("%1: it names no table of the database alone").arg(shown(text));
        if (!m_tables.columns(*named))
            return QStringLiteral("the table %1, which the counselling database does not have").arg(*named);
        table = m_tables.name(*named);
        return std::nullopt;
    };

    // DROP TABLE IF EXISTS `t`, LOCK TABLES `t` WRITE, /*!40000 ALTER TABLE `t` DISABLE KEYS */:
    // a name of the schema's and nothing more.
    QString table;
    if (s.word("DROP")) {
        if (!s.word("TABLE") || !s.word("IF") || !s.word("EXISTS"))
            return refuse(notCopy, line);
        if (const auto why = productTable(table))
            return refuse(*why, line);
        return s.atEnd() ? result : refuse(notCopy, line);
    }
    if (s.word("LOCK")) {
        if (!s.word("TABLES"))
            return refuse(notCopy, line);
        if (const auto why = productTable(table))
            return refuse(*why, line);
        return s.word("WRITE") && s.atEnd() ? result : refuse(notCopy, line);
    }
    if (text.startsWith(QLatin1String("/*!40000 ALTER TABLE "))) {
        Cursor keys(text.mid(9), line);
        keys.word("ALTER");
        keys.word("TABLE");
        const std::optional<QString> named = keys.name();
        if (!named || !m_tables.columns(*named))
            return refuse(named ? QStringLiteral("the table %1, which the counselling database does not have").arg(*named)
                                : notCopy,
                          line);
        if (!(keys.word("DISABLE") || keys.word("ENABLE")) || !keys.word("KEYS") || !keys.symbol('*') ||
            !keys.symbol('/') || !keys.atEnd())
            return refuse(notCopy, line);
        return result;
    }
    if (s.word("CREATE")) {
        if (!s.word("TABLE"))
            return refuse(notCopy, line);
        if (const auto why = productTable(table))
            return refuse(*why, line);
        if (!s.symbol('('))
            return refuse(notCopy, line);
        // The name has just matched a schema table, whose names hold only word characters, so the
        // first '(' of the text is the one that opens the definitions.
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const std::optional<QList<DefinedColumn>> columns = definedColumns(text.mid(open + 1));
        if (!columns)
            return refuse(notCopy, line);
        // m_defined lasts across calls to read, and a later CREATE of the same table replaces the
        // earlier definition.
        m_defined.insert(table.toLower(), *columns);
        return result;
    }
    if (!s.word("INSERT"))
        return refuse(notCopy, line);
    if (!s.word("INTO"))
        return refuse(notCopy, line);
    if (const auto why = productTable(table))
        return refuse(*why, line);
    // productTable has just found this table, so the pointer is not null.
    const QList<ProductColumn>& product = *m_tables.columns(table);
    QList<DefinedColumn> named;
    // Listed columns are taken as written, none of them marked computed. Without a list, the last
    // CREATE TABLE of this table in the copy supplies the columns.
    if (s.symbol('(')) {
        do {
            const std::optional<QString> column = s.name();
            if (!column)
                return refuse(notCopy, line);
            named.append({*column, false});
        } while (s.symbol(','));
        if (!s.symbol(')'))
            return refuse(notCopy, line);
    } else {
        named = m_defined.value(table.toLower());
        if (named.isEmpty())
            return refuse(QStringLiteral("rows of %1 that name no column, and no definition of it before them")
                              .arg(table),
                          line);
    }
    if (!s.word("VALUES"))
        return refuse(notCopy, line);

    // Each column named must be one of the schema's that takes a value, named once; a computed
    // column of a dump's own definition has its values read and left.
    std::vector<int> widths;
    std::vector<int> places;
    // `places` maps each value of a row to its slot in m_values, or to -1 for a computed column of
    // the dump's own definition, whose value is read into `left` and dropped. Example: id, total
    // (computed), note give places 0, -1, 1 and result.columns id, note.
    for (const DefinedColumn& column : named) {
        const ProductColumn* found = nullptr;
        for (const ProductColumn& c : product) {
            if (c.name.compare(column.name, Qt::CaseInsensitive) == 0)
                found = &c;
        }
        if (!found)
            return refuse(QStringLiteral("the column %1.%2, which the counselling database does not have")
                              .arg(table, column.name),
                          line);
        // A generated column may hold a value only when it comes from the dump's own definition,
        // where the server ignores it. Named in a column list, it is refused.
        if (found->generated && !column.computed)
            return refuse(QStringLiteral("a value for %1.%2, which the server computes").arg(table, found->name), line);
        if (result.columns.contains(found->name))
            return refuse(QStringLiteral("the column %1.%2 named twice").arg(table, found->name), line);
        if (column.computed) {
            places.push_back(-1);
            continue;
        }
        places.push_back(int(result.columns.size()));
        result.columns.append(found->name);
        widths.push_back(found->width);
    }
    result.table = table;

    const size_t count = places.size();
    // Sized once per statement to the kept columns, then refilled for each row.
    m_values.resize(size_t(result.columns.size()));
    CopyValue left;
    do {
        const int rowLine = s.line();
        if (!s.symbol('('))
            return refuse(notCopy, rowLine);
        // Each value is checked as soon as it is read, so a refusal names the line of the value at
        // fault.
        for (size_t i = 0; i < count; ++i) {
            if (i > 0 && !s.symbol(','))
                return refuse(QStringLiteral("a row of %1 with fewer values than its %2 columns").arg(table).arg(count),
                              s.line());
            QString why;
            const int valueLine = s.line();
            const int slot = places[i];
            CopyValue& value = slot < 0 ? left : m_values[size_t(slot)];
            if (!s.value(value, why))
                return refuse(QStringLiteral("a row of %1 holds %2").arg(table, why), valueLine);
            // A text wider than its column is no row of the database: the server would refuse
            // it half-way through the restore.
            const int width = slot < 0 ? 0 : widths[size_t(slot)];
            // The byte count is a cheap first bound. UTF-8 needs at least one byte per character,
            // so bytes within the width mean characters within it too; only longer values are
            // counted in code points. Example: width 3 and 'äöü' is 6 bytes but 3 characters, so
            // it passes.
            if (width > 0 && !value.null && value.bytes.size() > width) {
                const qsizetype characters = QString::fromUtf8(value.bytes).toUcs4().size();
                if (characters > width)
                    return refuse(QStringLiteral("a value of %1 characters for %2.%3, whose values hold %4 at most")
                                      .arg(characters)
                                      .arg(table, result.columns[slot])
                                      .arg(width),
                                  valueLine);
            }
        }
        // After `count` values a ')' must close the row; anything else means the row holds more
        // values.
        if (!s.symbol(')'))
            return refuse(QStringLiteral("a row of %1 with more values than its %2 columns").arg(table).arg(count), s.line());
        ++result.rows;
        if (row)
            row(result, m_values);
    } while (s.symbol(','));
    // Anything after the last row, such as ON DUPLICATE KEY UPDATE, refuses the whole statement.
    if (!s.atEnd())
        return refuse(QStringLiteral("%1 after the rows of %2").arg(s.shownWord(), table), s.line());
    // The kind becomes Rows only when every row has passed; result.rows counts them.
    result.kind = Kind::Rows;
    return result;
}

} // namespace counsel::office
