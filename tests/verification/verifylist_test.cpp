/*
 * Checks the verification list form against a test database: which pending candidates it lists and
 * in what order, how hold and release presses behave when the link drops, when rights are missing
 * and when the row changed elsewhere, handing a row to the verification form, and reading long
 * lists a block at a time. Rows are built through the PendingListSuite helpers, and most cases
 * call shared expect templates parameterised on the form type. VerifyListTest adds only the
 * pending() shortcut.
 */
#include "verification/frmverifylist.h"
#include "verification/verifyliststore.h"

#include "common/blocklist.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/pendinglist.h"
#include "support/printers.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

// The box text expected when a hold press finds the row changed since it was loaded. It is passed
// to expectHoldChangedSinceLoadRefused below.
const QString kNotChanged = QStringLiteral(
    "Hold not changed: the candidate is no longer pending verification or was changed at another terminal. "
    "Refresh the list.");
// The only message expected when Verify Now is pressed while the verification menu item is
// disabled.
const QString kNoRights = QStringLiteral("You have no permissions to use the Software, Contact Admin.");

using Pending = test::PendingCandidate;

class VerifyListTest : public test::PendingListSuite {
protected:
    // Forwards to pendingCandidate. The default null hold means not held, which the grid captions
    // as "Hold".
    static Pending pending(const QString& appNo, int rank, const QVariant& hold = {})
    {
        return pendingCandidate(appNo, rank, hold);
    }
};

TEST_F(VerifyListTest, ListsThisCentresCandidatesWaitingForVerificationInRankOrder)
{
    // Each case alters one field of an otherwise listable candidate, and listed says whether it
    // must still appear. Exactly the first three cases are listed.
    const std::vector<ListedCase> cases = {
        {"waiting, held", [](Pending& p) { p.hold = QStringLiteral("T"); }, true},
        {"waiting, apostrophe in the name", [](Pending& p) { p.name = QStringLiteral("O'NEIL"); }, true},
        {"waiting, not held", [](Pending&) {}, true},
        {"registered at the other centre", [](Pending& p) { p.place = QStringLiteral("Daravuved"); }, false},
        {"verification stamped", [](Pending& p) { p.verifyDate = QStringLiteral("2025-06-02 10:00:00"); }, false},
        {"no registration stamp", [](Pending& p) { p.regDate = QVariant(); }, false},
        {"suspended", [](Pending& p) { p.suspended = QStringLiteral("T"); }, false},
        {"record cancelled", [](Pending& p) { p.cancelDate = QStringLiteral("2025-06-02 11:00:00"); }, false},
        {"another counselling type", [](Pending& p) { p.counType = QStringLiteral("TFW"); }, false},
        {"another programme", [](Pending& p) { p.mainSub = QStringLiteral("MCA"); }, false},
        {"category without a row", [](Pending& p) { p.category = QStringLiteral("ZZ"); }, false},
        {"without a rank", [](Pending& p) { p.rank = QVariant(); }, false},
    };
    QStringList expectedIds;
    QStringList expectedNames;
    QStringList expectedCaptions;
    // added[i] is the candidate built for cases[i], so the loop below can pair them by index.
    const std::vector<Pending> added = addOnePerCase(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].listed) {
            // Prepending reverses case order: listed cases 0, 1, 2 are expected as rows 2, 1, 0,
            // which matches the "102", "101", "100" order checked below.
            expectedIds.prepend(added[i].testId);
            expectedNames.prepend(added[i].name);
            // A null hold captions the button "Hold" and any stored hold captions it "Reset".
            expectedCaptions.prepend(added[i].hold.isNull() ? QStringLiteral("Hold") : QStringLiteral("Reset"));
        }
    }

    test::MessageRecorder messages;
    frmverifylist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    EXPECT_EQ(column(spread, 1), expectedIds);
    EXPECT_EQ(column(spread, 3), expectedNames);
    EXPECT_EQ(column(spread, kHoldCol), expectedCaptions);
    // The held case is added first, so it ends up in row 3. That is why the red caption is checked
    // on row 3 and the black one on row 1.
    EXPECT_EQ(column(spread, 2), (QStringList{"102", "101", "100"}));
    // The apostrophe name must come through unchanged in both name columns.
    EXPECT_EQ(column(spread, 4), (QStringList{"NAME 102 SR", "O'NEIL SR", "NAME 100 SR"}));
    EXPECT_EQ(column(spread, 5), (QStringList{"970", "980", "990"}));
    EXPECT_EQ(column(spread, kSelectCol), (QStringList{"Verify Now", "Verify Now", "Verify Now"}));
    // Holding is marked only by the caption colour; the button face keeps the released colour.
    EXPECT_EQ(spread->buttonCaptionColour(3, kHoldCol), kRed) << "a held row's caption is red";
    EXPECT_EQ(spread->buttonColour(3, kHoldCol), releasedColour(spread)) << "the button itself is not";
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);
    EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread));
    // The two text boxes must open filled with 00000 and 99999.
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->text(), QStringLiteral("00000"));
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->text(), QStringLiteral("99999"));

    // Stamping 100 and 101 as verified outside the form removes them from the list. Clicking
    // cmd(0) reloads, and exactly one row must remain, so rows left over from the longer list
    // would fail this.
    db().exec(QStringLiteral("update seatallot set fverifydate = now() where fappno in ('100', '101')"));
    form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
    EXPECT_EQ(column(spread, 2), QStringList{"102"}) << "a shorter list leaves no rows of the longer one";
    EXPECT_EQ(column(spread, kHoldCol), QStringList{"Hold"});
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);
    EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread));

    // Stamping every row empties the list. The grid keeps one blank row whose buttons still carry
    // their default captions.
    db().exec(QStringLiteral("update seatallot set fverifydate = now()"));
    form.refresh();
    EXPECT_EQ(spread->rowCount(), 1) << "an empty list leaves one empty row";
    EXPECT_EQ(spread->text(1, 1), QString());
    EXPECT_EQ(spread->text(1, kHoldCol), QStringLiteral("Hold"));
    EXPECT_EQ(spread->text(1, kSelectCol), QStringLiteral("Verify Now"));
    // None of the loads above may raise any message.
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(VerifyListTest, LostConnectionDuringTheListRetriesOnceThenGivesUp)
{
    add(pending(QStringLiteral("100"), 10));
    expectListingRetriesOnceThenGivesUp<frmverifylist>();
}

TEST_F(VerifyListTest, HoldAndReleaseToggleTheFlagTheCaptionAndItsColour)
{
    add(pending(QStringLiteral("100"), 10));
    expectHoldAndReleaseToggle<frmverifylist>();
}

// The link breaks at the commit of a hold or a release, after the server kept it (its answer
// lost) or before the commit reached it: the row shows the change the database holds, without
// a box, and a second press is not needed.
TEST_F(VerifyListTest, AHoldWhoseCommitAnswerWasLostShowsWhatTheServerKept)
{
    // First pass: the server kept the commit but its answer was lost. Second pass: the link is cut
    // before the commit reaches the server. fresh() resets the data for each pass.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        fresh();
        add(pending(QStringLiteral("100"), 10));
        connection.open(database().settings());
        test::MessageRecorder messages;
        frmverifylist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        // Two presses in a row: the first sets the hold to "T" and the second clears it to null.
        // After each press the caption must follow what the database now holds.
        for (const char* stored : {"T", "null"}) {
            SCOPED_TRACE(stored);
            if (kept)
                connection.loseNextCommitAnswer();
            else
                connection.cutLinkBeforeNextCommit();
            press(spread, kHoldCol, 1);
            EXPECT_EQ(storedHold(QStringLiteral("100")), QLatin1String(stored));
            // A stored "T" shows "Reset" and a stored null shows "Hold".
            EXPECT_EQ(spread->text(1, kHoldCol), QLatin1String(stored) == QLatin1String("T") ? "Reset" : "Hold");
        }
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

// A hold whose COMMIT was lost while the session that sent it still runs: the operator is told in
// words that it is not known whether it was saved, never the bare lost connection.
TEST_F(VerifyListTest, AHoldWhoseSaveIsNotKnownIsSaidInWords)
{
    add(pending(QStringLiteral("100"), 10));
    connection.open(database().settings());
    test::MessageRecorder messages;
    frmverifylist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    {
        // The press happens while the UnconfirmedCommit guard is alive. The assertion requires
        // that cut() reports true, so the checks after the block cover the unknown-outcome path.
        const test::UnconfirmedCommit unconfirmed(connection);
        press(spread, kHoldCol, 1);
        ASSERT_TRUE(unconfirmed.cut());
    }
    // Exactly one message is allowed: the unconfirmed text followed by " 40002". The hold stays
    // null, so the change did not land.
    EXPECT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    EXPECT_EQ(storedHold(QStringLiteral("100")), QStringLiteral("null"));
}

TEST_F(VerifyListTest, OnlyTheAdministratorSectionHoldsOrReleases)
{
    // The store shares the form's connection and calls changeHold directly for each section, with
    // test id "T100" and application "100".
    VerifyListStore store(connection);
    expectOnlyTheAdministratorSectionHolds<frmverifylist>(
        [](const QVariant& hold) { return pending(QStringLiteral("100"), 10, hold); },
        [&](const QString& section, HoldChange change) {
            return store.changeHold(QStringLiteral("T100"), QStringLiteral("100"), change, section);
        });
}

TEST_F(VerifyListTest, HoldThatChangesNothingLeavesTheListAsItWasAndSaysSo)
{
    // The shared changed-since-load cases are extended with one specific to this list: the
    // candidate is marked verified in student after the list loaded, while its hold was null.
    std::vector<ChangedSinceLoad> cases = changedSinceLoadOnEveryList();
    cases.push_back({"verified at another terminal", QVariant(), "update student set fverify = 'T'", "null"});
    expectHoldChangedSinceLoadRefused<frmverifylist>(
        cases, [](const QVariant& hold) { return pending(QStringLiteral("100"), 10, hold); }, kNotChanged);

    // On fresh data, the update must fail when its retry also loses the link.
    SCOPED_TRACE("the update fails");
    fresh();
    add(pending(QStringLiteral("100"), 10));
    expectHoldFailsWhenTheRetryLosesTheLinkToo<frmverifylist>();
}

TEST_F(VerifyListTest, HoldOnTheEmptyRowOfAnEmptyList)
{
    expectHoldOnTheEmptyRowOfAnEmptyList<frmverifylist>();
}

TEST_F(VerifyListTest, VerifyNowHandsTheRowToTheVerificationFormOnlyWhenItsMenuItemIsAllowed)
{
    add(pending(QStringLiteral("100"), 10));
    add(pending(QStringLiteral("200"), 20));
    std::vector<HandOffCase> cases = handOffCases();
    // Adds a case where the verification item is disabled, which must produce only kNoRights and
    // hand nothing over.
    cases.push_back({"verification item disabled", false, 1, [](SpreadGrid*) {}, {kNoRights}, {}});
    // Verify Now is tied to menu item "N22" and hands the row to "frmverify".
    expectSelectHandsTheRowOver<frmverifylist>(QStringLiteral("N22"), QStringLiteral("frmverify"), cases);
}

TEST_F(VerifyListTest, LongListIsReadABlockAtATimeAndEveryRowShowsOnceEachWay)
{
    // The case sizes sit around the block size: exactly one block, one short, one past, and
    // repeated ranks so that equal ranks cross block edges.
    constexpr int kBlock = BlockList::kBlockRows;
    expectEveryRowOnceEachWay<frmverifylist>(
        {
            {"5,000 candidates, one a rank", 5000, 1},
            {"seven a rank: equal ranks straddle every block's edge", 5000, 7},
            {"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50},
            {"exactly one block", kBlock, 1},
            {"one row short of a block", kBlock - 1, 3},
            {"one row past a block", kBlock + 1, 3},
        },
        false);
}

TEST_F(VerifyListTest, ScrollingTowardsTheLastRowReadsTheNextBlockAndActivationReadsTheFirstAgain)
{
    constexpr int kBlock = BlockList::kBlockRows;
    // 5000 candidates, seven sharing each rank.
    addMany(5000, 7, false);
    test::MessageRecorder messages;
    // The form is shown in a sized, visible window so its scroll bar gets a real maximum and page
    // step, which the steps below rely on.
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.resize(1400, 900);
    window.show();
    auto* list = new frmverifylist(formContext(), &window);
    list->showIn(window.mdiArea());
    QCoreApplication::processEvents();
    SpreadGrid* spread = grid(*list);
    BlockList& blocks = list->blocks();
    ASSERT_EQ(spread->rowCount(), kBlock) << "activation reads the first block";
    ASSERT_EQ(blocks.rowsRead(), kBlock);

    QScrollBar* bar = spread->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    struct Step {
        const char* name;
        std::function<void()> scroll;
        long long rowsRead;
        QString firstShown;
    };
    // One step short of a page from the end reads nothing more. Exactly a page from the end reads
    // the next block. Two more moves to the end read two more blocks, and the first shown id moves
    // to "T00101", so rows were dropped from the top. Back at the top, one block is read again.
    const std::vector<Step> steps = {
        {"a page above the end: nothing more", [&] { bar->setValue(bar->maximum() - bar->pageStep() - 1); }, kBlock,
         "T00001"},
        {"within a page of the end: the next block", [&] { bar->setValue(bar->maximum() - bar->pageStep()); },
         2 * kBlock, "T00001"},
        {"down to the end twice more: the first block goes", [&] {
             bar->setValue(bar->maximum());
             // Processing events between the two moves lets the first read finish, so each move to
             // the end counts as its own block.
             QCoreApplication::processEvents();
             bar->setValue(bar->maximum());
         },
         4 * kBlock, "T00101"},
        {"back to the top: the block before comes back", [&] { bar->setValue(bar->minimum()); }, 5 * kBlock,
         "T00001"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.scroll();
        QCoreApplication::processEvents();
        EXPECT_EQ(blocks.rowsRead(), s.rowsRead);
        EXPECT_EQ(spread->text(1, 1), s.firstShown);
        // However far the list scrolls, the grid must stay within kMaxRows.
        EXPECT_LE(spread->rowCount(), BlockList::kMaxRows);
    }

    // Coming back to the list reads its first block again, and only that.
    list->refresh();
    EXPECT_EQ(blocks.rowsRead(), 6 * kBlock);
    EXPECT_EQ(spread->rowCount(), kBlock);
    EXPECT_EQ(rows(spread, 1, kBlock), manyIds(1, kBlock));
    EXPECT_TRUE(messages.texts().isEmpty());
}

} // namespace
} // namespace counsel
