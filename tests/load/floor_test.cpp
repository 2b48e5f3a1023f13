// The write path's floor (counsel-bench --floor) on a small round of its own: it counts only when
// every copy holds what the capture's does, table by table, so a replay that leaves statements
// out fails; and it refuses to switch the server's general log beside another client.

#include "support/testdatabase.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace counsel {
namespace {

struct FloorRun {
    int exitCode = -1;
    QString output;
};

FloorRun runFloor(const ConnectionSettings& settings, const QString& leftOut = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    if (!leftOut.isEmpty())
        env.insert(QStringLiteral("FLOOR_TEST_DROP"), leftOut);
    QProcess bench;
    bench.setProcessEnvironment(env);
    bench.setProcessChannelMode(QProcess::MergedChannels);
    bench.start(QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--floor"), QStringLiteral("10")});
    FloorRun run;
    if (!bench.waitForStarted(10000) || !bench.waitForFinished(240000)) {
        bench.kill();
        bench.waitForFinished(5000);
        run.output = QStringLiteral("counsel-bench --floor did not end within four minutes");
        return run;
    }
    run.exitCode = bench.exitStatus() == QProcess::NormalExit ? bench.exitCode() : -1;
    run.output = QString::fromLocal8Bit(bench.readAll());
    return run;
}

class WriteFloor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_round = new test::TestDatabase(QStringLiteral("floor"));
        if (!test::loadGeneratedRound(*s_round, {QStringLiteral("--candidates"), QStringLiteral("2000"),
                                                 QStringLiteral("--state"), QStringLiteral("midround"),
                                                 QStringLiteral("--paid"), QStringLiteral("50")})) {
            delete s_round;
            s_round = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_round;
        s_round = nullptr;
    }

    static bool databaseExists(Db& db, const QString& name)
    {
        bool any = false;
        db.queryOne(QStringLiteral("select schema_name from information_schema.schemata where schema_name = ?"), {name}, &any);
        return any;
    }

    static inline test::TestDatabase* s_round = nullptr;
};

// The general log records every session's statements with their values: the floor, which
// switches it for the whole server and empties its table, does not start beside another client.
TEST_F(WriteFloor, RefusesToStartBesideAnotherClient)
{
    ASSERT_TRUE(s_round);
    Db other;
    other.open(test::testServerSettings());
    const FloorRun run = runFloor(s_round->settings());
    EXPECT_EQ(run.exitCode, 2) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("needs the server to itself"))) << run.output.toStdString();
    EXPECT_FALSE(databaseExists(other, s_round->name() + QStringLiteral("_floor_capture")));
    EXPECT_EQ(other.queryOne(QStringLiteral("select @@global.general_log as g")).value(QStringLiteral("g")), QStringLiteral("0"));
}

// With the server to itself: the whole replay equals the capture in every copy; a replay that
// leaves out the seat matrix's updates and the fee instruments is refused, naming both tables.
TEST_F(WriteFloor, CountsOnlyWhenEveryCopyHoldsWhatTheCaptureDoes)
{
    ASSERT_TRUE(s_round);
    s_round->closeConnections();
    struct Case {
        const char* what;
        const char* leftOut;
        int exitCode;
        const char* verdict;
    };
    const Case cases[] = {
        {"every statement replayed", "", 0, "plain equals; kept equals; each equals"},
        {"the seat matrix's updates and the fee instruments left out",
         "^\\s*(update\\s+seatmatrix|insert\\s+(ignore\\s+)?into\\s+studfee)\\b", 1,
         "plain DIFFERS (seatmatrix, studfee); kept equals; each equals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloorRun run = runFloor(s_round->settings(), QLatin1String(c.leftOut));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.verdict))) << run.output.toStdString();
    }
    Db admin;
    admin.open(test::testServerSettings());
    // The log is as the floor found it: off.
    EXPECT_EQ(admin.queryOne(QStringLiteral("select @@global.general_log as g")).value(QStringLiteral("g")), QStringLiteral("0"));
}

} // namespace
} // namespace counsel
