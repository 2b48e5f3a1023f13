/*
 * Tests of the two lists of the allotment stage and of AllotListStore, which their hold and reset
 * buttons call: the pending-seat list frmseatallotlist and the suspension reset list frmreset.
 * Each test seeds candidates built by waiting() or suspended(), opens a form on formContext(),
 * calls refresh(), then compares grid columns, recorded messages and student columns read back
 * through stored(). Behaviour the lists share with other lists is checked through the suite's
 * templates, given the form type. terminal.userSection is switched between ADMIN and other
 * sections, before the form opens and again before a press, to show when the section is checked.
 */
#include "allotment/allotliststore.h"
#include "allotment/frmreset.h"
#include "allotment/frmseatallotlist.h"

#include "common/blocklist.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "support/messagerecorder.h"
#include "support/pendinglist.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

// Expected when the section at the moment of the press is not exactly ADMIN, even if the form was
// opened as ADMIN.
const QString kNotPermitted = QStringLiteral("Not Permitted!!");
// Expected when a hold or release finds no matching row because the candidate changed after the
// list was loaded; the cases in the hold test show what counts as changed.
const QString kHoldNotChanged = QStringLiteral(
    "Hold not changed: the candidate no longer waits for a seat or was changed at another terminal. "
    "Refresh the list.");
// Shown by an empty reset list, and also after Reset is answered on the blank row of an empty
// list.
const QString kNoneFound = QStringLiteral("No candidates found for the given range");
// The Yes/No question asked before any reset; only a Yes goes on to write.
const QString kAreYouSure = QStringLiteral("Are you sure about Resetting the suspension?");
// Expected after a Yes when the suspension was already cleared between the list's load and the
// press.
const QString kNotSuspended =
    QStringLiteral("Suspension not reset: the candidate is no longer suspended (reset at another terminal).");

using Candidate = test::PendingCandidate;

// Adds two candidate builders and a column reader to the shared pending-list suite. Grid access,
// presses, the terminal and the database come from that suite.
class AllotListTest : public test::PendingListSuite {
protected:
    // Registered and verified at Orlev in the running round, waiting for a seat.
    static Candidate waiting(const QString& appNo, int rank, const QVariant& hold = {})
    {
        // The suite's plain pending candidate; marking it verified with a verify date is what lets
        // it into the list, since the "not yet verified" case drops out once the date is cleared.
        Candidate c = pendingCandidate(appNo, rank, hold);
        c.verified = QStringLiteral("T");
        c.verifyDate = QStringLiteral("2025-06-01 10:00:00");
        return c;
    }
    // A candidate whose seat was cancelled: suspended, flags cleared, the record cancelled.
    static Candidate suspended(const QString& appNo, int rank)
    {
        // Built on waiting() so it keeps the same centre, programme, category and rank. It then
        // gets the two things the reset list needs, the suspension flag and a cancel date, as the
        // "not suspended" and "record not cancelled" cases show.
        Candidate c = waiting(appNo, rank);
        c.registered = QVariant();
        c.verified = QVariant();
        c.suspended = QStringLiteral("T");
        c.cancelDate = QStringLiteral("2025-06-03 12:00:00");
        return c;
    }
    // Returns the column as text, or the word "null" for SQL NULL, so a cleared flag can be told
    // apart from an empty string. The column name is spliced into the SQL, so callers pass a
    // literal name; the application number is bound as a parameter.
    static QString stored(const char* column, const QString& appNo)
    {
        const DbRow row = db().queryOne(QStringLiteral("select %1 from student where app_no = ?").arg(QLatin1String(column)),
                                        {appNo});
        return row.isNull(QLatin1String(column)) ? QStringLiteral("null") : row.value(QLatin1String(column));
    }
};

// Each case changes one field of an otherwise listed candidate. As the detail columns show, case i
// gets application number 100+i and a rank that falls as i grows (990, 980, 970), so later cases
// sort first.
TEST_F(AllotListTest, PendingListShowsThisCentresVerifiedCandidatesWithoutASeatInRankOrder)
{
    // A held candidate is listed only to the administrator section; every other case is listed to
    // both sections or to neither.
    struct Case {
        const char* name;
        std::function<void(Candidate&)> change;
        bool listedForAdmin;
        bool listedForOthers;
    };
    const std::vector<Case> cases = {
        {"waiting, held", [](Candidate& c) { c.hold = QStringLiteral("T"); }, true, false},
        {"waiting, apostrophe in the name", [](Candidate& c) { c.name = QStringLiteral("O'NEIL"); }, true, true},
        {"waiting, not held", [](Candidate&) {}, true, true},
        {"registered at the other centre", [](Candidate& c) { c.place = QStringLiteral("Daravuved"); }, false, false},
        {"not yet verified", [](Candidate& c) { c.verifyDate = QVariant(); }, false, false},
        {"no registration stamp", [](Candidate& c) { c.regDate = QVariant(); }, false, false},
        {"seat allotted", [](Candidate& c) { c.allotDate = QStringLiteral("2025-06-02 10:00:00"); }, false, false},
        {"suspended", [](Candidate& c) { c.suspended = QStringLiteral("T"); }, false, false},
        {"record cancelled", [](Candidate& c) { c.cancelDate = QStringLiteral("2025-06-02 11:00:00"); }, false, false},
        {"another counselling type", [](Candidate& c) { c.counType = QStringLiteral("TFW"); }, false, false},
        {"another programme", [](Candidate& c) { c.mainSub = QStringLiteral("MCA"); }, false, false},
        {"category without a row", [](Candidate& c) { c.category = QStringLiteral("ZZ"); }, false, false},
        {"without a rank", [](Candidate& c) { c.rank = QVariant(); }, false, false},
    };
    struct Expected {
        QStringList ids;
        QStringList captions;
    };
    Expected admin;
    Expected others;
    const std::vector<Candidate> added =
        addOnePerCase(cases, [](const QString& appNo, int rank) { return waiting(appNo, rank); });
    // The expected button caption is "Hold" for a candidate not held and "Reset" for one held.
    // prepend() is used because each later case ranks ahead of the ones before it.
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString caption = added[i].hold.isNull() ? QStringLiteral("Hold") : QStringLiteral("Reset");
        if (cases[i].listedForAdmin) {
            admin.ids.prepend(added[i].testId);
            admin.captions.prepend(caption);
        }
        if (cases[i].listedForOthers) {
            others.ids.prepend(added[i].testId);
            others.captions.prepend(caption);
        }
    }

    struct Section {
        const char* name;
        QString section;
        Expected expected;
    };
    // The section is compared exactly: "admin" in lower case gets the non-administrator list,
    // without the held candidate.
    for (const Section& s : {Section{"administrators", QStringLiteral("ADMIN"), admin},
                             Section{"other section", QStringLiteral("A"), others},
                             Section{"section in lower case", QStringLiteral("admin"), others}}) {
        SCOPED_TRACE(s.name);
        terminal.userSection = s.section;
        test::MessageRecorder messages;
        frmseatallotlist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        EXPECT_EQ(column(spread, 1), s.expected.ids);
        EXPECT_EQ(column(spread, kHoldCol), s.expected.captions);
        // Both range boxes fill with the widest range after a refresh of a non-empty list; the
        // upper bound is five nines because the box takes five characters.
        EXPECT_EQ(box(form, 0)->text(), QStringLiteral("00000"));
        EXPECT_EQ(box(form, 1)->text(), QStringLiteral("99999")) << "the box takes five characters";
        EXPECT_TRUE(messages.texts().isEmpty());
    }

    // With ADMIN, the three listed rows are apps 102, 101 and 100, in rank order 970, 980 and 990.
    terminal.userSection = QStringLiteral("ADMIN");
    frmseatallotlist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    EXPECT_EQ(column(spread, 2), (QStringList{"102", "101", "100"}));
    EXPECT_EQ(column(spread, 3), (QStringList{"NAME 102", "O'NEIL", "NAME 100"}));
    EXPECT_EQ(column(spread, 4), (QStringList{"NAME 102 SR", "O'NEIL SR", "NAME 100 SR"}));
    EXPECT_EQ(column(spread, 5), (QStringList{"970", "980", "990"}));
    EXPECT_EQ(column(spread, kSelectCol), (QStringList{"Allot Seat", "Allot Seat", "Allot Seat"}));
    // Row 3 is app 100, the held case, whose caption is red; row 1, not held, is black.
    EXPECT_EQ(spread->buttonCaptionColour(3, kHoldCol), kRed);
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);

    // After every record is allotted, the refresh button (cmd(0)) gives an empty list. That list
    // still shows one blank row with its Allot Seat caption.
    db().exec(QStringLiteral("update seatallot set fallotdate = now()"));
    form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
    EXPECT_EQ(spread->rowCount(), 1) << "an empty list leaves one empty row";
    EXPECT_EQ(spread->text(1, 1), QString());
    EXPECT_EQ(spread->text(1, kSelectCol), QStringLiteral("Allot Seat"));
}

TEST_F(AllotListTest, HoldAndReleaseChangeTheFlagAndOnlyThenTheCaption)
{
    add(waiting(QStringLiteral("100"), 10));
    expectHoldAndReleaseToggle<frmseatallotlist>();
}

// Each added case gives a name, the hold the candidate starts with, a statement run after the list
// loads and before the press, and the fhold expected afterwards. The expected value is "" when the
// student row is gone.
TEST_F(AllotListTest, HoldThatMatchesNoRowLeavesTheListTrueAndSaysSo)
{
    std::vector<ChangedSinceLoad> cases = changedSinceLoadOnEveryList();
    cases.insert(cases.end(),
                 {{"seat allotted at another terminal", QVariant(), "update student set fcollcode = '5001'", "null"},
                  {"released, then allotted", QStringLiteral("T"), "update student set fcollcode = '5001'", "T"},
                  {"verification undone", QVariant(), "update student set fverify = null", "null"},
                  {"candidate gone", QVariant(), "delete from student", ""}});
    expectHoldChangedSinceLoadRefused<frmseatallotlist>(
        cases, [](const QVariant& hold) { return waiting(QStringLiteral("100"), 10, hold); },
        kHoldNotChanged);

    SCOPED_TRACE("the update fails");
    // The update-failure case reseeds from a fresh state, so it does not see the candidates of the
    // cases before it.
    fresh();
    add(waiting(QStringLiteral("100"), 10));
    expectHoldFailsWhenTheRetryLosesTheLinkToo<frmseatallotlist>();
}

// The second lambda lets the shared template call the store directly with any section, besides
// pressing the button on a form opened under a given section.
TEST_F(AllotListTest, OnlyTheAdministratorSectionHoldsWhateverTheListWasOpenedWith)
{
    AllotListStore store(connection);
    expectOnlyTheAdministratorSectionHolds<frmseatallotlist>(
        [](const QVariant& hold) { return waiting(QStringLiteral("100"), 10, hold); },
        [&](const QString& section, HoldChange change) {
            // changeHold takes the section at the moment of the call, the test id and the
            // application number.
            return store.changeHold(section, QStringLiteral("T100"), QStringLiteral("100"), change);
        });
}

TEST_F(AllotListTest, HoldOnTheEmptyRowOfAnEmptyList)
{
    expectHoldOnTheEmptyRowOfAnEmptyList<frmseatallotlist>();
}

TEST_F(AllotListTest, AllotSeatHandsTheRowToTheSeatAllotmentForm)
{
    add(waiting(QStringLiteral("100"), 10));
    add(waiting(QStringLiteral("200"), 20));
    expectSelectHandsTheRowOver<frmseatallotlist>(QStringLiteral("N23"), QStringLiteral("frmseatallot"),
                                                   handOffCases());
}

// Each case gives a name, a number of candidates and how many of them share one rank. Equal ranks
// are set to fall across block edges so that paging must neither skip nor repeat a row.
TEST_F(AllotListTest, LongPendingListReadsEveryRowOnceEachWay)
{
    constexpr int kBlock = BlockList::kBlockRows;
    expectEveryRowOnceEachWay<frmseatallotlist>(
        {
            {"seven a rank: equal ranks straddle the blocks' edges", 1000, 7},
            {"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50},
            {"one row past a block", kBlock + 1, 3},
        },
        true);
}

// Unlike the pending list, this list ignores hold and counselling type: held candidates and
// other-type records are still listed. Centre, programme, verification and category are still
// required.
TEST_F(AllotListTest, ResetListShowsThisCentresSuspendedCandidatesWithACancelledRecord)
{
    const std::vector<ListedCase> cases = {
        {"seat cancelled", [](Candidate&) {}, true},
        {"claim surrendered, still held", [](Candidate& c) { c.hold = QStringLiteral("T"); }, true},
        {"another counselling type", [](Candidate& c) { c.counType = QStringLiteral("TFW"); }, true},
        {"apostrophe in the name", [](Candidate& c) { c.name = QStringLiteral("D'SOUZA"); }, true},
        {"not suspended", [](Candidate& c) { c.suspended = QVariant(); }, false},
        {"record not cancelled", [](Candidate& c) { c.cancelDate = QVariant(); }, false},
        {"cancelled at the other centre", [](Candidate& c) { c.place = QStringLiteral("Daravuved"); }, false},
        {"another programme", [](Candidate& c) { c.mainSub = QStringLiteral("MCA"); }, false},
        {"never verified", [](Candidate& c) { c.verifyDate = QVariant(); }, false},
        {"category without a row", [](Candidate& c) { c.category = QStringLiteral("ZZ"); }, false},
    };
    QStringList expectedIds;
    QStringList expectedMothers;
    const std::vector<Candidate> added = addOnePerCase(cases, suspended);
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].listed) {
            expectedIds.prepend(added[i].testId);
            expectedMothers.prepend(added[i].name + QStringLiteral(" MR"));
        }
    }
    // Cancelled records of two counselling types: two lines.
    Candidate twice = suspended(QStringLiteral("900"), 5);
    add(twice);
    twice.counType = QStringLiteral("2ND");
    addRecord(twice);
    expectedIds.prepend(twice.testId);
    expectedIds.prepend(twice.testId);
    expectedMothers.prepend(QStringLiteral("NAME 900 MR"));
    expectedMothers.prepend(QStringLiteral("NAME 900 MR"));

    test::MessageRecorder messages;
    frmreset form(formContext());
    form.refresh();
    SpreadGrid* spread = grid(form);
    EXPECT_EQ(column(spread, 1), expectedIds);
    EXPECT_EQ(column(spread, 4), expectedMothers);
    // Every row of the reset list carries the Reset caption in the select column.
    EXPECT_EQ(column(spread, kSelectCol).first(), QStringLiteral("Reset"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

// After an empty load the range boxes are left blank rather than set to 00000/99999. Refreshing
// the same form after a suspended candidate is added lists him and fills the range again.
TEST_F(AllotListTest, EmptyResetListSaysSoAndClearsTheForm)
{
    add(waiting(QStringLiteral("100"), 10));
    test::MessageRecorder messages;
    frmreset form(formContext());
    form.refresh();
    ASSERT_EQ(messages.texts(), QStringList{kNoneFound});
    EXPECT_EQ(messages.requests().first().title, QStringLiteral("Caution"));
    EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Information);
    EXPECT_EQ(grid(form)->rowCount(), 1);
    EXPECT_EQ(grid(form)->text(1, 1), QString());
    EXPECT_EQ(box(form, 0)->text(), QString());
    EXPECT_EQ(box(form, 1)->text(), QString());

    messages.clear();
    add(suspended(QStringLiteral("200"), 20));
    form.refresh();
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(column(grid(form), 1), QStringList{"T200"});
    EXPECT_EQ(box(form, 0)->text(), QStringLiteral("00000"));
}

// Each case gives the section at the press, the answers queued for the question, a statement run
// between load and press, the expected messages, app 100's fsuspend afterwards and the test ids
// still listed.
TEST_F(AllotListTest, ResetLiftsTheSuspensionOfAnsweredRowsOnlyForTheAdministratorSection)
{
    struct Case {
        const char* name;
        QString sectionAtPress;
        std::vector<Messages::Answer> answers;
        QString sinceLoad;
        QStringList messages;
        QString stored100;
        QStringList listed;
    };
    const std::vector<Case> cases = {
        {"yes", "ADMIN", {Messages::Answer::Yes}, "", {kAreYouSure}, "null", {"T200"}},
        {"no", "ADMIN", {Messages::Answer::No}, "", {kAreYouSure}, "T", {"T100", "T200"}},
        {"reset at another terminal meanwhile", "ADMIN", {Messages::Answer::Yes},
         "update student set fsuspend = null where app_no = '100'", {kAreYouSure, kNotSuspended}, "null", {"T200"}},
        {"section changed since the form opened", "A", {}, "", {kNotPermitted}, "T", {"T100", "T200"}},
        {"section in lower case", "admin", {}, "", {kNotPermitted}, "T", {"T100", "T200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        add(suspended(QStringLiteral("100"), 10));
        add(suspended(QStringLiteral("200"), 20));
        // The form always opens as ADMIN; the section is changed after refresh(), so the
        // lower-case and "A" cases show the check is made again at the press.
        terminal.userSection = QStringLiteral("ADMIN");
        test::MessageRecorder messages;
        for (Messages::Answer answer : c.answers)
            messages.answerNext(answer);
        frmreset form(formContext());
        form.refresh();
        if (!c.sinceLoad.isEmpty())
            db().exec(c.sinceLoad);
        terminal.userSection = c.sectionAtPress;

        // Row 1 is app 100, rank 10. When the reset is refused or answered No, app 200 stays
        // suspended as well, and the list keeps both rows.
        press(grid(form), kSelectCol, 1);
        ASSERT_EQ(messages.texts(), c.messages);
        if (!c.answers.empty()) {
            EXPECT_EQ(messages.requests().first().buttons, Messages::Buttons::YesNo);
            EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Question);
        }
        EXPECT_EQ(stored("fsuspend", QStringLiteral("100")), c.stored100);
        EXPECT_EQ(stored("fsuspend", QStringLiteral("200")), QStringLiteral("T"));
        EXPECT_EQ(column(grid(form), 1), c.listed);
        // The reset touches nothing but the suspension.
        EXPECT_EQ(stored("fregister", QStringLiteral("100")), QStringLiteral("null"));
        // No record is uncancelled by the reset: every seatallot row still has its cancel date.
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) as n from seatallot where fcanceldate is null"))
                      .value(QStringLiteral("n")),
                  QStringLiteral("0"));
    }
}

// The cases run in order on the same rows, so "again" relies on the reset made by "suspended" just
// before it.
TEST_F(AllotListTest, StoreResetsOnlyASuspendedCandidateAndOnlyForTheAdministratorSection)
{
    Candidate free = waiting(QStringLiteral("300"), 30);
    add(free);
    add(suspended(QStringLiteral("100"), 10));
    struct Case {
        const char* name;
        QString section;
        QString appNo;
        SuspensionResetOutcome outcome;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"other section", "A", "100", SuspensionResetOutcome::NotPermitted, "T"},
        {"not suspended", "ADMIN", "300", SuspensionResetOutcome::NotSuspended, "null"},
        {"suspended", "ADMIN", "100", SuspensionResetOutcome::Reset, "null"},
        {"again", "ADMIN", "100", SuspensionResetOutcome::NotSuspended, "null"},
    };
    AllotListStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.userSection = c.section;
        EXPECT_EQ(store.resetSuspension(terminal.userSection, QStringLiteral("T") + c.appNo, c.appNo), c.outcome);
        EXPECT_EQ(stored("fsuspend", c.appNo), c.stored);
    }
}

// The link breaks at the commit of a hold, a release or a reset, after the server kept it (its
// answer lost) or before the commit reached it: each is reported made, as the database holds it.
TEST_F(AllotListTest, ACommitWhoseAnswerWasLostReportsWhatTheServerKept)
{
    // kept=true: the server commits and the answer is lost; kept=false: the link is cut before the
    // commit reaches the server. The stored values are expected to show the change in both cases,
    // so a commit that never arrived still ends up applied.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        fresh();
        add(waiting(QStringLiteral("300"), 30));
        add(suspended(QStringLiteral("100"), 10));
        terminal.userSection = QStringLiteral("ADMIN");
        // A connection of the test's own, so breaking its link leaves the suite's connection
        // alone.
        Db own;
        own.open(database().settings());
        AllotListStore store(own);
        const auto breakCommit = [&] {
            if (kept)
                own.loseNextCommitAnswer();
            else
                own.cutLinkBeforeNextCommit();
        };
        breakCommit();
        EXPECT_EQ(store.changeHold(terminal.userSection, QStringLiteral("T300"), QStringLiteral("300"),
                                   HoldChange::Hold),
                  HoldOutcome::Changed);
        EXPECT_EQ(stored("fhold", QStringLiteral("300")), QStringLiteral("T"));
        breakCommit();
        EXPECT_EQ(store.changeHold(terminal.userSection, QStringLiteral("T300"), QStringLiteral("300"),
                                   HoldChange::Release),
                  HoldOutcome::Changed);
        EXPECT_EQ(stored("fhold", QStringLiteral("300")), QStringLiteral("null"));
        breakCommit();
        EXPECT_EQ(store.resetSuspension(terminal.userSection, QStringLiteral("T100"), QStringLiteral("100")),
                  SuspensionResetOutcome::Reset);
        EXPECT_EQ(stored("fsuspend", QStringLiteral("100")), QStringLiteral("null"));
    }
}

// The blank row of an empty list still asks the question; after Yes it reports that none were
// found, and the list keeps its one row.
TEST_F(AllotListTest, ResetOnTheEmptyRowAsksAndWritesNothing)
{
    add(waiting(QStringLiteral("100"), 10));
    test::MessageRecorder messages;
    frmreset form(formContext());
    form.refresh();
    messages.clear();
    messages.answerNext(Messages::Answer::Yes);
    press(grid(form), kSelectCol, 1);
    EXPECT_EQ(messages.texts(), (QStringList{kAreYouSure, kNoneFound}));
    EXPECT_EQ(grid(form)->rowCount(), 1);
}


// Shared template: a connection lost while listing is retried once, and a second loss is given up.
TEST_F(AllotListTest, LostConnectionDuringTheListRetriesOnceThenGivesUp)
{
    add(waiting(QStringLiteral("100"), 10));
    expectListingRetriesOnceThenGivesUp<frmseatallotlist>();
}

TEST_F(AllotListTest, LostConnectionDuringTheResetListRetriesOnceThenGivesUp)
{
    add(suspended(QStringLiteral("100"), 10));
    expectListingRetriesOnceThenGivesUp<frmreset>();
}

} // namespace
} // namespace counsel
