// The database layer on a three-node cluster: a transaction that another node's commit rolled
// back is never reported as a success, conflicts are absorbed, and a terminal follows a node that
// fails or leaves the primary component.
#include "common/busystep.h"
#include "common/db.h"
#include "common/settings.h"
#include "shell/mdimainmenu.h"

#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace counsel {

using test::TestRelay;
using test::runTestCluster;
using test::testClusterNode;
using test::testClusterSettings;
using test::waitUntil;
using namespace std::chrono_literals;

namespace {

int portOf(const QString& node)
{
    return node.section(QLatin1Char(':'), 1).toInt();
}

// How many times a race below runs: once in an ordinary run, N times with
// COUNSEL_CLUSTER_STRESS=N, to catch what goes wrong once in hundreds of runs on a busy machine.
int stressRounds()
{
    return std::max(1, qEnvironmentVariableIntValue("COUNSEL_CLUSTER_STRESS"));
}

class DbClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_name = QStringLiteral("dbcluster_%1").arg(QCoreApplication::applicationPid());
        Db admin;
        admin.open(testClusterSettings());
        admin.exec(QStringLiteral("drop database if exists `%1`").arg(s_name));
        admin.exec(QStringLiteral("create database `%1`").arg(s_name));
        admin.exec(QStringLiteral("create table `%1`.hot (id int primary key, v int not null, stamp bigint null)").arg(s_name));
    }
    static void TearDownTestSuite()
    {
        try {
            Db admin;
            admin.open(testClusterSettings());
            admin.exec(QStringLiteral("drop database if exists `%1`").arg(s_name));
        } catch (const DbError&) {
        }
    }

    void SetUp() override
    {
        m_node1.open(settings(testClusterNode(1)));
        m_node2.open(settings(testClusterNode(2)));
        // The test's own statements (reads, updates, deletes and inserts) run once their node has
        // applied every commit the cluster made before them. A write that ran on a row as it stood
        // before another node's commit loses the certification to it and is refused with a
        // deadlock: the rows a case starts from, or another terminal's write, would be missing.
        m_node1.exec(QStringLiteral("set session wsrep_sync_wait = 7"));
        m_node2.exec(QStringLiteral("set session wsrep_sync_wait = 7"));
        m_node1.exec(QStringLiteral("delete from hot"));
        m_node1.exec(QStringLiteral("insert into hot (id, v) values (1, 0), (2, 0)"));
    }

    static ConnectionSettings settings(const QString& servers)
    {
        return testClusterSettings(s_name, servers);
    }

    // A terminal on node 1 with a statement cache of `statementCache`, the rows back at 0.
    void openOnNode1(Db& terminal, int statementCache)
    {
        m_node1.exec(QStringLiteral("update hot set v = 0"));
        ConnectionSettings terminalSettings = settings(testClusterNode(1));
        terminalSettings.statementCacheSize = statementCache;
        terminal.open(terminalSettings);
    }

    // The row as node `db` has it, read after the node has applied everything committed before.
    static int valueOn(Db& db, int id)
    {
        return db.queryOne(QStringLiteral("select v from hot where id = ?"), {id})
            .value(QStringLiteral("v"))
            .toInt();
    }

    // A terminal's write as a store runs it: row 1 plus one in a transaction, retried on a lost
    // connection or a failed node; how many times it ran.
    static int addOneToRowOne(Db& terminal)
    {
        int attempts = 0;
        runWithRetry(terminal, [&] {
            ++attempts;
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
            tx.commit();
        });
        return attempts;
    }

    static bool waitSynced(Db& watcher)
    {
        return waitUntil([&] {
            try {
                return watcher.queryOne(QStringLiteral("show status like 'wsrep_local_state_comment'"))
                           .at(1)
                       == QLatin1String("Synced");
            } catch (const DbError&) {
                return false;
            }
        });
    }

    // A terminal whose list names node 3, then node 1, beside a session of the case's own on node
    // 3 (to cut it off from the others); node 3 joins the others again at the end of the case.
    struct TerminalOnNodeThree {
        TerminalOnNodeThree()
        {
            node3.open(settings(testClusterNode(3)));
            terminal.open(settings(testClusterNode(3) + QStringLiteral(", ") + testClusterNode(1)));
        }
        ~TerminalOnNodeThree() { EXPECT_TRUE(runTestCluster({QStringLiteral("reconnect"), QStringLiteral("3")})); }
        TerminalOnNodeThree(const TerminalOnNodeThree&) = delete;
        TerminalOnNodeThree& operator=(const TerminalOnNodeThree&) = delete;
        Db node3;
        Db terminal;
    };

    // A terminal whose list names the three nodes, node 1 first, and its main window on the
    // screen: its keep-alive ticks, and its status bar shows the database's waits.
    struct TerminalOnNodeOne {
        TerminalOnNodeOne()
        {
            db.open(connection);
            clientSettings.connection = connection;
            window = std::make_unique<MdiMainMenu>(terminal, clientSettings, db, QStringLiteral("/nonexistent"));
            window->show();
        }
        const ConnectionSettings connection = settings(
            QStringList{testClusterNode(1), testClusterNode(2), testClusterNode(3)}.join(QStringLiteral(", ")));
        Db db;
        TerminalContext terminal;
        Settings clientSettings;
        test::MessageRecorder messages;
        std::unique_ptr<MdiMainMenu> window;
    };

    // Lets a paused node 1 run again at the end of a case: the next case starts on node 1, which
    // serves again once it has rejoined.
    struct NodeOneResumed {
        NodeOneResumed() = default;
        NodeOneResumed(const NodeOneResumed&) = delete;
        NodeOneResumed& operator=(const NodeOneResumed&) = delete;
        ~NodeOneResumed()
        {
            EXPECT_TRUE(runTestCluster({QStringLiteral("resume"), QStringLiteral("1")}));
            EXPECT_TRUE(waitUntil([] {
                try {
                    Db node;
                    node.open(settings(testClusterNode(1)));
                    return waitSynced(node);
                } catch (const DbError&) {
                    return false;
                }
            }));
        }
    };

    static inline QString s_name;
    Db m_node1;
    Db m_node2;
};

// Node 2 commits a write of row 1 while a terminal on node 1 holds row 1 inside its transaction:
// node 1 rolls the terminal's transaction back and tells it at its next command. The layer must
// hear that and run the operation again, whatever its statement cache closes in between; before,
// a statement closed mid-transaction swallowed it, the rest ran and committed on its own, and
// the first update was lost while the operation reported success.
TEST_F(DbClusterTest, ATransactionAnotherNodeRolledBackIsRunAgainNeverHalfCommitted)
{
    struct Case {
        const char* name;
        int statementCache;
    };
    const std::array cases = {
        Case{"a cache of one statement closes the first inside the transaction", 1},
        Case{"no cache: every statement is closed after it runs", 0},
        Case{"the usual cache", kDefaultStatementCacheSize},
    };
    const int runs = stressRounds() * int(cases.size());
    for (int run = 0; run < runs; ++run) {
        const Case& c = cases[size_t(run) % cases.size()];
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(testing::Message() << "round " << 1 + run / int(cases.size()));
        Db terminal;
        openOnNode1(terminal, c.statementCache);
        int attempts = 0;
        runWithRetry(terminal, [&] {
            ++attempts;
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
            if (attempts == 1) {
                // Another terminal's write: were it refused, that is the test's own failure, never
                // a rollback of the terminal's transaction for the retry around it to run again.
                try {
                    m_node2.exec(QStringLiteral("update hot set v = v + 100 where id = ?"), {1});
                } catch (const DbError& error) {
                    throw std::runtime_error(std::string("node 2 refused the other terminal's write: ") + error.what());
                }
                // Node 1 has applied node 2's write: the terminal's transaction is gone by now.
                EXPECT_TRUE(waitUntil([&] { return valueOn(m_node1, 1) == 100; }));
            }
            terminal.exec(QStringLiteral("update hot set v = v + 10 where id = ?"), {2});
            tx.commit();
        });
        EXPECT_EQ(attempts, 2) << "the rollback was reported and the operation ran again";
        EXPECT_EQ(valueOn(m_node1, 1), 101);
        EXPECT_EQ(valueOn(m_node1, 2), 10) << "the second update committed once, with the first";
    }
}

// The node rolls the terminal's transaction back just before its COMMIT and says nothing: the
// COMMIT would keep nothing while the operation reported success. The transaction's own mark,
// gone with the rest, tells the layer, and the operation runs again.
TEST_F(DbClusterTest, ATransactionTheNodeEndedWithoutAWordIsRunAgain)
{
    for (const int cache : {0, kDefaultStatementCacheSize}) {
        SCOPED_TRACE(cache);
        Db terminal;
        openOnNode1(terminal, cache);
        int attempts = 0;
        runWithRetry(terminal, [&] {
            ++attempts;
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
            if (attempts == 1)
                terminal.endTransactionOnServerBeforeNextCommit();
            tx.commit();
        });
        EXPECT_EQ(attempts, 2) << "the lost transaction was noticed and run again";
        EXPECT_EQ(valueOn(m_node1, 1), 1);
    }
}

// Terminals on all three nodes add to one row at once, as every allotment and fee writes the
// round's control row: the losers of each conflict (at their statements or at COMMIT) run again,
// nothing reaches the caller and no addition is lost or doubled.
TEST_F(DbClusterTest, ConflictsOnOneHotRowFromEveryNodeAreAbsorbed)
{
    constexpr int kTerminals = 9;
    constexpr int kEach = 30;
    std::atomic<int> shown = 0;
    std::atomic<int> reruns = 0;
    std::vector<std::thread> terminals;
    for (int t = 0; t < kTerminals; ++t) {
        terminals.emplace_back([&, t] {
            Db db;
            db.open(settings(testClusterNode(1 + t % 3)));
            for (int i = 0; i < kEach; ++i) {
                try {
                    int attempts = 0;
                    runWithRetry(db, [&] {
                        ++attempts;
                        Db::Transaction tx(db);
                        const int v = db.queryOne(QStringLiteral("select v from hot where id = 1 for update"))
                                          .value(QStringLiteral("v"))
                                          .toInt();
                        db.exec(QStringLiteral("update hot set v = ? where id = 1"), {v + 1});
                        tx.commit();
                    });
                    reruns += attempts - 1;
                } catch (const std::exception& error) {
                    ++shown;
                    ADD_FAILURE() << "shown to the operator: " << error.what();
                }
            }
        });
    }
    for (std::thread& t : terminals)
        t.join();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(valueOn(m_node2, 1), kTerminals * kEach) << "every addition kept once";
    std::printf("conflicts absorbed: %d reruns for %d operations\n", reruns.load(), kTerminals * kEach);
}

// Every terminal's transaction writes a row of its own and then the shared row, on all three
// nodes at once. A node that rolls a transaction back for another node's commit while it
// prepares a statement of it answers the prepare as if nothing had happened: before the checks,
// COMMIT then kept the shared row's update without the terminal's own (seen in four runs of
// five). A transaction is kept whole or not at all: each terminal's row counts what it was told
// succeeded, and the shared row counts them all.
TEST_F(DbClusterTest, ConflictingTransactionsAreKeptWholeOrNotAtAll)
{
    constexpr int kTerminals = 9;
    constexpr int kEach = 60;
    struct Case {
        const char* name;
        int statementCache;
    };
    const std::array cases = {
        Case{"statements kept prepared", kDefaultStatementCacheSize},
        Case{"statements closed after every run", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_node1.exec(QStringLiteral("delete from hot where id >= 100"));
        m_node1.exec(QStringLiteral("update hot set v = 0"));
        for (int t = 0; t < kTerminals; ++t)
            m_node1.exec(QStringLiteral("insert into hot (id, v) values (?, 0)"), {100 + t});
        std::array<std::atomic<int>, kTerminals> told{};
        std::atomic<int> cutShort = 0;
        std::vector<std::thread> terminals;
        for (int t = 0; t < kTerminals; ++t) {
            terminals.emplace_back([&, t] {
                ConnectionSettings s = settings(testClusterNode(1 + t % 3));
                s.statementCacheSize = c.statementCache;
                Db db;
                db.open(s);
                for (int i = 0; i < kEach; ++i) {
                    try {
                        runWithRetry(db, [&] {
                            Db::Transaction tx(db);
                            db.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {100 + t});
                            db.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
                            const int mine = db.queryOne(QStringLiteral("select v from hot where id = ?"), {100 + t})
                                                 .at(0)
                                                 .toInt();
                            if (mine != told[size_t(t)] + 1)
                                ++cutShort;
                            tx.commit();
                        });
                        ++told[size_t(t)];
                    } catch (const std::exception& error) {
                        ADD_FAILURE() << "shown to the operator: " << error.what();
                    }
                }
            });
        }
        for (std::thread& t : terminals)
            t.join();
        int total = 0;
        for (int t = 0; t < kTerminals; ++t) {
            EXPECT_EQ(valueOn(m_node2, 100 + t), told[size_t(t)].load()) << "terminal " << t;
            total += told[size_t(t)];
        }
        EXPECT_EQ(total, kTerminals * kEach);
        EXPECT_EQ(valueOn(m_node2, 1), total) << "no transaction kept in part";
        std::printf("%s: %d transactions found cut short before COMMIT and run again\n", c.name, cutShort.load());
    }
}

// A new connection waits once, so that the check of a write whose COMMIT answer was lost on a
// failed node finds it here; a write transaction waits once at its start; other reads never.
TEST_F(DbClusterTest, AConnectionAndAWriteTransactionWaitForTheClusterOnceOtherReadsDoNot)
{
    Db plain;
    plain.open(testClusterSettings({}, testClusterNode(2)));
    auto causalWaits = [&] {
        return plain.queryOne(QStringLiteral("show global status like 'wsrep_causal_reads'")).at(1).toLongLong();
    };
    const qint64 beforeOpen = causalWaits();
    Db terminal;
    terminal.open(settings(testClusterNode(2)));
    ASSERT_TRUE(terminal.onCluster());
    const qint64 before = causalWaits();
    EXPECT_EQ(before, beforeOpen + 1) << "opening waits once";
    terminal.query(QStringLiteral("select v from hot where id = ?"), {1});
    EXPECT_EQ(causalWaits(), before) << "a list or a board reads without waiting";
    {
        Db::Transaction tx(terminal);
        terminal.queryOne(QStringLiteral("select v from hot where id = ? for update"), {1});
        terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
        tx.commit();
    }
    EXPECT_EQ(causalWaits(), before + 1) << "a write transaction waits once, at its start";
}

// A node killed outright: the terminals on it reconnect to the next node of their list and the
// operation in hand runs there. An address that does not answer at all is passed over.
TEST_F(DbClusterTest, ATerminalFollowsAKilledNodeToTheNextOfItsList)
{
    Db terminal;
    terminal.open(settings(QStringLiteral("127.0.0.1:1, ") + testClusterNode(3) + QStringLiteral(", ")
                           + testClusterNode(1)));
    EXPECT_EQ(terminal.servedBy(), testClusterNode(3));
    ASSERT_TRUE(runTestCluster({QStringLiteral("kill"), QStringLiteral("3")}));
    struct Rejoin {
        ~Rejoin() { EXPECT_TRUE(runTestCluster({QStringLiteral("rejoin"), QStringLiteral("3")})); }
    } rejoin;
    EXPECT_EQ(addOneToRowOne(terminal), 2);
    EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
    EXPECT_EQ(valueOn(m_node1, 1), 1);
}

// A node cut off from the others is no longer part of the primary component: it must not serve,
// since what it holds may already be behind. A list that names only it fails as a lost network.
TEST_F(DbClusterTest, ANodeOutsideThePrimaryComponentDoesNotServe)
{
    Db node3;
    node3.open(settings(testClusterNode(3)));
    node3.exec(QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=1'"));
    struct Reconnect {
        Db& node3;
        ~Reconnect()
        {
            node3.exec(QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=0'"));
            EXPECT_TRUE(waitSynced(node3)) << "node 3 joined the others again";
        }
    } reconnect{node3};
    ASSERT_TRUE(waitUntil([&] {
        return node3.queryOne(QStringLiteral("show status like 'wsrep_ready'")).at(1) == QLatin1String("OFF");
    }));

    Db terminal;
    terminal.open(settings(testClusterNode(3) + QStringLiteral(", ") + testClusterNode(2)));
    EXPECT_EQ(terminal.servedBy(), testClusterNode(2));
    try {
        Db alone;
        alone.open(settings(testClusterNode(3)));
        ADD_FAILURE() << "a node outside the primary component served";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost());
        EXPECT_TRUE(error.text().contains(QLatin1String("not a primary member"))) << error.text().toStdString();
    }
}

// A node cut off from the others (its process runs and it still takes the terminal's statements)
// answers a read with 1047, runs out of the causality wait at a write's start, and answers a
// COMMIT it can no longer send to the others with 1180. Each time the operation goes on at the
// next node of the list with nothing shown, and a write is made exactly once: the COMMIT's fate
// is settled by the landed check, and without one the write is never run again blindly.
TEST_F(DbClusterTest, AnOperationOnACutOffNodeGoesOnAtTheNextNode)
{
    enum class When { Before, AtCommit };
    enum class Landed { NoCheck, Checked };
    struct Case {
        const char* name;
        bool write;
        When cut;
        Landed landed;
        bool succeeds;
    };
    const std::array cases = {
        Case{"a read after the cut", false, When::Before, Landed::NoCheck, true},
        Case{"a write transaction begun after the cut", true, When::Before, Landed::NoCheck, true},
        Case{"a write whose COMMIT the node could not send, checked", true, When::AtCommit, Landed::Checked, true},
        Case{"a write whose COMMIT the node could not send, unchecked", true, When::AtCommit, Landed::NoCheck, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_node1.exec(QStringLiteral("update hot set v = 0"));
        TerminalOnNodeThree onNodeThree;
        Db& node3 = onNodeThree.node3;
        Db& terminal = onNodeThree.terminal;
        ASSERT_EQ(terminal.servedBy(), testClusterNode(3));
        if (c.cut == When::Before) {
            ASSERT_TRUE(runTestCluster({QStringLiteral("isolate"), QStringLiteral("3")}));
        }

        int attempts = 0;
        int landedChecks = 0;
        auto operation = [&] {
            ++attempts;
            if (!c.write)
                return valueOn(terminal, 1);
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
            // The node still takes itself for a member: it learns of the cut while it commits.
            if (c.cut == When::AtCommit && attempts == 1)
                node3.exec(QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=1'"));
            tx.commit();
            return 1;
        };
        bool succeeded = true;
        const auto begun = std::chrono::steady_clock::now();
        try {
            if (c.landed == Landed::NoCheck) {
                runWithRetry(terminal, operation);
            } else {
                runWithRetry(terminal, operation, [&]() -> std::optional<int> {
                    ++landedChecks;
                    if (valueOn(terminal, 1) == 1)
                        return 1;
                    return std::nullopt;
                });
            }
        } catch (const DbError& error) {
            succeeded = false;
            EXPECT_FALSE(c.succeeds) << error.text().toStdString();
            EXPECT_FALSE(error.isBusy()) << "never told as a candidate served elsewhere";
            EXPECT_EQ(error.statement(), QLatin1String("commit")) << error.text().toStdString();
        }
        std::printf("%s: %.1f s until the operation ended\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        EXPECT_EQ(succeeded, c.succeeds);
        EXPECT_EQ(attempts, c.succeeds ? 2 : 1);
        EXPECT_EQ(landedChecks, c.landed == Landed::Checked ? 1 : 0);
        if (c.succeeds) {
            EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
        }
        EXPECT_EQ(valueOn(m_node1, 1), c.write && c.succeeds ? 1 : 0) << "written once, or not at all";
    }
}

// A write outside a transaction commits as it runs, so an answer lost with it leaves its fate as
// unknown as a lost COMMIT's: the node that answers 1180 as it leaves the primary component may
// have sent the write to the others first. Each write stamps its row and is looked up by its
// stamp at the next node before it runs again, never sent again blind: made exactly once. Before,
// a 1180 or a lost link at such a write ran it again at once, and a write the others had kept
// was made twice.
TEST_F(DbClusterTest, AWriteOutsideATransactionIsLookedUpNotSentAgainWhenItsNodeLeavesThePrimaryComponent)
{
    struct Case {
        const char* name;
        // Node 3 is cut off just before the write (it learns of the cut as it replicates the
        // write, and answers 1180), else just after the write was kept, its answer lost.
        bool cutBefore;
        int attempts;
    };
    const std::array cases = {
        Case{"a write the node could not send to the others", true, 2},
        Case{"a write the cluster kept, its answer lost as its node is cut off", false, 1},
    };
    qint64 mark = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_node1.exec(QStringLiteral("update hot set v = 0, stamp = null"));
        TerminalOnNodeThree onNodeThree;
        Db& node3 = onNodeThree.node3;
        Db& terminal = onNodeThree.terminal;
        ASSERT_EQ(terminal.servedBy(), testClusterNode(3));
        const QString isolate = QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=1'");
        constexpr int kWrites = 3;
        for (int write = 1; write <= kWrites; ++write) {
            ++mark;
            int attempts = 0;
            int lookUps = 0;
            int firstError = 0;
            const bool cutNow = write == 2;
            if (cutNow && c.cutBefore)
                node3.exec(isolate);
            if (cutNow && !c.cutBefore)
                terminal.loseNextWriteAnswer();
            try {
                runWithRetry(
                    terminal,
                    [&] {
                        ++attempts;
                        try {
                            return terminal.exec(QStringLiteral("update hot set v = v + 1, stamp = ? where id = 1"), {mark});
                        } catch (const DbError& error) {
                            if (attempts == 1) {
                                firstError = error.nativeError();
                                if (!c.cutBefore)
                                    node3.exec(isolate);
                            }
                            throw;
                        }
                    },
                    [&]() -> std::optional<qint64> {
                        ++lookUps;
                        if (terminal.queryRow(QStringLiteral("select id from hot where id = 1 and stamp = ?"), {mark}))
                            return 1;
                        return std::nullopt;
                    });
            } catch (const std::exception& error) {
                ADD_FAILURE() << "write " << write << " shown to the operator: " << error.what();
            }
            std::printf("%s, write %d: %d runs, %d look-ups, first error %d, made at %s\n", c.name, write, attempts,
                        lookUps, firstError, qPrintable(terminal.servedBy()));
            if (cutNow) {
                if (c.cutBefore) {
                    EXPECT_EQ(firstError, 1180) << "the node learnt of the cut as it sent the write";
                }
                EXPECT_EQ(attempts, c.attempts);
                EXPECT_EQ(lookUps, 1) << "looked up before it ran again";
                EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
            } else {
                EXPECT_EQ(attempts, 1);
                EXPECT_EQ(lookUps, 0);
            }
            EXPECT_EQ(valueOn(m_node1, 1), write) << "each write made exactly once";
        }
    }
}

// The first node of a terminal's list is cut off just as the terminal connects (the registration
// form renews its connection before every write). For its first seconds the node still takes
// itself for a member: it may pass the health check, its causality wait may pass or run out (as
// the lock wait 1205, which the connect used to hand back as a raw box), and a COMMIT on it fails
// only once it finds out. Whichever it meets, the terminal connects, and its next write is made
// once, at the next node, with nothing shown.
TEST_F(DbClusterTest, AConnectionMadeAsItsNodeIsCutOffServesItsWriteAtTheNextNode)
{
    Db node3;
    node3.open(settings(testClusterNode(3)));
    struct Reconnect {
        ~Reconnect() { EXPECT_TRUE(runTestCluster({QStringLiteral("reconnect"), QStringLiteral("3")})); }
    } reconnect;
    node3.exec(QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=1'"));
    Db terminal;
    try {
        terminal.open(settings(testClusterNode(3) + QStringLiteral(", ") + testClusterNode(1)));
        runWithRetry(
            terminal,
            [&] {
                Db::Transaction tx(terminal);
                terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
                tx.commit();
                return 1;
            },
            [&]() -> std::optional<int> {
                if (valueOn(terminal, 1) == 1)
                    return 1;
                return std::nullopt;
            });
    } catch (const std::exception& error) {
        FAIL() << "shown to the operator: " << error.what();
    }
    EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
    EXPECT_EQ(valueOn(m_node1, 1), 1) << "written once";
}

// A paused node (its process stopped) still takes connections, since the system accepts them
// for it, and then answers nothing. A terminal on it finds out by its read time-out; it then
// goes on at the next node of its list and tries the paused one last, instead of waiting out
// the connect time-out there first. It comes back to the paused node only to end the session it
// left there, within the health check's short wait.
TEST_F(DbClusterTest, ATerminalOnAPausedNodeReconnectsToTheOthersFirst)
{
    TestRelay link(portOf(testClusterNode(2)));
    const QString throughLink = QStringLiteral("127.0.0.1:%1").arg(link.port());
    ConnectionSettings terminalSettings =
        settings(throughLink + QStringLiteral(", ") + testClusterNode(1) + QStringLiteral(", ") + testClusterNode(3));
    terminalSettings.readTimeoutSeconds = 2;
    Db reader;
    reader.open(terminalSettings);
    Db writer;
    writer.open(terminalSettings);
    ASSERT_EQ(reader.servedBy(), throughLink);
    ASSERT_EQ(writer.servedBy(), throughLink);
    ASSERT_EQ(link.linksMade(), 2);

    ASSERT_TRUE(runTestCluster({QStringLiteral("pause"), QStringLiteral("2")}));
    struct Resume {
        ~Resume() { EXPECT_TRUE(runTestCluster({QStringLiteral("resume"), QStringLiteral("2")})); }
    } resume;
    // The others have left node 2 behind (writes wait for it until then).
    ASSERT_TRUE(waitUntil([&] {
        return m_node1.queryOne(QStringLiteral("show status like 'wsrep_cluster_size'")).at(1) == QLatin1String("2");
    }));

    int readAttempts = 0;
    const auto begun = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lost;
    std::chrono::steady_clock::time_point again;
    const int read = runWithRetry(reader, [&] {
        if (++readAttempts == 2)
            again = std::chrono::steady_clock::now();
        try {
            return valueOn(reader, 1);
        } catch (const DbError&) {
            lost = std::chrono::steady_clock::now();
            throw;
        }
    });
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(read, 0);
    const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("a read on the paused node ended at the next node after %.3f s: the read's wait %.3f s, the reconnect "
                "%.3f s, the read at the next node %.3f s (read time-out %d s and margin)\n",
                seconds(took), seconds(lost - begun), seconds(again - lost), seconds(begun + took - again),
                terminalSettings.readTimeoutSeconds);
    // The bound an operator meets, and where the time goes: the read's wait, its time-out and
    // the socket's margin (7 s here, to the millisecond); the reconnect, which is the next node's
    // connect and set-up (0.02 s on a quiet machine) and then the paused node's health check,
    // waited out in full to end the session left there (kNodeProbeSeconds, a fixed 2 s: the
    // node says nothing); then the read at the next node. Nothing else waits on the way: no pause
    // between the tries. What a busy machine adds is the connect, the set-up and the read's work
    // (0.5 s at load 12 to 17 on 8 cores, where a margin of 0.5 s once failed by 4 ms): two
    // seconds leave it its room.
    EXPECT_LT(took, std::chrono::seconds(terminalSettings.readTimeoutSeconds + 5 + kNodeProbeSeconds) + 2s);
    EXPECT_EQ(addOneToRowOne(writer), 2);
    EXPECT_EQ(readAttempts, 2);
    EXPECT_EQ(reader.servedBy(), testClusterNode(1)) << "the next node of the list";
    EXPECT_EQ(writer.servedBy(), testClusterNode(1));
    EXPECT_EQ(valueOn(m_node1, 1), 1);
    EXPECT_EQ(link.linksMade(), 4) << "each terminal came back to the paused node once, to end its session there, "
                                      "and never tried it before the others";
}

// A node that has just failed takes others with it for a moment: the cluster stalls until it has
// left, and a paused node comes back still believing it serves. So the node an operation went on
// at may fail too before the operation is through. On a cluster the operation goes on at each node
// of the list once before the operator is told the network is gone; it used to be told at the
// second lost connection while a third node served. A lost COMMIT answer whose question fails at
// the next node is asked again at the one after, never taken as a failure nor run again blindly.
TEST_F(DbClusterTest, AnOperationGoesOnAtEveryNodeOfTheListOnceBeforeTheOperatorIsTold)
{
    TestRelay toNode2(portOf(testClusterNode(2)));
    TestRelay toNode3(portOf(testClusterNode(3)));
    const QString viaNode2 = QStringLiteral("127.0.0.1:%1").arg(toNode2.port());
    const QString viaNode3 = QStringLiteral("127.0.0.1:%1").arg(toNode3.port());
    // Cuts the link the terminal is on, as a node that stops answering.
    auto cutServing = [&](const Db& terminal) {
        if (terminal.servedBy() == viaNode2)
            toNode2.freeze();
        else if (terminal.servedBy() == viaNode3)
            toNode3.freeze();
    };
    auto terminalSettings = [&](const QStringList& servers) {
        ConnectionSettings s = settings(servers.join(QStringLiteral(", ")));
        s.readTimeoutSeconds = 1;
        return s;
    };

    struct Case {
        const char* name;
        QStringList servers;
        int answerLostAt; // the run whose COMMIT answer is lost (0: none); its landing is asked
        bool landedQuestionCut; // the first landing question loses its node too
        int attempts;
        int landedChecks;
        bool told;
    };
    const std::array cases = {
        Case{"the second node fails too: the third serves", {viaNode2, viaNode3, testClusterNode(1)}, 0, false, 3, 0, false},
        // As a counter in the load run: its node paused, and at the next one its COMMIT answer lost.
        Case{"a node fails, then the COMMIT answer at the next is lost: its landing is read at the third",
             {viaNode2, viaNode3, testClusterNode(1)}, 2, false, 2, 1, false},
        Case{"the landing question fails at the second node: asked again at the third",
             {viaNode2, viaNode3, testClusterNode(1)}, 1, true, 1, 2, false},
        Case{"every node of a list of two fails in turn: told once each has had its run after the first loss",
             {viaNode2, viaNode3}, 0, false, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_node1.exec(QStringLiteral("update hot set v = 0"));
        Db terminal;
        terminal.open(terminalSettings(c.servers));
        ASSERT_EQ(terminal.servedBy(), viaNode2);
        int attempts = 0;
        int landedChecks = 0;
        auto operation = [&] {
            ++attempts;
            Db::Transaction tx(terminal);
            const bool losesAnswer = attempts == c.answerLostAt;
            if (!losesAnswer && terminal.servedBy() != testClusterNode(1))
                cutServing(terminal);
            terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
            if (losesAnswer)
                terminal.loseNextCommitAnswer();
            tx.commit();
            return 1;
        };
        bool told = false;
        try {
            if (c.answerLostAt > 0) {
                runWithRetry(terminal, operation, [&]() -> std::optional<int> {
                    ++landedChecks;
                    if (landedChecks == 1 && c.landedQuestionCut)
                        cutServing(terminal);
                    if (valueOn(terminal, 1) == 1)
                        return 1;
                    return std::nullopt;
                });
            } else {
                runWithRetry(terminal, operation);
            }
        } catch (const ConnectionRetryFailed&) {
            told = true;
        }
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(landedChecks, c.landedChecks);
        if (!c.told) {
            EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
        }
        EXPECT_EQ(valueOn(m_node1, 1), c.told ? 0 : 1) << "written once, or not at all";
    }
}

// The link to node 2 is cut while the terminal holds row 1 there; the terminal comes back on
// node 1 (its list now names node 1 first). Node 2 still holds the old session and its lock;
// the terminal asks node 2 to end it, so that nobody waits for the idle time-out.
TEST_F(DbClusterTest, TheSessionLeftBehindIsEndedOnTheNodeThatHeldIt)
{
    TestRelay link(portOf(testClusterNode(2)));
    const QString throughLink = QStringLiteral("127.0.0.1:%1").arg(link.port());
    ConnectionSettings first = settings(throughLink);
    first.readTimeoutSeconds = 1;
    Db terminal;
    terminal.open(first);
    const qulonglong leftBehind = terminal.connectionId();
    try {
        Db::Transaction tx(terminal);
        terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {1});
        link.freeze();
        terminal.exec(QStringLiteral("update hot set v = v + 1 where id = ?"), {2});
        ADD_FAILURE() << "the frozen link answered";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost());
    }
    bool held = false;
    m_node2.queryOne(QStringLiteral("select id from information_schema.processlist where id = ?"), {leftBehind}, &held);
    ASSERT_TRUE(held) << "node 2 still holds the cut session";

    // Node 1 serves now; a new link through the relay still reaches node 2.
    ConnectionSettings second = settings(testClusterNode(1) + QStringLiteral(", ") + throughLink);
    terminal.open(second);
    EXPECT_EQ(terminal.servedBy(), testClusterNode(1));
    EXPECT_TRUE(waitUntil([&] {
        bool still = false;
        m_node2.queryOne(QStringLiteral("select id from information_schema.processlist where id = ?"), {leftBehind},
                         &still);
        return !still;
    })) << "the left-behind session was ended on node 2";
}

// A terminal on node 1 when node 1 is paused, its window idle: the keep-alive finds the node
// silent within its own short bound, so the window never stops drawing (it used to stop for the
// whole read time-out); the next look-up goes on at the next node at once, without reaching the
// paused node again to end an idle session there, and Re-Connect, which starts from the top of
// the list, passes the silent node over instead of spending its health check there.
TEST_F(DbClusterTest, AnIdleWindowOnAPausedNodeKeepsTickingAndItsNextLookUpGoesOnAtOnce)
{
    TerminalOnNodeOne onNodeOne;
    Db& terminalDb = onNodeOne.db;
    MdiMainMenu& window = *onNodeOne.window;
    const test::MessageRecorder& messages = onNodeOne.messages;
    ASSERT_EQ(terminalDb.servedBy(), testClusterNode(1));

    ASSERT_TRUE(runTestCluster({QStringLiteral("pause"), QStringLiteral("1")}));
    const NodeOneResumed resume;

    const std::chrono::milliseconds gap = test::longestLoopGap(5s);
    std::printf("longest pause of the window's loop with its node paused: %lld ms\n",
                static_cast<long long>(gap.count()));
    EXPECT_LT(gap, 2s);
    EXPECT_FALSE(terminalDb.isOpen()) << "the keep-alive let the silent node go";
    EXPECT_TRUE(messages.texts().isEmpty()) << "keep-alive failures are silent";

    // The others have left node 1 behind (until then the cluster waits for it).
    ASSERT_TRUE(waitUntil([&] {
        return m_node2.queryOne(QStringLiteral("show status like 'wsrep_cluster_size'")).at(1) == QLatin1String("2");
    }));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(runWithRetry(terminalDb, [&] { return valueOn(terminalDb, 1); }), 0);
    const auto lookUp = std::chrono::steady_clock::now() - begun;
    std::printf("the next look-up took %.2f s\n", std::chrono::duration<double>(lookUp).count());
    EXPECT_LT(lookUp, std::chrono::seconds(kNodeProbeSeconds)) << "a try at the paused node costs its health check";
    EXPECT_EQ(terminalDb.servedBy(), testClusterNode(2));

    const auto reconnecting = std::chrono::steady_clock::now();
    window.reconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - reconnecting, std::chrono::seconds(kNodeProbeSeconds));
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Connected!!")});
    EXPECT_EQ(terminalDb.servedBy(), testClusterNode(2)) << "the silent node is tried last";
}

// The time the cluster's nodes wait for a silent node before they suspect it, as node `db` runs
// with it (evs.suspect_timeout among its provider options, "PT5S").
std::chrono::milliseconds suspectTime(Db& db)
{
    const QString options =
        db.queryOne(QStringLiteral("show variables like 'wsrep_provider_options'")).at(1);
    const QString setting =
        options.section(QStringLiteral("evs.suspect_timeout = "), 1).section(QLatin1Char(';'), 0, 0).trimmed();
    bool ok = false;
    const double seconds = setting.startsWith(QStringLiteral("PT")) && setting.endsWith(QLatin1Char('S'))
        ? setting.mid(2, setting.size() - 3).toDouble(&ok)
        : 0;
    if (!ok || seconds <= 0)
        throw std::runtime_error("no evs.suspect_timeout in the provider options: " + options.toStdString());
    return std::chrono::milliseconds(std::lround(seconds * 1000));
}

// A terminal on node 1 when node 1 hangs, and a look-up a second later. By then the window's
// keep-alive has found the node silent and let it go (or it does so first, while the key waits
// in the window's queue), so the look-up goes to node 2. Node 2 answers once the other nodes
// have agreed that node 1 is gone: they suspect a node silent for the suspect time (5 s in
// scripts/cluster) and look every half second, so with the new view that is within the suspect
// time and 2 s of the hang (2.5 to 3.8 s with a 2 s suspect time, 4.4 to 7.1 s with 5 s). The
// window takes no key while the look-up waits, and shows that it waits: since the look-up starts
// once the keep-alive's 1.5 s have passed, the window stops for the suspect time and half a
// second at most.
TEST_F(DbClusterTest, ALookUpASecondAfterItsNodeHangsIsAnsweredByTheNextWithinTheSuspectTimeAndTwoSeconds)
{
    const std::chrono::milliseconds suspect = suspectTime(m_node2);
    const std::chrono::milliseconds kAnsweredWithin = suspect + 2s;
    const std::chrono::milliseconds kWindowStopsAtMost = kAnsweredWithin - 1500ms;
    constexpr auto kLookUpAfter = 1s;
    TerminalOnNodeOne onNodeOne;
    Db& terminalDb = onNodeOne.db;
    MdiMainMenu& window = *onNodeOne.window;
    const test::MessageRecorder& messages = onNodeOne.messages;
    ASSERT_EQ(terminalDb.servedBy(), testClusterNode(1));
    QStringList barShown;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
        if (!message.isEmpty())
            barShown.append(message);
    });

    ASSERT_TRUE(runTestCluster({QStringLiteral("pause"), QStringLiteral("1")}));
    const auto paused = std::chrono::steady_clock::now();
    const NodeOneResumed resume;

    std::optional<int> found;
    std::chrono::steady_clock::duration askedAt{};
    std::chrono::steady_clock::duration answeredAt{};
    const std::chrono::milliseconds gap = test::longestLoopGap(
        10s, [&] { return std::chrono::steady_clock::now() - paused >= kLookUpAfter && !terminalDb.isOpen(); },
        [&] {
            askedAt = std::chrono::steady_clock::now() - paused;
            try {
                found = runWithRetry(terminalDb, [&] { return valueOn(terminalDb, 1); });
            } catch (const std::exception& error) {
                ADD_FAILURE() << "shown to the operator: " << error.what();
            }
            answeredAt = std::chrono::steady_clock::now() - paused;
        });
    const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("a look-up %.2f s after its node hung was answered at %.2f s (suspect time %.1f s); the window's "
                "longest stop %lld ms\n",
                seconds(askedAt), seconds(answeredAt), seconds(suspect), static_cast<long long>(gap.count()));
    ASSERT_EQ(found, std::optional<int>(0)) << "the look-up came due and was answered";
    EXPECT_EQ(terminalDb.servedBy(), testClusterNode(2));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    // Half a second for the slack of a busy machine on top of each bound.
    EXPECT_LT(answeredAt, kAnsweredWithin + 500ms);
    EXPECT_LT(gap, kWindowStopsAtMost + 500ms);
    if (answeredAt - askedAt > 1200ms) {
        EXPECT_TRUE(barShown.contains(DatabaseWaitDisplay::waitText(1))) << barShown.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty()) << "the wait's message went with it";
}

// Cuts nodes 2 and 3 off from the others at once, so that no node is left in a primary
// component (each holds one of the three members of the last one), and lets them reach the
// others again, which gives the three their primary component back.
class NoPrimaryComponent {
public:
    explicit NoPrimaryComponent(const ConnectionSettings& node2, const ConnectionSettings& node3)
    {
        m_node2.open(node2);
        m_node3.open(node3);
        isolate(true);
    }
    ~NoPrimaryComponent()
    {
        heal();
        EXPECT_TRUE(waitUntil([&] {
            try {
                return status(m_node2, "wsrep_cluster_status") == QLatin1String("Primary")
                    && status(m_node3, "wsrep_cluster_status") == QLatin1String("Primary")
                    && status(m_node2, "wsrep_cluster_size") == QLatin1String("3")
                    && status(m_node2, "wsrep_local_state_comment") == QLatin1String("Synced")
                    && status(m_node3, "wsrep_local_state_comment") == QLatin1String("Synced");
            } catch (const DbError&) {
                return false;
            }
        })) << "the three nodes one primary component again";
    }
    NoPrimaryComponent(const NoPrimaryComponent&) = delete;
    NoPrimaryComponent& operator=(const NoPrimaryComponent&) = delete;

    // Safe from another thread while the case's terminal waits; called once more at the end.
    void heal()
    {
        std::lock_guard lock(m_healing);
        if (!m_isolated)
            return;
        isolate(false);
    }

    static QString status(Db& node, const char* name)
    {
        return node
            .queryOne(QStringLiteral("select variable_value from information_schema.global_status where variable_name = ?"),
                      {QString::fromLatin1(name)})
            .at(0);
    }

private:
    void isolate(bool on)
    {
        const QString option = QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=%1'").arg(on ? 1 : 0);
        m_node2.exec(option);
        m_node3.exec(option);
        m_isolated = on;
    }

    std::mutex m_healing;
    Db m_node2;
    Db m_node3;
    bool m_isolated = false;
};

// No node serves while the cluster has no primary component: each refuses a statement with 1047,
// and that statement was never applied. A terminal's write then waits, its wait shown on the
// window's status bar and the window drawing and answering meanwhile, and is made once, as soon as the nodes have their primary component back;
// the operator is told nothing. Before, the terminal went through the three nodes in a moment,
// found each refusing, and showed "Check for Network Connection!!" although every node answered.
TEST_F(DbClusterTest, AWriteWaitsWhileNoNodeIsPrimaryAndIsMadeOnceWhenOneIs)
{
    TerminalOnNodeOne onNodeOne;
    Db& terminalDb = onNodeOne.db;
    MdiMainMenu& window = *onNodeOne.window;
    const test::MessageRecorder& messages = onNodeOne.messages;
    QStringList barShown;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
        if (!message.isEmpty())
            barShown.append(message);
    });
    m_node1.exec(QStringLiteral("update hot set v = 0"));
    // Its reads need no causality wait, which a node outside the primary component runs out of.
    Db watcher;
    watcher.open(settings(testClusterNode(1)));
    constexpr auto kHealedAfter = 3s;
    std::chrono::steady_clock::duration waited{};
    qint64 windowStopped = 0;
    int attempts = 0;
    {
        NoPrimaryComponent cut(settings(testClusterNode(2)), settings(testClusterNode(3)));
        ASSERT_TRUE(waitUntil([&] {
            return NoPrimaryComponent::status(watcher, "wsrep_cluster_status") != QLatin1String("Primary");
        })) << "node 1 left alone";
        std::thread healer([&] {
            std::this_thread::sleep_for(kHealedAfter);
            cut.heal();
        });
        const auto begun = std::chrono::steady_clock::now();
        const test::TickProbe probe;
        try {
            attempts = addOneToRowOne(terminalDb);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "shown to the operator: " << error.what();
        }
        waited = std::chrono::steady_clock::now() - begun;
        windowStopped = probe.largestGapMs();
        healer.join();
    }
    std::printf("a write sent while no node was primary, healed after %lld s, was made after %.2f s in %d runs; the "
                "window's longest stop %lld ms\n",
                static_cast<long long>(kHealedAfter.count()), std::chrono::duration<double>(waited).count(), attempts,
                static_cast<long long>(windowStopped));
    // The window drew and answered through the wait: its own timer ticked on.
    EXPECT_LT(windowStopped, 1000);
    EXPECT_GE(waited, kHealedAfter - 500ms) << "it waited for the cluster";
    EXPECT_EQ(valueOn(m_node1, 1), 1) << "made exactly once";
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(barShown.contains(DatabaseWaitDisplay::waitText(2))) << barShown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty()) << "the wait's message went with it";
}

// The same wait on a list whose other two nodes take a connection and never answer (hung hosts;
// over TLS, as the cluster's nodes take clients): each round of the wait tries them, and each try
// waits out its health check; a terminal that was on one of them first loses its link there and
// leaves its session behind on it. On a busy counter PC a try takes its time on the client too
// (a TLS link's set-up, its close): here the answer to each try's health check is taken 0.7 s
// late. The window draws and answers through those tries as through the rest of the wait: its own
// timer never stops for more than a moment. Before, the tries ran on the window's thread and
// stopped the window for most of a second or more at every round.
TEST_F(DbClusterTest, TheWaitForAPrimaryComponentKeepsTheWindowGoingWhileItTriesNodesThatNeverAnswer)
{
    struct Case {
        const char* name;
        bool onAHungNode; // the terminal is on the first hung node when it hangs
    };
    const Case cases[] = {
        {"the terminal on the node that stays", false},
        {"the terminal on a node that hangs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRelay hungA(portOf(testClusterNode(2)));
        TestRelay hungB(portOf(testClusterNode(3)));
        const QString viaA = QStringLiteral("127.0.0.1:%1").arg(hungA.port());
        const QString viaB = QStringLiteral("127.0.0.1:%1").arg(hungB.port());
        ConnectionSettings connection =
            settings((c.onAHungNode ? QStringList{viaA, viaB, testClusterNode(1)} : QStringList{testClusterNode(1), viaA, viaB})
                         .join(QStringLiteral(", ")));
        // A statement on a hung node is given up in seconds.
        connection.readTimeoutSeconds = 2;
        ASSERT_NE(connection.tls, DbTls::Off) << "the nodes take TLS clients";
        m_node1.exec(QStringLiteral("update hot set v = 0"));
        Db terminalDb;
        terminalDb.open(connection);
        ASSERT_EQ(terminalDb.servedBy(), c.onAHungNode ? viaA : testClusterNode(1));
        TerminalContext terminal;
        Settings clientSettings;
        clientSettings.connection = connection;
        const test::MessageRecorder messages;
        MdiMainMenu window(terminal, clientSettings, terminalDb, QStringLiteral("/nonexistent"));
        window.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
        window.show();
        hungA.hang();
        hungB.hang();
        Db watcher;
        watcher.open(settings(testClusterNode(1)));
        // Two rounds of tries to the hung nodes at least, after a lost statement's wait.
        const auto healedAfter = c.onAHungNode ? 15s : 7s;
        qint64 windowStopped = 0;
        int attempts = 0;
        std::atomic<int> slowTries = 0;
        {
            NoPrimaryComponent cut(settings(testClusterNode(2)), settings(testClusterNode(3)));
            ASSERT_TRUE(waitUntil([&] {
                return NoPrimaryComponent::status(watcher, "wsrep_cluster_status") != QLatin1String("Primary");
            })) << "node 1 left alone";
            terminalDb.setStatementObserver([&](const QString& name) {
                if (name.startsWith(QLatin1String("select (select variable_value"))) {
                    ++slowTries;
                    std::this_thread::sleep_for(700ms);
                }
            });
            std::thread healer([&] {
                std::this_thread::sleep_for(healedAfter);
                cut.heal();
            });
            const test::TickProbe probe;
            try {
                attempts = addOneToRowOne(terminalDb);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "shown to the operator: " << error.what();
            }
            windowStopped = probe.largestGapMs();
            terminalDb.setStatementObserver({});
            healer.join();
        }
        EXPECT_GE(slowTries.load(), 2) << "the wait made no tries";
        std::printf("%s: a write that waited for a primary component while two nodes of its list never answered was "
                    "made in %d runs; the window's longest stop %lld ms; links to the hung nodes %d and %d\n",
                    c.name, attempts, static_cast<long long>(windowStopped), hungA.linksMade(), hungB.linksMade());
        EXPECT_GE(hungA.linksMade() + hungB.linksMade(), 4) << "the hung nodes were not tried at every round";
        EXPECT_LT(windowStopped, 500) << "the window stopped";
        EXPECT_EQ(valueOn(m_node1, 1), 1) << "made exactly once";
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
        hungA.resume();
        hungB.resume();
    }
}

// A cluster that stays without a primary component past the terminal's bound
// (noPrimaryWaitSeconds): the operation is given up as a lost network then, and not before.
TEST_F(DbClusterTest, AnOperationIsGivenUpAsALostNetworkOnlyOnceTheWaitForAPrimaryComponentRunsOut)
{
    ConnectionSettings connection =
        settings(QStringList{testClusterNode(1), testClusterNode(2), testClusterNode(3)}.join(QStringLiteral(", ")));
    connection.noPrimaryWaitSeconds = 3;
    Db terminal;
    terminal.open(connection);
    Db watcher;
    watcher.open(settings(testClusterNode(1)));
    NoPrimaryComponent cut(settings(testClusterNode(2)), settings(testClusterNode(3)));
    ASSERT_TRUE(waitUntil([&] {
        return NoPrimaryComponent::status(watcher, "wsrep_cluster_status") != QLatin1String("Primary")
            && NoPrimaryComponent::status(watcher, "wsrep_cluster_size") == QLatin1String("1");
    })) << "node 1 left alone";
    const auto begun = std::chrono::steady_clock::now();
    bool gaveUp = false;
    try {
        runWithRetry(terminal, [&] { return valueOn(terminal, 1); });
    } catch (const ConnectionRetryFailed&) {
        gaveUp = true;
    } catch (const DbError& error) {
        ADD_FAILURE() << "not told as a lost network: " << error.text().toStdString();
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    std::printf("with no primary component, the operation was given up after %.2f s (bound 3 s)\n",
                std::chrono::duration<double>(took).count());
    EXPECT_TRUE(gaveUp);
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 3s + std::chrono::seconds(3 * kNodeProbeSeconds)) << "the last round of tries ends within its probes";
}

// Node 3 hangs for exactly the suspect time while terminals on nodes 1 and 2 write without a
// pause: the hang that most often takes the healthy nodes out of the primary component for a few
// seconds as the hung node comes back. Whatever the cluster does, no terminal on a healthy node
// is told anything, and every write is made once. Not every hang takes them out (about half do):
// the hangs go on past the first three until one has, while the writers wrote and were refused for
// it, since a run in which none did proves nothing of the wait for a primary component.
TEST_F(DbClusterTest, AHangOfTheSuspectTimeTellsTheTerminalsOnTheOtherNodesNothing)
{
    const std::chrono::milliseconds suspect = suspectTime(m_node2);
    constexpr int kCycles = 3;
    constexpr int kMostCycles = 12;
    const QString all = QStringList{testClusterNode(1), testClusterNode(2), testClusterNode(3)}.join(QStringLiteral(", "));
    const QString fromTwo = QStringList{testClusterNode(2), testClusterNode(3), testClusterNode(1)}.join(QStringLiteral(", "));
    m_node1.exec(QStringLiteral("update hot set v = 0"));
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::atomic<int> shown{0};
    std::atomic<int> notPrimaryReads{0};
    // Statements of the writers that a node refused for want of a primary component.
    std::atomic<int> refused{0};
    std::mutex examplesLock;
    QStringList examples;
    // Each write stamps its row, as every store's write does, so that a COMMIT whose fate the
    // cluster leaves unknown is looked up rather than told.
    const auto writer = [&](const QString& servers, int row) {
        Db db;
        db.open(settings(servers));
        qint64 mark = qint64(row) * 1000000000;
        while (!stop) {
            try {
                ++mark;
                runWithRetry(
                    db,
                    [&] {
                        try {
                            Db::Transaction tx(db);
                            db.exec(QStringLiteral("update hot set v = v + 1, stamp = ? where id = ?"), {mark, row});
                            tx.commit();
                        } catch (const DbError& error) {
                            if (error.isNodeFailure())
                                ++refused;
                            throw;
                        }
                        return true;
                    },
                    [&]() -> std::optional<bool> {
                        if (db.queryRow(QStringLiteral("select id from hot where id = ? and stamp = ?"), {row, mark}))
                            return true;
                        return std::nullopt;
                    });
                ++made;
            } catch (const std::exception& error) {
                ++shown;
                std::lock_guard lock(examplesLock);
                examples << QString::fromLocal8Bit(error.what());
                try {
                    db.open(settings(servers));
                } catch (const DbError&) {
                }
            }
        }
    };
    std::thread first(writer, all, 1);
    std::thread second(writer, fromTwo, 2);
    // Whether node 1 left the primary component, read every tenth of a second.
    std::thread watch([&] {
        Db node1;
        node1.open(settings(testClusterNode(1)));
        while (!stop) {
            try {
                if (node1.queryOne(QStringLiteral("show status like 'wsrep_cluster_status'")).at(1) != QLatin1String("Primary"))
                    ++notPrimaryReads;
            } catch (const DbError&) {
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    Db node3;
    node3.open(settings(testClusterNode(3)));
    int departures = 0;
    for (int cycle = 1; cycle <= kMostCycles && (cycle <= kCycles || departures == 0); ++cycle) {
        // Each hang begins on a whole cluster.
        ASSERT_TRUE(waitUntil([&] {
            try {
                Db probe;
                probe.open(settings(testClusterNode(3)));
                return NoPrimaryComponent::status(probe, "wsrep_cluster_size") == QLatin1String("3")
                    && NoPrimaryComponent::status(probe, "wsrep_local_state_comment") == QLatin1String("Synced");
            } catch (const DbError&) {
                return false;
            }
        }));
        std::this_thread::sleep_for(1s);
        const int before = notPrimaryReads;
        const int refusedBefore = refused;
        ASSERT_TRUE(runTestCluster({QStringLiteral("pause-for"), QStringLiteral("3"),
                                    QString::number(double(suspect.count()) / 1000, 'f', 1)}));
        // Whatever the hang set off is over once the suspect time and the install time-out have
        // passed.
        std::this_thread::sleep_for(suspect + 8s);
        const bool departed = notPrimaryReads > before && refused > refusedBefore;
        departures += departed ? 1 : 0;
        std::printf("cycle %d: node 3 hung %.1f s; node 1 read outside the primary component %d times, the writers "
                    "refused %d times for want of one%s\n",
                    cycle, double(suspect.count()) / 1000, notPrimaryReads - before, refused - refusedBefore,
                    departed ? "" : " (not a departure under writes)");
    }
    stop = true;
    first.join();
    second.join();
    watch.join();
    std::printf("%d writes made, %d shown to the operator; node 1 outside the primary component for about %.1f s\n",
                int(made), int(shown), notPrimaryReads * 0.1);
    EXPECT_GT(departures, 0) << "no hang of " << kMostCycles
                             << " took the healthy nodes out of the primary component while they wrote";
    EXPECT_EQ(shown, 0) << examples.join(QLatin1Char('|')).toStdString();
    EXPECT_GT(made, 0);
    EXPECT_EQ(valueOn(m_node1, 1) + valueOn(m_node1, 2), made) << "each write made once";
}

} // namespace
} // namespace counsel
