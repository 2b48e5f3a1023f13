/*
 * Tests of seat allotment: AllotmentStore's look-up, allotment and seat choice with its fee,
 * RankQueue's head, AllotListStore's pending block, SeatGrid's layout, the frmwait queue wait and
 * the frmseatallot form. AllotmentTest seeds a round whose control row stands at allotment number
 * 42, with two colleges, fees, a seat matrix and candidates A1 (rank 10, OB) and A2 (rank 20, GM),
 * and reads it back through value(), pending(), record() and college(). Concurrency tests hold
 * rows from a second session, run allotments on connections or threads of their own, and break
 * links on purpose. Form tests drive the form through the Form wrapper and recorded messages.
 */
#include "allotment/allotliststore.h"
#include "allotment/allotmentstore.h"
#include "allotment/frmhistory.h"
#include "allotment/frmreset.h"
#include "allotment/frmseatallot.h"
#include "allotment/frmseatallotlist.h"
#include "allotment/frmseatsearch.h"
#include "allotment/frmwait.h"
#include "allotment/rankqueue.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/flexgrid.h"
#include "common/seatgrid.h"
#include "common/spreadgrid.h"
#include "common/waitingforseat.h"
#include "support/connectionkiller.h"
#include "support/formuses.h"
#include "support/heldlocks.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/ownterminal.h"
#include "support/printers.h"
#include "support/stoppedterminal.h"
#include "support/seats.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace counsel {
namespace {

using test::MessageRecorder;
using test::TerminalSuite;

// How long a test lets the queue wait run before it ends it and fails.
constexpr int kQueueWaitDeadlineMs = 30000;

// The shift of every entry the fixture builds, of every seat chooseSeat looks at, and of the seat
// colleges listed.
const QString kShift = QStringLiteral("1st Shift");

class AllotmentTest : public TerminalSuite {
protected:
    // Runs again inside many case loops, to reseed a round each case can change freely.
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Allotment number 42 is stored, so the next allotment expects number 43, shown as
        // "00043".
        exec("insert into control(fsubcode, fcountype, fallotno) values ('BTECH', 'GEN', 42)");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1),"
             " ('OB', 'Other Backward', 2), ('SC', 'Scholarship', 3), ('SS', 'Surrendered', 4)");
        exec("insert into college(fcollcode, fcollname, ftown) values ('C001', 'First College', 'Orlev'),"
             " ('C002', 'Second College', 'Daravuved')");
        exec("insert into subject(fmainsub, fsubcode, fsubname) values ('BTECH', 'CS', 'Computer Science'),"
             " ('BTECH', 'ME', 'Mechanical')");
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values"
             " ('C001', 'BTECH', 'CS', 'GM', 50000), ('C001', 'BTECH', 'CS', 'OB', 40000),"
             " ('C002', 'BTECH', 'CS', 'GM', 45000)");
        // Each tuple is college, branch, category, reserve, pending, allotted and cancelled, as
        // pending() reads them back ("8/2/0"). C002 CS GM holds one last seat, used by the race
        // test. C002 ME rows have none pending and receive seats given back.
        test::seedSeats(db(), {{"C001", "CS", "GM", "G", 8, 2, 0},
                               {"C001", "CS", "OB", "G", 5, 0, 0},
                               {"C002", "CS", "GM", "G", 1, 3, 0},
                               {"C002", "ME", "GM", "G", 0, 6, 0},
                               {"C002", "ME", "SS", "G", 0, 1, 0}});
        // A1's rank 10 puts him at the head of the queue, ahead of A2's 20.
        candidate("A1", "K1", 10, "OB");
        candidate("A2", "K2", 20, "GM");
    }

    // A registered and verified candidate of this centre, waiting for a seat.
    static void candidate(const char* appNo, const char* testId, int rank, const char* category,
                          const char* place = "Orlev")
    {
        using test::Stage;
        // Seeds the student and its GEN counselling record at the Verified stage, with the extra
        // student columns the look-up and fee tests read.
        test::seedCandidate(db(), {QLatin1String(appNo), QLatin1String(testId), Stage::Verified, rank,
                                   QStringLiteral("BTECH"), QLatin1String(category), QStringLiteral("Male"),
                                   QStringLiteral("GEN"), QLatin1String(place),
                                   {{QStringLiteral("fname"), QStringLiteral("NAME")},
                                    {QStringLiteral("ffatname"), QStringLiteral("FATHER")},
                                    {QStringLiteral("fph"), QStringLiteral("No")},
                                    {QStringLiteral("flowincome"), QStringLiteral("No")}}});
    }

    // Text of the first column of the first row; the tests use it for single values and counts.
    static QString value(const char* sql, const QVariantList& params = {})
    {
        return db().queryOne(QLatin1String(sql), params).at(0);
    }
    // "pending/allotted/cancelled" of one general-reservation seat row, with a null cancelled
    // count shown as 0. For example, a fresh C001 CS GM reads "8/2/0".
    static QString pending(const char* college, const char* branch, const char* category)
    {
        return value("select concat(fpendseats, '/', fallotseats, '/', ifnull(fcanseats,0)) from seatmatrix"
                     " where fcollcode = ? and fsubcode = ? and fcatcode = ? and freserve = 'G'",
                     {QLatin1String(college), QLatin1String(branch), QLatin1String(category)});
    }
    // One column of the candidate's GEN record. An empty result is the test's sign that nothing
    // was allotted on that record.
    static QString record(const char* appNo, const char* column)
    {
        return db().queryOne(QStringLiteral("select * from seatallot where fappno = ? and fcountype = 'GEN'"),
                             {QLatin1String(appNo)})[QLatin1String(column)];
    }
    // The student's college, or "" when none is set; a non-empty value means the candidate holds a
    // seat.
    static QString college(const char* appNo)
    {
        return value("select ifnull(fcollcode,'') from student where app_no = ?", {QLatin1String(appNo)});
    }

    // Builds an allotment request for branch CS, reserve G and the shared shift. It defaults to
    // college C001's GM seat, takes the round from the suite's terminal, and gives the user and
    // terminal that the allotment is expected to stamp on the record.
    Allotment entry(const char* appNo, const char* testId, const char* category, const char* college = "C001",
                    const char* seatCategory = "GM") const
    {
        Allotment e;
        e.appNo = QLatin1String(appNo);
        e.testId = QLatin1String(testId);
        e.programme = QStringLiteral("BTECH");
        e.candidateCategory = QLatin1String(category);
        e.collegeCode = QLatin1String(college);
        e.branchCode = QStringLiteral("CS");
        e.categoryCode = QLatin1String(seatCategory);
        e.reserve = QStringLiteral("G");
        e.shift = kShift;
        e.round = {terminal.counType, terminal.subCode, terminal.compPlace};
        e.user = QStringLiteral("OPER");
        e.terminal = QStringLiteral("COUNTER 1");
        return e;
    }
};

// Each case rebuilds A3 from scratch and makes one change. "held and suspended" giving Held shows
// that the hold is reported before the suspension. Records of another counselling type or
// programme, or cancelled ones, read as NotFound because no record of the round matches.
TEST_F(AllotmentTest, LookUpRefusesInTheGivenOrder)
{
    struct Case {
        const char* name;
        const char* change;
        AllotLookUpOutcome outcome;
    };
    const std::array cases = {
        Case{"ready", "", AllotLookUpOutcome::Found},
        Case{"held", "update student set fhold = 'T' where app_no = 'A3'", AllotLookUpOutcome::Held},
        Case{"held and suspended", "update student set fhold = 'T', fsuspend = 'T' where app_no = 'A3'", AllotLookUpOutcome::Held},
        Case{"suspended", "update student set fsuspend = 'T' where app_no = 'A3'", AllotLookUpOutcome::Suspended},
        Case{"not registered", "update seatallot set fregdate = null where fappno = 'A3'", AllotLookUpOutcome::NotRegistered},
        Case{"not verified", "update seatallot set fverifydate = null where fappno = 'A3'", AllotLookUpOutcome::NotVerified},
        Case{"allotted", "update seatallot set fallotdate = now() where fappno = 'A3'", AllotLookUpOutcome::AlreadyAllotted},
        Case{"fee received", "update seatallot set frecdate = now() where fappno = 'A3'", AllotLookUpOutcome::FeeReceived},
        Case{"other centre", "update seatallot set fregplace = 'Daravuved' where fappno = 'A3'", AllotLookUpOutcome::OtherCentre},
        Case{"cancelled record", "update seatallot set fcanceldate = now() where fappno = 'A3'", AllotLookUpOutcome::NotFound},
        Case{"other counselling type", "update seatallot set fcountype = 'TFW' where fappno = 'A3'", AllotLookUpOutcome::NotFound},
        Case{"other programme", "update seatallot set fmainsub = 'MCA' where fappno = 'A3'", AllotLookUpOutcome::NotFound},
        Case{"no rank", "update student set frank = null where app_no = 'A3'", AllotLookUpOutcome::NoRank},
        Case{"category not in master", "update student set fcatcode = 'ZZ' where app_no = 'A3'", AllotLookUpOutcome::CategoryMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from student where app_no = 'A3'"));
        db().exec(QStringLiteral("delete from seatallot where fappno = 'A3'"));
        candidate("A3", "K3", 30, "GM");
        if (*c.change)
            db().exec(QLatin1String(c.change));
        AllotmentStore store(db());
        // The look-up is by application number alone (empty test id), for the round
        // GEN/BTECH/Orlev.
        EXPECT_EQ(store.lookUp(QStringLiteral("A3"), QString(), {"GEN", "BTECH", "Orlev"}).outcome, c.outcome);
    }
}

// Who may be served next is decided once: an odd candidate put in front of the queue is either
// the head, listed and let through by the look-up, or none of the three, and the look-up says why.
TEST_F(AllotmentTest, TheQueueThePendingListAndTheLookUpAgreeOnWhoIsNext)
{
    // Each case turns A0, rank 5, into a candidate that is or is not servable. The test then
    // expects the queue head, the pending list and the look-up to agree: only when the look-up
    // gives Found may A0 head the queue and be listed.
    struct Case {
        const char* name;
        std::vector<const char*> changes; // applied to candidate A0, rank 5, in front of A1 (rank 10)
        AllotLookUpOutcome outcome;
    };
    const std::array cases = {
        Case{"ready", {}, AllotLookUpOutcome::Found},
        Case{"seated by the options-entry round",
             {"update student set fcollcode = 'C002' where app_no = 'A0'",
              "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregplace, fcollcode, fsubcode,"
              " fquota, fcatcode, freserve, fshift, fallotno, fallotdate) values ('A0', 'K0', 5, 'BTECH', '2ND',"
              " 'Orlev', 'C002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 901, now())"},
             AllotLookUpOutcome::SeatedElsewhere},
        Case{"no rank", {"update student set frank = null where app_no = 'A0'"}, AllotLookUpOutcome::NoRank},
        Case{"rank below the window", {"update student set frank = -5 where app_no = 'A0'",
                                       "update seatallot set frank = -5 where fappno = 'A0'"},
             AllotLookUpOutcome::RankOutsideWindow},
        Case{"rank above the window", {"update student set frank = 1000000 where app_no = 'A0'"},
             AllotLookUpOutcome::RankOutsideWindow},
        Case{"category missing from its master", {"update student set fcatcode = 'ZZ' where app_no = 'A0'"},
             AllotLookUpOutcome::CategoryMissing},
        Case{"verification flag cleared, record still verified",
             {"update student set fverify = null where app_no = 'A0'"}, AllotLookUpOutcome::NotWaiting},
        Case{"programme differs from the record's", {"update student set fsubcode = 'MCA' where app_no = 'A0'"},
             AllotLookUpOutcome::NotWaiting},
        Case{"held", {"update student set fhold = 'T' where app_no = 'A0'"}, AllotLookUpOutcome::Held},
    };
    // The pending-list filter for the same round, with the widest rank range.
    const AllotListFilter filter{QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"),
                                 QStringLiteral("00000"), QStringLiteral("999999"), false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from student where app_no = 'A0'"));
        db().exec(QStringLiteral("delete from seatallot where fappno = 'A0'"));
        candidate("A0", "K0", 5, "GM");
        for (const char* change : c.changes)
            db().exec(QLatin1String(change));
        // Only a Found outcome should put A0 ahead of A1.
        const bool next = c.outcome == AllotLookUpOutcome::Found;

        // A1 qualifies in every case, so the queue always has a head: A0 when he is servable, A1
        // otherwise.
        const std::optional<QueueHead> head = RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN"));
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->appNo, QLatin1String(next ? "A0" : "A1"));
        EXPECT_EQ(head->rank, QLatin1String(next ? "5" : "10"));

        QStringList listed;
        // Up to 50 rows after no anchor, that is the first block of the list.
        for (const PendingAllotment& row : AllotListStore(db()).pendingBlock(filter, BlockSide::After, std::nullopt, 50))
            listed << row.appNo;
        EXPECT_EQ(listed, next ? QStringList({"A0", "A1", "A2"}) : QStringList({"A1", "A2"}));

        const auto found = AllotmentStore(db()).lookUp(QStringLiteral("A0"), QString(), {"GEN", "BTECH", "Orlev"});
        EXPECT_EQ(found.outcome, c.outcome);
    }
}

// The rank window is pinned at both ends, and the queue and the look-up draw it at one place.
TEST_F(AllotmentTest, TheRankWindowHoldsItsEndsAndNothingBeyond)
{
    // The served flag is expected to agree across three places: the queue head, the look-up
    // outcome and waitingforseat::rankInWindow.
    struct Case {
        const char* name;
        int rank;
        bool served;
    };
    const std::array cases = {
        Case{"just below the lowest rank", waitingforseat::kLowestRank - 1, false},
        Case{"the lowest rank", waitingforseat::kLowestRank, true},
        Case{"the highest rank", waitingforseat::kHighestRank, true},
        Case{"just above the highest rank", waitingforseat::kHighestRank + 1, false},
    };
    // Every other candidate is removed, so the queue has a head only when A0's rank lies inside
    // the window.
    exec("delete from student");
    exec("delete from seatallot");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from student where app_no = 'A0'"));
        db().exec(QStringLiteral("delete from seatallot where fappno = 'A0'"));
        candidate("A0", "K0", c.rank, "GM");
        const auto head = RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN"));
        EXPECT_EQ(head.has_value(), c.served);
        const auto found = AllotmentStore(db()).lookUp(QStringLiteral("A0"), QString(), {"GEN", "BTECH", "Orlev"});
        EXPECT_EQ(found.outcome, c.served ? AllotLookUpOutcome::Found : AllotLookUpOutcome::RankOutsideWindow);
        EXPECT_EQ(waitingforseat::rankInWindow(QString::number(c.rank)), c.served);
    }
    // rankInWindow takes text: an empty rank and one that is not a number both fall outside.
    EXPECT_FALSE(waitingforseat::rankInWindow(QString()));
    EXPECT_FALSE(waitingforseat::rankInWindow(QStringLiteral("12A")));
}

// Every statement that decides who is next reads by index at any size of round.
TEST_F(AllotmentTest, WhoIsNextIsReadByIndex)
{
    // 200 candidates, ranks 100 to 299, so the statistics and plans reflect a table of some size.
    for (int i = 0; i < 200; ++i) {
        // Every third one already holds a seat.
        test::seedCandidate(db(), {.appNo = QStringLiteral("B%1").arg(i),
                                   .testId = QStringLiteral("L%1").arg(i),
                                   .stage = test::Stage::Verified,
                                   .rank = 100 + i,
                                   .student = {{"fcollcode", i % 3 == 0 ? QVariant("C001") : QVariant()}}});
    }
    // Refreshes the table statistics so that EXPLAIN plans with them.
    exec("analyze table student, seatallot");
    const AllotListFilter filter{QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"),
                                 QStringLiteral("00000"), QStringLiteral("999999"), false};
    // The two statements that pick who is next: the queue head and the first pending block. Each
    // is taken with its own parameters.
    const std::array statements = {
        std::pair{RankQueue::headStatement(), RankQueue::headParams(QStringLiteral("BTECH"), QStringLiteral("GEN"))},
        std::pair{AllotListStore::pendingStatement(filter, BlockSide::After, std::nullopt, 50).sql,
                  AllotListStore::pendingStatement(filter, BlockSide::After, std::nullopt, 50).params},
    };
    // EXPLAIN lists one step per table. Type ALL means a full scan, which is refused for the
    // aliases s and a.
    for (const auto& [sql, params] : statements) {
        SCOPED_TRACE(sql.toStdString());
        for (const DbRow& step : db().query(QStringLiteral("explain ") + sql, params)) {
            const QString table = step[QStringLiteral("table")];
            if (table == QLatin1String("s") || table == QLatin1String("a")) {
                EXPECT_NE(step[QStringLiteral("type")], QStringLiteral("ALL")) << table.toStdString();
            }
        }
    }
}

// The look-up is by test id alone. The paid TFW record at the other centre is returned beside the
// candidate, with the college name taken from the college table.
TEST_F(AllotmentTest, LookUpShowsThePaidSeatOfAnotherRound)
{
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
         " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotdate, frecdate, frecamount)"
         " values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Daravuved', now(), 'C002', 'ME', 'GEN', 'OB', 'H',"
         " '1st Shift', now(), now(), 25000)");
    AllotmentStore store(db());
    const auto found = store.lookUp(QString(), QStringLiteral("K1"), {"GEN", "BTECH", "Orlev"});
    ASSERT_EQ(found.outcome, AllotLookUpOutcome::Found);
    ASSERT_TRUE(found.paidSeat.has_value());
    EXPECT_EQ(found.paidSeat->collegeCode, QStringLiteral("C002"));
    EXPECT_EQ(found.paidSeat->collegeName, QStringLiteral("Second College"));
    EXPECT_EQ(found.paidSeat->branchCode, QStringLiteral("ME"));
    EXPECT_EQ(found.paidSeat->categoryCode, QStringLiteral("OB"));
    EXPECT_EQ(found.candidate.appNo, QStringLiteral("A1"));
}

// The stored number plus one, zero-padded to at least five digits: 42 gives 00043, and 99999 gives
// 100000 with six digits.
TEST(AllotmentNumber, IsTheNextNumberWithAtLeastFiveDigits)
{
    const std::array<std::pair<qint64, const char*>, 5> cases = {
        {{0, "00001"}, {42, "00043"}, {99998, "99999"}, {99999, "100000"}, {100000, "100001"}}};
    for (const auto& [stored, next] : cases)
        EXPECT_EQ(AllotmentStore::nextAllotNo(stored), QLatin1String(next)) << stored;
}

// The record keeps the seat counts as they stood before the allotment: total 10, pending 8,
// allotted 2. The matrix row then reads 7/3/0, the control row 43, and the record's allotment
// number 43.
TEST_F(AllotmentTest, AllotWritesTheRecordTheMatrixTheControlRowAndTheCandidate)
{
    AllotmentStore store(db());
    const auto result = store.allot(entry("A1", "K1", "OB"));
    ASSERT_EQ(result.outcome, AllotOutcome::Allotted);
    EXPECT_EQ(result.allotNo, QStringLiteral("00043"));
    EXPECT_FALSE(result.replacedPaidSeat);

    const std::array<std::pair<const char*, const char*>, 11> written = {{{"fcollcode", "C001"},
                                                                          {"fsubcode", "CS"},
                                                                          {"fquota", "GEN"},
                                                                          {"fcatcode", "GM"},
                                                                          {"freserve", "G"},
                                                                          {"fshift", "1st Shift"},
                                                                          {"fallotno", "43"},
                                                                          {"fallotuser", "OPER"},
                                                                          {"fallotterm", "COUNTER 1"},
                                                                          {"fstotseats", "10"},
                                                                          {"fspendseats", "8"}}};
    for (const auto& [column, expected] : written)
        EXPECT_EQ(record("A1", column), QLatin1String(expected)) << column;
    EXPECT_EQ(record("A1", "fsallotseats"), QStringLiteral("2"));
    EXPECT_FALSE(record("A1", "fallotdate").isEmpty());
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
    EXPECT_EQ(college("A1"), QStringLiteral("C001"));
    // The other candidate is untouched.
    EXPECT_EQ(college("A2"), QString());
    EXPECT_TRUE(record("A2", "fallotno").isEmpty());
}

TEST_F(AllotmentTest, APaidSeatOfAnotherRoundIsCancelledAndGivenBackInTheSameAllotment)
{
    // A general (OB) candidate's earlier seat goes back to C002 ME's GM row, and a
    // surrendered-seat (SS) candidate's to the SS row; the other row must not change.
    struct Case {
        const char* name;
        const char* category;
        const char* givenBackTo; // the row of C002 ME that gets the seat back
        const char* untouched;
    };
    const std::array cases = {Case{"general candidate", "OB", "GM", "SS"},
                              Case{"surrendered-seat candidate", "SS", "SS", "GM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeds for each case, so the second case does not see the first case's allotment.
        SetUp();
        exec("update student set fcatcode = ? where app_no = 'A1'", {QLatin1String(c.category)});
        // The earlier seat's own category and reservation do not decide where it goes back.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
             " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotdate, frecdate, frecamount)"
             " values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Daravuved', now(), 'C002', 'ME', 'GEN', 'OB', 'H',"
             " '1st Shift', now(), now(), 25000)");
        AllotmentStore store(db());
        const auto result = store.allot(entry("A1", "K1", c.category));
        ASSERT_EQ(result.outcome, AllotOutcome::Allotted);
        EXPECT_TRUE(result.replacedPaidSeat);
        const DbRow earlier = db().queryOne(QStringLiteral("select * from seatallot where fappno = 'A1' and fcountype = 'TFW'"));
        EXPECT_FALSE(earlier[QStringLiteral("fcanceldate")].isEmpty());
        EXPECT_EQ(earlier[QStringLiteral("fcanceluser")], QStringLiteral("OPER"));
        EXPECT_EQ(earlier[QStringLiteral("fcancelterm")], QStringLiteral("COUNTER 1"));
        EXPECT_EQ(earlier[QStringLiteral("fcancelremarks")], QStringLiteral("CASUAL ROUND SEAT SELECTED"));
        // Giving back adds one pending and one cancelled seat and leaves the allotted count alone:
        // GM goes from 0/6/0 to 1/6/1, SS from 0/1/0 to 1/1/1.
        const QString before = QLatin1String(c.givenBackTo) == QLatin1String("GM") ? QStringLiteral("0/6/0")
                                                                                    : QStringLiteral("0/1/0");
        const QString after = QLatin1String(c.givenBackTo) == QLatin1String("GM") ? QStringLiteral("1/6/1")
                                                                                   : QStringLiteral("1/1/1");
        EXPECT_NE(pending("C002", "ME", c.givenBackTo), before);
        EXPECT_EQ(pending("C002", "ME", c.givenBackTo), after);
        EXPECT_EQ(pending("C002", "ME", c.untouched),
                  QLatin1String(c.untouched) == QLatin1String("GM") ? QStringLiteral("0/6/0") : QStringLiteral("0/1/0"));
        EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
        // The new GEN allotment takes number 43 in the same call, and the candidate's college
        // moves to C001.
        EXPECT_EQ(record("A1", "fallotno"), QStringLiteral("43"));
        EXPECT_EQ(college("A1"), QStringLiteral("C001"));
    }
}

TEST_F(AllotmentTest, AnAllotmentThatCannotCompleteLeavesNothingBehind)
{
    // Each case breaks one condition after SetUp and before the allotment. NumberInUse is for 43
    // already on A2's record; a pending count of zero or null is SeatTaken; a missing matrix row
    // is NoSeatPending; any change to the candidate or record is NotAllotted.
    struct Case {
        const char* name;
        const char* change;
        AllotOutcome outcome;
    };
    const std::array cases = {
        Case{"next number already on a record", "update seatallot set fallotno = 43 where fappno = 'A2'",
             AllotOutcome::NumberInUse},
        Case{"seat has none pending", "update seatmatrix set fpendseats = 0 where fcollcode = 'C001'",
             AllotOutcome::SeatTaken},
        Case{"seat has a null pending count", "update seatmatrix set fpendseats = null where fcollcode = 'C001'",
             AllotOutcome::SeatTaken},
        Case{"seat row not in the matrix",
             "delete from seatmatrix where fcollcode = 'C001' and fsubcode = 'CS' and fcatcode = 'GM'",
             AllotOutcome::NoSeatPending},
        Case{"candidate suspended meanwhile", "update student set fsuspend = 'T' where app_no = 'A1'",
             AllotOutcome::NotAllotted},
        Case{"candidate held meanwhile", "update student set fhold = 'T' where app_no = 'A1'",
             AllotOutcome::NotAllotted},
        Case{"candidate given a college meanwhile", "update student set fcollcode = 'C002' where app_no = 'A1'",
             AllotOutcome::NotAllotted},
        Case{"record allotted meanwhile", "update seatallot set fallotdate = now() where fappno = 'A1'",
             AllotOutcome::NotAllotted},
        Case{"record cancelled meanwhile", "update seatallot set fcanceldate = now() where fappno = 'A1'",
             AllotOutcome::NotAllotted},
        Case{"verification undone meanwhile", "update seatallot set fverifydate = null where fappno = 'A1'",
             AllotOutcome::NotAllotted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        db().exec(QLatin1String(c.change));
        // The matrix is snapshotted after the change, so the comparison shows that only the failed
        // allotment wrote nothing.
        const QString matrixBefore = value("select group_concat(concat(fpendseats,'/',fallotseats) order by"
                                           " fcollcode, fsubcode, fcatcode) from seatmatrix");
        const QString collegeBefore = college("A1");
        AllotmentStore store(db());
        EXPECT_EQ(store.allot(entry("A1", "K1", "OB")).outcome, c.outcome);
        EXPECT_EQ(value("select fallotno from control"), QStringLiteral("42"));
        EXPECT_EQ(value("select group_concat(concat(fpendseats,'/',fallotseats) order by"
                        " fcollcode, fsubcode, fcatcode) from seatmatrix"),
                  matrixBefore);
        EXPECT_EQ(value("select count(*) from seatallot where fappno = 'A1' and fallotno is not null"),
                  QStringLiteral("0"));
        EXPECT_EQ(college("A1"), collegeBefore);
    }
}

TEST_F(AllotmentTest, CasualRoundAllotsWithoutAnEarlierSeatOnlyWhenConfirmed)
{
    // The round becomes BRC on both the terminal and the records, so entry() builds a BRC
    // allotment and the look-up still matches.
    terminal.counType = QStringLiteral("BRC");
    exec("update seatallot set fcountype = 'BRC'");
    AllotmentStore store(db());
    Allotment e = entry("A1", "K1", "OB");
    // Without an earlier seat, the first call only asks for confirmation and writes nothing: the
    // control row stays 42 and the matrix 8/2/0. The same request with freshAllotmentConfirmed set
    // allots.
    EXPECT_EQ(store.allot(e).outcome, AllotOutcome::FreshAllotmentToConfirm);
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("42"));
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("8/2/0"));
    e.freshAllotmentConfirmed = true;
    EXPECT_EQ(store.allot(e).outcome, AllotOutcome::Allotted);
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
}

// Two counters allot the last seat of a row at once, each on its own connection. A third
// session holds the control row, so the first counter to lock the seat row waits there while
// the second waits for the seat row; then the control row is let go.
TEST_F(AllotmentTest, TwoCountersAllottingTheLastSeatGiveItOnce)
{
    // The holder keeps the control row locked until its rollback, so the two counters pile up at
    // known places.
    Db holder;
    test::holdRows(holder, database().settings(), QStringLiteral("select fallotno from control for update"));

    // Seeded with a non-winning outcome, so a thread that throws is not counted as a winner.
    std::array<AllotOutcome, 2> outcomes{AllotOutcome::NotAllotted, AllotOutcome::NotAllotted};
    std::array<std::string, 2> failures;
    // Each thread opens its own connection; exceptions are caught into failures, so a throw inside
    // the thread fails the test instead of ending the process.
    auto counter = [&](int i, const char* appNo, const char* testId, const char* category) {
        try {
            Db own;
            own.open(database().settings());
            AllotmentStore store(own);
            outcomes[size_t(i)] = store.allot(entry(appNo, testId, category, "C002", "GM")).outcome;
        } catch (const std::exception& e) {
            failures[size_t(i)] = e.what();
        }
    };
    // A1 and A2 both ask for C002 CS GM, which has exactly one pending seat.
    std::thread first(counter, 0, "A1", "K1", "OB");
    std::thread second(counter, 1, "A2", "K2", "GM");
    // Both wait for a lock before the holder lets go: one counter for the control row while it
    // holds the seat row, the other for that seat row.
    const auto waiting = [&] {
        // Counts the other sessions of this database whose running statement is the control lock
        // and the seat-row lock. "1/1" means one counter waits at each.
        return value("select concat(sum(info like '%from control for update%'), '/',"
                     " sum(info like '%from seatmatrix%for update%')) from information_schema.processlist"
                     " where db = ? and id <> connection_id()",
                     {database().name()});
    };
    // Polls every 10 ms for up to 8 s, then checks the state either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (waiting() != QLatin1String("1/1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting(), QStringLiteral("1/1"));
    // Releasing the control row lets the first counter finish; the second then finds the seat row
    // empty.
    holder.rollback();
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");

    // Exactly one Allotted and one SeatTaken. The row ends at 0/4/0 (1 pending and 3 allotted
    // before), one number is issued, and the loser's record has no college, number or date.
    const int winners = int(std::count(outcomes.begin(), outcomes.end(), AllotOutcome::Allotted));
    const int told = int(std::count(outcomes.begin(), outcomes.end(), AllotOutcome::SeatTaken));
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(pending("C002", "CS", "GM"), QStringLiteral("0/4/0"));
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
    EXPECT_EQ(value("select count(*) from seatallot where fallotno is not null"), QStringLiteral("1"));
    EXPECT_EQ(value("select count(*) from student where fcollcode is not null"), QStringLiteral("1"));
    const QString loser = outcomes[0] == AllotOutcome::Allotted ? QStringLiteral("A2") : QStringLiteral("A1");
    EXPECT_EQ(value("select concat(ifnull(fcollcode,''), ifnull(fallotno,''), ifnull(fallotdate,''))"
                    " from seatallot where fappno = ?",
                    {loser}),
              QString());
}

TEST_F(AllotmentTest, ALostConnectionRunsTheAllotmentOnceMoreAndNeverTwice)
{
    struct Case {
        const char* name;
        int losses;
        bool allotted;
    };
    // One loss is retried and succeeds. With two, the retry fails as well and the round must be
    // unchanged: 42, 8/2/0, no number and no college.
    const std::array cases = {Case{"lost once", 1, true}, Case{"lost twice", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Db own;
        own.open(database().settings());
        AllotmentStore store(own);
        // The allotment holds its candidate, record and seat rows when it reaches the
        // control row, and loses its connection there.
        const bool retryFailed = test::ConnectionKiller::retryFailedDuring(
            database().settings(), QStringLiteral("control"), c.losses, [&] {
                // Inside the callback because the connection is killed while this call runs.
                EXPECT_EQ(store.allot(entry("A1", "K1", "OB")).outcome, AllotOutcome::Allotted);
            });
        // retryFailed reports whether the retry after the kill failed too; it must fail only when
        // both attempts were killed.
        EXPECT_EQ(retryFailed, !c.allotted);
        EXPECT_EQ(value("select fallotno from control"), c.allotted ? QStringLiteral("43") : QStringLiteral("42"));
        EXPECT_EQ(pending("C001", "CS", "GM"), c.allotted ? QStringLiteral("7/3/0") : QStringLiteral("8/2/0"));
        EXPECT_EQ(value("select count(*) from seatallot where fallotno is not null"),
                  c.allotted ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(college("A1"), c.allotted ? QStringLiteral("C001") : QString());
    }
}

// A terminal stopped (or cut off) right after it locked the round's numbers must not stop every
// other allotment: the server ends its idle transaction, and the next terminal's allotment goes
// through within the idle time-out and one lock wait.
TEST_F(AllotmentTest, ATerminalStoppedHoldingTheRoundsNumbersHoldsNoAllotmentForLong)
{
    // This session locks the control row and stops with an idle limit of 1.
    Db stopped;
    test::stopHolding(stopped, database().settings(), 1,
                      QStringLiteral("Select ifnull(fallotno,0) as fallotno from control for update"));

    Db own;
    // The allotment's lock wait is at most 5, longer than that idle limit, so it goes through once
    // the server ends the stopped session and releases the lock.
    test::openWaitingAtMost(own, database().settings(), 5);
    AllotmentStore store(own);
    const auto result = store.allot(entry("A1", "K1", "OB"));
    EXPECT_EQ(result.outcome, AllotOutcome::Allotted);
    // The stopped session never committed, so the number is still 43.
    EXPECT_EQ(result.allotNo, QStringLiteral("00043"));
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
    EXPECT_EQ(record("A1", "fallotno"), QStringLiteral("43"));
}

// A terminal stopped inside a real allotment, right after it took the round's numbers, has
// already written its record, seat and candidate: the server ends it after the idle time-out
// all the same (not after a longer one kept for transactions that have written), and another
// terminal's allotment, queued behind its seat row and control row, is served then, with the
// number the stopped one never committed.
TEST_F(AllotmentTest, AnAllotmentStoppedAfterTakingTheRoundsNumbersHoldsTheNextOneNoLongerThanTheIdleTimeOut)
{
    Db stopped;
    // This session is ended by the server after an idle limit of 2.
    test::openEndedWhenIdle(stopped, database().settings(), 2);
    AllotmentStore stoppedStore(stopped);
    // Runs A1's allotment on the stopped connection and pauses it once the control row's lock
    // statement is reached.
    test::StoppedTerminal terminal(stopped, QStringLiteral("Select ifnull(fallotno,0) as fallotno from control for update"),
                                   [&] { stoppedStore.allot(entry("A1", "K1", "OB")); });
    ASSERT_TRUE(terminal.waitUntilStopped()) << "the allotment never took the numbers";

    // The next terminal waits longer for a lock than the stopped one's idle time-out.
    Db own;
    // A lock wait of 6, longer than the idle limit of 2, so A2 can be served after the stopped one
    // is ended.
    test::openWaitingAtMost(own, database().settings(), 6);
    AllotmentStore store(own);
    const auto result = store.allot(entry("A2", "K2", "GM"));
    EXPECT_EQ(result.outcome, AllotOutcome::Allotted);
    // A2 takes 43, the number A1 never committed, and gets C001's GM seat with the matrix at
    // 7/3/0.
    EXPECT_EQ(result.allotNo, QStringLiteral("00043"));
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
    EXPECT_EQ(college("A2"), QStringLiteral("C001"));
    EXPECT_EQ(college("A1"), QString()) << "the stopped allotment was rolled back";
    EXPECT_EQ(record("A1", "fallotdate"), QString());
    EXPECT_TRUE(terminal.letGo()) << "the stopped terminal stood where it was stopped until let go";
}

// A lock wait that runs out says what is busy: the round's numbers or a seat row (another
// terminal finishing its allotment or fee) or the candidate himself. Either way nothing is
// written.
TEST_F(AllotmentTest, ALockWaitThatRunsOutNamesWhatIsBusy)
{
    struct Case {
        const char* name;
        const char* hold;
        QString message;
    };
    // Each case holds one row from another session; the expected text is what ErrorBox shows for
    // the thrown error. A held seat row gives the same message as the running numbers.
    const std::array cases = {
        Case{"the round's numbers", "select fallotno from control for update", kRunningNumbersBusyMessage},
        // Another terminal's allotment of the same seat holds its row up to its commit.
        Case{"the seat row", "select fpendseats from seatmatrix where fcollcode = 'C001' and fsubcode = 'CS'"
                             " and fcatcode = 'GM' and freserve = 'G' for update",
             kRunningNumbersBusyMessage},
        Case{"the candidate", "select app_no from student where app_no = 'A1' for update",
             kCandidateBusyMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Db holder;
        test::holdRows(holder, database().settings(), QLatin1String(c.hold));

        Db own;
        // A lock wait of 1, so the wait runs out quickly instead of the allotment going on.
        test::openWaitingAtMost(own, database().settings(), 1);
        AllotmentStore store(own);
        MessageRecorder messages;
        try {
            store.allot(entry("A1", "K1", "OB"));
            ADD_FAILURE() << "allotted past a held lock";
        } catch (const std::exception& error) {
            // Sends the caught error through the same box the form uses, so the recorder sees its
            // text.
            ErrorBox(nullptr, error);
        }
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(value("select fallotno from control"), QStringLiteral("42"));
        EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("8/2/0"));
        EXPECT_EQ(value("select count(*) from seatallot where fallotdate is not null"), QStringLiteral("0"));
        EXPECT_EQ(college("A1"), QString());
        // Releases the lock before the next case reseeds.
        holder.rollback();
    }
}

// The network drops after the server committed: the allotment is reported as made, with its
// number, and is not made twice.
TEST_F(AllotmentTest, ACommitWhoseAnswerWasLostReportsTheAllotmentTheServerKept)
{
    Db own;
    own.open(database().settings());
    AllotmentStore store(own);
    // The commit reaches the server, but its answer does not come back to this connection.
    own.loseNextCommitAnswer();
    const auto result = store.allot(entry("A1", "K1", "OB"));
    EXPECT_EQ(result.outcome, AllotOutcome::Allotted);
    EXPECT_EQ(result.allotNo, QStringLiteral("00043"));
    EXPECT_FALSE(result.replacedPaidSeat);
    EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
    EXPECT_EQ(value("select count(*) from seatallot where fallotno is not null"), QStringLiteral("1"));
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
    // The next allotment, on the reconnected link, takes the next number.
    EXPECT_EQ(store.allot(entry("A2", "K2", "GM")).allotNo, QStringLiteral("00044"));
}

// The server kept the allotment, its answer was lost, and before this terminal has reconnected
// to ask an administrator cancels the new seat (he was waiting on the candidate's lock the
// allotment let go at its commit). The allotment was made: it is reported with its number and
// never made a second time.
TEST_F(AllotmentTest, AnAllotmentCancelledBeforeTheCheckOfItsLostCommitAnswerIsReportedMade)
{
    struct Case {
        const char* name;
        const char* candidate;
    };
    const std::array cases = {
        Case{"seat cancelled", "update student set fcollcode = null where app_no = 'A1'"},
        Case{"seat cancelled and the candidate suspended",
             "update student set fcollcode = null, fregister = null, fverify = null, fsuspend = 'T'"
             " where app_no = 'A1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Db own;
        own.open(database().settings());
        AllotmentStore store(own);
        // The cancellation lands at the reconnect's first statement.
        const test::LostCommitAnswer cancelled(own, [&] {
            exec("update seatallot set fcanceldate = now(), fcanceluser = 'ADMIN', fcancelterm = 'ADMIN TERMINAL',"
                 " fcancelremarks = 'SEAT CANCELLED' where fappno = 'A1' and fallotno is not null");
            exec("update seatmatrix set fpendseats = fpendseats + 1, fallotseats = fallotseats - 1"
                 " where fcollcode = 'C001' and fsubcode = 'CS' and fcatcode = 'GM' and freserve = 'G'");
            exec(c.candidate);
        });
        // The result must still be the original allotment, never a second one: only one record
        // carries 43, and the control row stays at 43.
        const auto result = store.allot(entry("A1", "K1", "OB"));
        ASSERT_TRUE(cancelled.ran());
        EXPECT_EQ(result.outcome, AllotOutcome::Allotted);
        EXPECT_EQ(result.allotNo, QStringLiteral("00043"));
        EXPECT_EQ(value("select fallotno from control"), QStringLiteral("43"));
        EXPECT_EQ(value("select group_concat(fallotno) from seatallot where fappno = 'A1'"), QStringLiteral("43"));
        // 8/2/0 because the cancellation gave the seat back after the allotment took it.
        EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("8/2/0"));
    }
}

// The counter takes seat-matrix rows in the order the options-entry run takes them: the seat it
// allots first, then the seat it gives back. While it waits for the first, the second is free.
TEST_F(AllotmentTest, TheSeatGivenBackIsLockedOnlyAfterTheSeatTaken)
{
    // A paid TFW seat at C002 ME, so the allotment has a seat to give back as well as one to take.
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
         " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotdate, frecdate, frecamount)"
         " values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Daravuved', now(), 'C002', 'ME', 'GEN', 'OB', 'H',"
         " '1st Shift', now(), now(), 25000)");
    Db holder;
    // Locks C001 CS GM, the seat being taken, by its whole key, so the counter waits on it.
    test::holdRows(holder, database().settings(),
                   QStringLiteral("select fpendseats from seatmatrix where fmainsub = 'BTECH' and fcollcode = 'C001'"
                                  " and fsubcode = 'CS' and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
                                  " and fshift = '1st Shift' for update"));

    AllotOutcome outcome = AllotOutcome::NotAllotted;
    std::string failure;
    std::thread counter([&] {
        try {
            Db own;
            own.open(database().settings());
            AllotmentStore store(own);
            outcome = store.allot(entry("A1", "K1", "OB")).outcome;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // The named statement running means the counter has reached the seat rows and is blocked
    // there.
    ASSERT_TRUE(test::waitForSessionsRunning(db(), QStringLiteral("Select fsubcode, fcatcode, ftotseats")))
        << "the counter never reached the seat row";
    Db probe;
    probe.open(database().settings());
    probe.begin();
    bool free = true;
    QString why;
    try {
        // By the whole key, so that the probe locks that row alone.
        probe.query(QStringLiteral("select fpendseats from seatmatrix where fmainsub = 'BTECH' and fcollcode = 'C002'"
                                   " and fsubcode = 'ME' and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
                                   " and fshift = '1st Shift' for update nowait"));
    } catch (const DbError& error) {
        free = false;
        why = error.text();
    }
    probe.rollback();
    // Release order: the probe first, then the holder, so the counter can finish its allotment.
    holder.rollback();
    counter.join();
    EXPECT_TRUE(free) << "the seat given back was locked before the seat taken: " << why.toStdString();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(outcome, AllotOutcome::Allotted);
    // After the counter finishes, the seat was still given back: C002 ME GM went from 0/6/0 to
    // 1/6/1.
    EXPECT_EQ(pending("C002", "ME", "GM"), QStringLiteral("1/6/1"));
}

TEST_F(AllotmentTest, TheChosenSeatCarriesTheFeeTheCandidatePays)
{
    struct Case {
        const char* name;
        const char* college;
        const char* scholarship;
        const char* staff;
        const char* fee; // nullptr: the seat is not offered
    };
    // C001 CS: GM 50000, OB 40000, no SC row; C002 CS: GM 45000.
    const std::array cases = {
        Case{"the seat category's fee", "C001", "No", "No", "50000"},
        Case{"staff pays the lowest of the college and branch", "C001", "No", "Yes", "40000"},
        Case{"a scholarship holder where the college has no SC fee", "C001", "Yes", "No", nullptr},
        Case{"staff with a scholarship still needs the SC row", "C001", "Yes", "Yes", nullptr},
        Case{"another college's own fee", "C002", "No", "Yes", "45000"},
    };
    AllotmentStore store(db());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the candidate's scholarship and staff answers. An empty optional
        // means the seat is not offered, because no fee row applies.
        const auto seat = store.chooseSeat(QStringLiteral("BTECH"), QLatin1String(c.college), QStringLiteral("CS"),
                                           QStringLiteral("GM"), QStringLiteral("G"), kShift,
                                           {QLatin1String(c.scholarship), QLatin1String(c.staff)});
        // Worked example: a staff candidate at C001 CS pays min(50000, 40000) = 40000. A
        // scholarship holder needs the college's SC fee row, which C001 CS lacks, staff or not.
        ASSERT_EQ(seat.has_value(), c.fee != nullptr);
        if (seat) {
            EXPECT_EQ(seat->fee.toStdString(), c.fee);
        }
    }
}

TEST_F(AllotmentTest, SeatCollegesListEachCollegesOwnEntries)
{
    AllotmentStore store(db());
    // Seat colleges for branch CS for an OB candidate. Each college lists only its own matrix
    // entries, each headed by category plus reserve.
    const auto colleges = store.seatColleges(QStringLiteral("BTECH"), QStringLiteral("CS"), kShift,
                                             QStringLiteral("OB"), false);
    ASSERT_EQ(colleges.size(), 2u);
    EXPECT_EQ(colleges[0].code, QStringLiteral("C001"));
    ASSERT_EQ(colleges[0].counts.size(), 2u);
    // C001 shows GMG and OBG, with OBG's 5 pending; C002 has only GMG, with 1 pending.
    EXPECT_EQ(colleges[0].counts[1].heading, QStringLiteral("OBG"));
    EXPECT_EQ(colleges[0].counts[1].pending, QStringLiteral("5"));
    EXPECT_EQ(colleges[1].code, QStringLiteral("C002"));
    ASSERT_EQ(colleges[1].counts.size(), 1u);
    EXPECT_EQ(colleges[1].counts[0].heading, QStringLiteral("GMG"));
    EXPECT_EQ(colleges[1].counts[0].pending, QStringLiteral("1"));
    // A general-merit candidate sees only the general-merit entries.
    const auto general = store.seatColleges(QStringLiteral("BTECH"), QStringLiteral("CS"), kShift,
                                            QStringLiteral("GM"), false);
    ASSERT_EQ(general.size(), 2u);
    // The GM candidate still sees both colleges, but C001 now shows only its GMG entry.
    EXPECT_EQ(general[0].counts.size(), 1u);
}

// The counts of each college stand under their own headings; the headings follow the display
// order, then the reservation.
TEST(SeatGridLayout, EachCountStandsUnderItsOwnHeading)
{
    struct Case {
        const char* name;
        std::vector<SeatCollege> colleges;
        QStringList headings;
        std::vector<QStringList> cells; // columns 2 onwards of each college row
    };
    // A college with the given code, a fixed name and its counts. Each count is heading, pending
    // and order.
    const auto college = [](const char* code, std::vector<SeatCount> counts) {
        return SeatCollege{QLatin1String(code), QStringLiteral("X"), std::move(counts)};
    };
    // Headings are the union over all colleges, sorted by order. "order compared as text" shows
    // "10" sorting before "9", and a college lacking a heading gets a blank cell under it.
    const std::vector<Case> cases = {
        {"same entries", {college("C1", {{"GMG", "1", "1"}, {"OBG", "2", "2"}}), college("C2", {{"GMG", "3", "1"}, {"OBG", "4", "2"}})},
         {"GMG", "OBG"}, {{"1", "2"}, {"3", "4"}}},
        {"second college lacks the first entry", {college("C1", {{"GMG", "1", "1"}, {"OBG", "2", "2"}}), college("C2", {{"OBG", "4", "2"}})},
         {"GMG", "OBG"}, {{"1", "2"}, {"", "4"}}},
        {"second college has more entries", {college("C1", {{"OBG", "2", "2"}}), college("C2", {{"GMG", "3", "1"}, {"OBG", "4", "2"}, {"OBH", "5", "2"}})},
         {"GMG", "OBG", "OBH"}, {{"", "2", ""}, {"3", "4", "5"}}},
        {"order compared as text", {college("C1", {{"ABG", "1", "10"}, {"GMG", "2", "9"}})},
         {"ABG", "GMG"}, {{"1", "2"}}},
        {"a category without an order comes last", {college("C1", {{"ZZG", "7", "99"}, {"GMG", "2", "1"}})},
         {"GMG", "ZZG"}, {{"2", "7"}}},
        {"zero is shown", {college("C1", {{"GMG", "0", "1"}})}, {"GMG"}, {{"0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeatGrid grid;
        grid.showColleges(c.colleges);
        // Two fixed columns, code and name, come before the headings; row 0 holds the headings.
        ASSERT_EQ(grid.cols(), c.headings.size() + 2);
        ASSERT_EQ(grid.rows(), int(c.colleges.size()) + 1);
        EXPECT_EQ(grid.textMatrix(0, 0), QStringLiteral("Code"));
        EXPECT_EQ(grid.textMatrix(0, 1), QStringLiteral("College name"));
        for (int j = 0; j < c.headings.size(); ++j)
            EXPECT_EQ(grid.heading(j + 2), c.headings[j]);
        for (size_t i = 0; i < c.cells.size(); ++i) {
            EXPECT_EQ(grid.collegeCode(int(i) + 1), c.colleges[i].code);
            for (int j = 0; j < c.cells[i].size(); ++j)
                EXPECT_EQ(grid.textMatrix(int(i) + 1, j + 2), c.cells[i][j]) << "row " << i + 1 << " col " << j + 2;
        }
    }
}

TEST(SeatGridLayout, ReadsThePackedListsOfAGroupedStatement)
{
    // Three '*'-terminated lists, read position by position: headings, pending counts and orders.
    const auto counts =
        seatCountsFromLists(QStringLiteral("GMG*GMH*SCG*"), QStringLiteral("0*2*3*"), QStringLiteral("1*1*3*"));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[1].heading, QStringLiteral("GMH"));
    EXPECT_EQ(counts[1].pending, QStringLiteral("2"));
    EXPECT_EQ(counts[2].order, QStringLiteral("3"));
    // Without an order list, every count gets order "99".
    EXPECT_EQ(seatCountsFromLists(QStringLiteral("GMG*"), QStringLiteral("4*"))[0].order, QStringLiteral("99"));
}

// A seat may be chosen only in the first category column of its row that still has seats.
TEST(SeatGridLayout, LeftmostCategoryRule)
{
    struct Case {
        const char* name;
        // Counts for GMG, GMH and SCG, which sit in columns 2, 3 and 4.
        QStringList counts; // GMG, GMH, SCG
        std::array<bool, 5> choosable; // columns 0 to 4
    };
    // Only the first count column of the row with a non-blank, non-zero count is choosable. For
    // example, counts 0, 2, 3 make only column 3 choosable. Blank counts as zero, and the code and
    // name columns never qualify.
    const std::array cases = {
        Case{"left column empty", {"0", "2", "3"}, {false, false, false, true, false}},
        Case{"first column has seats", {"1", "2", "3"}, {false, false, true, false, false}},
        Case{"one seat left of the last", {"0", "1", "3"}, {false, false, false, true, false}},
        Case{"only the last has seats", {"0", "0", "1"}, {false, false, false, false, true}},
        Case{"blank counts as none", {"", "", "2"}, {false, false, false, false, true}},
        Case{"no seats at all", {"0", "0", "0"}, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeatGrid grid;
        std::vector<SeatCount> counts = {{"GMG", c.counts[0], "1"}, {"GMH", c.counts[1], "1"},
                                         {"SCG", c.counts[2], "3"}};
        grid.showColleges({SeatCollege{"C1", "X", counts}});
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(grid.isChoosable(1, col), c.choosable[size_t(col)]) << "col " << col;
        EXPECT_FALSE(grid.isChoosable(0, 2)) << "heading row";
    }
}

TEST(SeatGridLayout, ClickHighlightsTheRowsCodeNameAndClickedCell)
{
    SeatGrid grid;
    grid.showColleges({SeatCollege{"C1", "X", {{"GMG", "1", "1"}, {"OBG", "2", "2"}}},
                       SeatCollege{"C2", "Y", {{"GMG", "1", "1"}, {"OBG", "2", "2"}}}});
    // Highlights row 1, then row 2, at the same column. Only the last click stays highlighted.
    grid.highlight(1, 3);
    grid.highlight(2, 3);
    const QColor yellow(255, 255, 0);
    const QColor white(255, 255, 255);
    // Row 2's code, name and clicked cell turn yellow, while its other count cell stays white; row
    // 1 is all white again.
    for (int col = 0; col < 4; ++col) {
        EXPECT_EQ(grid.cellBackground(1, col), white) << col;
        EXPECT_EQ(grid.cellBackground(2, col), col == 2 ? white : yellow) << col;
    }
}

class QueueWaitTest : public AllotmentTest {
protected:
    // Short intervals for the wait's timers, so checks in tests do not wait long.
    static void fast(frmwait& wait) { wait.setIntervals(5, 1); }
    // The wait reads the queue on the test's own connection, for the suite's round.
    FormContext waitContext() { return {terminal, settings, db()}; }
};

TEST_F(QueueWaitTest, TheHeadIsReleasedAndOthersAreToldWhereTheHeadIsServed)
{
    // Stored in capitals; the status line is expected to show it as "Daravuved".
    exec("update seatallot set fregplace = 'DARAVUVED' where fappno = 'A1'");
    struct Case {
        const char* name;
        QString tag;
        bool released;
        QString status;
        QString rank;
    };
    // Tags read rank*programme*testId*appNo. The rank is matched by its value, so 00010 is the
    // head too. A candidate who is not the head sees where the head is served and the head's rank.
    // An empty tag leaves the labels blank.
    const std::array cases = {
        Case{"head", "10*BTECH*K1*A1", true, "", "Select your seat"},
        Case{"head written with leading zeros", "00010*BTECH*K1*A1", true, "", "Select your seat"},
        Case{"next rank", "20*BTECH*K2*A2", false,
             "Please wait...\nSeat selection is in progress\nat Daravuved", "Rank : 10"},
        Case{"no tag", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        frmwait wait(waitContext());
        fast(wait);
        wait.setTag(c.tag);
        wait.check();
        EXPECT_EQ(wait.released(), c.released);
        EXPECT_EQ(wait.findChild<QLabel*>(QStringLiteral("lbstatus"))->text(), c.status);
        EXPECT_EQ(wait.findChild<QLineEdit*>(QStringLiteral("txtrank"))->text(), c.rank);
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(QueueWaitTest, TheHeadLeavesTheQueueWhenAllotted)
{
    MessageRecorder messages;
    frmwait wait(waitContext());
    fast(wait);
    wait.setTag(QStringLiteral("20*BTECH*K2*A2"));
    // A2 waits behind A1 until A1 gets a college. A2 is then the head and released at the next
    // check.
    wait.check();
    EXPECT_FALSE(wait.released());
    exec("update student set fcollcode = 'C001' where app_no = 'A1'");
    wait.check();
    EXPECT_TRUE(wait.released());
}

// A candidate in front whom no counter can serve never holds the wait: the head's rank shows a
// number, and the own candidate behind him is released.
TEST_F(QueueWaitTest, NobodyTheLookUpRefusesHoldsTheWait)
{
    // Each change makes A0, rank 5, unservable: no rank, an unknown category, a seat already held,
    // or a rank below the window. A0 is then skipped in both the rank shown and the release.
    const std::array changes = {
        "update student set frank = null where app_no = 'A0'",
        "update student set fcatcode = 'ZZ' where app_no = 'A0'",
        "update student set fcollcode = 'C002' where app_no = 'A0'",
        "update student set frank = -1 where app_no = 'A0'",
    };
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        db().exec(QStringLiteral("delete from student where app_no = 'A0'"));
        db().exec(QStringLiteral("delete from seatallot where fappno = 'A0'"));
        candidate("A0", "K0", 5, "GM");
        exec(change);
        MessageRecorder messages;
        frmwait wait(waitContext());
        fast(wait);
        wait.setTag(QStringLiteral("20*BTECH*K2*A2"));
        wait.check();
        EXPECT_FALSE(wait.released());
        EXPECT_EQ(wait.findChild<QLineEdit*>(QStringLiteral("txtrank"))->text(), QStringLiteral("Rank : 10"));
        frmwait own(waitContext());
        fast(own);
        own.setTag(QStringLiteral("10*BTECH*K1*A1"));
        own.check();
        EXPECT_TRUE(own.released());
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(QueueWaitTest, NoCheckStartsWhileTheMessageOfOneIsOpen)
{
    // Every candidate is held, so the queue has no head and the check ends in the error box.
    exec("update student set fhold = 'T'");
    frmwait wait(waitContext());
    fast(wait);
    wait.setTag(QStringLiteral("10*BTECH*K1*A1"));
    int boxes = 0;
    // The handler runs while the box is modal and calls check() twice more from inside it. Only
    // one box may appear, because a check must not start while another's message is open.
    Messages::setHandler([&](QWidget*, const Messages::Request& request) {
        ++boxes;
        EXPECT_EQ(request.text, QStringLiteral("Error in seat allotment"));
        EXPECT_EQ(request.icon, Messages::Icon::Critical);
        // Ticks due while the box is open start nothing.
        wait.check();
        wait.check();
        return Messages::Reply{};
    });
    bool aborted = false;
    // onExit is how the wait reports it ended without a release.
    wait.onExit = [&aborted] { aborted = true; };
    wait.check();
    // Once read, the box ends the wait: later ticks ask nothing more.
    wait.check();
    Messages::setHandler({});
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(wait.released());
}

// The rank box sits on a styled panel: its colours are read from the rendered box.
TEST_F(QueueWaitTest, TheRankBoxIsReadableWhileWaitingAndOnTheTurn)
{
    struct Case {
        const char* name;
        QString tag;
        QColor back;
        QColor text;
    };
    // Waiting draws white text on blue; the candidate's turn draws black text on green.
    const std::array cases = {
        Case{"waiting: white on blue", "20*BTECH*K2*A2", QColor(0, 0, 255), QColor(255, 255, 255)},
        Case{"the turn: on green", "10*BTECH*K1*A1", QColor(0, 255, 0), QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        frmwait wait(waitContext());
        fast(wait);
        wait.show();
        wait.setTag(c.tag);
        wait.check();
        auto* box = wait.findChild<QLineEdit*>(QStringLiteral("txtrank"));
        ASSERT_TRUE(box->isVisibleTo(&wait));
        // Renders the box and samples its background two and three pixels in from opposite
        // corners, away from the border.
        const QImage image = box->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(2, 2)), c.back);
        EXPECT_EQ(QColor(image.pixel(image.width() - 3, image.height() - 3)), c.back);
        // The text is drawn in its own colour (its smoothed edges near it), and there is enough
        // of it to read.
        int textPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p(image.pixel(x, y));
                // A pixel counts as text when its red, green and blue differences from the text
                // colour add up to less than 90, which also covers smoothed edges; more than 20
                // such pixels are needed.
                if (std::abs(p.red() - c.text.red()) + std::abs(p.green() - c.text.green())
                        + std::abs(p.blue() - c.text.blue())
                    < 90)
                    ++textPixels;
            }
        }
        EXPECT_GT(textPixels, 20) << c.text.name().toStdString();
    }
}

TEST_F(QueueWaitTest, ExitDuringACheckEndsItCleanly)
{
    bool aborted = false;
    frmwait wait(waitContext());
    // A long second interval, so the check is still in its pause when the timer fires after 20 ms.
    wait.setIntervals(5, 200);
    wait.onExit = [&] { aborted = true; };
    wait.setTag(QStringLiteral("10*BTECH*K1*A1"));
    QTimer::singleShot(20, &wait, [&] {
        wait.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
        // A tick due during the pause starts nothing.
        wait.check();
    });
    wait.check();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(wait.released());
}

TEST_F(QueueWaitTest, ExecEndsOnTheCandidatesTurn)
{
    MessageRecorder messages;
    frmwait wait(waitContext());
    fast(wait);
    wait.setTag(QStringLiteral("10*BTECH*K1*A1"));
    // A wait that never sees the candidate's turn would hold the run for ever: past the deadline
    // the dialog is ended from outside and the test fails.
    bool deadlinePassed = false;
    QTimer::singleShot(kQueueWaitDeadlineMs, &wait, [&] {
        deadlinePassed = true;
        wait.reject();
    });
    // A1 is the head, so the dialog should accept on its first check.
    const int result = wait.exec();
    ASSERT_FALSE(deadlinePassed) << "the queue wait did not end within " << kQueueWaitDeadlineMs << " ms";
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(wait.released());
}

class SeatAllotFormTest : public AllotmentTest {
protected:
    // Wraps a shown frmseatallot with fast waits and looks widgets up by their object names.
    // configureWait is called for each wait the form opens.
    struct Form {
        frmseatallot form;
        explicit Form(const FormContext& context) : form(context)
        {
            form.configureWait = [](frmwait& wait) { wait.setIntervals(5, 1); };
            form.show();
        }
        QLineEdit* text(int i) { return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i)); }
        QComboBox* cmb(int i) { return form.findChild<QComboBox*>(QStringLiteral("cmb(%1)").arg(i)); }
        SeatGrid* grid() { return form.findChild<SeatGrid*>(QStringLiteral("MSF")); }
        QLabel* label(const char* name) { return form.findChild<QLabel*>(QLatin1String(name)); }
        // Clears the test id box, so the look-up goes by the application number alone.
        void lookUp(const char* appNo)
        {
            text(0)->setText(QLatin1String(appNo));
            text(1)->clear();
            form.lookUp(0);
        }
        void chooseBranch(const char* code)
        {
            // Branches are matched by their code in the item data, not by the text shown.
            cmb(0)->setCurrentIndex(cmb(0)->findData(QLatin1String(code)));
        }
        // Looks the candidate up and chooses the general-merit seat of branch CS at the first
        // college the search lists.
        void chooseFirstSeat(const char* appNo)
        {
            lookUp(appNo);
            chooseBranch("CS");
            // A1 heads the queue, so the wait opened by search() releases at once and the grid is
            // filled. Cell (1, 2) is C001's GMG seat.
            form.search();
            form.gridDoubleClicked(1, 2);
        }
    };
};

TEST_F(SeatAllotFormTest, LookUpSearchChooseAndAllot)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    // The category shows at the right end of text(7).
    EXPECT_EQ(f.text(7)->text().right(4).trimmed(), QStringLiteral("OB"));
    f.chooseBranch("CS");
    f.form.search();
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    SeatGrid* grid = f.grid();
    // The heading row plus C001 and C002. C002 has no OBG entry, so cell (2, 3) is blank.
    ASSERT_EQ(grid->rows(), 3);
    ASSERT_EQ(grid->heading(2), QStringLiteral("GMG"));
    ASSERT_EQ(grid->heading(3), QStringLiteral("OBG"));
    // A double click that chooses no seat tells the operator which cell would.
    struct Miss {
        const char* name;
        int row;
        int col;
        const char* message;
    };
    const std::array misses = {
        Miss{"college name", 1, 1, "Double-click the seat count of a college under a category to choose a seat!!"},
        Miss{"heading row", 0, 2, "Double-click the seat count of a college under a category to choose a seat!!"},
        Miss{"cell without seats", 2, 3, "No seat is pending in this cell. Choose a cell that shows seats!!"},
        // C001 still has general-merit seats, so its OB column cannot be chosen.
        Miss{"category right of one with seats", 1, 3,
             "Seats are still pending in a category to the left in this college. Choose the first category that"
             " shows seats!!"},
    };
    for (const Miss& miss : misses) {
        SCOPED_TRACE(miss.name);
        messages.clear();
        f.form.gridDoubleClicked(miss.row, miss.col);
        EXPECT_EQ(messages.texts(), QStringList{QLatin1String(miss.message)});
        EXPECT_FALSE(f.form.findChild<QFrame*>(QStringLiteral("Frame(3)"))->isVisible());
    }
    messages.clear();
    f.form.gridDoubleClicked(1, 2);
    EXPECT_TRUE(messages.texts().isEmpty());
    // The chosen seat's fee, 50000 for C001 CS GM, and its college show in the final frame.
    EXPECT_EQ(f.label("lblfinal(5)")->text(), QStringLiteral("Fee : 50000"));
    EXPECT_EQ(f.label("lblfinal(1)")->text().right(4).trimmed(), QStringLiteral("C001"));

    messages.answerNext(Messages::Answer::Yes);
    f.form.allot();
    EXPECT_EQ(messages.texts(), (QStringList{"Confirm Selection ?", "Seat Allotment Completed. Proceed to Fee Payment"}));
    EXPECT_EQ(college("A1"), QStringLiteral("C001"));
    EXPECT_EQ(pending("C001", "CS", "GM"), QStringLiteral("7/3/0"));
    // A completed allotment clears the form for the next candidate.
    EXPECT_EQ(f.text(0)->text(), QString());
}

// The form worked by keyboard alone: the application number, Enter to the branch list, Down to
// the branch, Enter to Search and Enter on it, the arrows to a seat, Enter chooses it (as a double
// click does) and takes the cursor to Allot, and Enter there allots.
TEST_F(SeatAllotFormTest, TheKeyboardAloneReachesAllot)
{
    MessageRecorder messages;
    Form f{formContext()};
    QApplication::setActiveWindow(&f.form);
    // Sends each key to whichever widget has the focus, as a user typing would.
    const auto key = test::keyAtFocus;
    f.text(0)->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(f.text(0), QStringLiteral("A1"));
    key(Qt::Key_Return);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    // Up to three presses of Enter to reach the branch list, and then up to count() presses of
    // Down to reach CS. The loops are bounded so a focus fault fails rather than spins.
    for (int i = 0; i < 3 && QApplication::focusWidget() != f.cmb(0); ++i)
        key(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), f.cmb(0));
    for (int i = 0; i < f.cmb(0)->count() && f.cmb(0)->currentData().toString() != QLatin1String("CS"); ++i)
        key(Qt::Key_Down);
    ASSERT_EQ(f.cmb(0)->currentData().toString(), QStringLiteral("CS"));
    key(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cmd(2)"));
    key(Qt::Key_Return);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    // The queue wait was a window of its own; a window manager gives the form back the
    // activation when it closes, which the test platform leaves to the test.
    QApplication::setActiveWindow(&f.form);
    SeatGrid* grid = f.grid();
    ASSERT_EQ(QApplication::focusWidget(), grid);
    ASSERT_EQ(grid->heading(2), QStringLiteral("GMG"));
    // To C001's general-merit seats, row 1, column 2.
    for (int i = 0; i < 8 && (grid->currentRow() != 1 || grid->currentColumn() != 2); ++i) {
        if (grid->currentRow() < 1)
            key(Qt::Key_Down);
        else if (grid->currentRow() > 1)
            key(Qt::Key_Up);
        else
            key(grid->currentColumn() < 2 ? Qt::Key_Right : Qt::Key_Left);
    }
    ASSERT_EQ(grid->currentRow(), 1);
    ASSERT_EQ(grid->currentColumn(), 2);
    key(Qt::Key_Return);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.label("lblfinal(1)")->text().right(4).trimmed(), QStringLiteral("C001"));
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cmd(0)"));
    messages.answerNext(Messages::Answer::Yes);
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts(),
              (QStringList{"Confirm Selection ?", "Seat Allotment Completed. Proceed to Fee Payment"}));
    EXPECT_EQ(college("A1"), QStringLiteral("C001"));
}

// An allotment whose COMMIT answer was lost while the session that sent it still ran: the box
// tells the operator to look the candidate up, and that look-up, typed once the session has gone,
// asks after the allotment and says what became of it, as a Re-Connect would.
TEST_F(SeatAllotFormTest, LookingTheCandidateUpAfterAnAllotmentOfUnknownFateSaysWhatBecameOfIt)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.chooseFirstSeat("A1");
    messages.clear();
    messages.answerNext(Messages::Answer::Yes);
    {
        // While this object lives, the commit is sent and its session cut before the answer
        // returns. cut() reports that the cut happened.
        const test::UnconfirmedCommit unconfirmed(connection);
        f.form.allot();
        ASSERT_TRUE(unconfirmed.cut());
    }
    // The box tells the operator that the outcome is unknown. pendingWrites() of 1 means the
    // connection still remembers the unresolved allotment.
    ASSERT_EQ(messages.texts(), (QStringList{"Confirm Selection ?", kUnconfirmedMessage + QStringLiteral(" 40002")}));
    ASSERT_EQ(connection.pendingWrites(), 1);
    messages.clear();
    QApplication::setActiveWindow(&f.form);
    f.text(0)->clear();
    f.text(1)->clear();
    f.text(0)->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(f.text(0), QStringLiteral("A1"));
    test::keyAtFocus(Qt::Key_Return);
    // The next look-up of A1 resolves it: the allotment was not saved, the pending write is
    // cleared and A1 still has no college.
    EXPECT_EQ(messages.texts(), QStringList{"It is known now: the allotment of candidate A1 (allotment number 00043) was "
                                            "not saved. Do it again!!"});
    EXPECT_EQ(connection.pendingWrites(), 0);
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    EXPECT_EQ(college("A1"), QString());
}

TEST_F(SeatAllotFormTest, ARefusedLookUpForgetsTheCandidate)
{
    exec("update student set fhold = 'T' where app_no = 'A2'");
    struct Case {
        const char* name;
        const char* second;
        QString message;
    };
    // A held candidate is refused, and an unknown number is not found. Either way the A1 loaded
    // before must be dropped.
    const std::array cases = {
        Case{"refused", "A2", "Seat selection is Holded!!"},
        Case{"not found", "Z9", "Invalid Application / Register number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        f.chooseBranch("CS");
        f.lookUp(c.second);
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        messages.clear();
        // Picks a branch, so that the refusal to search comes from the lack of a candidate, not
        // the lack of a branch.
        f.cmb(0)->setCurrentIndex(0);
        f.form.search();
        EXPECT_EQ(messages.texts(),
                  QStringList{"Enter candidates Application / KESTO Id. for seat allotment"});
        EXPECT_EQ(f.grid()->cols(), 0);
    }
}

TEST_F(SeatAllotFormTest, ARefusedLookUpSaysWhyAndWhatToDo)
{
    struct Case {
        const char* name;
        const char* change; // applied to A2
        const char* message;
    };
    const std::array cases = {
        Case{"registered at the other centre", "update seatallot set fregplace = 'Daravuved' where fappno = 'A2'",
             "This candidate is registered at the other centre. Send the candidate there!!"},
        Case{"category missing from its master", "update student set fcatcode = 'ZZ' where app_no = 'A2'",
             "The category of this candidate is missing from the category master. Ask the administrator to add it!!"},
        Case{"no rank", "update student set frank = null where app_no = 'A2'",
             "This candidate has no rank or KESTO Id. on record. Ask the administrator to correct it!!"},
        Case{"seated by another round", "update student set fcollcode = 'C002' where app_no = 'A2'",
             "A seat of another round is already allotted to this candidate. He cannot select a seat here!!"},
        Case{"rank outside the window", "update student set frank = 1000000 where app_no = 'A2'",
             "The rank of this candidate is outside the range of ranks in seat selection. Ask the administrator to"
             " correct it!!"},
        Case{"flags disagree with the record", "update student set fregister = null where app_no = 'A2'",
             "This candidate is not in the seat selection queue: his registration, verification, rank or program"
             " does not match his counselling record. Ask the administrator to check it!!"},
    };
    // Each case reseeds the round and changes A2 once; the look-up must give the matching
    // instruction for the operator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        exec(c.change);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A2");
        EXPECT_EQ(messages.texts(), QStringList{QLatin1String(c.message)});
        // Nobody is loaded, so Search cannot start a wait the queue would never end.
        messages.clear();
        f.form.search();
        EXPECT_EQ(messages.texts(), QStringList{"Enter candidates Application / KESTO Id. for seat allotment"});
    }
}

TEST_F(SeatAllotFormTest, AllotUsesTheKeyTheLookUpFound)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.chooseFirstSeat("A1");
    // The boxes now name someone else, without a look-up.
    f.text(0)->setText(QStringLiteral("A2"));
    f.text(1)->setText(QStringLiteral("K2"));
    messages.answerNext(Messages::Answer::Yes);
    f.form.allot();
    EXPECT_EQ(college("A1"), QStringLiteral("C001"));
    EXPECT_EQ(college("A2"), QString());
}

TEST_F(SeatAllotFormTest, ANewLookUpDropsTheSeatChosenForTheCandidateBefore)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.chooseFirstSeat("A1");
    // Frame(3) holds the chosen seat. A new look-up hides it, empties the grid and enables
    // Frame(1) again.
    ASSERT_TRUE(f.form.findChild<QFrame*>(QStringLiteral("Frame(3)"))->isVisible());
    f.lookUp("A2");
    EXPECT_FALSE(f.form.findChild<QFrame*>(QStringLiteral("Frame(3)"))->isVisible());
    EXPECT_EQ(f.grid()->cols(), 0);
    EXPECT_TRUE(f.form.findChild<QFrame*>(QStringLiteral("Frame(1)"))->isEnabled());
    f.form.allot();
    // With no seat chosen for the new candidate, Allot asks for a candidate and writes nothing for
    // either.
    EXPECT_EQ(messages.texts(), QStringList{"Enter candidates Application / KESTO Id. for seat allotment"});
    EXPECT_EQ(college("A1"), QString());
    EXPECT_EQ(college("A2"), QString());
}

TEST_F(SeatAllotFormTest, AnAllotThatCannotCompleteTellsTheOperatorAndSavesNothing)
{
    const QString seatTaken =
        QStringLiteral("Seat not allotted: the seat was just taken at another terminal. Choose another seat!!");
    const QString changed =
        QStringLiteral("Seat not allotted: the candidate or the seat was changed at another terminal. Nothing was saved!!");
    struct Case {
        const char* name;
        const char* meanwhile;
        QString message;
        Messages::Icon icon;
        // After the message: the candidate still on the form with the grid read again, or the
        // form cleared.
        bool candidateKept;
        int gridRows;
    };
    // Warnings that keep the candidate re-read the grid, with the heading row plus both colleges
    // giving 3 rows. Critical errors keep the candidate and the grid as it was. A changed
    // candidate clears the form, leaving one row.
    const std::array cases = {
        Case{"seat taken at another terminal",
             "update seatmatrix set fpendseats = 0 where fcollcode = 'C001' and fcatcode = 'GM'", seatTaken,
             Messages::Icon::Warning, true, 3},
        Case{"seat row gone from the matrix",
             "delete from seatmatrix where fcollcode = 'C001' and fsubcode = 'CS' and fcatcode = 'GM'",
             "Error in Fetching Seatmatrix", Messages::Icon::Critical, true, 3},
        Case{"next number already issued", "update seatallot set fallotno = 43 where fappno = 'A2'",
             "Error in Allotment number", Messages::Icon::Critical, true, 3},
        Case{"candidate suspended at another terminal", "update student set fsuspend = 'T' where app_no = 'A1'",
             changed, Messages::Icon::Warning, false, 1},
        Case{"record cancelled at another terminal", "update seatallot set fcanceldate = now() where fappno = 'A1'",
             changed, Messages::Icon::Warning, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MessageRecorder messages;
        Form f{formContext()};
        f.chooseFirstSeat("A1");
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        db().exec(QLatin1String(c.meanwhile));
        messages.answerNext(Messages::Answer::Yes);
        f.form.allot();
        ASSERT_EQ(messages.texts(), (QStringList{"Confirm Selection ?", c.message}));
        EXPECT_EQ(messages.requests().last().icon, c.icon);
        EXPECT_FALSE(f.form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->isEnabled());
        EXPECT_EQ(value("select fallotno from control"), QStringLiteral("42"));
        EXPECT_EQ(college("A1"), QString());
        EXPECT_EQ(value("select count(*) from seatallot where fallotdate is not null"), QStringLiteral("0"));
        EXPECT_EQ(f.text(0)->text(), c.candidateKept ? QStringLiteral("A1") : QString());
        EXPECT_EQ(f.grid()->rows(), c.gridRows);
        // After the re-read, C001's GM count is 0, so the leftmost rule now allows its OB column.
        // Allotting there gives a record in category OB.
        if (c.icon == Messages::Icon::Warning && c.candidateKept) {
            // The grid is read afresh: the seat taken shows none left, and the next is open.
            EXPECT_FALSE(f.form.findChild<QFrame*>(QStringLiteral("Frame(3)"))->isVisible());
            EXPECT_TRUE(f.grid()->isEnabled());
            EXPECT_EQ(f.grid()->pending(1, 2), 0);
            messages.clear();
            f.form.gridDoubleClicked(1, 3);
            EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
            messages.answerNext(Messages::Answer::Yes);
            f.form.allot();
            EXPECT_EQ(messages.texts().last(), "Seat Allotment Completed. Proceed to Fee Payment");
            EXPECT_EQ(college("A1"), QStringLiteral("C001"));
            EXPECT_EQ(record("A1", "fcatcode"), QStringLiteral("OB"));
        }
        if (!c.candidateKept) {
            // The form no longer holds the candidate: Search starts nothing for him.
            messages.clear();
            f.form.search();
            EXPECT_EQ(messages.texts(), QStringList{"Enter candidates Application / KESTO Id. for seat allotment"});
            EXPECT_EQ(f.grid()->cols(), 0);
        }
    }
}

TEST_F(SeatAllotFormTest, TheBranchListStartsUnselectedAfterEveryLookUp)
{
    MessageRecorder messages;
    Form f{formContext()};
    for (const char* appNo : {"A1", "A2"}) {
        SCOPED_TRACE(appNo);
        messages.clear();
        f.lookUp(appNo);
        // After every look-up, the branch list holds both branches, CS and ME, with none selected.
        ASSERT_EQ(f.cmb(0)->count(), 2);
        EXPECT_EQ(f.cmb(0)->currentIndex(), -1);
        EXPECT_EQ(f.cmb(0)->currentText(), QString());
        // Search without a branch asks for one and opens no wait and no grid.
        bool waited = false;
        // If a wait were opened anyway, it is marked and ended by Exit at once, so a wrong wait
        // fails the test instead of blocking it.
        f.form.configureWait = [&waited](frmwait& wait) {
            waited = true;
            wait.setIntervals(5, 1);
            QTimer::singleShot(0, &wait, [&wait] { wait.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click(); });
        };
        f.form.search();
        EXPECT_EQ(messages.texts(), QStringList{"Select Branch!!"});
        EXPECT_FALSE(waited);
        EXPECT_EQ(f.grid()->cols(), 0);
        // The operator's choice is kept until the next look-up.
        f.chooseBranch("CS");
    }
}

TEST_F(SeatAllotFormTest, ThePaidSeatLineShowsTheAmountWithoutAZeroScale)
{
    // Pairs of stored amount and the text shown: trailing zero decimals are dropped, so 95000.00
    // shows 95000 and 95000.50 shows 95000.5.
    const std::array<std::pair<const char*, const char*>, 4> cases = {
        {{"95000", "95000"}, {"95000.00", "95000"}, {"95000.50", "95000.5"}, {"0", "0"}}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        SetUp();
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
             " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotdate, frecdate, frecamount)"
             " values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Daravuved', now(), 'C002', 'ME', 'GEN', 'OB', 'H',"
             " '1st Shift', now(), now(), ?)",
             {QLatin1String(stored)});
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        EXPECT_EQ(f.label("lbreg(10)")->text(), QStringLiteral("Cat. : OB, Fee paid : %1, College : C002 - Second College,"
                                                               " Branch : ME")
                                                    .arg(QLatin1String(shown)));
    }
}

// Nobody qualifies for the queue: the operator is told once, and the wait ends as Exit ends it.
TEST_F(SeatAllotFormTest, AnEmptyQueueEndsTheWaitOnceTheOperatorWasTold)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A2");
    f.chooseBranch("CS");
    // Held after A2's look-up, so the look-up succeeds and only the queue is empty.
    exec("update student set fhold = 'T'");
    bool deadlinePassed = false;
    f.form.configureWait = [&deadlinePassed](frmwait& wait) {
        wait.setIntervals(5, 1);
        // A backstop after five seconds: a wait that does not end by itself is closed, and the
        // test then fails.
        QTimer::singleShot(5000, &wait, [&deadlinePassed, &wait] {
            deadlinePassed = true;
            wait.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
        });
    };
    f.form.search();
    EXPECT_FALSE(deadlinePassed) << "the wait did not end by itself within five seconds";
    EXPECT_EQ(messages.texts(), QStringList{"Error in seat allotment"});
    EXPECT_EQ(f.text(0)->text(), QString());
    EXPECT_EQ(f.grid()->cols(), 0);
}

TEST_F(SeatAllotFormTest, AHandOffIsLookedUpAtActivation)
{
    exec("update student set fhold = 'T' where app_no = 'A2'");
    struct Case {
        const char* name;
        QString tag;
        QString appNo;
        QStringList messages;
    };
    // The hand-off tag reads testId,appNo. formActivate() looks it up the same way as a typed
    // look-up, filling the rank box with A1's 10 and the two branches; a refusal leaves the form
    // empty.
    const std::array cases = {
        Case{"ready candidate", "K1,A1", "A1", {}},
        Case{"held candidate", "K2,A2", "", {"Seat selection is Holded!!"}},
        Case{"no hand-off", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.form.setTag(c.tag);
        f.form.formActivate();
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(f.text(0)->text(), c.appNo);
        EXPECT_EQ(f.text(8)->text(), c.appNo.isEmpty() ? QString() : QStringLiteral("10"));
        EXPECT_EQ(f.cmb(0)->count(), c.appNo.isEmpty() ? 0 : 2);
    }
}

TEST_F(SeatAllotFormTest, AWaitEndedBeforeTheTurnClearsTheForm)
{
    struct Case {
        const char* name;
        std::function<void(frmwait&)> end;
    };
    const std::array cases = {
        Case{"Exit", [](frmwait& wait) { wait.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click(); }},
        // The window's own close is refused; Exit still ends the wait afterwards.
        Case{"window closed, then Exit",
             [](frmwait& wait) {
                 // close() is refused; Exit ends the wait afterwards.
                 wait.close();
                 EXPECT_TRUE(wait.isVisible());
                 wait.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
             }},
        Case{"rejected", [](frmwait& wait) { wait.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A2"); // rank 20 waits behind A1
        f.chooseBranch("CS");
        f.form.configureWait = [&c](frmwait& wait) {
            wait.setIntervals(5, 1);
            // Ends the wait 30 ms after it opens, while A2 is still waiting behind A1.
            QTimer::singleShot(30, &wait, [&c, &wait] { c.end(wait); });
        };
        f.form.search();
        // The form's tag, the candidate and the grid are cleared, with no message shown.
        EXPECT_EQ(f.form.tag(), QString());
        EXPECT_EQ(f.text(0)->text(), QString());
        EXPECT_EQ(f.grid()->cols(), 0);
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

} // namespace

namespace {

TEST(SeatGridLayout, AHeadingNamesItsCategoryAndReservation)
{
    // The last letter of a heading is the reserve and the rest is the category: SCGH splits into
    // SCG and H.
    const std::array<std::array<const char*, 3>, 4> cases = {
        {{"GMG", "GM", "G"}, {"GMH", "GM", "H"}, {"OBCG", "OBC", "G"}, {"SCGH", "SCG", "H"}}};
    for (const auto& [heading, category, reserve] : cases) {
        SeatGrid grid;
        grid.showColleges({SeatCollege{"C1", "X", {{QLatin1String(heading), "1", "1"}}}});
        EXPECT_EQ(grid.categoryOf(2), QLatin1String(category)) << heading;
        EXPECT_EQ(grid.reserveOf(2), QLatin1String(reserve)) << heading;
    }
}

TEST(SeatGridLayout, ColumnsKeepTheirWidthsUnlessAHeadingNeedsMore)
{
    // Converts twips to pixels at 15 to a pixel, rounded: twips(700) = 707 / 15 = 47.
    const auto twips = [](int value) { return (value + 7) / 15; };
    struct Case {
        const char* name;
        std::vector<SeatCount> counts;
        int nameWidth;      // pixels
        bool countsWider;   // the last count column is wider than 700 twips
    };
    // The name column takes what the rest leaves of 15060 - 100. With four 700-wide count columns
    // and 1400 for the code, that is 15060 - 100 - 1400 - 2800 = 10760, and with one entry 12860.
    const std::vector<Case> cases = {
        {"four entries", {{"GMG", "1", "1"}, {"GMH", "1", "1"}, {"OBG", "1", "2"}, {"OBH", "1", "2"}}, twips(10760), false},
        {"one entry", {{"GMG", "1", "1"}}, twips(12860), false},
        {"a three-letter category", {{"GMG", "1", "1"}, {"SCGG", "1", "2"}}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeatGrid grid;
        // The counter's grid font.
        grid.setFont(QFont(QStringLiteral("Liberation Sans"), 12));
        grid.showColleges({SeatCollege{"C1", "X", c.counts}});
        EXPECT_EQ(grid.columnWidth(0), twips(1400));
        EXPECT_EQ(grid.columnWidth(2), twips(700));
        const int last = grid.cols() - 1;
        EXPECT_EQ(grid.columnWidth(last) > twips(700), c.countsWider);
        if (c.nameWidth >= 0) {
            EXPECT_EQ(grid.columnWidth(1), c.nameWidth);
        } else {
            // The room comes from the college name; the columns still fill the grid's width.
            EXPECT_LT(grid.columnWidth(1), twips(15060 - 1500 - 1400));
            int total = 0;
            for (int col = 0; col < grid.cols(); ++col)
                total += grid.columnWidth(col);
            // The columns still add up to the grid's width within two pixels.
            EXPECT_NEAR(total, twips(15060 - 100), 2);
        }
        EXPECT_GE(grid.columnWidth(last), grid.fontMetrics().horizontalAdvance(grid.heading(last)));
        // Every heading shows whole as its cell lays it out, margins included.
        for (int col = SeatGrid::kFirstCountColumn; col < grid.cols(); ++col)
            EXPECT_GE(grid.columnWidth(col), static_cast<QAbstractItemView*>(&grid)->sizeHintForColumn(col))
                << grid.heading(col).toStdString();
    }
}

TEST_F(SeatAllotFormTest, ASecondSearchWhileTheWaitRunsIsRefusedAndTheWaitBuildsOnlyForItsCandidate)
{
    struct Case {
        const char* name;
        // What happens at the form while the first wait is up.
        std::function<void(Form&)> meanwhile;
        // The grid the released wait leaves: A1's, or none.
        int gridColumns;
        QString loaded;
    };
    // Pressing Search again while the wait is up must not open a second wait; the released wait
    // then builds A1's grid of four columns. After a different look-up, the released wait builds
    // nothing.
    const std::array cases = {
        Case{"Search pressed again",
             [](Form& f) {
                 f.form.findChild<QPushButton*>(QStringLiteral("cmd(2)"))->click();
                 f.form.search();
             },
             4, QStringLiteral("A1")},
        // The wait was for A1; whoever the form holds when it ends gets no grid of A1's turn.
        Case{"another candidate looked up",
             [](Form& f) { f.lookUp("A2"); }, 0, QStringLiteral("A2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1"); // the head of the queue: his wait ends on the first check
        f.chooseBranch("CS");
        int waits = 0;
        bool deadlinePassed = false;
        // Counts the waits opened. The first schedules the case's action, and every wait gets a
        // deadline that ends it from outside.
        f.form.configureWait = [&](frmwait& wait) {
            ++waits;
            wait.setIntervals(5, 1);
            if (waits == 1)
                QTimer::singleShot(0, &wait, [&] { c.meanwhile(f); });
            QTimer::singleShot(kQueueWaitDeadlineMs, &wait, [&deadlinePassed, &wait] {
                deadlinePassed = true;
                wait.reject();
            });
        };
        f.form.search();
        ASSERT_FALSE(deadlinePassed) << "the queue wait did not end within " << kQueueWaitDeadlineMs << " ms";
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(f.grid()->cols(), c.gridColumns);
        EXPECT_EQ(f.text(0)->text(), c.loaded);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

// Each form of the stage works for the terminal it is handed and on that terminal's connection:
// with the suite's terminal emptied and its connection closed, every form still finds what the
// round holds, through a context and a connection of the test's own.
TEST_F(AllotmentTest, EachFormWorksForTheTerminalAndConnectionItIsHanded)
{
    // A3's seat was cancelled and he is suspended: the one candidate the reset list shows.
    candidate("A3", "K3", 30, "GM");
    // A3's seat is cancelled and he is suspended, so he is the only candidate in the reset list.
    exec("update student set fsuspend = 'T', fregister = null, fverify = null where app_no = 'A3'");
    exec("update seatallot set fcanceldate = now() where fappno = 'A3'");
    // The seat search offers the categories that carry a fee.
    exec("update mascategory set frvltfee = 1");

    // From here on, the suite's own terminal and connection are not used, so every form must rely
    // on the context it is given.
    leaveSuiteTerminal();
    test::OwnTerminal own(database().settings());
    own.terminal.userSection = QStringLiteral("ADMIN");
    const FormContext context = own.context();

    // Joins column 1 of a list form's spread grid, which holds the test ids.
    const auto listedIds = [](QWidget& form) {
        auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
        QStringList ids;
        for (int row = 1; row <= spread->rowCount(); ++row)
            ids << spread->text(row, 1);
        return ids.join(u',');
    };
    // Each use builds one form on the given context, runs it and returns a text.
    // expectEachUseShows compares that text with the expected one.
    const std::vector<test::FormUse> uses = {
        {"seat allotment: the look-up",
         [&] {
             frmseatallot form(context);
             form.show();
             form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("A1"));
             form.lookUp(0);
             return form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->text();
         },
         "K1"},
        {"queue wait: the head of the round's queue",
         [&] {
             frmwait wait(context);
             wait.setIntervals(5, 1);
             wait.setTag(QStringLiteral("10*BTECH*K1*A1"));
             wait.check();
             return wait.released() ? QStringLiteral("released") : QStringLiteral("waiting");
         },
         "released"},
        {"allotment pending list",
         [&] {
             frmseatallotlist form(context, nullptr);
             form.refresh();
             return listedIds(form);
         },
         "K1,K2"},
        {"suspension reset list",
         [&] {
             frmreset form(context);
             form.refresh();
             return listedIds(form);
         },
         "K3"},
        {"seat search: the programme's branches",
         [&] {
             frmseatsearch form(context);
             form.formActivate();
             return QString::number(form.findChild<QComboBox*>(QStringLiteral("cmb(0)"))->count());
         },
         "2"},
        {"counselling status: the lowest rank of the overall row",
         [&] {
             frmhistory form(context);
             form.formActivate();
             // Picks the rank range 00001 to 00500 before showing the status. Column 3 of the last
             // row, the overall row, gives A1's rank 10 as the lowest.
             form.list(0)->setCurrentIndex(form.list(0)->findText(QStringLiteral("00001")));
             form.fromChosen();
             form.list(1)->setCurrentIndex(form.list(1)->findText(QStringLiteral("00500")));
             form.ShowCounsellingStatus();
             const FlexGrid* grid = form.grid();
             return grid->textMatrix(grid->rows() - 1, 3);
         },
         "10"},
    };
    test::expectEachUseShows(uses);
}

} // namespace
} // namespace counsel
