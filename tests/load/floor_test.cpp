// The write path's floor (counsel-bench --floor) on a small round of its own: it counts only when
// every copy holds what the capture's does, table by table, and every way ran as many statements
// of each kind as the capture, so a replay or a timed store copy that leaves statements out fails
// (reads too, which no table shows); and it refuses to switch the server's general log beside
// another client.

#include "support/testdatabase.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <vector>

namespace counsel {
namespace {

struct FloorRun {
    int exitCode = -1;
    QString output;
};

// `leftOut`: the statements the plain replay leaves out; `skipping`: the store ways that leave out
// the seat's check (its reads) before each allotment.
FloorRun runFloor(const ConnectionSettings& settings, const QString& leftOut = {}, const QString& skipping = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    if (!leftOut.isEmpty())
        env.insert(QStringLiteral("FLOOR_TEST_DROP"), leftOut);
    if (!skipping.isEmpty())
        env.insert(QStringLiteral("FLOOR_TEST_SKIP"), skipping);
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

// With the server to itself: the whole replay equals the capture in every copy, and every way ran
// the capture's statements kind by kind. A replay that leaves out the seat matrix's updates and
// the fee instruments is refused, naming both tables; one that leaves out every read, and store
// ways that leave out the seat's check before each allotment, end with the capture's very rows and
// are refused by their statements' count.
TEST_F(WriteFloor, CountsOnlyWhenEveryCopyHoldsWhatTheCaptureDoes)
{
    ASSERT_TRUE(s_round);
    s_round->closeConnections();
    struct Case {
        const char* what;
        const char* leftOut;
        const char* skipping;
        int exitCode;
        const char* verdict;
        std::vector<const char*> counts;
    };
    const Case cases[] = {
        {"every statement replayed", "", "", 0, "plain equals; kept equals; each equals",
         {"plain ran the same; kept ran the same; each ran the same"}},
        {"the seat matrix's updates and the fee instruments left out",
         "^\\s*(update\\s+seatmatrix|insert\\s+(ignore\\s+)?into\\s+studfee)\\b", "", 1,
         "plain DIFFERS (seatmatrix, studfee); kept equals; each equals",
         {"plain RAN OTHERS (insert ", "update ", "kept ran the same; each ran the same"}},
        {"every read left out of the replay", "^\\s*select\\b", "", 1, "plain equals; kept equals; each equals",
         {"plain RAN OTHERS (select 0 of ", "kept ran the same; each ran the same"}},
        {"the seat's check left out by both timed store ways", "", "kept,each", 1,
         "plain equals; kept equals; each equals", {"plain ran the same; kept RAN OTHERS (select ", "each RAN OTHERS (select "}},
        {"the seat's check left out by the way that keeps statements prepared", "", "kept", 1,
         "plain equals; kept equals; each equals", {"plain ran the same; kept RAN OTHERS (select ", "; each ran the same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloorRun run = runFloor(s_round->settings(), QLatin1String(c.leftOut), QLatin1String(c.skipping));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.verdict))) << run.output.toStdString();
        for (const char* count : c.counts)
            EXPECT_TRUE(run.output.contains(QLatin1String(count))) << count << "\n" << run.output.toStdString();
    }
    Db admin;
    admin.open(test::testServerSettings());
    // The log is as the floor found it: off.
    EXPECT_EQ(admin.queryOne(QStringLiteral("select @@global.general_log as g")).value(QStringLiteral("g")), QStringLiteral("0"));
}

} // namespace
} // namespace counsel
