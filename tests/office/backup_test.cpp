// The backup (counsel-backup, through scripts/backup) and its restore (counsel-restore, through
// scripts/restore) against the private test server: a copy restores into a new database equal to
// the original, an older copy of mariadb-dump restores as well, a signal ends the backup with
// nothing written and its session gone, a part a killed backup left is removed by the next, and
// a restore that would not load whole, or would reach beyond its database, changes nothing.

#include "common/db.h"

#include "support/filetext.h"
#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/waituntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace counsel {
namespace {

using test::runOfficeScript;
using test::TestDatabase;
using test::waitUntil;

constexpr int kDeadlineMs = 120'000;

QString quoted(const QString& name)
{
    return QLatin1Char('`') + name + QLatin1Char('`');
}

// A database of the test server with no table, dropped again when the object goes.
class EmptyDatabase {
public:
    EmptyDatabase(Db& admin, QString name) : m_admin(admin), m_name(std::move(name))
    {
        m_admin.exec(QStringLiteral("drop database if exists ") + quoted(m_name));
        m_admin.exec(QStringLiteral("create database ") + quoted(m_name) +
                     QStringLiteral(" character set utf8mb4 collate utf8mb4_uca1400_as_ci"));
    }
    ~EmptyDatabase() { m_admin.exec(QStringLiteral("drop database if exists ") + quoted(m_name)); }
    const QString& name() const { return m_name; }
    ConnectionSettings settings() const { return test::testServerSettings(m_name); }

private:
    Db& m_admin;
    QString m_name;
};

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList tablesOf(Db& db, const QString& database)
{
    QStringList tables;
    for (const DbRow& row : db.query(QStringLiteral("select table_name from information_schema.tables "
                                                    "where table_schema = ? order by table_name"),
                                     {database}))
        tables.append(row.at(0));
    return tables;
}

// Every table of `copy` holds the rows of the same table of `original` and has its definition.
void expectSameTables(Db& db, const QString& original, const QString& copy)
{
    const QStringList tables = tablesOf(db, original);
    ASSERT_FALSE(tables.isEmpty());
    EXPECT_EQ(tablesOf(db, copy), tables);
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        const auto of = [&](const QString& database) { return quoted(database) + QLatin1Char('.') + quoted(table); };
        EXPECT_EQ(db.queryOne(QStringLiteral("show create table ") + of(copy)).at(1),
                  db.queryOne(QStringLiteral("show create table ") + of(original)).at(1));
        EXPECT_EQ(db.queryOne(QStringLiteral("select count(*) from ") + of(copy)).at(0),
                  db.queryOne(QStringLiteral("select count(*) from ") + of(original)).at(0));
        EXPECT_EQ(db.queryOne(QStringLiteral("checksum table ") + of(copy)).at(1),
                  db.queryOne(QStringLiteral("checksum table ") + of(original)).at(1));
    }
}

// Values a copy must carry through unchanged: quotes, backslashes, NUL, line ends and Ctrl+Z,
// names beyond ASCII, NULL beside empty text, decimals, dates and times, the control row's
// invisible key, a generated column, bytes that are no text, the bits of a BIT (whose bytes are
// no UTF-8 text) and a zero key of AUTO_INCREMENT.
void seedAwkwardValues(Db& db)
{
    struct Candidate {
        const char* appNo;
        QString name;
        QVariant mother;
        QVariant birth;
    };
    const std::vector<Candidate> candidates = {
        {"100001", QStringLiteral("O'Brien \\ \"Q\" \\'"), QString(), QStringLiteral("1999-12-31")},
        {"100002", QString::fromUtf8("a\0b\\0c", 6), QVariant(), QStringLiteral("2024-02-29")},
        {"100003", QStringLiteral("line one\nline two\r\n\x1a end\\"), QStringLiteral(" "), QVariant()},
        {"100004", QString::fromUtf8("Ñandú Šíša 山田 🎓 `tick`"), QStringLiteral("--  not a comment; /* */"),
         QStringLiteral("2005-03-12")},
    };
    for (const Candidate& c : candidates)
        db.exec(QStringLiteral("insert into student (app_no, fexamregno, frank, fname, fmotname, fdob, fcatcode) "
                               "values (?, ?, ?, ?, ?, ?, 'GM')"),
                {QString::fromLatin1(c.appNo), QStringLiteral("R") + QString::fromLatin1(c.appNo), 7, c.name,
                 c.mother, c.birth});
    db.exec(QStringLiteral("delete from mascategory"));
    db.exec(QStringLiteral("insert into mascategory (fcategory, fdescpn, forder, frvltfee) values "
                           "('GM', 'General', 1, 12345678.90), ('SC', '', 2, 0.05), ('ST', NULL, NULL, NULL)"));
    db.exec(QStringLiteral("delete from control"));
    db.exec(QStringLiteral("insert into control (fcontrolid, fmessage, fdelay) values (1, ?, ?)"),
            {QStringLiteral("it's \"the\" round;\n-- really"), 3});
    db.exec(QStringLiteral("create table awkward (k int auto_increment primary key, b varbinary(16), t text, "
                           "stamp datetime(6), twice int as (length(t) * 2) persistent, hidden int invisible default 5, flags bit(10)) "
                           "character set utf8mb4"));
    db.exec(QStringLiteral("set statement sql_mode = 'NO_AUTO_VALUE_ON_ZERO' for insert into awkward (k, b, t, stamp, "
                           "hidden, flags) values (0, 0x00ff1a275c0a, 'zero', '2026-01-02 03:04:05.678901', 9, b'1111111111'), "
                           "(41, '', NULL, NULL, NULL, b'0'), (42, NULL, '', '1970-01-01 00:00:01', 0, NULL)"));
}

// A copy and a backup's words, from scripts/backup into `folder`.
struct Backup {
    test::ScriptRun run;
    QString copy;
};

Backup backUp(const ConnectionSettings& settings, const QString& folder)
{
    Backup backup;
    backup.run = runOfficeScript(QStringLiteral("backup"), {folder}, settings, kDeadlineMs);
    const QStringList copies = QDir(folder).entryList({QStringLiteral("*.sql.gz")}, QDir::Files);
    if (copies.size() == 1)
        backup.copy = QDir(folder).filePath(copies.first());
    return backup;
}

TEST(BackupTest, ACopyRestoresIntoANewDatabaseEqualToTheOriginal)
{
    TestDatabase database(QStringLiteral("backup_round"));
    seedAwkwardValues(database.db());
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_TRUE(backup.run.finished);
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    ASSERT_EQ(folderEntries(folder.path()), QStringList{QFileInfo(backup.copy).fileName()});
    EXPECT_TRUE(QFileInfo(backup.copy).fileName().contains(
        QRegularExpression(QStringLiteral("^") + database.name() + QStringLiteral("-\\d{4}-\\d\\d-\\d\\d-\\d{4}\\.sql\\.gz$"))));
    EXPECT_TRUE(backup.run.output.contains(backup.copy)) << qPrintable(backup.run.output);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(backup.copy).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
    const test::ScriptRun restore =
        runOfficeScript(QStringLiteral("restore"), {backup.copy}, copy.settings(), kDeadlineMs);
    ASSERT_TRUE(restore.finished);
    ASSERT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
    expectSameTables(database.db(), database.name(), copy.name());
    // Beside the checksums, the cases a checksum could take for each other.
    EXPECT_EQ(database.db()
                  .queryOne(QStringLiteral("select count(*) from ") + quoted(copy.name()) +
                            QStringLiteral(".student where fmotname is null"))
                  .at(0),
              QStringLiteral("1"));
    EXPECT_EQ(database.db()
                  .queryOne(QStringLiteral("select count(*) from ") + quoted(copy.name()) +
                            QStringLiteral(".student where length(fmotname) = 0"))
                  .at(0),
              QStringLiteral("1"));
    EXPECT_EQ(database.db()
                  .queryOne(QStringLiteral("select hex(fname) from ") + quoted(copy.name()) +
                            QStringLiteral(".student where app_no = '100002'"))
                  .at(0),
              QStringLiteral("6100625C3063"));
    EXPECT_EQ(database.db()
                  .queryOne(QStringLiteral("select concat(k, ':', hex(b), ':', hidden, ':', bin(flags)) from ") +
                            quoted(copy.name()) + QStringLiteral(".awkward where t = 'zero'"))
                  .at(0),
              QStringLiteral("0:00FF1A275C0A:9:1111111111"));
    // A copy of the current layout asks for no upgrade.
    EXPECT_FALSE(restore.output.contains(QStringLiteral("counsel-upgrade"))) << qPrintable(restore.output);
}

// The words a backup ended by a signal says; the dump waits on a table the test holds.
TEST(BackupTest, ASignalEndsTheBackupWithNothingWrittenAndItsSessionGone)
{
    struct Case {
        const char* name;
        int signal;
        const char* told;
    };
    const Case cases[] = {
        {"Ctrl+C", SIGINT, "Ctrl+C (SIGINT) ended it"},
        {"a kill", SIGTERM, "a kill (SIGTERM) ended it"},
        {"the terminal closed", SIGHUP, "the closing of its terminal (SIGHUP) ended it"},
    };
    TestDatabase database(QStringLiteral("backup_signals"));
    Db locker;
    locker.open(database.settings());
    const auto waitingDump = [&] {
        return database.db()
            .queryOne(QStringLiteral("select id from information_schema.processlist where db = ?"
                                     " and state like 'Waiting for table metadata lock%'"),
                      {database.name()})
            .at(0)
            .toULongLong();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        locker.exec(QStringLiteral("lock tables student write"));
        QProcess backup;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, database.settings());
        backup.setProcessEnvironment(env);
        backup.setProcessChannelMode(QProcess::MergedChannels);
        backup.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/backup"), {folder.path()});
        ASSERT_TRUE(backup.waitForStarted(kDeadlineMs));
        qulonglong session = 0;
        if (!waitUntil([&] { return (session = waitingDump()) != 0; })) {
            locker.exec(QStringLiteral("unlock tables"));
            backup.waitForFinished(kDeadlineMs);
            FAIL() << "the dump never waited on the held table:\n" << backup.readAll().toStdString();
        }
        // Part of a copy is there while the dump waits.
        EXPECT_EQ(folderEntries(folder.path()).size(), 1);

        ::kill(static_cast<pid_t>(backup.processId()), c.signal);
        const bool stopped = backup.waitForFinished(kDeadlineMs);
        // Still held: the session is gone because the backup ended it, not because it could end.
        const bool sessionGone = !database.db().queryRow(
            QStringLiteral("select id from information_schema.processlist where id = ?"), {session});
        locker.exec(QStringLiteral("unlock tables"));
        if (!stopped) {
            backup.kill();
            backup.waitForFinished(kDeadlineMs);
        }
        ASSERT_TRUE(stopped);
        const QString output = QString::fromUtf8(backup.readAll());
        EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(backup.exitCode(), 128 + c.signal) << qPrintable(output);
        for (const QString& part : {QString::fromLatin1(c.told), QStringLiteral("nothing was written")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        EXPECT_EQ(folderEntries(folder.path()), QStringList()) << qPrintable(output);
        EXPECT_TRUE(sessionGone) << qPrintable(output);
    }
}

// Writes `text` compressed to `path`; `cutBytes` bytes of the compressed file are then cut off.
void writeGzip(const QString& path, const QByteArray& text, int cutBytes)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, text.constData(), unsigned(text.size())), int(text.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
    if (cutBytes > 0) {
        ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - cutBytes));
    }
}

QByteArray unzipped(const QString& path)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    QByteArray text;
    if (!gz)
        return text;
    char buffer[1 << 16];
    int read = 0;
    while ((read = gzread(gz, buffer, sizeof buffer)) > 0)
        text.append(buffer, read);
    gzclose(gz);
    return text;
}

constexpr char kWholeLine[] = "-- counsel-backup: the copy is whole; sha256 ";

// `body` with the last line counsel-backup writes under it: the SHA-256 of every byte before it.
QByteArray withProof(const QByteArray& body)
{
    return body + kWholeLine + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n';
}

// A whole copy's text without its last line.
QByteArray bodyOf(const QByteArray& whole)
{
    return whole.left(whole.lastIndexOf("-- counsel-backup: the copy is whole"));
}

// `text` without its first line that holds a row followed by another (a row of a statement of
// several removed, the statement still whole).
QByteArray withARowRemoved(const QByteArray& text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArray line = text.mid(start, end - start);
        if (line.startsWith('(') && line.endsWith("),"))
            return text.left(start) + text.mid(end + 1);
        start = end + 1;
    }
    return {};
}

// A restore that could not load whole is refused before it changes anything: into a database
// that holds tables, from a copy cut short (its last line missing, its compression cut), altered
// (a row removed, a value changed) or without the proof of its content, and from a file that
// holds no table (empty, or a lone SELECT).
TEST(BackupTest, ARestoreThatCouldNotLoadWholeIsRefusedChangingNothing)
{
    TestDatabase database(QStringLiteral("backup_refusals"));
    test::seedCandidate(database.db(), {QStringLiteral("100001"), QStringLiteral("T1")});
    test::seedCandidate(database.db(), {QStringLiteral("100002"), QStringLiteral("T2")});
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const QByteArray whole = unzipped(backup.copy);
    const QByteArray body = bodyOf(whole);
    ASSERT_EQ(whole, withProof(body)) << "the copy's last line is not the proof of every line before it";
    const QByteArray rowRemoved = withARowRemoved(whole);
    ASSERT_FALSE(rowRemoved.isEmpty());
    QByteArray valueChanged = whole;
    ASSERT_TRUE(valueChanged.contains("'100001'"));
    valueChanged.replace(valueChanged.indexOf("'100001'"), 8, "'100009'");

    struct Case {
        const char* name;
        QByteArray text;
        int cutBytes;
        bool intoOriginal;
        QStringList told;
    };
    const std::vector<Case> cases = {
        {"a database that holds tables", whole, 0, true,
         {QStringLiteral("holds tables already (college, control, "), QStringLiteral("empty database only")}},
        {"a copy without its last line", body, 0, false,
         {QStringLiteral("copy of counsel-backup cut short"), QStringLiteral("the copy is whole")}},
        {"a copy whose compression is cut", whole, 40, false, {QStringLiteral("a copy cut short or damaged")}},
        {"a copy with a row removed", rowRemoved, 0, false,
         {QStringLiteral("is not the copy counsel-backup wrote: its content does not match the SHA-256")}},
        {"a copy with a value changed", valueChanged, 0, false,
         {QStringLiteral("is not the copy counsel-backup wrote: its content does not match the SHA-256")}},
        {"a copy whose last line holds no digest", body + "-- counsel-backup: the copy is whole\n", 0, false,
         {QStringLiteral("holds no digest of its content")}},
        {"an empty file", QByteArray(), 0, false, {QStringLiteral("holds no statement (an empty file")}},
        {"a file of a lone SELECT", "SELECT 1;\n", 0, false,
         {QStringLiteral("makes no table"), QStringLiteral("line 1: SELECT 1: no copy of the database holds it")}},
    };
    const QString checksumBefore =
        database.db().queryOne(QStringLiteral("checksum table student, control, mascentre")).at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QDir(folder.path()).filePath(QStringLiteral("case.sql.gz"));
        writeGzip(file, c.text, c.cutBytes);
        EmptyDatabase empty(database.db(), database.name() + QStringLiteral("_empty"));
        const ConnectionSettings target = c.intoOriginal ? database.settings() : empty.settings();
        const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {file}, target, kDeadlineMs);
        ASSERT_TRUE(restore.finished);
        EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
        for (const QString& part : c.told + QStringList{QStringLiteral("nothing was restored")})
            EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                       << qPrintable(restore.output);
        EXPECT_EQ(tablesOf(database.db(), empty.name()), QStringList());
        EXPECT_EQ(database.db().queryOne(QStringLiteral("checksum table student, control, mascentre")).at(1),
                  checksumBefore);
        EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("2"));
    }
}

// A file in the backup's own form, its proof made anew, that holds a statement reaching beyond
// the database it is restored into: an account made with every right, another database used and
// changed, a table of another database named, a setting of the server. Each is refused by its
// line before any statement runs: the account is not made, the other database and the server's
// setting are as they were, and the database restored into holds nothing.
TEST(BackupTest, ACopyReachingBeyondItsDatabaseIsRefusedByLineBeforeAnythingRuns)
{
    TestDatabase database(QStringLiteral("backup_crafted"));
    test::seedCandidate(database.db(), {QStringLiteral("100001"), QStringLiteral("T1")});
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const QByteArray body = bodyOf(unzipped(backup.copy));
    // The crafted statements go after the first table's statements, before its rows.
    const qsizetype at = body.indexOf("INSERT INTO ");
    ASSERT_GT(at, 0);
    const int line = int(body.left(at).count('\n')) + 1;
    const QByteArray live = quoted(database.name()).toUtf8();

    struct Case {
        const char* name;
        QByteArray statements;
        QStringList told; // "%1", "%2": the lines of the first and the second statement
    };
    const std::vector<Case> cases = {
        {"an account with every right",
         "CREATE USER 'crafted'@'%' IDENTIFIED BY 'crafted password';\n"
         "GRANT ALL ON *.* TO 'crafted'@'%' WITH GRANT OPTION;\n",
         {"line %1: CREATE USER", "line %2: GRANT ALL ON *.* TO", "changes an account or its rights"}},
        {"another database used and changed", "USE " + live + ";\nUPDATE student SET fname = 'changed';\n",
         {"line %1: USE", "names a database", "line %2: UPDATE student SET fname = ...",
          "no copy of the database holds it"}},
        {"a table of another database", "DELETE FROM " + live + ".`student`;\n",
         {"line %1: DELETE FROM", "names a table of another database"}},
        {"a setting of the server", "SET GLOBAL max_connections = 7;\n",
         {"line %1: SET GLOBAL max_connections = 7: it changes a setting of the server"}},
    };
    const QString connectionsBefore = database.db().queryOne(QStringLiteral("select @@global.max_connections")).at(0);
    const QString checksumBefore = database.db().queryOne(QStringLiteral("checksum table student")).at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QDir(folder.path()).filePath(QStringLiteral("crafted.sql.gz"));
        writeGzip(file, withProof(body.left(at) + c.statements + body.mid(at)), 0);
        EmptyDatabase empty(database.db(), database.name() + QStringLiteral("_target"));
        const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {file}, empty.settings(), kDeadlineMs);
        ASSERT_TRUE(restore.finished);
        EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
        for (const QString& part : c.told + QStringList{QStringLiteral("none of its statements was run"),
                                                        QStringLiteral("nothing was restored")}) {
            const QString expected = QString(part)
                                         .replace(QLatin1String("%1"), QString::number(line))
                                         .replace(QLatin1String("%2"), QString::number(line + 1));
            EXPECT_TRUE(restore.output.contains(expected)) << "missing: " << qPrintable(expected) << "\nin: "
                                                           << qPrintable(restore.output);
        }
        EXPECT_FALSE(restore.output.contains(QStringLiteral("is not the copy"))) << qPrintable(restore.output);
        EXPECT_EQ(tablesOf(database.db(), empty.name()), QStringList());
        EXPECT_EQ(database.db()
                      .queryOne(QStringLiteral("select count(*) from mysql.user where user = 'crafted'"))
                      .at(0),
                  QStringLiteral("0"));
        EXPECT_EQ(database.db().queryOne(QStringLiteral("checksum table student")).at(1), checksumBefore);
        EXPECT_EQ(database.db().queryOne(QStringLiteral("select @@global.max_connections")).at(0), connectionsBefore);
    }
}

// A copy of the database `settings` names made by mariadb-dump with `options` besides, written to
// `file`; its password reaches the dump through a file only this account reads. Empty when the
// dump worked, else its words.
QString mariadbDump(const ConnectionSettings& settings, const QString& folder, const QStringList& options,
                    const QString& file)
{
    const QString optionFile = QDir(folder).filePath(QStringLiteral("client.cnf"));
    {
        QFile written(optionFile);
        if (!written.open(QIODevice::WriteOnly))
            return QStringLiteral("the option file cannot be written");
        written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QString escaped = settings.password;
        escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
        written.write(QStringLiteral("[client]\nhost=%1\nport=%2\nuser=%3\npassword=\"%4\"\nssl-ca=%5\n"
                                     "ssl-verify-server-cert\n")
                          .arg(settings.server)
                          .arg(settings.port)
                          .arg(settings.user, escaped, settings.ca)
                          .toUtf8());
    }
    QProcess dump;
    dump.setStandardOutputFile(file);
    dump.start(QStringLiteral("/usr/bin/mariadb-dump"),
               QStringList{QStringLiteral("--defaults-file=") + optionFile, QStringLiteral("--protocol=tcp"),
                           QStringLiteral("--single-transaction")} +
                   options);
    if (!dump.waitForFinished(kDeadlineMs) || dump.exitCode() != 0)
        return QString::fromUtf8(dump.readAllStandardError());
    return {};
}

// A copy made by mariadb-dump, as the office made them before, restores through the same
// command: its LOCK TABLES and /*!40101 ... */ lines go through as the server reads them.
TEST(BackupTest, AnOlderCopyOfMariadbDumpRestores)
{
    TestDatabase database(QStringLiteral("backup_olddump"));
    seedAwkwardValues(database.db());
    // mariadb-dump writes bytes that are no text as they are, which no UTF-8 file holds; the
    // office's tables have none.
    database.db().exec(QStringLiteral("alter table awkward drop column b, drop column flags"));
    QTemporaryDir folder;
    const QString dumpFile = QDir(folder.path()).filePath(QStringLiteral("old.sql"));
    ASSERT_EQ(mariadbDump(database.settings(), folder.path(), {database.name()}, dumpFile), QString());
    QFile written(dumpFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    ASSERT_TRUE(text.contains("LOCK TABLES `student` WRITE;"));
    ASSERT_TRUE(text.contains("/*!40101 SET NAMES"));
    const QString gzipped = dumpFile + QStringLiteral(".gz");
    writeGzip(gzipped, text, 0);

    for (const QString& file : {dumpFile, gzipped}) {
        SCOPED_TRACE(file.toStdString());
        EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
        const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {file}, copy.settings(), kDeadlineMs);
        ASSERT_TRUE(restore.finished);
        ASSERT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
        expectSameTables(database.db(), database.name(), copy.name());
    }
}

// A dump of the database made with mariadb-dump --databases names it (CREATE DATABASE, USE):
// restored into another, empty database it is refused by those lines before anything runs, so
// the database it names keeps the rows written after the dump, and the other stays empty.
TEST(BackupTest, ADumpThatNamesItsDatabaseIsRefusedAndThatDatabaseKeepsItsRows)
{
    TestDatabase database(QStringLiteral("backup_databases"));
    test::seedCandidate(database.db(), {QStringLiteral("100001"), QStringLiteral("T1")});
    QTemporaryDir folder;
    const QString dumpFile = QDir(folder.path()).filePath(QStringLiteral("live.sql"));
    ASSERT_EQ(mariadbDump(database.settings(), folder.path(), {QStringLiteral("--databases"), database.name()}, dumpFile),
              QString());
    ASSERT_TRUE(test::fileText(dumpFile).contains(QStringLiteral("USE `") + database.name()));
    // Written after the dump: a restore that reached the database would lose it.
    test::seedCandidate(database.db(), {QStringLiteral("100002"), QStringLiteral("T2")});
    const QString checksumBefore = database.db().queryOne(QStringLiteral("checksum table student")).at(1);

    EmptyDatabase target(database.db(), database.name() + QStringLiteral("_target"));
    const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {dumpFile}, target.settings(), kDeadlineMs);
    ASSERT_TRUE(restore.finished);
    EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
    for (const QString& part : {QStringLiteral(": CREATE DATABASE"), QStringLiteral(": USE `") + database.name(),
                                QStringLiteral("it names a database"), QStringLiteral("nothing was restored")})
        EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                   << qPrintable(restore.output);
    EXPECT_EQ(tablesOf(database.db(), target.name()), QStringList());
    EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("2"));
    EXPECT_EQ(database.db().queryOne(QStringLiteral("checksum table student")).at(1), checksumBefore);
}

// A copy of a database of an older layout (before db/upgrade.sql) says so in its second line,
// restores as it was, and the restore tells to run the upgrade.
TEST(BackupTest, ACopyOfAnOlderLayoutRestoresAndTellsToUpgrade)
{
    TestDatabase database(QStringLiteral("backup_layouts"));
    EmptyDatabase old(database.db(), database.name() + QStringLiteral("_old"));
    {
        Db db;
        db.open(old.settings());
        test::runSqlScript(db, test::fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    }
    QTemporaryDir folder;
    const Backup backup = backUp(old.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const QList<QByteArray> lines = unzipped(backup.copy).split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).startsWith("-- counsel-backup: layout older, lacking control.fcontrolid"))
        << lines.at(1).toStdString();

    EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
    const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {backup.copy}, copy.settings(), kDeadlineMs);
    ASSERT_TRUE(restore.finished);
    EXPECT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
    for (const QString& part : {QStringLiteral("restored "), QStringLiteral("the copy is of an older layout (it lacks "),
                                QStringLiteral("run counsel-upgrade")})
        EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                   << qPrintable(restore.output);
    expectSameTables(database.db(), old.name(), copy.name());
}

// A system-versioned table's history is read by no plain select: the backup names it and
// writes nothing, rather than leave it out or copy it without its history.
TEST(BackupTest, ASystemVersionedTableIsNamedAndNothingIsWritten)
{
    TestDatabase database(QStringLiteral("backup_versioned"));
    database.db().exec(QStringLiteral("create table history (k int primary key, v int) with system versioning"));
    database.db().exec(QStringLiteral("insert into history values (1, 1)"));
    database.db().exec(QStringLiteral("update history set v = 2"));
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_TRUE(backup.run.finished);
    EXPECT_EQ(backup.run.exitCode, 1) << qPrintable(backup.run.output);
    for (const QString& part : {QStringLiteral("holds system-versioned tables"), QStringLiteral("(history)"),
                                QStringLiteral("nothing was written")})
        EXPECT_TRUE(backup.run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                      << qPrintable(backup.run.output);
    EXPECT_EQ(folderEntries(folder.path()), QStringList());
}

// A backup killed with kill -9 leaves the part of its copy; the next backup into the folder
// removes it and names it, and leaves alone a part another backup still writes (holds locked).
TEST(BackupTest, APartAKilledBackupLeftIsRemovedAndNamedByTheNext)
{
    TestDatabase database(QStringLiteral("backup_killed"));
    QTemporaryDir folder;
    Db locker;
    locker.open(database.settings());
    locker.exec(QStringLiteral("lock tables student write"));
    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, database.settings());
    killed.setProcessEnvironment(env);
    killed.setProcessChannelMode(QProcess::MergedChannels);
    killed.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/backup"), {folder.path()});
    ASSERT_TRUE(killed.waitForStarted(kDeadlineMs));
    const bool waiting = waitUntil([&] {
        return database.db()
                   .queryOne(QStringLiteral("select count(*) from information_schema.processlist where db = ?"
                                            " and state like 'Waiting for table metadata lock%'"),
                             {database.name()})
                   .at(0)
                   .toInt() == 1;
    });
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    killed.waitForFinished(kDeadlineMs);
    locker.exec(QStringLiteral("unlock tables"));
    ASSERT_TRUE(waiting) << "the dump never waited on the held table";
    const QStringList left = folderEntries(folder.path());
    ASSERT_EQ(left.size(), 1);
    ASSERT_TRUE(left.first().endsWith(QLatin1String(".sql.gz.partial"))) << qPrintable(left.first());

    // Another backup's part, held as a backup that writes holds it.
    const QString held = QDir(folder.path()).filePath(database.name() + QStringLiteral("-2020-01-01-0000.sql.gz.partial"));
    const int fd = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const Backup next = backUp(database.settings(), folder.path());
    ::close(fd);
    ASSERT_EQ(next.run.exitCode, 0) << qPrintable(next.run.output);
    const QString removed = QDir(folder.path()).filePath(left.first());
    EXPECT_TRUE(next.run.output.contains(QStringLiteral("removed %1, the part of a copy that a backup ended without a "
                                                        "chance to remove it left")
                                             .arg(removed)))
        << qPrintable(next.run.output);
    EXPECT_FALSE(QFileInfo::exists(removed));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_FALSE(next.copy.isEmpty());
}

// counsel-restore's help names the guide it points to by the path it lies at (here the tree's,
// as the tree's scripts set it; installed, the package's documentation folder).
TEST(BackupTest, TheRestoresHelpNamesTheGuideByItsPath)
{
    TestDatabase database(QStringLiteral("backup_help"));
    const test::ScriptRun help =
        runOfficeScript(QStringLiteral("restore"), {QStringLiteral("--help")}, database.settings(), kDeadlineMs);
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0) << qPrintable(help.output);
    EXPECT_TRUE(help.output.contains(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/install.md"))) << qPrintable(help.output);
}

} // namespace
} // namespace counsel
