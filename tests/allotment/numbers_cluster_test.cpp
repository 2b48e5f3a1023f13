// Running numbers on a three-node cluster: terminals on different nodes allot seats and take
// fees at once, beside the options-entry allotment of the second round, and every allotment and receipt number is issued once, in order, with nothing
// shown to an operator. Each node locks the control row for its own sessions only, so the
// nodes meet at certification (or at a unique number key) and the losing operation runs again.

#include "allotment/allotmentstore.h"
#include "allotment/bulkallotment.h"
#include "common/db.h"
#include "fees/feestore.h"

#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace counsel {
namespace {

constexpr int kNodes = 3;
// Two terminals on every node, each with a dozen allotments and a dozen fees: enough that the
// nodes meet on the control row many times, and short enough for a test run.
constexpr int kDefaultTerminals = 6;
constexpr int kDefaultOperations = 12;
// However the retries go, every terminal is done by then (each attempt is bounded by the lock
// wait and the read time-out, and the attempts are counted).
constexpr qint64 kTerminalsDeadlineMs = 240'000;

constexpr int kFirstAllotNo = 157;
constexpr int kFirstRecNo = 120;
// The fee candidates arrive allotted, with numbers far above the ones the run issues.
constexpr int kSeededAllotNo = 900'000;

// A figure that may be raised from the environment for a measuring run by hand.
int sizeFromEnvironment(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

int clusterPort()
{
    const int port = qEnvironmentVariableIntValue("COUNSEL_TEST_CLUSTER_PORT");
    return port > 0 ? port : 3417;
}

ConnectionSettings nodeSettings(int node, const QString& database = {})
{
    ConnectionSettings s = test::testClusterSettings(database);
    s.server = QStringLiteral("127.0.0.1");
    s.port = clusterPort() + node - 1;
    return s;
}

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString paddedNumber(int number)
{
    return QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'));
}

// Attempts of one operation: each attempt ends its transaction once, with a COMMIT (kept or
// refused at certification) or a ROLLBACK (a statement refused, a conflict found early).
qint64 transactionEnds(Db& db)
{
    const DbRow row = db.queryOne(QStringLiteral(
        "select sum(variable_value) from information_schema.session_status"
        " where variable_name in ('COM_COMMIT', 'COM_ROLLBACK')"));
    return row.at(0).toLongLong();
}

struct NodeFigures {
    qint64 certificationFailures = 0;
    qint64 bruteForceAborts = 0;
};

NodeFigures nodeFigures(Db& db)
{
    NodeFigures figures;
    for (const DbRow& row : db.query(QStringLiteral(
             "select variable_name, variable_value from information_schema.global_status"
             " where variable_name in ('WSREP_LOCAL_CERT_FAILURES', 'WSREP_LOCAL_BF_ABORTS')"))) {
        if (row.at(0).compare(QLatin1String("WSREP_LOCAL_CERT_FAILURES"), Qt::CaseInsensitive) == 0)
            figures.certificationFailures = row.at(1).toLongLong();
        else
            figures.bruteForceAborts = row.at(1).toLongLong();
    }
    return figures;
}

// What one terminal did: the numbers it was given, the attempts each operation took, and any
// failure that reached it.
struct TerminalRun {
    std::vector<QString> allotNos;
    // Receipt numbers with the college they were issued for.
    std::vector<std::pair<QString, QString>> receipts;
    std::vector<int> attempts;
    std::vector<std::string> failures;
};

class NumbersClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_name = QStringLiteral("numbers_%1").arg(QCoreApplication::applicationPid());
        Db admin;
        admin.open(nodeSettings(1));
        admin.exec(QStringLiteral("drop database if exists `%1`").arg(s_name));
        admin.exec(
            QStringLiteral("create database `%1` character set utf8mb4 collate utf8mb4_uca1400_as_ci").arg(s_name));
        Db db;
        db.open(nodeSettings(1, s_name));
        test::runSqlScript(db, readFile(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
    }

    static void TearDownTestSuite()
    {
        try {
            Db admin;
            admin.open(nodeSettings(1));
            admin.exec(QStringLiteral("drop database if exists `%1`").arg(s_name));
        } catch (...) {
            // A cluster already gone leaves nothing to drop.
        }
    }

    void SetUp() override
    {
        m_db.open(nodeSettings(1, s_name));
        // Reads and writes wait until this node has applied what the other nodes committed
        // before them: a delete that ran ahead of an earlier test's commit from another node
        // would lose certification to it and fail the set-up by chance.
        m_db.exec(QStringLiteral("set session wsrep_sync_wait = 7"));
        for (const char* table : {"control", "mascategory", "college", "subject", "coursefee", "masbank",
                                  "seatmatrix", "student", "seatallot", "studfee", "recnumber"})
            m_db.exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
    }

    // The round: one programme, a seat row per terminal with seats for all its allotments, and
    // per terminal its candidates waiting for a seat and its allotted candidates waiting for
    // their fee, the fees at two colleges of the Orlev centre; and second-round candidates with
    // a seat row of their own for the options-entry allotment.
    void seedRound(const QString& univCode, int terminals, int operations)
    {
        Db::Transaction tx(m_db);
        m_db.exec(QStringLiteral("insert into control(fsubcode, fcountype, FUnivCode, fallotno, frecno)"
                                 " values ('BTECH', 'GEN', ?, ?, ?)"),
                  {univCode, kFirstAllotNo - 1, kFirstRecNo - 1});
        m_db.exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)"));
        m_db.exec(QStringLiteral("insert into college(fcollcode, fcollname, ftown, funivcollcode) values"
                                 " ('5001', 'First College', 'Orlev', 'U5001'), ('5002', 'Second College', 'Orlev', 'U5002')"));
        m_db.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank')"));
        for (int t = 0; t < terminals; ++t) {
            const QString branch = QStringLiteral("B%1").arg(t);
            m_db.exec(QStringLiteral("insert into subject(fmainsub, fsubcode, fsubname, funivsubcode) values"
                                     " ('BTECH', ?, 'Branch', ?)"),
                      {branch, branch});
            m_db.exec(QStringLiteral("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values"
                                     " ('5001', 'BTECH', ?, 'GM', 1000), ('5002', 'BTECH', ?, 'GM', 1000)"),
                      {branch, branch});
            m_db.exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve,"
                                     " fshift, ftotseats, fallotseats, fpendseats, fcanseats)"
                                     " values ('BTECH', '5001', ?, 'GEN', 'GM', 'G', '1st Shift', ?, 0, ?, 0)"),
                      {branch, operations, operations});
            for (int i = 0; i < operations; ++i) {
                const QString seat = QStringLiteral("S%1_%2").arg(t).arg(i);
                m_db.exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fname, ffatname, fgender, fcatcode,"
                                         " fsubcode, fregister, fverify, fph, flowincome)"
                                         " values (?, ?, ?, 'NAME', 'FATHER', 'Male', 'GM', 'BTECH', 'T', 'T', 'No', 'No')"),
                          {seat, seat, t * 1000 + i});
                m_db.exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                         " fregplace, fverifydate) values (?, ?, ?, 'BTECH', 'GEN', now(), 'Orlev', now())"),
                          {seat, seat, t * 1000 + i});
                const QString fee = QStringLiteral("F%1_%2").arg(t).arg(i);
                const QString college = i % 2 == 0 ? QStringLiteral("5001") : QStringLiteral("5002");
                m_db.exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fname, ffatname, fgender, fcatcode,"
                                         " fsubcode, fregister, fverify, fcollcode, fph, flowincome)"
                                         " values (?, ?, ?, 'NAME', 'FATHER', 'Male', 'GM', 'BTECH', 'T', 'T', ?, 'No', 'No')"),
                          {fee, fee, 500 + t * 1000 + i, college});
                m_db.exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                         " fregplace, fverifydate, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift,"
                                         " fallotno, fallotdate) values (?, ?, ?, 'BTECH', 'GEN', now(), 'Orlev', now(), ?,"
                                         " ?, 'GEN', 'GM', 'G', '1st Shift', ?, now())"),
                          {fee, fee, 500 + t * 1000 + i, college, branch, kSeededAllotNo + t * 1000 + i});
            }
        }
        m_db.exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve,"
                                 " fshift, ftotseats, fallotseats, fpendseats, fcanseats)"
                                 " values ('BTECH', '5002', 'BULK', 'GEN', 'GM', 'G', '1st Shift', ?, 0, ?, 0)"),
                  {operations, operations});
        for (int i = 0; i < operations; ++i) {
            const QString id = QStringLiteral("R_%1").arg(i);
            m_db.exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fname, ffatname, fgender, fcatcode,"
                                     " fsubcode, fregister, fverify) values (?, ?, ?, 'NAME', 'FATHER', 'Male', 'GM',"
                                     " 'BTECH', 'T', 'T')"),
                      {id, id, 900 + i});
            m_db.exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                     " fregplace, fverifydate) values (?, ?, ?, 'BTECH', '2ND', now(), 'Orlev', now())"),
                      {id, id, 900 + i});
        }
        tx.commit();
        // A terminal reads its candidate from its own node: each node has applied the round first.
        for (int node = 1; node <= kNodes; ++node) {
            Db reader;
            reader.open(nodeSettings(node, s_name));
            reader.exec(QStringLiteral("set session wsrep_sync_wait = 1"));
            reader.queryOne(QStringLiteral("select count(*) from seatallot"));
        }
    }

    static Allotment allotment(int terminal, int i)
    {
        Allotment e;
        e.appNo = e.testId = QStringLiteral("S%1_%2").arg(terminal).arg(i);
        e.programme = QStringLiteral("BTECH");
        e.candidateCategory = QStringLiteral("GM");
        e.collegeCode = QStringLiteral("5001");
        e.branchCode = QStringLiteral("B%1").arg(terminal);
        e.categoryCode = QStringLiteral("GM");
        e.reserve = QStringLiteral("G");
        e.shift = QStringLiteral("1st Shift");
        e.round = {QStringLiteral("GEN"), QStringLiteral("BTECH"), QStringLiteral("Orlev")};
        e.user = QStringLiteral("OPER");
        e.terminal = QStringLiteral("COUNTER %1").arg(terminal + 1);
        return e;
    }

    static FeeEntry fee(int terminal, int i)
    {
        Instrument draft;
        draft.type = QStringLiteral("D");
        draft.number = QStringLiteral("%1").arg(terminal * 1000 + i, 6, 10, QLatin1Char('0'));
        draft.date = QDate(2026, 7, 1);
        draft.bank = QStringLiteral("SBI - State Bank");
        draft.bankCode = QStringLiteral("SBI");
        draft.amount = 1000;
        const QString id = QStringLiteral("F%1_%2").arg(terminal).arg(i);
        return FeeEntry{id, id, {draft}};
    }

    // Every terminal on its node, all started together; each alternates an allotment and a fee.
    // The last run is the options-entry allotment's, on the node after the last terminal's.
    std::vector<TerminalRun> runTerminals(const QString& univCode, int terminals, int operations)
    {
        std::vector<TerminalRun> runs(static_cast<size_t>(terminals) + 1);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            TerminalRun& run = runs.back();
            try {
                Db own;
                own.open(nodeSettings(terminals % kNodes + 1, s_name));
                BulkAllotmentStore store(own);
                ++ready;
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < operations; ++i) {
                    try {
                        BulkOption option;
                        option.testId = option.appNo = QStringLiteral("R_%1").arg(i);
                        option.collegeCode = QStringLiteral("5002");
                        option.branchCode = QStringLiteral("BULK");
                        const qint64 before = transactionEnds(own);
                        const BulkResult allotted = store.allot(option, 0);
                        run.attempts.push_back(int(transactionEnds(own) - before));
                        if (allotted.outcome == BulkOutcome::Allotted)
                            run.allotNos.push_back(paddedNumber(int(allotted.allotNo)));
                        else
                            run.failures.push_back("options-entry outcome " + std::to_string(int(allotted.outcome)));
                    } catch (const std::exception& e) {
                        run.failures.push_back(e.what());
                    }
                }
            } catch (const std::exception& e) {
                run.failures.push_back(std::string("options-entry run: ") + e.what());
                ++ready;
            }
            ++done;
        });
        for (int t = 0; t < terminals; ++t) {
            threads.emplace_back([&, t] {
                TerminalRun& run = runs[size_t(t)];
                try {
                    Db own;
                    own.open(nodeSettings(t % kNodes + 1, s_name));
                    AllotmentStore allotments(own);
                    FeeStore fees(own);
                    const FeeRound round{QStringLiteral("BTECH"), univCode, QStringLiteral("OPER"),
                                         QStringLiteral("COUNTER %1").arg(t + 1), QStringLiteral("A")};
                    ++ready;
                    while (!go)
                        std::this_thread::yield();
                    for (int i = 0; i < operations; ++i) {
                        try {
                            qint64 before = transactionEnds(own);
                            const AllotResult allotted = allotments.allot(allotment(t, i));
                            run.attempts.push_back(int(transactionEnds(own) - before));
                            if (allotted.outcome == AllotOutcome::Allotted)
                                run.allotNos.push_back(allotted.allotNo);
                            else
                                run.failures.push_back("allotment outcome " + std::to_string(int(allotted.outcome)));

                            before = transactionEnds(own);
                            const FeeResult paid = fees.collectFee(fee(t, i), round);
                            run.attempts.push_back(int(transactionEnds(own) - before));
                            if (paid.outcome == FeeOutcome::Saved)
                                run.receipts.emplace_back(paid.receiptNo, paid.record.collegeCode);
                            else
                                run.failures.push_back("fee outcome " + std::to_string(int(paid.outcome)));
                        } catch (const DbError& e) {
                            run.failures.push_back(e.text().toStdString());
                        } catch (const std::exception& e) {
                            run.failures.push_back(e.what());
                        }
                    }
                } catch (const std::exception& e) {
                    run.failures.push_back(std::string("terminal: ") + e.what());
                    ++ready;
                }
                ++done;
            });
        }
        QElapsedTimer clock;
        clock.start();
        const int runCount = terminals + 1;
        while (ready < runCount && clock.elapsed() < kTerminalsDeadlineMs)
            QThread::msleep(5);
        go = true;
        while (done < runCount && clock.elapsed() < kTerminalsDeadlineMs)
            QThread::msleep(20);
        if (done < runCount) {
            // A terminal stuck past every time-out: nothing sensible is left to wait for.
            std::cerr << "the terminals did not finish within " << kTerminalsDeadlineMs << " ms" << std::endl;
            std::abort();
        }
        for (std::thread& thread : threads)
            thread.join();
        return runs;
    }

    // The rows the run wrote, as one node holds them once it has applied everything the cluster
    // committed before the read.
    static QStringList nodeRows(int node)
    {
        Db db;
        db.open(nodeSettings(node, s_name));
        db.exec(QStringLiteral("set session wsrep_sync_wait = 1"));
        QStringList rows;
        const auto add = [&](const char* sql) {
            for (const DbRow& row : db.query(QLatin1String(sql))) {
                QStringList cells;
                for (int i = 0; i < row.size(); ++i)
                    cells.append(row.isNullAt(i) ? QStringLiteral("<null>") : row.at(i));
                rows.append(cells.join(QLatin1Char('|')));
            }
        };
        add("select fallotno, frecno from control");
        add("select fregcode, fappno, fcollcode, fsubcode, fallotno, frecno, frecamount, fallotterm, frecterm"
            " from seatallot order by fregcode");
        add("select fcollcode, fsubcode, fallotseats, fpendseats from seatmatrix order by fcollcode, fsubcode");
        add("select app_no, fcollcode, ffeepaid from student order by app_no");
        add("select fregcode, fddno, famount from studfee order by fregcode, fddno");
        add("select fcollcode, fregplace, flastrecno from recnumber order by fcollcode, fregplace");
        return rows;
    }

    static void report(const char* label, const std::vector<TerminalRun>& runs, const std::array<NodeFigures, kNodes>& before,
                       const std::array<NodeFigures, kNodes>& after)
    {
        std::map<int, int> histogram;
        int most = 0;
        for (const TerminalRun& run : runs) {
            for (int attempts : run.attempts) {
                ++histogram[attempts];
                most = std::max(most, attempts);
            }
        }
        std::cout << "[" << label << "] attempts per operation:";
        for (const auto& [attempts, count] : histogram)
            std::cout << " " << attempts << "x" << count;
        std::cout << " (max " << most << ")";
        for (int n = 0; n < kNodes; ++n)
            std::cout << "; node " << n + 1 << " certification failures "
                      << after[size_t(n)].certificationFailures - before[size_t(n)].certificationFailures
                      << ", aborts " << after[size_t(n)].bruteForceAborts - before[size_t(n)].bruteForceAborts;
        std::cout << std::endl;
        ::testing::Test::RecordProperty(std::string(label) + "_max_attempts", most);
    }

    static std::array<NodeFigures, kNodes> clusterFigures()
    {
        std::array<NodeFigures, kNodes> figures;
        for (int n = 0; n < kNodes; ++n) {
            Db db;
            db.open(nodeSettings(n + 1));
            figures[size_t(n)] = nodeFigures(db);
        }
        return figures;
    }

    QString value(const char* sql, const QVariantList& params = {})
    {
        return m_db.queryOne(QLatin1String(sql), params).at(0);
    }

    static inline QString s_name;
    Db m_db;
};

// Under both numberings (one counter for the round, or per college and centre under "049"),
// terminals on all three nodes allot and take fees at once, while the options-entry allotment
// runs on one of them: every operation succeeds, no error
// reaches a terminal, the numbers of each counter are distinct and consecutive, and every node
// holds the same rows afterwards.
TEST_F(NumbersClusterTest, TerminalsOnEveryNodeIssueEachNumberOnceAndInOrder)
{
    struct Case {
        const char* name;
        const char* univCode;
    };
    const std::array cases = {Case{"one receipt counter", "123"}, Case{"receipts per college and centre", "049"}};
    const int terminals = sizeFromEnvironment("COUNSEL_CLUSTER_TERMINALS", kDefaultTerminals);
    const int operations = sizeFromEnvironment("COUNSEL_CLUSTER_OPERATIONS", kDefaultOperations);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        seedRound(QLatin1String(c.univCode), terminals, operations);

        const auto before = clusterFigures();
        const std::vector<TerminalRun> runs = runTerminals(QLatin1String(c.univCode), terminals, operations);
        const auto after = clusterFigures();
        report(c.name, runs, before, after);

        std::set<QString> allotNos;
        std::map<QString, std::set<QString>> receiptsByCollege;
        std::set<QString> receipts;
        size_t allotCount = 0;
        size_t receiptCount = 0;
        for (size_t t = 0; t < runs.size(); ++t) {
            for (const std::string& failure : runs[t].failures)
                ADD_FAILURE() << (t + 1 == runs.size() ? "options-entry run" : "terminal " + std::to_string(t + 1))
                              << ": " << failure;
            allotCount += runs[t].allotNos.size();
            allotNos.insert(runs[t].allotNos.begin(), runs[t].allotNos.end());
            for (const auto& [number, college] : runs[t].receipts) {
                ++receiptCount;
                receipts.insert(number);
                receiptsByCollege[college].insert(number);
            }
        }
        const int total = terminals * operations;
        // The options-entry run's allotments draw on the same counter.
        const int allotTotal = total + operations;
        ASSERT_EQ(int(allotCount), allotTotal);
        ASSERT_EQ(int(receiptCount), total);
        EXPECT_EQ(int(allotNos.size()), allotTotal) << "an allotment number was issued twice";
        EXPECT_EQ(int(receipts.size()), total) << "a receipt number was issued twice";

        // Consecutive: the numbers are exactly the next ones after the counter's start.
        std::set<QString> expectedAllotNos;
        for (int n = kFirstAllotNo; n < kFirstAllotNo + allotTotal; ++n)
            expectedAllotNos.insert(paddedNumber(n));
        EXPECT_EQ(allotNos, expectedAllotNos);
        EXPECT_EQ(value("select fallotno from control"), QString::number(kFirstAllotNo + allotTotal - 1));
        if (QLatin1String(c.univCode) == QLatin1String("049")) {
            // Each college of the centre counts from its own first number.
            const std::map<QString, int> first{{QStringLiteral("5001"), 10069}, {QStringLiteral("5002"), 20003}};
            for (const auto& [college, start] : first) {
                SCOPED_TRACE(college.toStdString());
                const int issued = int(receiptsByCollege[college].size());
                std::set<QString> expected;
                for (int n = start; n < start + issued; ++n)
                    expected.insert(paddedNumber(n));
                EXPECT_EQ(receiptsByCollege[college], expected);
                EXPECT_EQ(value("select flastrecno from recnumber where fcollcode = ? and fregplace = 'Orlev'", {college}),
                          QString::number(start + issued - 1));
            }
        } else {
            std::set<QString> expected;
            for (int n = kFirstRecNo; n < kFirstRecNo + total; ++n)
                expected.insert(paddedNumber(n));
            EXPECT_EQ(receipts, expected);
            EXPECT_EQ(value("select frecno from control"), QString::number(kFirstRecNo + total - 1));
        }
        EXPECT_EQ(value("select count(*) from seatallot where fallotno between ? and ?",
                        {kFirstAllotNo, kFirstAllotNo + allotTotal - 1}),
                  QString::number(allotTotal));
        EXPECT_EQ(value("select count(*) from seatallot where fcountype = '2ND' and fallotno is not null"),
                  QString::number(operations));
        EXPECT_EQ(value("select count(*) from student where ffeepaid = 'T'"), QString::number(total));
        EXPECT_EQ(value("select sum(fallotseats) from seatmatrix"), QString::number(allotTotal));
        EXPECT_EQ(value("select count(*) from student where fcollcode is not null"),
                  QString::number(allotTotal + total));

        const QStringList first = nodeRows(1);
        EXPECT_GT(first.size(), total);
        for (int node = 2; node <= kNodes; ++node)
            EXPECT_EQ(nodeRows(node), first) << "node " << node << " holds other rows than node 1";
    }
}

} // namespace
} // namespace counsel
