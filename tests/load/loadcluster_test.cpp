// The load program on a cluster: where each counter is sent and where it goes when its node is
// lost, the conflicts it counts across a node that went down, and the comparison that must find
// any difference between the nodes' tables and none where they hold the same rows.

#include "loadcluster.h"

#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace counsel::load {
namespace {

const std::vector<Node> kNodes = {{QStringLiteral("10.0.0.1"), 3411}, {QStringLiteral("10.0.0.2"), 3412},
                                  {QStringLiteral("10.0.0.3"), 3413}};

TEST(LoadCluster, NodeAddressesAreHostAndPort)
{
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:3411", true, "127.0.0.1", 3411},
        {" db2.example:65535", true, "db2.example", 65535},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":3411", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:34x1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Node> node = parseNode(QLatin1String(c.text));
        ASSERT_EQ(node.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(node->host, QLatin1String(c.host));
            EXPECT_EQ(node->port, c.port);
        }
    }
}

TEST(LoadCluster, EachCounterStartsAtItsNodeAndFollowsToTheOthersInTurn)
{
    ConnectionSettings base;
    base.server = QStringLiteral("127.0.0.1");
    base.port = 3306;
    base.database = QStringLiteral("counsel_load");
    struct Case {
        size_t counter;
        bool spreadOne;
        const char* server;
    };
    const Case cases[] = {
        {0, false, "10.0.0.1:3411, 10.0.0.2:3412, 10.0.0.3:3413"},
        {1, false, "10.0.0.2:3412, 10.0.0.3:3413, 10.0.0.1:3411"},
        {2, false, "10.0.0.3:3413, 10.0.0.1:3411, 10.0.0.2:3412"},
        {3, false, "10.0.0.1:3411, 10.0.0.2:3412, 10.0.0.3:3413"},
        {49, false, "10.0.0.2:3412, 10.0.0.3:3413, 10.0.0.1:3411"},
        {1, true, "10.0.0.1:3411, 10.0.0.2:3412, 10.0.0.3:3413"},
        {2, true, "10.0.0.1:3411, 10.0.0.2:3412, 10.0.0.3:3413"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << c.counter << (c.spreadOne ? ", one" : ", rotate"));
        const ConnectionSettings s = counterSettings(base, kNodes, c.spreadOne, c.counter);
        EXPECT_EQ(s.server, QLatin1String(c.server));
        EXPECT_EQ(s.database, base.database);
        // The database layer reads every entry of the list, each with its own port.
        const QList<ConnectionSettings::Endpoint> endpoints = s.endpoints();
        ASSERT_EQ(endpoints.size(), 3);
        const size_t first = c.spreadOne ? 0 : c.counter % 3;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(endpoints[qsizetype(k)].host, kNodes[(first + k) % 3].host);
            EXPECT_EQ(endpoints[qsizetype(k)].port, kNodes[(first + k) % 3].port);
        }
    }
    // Without a cluster every counter takes the one server.
    const ConnectionSettings alone = counterSettings(base, {}, false, 7);
    EXPECT_EQ(alone.server, base.server);
    EXPECT_EQ(alone.port, base.port);
}

ConflictFigures figures(qint64 deadlocks, qint64 certification, qint64 aborts, qint64 uptime)
{
    return {{QStringLiteral("INNODB_DEADLOCKS"), deadlocks},
            {QStringLiteral("WSREP_LOCAL_CERT_FAILURES"), certification},
            {QStringLiteral("WSREP_LOCAL_BF_ABORTS"), aborts},
            {QStringLiteral("UPTIME"), uptime}};
}

TEST(LoadCluster, ConflictsAreCountedAcrossANodeThatWentDown)
{
    struct Case {
        const char* what;
        ConflictFigures atStart;
        ConflictFigures beforeStop;
        ConflictFigures atEnd;
        double secondsSinceStop;
        qint64 expected;
    };
    const Case cases[] = {
        {"no node stopped", figures(1, 2, 3, 500), {}, figures(11, 12, 13, 560), 0, 30},
        {"a node that stayed up", figures(1, 2, 3, 500), figures(5, 6, 7, 520), figures(11, 12, 13, 560), 40, 30},
        {"the node that went down and came back", figures(1, 2, 3, 500), figures(5, 6, 7, 520), figures(1, 1, 1, 12), 40, 12 + 3},
        // Its uptime just below the time since the stop: it started after it.
        {"back up just after the stop", figures(0, 0, 0, 500), figures(4, 0, 0, 520), figures(0, 2, 0, 39), 40, 4 + 2},
        // Its uptime at the time since the stop or longer: the same server all along.
        {"up since before the stop", figures(0, 0, 0, 500), figures(4, 0, 0, 520), figures(6, 2, 0, 40), 40, 8},
        {"no answer at the end", figures(1, 2, 3, 500), figures(5, 6, 7, 520), figures(0, 0, 0, 0), 40, 12},
        {"no answer ever", figures(0, 0, 0, 0), {}, figures(0, 0, 0, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conflictsOnNode(c.atStart, c.beforeStop, c.atEnd, c.secondsSinceStop), c.expected);
    }
    // A status the server did not give reads as no conflicts at all.
    EXPECT_EQ(conflictFigures({}), figures(0, 0, 0, 0));
    EXPECT_EQ(conflictFigures({{QStringLiteral("INNODB_DEADLOCKS"), QStringLiteral("7")},
                               {QStringLiteral("UPTIME"), QStringLiteral("90")}}),
              figures(7, 0, 0, 90));
}

InvariantResult result(const char* name, qint64 violations, QStringList examples = {})
{
    return {QLatin1String(name), violations, std::move(examples)};
}

TEST(LoadCluster, EachInvariantCountsTheMostAnyNodeShowed)
{
    const std::vector<std::vector<InvariantResult>> perNode = {
        {result("seats", 0), result("receipts", 1, {QStringLiteral("r1")}), result("flags", 2, {QStringLiteral("f1")})},
        {result("seats", 0), result("receipts", 3, {QStringLiteral("r2")}), result("flags", 2, {QStringLiteral("f2")})},
        {result("seats", 0), result("receipts", 0), result("flags", 2, {QStringLiteral("f3")})},
    };
    const std::vector<InvariantResult> merged = mostOnAnyNode(perNode);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].name, QStringLiteral("seats"));
    EXPECT_EQ(merged[0].violations, 0);
    EXPECT_TRUE(merged[0].examples.isEmpty());
    EXPECT_EQ(merged[1].violations, 3);
    EXPECT_EQ(merged[1].examples, QStringList({QStringLiteral("node 1: 1, node 2: 3, node 3: 0"), QStringLiteral("r2")}));
    // The same count everywhere: the first node's examples, no per-node counts.
    EXPECT_EQ(merged[2].violations, 2);
    EXPECT_EQ(merged[2].examples, QStringList({QStringLiteral("f1")}));

    // A node whose database could not be read has its own entry and none of the others.
    const std::vector<InvariantResult> partial = mostOnAnyNode(
        {{result("seats", 0), result("receipts", 0)}, {result("invariants checked", 1)}});
    ASSERT_EQ(partial.size(), 3u);
    EXPECT_EQ(partial[0].violations, 0);
    EXPECT_EQ(partial[0].examples.value(0), QStringLiteral("node 1: 0, node 2: not checked"));
    EXPECT_EQ(partial[2].name, QStringLiteral("invariants checked"));
    EXPECT_EQ(partial[2].violations, 1);
}

TEST(LoadCluster, AServerOutsideAClusterIsNeverTakenForSynced)
{
    // The test server is a single server: no replication status at all.
    const SyncOutcome single = waitForSync({test::testServerSettings()}, 1);
    EXPECT_FALSE(single.synced);
    EXPECT_EQ(single.states, QStringList({QStringLiteral("node 1: not a cluster member")}));

    ConnectionSettings nowhere = test::testServerSettings();
    nowhere.port = 1; // nothing listens there
    nowhere.connectTimeoutSeconds = 1;
    EXPECT_TRUE(nodeStatus(nowhere).empty());
    const SyncOutcome none = waitForSync({test::testServerSettings(), nowhere}, 1);
    EXPECT_FALSE(none.synced);
    EXPECT_EQ(none.states.value(1), QStringLiteral("node 2: no answer"));
    EXPECT_FALSE(waitForSync({}, 1).synced);
}

NodeStatus member(const char* state, const char* component, const char* members)
{
    return {{QStringLiteral("WSREP_LOCAL_STATE_COMMENT"), QLatin1String(state)},
            {QStringLiteral("WSREP_CLUSTER_STATUS"), QLatin1String(component)},
            {QStringLiteral("WSREP_CLUSTER_SIZE"), QLatin1String(members)},
            {QStringLiteral("UPTIME"), QStringLiteral("500")}};
}

// A disruption of a node is taken as happened only from what the nodes say: one out while it is
// held, all back after; a command that exits 0 proves neither.
TEST(LoadCluster, ANodeIsSeenOutAndTheClusterWholeFromTheNodesThemselves)
{
    const NodeStatus synced = member("Synced", "Primary", "3");
    // A server built with the cluster's library but in no cluster says so by its figures.
    const NodeStatus single{{QStringLiteral("WSREP_CLUSTER_SIZE"), QStringLiteral("0")},
                            {QStringLiteral("WSREP_CLUSTER_STATUS"), QStringLiteral("Disconnected")},
                            {QStringLiteral("UPTIME"), QStringLiteral("500")}};
    struct Case {
        const char* what;
        std::vector<NodeStatus> view;
        bool out;
        bool whole;
    };
    const Case cases[] = {
        {"all three synced, counting three", {synced, synced, synced}, false, true},
        {"one answers nothing (stopped or paused)", {synced, {}, synced}, true, false},
        {"the others count two", {member("Synced", "Primary", "2"), synced, member("Synced", "Primary", "2")}, true, false},
        {"one cut off, outside the primary component", {synced, synced, member("Initialized", "non-Primary", "1")}, true, false},
        {"one back, still catching up", {synced, member("Joined", "Primary", "3"), synced}, false, false},
        {"a server of its own", {single}, false, false},
        {"a server of its own that answers nothing", {{}}, true, false},
        {"fewer answers than nodes", {synced, synced}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nodeOutIn(c.view, 3), c.out);
        EXPECT_EQ(wholeIn(c.view, 3), c.whole);
    }
    EXPECT_EQ(describeView({synced, {}, single}),
              QStringLiteral("node 1: Synced, Primary, 3 members; node 2: no answer; node 3: not a cluster member"));
    // The test server itself, looked at as the load program looks while a node is held.
    const std::vector<NodeStatus> view = clusterView({test::testServerSettings()}, 2);
    ASSERT_EQ(view.size(), 1u);
    EXPECT_FALSE(view[0].empty());
    EXPECT_FALSE(nodeOutIn(view, 1));
    EXPECT_FALSE(wholeIn(view, 1));
}

// Two copies of a round stand for two nodes (and a third for a third node): every table is
// compared, and each kind of difference is found and named.
class LoadClusterContents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (auto& copy : s_copies)
            copy = std::make_unique<test::TestDatabase>(QStringLiteral("node"));
    }
    static void TearDownTestSuite()
    {
        for (auto& copy : s_copies)
            copy.reset();
    }

    void SetUp() override
    {
        for (auto& copy : s_copies) {
            copy->truncateAll();
            copy->db().exec(QStringLiteral("create table if not exists spare (id int primary key)"));
        }
        // The same rows, inserted in another order on each copy, also in a table whose stored
        // generated columns the server computes itself.
        for (size_t n = 0; n < s_copies.size(); ++n) {
            Db& db = s_copies[n]->db();
            const bool reversed = n % 2 == 1;
            const QStringList banks = reversed ? QStringList{QStringLiteral("UPI"), QStringLiteral("HDFC"), QStringLiteral("SBIN")}
                                               : QStringList{QStringLiteral("SBIN"), QStringLiteral("HDFC"), QStringLiteral("UPI")};
            for (const QString& bank : banks)
                db.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, ?)"),
                        {bank, bank == QLatin1String("UPI") ? QVariant() : QVariant(bank + QStringLiteral(" Bank"))});
            const std::vector<int> records = reversed ? std::vector<int>{3, 2, 1} : std::vector<int>{1, 2, 3};
            for (int record : records)
                db.exec(QStringLiteral("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate,"
                                       " fverifydate, fallotdate) values (?, ?, ?, 'BTECH', 'GEN', '2026-06-01 10:00:00', ?, ?)"),
                        {record, QStringLiteral("10000%1").arg(record), QStringLiteral("KE26000000%1").arg(record),
                         record >= 2 ? QVariant(QStringLiteral("2026-06-02 10:00:00")) : QVariant(),
                         record == 3 ? QVariant(QStringLiteral("2026-06-03 10:00:00")) : QVariant()});
        }
    }

    static std::vector<ConnectionSettings> places(size_t count = 2)
    {
        std::vector<ConnectionSettings> list;
        for (size_t n = 0; n < count; ++n)
            list.push_back(s_copies[n]->settings());
        return list;
    }

    static Db& node(size_t n) { return s_copies[n]->db(); }

    static inline std::array<std::unique_ptr<test::TestDatabase>, 3> s_copies;
};

TEST_F(LoadClusterContents, TheSameRowsInAnotherOrderAgree)
{
    qint64 tables = 0;
    const InvariantResult same = compareContents(places(3), QStringLiteral("differ"), &tables);
    EXPECT_EQ(same.violations, 0) << same.examples.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(same.name, QStringLiteral("differ"));
    // Every table of the schema, the empty ones too.
    const DbRow count = node(0).queryOne(QStringLiteral("select count(*) as n from information_schema.tables"
                                                        " where table_schema = ? and table_type = 'BASE TABLE'"),
                                         {s_copies[0]->name()});
    EXPECT_EQ(tables, count.value(QStringLiteral("n")).toLongLong());
    EXPECT_GT(tables, 10);
}

TEST_F(LoadClusterContents, EachDifferenceIsFoundAndNamed)
{
    struct Case {
        const char* what;
        const char* damage; // run on the second copy
        const char* table;
    };
    const Case cases[] = {
        {"a value changed", "update masbank set fbankname = 'HDFC  Bank' where fbankcode = 'HDFC'", "masbank"},
        {"a null become the text NULL", "update masbank set fbankname = 'NULL' where fbankcode = 'UPI'", "masbank"},
        {"a text become null", "update masbank set fbankname = null where fbankcode = 'SBIN'", "masbank"},
        {"a row lost", "delete from masbank where fbankcode = 'SBIN'", "masbank"},
        {"a row more", "insert into masbank(fbankcode, fbankname) values ('ICIC', 'ICICI Bank')", "masbank"},
        {"values moved between rows",
         "update masbank set fbankname = if(fbankcode = 'SBIN', 'HDFC Bank', 'SBIN Bank') where fbankcode in ('SBIN', 'HDFC')",
         "masbank"},
        {"a date a second off", "update seatallot set fallotdate = '2026-06-03 10:00:01' where fregcode = 3", "seatallot"},
        {"a table lacking", "drop table spare", "spare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        node(1).exec(QLatin1String(c.damage));
        const InvariantResult found = compareContents(places(), QStringLiteral("differ"));
        EXPECT_EQ(found.violations, 1) << found.examples.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(found.examples.size(), 1);
        EXPECT_TRUE(found.examples[0].startsWith(QStringLiteral("%1 on node 2: ").arg(QLatin1String(c.table))))
            << found.examples[0].toStdString();
    }
}

// The same work done at another moment (the write floor's copies) stamps other times: counted
// as set or not, they agree; a time set on one copy and not on the other does not, and the
// columns that differ are named.
TEST_F(LoadClusterContents, StampsCountAsSetOrNotWhereTheWorkRanAtAnotherMoment)
{
    const auto digest = [](size_t n, Stamps stamps) {
        return tableDigest(node(n), s_copies[n]->name(), QStringLiteral("seatallot"), stamps);
    };
    node(1).exec(QStringLiteral("update seatallot set fallotdate = '2026-06-03 10:00:01' where fregcode = 3"));
    EXPECT_NE(digest(0, Stamps::AsTheyStand), digest(1, Stamps::AsTheyStand));
    EXPECT_EQ(digest(0, Stamps::SetOrNot), digest(1, Stamps::SetOrNot));
    EXPECT_EQ(differingColumns(columnDigests(node(0), s_copies[0]->name(), QStringLiteral("seatallot"), Stamps::SetOrNot),
                               columnDigests(node(1), s_copies[1]->name(), QStringLiteral("seatallot"), Stamps::SetOrNot)),
              QStringList());

    struct Case {
        const char* what;
        const char* damage; // run on the second copy
        QStringList columns;
    };
    const Case cases[] = {
        {"a time not set", "update seatallot set fallotdate = null where fregcode = 3",
         {QStringLiteral("fallotdate"), QStringLiteral("fallotsub"), QStringLiteral("ffeesub")}},
        {"a value changed", "update seatallot set fcollcode = '5001' where fregcode = 2", {QStringLiteral("fcollcode")}},
        {"a row lost", "delete from seatallot where fregcode = 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        node(1).exec(QLatin1String(c.damage));
        EXPECT_NE(digest(0, Stamps::SetOrNot), digest(1, Stamps::SetOrNot));
        const QStringList differing =
            differingColumns(columnDigests(node(0), s_copies[0]->name(), QStringLiteral("seatallot"), Stamps::SetOrNot),
                             columnDigests(node(1), s_copies[1]->name(), QStringLiteral("seatallot"), Stamps::SetOrNot));
        if (c.columns.isEmpty())
            EXPECT_TRUE(differing.contains(QStringLiteral("rows"))) << differing.join(QLatin1Char(',')).toStdString();
        else
            EXPECT_EQ(differing, c.columns);
    }
}

TEST_F(LoadClusterContents, EveryNodeIsComparedWithTheFirst)
{
    node(2).exec(QStringLiteral("update seatallot set fverifydate = null where fregcode = 2"));
    node(1).exec(QStringLiteral("delete from masbank where fbankcode = 'UPI'"));
    const InvariantResult found = compareContents(places(3), QStringLiteral("differ"));
    EXPECT_EQ(found.violations, 2);
    EXPECT_EQ(found.examples.filter(QStringLiteral("masbank on node 2: 2 rows")).size(), 1) << found.examples.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(found.examples.filter(QStringLiteral("seatallot on node 3: 3 rows")).size(), 1) << found.examples.join(QLatin1Char('\n')).toStdString();

    // A node that does not answer is a difference of its own.
    std::vector<ConnectionSettings> list = places(2);
    list[1].port = 1;
    list[1].connectTimeoutSeconds = 1;
    SetUp();
    const InvariantResult unreachable = compareContents(list, QStringLiteral("differ"));
    EXPECT_EQ(unreachable.violations, 1);
    EXPECT_TRUE(unreachable.examples.value(0).startsWith(QStringLiteral("node 2: "))) << unreachable.examples.value(0).toStdString();
}

} // namespace
} // namespace counsel::load
