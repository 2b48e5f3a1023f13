#include "common/db.h"

#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace counsel {
namespace {

using test::TestDatabase;
using test::waitUntil;

constexpr int kBackupDeadlineMs = 60'000;
// How long a backup ended from outside may take to end: it waits for nothing but its own
// programs, yet the machine may be busy.
constexpr int kStopDeadlineMs = 20'000;

// scripts/backup into `folder` as an office runs it, on `server`, the variables of `extra` set
// besides; in a process group of its own when `ownGroup`, as a terminal's foreground job is, so
// that Ctrl+C can reach the whole group.
std::unique_ptr<QProcess> startBackup(const ConnectionSettings& server, const QString& folder,
                                      const std::vector<std::pair<QString, QString>>& extra = {}, bool ownGroup = false)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, server);
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (ownGroup)
        process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/backup"), {folder});
    return process;
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The backup ended from outside while its dump waits on a table another session holds: Ctrl+C
// (the signal to the whole foreground group), or INT, TERM or HUP to the script alone. Its session
// on the server is ended at once, not when the table is let go; it says why and that nothing was
// written, and leaves no file, neither a part of a copy nor a whole one.
TEST(BackupTest, EndedFromOutsideItStopsTheDumpAtOnceAndWritesNothing)
{
    struct Case {
        const char* name;
        int signal;
        bool wholeGroup;
        int exitCode;
        QString told;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C", SIGINT, true, 130, "not backed up: Ctrl+C (SIGINT) ended it"},
        {"INT to the script", SIGINT, false, 130, "not backed up: Ctrl+C (SIGINT) ended it"},
        {"TERM to the script", SIGTERM, false, 143, "not backed up: a kill (SIGTERM) ended it"},
        {"HUP to the script", SIGHUP, false, 129,
         "not backed up: the closing of its terminal (SIGHUP) ended it"},
    };
    TestDatabase database(QStringLiteral("backup_signals"));
    Db locker;
    locker.open(database.settings());
    const auto waitingDumps = [&] {
        return database.db()
            .queryOne(QStringLiteral("select count(*) from information_schema.processlist where db = ?"
                                     " and state like 'Waiting for table metadata lock%'"),
                      {database.name()})
            .at(0)
            .toInt();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        locker.exec(QStringLiteral("lock tables student write"));
        const std::unique_ptr<QProcess> backup = startBackup(database.settings(), folder.path(), {}, c.wholeGroup);
        ASSERT_TRUE(backup->waitForStarted(kBackupDeadlineMs));
        const bool waiting = waitUntil([&] { return waitingDumps() == 1; });
        if (!waiting) {
            locker.exec(QStringLiteral("unlock tables"));
            backup->waitForFinished(kBackupDeadlineMs);
            FAIL() << "the dump never waited on the held table:\n" << backup->readAll().toStdString();
        }

        ::kill(c.wholeGroup ? -static_cast<pid_t>(backup->processId()) : static_cast<pid_t>(backup->processId()),
               c.signal);
        const bool stopped = backup->waitForFinished(kStopDeadlineMs);
        // Its session was ended on the server before the command ended, while the table is still held.
        const int leftWaiting = waitingDumps();
        locker.exec(QStringLiteral("unlock tables"));
        if (!stopped && !backup->waitForFinished(kBackupDeadlineMs))
            backup->kill();
        EXPECT_TRUE(stopped) << "the backup waited for its dump to end by itself";
        EXPECT_EQ(leftWaiting, 0) << "the dump's session went on after the backup was ended";
        const QString output = QString::fromUtf8(backup->readAll());
        EXPECT_EQ(backup->exitCode(), c.exitCode) << qPrintable(output);
        for (const QString& part : {c.told, QStringLiteral("nothing was written")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        EXPECT_EQ(folderEntries(folder.path()), QStringList()) << qPrintable(output);
    }

    // Left alone, the same backup writes its copy.
    QTemporaryDir folder;
    const std::unique_ptr<QProcess> backup = startBackup(database.settings(), folder.path());
    ASSERT_TRUE(backup->waitForFinished(kBackupDeadlineMs));
    EXPECT_EQ(backup->exitCode(), 0) << backup->readAll().toStdString();
    EXPECT_EQ(folderEntries(folder.path()).size(), 1);
}

// A backup that cannot start says why in words that are true, and that nothing was written: a
// TLS level that does not exist, an authority's file that is missing, and an account the server
// answered and refused (which is no server that did not answer).
TEST(BackupTest, ARefusedBackupSaysWhyAndThatNothingWasWritten)
{
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> extra;
        bool wrongPassword;
        QStringList told;
        QStringList notTold;
    };
    const std::vector<Case> cases = {
        {"a TLS level that does not exist", {{"COUNSEL_DB_TLS", "bogus"}}, false, {"(environment variable COUNSEL_DB_TLS) is \"bogus\""}, {}},
        {"an authority's file that is missing",
         {{"COUNSEL_DB_TLS", "verify-identity"}, {"COUNSEL_DB_CA", "/nonexistent/counsel/ca.pem"}},
         false,
         {"(environment variable COUNSEL_DB_CA) names /nonexistent/counsel/ca.pem"},
         {}},
        {"a wrong password", {}, true, {"refused the account ", "Access denied"}, {"did not answer", "not the password"}},
    };
    TestDatabase database(QStringLiteral("backup_refused"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ConnectionSettings settings = database.settings();
        if (c.wrongPassword)
            settings.password = QStringLiteral("not the password");
        const std::unique_ptr<QProcess> backup = startBackup(settings, folder.path(), c.extra);
        const bool finished = backup->waitForFinished(kBackupDeadlineMs);
        if (!finished)
            backup->kill();
        ASSERT_TRUE(finished) << "the backup did not end within its deadline";
        const QString output = QString::fromUtf8(backup->readAll());
        EXPECT_EQ(backup->exitCode(), 1) << qPrintable(output);
        for (const QString& part : c.told + QStringList{QStringLiteral("nothing was written")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        for (const QString& part : c.notTold)
            EXPECT_FALSE(output.contains(part)) << qPrintable(output);
        EXPECT_EQ(folderEntries(folder.path()), QStringList()) << qPrintable(output);
    }
}

// A wrong password is an account the server answered and refused, never a server that did not
// answer, in the words of each office script; and a server that is not there did not answer (or,
// to a program on the database layer, could not be reached: nothing listens there).
TEST(OfficeScriptsTest, ARefusedAccountIsToldAsRefusedAndASilentServerAsSilent)
{
    TestDatabase database(QStringLiteral("scripts_accounts"));
    QTemporaryDir emptyRound;
    QTemporaryDir backups;
    struct Script {
        const char* name;
        QStringList arguments;
        const char* prefix;
        const char* nothingDone;
        // On the database layer, which tells a port where nothing listens as a server that
        // could not be reached, not as one that did not answer.
    };
    const std::vector<Script> scripts = {
        {"upgrade", {}, "not upgraded: ", "nothing was changed"},
        {"load-round", {emptyRound.path()}, "load-round: ", "nothing was loaded"},
        {"backup", {backups.path()}, "not backed up: ", "nothing was written"},
    };
    struct Case {
        const char* name;
        bool wrongPassword;
        bool noServer;
        QString told; // "%s" the server as reached
        QString notTold;
    };
    const std::vector<Case> cases = {
        {"a wrong password", true, false, "the database server %s refused the account %u: Access denied", "did not answer"},
        {"no server at the address", false, true, "the database server %s could not be reached: ", "refused"},
    };
    for (const Script& script : scripts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(script.name) + ": " + c.name);
            ConnectionSettings settings = database.settings();
            if (c.wrongPassword)
                settings.password = QStringLiteral("not the password");
            if (c.noServer)
                settings.port = 1; // nothing listens there: the connection is refused by the system
            const test::ScriptRun run = test::runOfficeScript(QLatin1String(script.name), script.arguments, settings, 60000);
            ASSERT_TRUE(run.finished) << "the script did not end within its deadline";
            EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
            const QString told = QLatin1String(script.prefix)
                + QString(c.told)
                      .replace(QStringLiteral("%s"), settings.server + QLatin1Char(':') + QString::number(settings.port))
                      .replace(QStringLiteral("%u"), settings.user)
                      .replace(QStringLiteral("%d"), settings.database);
            for (const QString& part : {told, QString::fromLatin1(script.nothingDone)})
                EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
            EXPECT_FALSE(run.output.contains(c.notTold)) << qPrintable(run.output);
            EXPECT_FALSE(run.output.contains(QStringLiteral("not the password"))) << qPrintable(run.output);
        }
    }
    EXPECT_EQ(folderEntries(backups.path()), QStringList());
}

} // namespace
} // namespace counsel
