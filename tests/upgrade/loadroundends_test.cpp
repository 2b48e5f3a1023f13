// How the round's load ends when it does not end by itself: a signal while its statement waits
// on a table another session holds, a COMMIT whose answer never comes, and an option file of the
// mariadb tools in the office's home, which the load never reads.

#include "common/db.h"

#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace counsel {
namespace {

using test::TestDatabase;

constexpr int kDeadlineMs = 120'000;
const QString kExampleRound = QStringLiteral(COUNSEL_SOURCE_DIR "/db/example-round");
const QStringList kRoundTables = {"control",  "mascategory", "college", "subject",    "seatmatrix",
                                  "coursefee", "coursefee_gen", "masbank", "masdoc",  "masstate",
                                  "masprevsub", "student",   "entoptions"};

// The rows of every table of a round, in one line.
QString roundRowCount(Db& db)
{
    QStringList counts;
    for (const QString& table : kRoundTables)
        counts.append(db.queryOne(QStringLiteral("select count(*) from `%1`").arg(table)).at(0));
    return counts.join(QLatin1Char(' '));
}
const QString kNoRows = QStringLiteral("0 0 0 0 0 0 0 0 0 0 0 0 0");

// scripts/load-round started on `settings` with the variables of `extra`, for a test that acts
// on it while it runs.
void startLoad(QProcess& process, const ConnectionSettings& settings, const QString& folder,
               const std::vector<std::pair<QString, QString>>& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/load-round"), {folder});
}

void endProcess(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// The session of database `name` whose statement waits in `state`; 0 while there is none.
qulonglong waitingSession(Db& db, const QString& name, const QString& state)
{
    const DbRow row = db.queryOne(QStringLiteral("select id from information_schema.processlist where db = ? and state like ?"
                                                 " order by id limit 1"),
                                  {name, state + QLatin1Char('%')});
    return row.size() > 0 ? row.at(0).toULongLong() : 0;
}

// INT, TERM or HUP while the load's insert waits on a table the test holds: the command ends its
// session on the server before it ends, says which signal ended it and that nothing was loaded,
// and exits with 128 and the signal's number; once the table is let go, nothing of the round
// comes into the database.
TEST(LoadRoundEndsTest, ASignalEndsTheSessionFirstAndNothingIsLoaded)
{
    struct Case {
        const char* name;
        int signal;
        QString words;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C", SIGINT, QStringLiteral("load-round: Ctrl+C (SIGINT) ended it")},
        {"a kill", SIGTERM, QStringLiteral("load-round: a kill (SIGTERM) ended it")},
        {"the terminal closed", SIGHUP, QStringLiteral("load-round: the closing of its terminal (SIGHUP) ended it")},
    };
    TestDatabase database(QStringLiteral("loadround_signal"));
    Db locker;
    locker.open(database.settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database.truncateAll();
        locker.exec(QStringLiteral("lock tables student write"));
        QProcess process;
        startLoad(process, database.settings(), kExampleRound);
        qulonglong session = 0;
        const bool waiting = test::waitUntil([&] {
            session = waitingSession(database.db(), database.name(), QStringLiteral("Waiting for table metadata lock"));
            return session != 0 || process.state() == QProcess::NotRunning;
        });
        if (!waiting || session == 0) {
            locker.exec(QStringLiteral("unlock tables"));
            endProcess(process);
            FAIL() << "the load never waited on the held table:\n" << process.readAll().toStdString();
        }
        ::kill(pid_t(process.processId()), c.signal);
        const bool finished = process.waitForFinished(kDeadlineMs);
        // Whether the server still holds the load's session, read before the table is let go.
        const bool sessionGone =
            database.db().queryOne(QStringLiteral("select count(*) from information_schema.processlist where id = ?"),
                                   {session}).at(0) == QLatin1String("0");
        locker.exec(QStringLiteral("unlock tables"));
        endProcess(process);
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_TRUE(finished) << "the load did not end after the signal";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << qPrintable(output);
        EXPECT_EQ(process.exitCode(), 128 + c.signal) << qPrintable(output);
        for (const QString& part : {c.words, QStringLiteral("nothing was loaded")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        EXPECT_TRUE(sessionGone) << "the server still held the load's session once the command had ended";
        // Whatever the session had sent would run now that the table is free.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(roundRowCount(database.db()), kNoRows);
    }
}

// A batch of the round's rows that runs past its bound on the server (max_statement_time, here
// 2 s of COUNSEL_DB_LONG_STATEMENT_TIMEOUT, while it waits on a table the test holds) is ended
// there: the load names that bound and its variable, as the backup and the upgrade do, never
// "the database refused the round", and nothing is loaded.
TEST(LoadRoundEndsTest, AStatementEndedByItsBoundOnTheServerIsToldByThatBound)
{
    constexpr int kLongSeconds = 2;
    TestDatabase database(QStringLiteral("loadround_bound"));
    Db locker;
    locker.open(database.settings());
    locker.exec(QStringLiteral("lock tables student write"));
    QProcess process;
    startLoad(process, database.settings(), kExampleRound,
              {{QStringLiteral("COUNSEL_DB_LONG_STATEMENT_TIMEOUT"), QString::number(kLongSeconds)},
               {QStringLiteral("COUNSEL_DB_LOCK_WAIT_TIMEOUT"), QStringLiteral("60")}});
    const bool finished = process.waitForFinished(kDeadlineMs);
    locker.exec(QStringLiteral("unlock tables"));
    endProcess(process);
    const QString output = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(finished) << "the load did not end";
    EXPECT_EQ(process.exitCode(), 1) << qPrintable(output);
    for (const QString& part :
         {QStringLiteral("ended a statement while the round was being loaded that ran past its bound of %1 s "
                         "(COUNSEL_DB_LONG_STATEMENT_TIMEOUT)")
              .arg(kLongSeconds),
          QStringLiteral("nothing was loaded")})
        EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
    EXPECT_FALSE(output.contains(QLatin1String("refused the round"))) << qPrintable(output);
    EXPECT_EQ(roundRowCount(database.db()), kNoRows);
}

// The COMMIT of the round goes out and its answer never comes: the link freezes while the
// server holds the COMMIT (a backup's commit block), and the server commits once that block is
// let go. The load says that whether the round was loaded is not known, never that nothing was
// loaded; the database then holds the round.
TEST(LoadRoundEndsTest, ACommitWhoseAnswerNeverComesIsToldAsNotKnown)
{
    TestDatabase database(QStringLiteral("loadround_commit"));
    Db& db = database.db();
    test::TestRelay relay(database.settings().port);
    ConnectionSettings throughRelay = database.settings();
    throughRelay.port = relay.port();
    Db backup;
    backup.open(database.settings());
    for (const char* stage : {"start", "flush", "block_ddl", "block_commit"})
        backup.exec(QStringLiteral("backup stage ") + QLatin1String(stage));
    QProcess process;
    startLoad(process, throughRelay, kExampleRound, {{QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QStringLiteral("3")}});
    const bool atCommit = test::waitUntil([&] {
        return db.queryOne(QStringLiteral("select count(*) from information_schema.processlist where db = ?"
                                          " and lower(info) = 'commit'"),
                           {database.name()})
                       .at(0)
                   != QLatin1String("0")
            || process.state() == QProcess::NotRunning;
    });
    relay.freeze();
    backup.exec(QStringLiteral("backup stage end"));
    const bool finished = process.waitForFinished(kDeadlineMs);
    endProcess(process);
    const QString output = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(atCommit) << "the load never came to its COMMIT:\n" << qPrintable(output);
    ASSERT_TRUE(finished) << "the load did not end after its COMMIT's answer was lost";
    EXPECT_NE(process.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("the COMMIT of the round was sent and its answer never came: whether the "
                                               "round was loaded is not known")))
        << qPrintable(output);
    EXPECT_FALSE(output.contains(QStringLiteral("nothing was loaded"))) << qPrintable(output);
    // The server did keep it: "nothing was loaded" would have been a lie.
    EXPECT_TRUE(test::waitUntil([&] {
        return db.queryOne(QStringLiteral("select count(*) from student")).at(0) == QLatin1String("20");
    })) << roundRowCount(db).toStdString();
}

// The mariadb tools' option file in the office's home (~/.my.cnf) with TLS off, another account,
// another server and another folder of sign-in methods: the load reads no such file and loads
// the round into the configured database, as the configured account, over TLS as configured.
TEST(LoadRoundEndsTest, AnOptionFileInTheHomeChangesNothing)
{
    TestDatabase database(QStringLiteral("loadround_home"));
    QTemporaryDir home;
    QFile options(home.filePath(QStringLiteral(".my.cnf")));
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    options.write("[client]\nskip-ssl\nuser=intruder\npassword=not-the-one\nhost=192.0.2.1\nport=1\n"
                  "plugin-dir=" + home.path().toUtf8() + "\ndatabase=mysql\n"
                  "[mariadb-client]\nskip-ssl\nhost=192.0.2.1\n");
    options.close();
    const test::ScriptRun run = test::runOfficeScript(QStringLiteral("load-round"), {kExampleRound},
                                                      database.settings(), kDeadlineMs,
                                                      {{QStringLiteral("HOME"), home.path()}});
    ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);
    EXPECT_TRUE(run.output.contains(QStringLiteral("loaded: control (1 row), "))) << qPrintable(run.output);
    EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("20"));
}

} // namespace
} // namespace counsel
