// The backup (counsel-backup, through scripts/backup) and its restore (counsel-restore, through
// scripts/restore) against the private test server: a copy restores into a new database equal to
// the original, an older copy of mariadb-dump restores as well, a signal ends the backup with
// nothing written and its session gone, and a restore that would not load whole changes nothing.

#include "common/db.h"

#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/waituntil.h"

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

#include <sys/stat.h>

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
// invisible key, a generated column, bytes that are no text and a zero key of AUTO_INCREMENT.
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
                           "stamp datetime(6), twice int as (length(t) * 2) persistent, hidden int invisible default 5) "
                           "character set utf8mb4"));
    db.exec(QStringLiteral("set statement sql_mode = 'NO_AUTO_VALUE_ON_ZERO' for insert into awkward (k, b, t, stamp, "
                           "hidden) values (0, 0x00ff1a275c0a, 'zero', '2026-01-02 03:04:05.678901', 9), "
                           "(41, '', NULL, NULL, NULL), (42, NULL, '', '1970-01-01 00:00:01', 0)"));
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
                  .queryOne(QStringLiteral("select concat(k, ':', hex(b), ':', hidden) from ") + quoted(copy.name()) +
                            QStringLiteral(".awkward where t = 'zero'"))
                  .at(0),
              QStringLiteral("0:00FF1A275C0A:9"));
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

// A restore that could not load whole is refused before it changes anything: into a database
// that holds tables, and from a copy cut short (its last line missing, its compression cut).
TEST(BackupTest, ARestoreThatCouldNotLoadWholeIsRefusedChangingNothing)
{
    TestDatabase database(QStringLiteral("backup_refusals"));
    test::seedCandidate(database.db(), {QStringLiteral("100001"), QStringLiteral("T1")});
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const QByteArray whole = unzipped(backup.copy);
    ASSERT_TRUE(whole.endsWith("-- counsel-backup: the copy is whole\n"));
    const QByteArray withoutLastLine = whole.left(whole.lastIndexOf("-- counsel-backup: the copy is whole"));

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
        {"a copy without its last line", withoutLastLine, 0, false,
         {QStringLiteral("copy of counsel-backup cut short"), QStringLiteral("the copy is whole")}},
        {"a copy whose compression is cut", whole, 40, false, {QStringLiteral("a copy cut short or damaged")}},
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
        EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("1"));
    }
}

// A copy made by mariadb-dump, as the office made them before, restores through the same
// command: its LOCK TABLES and /*!40101 ... */ lines go through as the server reads them.
TEST(BackupTest, AnOlderCopyOfMariadbDumpRestores)
{
    TestDatabase database(QStringLiteral("backup_olddump"));
    seedAwkwardValues(database.db());
    // mariadb-dump writes bytes that are no text as they are, which no UTF-8 file holds; the
    // office's tables have none.
    database.db().exec(QStringLiteral("alter table awkward drop column b"));
    QTemporaryDir folder;
    const ConnectionSettings settings = database.settings();
    // The password reaches the dump through a file only this account reads.
    const QString options = QDir(folder.path()).filePath(QStringLiteral("client.cnf"));
    {
        QFile file(options);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QString escaped = settings.password;
        escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
        file.write(QStringLiteral("[client]\nhost=%1\nport=%2\nuser=%3\npassword=\"%4\"\nssl-ca=%5\n"
                                  "ssl-verify-server-cert\n")
                       .arg(settings.server)
                       .arg(settings.port)
                       .arg(settings.user, escaped, settings.ca)
                       .toUtf8());
    }
    const QString dumpFile = QDir(folder.path()).filePath(QStringLiteral("old.sql"));
    QProcess dump;
    dump.setStandardOutputFile(dumpFile);
    dump.start(QStringLiteral("/usr/bin/mariadb-dump"),
               {QStringLiteral("--defaults-file=") + options, QStringLiteral("--protocol=tcp"),
                QStringLiteral("--single-transaction"), database.name()});
    ASSERT_TRUE(dump.waitForFinished(kDeadlineMs));
    ASSERT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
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

} // namespace
} // namespace counsel
