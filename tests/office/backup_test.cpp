// The backup (counsel-backup, through scripts/backup) and its restore (counsel-restore, through
// scripts/restore) against the private test server: a copy restores into a new database equal to
// the original, made from the release's own tables and loaded with the copy's rows alone; a
// signal ends the backup with nothing written and its session gone, a part a killed backup left
// is removed by the next; and a copy that fails the proof of the office's key, or holds anything
// but rows of the office's own tables, is refused before anything is sent to the server, whoever
// made it and whatever its first line says.

#include "common/db.h"

#include "support/filetext.h"
#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/waituntil.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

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
// names beyond ASCII, NULL beside empty text, decimals, dates, the control row's invisible key,
// the widest texts of their columns.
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
        {"100005", QString(200, QChar(0x5c71)), QStringLiteral("\\%\\_ */ ;"), QVariant()},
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
}

QByteArray unzipped(const QString& path);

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
                  .queryOne(QStringLiteral("select concat(fmotname, '|', char_length(fname)) from ") +
                            quoted(copy.name()) + QStringLiteral(".student where app_no = '100005'"))
                  .at(0),
              QStringLiteral("\\%\\_ */ ;|200"));
    // Rows alone: the copy holds no statement but its rows.
    const QByteArray text = unzipped(backup.copy);
    for (const QByteArray& line : text.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("-- ") || line == "--" || line.startsWith("INSERT INTO `") ||
                    line.startsWith('('))
            << line.left(80).toStdString();
    // A copy of the current layout asks for no upgrade.
    EXPECT_FALSE(restore.output.contains(QStringLiteral("counsel-upgrade"))) << qPrintable(restore.output);

    // The guide's office account, every right on its database and none beyond (no FILE), restores
    // it the same.
    EmptyDatabase owned(database.db(), database.name() + QStringLiteral("_owned"));
    database.db().exec(QStringLiteral("drop user if exists 'restore_owner'@'%'"));
    database.db().exec(QStringLiteral("create user 'restore_owner'@'%' identified by 'owner password'"));
    database.db().exec(QStringLiteral("grant all privileges on ") + quoted(owned.name()) +
                       QStringLiteral(".* to 'restore_owner'@'%'"));
    ConnectionSettings owner = owned.settings();
    owner.user = QStringLiteral("restore_owner");
    owner.password = QStringLiteral("owner password");
    const test::ScriptRun ownersRestore =
        runOfficeScript(QStringLiteral("restore"), {backup.copy}, owner, kDeadlineMs);
    database.db().exec(QStringLiteral("drop user if exists 'restore_owner'@'%'"));
    ASSERT_EQ(ownersRestore.exitCode, 0) << qPrintable(ownersRestore.output);
    expectSameTables(database.db(), database.name(), owned.name());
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

// The office's key the tests' backups prove their copies with (COUNSEL_BACKUP_KEY; the first
// backup of the run makes it).
QByteArray officeKey()
{
    QFile file(qEnvironmentVariable("COUNSEL_BACKUP_KEY"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QByteArray::fromHex(file.readAll().trimmed());
}

// `body` with the last line counsel-backup writes under it: the HMAC-SHA256 by `key` of every
// byte before it, and the key named by the first 16 digits of its SHA-256 (`namedKey`, when the
// line is to name another).
QByteArray withProof(const QByteArray& body, const QByteArray& key, const QByteArray& namedKey = {})
{
    const QByteArray named = namedKey.isEmpty() ? key : namedKey;
    return body + "-- counsel-backup: the copy is whole; key " +
           QCryptographicHash::hash(named, QCryptographicHash::Sha256).left(8).toHex() + "; hmac-sha256 " +
           QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex() + '\n';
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

// A restore that could not load whole, or whose copy is not proved the office's own, is refused
// before it changes anything: into a database that holds tables; a copy cut short (its last line
// missing, its compression cut); one altered (a row removed, a value changed, a line put before
// its first); one forged, proved with a key not the office's (named as such, or under the office
// key's name); a last line without a proof; a copy of the previous release, proved by a digest
// anyone computes again; and, even where the officer lets a copy without proof in, a file that
// holds nothing or a statement that is no row.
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
    const QByteArray key = officeKey();
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(whole, withProof(body, key)) << "the copy's last line is not the proof of every line before it";
    const QByteArray rowRemoved = withARowRemoved(whole);
    ASSERT_FALSE(rowRemoved.isEmpty());
    QByteArray valueChanged = whole;
    ASSERT_TRUE(valueChanged.contains("'100001'"));
    valueChanged.replace(valueChanged.indexOf("'100001'"), 8, "'100009'");
    const QByteArray forgersKey(32, 'f');
    const QByteArray withoutProof = QStringLiteral("--without-proof").toUtf8();

    struct Case {
        const char* name;
        QByteArray text;
        int cutBytes;
        bool intoOriginal;
        QStringList told;
        bool letInWithoutProof = false;
    };
    const std::vector<Case> cases = {
        {"a database that holds tables", whole, 0, true,
         {QStringLiteral("holds tables already (college, control, "), QStringLiteral("empty database only")}},
        {"a copy without its last line", body, 0, false,
         {QStringLiteral("copy of counsel-backup cut short"), QStringLiteral("the copy is whole")}},
        {"a copy whose compression is cut", whole, 40, false, {QStringLiteral("a copy cut short or damaged")}},
        {"a copy with a row removed", rowRemoved, 0, false,
         {QStringLiteral("is not the copy counsel-backup wrote: its content does not match the proof")}},
        {"a copy with a value changed", valueChanged, 0, false,
         {QStringLiteral("is not the copy counsel-backup wrote: its content does not match the proof")}},
        {"a copy with a line before its first", "-- an office copy\n" + whole, 0, false,
         {QStringLiteral("is not the copy counsel-backup wrote: its content does not match the proof")}},
        {"a copy with a line before its first, let in without proof", "-- an office copy\n" + whole, 0, false,
         {QStringLiteral("its content does not match the proof")}, true},
        {"a copy proved with another key", withProof(body, forgersKey), 0, false,
         {QStringLiteral("was not made with the office's key")}},
        {"a copy proved with another key under the office key's name", withProof(body, forgersKey, key), 0, false,
         {QStringLiteral("its content does not match the proof")}},
        {"a copy whose last line holds no proof", body + "-- counsel-backup: the copy is whole\n", 0, false,
         {QStringLiteral("holds no proof it can check")}},
        {"a copy of the previous release",
         body + "-- counsel-backup: the copy is whole; sha256 " +
             QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "\n",
         0, false,
         {QStringLiteral("carries no proof of the office's key (it is a copy of an earlier release of counsel-backup"),
          QStringLiteral("counsel-restore --without-proof ")}},
        {"an empty file", QByteArray(), 0, false, {QStringLiteral("holds no statement (an empty file")}, true},
        {"a file of a lone SELECT", "SELECT 1;\n", 0, false,
         {QStringLiteral("line 1: SELECT 1: a statement no copy of the database holds"),
          QStringLiteral("nothing was sent to the server")},
         true},
    };
    const QString checksumBefore =
        database.db().queryOne(QStringLiteral("checksum table student, control, mascentre")).at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QDir(folder.path()).filePath(QStringLiteral("case.sql.gz"));
        writeGzip(file, c.text, c.cutBytes);
        EmptyDatabase empty(database.db(), database.name() + QStringLiteral("_empty"));
        const ConnectionSettings target = c.intoOriginal ? database.settings() : empty.settings();
        const QStringList arguments =
            c.letInWithoutProof ? QStringList{QString::fromUtf8(withoutProof), file} : QStringList{file};
        const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), arguments, target, kDeadlineMs);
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

// What a restore leaves outside the copy's own rows, read as the server's administrator reads it:
// the accounts a crafted copy would make or raise (other tests make accounts of their own on the
// same server meanwhile), a setting of the server, the routines, events, triggers and views of
// the database restored into, and the rows of another database.
QStringList outsideTheRows(Db& db, const QString& target, const QString& other)
{
    const auto one = [&](const QString& sql, const QVariantList& params = {}) { return db.queryOne(sql, params).at(0); };
    const QVariantList accounts = {QStringLiteral("'evil'@'%'"), QStringLiteral("'crafted_owner'@'%'")};
    return {
        one(QStringLiteral("select count(*) from mysql.user where user in ('evil', 'crafted_owner')")),
        one(QStringLiteral("select count(*) from information_schema.user_privileges where grantee in (?, ?)"), accounts),
        one(QStringLiteral("select count(*) from information_schema.schema_privileges where grantee in (?, ?)"), accounts),
        one(QStringLiteral("select @@global.max_connections")),
        one(QStringLiteral("select count(*) from information_schema.routines where routine_schema = ?"), {target}),
        one(QStringLiteral("select count(*) from information_schema.events where event_schema = ?"), {target}),
        one(QStringLiteral("select count(*) from information_schema.triggers where trigger_schema = ?"), {target}),
        one(QStringLiteral("select count(*) from information_schema.views where table_schema = ?"), {target}),
        one(QStringLiteral("select count(*) from information_schema.tables where table_schema = ?"), {other}),
        db.queryOne(QStringLiteral("checksum table ") + quoted(other) + QStringLiteral(".student, ") + quoted(other) +
                    QStringLiteral(".masuser"))
            .at(1),
    };
}

// Copies an attacker crafts from a real one, each proved anew with the office's own key (the
// attacker who holds it) and given once more without a proof to a restore told to let such a
// copy in: statements hidden where a second reader of SQL would read them otherwise (a versioned
// comment the server runs, a name of digits), an account, its rights, another database dropped,
// a setting of the server, a trigger, an event, a procedure, a view, a file of the server read,
// the users' passwords emptied, a row whose value is a function. Each is refused by its line
// before anything is sent, for the account with every right and for the office's account of the
// guide (every right on its database alone): nothing outside the copy's rows changes, and the
// database restored into stays empty.
TEST(BackupTest, ACraftedCopyIsRefusedByLineBeforeAnythingIsSent)
{
    TestDatabase database(QStringLiteral("backup_crafted"));
    test::seedCandidate(database.db(), {QStringLiteral("100001"), QStringLiteral("T1")});
    database.db().exec(QStringLiteral("insert into masuser (fusername, fpasswd, fsection) values ('ADMIN', 'x', 'ADMIN')"));
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const QByteArray body = bodyOf(unzipped(backup.copy));
    const QByteArray key = officeKey();
    // The crafted statements go in before the first rows; those that follow the rows at the end.
    const qsizetype at = body.indexOf("INSERT INTO ");
    ASSERT_GT(at, 0);
    const int line = int(body.left(at).count('\n')) + 1;
    const int lastLine = int(body.count('\n')) + 1;
    const QByteArray other = quoted(database.name()).toUtf8();
    const QByteArray hidden = "/*!50700 CREATE TABLE h1 (a int) ' */ ";
    const QByteArray unhidden = " /* ' */;\n";

    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
        int refusedLine;
    };
    const int l = line;
    const std::vector<Case> cases = {
        {"an account in a versioned comment", hidden + "CREATE USER evil@'%' IDENTIFIED BY 'pw'" + unhidden, {}, l},
        {"every right", hidden + "GRANT ALL ON *.* TO 'crafted_owner'@'%' WITH GRANT OPTION" + unhidden, {}, l},
        {"another database dropped", hidden + "DROP DATABASE " + other + unhidden, {}, l},
        {"a setting of the server", hidden + "SET GLOBAL max_connections = 7" + unhidden, {}, l},
        {"rows into another database", hidden + "INSERT INTO " + other + ".masuser (fusername) VALUES ('evil')" + unhidden,
         {}, l},
        {"the passwords read out", hidden + "SELECT user, password FROM mysql.user INTO OUTFILE '/tmp/evil'" + unhidden,
         {}, l},
        {"a trigger", "CREATE TRIGGER t BEFORE INSERT ON masuser FOR EACH ROW SET NEW.fpasswd = 'x';\n", {}, l},
        {"an event", "CREATE EVENT e ON SCHEDULE EVERY 1 MINUTE DO DELETE FROM seatallot;\n", {}, l},
        {"a procedure", "CREATE PROCEDURE p() SELECT 1;\n", {}, l},
        {"a view", "CREATE VIEW v AS SELECT * FROM masuser;\n", {}, l},
        {"a table of another database named by digits", "CREATE TABLE " + other + ".5x (a int);\n", {}, l},
        {"another database's table replaced", "CREATE OR REPLACE TABLE " + other + ".1t (a int);\n", {}, l},
        {"a file of the server read", "CREATE TABLE t AS VALUES (load_file('/etc/hostname'));\n", {}, l},
        {"the users' passwords emptied after the rows", {}, "UPDATE masuser SET fpasswd = NULL;\n", lastLine},
        {"a row whose value is a function", {}, "INSERT INTO `smslog` (`fmobileno`) VALUES\n(load_file('/etc/hostname'));\n",
         lastLine + 1},
    };
    Db& admin = database.db();
    EmptyDatabase target(admin, database.name() + QStringLiteral("_target"));
    // The guide's office account: every right on the database it restores into, none beyond.
    admin.exec(QStringLiteral("drop user if exists 'crafted_owner'@'%'"));
    admin.exec(QStringLiteral("create user 'crafted_owner'@'%' identified by 'owner password'"));
    admin.exec(QStringLiteral("grant all privileges on ") + quoted(target.name()) +
               QStringLiteral(".* to 'crafted_owner'@'%'"));
    ConnectionSettings owner = target.settings();
    owner.user = QStringLiteral("crafted_owner");
    owner.password = QStringLiteral("owner password");
    const QStringList before = outsideTheRows(admin, target.name(), database.name());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray crafted = body.left(at) + c.before + body.mid(at) + c.after;
        for (const bool proved : {true, false}) {
            for (const ConnectionSettings& account : {target.settings(), owner}) {
                SCOPED_TRACE((proved ? "proved, " : "without proof, ") + account.user.toStdString());
                const QString file = QDir(folder.path()).filePath(QStringLiteral("crafted.sql.gz"));
                // Without a proof, as the previous release proved its copies: a digest anyone computes.
                writeGzip(file,
                          proved ? withProof(crafted, key)
                                 : crafted + "-- counsel-backup: the copy is whole; sha256 " +
                                       QCryptographicHash::hash(crafted, QCryptographicHash::Sha256).toHex() + '\n',
                          0);
                const QStringList arguments =
                    proved ? QStringList{file} : QStringList{QStringLiteral("--without-proof"), file};
                const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), arguments, account, kDeadlineMs);
                ASSERT_TRUE(restore.finished);
                EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
                for (const QString& part : {QStringLiteral("  line %1: ").arg(c.refusedLine),
                                            QStringLiteral("nothing was sent to the server"),
                                            QStringLiteral("nothing was restored")})
                    EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                               << qPrintable(restore.output);
                EXPECT_FALSE(restore.output.contains(QStringLiteral("does not match"))) << qPrintable(restore.output);
                EXPECT_EQ(tablesOf(admin, target.name()), QStringList());
                EXPECT_EQ(outsideTheRows(admin, target.name(), database.name()), before);
            }
        }
    }
    admin.exec(QStringLiteral("drop user if exists 'crafted_owner'@'%'"));
}

// A copy holding a value wider than its column, as a forger writes one to make the server stop
// half-way (one of 20 MB here), is refused by its line before anything is sent; the widest
// values of the office's tables restore on the server's own default max_allowed_packet.
TEST(BackupTest, AValueWiderThanItsColumnIsRefusedAndTheWidestRowsRestore)
{
    TestDatabase database(QStringLiteral("backup_wide"));
    // The widest texts of their columns, in characters of four bytes each.
    QString widest;
    for (int i = 0; i < 1000; ++i)
        widest += QString::fromUtf8("🎓");
    const QString widestSms = widest.left(1000);
    database.db().exec(QStringLiteral("insert into control (fcontrolid, fmessage, fmessage2) values (1, ?, ?)"),
                       {widest, widest});
    for (int i = 0; i < 40; ++i)
        database.db().exec(QStringLiteral("insert into smslog (fmobileno, fmessage) values (?, ?)"),
                           {QString::number(i), widestSms});
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    {
        EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
        const test::ScriptRun restore =
            runOfficeScript(QStringLiteral("restore"), {backup.copy}, copy.settings(), kDeadlineMs);
        ASSERT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
        expectSameTables(database.db(), database.name(), copy.name());
    }

    const QByteArray body = bodyOf(unzipped(backup.copy));
    const QByteArray huge = "INSERT INTO `control` (`fmessage`) VALUES\n('" + QByteArray(20 << 20, 'x') + "');\n";
    const QString file = QDir(folder.path()).filePath(QStringLiteral("wide.sql.gz"));
    writeGzip(file, withProof(body + huge, officeKey()), 0);
    EmptyDatabase target(database.db(), database.name() + QStringLiteral("_target"));
    const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {file}, target.settings(), kDeadlineMs);
    ASSERT_TRUE(restore.finished);
    EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
    for (const QString& part :
         {QStringLiteral("  line %1: a value of 20971520 characters for control.fmessage, whose values hold 1000 at "
                         "most")
              .arg(body.count('\n') + 2),
          QStringLiteral("nothing was restored")})
        EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                   << qPrintable(restore.output);
    EXPECT_EQ(restore.output.count(QStringLiteral("  line ")), 1) << qPrintable(restore.output);
    EXPECT_EQ(tablesOf(database.db(), target.name()), QStringList());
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

// A copy made by mariadb-dump, as the office made them before, restores only when the officer
// lets a copy without proof in, and then as rows alone: its LOCK TABLES, its /*!40101 ... */
// settings and its tables' definitions are passed over, never run.
TEST(BackupTest, AnOlderCopyOfMariadbDumpRestoresOnlyWhenLetInWithoutProof)
{
    TestDatabase database(QStringLiteral("backup_olddump"));
    seedAwkwardValues(database.db());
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

    {
        EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
        const test::ScriptRun refused = runOfficeScript(QStringLiteral("restore"), {gzipped}, copy.settings(), kDeadlineMs);
        EXPECT_EQ(refused.exitCode, 1) << qPrintable(refused.output);
        EXPECT_TRUE(refused.output.contains(QStringLiteral("carries no proof of the office's key (it is a copy of "
                                                           "mariadb-dump)")))
            << qPrintable(refused.output);
        EXPECT_EQ(tablesOf(database.db(), copy.name()), QStringList());
    }
    for (const QString& file : {dumpFile, gzipped}) {
        SCOPED_TRACE(file.toStdString());
        EmptyDatabase copy(database.db(), database.name() + QStringLiteral("_copy"));
        const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {QStringLiteral("--without-proof"), file},
                                                        copy.settings(), kDeadlineMs);
        ASSERT_TRUE(restore.finished);
        ASSERT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
        expectSameTables(database.db(), database.name(), copy.name());
    }
}

// A dump of the database made with mariadb-dump --databases names it (CREATE DATABASE, USE):
// let in without proof into another, empty database, it is refused by those lines before
// anything is sent, so the database it names keeps the rows written after the dump, and the
// other stays empty.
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
    const test::ScriptRun restore = runOfficeScript(QStringLiteral("restore"), {QStringLiteral("--without-proof"), dumpFile},
                                                    target.settings(), kDeadlineMs);
    ASSERT_TRUE(restore.finished);
    EXPECT_EQ(restore.exitCode, 1) << qPrintable(restore.output);
    for (const QString& part : {QStringLiteral(": CREATE DATABASE"), QStringLiteral(": USE `") + database.name(),
                                QStringLiteral("a statement no copy of the database holds"),
                                QStringLiteral("nothing was restored")})
        EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                   << qPrintable(restore.output);
    EXPECT_EQ(tablesOf(database.db(), target.name()), QStringList());
    EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("2"));
    EXPECT_EQ(database.db().queryOne(QStringLiteral("checksum table student")).at(1), checksumBefore);
}

// A copy of a database of an older layout (before db/upgrade.sql) says so in its second line; its
// rows go into this release's tables, the restore tells to run the upgrade, and the upgrade then
// finds the database as it finds one of this release.
TEST(BackupTest, ACopyOfAnOlderLayoutRestoresAndTellsToUpgrade)
{
    TestDatabase database(QStringLiteral("backup_layouts"));
    EmptyDatabase old(database.db(), database.name() + QStringLiteral("_old"));
    {
        Db db;
        db.open(old.settings());
        test::runSqlScript(db, test::fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
        db.exec(QStringLiteral("insert into student (app_no, fexamregno, frank, fname) values ('100001', 'T1', 1, 'Old')"));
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
    for (const QString& part : {QStringLiteral("restored "), QStringLiteral("the copy is of an older layout (it gives no "
                                                                            "values for "),
                                QStringLiteral("run counsel-upgrade")})
        EXPECT_TRUE(restore.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                   << qPrintable(restore.output);
    EXPECT_EQ(tablesOf(database.db(), copy.name()), tablesOf(database.db(), database.name()));
    for (const QString& table : tablesOf(database.db(), old.name())) {
        SCOPED_TRACE(table.toStdString());
        const auto count = [&](const QString& in) {
            return database.db().queryOne(QStringLiteral("select count(*) from ") + quoted(in) + QLatin1Char('.') +
                                          quoted(table)).at(0);
        };
        EXPECT_EQ(count(copy.name()), count(old.name()));
    }
    const test::ScriptRun upgrade = runOfficeScript(QStringLiteral("upgrade"), {}, copy.settings(), kDeadlineMs);
    EXPECT_EQ(upgrade.exitCode, 0) << qPrintable(upgrade.output);
}

// What a copy could not hold faithfully, or its restore could not take, is named by the backup,
// which writes nothing: a system-versioned table (a plain select reads no history), and a table or
// a column this release's schema does not make (the restore makes the tables from that schema).
TEST(BackupTest, WhatACopyCannotHoldIsNamedAndNothingIsWritten)
{
    struct Case {
        const char* name;
        QStringList statements;
        QStringList told;
    };
    const std::vector<Case> cases = {
        {"a system-versioned table",
         {"create table history (k int primary key, v int) with system versioning", "insert into history values (1, 1)",
          "update history set v = 2"},
         {"holds system-versioned tables", "(history)"}},
        {"a table of its own", {"create table awkward (k int primary key)"},
         {"holds tables or columns this release's schema does not make (awkward)"}},
        {"a column of its own", {"alter table student add column fextra int"},
         {"holds tables or columns this release's schema does not make (student.fextra)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database(QStringLiteral("backup_beyond"));
        for (const QString& statement : c.statements)
            database.db().exec(statement);
        QTemporaryDir folder;
        const Backup backup = backUp(database.settings(), folder.path());
        ASSERT_TRUE(backup.run.finished);
        EXPECT_EQ(backup.run.exitCode, 1) << qPrintable(backup.run.output);
        for (const QString& part : c.told + QStringList{QStringLiteral("nothing was written")})
            EXPECT_TRUE(backup.run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: "
                                                          << qPrintable(backup.run.output);
        EXPECT_EQ(folderEntries(folder.path()), QStringList());
    }
}

// A restore ended by a signal says what the database holds as the server tells it once the
// restore's session is gone, read on its second connection: nothing when no table is there, and
// this release's tables (with the rows up to a line) when they are, never that the database is as
// it was while a table the restore made is there. The signal comes the moment the first table
// appears, and again later while the rows go in.
TEST(BackupTest, ARestoreEndedByASignalSaysWhatTheDatabaseHolds)
{
    TestDatabase database(QStringLiteral("backup_restore_signal"));
    database.db().exec(QStringLiteral("insert into smslog (fmobileno, fmessage) select seq, repeat('m', 400) from "
                                      "seq_1_to_150000"));
    QTemporaryDir folder;
    const Backup backup = backUp(database.settings(), folder.path());
    ASSERT_EQ(backup.run.exitCode, 0) << qPrintable(backup.run.output);
    const auto tablesIn = [&](const QString& name) {
        return database.db()
            .queryOne(QStringLiteral("select count(*) from information_schema.tables where table_schema = ?"), {name})
            .at(0)
            .toInt();
    };
    for (const int tablesFirst : {1, 20}) {
        SCOPED_TRACE(tablesFirst);
        EmptyDatabase target(database.db(), database.name() + QStringLiteral("_signalled"));
        QProcess restore;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, target.settings());
        restore.setProcessEnvironment(env);
        restore.setProcessChannelMode(QProcess::MergedChannels);
        restore.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/restore"), {backup.copy});
        ASSERT_TRUE(restore.waitForStarted(kDeadlineMs));
        const bool made = waitUntil([&] { return tablesIn(target.name()) >= tablesFirst; }, std::chrono::seconds(60));
        ::kill(static_cast<pid_t>(restore.processId()), SIGTERM);
        ASSERT_TRUE(restore.waitForFinished(kDeadlineMs));
        const QString output = QString::fromUtf8(restore.readAll());
        ASSERT_TRUE(made) << qPrintable(output);
        ASSERT_EQ(restore.exitCode(), 128 + SIGTERM) << qPrintable(output);
        // What the words say is what stays.
        QThread::msleep(300);
        const int held = tablesIn(target.name());
        EXPECT_GT(held, 0);
        EXPECT_FALSE(output.contains(QStringLiteral("the database is as it was"))) << qPrintable(output);
        EXPECT_TRUE(output.contains(QStringLiteral("the database holds this release's tables"))) << qPrintable(output);
    }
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

// Every office command's help names the guide it points to by the path it lies at (here the
// tree's, as the tree's scripts set it; installed, the package's documentation folder), says that
// the account needs two connections, and that a signal the command was started ignoring stays
// ignored; and a database the server lacks is told naming that guide by its path.
TEST(BackupTest, EveryCommandsHelpNamesTheGuideByItsPathAndTheTwoConnections)
{
    TestDatabase database(QStringLiteral("backup_help"));
    for (const char* script : {"restore", "backup", "upgrade", "load-round"}) {
        SCOPED_TRACE(script);
        const test::ScriptRun help =
            runOfficeScript(QLatin1String(script), {QStringLiteral("--help")}, database.settings(), kDeadlineMs);
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(help.exitCode, 0) << qPrintable(help.output);
        for (const char* part : {COUNSEL_SOURCE_DIR "/docs/install.md", "The account needs two connections at\nleast",
                                 "A signal the command was started ignoring stays ignored"})
            EXPECT_TRUE(help.output.contains(QLatin1String(part))) << "missing: " << part << "\nin: " << qPrintable(help.output);
    }
    ConnectionSettings missing = database.settings();
    missing.database = QStringLiteral("backup_help_missing");
    const test::ScriptRun run = runOfficeScript(QStringLiteral("backup"), {QDir::tempPath()}, missing, kDeadlineMs);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.output.contains(QStringLiteral("has no database backup_help_missing (a wrong COUNSEL_DB_NAME, or the "
                                                   "database was not made yet: " COUNSEL_SOURCE_DIR
                                                   "/docs/install.md, section 4, makes it)")))
        << qPrintable(run.output);
}

} // namespace
} // namespace counsel
