#include "verification/frmverifylist.h"
#include "verification/verifyliststore.h"

#include "common/blocklist.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/pendinglist.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

const QString kNotPermitted = QStringLiteral("Not Permitted!!");
const QString kNotChanged = QStringLiteral(
    "Hold not changed: the candidate is no longer pending verification or was changed at another terminal. "
    "Refresh the list.");
const QString kNoRights = QStringLiteral("You have no permissions to use the Software, Contact Admin.");
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
constexpr int kHoldCol = 6;
constexpr int kSelectCol = 7;

using Pending = test::PendingCandidate;

// Stands in for the verification form: what the list hands it arrives in its Tag.
class ProbeForm : public ChildForm {
public:
    explicit ProbeForm(const FormContext& context) : ChildForm(context) { setObjectName(QStringLiteral("frmverify")); }
};

class VerifyListTest : public test::PendingListSuite {
protected:
    static Pending pending(const QString& appNo, int rank, const QVariant& hold = {})
    {
        return pendingCandidate(appNo, rank, hold);
    }

    // `count` candidates waiting at Orlev, `perRank` of them on each rank, listed in the order
    // of their application numbers "00001", "00002", ...
    static void addMany(int count, int perRank)
    {
        const QString candidates = QStringLiteral(
            "insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode, fregister)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH',"
            " concat('NAME ', seq), concat('FATHER ', seq), 'GM', 'T' from seq_1_to_%1");
        const QString records = QStringLiteral(
            "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH', 'GEN',"
            " '2025-06-01 09:00:00', 'Orlev' from seq_1_to_%1");
        db().exec(candidates.arg(count), {perRank});
        db().exec(records.arg(count), {perRank});
    }
    static QStringList expectedIds(int first, int last)
    {
        QStringList ids;
        for (int n = first; n <= last; ++n)
            ids.append(QStringLiteral("T%1").arg(n, 5, 10, QLatin1Char('0')));
        return ids;
    }
    // The test ids of the grid rows from..to (counted from 1).
    static QStringList rows(SpreadGrid* spread, int from, int to)
    {
        QStringList ids;
        for (int row = from; row <= to; ++row)
            ids.append(spread->text(row, 1));
        return ids;
    }

    static QColor releasedColour(SpreadGrid* spread) { return spread->palette().color(QPalette::Button); }
};

TEST_F(VerifyListTest, ListsThisCentresCandidatesWaitingForVerificationInRankOrder)
{
    struct Case {
        const char* name;
        std::function<void(Pending&)> change;
        bool listed;
    };
    const std::vector<Case> cases = {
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
    // Ranks fall as the cases go, so rank order reverses the listed cases.
    int rank = 1000;
    for (size_t i = 0; i < cases.size(); ++i) {
        Pending p = pending(QString::number(100 + i), rank -= 10);
        cases[i].change(p);
        add(p);
        if (cases[i].listed) {
            expectedIds.prepend(p.testId);
            expectedNames.prepend(p.name);
            expectedCaptions.prepend(p.hold.isNull() ? QStringLiteral("Hold") : QStringLiteral("Reset"));
        }
    }

    test::MessageRecorder messages;
    frmverifylist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    EXPECT_EQ(column(spread, 1), expectedIds);
    EXPECT_EQ(column(spread, 3), expectedNames);
    EXPECT_EQ(column(spread, kHoldCol), expectedCaptions);
    EXPECT_EQ(column(spread, 2), (QStringList{"102", "101", "100"}));
    EXPECT_EQ(column(spread, 4), (QStringList{"NAME 102 SR", "O'NEIL SR", "NAME 100 SR"}));
    EXPECT_EQ(column(spread, 5), (QStringList{"970", "980", "990"}));
    EXPECT_EQ(column(spread, kSelectCol), (QStringList{"Verify Now", "Verify Now", "Verify Now"}));
    EXPECT_EQ(spread->buttonCaptionColour(3, kHoldCol), kRed) << "a held row's caption is red";
    EXPECT_EQ(spread->buttonColour(3, kHoldCol), releasedColour(spread)) << "the button itself is not";
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);
    EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread));
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->text(), QStringLiteral("00000"));
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->text(), QStringLiteral("99999"));

    db().exec(QStringLiteral("update seatallot set fverifydate = now() where fappno in ('100', '101')"));
    form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
    EXPECT_EQ(column(spread, 2), QStringList{"102"}) << "a shorter list leaves no rows of the longer one";
    EXPECT_EQ(column(spread, kHoldCol), QStringList{"Hold"});
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);
    EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread));

    db().exec(QStringLiteral("update seatallot set fverifydate = now()"));
    form.refresh();
    EXPECT_EQ(spread->rowCount(), 1) << "an empty list leaves one empty row";
    EXPECT_EQ(spread->text(1, 1), QString());
    EXPECT_EQ(spread->text(1, kHoldCol), QStringLiteral("Hold"));
    EXPECT_EQ(spread->text(1, kSelectCol), QStringLiteral("Verify Now"));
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
    test::MessageRecorder messages;
    frmverifylist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    struct Step {
        const char* name;
        QString caption;
        QColor colour;
        QString stored;
    };
    const std::vector<Step> steps = {
        {"hold", "Reset", kRed, "T"},
        {"release", "Hold", kBlack, "null"},
        {"hold again", "Reset", kRed, "T"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        press(spread, kHoldCol, 1);
        EXPECT_EQ(spread->text(1, kHoldCol), s.caption);
        EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), s.colour);
        EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread)) << "only the caption changes colour";
        EXPECT_EQ(storedHold(QStringLiteral("100")), s.stored);
        EXPECT_EQ(spread->rowCount(), 1);
    }
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The link breaks at the commit of a hold or a release, after the server kept it (its answer
// lost) or before the commit reached it: the row shows the change the database holds, without
// a box, and a second press is not needed.
TEST_F(VerifyListTest, AHoldWhoseCommitAnswerWasLostShowsWhatTheServerKept)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')"));
        add(pending(QStringLiteral("100"), 10));
        connection.open(database().settings());
        test::MessageRecorder messages;
        frmverifylist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        for (const char* stored : {"T", "null"}) {
            SCOPED_TRACE(stored);
            if (kept)
                connection.loseNextCommitAnswer();
            else
                connection.cutLinkBeforeNextCommit();
            press(spread, kHoldCol, 1);
            EXPECT_EQ(storedHold(QStringLiteral("100")), QLatin1String(stored));
            EXPECT_EQ(spread->text(1, kHoldCol), QLatin1String(stored) == QLatin1String("T") ? "Reset" : "Hold");
        }
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(VerifyListTest, OnlyTheAdministratorSectionHoldsOrReleases)
{
    struct Case {
        const char* name;
        QString section;
        QVariant hold;
    };
    const std::vector<Case> cases = {
        {"other section, not held", QStringLiteral("A"), QVariant()},
        {"other section, held", QStringLiteral("A"), QStringLiteral("T")},
        {"section in lower case", QStringLiteral("admin"), QVariant()},
        {"empty section", QString(), QStringLiteral("T")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')"));
        add(pending(QStringLiteral("100"), 10, c.hold));
        const QString before = storedHold(QStringLiteral("100"));
        terminal.userSection = QStringLiteral("ADMIN");
        test::MessageRecorder messages;
        frmverifylist form(formContext(), nullptr);
        form.refresh();
        const QString caption = grid(form)->text(1, kHoldCol);
        terminal.userSection = c.section;

        press(grid(form), kHoldCol, 1);
        EXPECT_EQ(messages.texts(), QStringList{kNotPermitted});
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(grid(form)->text(1, kHoldCol), caption);
        EXPECT_EQ(storedHold(QStringLiteral("100")), before);

        // The store refuses by itself, whoever calls it.
        VerifyListStore store(connection);
        const HoldChange change = c.hold.isNull() ? HoldChange::Hold : HoldChange::Release;
        EXPECT_EQ(store.changeHold(QStringLiteral("T100"), QStringLiteral("100"), change, c.section),
                  HoldOutcome::NotPermitted);
        EXPECT_EQ(storedHold(QStringLiteral("100")), before);
    }
}

TEST_F(VerifyListTest, HoldThatChangesNothingLeavesTheListAsItWasAndSaysSo)
{
    struct Case {
        const char* name;
        QVariant holdAtLoad;
        QString changeSinceLoad;
        QString stored;
        QString message;
    };
    const std::vector<Case> cases = {
        {"verified at another terminal", QVariant(), "update student set fverify = 'T'", "null", kNotChanged},
        {"registration cancelled since", QStringLiteral("T"), "update student set fregister = null", "T", kNotChanged},
        {"held by another administrator", QVariant(), "update student set fhold = 'T'", "T", kNotChanged},
        {"released by another administrator", QStringLiteral("T"), "update student set fhold = null", "null",
         kNotChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')"));
        add(pending(QStringLiteral("100"), 10, c.holdAtLoad));
        test::MessageRecorder messages;
        frmverifylist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        const QString caption = spread->text(1, kHoldCol);
        const QColor colour = spread->buttonCaptionColour(1, kHoldCol);
        db().exec(c.changeSinceLoad);

        press(spread, kHoldCol, 1);
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(spread->text(1, kHoldCol), caption);
        EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), colour);
        EXPECT_EQ(storedHold(QStringLiteral("100")), c.stored);
    }

    SCOPED_TRACE("the update fails");
    database().truncateAll();
    db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')"));
    add(pending(QStringLiteral("100"), 10));
    expectHoldFailsWhenTheRetryLosesTheLinkToo<frmverifylist>(kHoldCol);
}

TEST_F(VerifyListTest, HoldOnTheEmptyRowOfAnEmptyList)
{
    expectHoldOnTheEmptyRowOfAnEmptyList<frmverifylist>(kHoldCol);
}

TEST_F(VerifyListTest, VerifyNowHandsTheRowToTheVerificationFormOnlyWhenItsMenuItemIsAllowed)
{
    add(pending(QStringLiteral("100"), 10));
    add(pending(QStringLiteral("200"), 20));
    struct Case {
        const char* name;
        bool allowed;
        int row;
        std::function<void(SpreadGrid*)> edit;
        QStringList messages;
        QString tag; // empty with no form opened
    };
    const std::vector<Case> cases = {
        {"second row", true, 2, [](SpreadGrid*) {}, {}, "T200,200"},
        {"cells as they stand, blanks kept", true, 1,
         [](SpreadGrid* s) { s->setText(1, 1, QStringLiteral(" T100 ")); }, {}, " T100 ,100"},
        {"verification item disabled", false, 1, [](SpreadGrid*) {}, {kNoRights}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
        window.setForm(QStringLiteral("N22"), [this](MdiMainMenu*) { return new ProbeForm(formContext()); });
        window.control(QStringLiteral("N22"))->setEnabled(c.allowed);
        window.show();
        auto* list = new frmverifylist(formContext(), &window);
        list->showIn(window.mdiArea());
        QCoreApplication::processEvents();
        SpreadGrid* spread = grid(*list);
        ASSERT_EQ(spread->rowCount(), 2) << "activation loads the list";
        EXPECT_EQ(spread->activeRow(), 1);
        EXPECT_EQ(spread->activeCol(), kSelectCol);
        c.edit(spread);

        press(spread, kSelectCol, c.row);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.texts(), c.messages);
        ProbeForm* verify = nullptr;
        for (QMdiSubWindow* child : window.mdiArea()->subWindowList()) {
            if (auto* probe = dynamic_cast<ProbeForm*>(child->widget()))
                verify = probe;
        }
        if (c.tag.isEmpty()) {
            EXPECT_EQ(verify, nullptr);
            continue;
        }
        ASSERT_NE(verify, nullptr);
        EXPECT_EQ(verify->tag(), c.tag);
        EXPECT_EQ(window.mdiArea()->subWindowList().size(), 2) << "the list stays open behind the form";
    }
}

TEST_F(VerifyListTest, LongListIsReadABlockAtATimeAndEveryRowShowsOnceEachWay)
{
    constexpr int kBlock = BlockList::kBlockRows;
    struct Case {
        const char* name;
        int count;
        int perRank;
    };
    const std::vector<Case> cases = {
        {"5,000 candidates, one a rank", 5000, 1},
        {"seven a rank: equal ranks straddle every block's edge", 5000, 7},
        {"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50},
        {"exactly one block", kBlock, 1},
        {"one row short of a block", kBlock - 1, 3},
        {"one row past a block", kBlock + 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')"));
        addMany(c.count, c.perRank);
        test::MessageRecorder messages;
        frmverifylist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        BlockList& blocks = form.blocks();

        // Opening the list reads its first block only.
        ASSERT_EQ(spread->rowCount(), std::min(c.count, kBlock));
        EXPECT_EQ(blocks.rowsRead(), std::min(c.count, kBlock));
        QStringList down = rows(spread, 1, spread->rowCount());
        int maxRows = spread->rowCount();
        while (true) {
            const long long before = blocks.rowsRead();
            if (!blocks.readAfter())
                break;
            const int added = int(blocks.rowsRead() - before);
            down += rows(spread, spread->rowCount() - added + 1, spread->rowCount());
            ASSERT_LE(down.size(), qsizetype(c.count)) << "more rows read scrolling down than the list holds: the reads would never end";
            maxRows = std::max(maxRows, spread->rowCount());
            EXPECT_EQ(spread->verticalHeaderItem(0) ? spread->verticalHeaderItem(0)->text().toInt() : 1,
                      blocks.firstPosition() + 1)
                << "row headings count from the list's first row";
        }
        EXPECT_EQ(down, expectedIds(1, c.count)) << "every row once, in rank order, scrolling down";
        EXPECT_LE(maxRows, BlockList::kMaxRows) << "the grid holds a few blocks, not the list";

        QStringList up = rows(spread, 1, spread->rowCount());
        while (true) {
            const long long before = blocks.rowsRead();
            if (!blocks.readBefore())
                break;
            const int added = int(blocks.rowsRead() - before);
            up = rows(spread, 1, added) + up;
            ASSERT_LE(up.size(), qsizetype(c.count)) << "more rows read scrolling up than the list holds: the reads would never end";
            maxRows = std::max(maxRows, spread->rowCount());
        }
        EXPECT_EQ(up, expectedIds(1, c.count)) << "every row once, in rank order, scrolling back up";
        EXPECT_EQ(blocks.firstPosition(), 0);
        EXPECT_LE(maxRows, BlockList::kMaxRows);
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(VerifyListTest, ScrollingTowardsTheLastRowReadsTheNextBlockAndActivationReadsTheFirstAgain)
{
    constexpr int kBlock = BlockList::kBlockRows;
    addMany(5000, 7);
    test::MessageRecorder messages;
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
    const std::vector<Step> steps = {
        {"a page above the end: nothing more", [&] { bar->setValue(bar->maximum() - bar->pageStep() - 1); }, kBlock,
         "T00001"},
        {"within a page of the end: the next block", [&] { bar->setValue(bar->maximum() - bar->pageStep()); },
         2 * kBlock, "T00001"},
        {"down to the end twice more: the first block goes", [&] {
             bar->setValue(bar->maximum());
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
        EXPECT_LE(spread->rowCount(), BlockList::kMaxRows);
    }

    // Coming back to the list reads its first block again, and only that.
    list->refresh();
    EXPECT_EQ(blocks.rowsRead(), 6 * kBlock);
    EXPECT_EQ(spread->rowCount(), kBlock);
    EXPECT_EQ(rows(spread, 1, kBlock), expectedIds(1, kBlock));
    EXPECT_TRUE(messages.texts().isEmpty());
}

} // namespace
} // namespace counsel
