/*
 * Tests seat cancellation and surrender in three layers. The first is CancelStore's look-up and
 * cancel, whose outcomes are checked against seeded rows, including runs under concurrent
 * terminals, held row locks, a stopped session, lost links and lost commit answers. The second is
 * the frmcancel form, driven through its boxes, queued message answers and the keyboard. The third
 * is the cancellation and surrender sheets, laid out in memory and saved as protected PDFs. SetUp
 * seeds one round, two seat rows at college 5001 and two verified candidates: A1 holds a seat and
 * A2 does not. The seat, flags and stamp helpers each read one row as a slash-joined string, so
 * one comparison covers several columns.
 */
#include "cancellation/cancellationdocument.h"
#include "cancellation/cancelstore.h"
#include "cancellation/frmcancel.h"

#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/errorbox.h"
#include "support/connectionkiller.h"
#include "support/documentsuite.h"
#include "support/formuses.h"
#include "support/heldlocks.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/ownterminal.h"
#include "support/pdffile.h"
#include "support/seats.h"
#include "support/stoppedterminal.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace counsel {
namespace {

using test::MessageRecorder;

// The shift written on A1's allotment and expected back in the look-up's HeldSeat.
const QString kShift = QStringLiteral("1st Shift");

class CancellationTest : public test::DocumentSuite {
protected:
    void SetUp() override
    {
        // The base suite's setup runs first; every test, and every case that calls SetUp again,
        // starts from the rows added here.
        DocumentSuite::SetUp();
        // The ADMIN section is the one cancel accepts; OnlyAnAdministratorCancels and
        // TheRightsAreCheckedAgainAtUpdate show another section being refused.
        terminal.userSection = QStringLiteral("ADMIN");
        terminal.user = QStringLiteral("ADMIN");
        terminal.univName = QStringLiteral("Orlev University");
        terminal.univAdd1 = QStringLiteral("1 Hill Road");
        // The round's control row for BTECH and GEN.
        exec("insert into control(fsubcode, fcountype, fallotno) values ('BTECH', 'GEN', 10)");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1),"
             " ('OB', 'Other Backward', 2)");
        exec("insert into college(fcollcode, fcollname, ftown) values ('5001', 'First College', 'Orlev')");
        exec("insert into subject(fmainsub, fsubcode, fsubname) values ('BTECH', 'CS', 'Computer Science')");
        // GM row: 6 pending, 4 allotted, cancelled count left null (read as "-"). OB row: 2
        // pending, 1 allotted, 0 cancelled.
        test::seedSeats(db(), {{"5001", "CS", "GM", "G", 6, 4}, {"5001", "CS", "OB", "G", 2, 1, 0}});
        // A1 holds a seat, A2 is verified without one.
        candidate("A1", "K1", 123, "GM", "5001");
        candidate("A2", "K2", 456, "OB", nullptr);
    }

    // A verified candidate as the cancellation form shows him, seated at `college` when given.
    static void candidate(const char* appNo, const char* testId, int rank, const char* category, const char* college)
    {
        // Every seat field passes through ifSeated, so an unseated candidate gets null for his fee
        // flag, college and allotment seat. A seated one gets his rank as the allotment number,
        // which is why A1's record reads 5001CS123.
        const QVariant none;
        const bool seated = college != nullptr;
        const auto ifSeated = [&](const QVariant& value) { return seated ? value : none; };
        test::seedCandidate(
            db(), {QLatin1String(appNo), QLatin1String(testId), test::Stage::Verified, rank, QStringLiteral("BTECH"),
                   QLatin1String(category), QStringLiteral("Female"), QStringLiteral("GEN"), QStringLiteral("Orlev"),
                   {{QStringLiteral("fname"), QStringLiteral("ANU")},
                    {QStringLiteral("ffatname"), QStringLiteral("RAO")},
                    {QStringLiteral("fmotname"), QStringLiteral("MEENA")},
                    {QStringLiteral("fdob"), QStringLiteral("2008-02-03")},
                    {QStringLiteral("ffeepaid"), ifSeated(QStringLiteral("T"))},
                    {QStringLiteral("fcollcode"), ifSeated(QLatin1String(college))},
                    {QStringLiteral("fph"), QStringLiteral("Yes")},
                    {QStringLiteral("flowincome"), QStringLiteral("No")},
                    {QStringLiteral("fmobile"), QStringLiteral("9000000001")},
                    {QStringLiteral("femail"), QStringLiteral("f@x.in")},
                    {QStringLiteral("fmobiles"), QStringLiteral("")},
                    {QStringLiteral("femails"), QStringLiteral("s@x.in")}},
                   {{QStringLiteral("fcollcode"), ifSeated(QLatin1String(college))},
                    {QStringLiteral("fsubcode"), ifSeated(QStringLiteral("CS"))},
                    {QStringLiteral("fcatcode"), ifSeated(QLatin1String(category))},
                    {QStringLiteral("freserve"), ifSeated(QStringLiteral("G"))},
                    {QStringLiteral("fshift"), ifSeated(kShift)},
                    {QStringLiteral("fallotno"), ifSeated(rank)},
                    {QStringLiteral("fallotdate"), ifSeated(QStringLiteral("2026-07-01 10:00:00"))}}});
    }

    static QString value(const char* sql, const QVariantList& params = {})
    {
        // The first column of the first row, as text.
        return db().queryOne(QLatin1String(sql), params).at(0);
    }
    // pending/allotted/cancelled of a seat row
    static QString seat(const char* category)
    {
        // For example "6/4/-" for the seeded GM row.
        return value("select concat(fpendseats, '/', fallotseats, '/', ifnull(fcanseats,'-')) from seatmatrix"
                     " where fcollcode = '5001' and fsubcode = 'CS' and fcatcode = ?",
                     {QLatin1String(category)});
    }
    // flags of the candidate: register, verify, feepaid, suspend, college
    static QString flags(const char* appNo)
    {
        // A1 starts as "T/T/T/-/5001" and A2 as "T/T/-/-/-".
        return value("select concat_ws('/', ifnull(fregister,'-'), ifnull(fverify,'-'), ifnull(ffeepaid,'-'),"
                     " ifnull(fsuspend,'-'), ifnull(fcollcode,'-')) from student where app_no = ?",
                     {QLatin1String(appNo)});
    }
    static QString stamp(const char* appNo)
    {
        // Reads "-/-/-/-" until the record is cancelled. The date is reduced to whether it is set,
        // so the string does not depend on the clock.
        return value("select concat_ws('/', if(fcanceldate is null, '-', 'dated'), ifnull(fcanceluser,'-'),"
                     " ifnull(fcancelterm,'-'), ifnull(fcancelremarks,'-')) from seatallot where fappno = ?",
                     {QLatin1String(appNo)});
    }

    // The reason has blanks on both sides while the stamps expect "moved away", so cancel stores
    // it trimmed. keepSeat chooses between returning the seat to pending and counting it as
    // cancelled.
    CancelEntry entry(const CancelCandidate& candidate, bool keepSeat = false) const
    {
        CancelEntry e;
        e.candidate = candidate;
        e.reason = QStringLiteral("  moved away  ");
        e.keepSeat = keepSeat;
        e.round = {terminal.counType, terminal.subCode, terminal.compPlace};
        e.user = QStringLiteral("ADMIN");
        e.terminal = QStringLiteral("COUNTER 1");
        e.section = QStringLiteral("ADMIN");
        return e;
    }

    CancelCandidate found(const char* appNo) const
    {
        // Looked up by application number with an empty test id in the terminal's round; EXPECT
        // rather than ASSERT, so a refusal is reported but the returned candidate is still used.
        const CancelLookUp result =
            CancelStore(db()).lookUp(QLatin1String(appNo), QString(), {terminal.counType, terminal.subCode,
                                                                        terminal.compPlace});
        EXPECT_EQ(result.outcome, CancelLookUpOutcome::Found) << appNo;
        return result.candidate;
    }
};

// Each case makes one change to A1 and expects one outcome. The suspended case also removes the
// registration date and still reports Suspended, so suspension is checked before registration. A
// hold alone refuses nothing.
TEST_F(CancellationTest, LookUpRefusesInTheGivenOrder)
{
    struct Case {
        const char* name;
        const char* change;
        CancelLookUpOutcome outcome;
    };
    const std::array cases = {
        Case{"ready", "", CancelLookUpOutcome::Found},
        Case{"held is accepted", "update student set fhold = 'T' where app_no = 'A1'", CancelLookUpOutcome::Found},
        Case{"suspended before unregistered",
             "update student s, seatallot a set s.fsuspend = 'T', a.fregdate = null where s.app_no = 'A1'"
             " and a.fappno = 'A1'",
             CancelLookUpOutcome::Suspended},
        Case{"not registered", "update seatallot set fregdate = null where fappno = 'A1'",
             CancelLookUpOutcome::NotRegistered},
        Case{"not verified", "update seatallot set fverifydate = null where fappno = 'A1'",
             CancelLookUpOutcome::NotVerified},
        Case{"only record cancelled", "update seatallot set fcanceldate = now() where fappno = 'A1'",
             CancelLookUpOutcome::NotFound},
        Case{"registered at the other centre", "update seatallot set fregplace = 'Daravuved' where fappno = 'A1'",
             CancelLookUpOutcome::OtherCentre},
        Case{"no rank", "update student set frank = null where app_no = 'A1'", CancelLookUpOutcome::NoRank},
        Case{"category not in the master", "update student set fcatcode = 'ZZ' where app_no = 'A1'",
             CancelLookUpOutcome::CategoryMissing},
    };
    for (const Case& c : cases) {
        // Rerun so each change is applied to a freshly seeded A1.
        SetUp();
        // An empty change string leaves A1 as seeded.
        if (*c.change)
            exec(c.change);
        const CancelLookUp result =
            CancelStore(db()).lookUp(QStringLiteral("A1"), QString(), {terminal.counType, terminal.subCode,
                                                                        terminal.compPlace});
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        if (result.outcome == CancelLookUpOutcome::Found) {
            // A found candidate carries the seat of his allotment record, compared field by field
            // with the seeded one.
            ASSERT_TRUE(result.candidate.seat.has_value()) << c.name;
            EXPECT_EQ(*result.candidate.seat,
                      (HeldSeat{"5001", "First College", "CS", "GM", "G", kShift}))
                << c.name;
            EXPECT_EQ(result.candidate.testId, QStringLiteral("K1")) << c.name;
        }
    }
}

// Giving the seat back moves one seat from allotted to pending, so 6/4 becomes 7/3. Keeping it
// leaves pending and allotted alone and turns the null cancelled count into 1. Either way the
// candidate loses his register, verify and fee flags and his college and is suspended, while the
// OB row and A2 are untouched.
TEST_F(CancellationTest, CancellationGivesTheSeatBackOrKeepsIt)
{
    struct Case {
        const char* name;
        bool keep;
        QString seatAfter;
    };
    const std::array cases = {
        Case{"given back", false, QStringLiteral("7/3/-")},
        Case{"kept for the session end (null count becomes 1)", true, QStringLiteral("6/4/1")},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(CancelStore(db()).cancel(entry(found("A1"), c.keep)), SeatCancelOutcome::Cancelled) << c.name;
        EXPECT_EQ(seat("GM"), c.seatAfter) << c.name;
        EXPECT_EQ(seat("OB"), QStringLiteral("2/1/0")) << c.name;
        EXPECT_EQ(flags("A1"), QStringLiteral("-/-/-/T/-")) << c.name;
        EXPECT_EQ(stamp("A1"), QStringLiteral("dated/ADMIN/COUNTER 1/moved away")) << c.name;
        // The record keeps its seat and number as history.
        EXPECT_EQ(value("select concat(fcollcode, fsubcode, fallotno) from seatallot where fappno = 'A1'"),
                  QStringLiteral("5001CS123"))
            << c.name;
        EXPECT_EQ(flags("A2"), QStringLiteral("T/T/-/-/-")) << c.name;
    }
}

// A2 holds no seat, so the same cancel reports Surrendered and changes no seat row, yet it still
// clears his flags, suspends him and stamps his record.
TEST_F(CancellationTest, SurrenderLeavesTheSeatMatrixAlone)
{
    EXPECT_EQ(CancelStore(db()).cancel(entry(found("A2"), true)), SeatCancelOutcome::Surrendered);
    EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-"));
    EXPECT_EQ(seat("OB"), QStringLiteral("2/1/0"));
    EXPECT_EQ(flags("A2"), QStringLiteral("-/-/-/T/-"));
    EXPECT_EQ(stamp("A2"), QStringLiteral("dated/ADMIN/COUNTER 1/moved away"));
}

TEST_F(CancellationTest, ASecondPressOrTerminalGivesTheSeatBackOnce)
{
    // The candidate is read once and reused. After the first cancel, a repeat on the same or
    // another connection finds him changed and returns nothing more to the matrix, which stays at
    // 7/3.
    const CancelCandidate a1 = found("A1");
    Db other;
    other.open(database().settings());
    EXPECT_EQ(CancelStore(db()).cancel(entry(a1)), SeatCancelOutcome::Cancelled);
    EXPECT_EQ(CancelStore(db()).cancel(entry(a1)), SeatCancelOutcome::Changed);
    EXPECT_EQ(CancelStore(other).cancel(entry(a1)), SeatCancelOutcome::Changed);
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
    // Reset and registered again elsewhere: the old key still names a cancelled record only.
    exec("update student set fsuspend = null, fregister = 'T', fverify = 'T' where app_no = 'A1'");
    // Even with his flags restored, the stale candidate still points at the cancelled record, so
    // the outcome is Changed again.
    EXPECT_EQ(CancelStore(db()).cancel(entry(a1)), SeatCancelOutcome::Changed);
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
}

// Two terminals press Update for the same candidate at the same moment: both have read him, and
// both wait on his row, which a third session holds until both are queued on it. Exactly one
// cancels; the other finds him changed, and the seat goes back once.
TEST_F(CancellationTest, TwoTerminalsCancellingAtOnceGiveTheSeatBackOnce)
{
    // A1 is read before the race, so both terminals act on the same look-up.
    const CancelCandidate a1 = found("A1");
    Db holder;
    // The holder locks A1's student row, so both terminals end up waiting on it.
    test::holdRows(holder, database().settings(),
                   QStringLiteral("select app_no from student where app_no = 'A1' for update"));
    std::array<SeatCancelOutcome, 2> outcomes{SeatCancelOutcome::NotPermitted, SeatCancelOutcome::NotPermitted};
    const test::TwoTerminals met = test::runQueuedBehind(
        holder, database().settings(), QStringLiteral("select app_no, fcollcode from student"),
        [&](int i, Db& connection) {
            CancelEntry e = entry(a1);
            // Distinct terminal names let the stamp show which terminal won.
            e.terminal = QStringLiteral("COUNTER %1").arg(i + 1);
            outcomes[size_t(i)] = CancelStore(connection).cancel(e);
        });
    ASSERT_TRUE(met.queued) << "both terminals should have waited on the candidate's row";
    EXPECT_EQ(met.errors, std::string());
    // Exactly one Cancelled and one Changed, in either order.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SeatCancelOutcome::Cancelled), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), SeatCancelOutcome::Changed), 1);
    // The winner is taken from the outcomes because which terminal gets the row first is not
    // fixed.
    const QString winner = outcomes[0] == SeatCancelOutcome::Cancelled ? QStringLiteral("COUNTER 1")
                                                                         : QStringLiteral("COUNTER 2");
    EXPECT_EQ(stamp("A1"), QStringLiteral("dated/ADMIN/") + winner + QStringLiteral("/moved away"));
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
    EXPECT_EQ(flags("A1"), QStringLiteral("-/-/-/T/-"));
}

// A seat row held past the lock wait (another terminal's allotment of that seat) is named as
// such, not as the candidate served elsewhere, and nothing is written.
TEST_F(CancellationTest, ASeatRowHeldPastTheLockWaitIsNamedAndNothingIsWritten)
{
    // A1 is looked up before another session locks the GM seat row.
    const CancelCandidate a1 = found("A1");
    Db holder;
    test::holdRows(holder, database().settings(),
                   QStringLiteral("select fpendseats from seatmatrix where fcollcode = '5001' and fsubcode = 'CS'"
                                  " and fcatcode = 'GM' for update"));
    Db own;
    // This connection gives up on a lock wait after a limit of 1, long before the holder lets go.
    test::openWaitingAtMost(own, database().settings(), 1);
    MessageRecorder messages;
    // The thrown error is shown the way the application shows it, so the recorder sees the
    // operator's text.
    try {
        CancelStore(own).cancel(entry(a1));
        ADD_FAILURE() << "cancelled past a held seat row";
    } catch (const std::exception& error) {
        ErrorBox(nullptr, error);
    }
    EXPECT_EQ(messages.texts(), QStringList{kRunningNumbersBusyMessage});
    // No stamp, the flags as seeded and the seat row unchanged: the refused cancellation left
    // nothing behind.
    EXPECT_EQ(stamp("A1"), QStringLiteral("-/-/-/-"));
    EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001"));
    EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-"));
    // Releases the holder's lock.
    holder.rollback();
}

// A cancellation stopped right after it gave its seat back has written: the server ends it after
// the idle time-out all the same, and the next write on that seat row goes through then.
TEST_F(CancellationTest, ACancellationStoppedAfterGivingTheSeatBackHoldsTheSeatNoLongerThanTheIdleTimeOut)
{
    // A3 holds a second GM seat, so each of the two cancellations has its own seat to return.
    candidate("A3", "K3", 789, "GM", "5001");
    const CancelCandidate a1 = found("A1");
    const CancelCandidate a3 = found("A3");
    Db stopped;
    // The server ends this session after an idle time of 2.
    test::openEndedWhenIdle(stopped, database().settings(), 2);
    CancelStore stoppedStore(stopped);
    // The cancellation is halted right after the statement that gives the seat back, so it stays
    // uncommitted and keeps the seat row locked.
    test::StoppedTerminal terminal(
        stopped, QStringLiteral("update seatmatrix set fpendseats = fpendseats + 1, fallotseats = fallotseats - 1"),
        [&] { stoppedStore.cancel(entry(a1)); });
    ASSERT_TRUE(terminal.waitUntilStopped()) << "the cancellation never gave its seat back";

    Db own;
    // A wait limit of 6, longer than the stopped session's idle limit of 2, lets A3's cancellation
    // outlast the stopped one.
    test::openWaitingAtMost(own, database().settings(), 6);
    EXPECT_EQ(CancelStore(own).cancel(entry(a3)), SeatCancelOutcome::Cancelled);
    // 7/3 means one seat came back, and it is A3's; A1's give-back ended with its session.
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
    EXPECT_EQ(flags("A3"), QStringLiteral("-/-/-/T/-"));
    EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001")) << "the stopped cancellation was rolled back";
    EXPECT_EQ(stamp("A1"), QStringLiteral("-/-/-/-"));
    EXPECT_TRUE(terminal.letGo());
}

// Each change made after the look-up makes cancel refuse the whole request: the seat row and flags
// are the same before and after, and no record is stamped. A missing GM row, or one with no
// allotted seat to take back, gives SeatNotInMatrix; changes to the candidate or his record give
// Changed.
TEST_F(CancellationTest, WhatChangedSinceTheLookUpIsRefusedWhole)
{
    struct Case {
        const char* name;
        const char* change;
        SeatCancelOutcome outcome;
    };
    const std::array cases = {
        Case{"suspended meanwhile", "update student set fsuspend = 'T' where app_no = 'A1'", SeatCancelOutcome::Changed},
        Case{"another college meanwhile", "update student set fcollcode = '5002' where app_no = 'A1'",
             SeatCancelOutcome::Changed},
        Case{"another seat on the record",
             "update seatallot set fcatcode = 'OB' where fappno = 'A1'", SeatCancelOutcome::Changed},
        Case{"record cancelled meanwhile", "update seatallot set fcanceldate = now() where fappno = 'A1'",
             SeatCancelOutcome::Changed},
        Case{"seat row missing", "delete from seatmatrix where fcatcode = 'GM'", SeatCancelOutcome::SeatNotInMatrix},
        Case{"seat row counts no allotted seat", "update seatmatrix set fallotseats = 0 where fcatcode = 'GM'",
             SeatCancelOutcome::SeatNotInMatrix},
    };
    for (const Case& c : cases) {
        SetUp();
        const CancelCandidate a1 = found("A1");
        exec(c.change);
        const QString before = seat("GM") + flags("A1");
        EXPECT_EQ(CancelStore(db()).cancel(entry(a1)), c.outcome) << c.name;
        EXPECT_EQ(seat("GM") + flags("A1"), before) << c.name;
        EXPECT_EQ(value("select count(*) from seatallot where fcanceluser is not null"), QStringLiteral("0")) << c.name;
    }
}

TEST_F(CancellationTest, OnlyAnAdministratorCancels)
{
    // Section "A" is not ADMIN, so the cancel is NotPermitted and nothing changes.
    CancelEntry e = entry(found("A1"));
    e.section = QStringLiteral("A");
    EXPECT_EQ(CancelStore(db()).cancel(e), SeatCancelOutcome::NotPermitted);
    EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-"));
    EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001"));
}

// The link is killed while the give-back waits on seatmatrix, once or twice. After one loss the
// cancellation is retried and made once; after two the retry fails and nothing of it is kept.
TEST_F(CancellationTest, ALinkLostMidwayGivesTheSeatBackOnce)
{
    struct Case {
        const char* name;
        int losses;
        bool cancelled;
    };
    const std::array cases = {Case{"lost once, run again", 1, true}, Case{"lost twice, nothing kept", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const CancelCandidate a1 = found("A1");
        // The record is stamped when the seat's give-back waits on the matrix and loses its link.
        const bool retryFailed = test::ConnectionKiller::retryFailedDuring(
            database().settings(), QStringLiteral("seatmatrix"), c.losses, [&] {
                EXPECT_EQ(CancelStore(connection).cancel(entry(a1)), SeatCancelOutcome::Cancelled) << c.name;
            });
        // retryFailed is true exactly when the cancellation was not kept.
        EXPECT_EQ(retryFailed, !c.cancelled) << c.name;
        EXPECT_EQ(seat("GM"), c.cancelled ? QStringLiteral("7/3/-") : QStringLiteral("6/4/-")) << c.name;
        EXPECT_EQ(flags("A1"), c.cancelled ? QStringLiteral("-/-/-/T/-") : QStringLiteral("T/T/T/-/5001")) << c.name;
        EXPECT_EQ(value("select count(*) from seatallot where fcanceldate is not null"),
                  c.cancelled ? QStringLiteral("1") : QStringLiteral("0"))
            << c.name;
        // A killed link can leave the fixture's connection closed, so it is reopened for the next
        // case.
        if (!connection.isOpen())
            connection.open(database().settings());
    }
}

// The link breaks at the cancellation's commit, after the server kept it (its answer lost) or
// before the commit reached it: the cancellation is reported made, and the seat goes back once.
TEST_F(CancellationTest, ACommitWhoseAnswerWasLostReportsWhatTheServerKept)
{
    // kept: the server commits but its answer never arrives. rolled back: the link breaks before
    // the commit reaches the server. Both must report Cancelled and leave a single cancellation in
    // the database.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        SetUp();
        const CancelCandidate a1 = found("A1");
        Db own;
        own.open(database().settings());
        if (kept)
            own.loseNextCommitAnswer();
        else
            own.cutLinkBeforeNextCommit();
        EXPECT_EQ(CancelStore(own).cancel(entry(a1)), SeatCancelOutcome::Cancelled);
        // One seat back and one dated record, in the rolled-back case as well.
        EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
        EXPECT_EQ(flags("A1"), QStringLiteral("-/-/-/T/-"));
        EXPECT_EQ(value("select count(*) from seatallot where fcanceldate is not null"), QStringLiteral("1"));
    }
}

// ---- The form ----

class CancelFormTest : public CancellationTest {
protected:
    // Wraps frmcancel and replaces its two document hooks with recorders, so answering yes to
    // printing adds a line such as "CAN A1 K1 preview" instead of building a document.
    struct Form {
        frmcancel form;
        QStringList documents;
        explicit Form(const FormContext& context) : form(context)
        {
            form.cancellationDocument = [this](QWidget*, const QString& a, const QString& t, const QString& mode) {
                documents << QStringLiteral("CAN %1 %2 %3").arg(a, t, mode);
            };
            form.surrenderDocument = [this](QWidget*, const QString& a, const QString& t, const QString& mode) {
                documents << QStringLiteral("SUR %1 %2 %3").arg(a, t, mode);
            };
            form.show();
        }
        // The object names follow the form's control arrays: text(i) boxes, lblfinal(i) summary
        // lines, text(5) for the reason and chk(0) for the keep-seat box.
        QLineEdit* text(int i) { return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i)); }
        QLineEdit* line(int i) { return form.findChild<QLineEdit*>(QStringLiteral("lblfinal(%1)").arg(i)); }
        QPlainTextEdit* reason() { return form.findChild<QPlainTextEdit*>(QStringLiteral("text(5)")); }
        QCheckBox* keep() { return form.findChild<QCheckBox*>(QStringLiteral("chk(0)")); }
        // The test id is cleared so the look-up goes by application number, as in the store tests.
        void lookUp(const char* appNo)
        {
            text(0)->setText(QLatin1String(appNo));
            text(1)->clear();
            form.lookUp(0);
        }
    };
};

// With the question answered Yes, any typed text that differs from the required words is refused
// with "Typed words not matching": a change of letter case, a trailing blank, an empty box or a
// cancelled input box. Nothing is written and the candidate stays on the form.
TEST_F(CancelFormTest, TheTypedConfirmationMustMatchExactly)
{
    struct Case {
        const char* name;
        Messages::Answer answer;
        const char* typed;
    };
    const std::array cases = {
        Case{"letter case", Messages::Answer::Ok, "Syhhpj ateh"},
        Case{"trailing blank", Messages::Answer::Ok, "syhhpj ateh "},
        Case{"empty", Messages::Answer::Ok, ""},
        Case{"input box cancelled", Messages::Answer::Cancel, "syhhpj ateh"},
    };
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    // The recorded texts are joined into the failure message if the look-up complains.
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    EXPECT_EQ(f.line(1)->text().right(4), QStringLiteral("5001"));
    EXPECT_TRUE(f.line(1)->text().startsWith(QStringLiteral("College : 5001 - First College")));
    f.reason()->setPlainText(QStringLiteral("left the hall"));
    for (const Case& c : cases) {
        messages.clear();
        // Answers are queued in the order the form asks: first the yes/no question, then the input
        // box with its text.
        messages.answerNext(Messages::Answer::Yes);
        messages.answerNext(c.answer, QLatin1String(c.typed));
        f.form.update();
        EXPECT_EQ(messages.texts(), (QStringList{"Are you sure about to Cancelling the seat allotted?",
                                                 "Type \"syhhpj ateh\" to Cancel the seat", "Typed words not matching"}))
            << c.name;
        EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-")) << c.name;
        EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001")) << c.name;
        EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1")) << c.name;
    }
    // The right words then complete it, and the form offers the cancellation form.
    messages.clear();
    // With keep-seat checked, the final state is 6/4/1 rather than 7/3.
    f.keep()->setChecked(true);
    messages.answerNext(Messages::Answer::Yes);
    messages.answerNext(Messages::Answer::Ok, QStringLiteral("syhhpj ateh"));
    // Yes to the print question makes the form call the cancellation hook in preview mode.
    messages.answerNext(Messages::Answer::Yes);
    f.form.update();
    EXPECT_EQ(messages.texts().value(2), QStringLiteral("Print Cancellation Sheet ?"));
    EXPECT_EQ(seat("GM"), QStringLiteral("6/4/1"));
    EXPECT_EQ(stamp("A1"), QStringLiteral("dated/ADMIN/COUNTER 1/left the hall"));
    EXPECT_EQ(f.documents, QStringList{"CAN A1 K1 preview"});
    // After a completed cancellation every box is cleared and the keep-seat box unchecked.
    EXPECT_EQ(f.text(0)->text(), QString());
    EXPECT_EQ(f.line(1)->text(), QString());
    EXPECT_FALSE(f.keep()->isChecked());
    EXPECT_EQ(f.reason()->toPlainText(), QString());
}

// A2 has no seat: his summary line ends with XXXX, there is only one yes/no question and no typed
// words, and No to printing leaves no document. Even with keep-seat checked, neither seat row
// changes.
TEST_F(CancelFormTest, ASurrenderAsksNoTypedWordsAndLeavesTheMatrix)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A2");
    EXPECT_TRUE(f.line(1)->text().startsWith(QStringLiteral("College : Seat not allotted")));
    EXPECT_EQ(f.line(1)->text().right(4), QStringLiteral("XXXX"));
    EXPECT_TRUE(f.line(0)->text().startsWith(QStringLiteral("Program : BTECH")));
    f.keep()->setChecked(true);
    f.reason()->setPlainText(QStringLiteral("joined elsewhere"));
    messages.answerNext(Messages::Answer::Yes);
    messages.answerNext(Messages::Answer::No);
    f.form.update();
    EXPECT_EQ(messages.texts(),
              (QStringList{"Are you sure about surrendering the seat?", "Print Cancellation Sheet ?"}));
    EXPECT_EQ(seat("GM") + seat("OB"), QStringLiteral("6/4/-2/1/0"));
    EXPECT_EQ(flags("A2"), QStringLiteral("-/-/-/T/-"));
    EXPECT_TRUE(f.documents.isEmpty());
}

TEST_F(CancelFormTest, AFailedOrRefusedLookUpLeavesNothingToUpdate)
{
    struct Case {
        const char* name;
        const char* second;
        const char* refusal;
        // Every case suspends A2 unless it names a change of its own.
        const char* change = "update student set fsuspend = 'T' where app_no = 'A2'";
    };
    const std::array cases = {
        Case{"unknown candidate", "ZZ", "Invalid Application / Register number"},
        Case{"suspended candidate", "A2", "Seat selection is suspended for the candidate!!"},
        // The record stands at the other centre: the operator is told where it is and what to do.
        Case{"a claim standing at the other centre", "A2",
             "This candidate is registered at the other centre (Daravuved). His seat or claim there still stands: it "
             "can be cancelled or surrendered only at Daravuved. Send the candidate there!!",
             "update seatallot set fregplace = 'Daravuved' where fappno = 'A2'"},
        // A surrender recorded there leaves no record of the round standing: nobody to serve.
        Case{"surrendered at the other centre", "A2", "Invalid Application / Register number",
             "update seatallot a join student s on s.app_no = a.fappno set a.fregplace = 'Daravuved',"
             " a.fcanceldate = now(), s.fsuspend = 'T' where a.fappno = 'A2'"},
        Case{"category missing from the master", "A2",
             "The category of this candidate is missing from the category master. Ask the administrator to add it!!",
             "update student set fcatcode = 'ZZ' where app_no = 'A2'"},
    };
    // Each case first looks up A1 successfully, then makes a second look-up that fails or is
    // refused. The form must drop A1, so Update finds no candidate even with A1's numbers typed
    // back into the boxes.
    for (const Case& c : cases) {
        SetUp();
        exec(c.change);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        f.lookUp(c.second);
        EXPECT_EQ(messages.texts(), QStringList{QLatin1String(c.refusal)}) << c.name;
        EXPECT_EQ(f.line(1)->text(), QString()) << c.name;
        // Whatever the boxes hold now, Update finds no candidate of the look-up to act on.
        f.text(0)->setText(QStringLiteral("A1"));
        f.text(1)->setText(QStringLiteral("K1"));
        messages.clear();
        messages.answerNext(Messages::Answer::Yes);
        messages.answerNext(Messages::Answer::Ok, QStringLiteral("syhhpj ateh"));
        f.form.update();
        EXPECT_EQ(messages.texts(), QStringList{"Invalid Application / Register number"}) << c.name;
        EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-")) << c.name;
        EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001")) << c.name;
    }
}

TEST_F(CancelFormTest, TheRightsAreCheckedAgainAtUpdate)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    // The section changes after the look-up, so Update checks the rights again and refuses.
    terminal.userSection = QStringLiteral("A");
    f.form.update();
    EXPECT_EQ(messages.texts(), QStringList{"Not Permitted!!"});
    EXPECT_EQ(flags("A1"), QStringLiteral("T/T/T/-/5001"));
}

TEST_F(CancelFormTest, NoToTheQuestionClearsAndWritesNothing)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    f.reason()->setPlainText(QStringLiteral("changed his mind"));
    // No to the first question clears the form and writes nothing.
    messages.answerNext(Messages::Answer::No);
    f.form.update();
    EXPECT_EQ(messages.texts(), QStringList{"Are you sure about to Cancelling the seat allotted?"});
    EXPECT_EQ(f.text(0)->text(), QString());
    EXPECT_EQ(seat("GM"), QStringLiteral("6/4/-"));
}

// Update with no reason written asks nothing and writes nothing: a second Enter in the test id
// walks through the empty reason box to Update. Blanks alone are no reason either.
TEST_F(CancelFormTest, AnEmptyReasonIsRefusedBeforeAnything)
{
    struct Case {
        const char* name;
        const char* appNo;
        const char* reason;
    };
    const std::array cases = {
        Case{"cancellation, nothing typed", "A1", ""},
        Case{"cancellation, blanks and a new line", "A1", "  \n "},
        Case{"surrender, nothing typed", "A2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(c.appNo);
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        f.reason()->setPlainText(QLatin1String(c.reason));
        // The answers are queued, but the refusal comes before any question is asked, so only the
        // refusal is recorded.
        messages.answerNext(Messages::Answer::Yes);
        messages.answerNext(Messages::Answer::Ok, QStringLiteral("syhhpj ateh"));
        f.form.update();
        EXPECT_EQ(messages.texts(), QStringList{"Enter the Reason for Surrender / Cancellation!!"});
        EXPECT_EQ(stamp(c.appNo), QStringLiteral("-/-/-/-"));
        EXPECT_EQ(seat("GM") + seat("OB"), QStringLiteral("6/4/-2/1/0"));
        EXPECT_EQ(f.text(0)->text(), QLatin1String(c.appNo)) << "the candidate stays on the form";
        EXPECT_TRUE(f.documents.isEmpty());
    }
    // One character is a reason: the cancellation then goes through.
    MessageRecorder messages;
    // Repeated with a one-character reason; the third answer, No, declines printing.
    Form f{formContext()};
    f.lookUp("A1");
    f.reason()->setPlainText(QStringLiteral("x"));
    messages.answerNext(Messages::Answer::Yes);
    messages.answerNext(Messages::Answer::Ok, QStringLiteral("syhhpj ateh"));
    messages.answerNext(Messages::Answer::No);
    f.form.update();
    EXPECT_EQ(stamp("A1"), QStringLiteral("dated/ADMIN/COUNTER 1/x"));
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
}

// The form worked by keyboard alone: the application number, Enter (the look-up puts the cursor
// in the reason), then Enter twice reaches and presses Update. With the reason left empty that
// double Enter is refused; written, the same keys cancel the seat.
TEST_F(CancelFormTest, TheKeyboardAloneReachesUpdate)
{
    MessageRecorder messages;
    Form f{formContext()};
    // The form must be the active window for keyboard focus to move between its widgets.
    QApplication::setActiveWindow(&f.form);
    f.text(0)->setFocus(Qt::OtherFocusReason);
    // keyAtFocus sends each key to whichever widget has focus at the time, so each Enter acts
    // where the previous one left focus.
    const auto key = counsel::test::keyAtFocus;
    QTest::keyClicks(f.text(0), QStringLiteral("A1"));
    key(Qt::Key_Return);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    EXPECT_EQ(QApplication::focusWidget(), f.reason());

    // Enter in the empty reason box moves focus to Update instead of adding a new line.
    key(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cmd(0)"));
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"Enter the Reason for Surrender / Cancellation!!"});
    // After the refusal, focus goes back to the reason box so the operator can write one.
    EXPECT_EQ(QApplication::focusWidget(), f.reason());
    EXPECT_EQ(stamp("A1"), QStringLiteral("-/-/-/-"));

    messages.clear();
    QTest::keyClicks(f.reason(), QStringLiteral("moved away"));
    messages.answerNext(Messages::Answer::Yes);
    messages.answerNext(Messages::Answer::Ok, QStringLiteral("syhhpj ateh"));
    messages.answerNext(Messages::Answer::No);
    // With text in the reason box, the first Enter moves to Update and the second presses it.
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts(), (QStringList{"Are you sure about to Cancelling the seat allotted?",
                                             "Type \"syhhpj ateh\" to Cancel the seat", "Print Cancellation Sheet ?"}));
    EXPECT_EQ(stamp("A1"), QStringLiteral("dated/ADMIN/COUNTER 1/moved away"));
    EXPECT_EQ(seat("GM"), QStringLiteral("7/3/-"));
}

// ---- The documents ----

TEST_F(CancellationTest, TheCancellationFormPrintsTheCancelledRecord)
{
    // A1 is cancelled first; the sheet is read from the cancelled record.
    ASSERT_EQ(CancelStore(db()).cancel(entry(found("A1"))), SeatCancelOutcome::Cancelled);
    const auto sheet = CancellationSheetStore(db()).cancellation(terminal.counType, terminal.subCode,
                                                                 QStringLiteral("A1"), QStringLiteral("K1"));
    ASSERT_TRUE(sheet.has_value());
    DocumentBuilder builder(cancellationMargins(), documentSetup(terminal, settings, m_folder.path()));
    // A fixed date makes the date line predictable: 2 July 2026 prints as 02/07/2026.
    layCancellationSheet(builder, *sheet, QDate(2026, 7, 2));
    const DocumentContent content = builder.content();
    const QList<Table> tables = content.tables();
    ASSERT_EQ(tables.size(), 1);
    const Table& t = tables[0];
    EXPECT_EQ(t.cellAt(0, 0)->text(), QStringLiteral("Program : CS"));
    // Rank 123 is printed zero-padded to four digits, 0123.
    EXPECT_EQ(t.cellAt(0, 1)->text(), QStringLiteral("Rank : 0123      KESTO Id. : K1"));
    // The stored 2008-02-03 prints day first, 03/02/2008.
    EXPECT_EQ(t.cellAt(1, 1)->text(), QStringLiteral("Date of Birth : 03/02/2008"));
    // fmobiles was seeded empty, so nothing follows the label.
    EXPECT_EQ(t.cellAt(4, 0)->text(), QStringLiteral("Mobile (S) : "));
    const QStringList lines = content.lines();
    EXPECT_EQ(lines.value(0), QStringLiteral("SEAT CANCELLATION FORM"));
    EXPECT_TRUE(lines.contains(QStringLiteral("  Category : General Merit Scholarship")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Date: 02/07/2026\t\t\t\t\t\t\t\tCandidate Signature")));
    const QStringList footer = content.lines(Story::Footer);
    ASSERT_FALSE(footer.isEmpty());
    EXPECT_TRUE(footer.last().startsWith(QStringLiteral("Cancelled on: ")));
    // The footer ends with the user and terminal taken from the entry.
    EXPECT_TRUE(footer.last().endsWith(QStringLiteral(", by : ADMIN, System : COUNTER 1")));
}

// The category line appears only when the candidate's category is in the master; ZZ, set after the
// surrender, drops it from the gender line.
TEST_F(CancellationTest, TheSurrenderFormPrintsTheCandidate)
{
    struct Case {
        const char* name;
        const char* category;
        bool categoryLine;
    };
    const std::array cases = {Case{"category in the master", "OB", true},
                              Case{"category missing from the master", "ZZ", false}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(CancelStore(db()).cancel(entry(found("A2"))), SeatCancelOutcome::Surrendered);
        exec("update student set fcatcode = ? where app_no = 'A2'", {QLatin1String(c.category)});
        const auto sheet = CancellationSheetStore(db()).surrender(terminal.counType, terminal.subCode,
                                                                  QStringLiteral("A2"), QStringLiteral("K2"));
        ASSERT_TRUE(sheet.has_value()) << c.name;
        DocumentBuilder builder(cancellationMargins(), documentSetup(terminal, settings, m_folder.path()));
        laySurrenderSheet(builder, *sheet, terminal, QDate(2026, 7, 2));
        const DocumentContent content = builder.content();
        const QStringList lines = content.lines();
        EXPECT_EQ(lines.value(0), QStringLiteral("SEAT SURRENDER FORM")) << c.name;
        // Rank 456 prints as 0456.
        EXPECT_TRUE(lines.contains(QStringLiteral("App. No.\t\t: A2\t\t\tKESTO Id.\t\t: K2"))) << c.name;
        EXPECT_TRUE(lines.contains(QStringLiteral("Program\t\t\t: BTECH\t\t\tRank No.\t\t: 0456"))) << c.name;
        // The name prints as first name, then mother's, then father's.
        EXPECT_TRUE(lines.contains(QStringLiteral("Name\t\t\t: ANU MEENA RAO"))) << c.name;
        const QString gender = c.categoryLine ? QStringLiteral("Gender\t\t\t: Female\t\t\tCategory\t\t: Other Backward")
                                              : QStringLiteral("Gender\t\t\t: Female");
        EXPECT_TRUE(lines.contains(gender)) << c.name;
        const QList<Table> header = content.tables(Story::Header);
        ASSERT_EQ(header.size(), 1) << c.name;
        // The header cell carries the university name and the first address line from the
        // terminal.
        EXPECT_EQ(header[0].cellAt(0, 0)->text(), QStringLiteral("Orlev University\n1 Hill Road")) << c.name;
        EXPECT_TRUE(content.lines(Story::Footer).last().startsWith(QStringLiteral("Surrendared on: "))) << c.name;
    }
}

TEST_F(CancellationTest, TheFormsAreSavedProtectedAndOnlyForACancelledRecord)
{
    // Before any cancellation, the cancellation form finds no record, says so and creates no
    // document folder.
    MessageRecorder messages;
    cancellation::Gen_Report_Data_Cancel(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"),
                                         QStringLiteral("preview"));
    EXPECT_EQ(messages.texts(), QStringList{"Candidate details not found"});
    EXPECT_FALSE(QDir(settings.documentFolder).exists());

    messages.clear();
    ASSERT_EQ(CancelStore(db()).cancel(entry(found("A1"))), SeatCancelOutcome::Cancelled);
    ASSERT_EQ(CancelStore(db()).cancel(entry(found("A2"))), SeatCancelOutcome::Surrendered);
    cancellation::Gen_Report_Data_Cancel(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"),
                                         QStringLiteral("preview"));
    cancellation::Gen_Report_Data_Surrendar(formContext(), nullptr, QStringLiteral("A2"), QStringLiteral("K2"),
                                            QStringLiteral("preview"));
    // The surrender form needs no seat; the cancellation form needs one.
    cancellation::Gen_Report_Data_Cancel(formContext(), nullptr, QStringLiteral("A2"), QStringLiteral("K2"),
                                         QStringLiteral("preview"));
    // Only A2's cancellation form is refused; A1's cancellation form and A2's surrender form are
    // saved.
    EXPECT_EQ(messages.texts(), QStringList{"Candidate details not found"});
    // Each file is named from its prefix, the application number and the test id.
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files, QDir::Name),
              (QStringList{"CAN-A1-K1.pdf", "SUR-A2-K2.pdf"}));
    struct Case {
        const char* file;
        const char* password;
        bool opens;
        const char* title;
    };
    // Neither file opens with an empty password; each opens with its named password and does not
    // permit modification.
    const std::array cases = {
        Case{"CAN-A1-K1.pdf", "", false, ""},
        Case{"CAN-A1-K1.pdf", kOpenPassword, true, "SEAT CANCELLATION FORM"},
        Case{"SUR-A2-K2.pdf", "", false, ""},
        Case{"SUR-A2-K2.pdf", kWritePassword, true, "SEAT SURRENDER FORM"},
    };
    for (const Case& c : cases) {
        const auto pdf = test::openPdf(settings.documentFolder + QLatin1Char('/') + QLatin1String(c.file),
                                       QLatin1String(c.password));
        EXPECT_EQ(pdf.has_value(), c.opens) << c.file << " " << c.password;
        if (pdf) {
            EXPECT_TRUE(pdf->text().contains(QLatin1String(c.title))) << c.file;
            EXPECT_FALSE(pdf->mayModify) << c.file;
        }
    }
}

} // namespace
// The form and the documents work for the terminal they are handed and on that terminal's
// connection: with the suite's terminal emptied and its connection closed, the look-up still
// finds the candidate and the surrender form is read and saved as the test's own terminal has it.
TEST_F(CancelFormTest, TheFormAndItsDocumentsWorkForTheTerminalAndConnectionTheyAreHanded)
{
    // A2 is surrendered first so the surrender form has a record to print.
    ASSERT_EQ(CancelStore(db()).cancel(entry(found("A2"))), SeatCancelOutcome::Surrendered);
    leaveSuiteTerminal();
    test::OwnTerminal own(database().settings());
    own.terminal.user = QStringLiteral("ADMIN");
    own.terminal.userSection = QStringLiteral("ADMIN");
    // Its own folder and passwords mean a saved file appears only where the test terminal's
    // settings point.
    own.settings.documentFolder = m_folder.filePath(QStringLiteral("Own"));
    own.settings.documentOpenPassword = QString::fromLatin1(kOpenPassword);
    own.settings.documentWritePassword = QString::fromLatin1(kWritePassword);

    const std::vector<test::FormUse> uses = {
        {"cancellation form: the look-up",
         [&] {
             Form f{own.context()};
             f.lookUp("A1");
             return f.text(1)->text();
         },
         "K1"},
        {"surrender form: read and saved",
         [&] {
             cancellation::Gen_Report_Data_Surrendar(own.context(), nullptr, QStringLiteral("A2"), QStringLiteral("K2"),
                                                     QStringLiteral("preview"));
             return QDir(own.settings.documentFolder).entryList(QDir::Files).join(u',');
         },
         "SUR-A2-K2.pdf"},
    };
    // Runs each use and compares what it returns with the expected text.
    test::expectEachUseShows(uses);
}

// A surrender whose COMMIT was lost while the session that sent it still runs: the operator is
// told in words that it is not known whether it was saved, and to look the candidate up before
// doing it again, never the bare lost connection; no sheet is offered.
TEST_F(CancelFormTest, ASurrenderWhoseSaveIsNotKnownIsSaidInWords)
{
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A2");
    f.reason()->setPlainText(QStringLiteral("joined elsewhere"));
    messages.answerNext(Messages::Answer::Yes);
    {
        // The surrender's commit on this connection is cut while the form's update runs; cut()
        // confirms that the cut happened.
        const test::UnconfirmedCommit unconfirmed(connection);
        f.form.update();
        ASSERT_TRUE(unconfirmed.cut());
    }
    // Only the yes/no question and the unconfirmed message are recorded; no print question
    // follows.
    EXPECT_EQ(messages.texts(), (QStringList{"Are you sure about surrendering the seat?",
                                             kUnconfirmedMessage + QStringLiteral(" 40002")}));
    EXPECT_TRUE(f.documents.isEmpty());
    // No dated record for A2: the commit was not kept, yet the operator is told only that it is
    // not known.
    EXPECT_EQ(value("select count(*) from seatallot where fappno = 'A2' and fcanceldate is not null"),
              QStringLiteral("0"));
}

} // namespace counsel
