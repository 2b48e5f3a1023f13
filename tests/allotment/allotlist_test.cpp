#include "allotment/allotliststore.h"
#include "allotment/frmreset.h"
#include "allotment/frmseatallotlist.h"

#include "common/blocklist.h"
#include "common/childform.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/pendinglist.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

const QString kNotPermitted = QStringLiteral("Not Permitted!!");
const QString kHoldNotChanged = QStringLiteral(
    "Hold not changed: the candidate no longer waits for a seat or was changed at another terminal. "
    "Refresh the list.");
const QString kNoneFound = QStringLiteral("No candidates found for the given range");
const QString kAreYouSure = QStringLiteral("Are you sure about Resetting the suspension?");
const QString kNotSuspended =
    QStringLiteral("Suspension not reset: the candidate is no longer suspended (reset at another terminal).");
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
constexpr int kHoldCol = 6;
constexpr int kSelectCol = 7;

using Candidate = test::PendingCandidate;

// Stands in for the seat allotment form: what the list hands it arrives in its Tag.
class ProbeForm : public ChildForm {
public:
    explicit ProbeForm(const FormContext& context) : ChildForm(context)
    {
        setObjectName(QStringLiteral("frmseatallot"));
    }
};

class AllotListTest : public test::PendingListSuite {
protected:
    // Registered and verified at Orlev in the running round, waiting for a seat.
    static Candidate waiting(const QString& appNo, int rank, const QVariant& hold = {})
    {
        Candidate c = pendingCandidate(appNo, rank, hold);
        c.verified = QStringLiteral("T");
        c.verifyDate = QStringLiteral("2025-06-01 10:00:00");
        return c;
    }
    // A candidate whose seat was cancelled: suspended, flags cleared, the record cancelled.
    static Candidate suspended(const QString& appNo, int rank)
    {
        Candidate c = waiting(appNo, rank);
        c.registered = QVariant();
        c.verified = QVariant();
        c.suspended = QStringLiteral("T");
        c.cancelDate = QStringLiteral("2025-06-03 12:00:00");
        return c;
    }
    static QString stored(const char* column, const QString& appNo)
    {
        const DbRow row = db().queryOne(QStringLiteral("select %1 from student where app_no = ?").arg(QLatin1String(column)),
                                        {appNo});
        return row.isNull(QLatin1String(column)) ? QStringLiteral("null") : row.value(QLatin1String(column));
    }
};

TEST_F(AllotListTest, PendingListShowsThisCentresVerifiedCandidatesWithoutASeatInRankOrder)
{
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
    // Ranks fall as the cases go, so rank order reverses the listed cases.
    int rank = 1000;
    for (size_t i = 0; i < cases.size(); ++i) {
        Candidate c = waiting(QString::number(100 + i), rank -= 10);
        cases[i].change(c);
        add(c);
        const QString caption = c.hold.isNull() ? QStringLiteral("Hold") : QStringLiteral("Reset");
        if (cases[i].listedForAdmin) {
            admin.ids.prepend(c.testId);
            admin.captions.prepend(caption);
        }
        if (cases[i].listedForOthers) {
            others.ids.prepend(c.testId);
            others.captions.prepend(caption);
        }
    }

    struct Section {
        const char* name;
        QString section;
        Expected expected;
    };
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
        EXPECT_EQ(box(form, 0)->text(), QStringLiteral("00000"));
        EXPECT_EQ(box(form, 1)->text(), QStringLiteral("99999")) << "the box takes five characters";
        EXPECT_TRUE(messages.texts().isEmpty());
    }

    terminal.userSection = QStringLiteral("ADMIN");
    frmseatallotlist form(formContext(), nullptr);
    form.refresh();
    SpreadGrid* spread = grid(form);
    EXPECT_EQ(column(spread, 2), (QStringList{"102", "101", "100"}));
    EXPECT_EQ(column(spread, 3), (QStringList{"NAME 102", "O'NEIL", "NAME 100"}));
    EXPECT_EQ(column(spread, 4), (QStringList{"NAME 102 SR", "O'NEIL SR", "NAME 100 SR"}));
    EXPECT_EQ(column(spread, 5), (QStringList{"970", "980", "990"}));
    EXPECT_EQ(column(spread, kSelectCol), (QStringList{"Allot Seat", "Allot Seat", "Allot Seat"}));
    EXPECT_EQ(spread->buttonCaptionColour(3, kHoldCol), kRed);
    EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), kBlack);

    db().exec(QStringLiteral("update seatallot set fallotdate = now()"));
    form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
    EXPECT_EQ(spread->rowCount(), 1) << "an empty list leaves one empty row";
    EXPECT_EQ(spread->text(1, 1), QString());
    EXPECT_EQ(spread->text(1, kSelectCol), QStringLiteral("Allot Seat"));
}

TEST_F(AllotListTest, HoldAndReleaseChangeTheFlagAndOnlyThenTheCaption)
{
    add(waiting(QStringLiteral("100"), 10));
    test::MessageRecorder messages;
    frmseatallotlist form(formContext(), nullptr);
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
        EXPECT_EQ(stored("fhold", QStringLiteral("100")), s.stored);
        EXPECT_EQ(spread->rowCount(), 1) << "the list is not reloaded";
    }
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(AllotListTest, HoldThatMatchesNoRowLeavesTheListTrueAndSaysSo)
{
    struct Case {
        const char* name;
        QVariant holdAtLoad;
        QString changeSinceLoad;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"seat allotted at another terminal", QVariant(), "update student set fcollcode = '5001'", "null"},
        {"released, then allotted", QStringLiteral("T"), "update student set fcollcode = '5001'", "T"},
        {"verification undone", QVariant(), "update student set fverify = null", "null"},
        {"registration cancelled", QStringLiteral("T"), "update student set fregister = null", "T"},
        {"held by another administrator", QVariant(), "update student set fhold = 'T'", "T"},
        {"released by another administrator", QStringLiteral("T"), "update student set fhold = null", "null"},
        {"candidate gone", QVariant(), "delete from student", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        add(waiting(QStringLiteral("100"), 10, c.holdAtLoad));
        test::MessageRecorder messages;
        frmseatallotlist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        const QString caption = spread->text(1, kHoldCol);
        const QColor colour = spread->buttonCaptionColour(1, kHoldCol);
        db().exec(c.changeSinceLoad);

        press(spread, kHoldCol, 1);
        ASSERT_EQ(messages.texts(), QStringList{kHoldNotChanged});
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(spread->text(1, kHoldCol), caption) << "the caption still shows the stored state";
        EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), colour);
        if (c.changeSinceLoad.startsWith(QLatin1String("delete")))
            continue;
        EXPECT_EQ(stored("fhold", QStringLiteral("100")), c.stored);
    }

    SCOPED_TRACE("the update fails");
    fresh();
    add(waiting(QStringLiteral("100"), 10));
    expectHoldFailsWhenTheRetryLosesTheLinkToo<frmseatallotlist>(kHoldCol);
}

TEST_F(AllotListTest, OnlyTheAdministratorSectionHoldsWhateverTheListWasOpenedWith)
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
        fresh();
        add(waiting(QStringLiteral("100"), 10, c.hold));
        const QString before = stored("fhold", QStringLiteral("100"));
        // Loaded by an administrator; the press comes after another login on this terminal.
        terminal.userSection = QStringLiteral("ADMIN");
        test::MessageRecorder messages;
        frmseatallotlist form(formContext(), nullptr);
        form.refresh();
        const QString caption = grid(form)->text(1, kHoldCol);
        terminal.userSection = c.section;

        press(grid(form), kHoldCol, 1);
        ASSERT_EQ(messages.texts(), QStringList{kNotPermitted});
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(grid(form)->text(1, kHoldCol), caption);
        EXPECT_EQ(stored("fhold", QStringLiteral("100")), before);

        AllotListStore store(connection);
        const HoldChange change = c.hold.isNull() ? HoldChange::Hold : HoldChange::Release;
        EXPECT_EQ(store.changeHold(terminal.userSection, QStringLiteral("T100"), QStringLiteral("100"), change),
                  HoldOutcome::NotPermitted);
        EXPECT_EQ(stored("fhold", QStringLiteral("100")), before);
    }
}

TEST_F(AllotListTest, HoldOnTheEmptyRowOfAnEmptyList)
{
    expectHoldOnTheEmptyRowOfAnEmptyList<frmseatallotlist>(kHoldCol);
}

TEST_F(AllotListTest, AllotSeatHandsTheRowToTheSeatAllotmentForm)
{
    add(waiting(QStringLiteral("100"), 10));
    add(waiting(QStringLiteral("200"), 20));
    struct Case {
        const char* name;
        int row;
        std::function<void(SpreadGrid*)> edit;
        QString tag;
    };
    const std::vector<Case> cases = {
        {"second row", 2, [](SpreadGrid*) {}, "T200,200"},
        {"cells as they stand, blanks kept", 1, [](SpreadGrid* s) { s->setText(1, 1, QStringLiteral(" T100 ")); },
         " T100 ,100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
        window.setForm(QStringLiteral("N23"), [](MdiMainMenu* window) { return new ProbeForm(window->formContext()); });
        window.control(QStringLiteral("N23"))->setEnabled(true);
        window.show();
        auto* list = new frmseatallotlist(formContext(), &window);
        list->showIn(window.mdiArea());
        QCoreApplication::processEvents();
        SpreadGrid* spread = grid(*list);
        ASSERT_EQ(spread->rowCount(), 2) << "activation loads the list";
        EXPECT_EQ(spread->activeRow(), 1);
        EXPECT_EQ(spread->activeCol(), kSelectCol);
        c.edit(spread);

        press(spread, kSelectCol, c.row);
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.texts().isEmpty());
        ProbeForm* allot = nullptr;
        for (QMdiSubWindow* child : window.mdiArea()->subWindowList()) {
            if (auto* probe = dynamic_cast<ProbeForm*>(child->widget()))
                allot = probe;
        }
        ASSERT_NE(allot, nullptr);
        EXPECT_EQ(allot->tag(), c.tag);
        EXPECT_EQ(window.mdiArea()->subWindowList().size(), 2) << "the list stays open behind the form";
    }
}

TEST_F(AllotListTest, LongPendingListReadsEveryRowOnceEachWay)
{
    constexpr int kBlock = BlockList::kBlockRows;
    struct Case {
        const char* name;
        int count;
        int perRank;
    };
    const std::vector<Case> cases = {
        {"seven a rank: equal ranks straddle the blocks' edges", 1000, 7},
        {"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50},
        {"one row past a block", kBlock + 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, fcatcode, fregister,"
                                 " fverify) select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')),"
                                 " 1 + (seq - 1) div ?, 'BTECH', concat('NAME ', seq), 'GM', 'T', 'T'"
                                 " from seq_1_to_%1").arg(c.count),
                  {c.perRank});
        db().exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                 " fregplace, fverifydate) select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')),"
                                 " 1 + (seq - 1) div ?, 'BTECH', 'GEN', '2025-06-01 09:00:00', 'Orlev',"
                                 " '2025-06-01 10:00:00' from seq_1_to_%1").arg(c.count),
                  {c.perRank});
        QStringList expected;
        for (int n = 1; n <= c.count; ++n)
            expected.append(QStringLiteral("T%1").arg(n, 5, 10, QLatin1Char('0')));

        frmseatallotlist form(formContext(), nullptr);
        form.refresh();
        SpreadGrid* spread = grid(form);
        BlockList& blocks = form.blocks();
        ASSERT_EQ(spread->rowCount(), std::min(c.count, kBlock));
        QStringList down = column(spread, 1);
        while (true) {
            const long long before = blocks.rowsRead();
            if (!blocks.readAfter())
                break;
            const int added = int(blocks.rowsRead() - before);
            for (int row = spread->rowCount() - added + 1; row <= spread->rowCount(); ++row)
                down.append(spread->text(row, 1));
            ASSERT_LE(down.size(), expected.size()) << "more rows read scrolling down than the list holds: the reads would never end";
            EXPECT_LE(spread->rowCount(), BlockList::kMaxRows);
        }
        EXPECT_EQ(down, expected);
        QStringList up = column(spread, 1);
        while (true) {
            const long long before = blocks.rowsRead();
            if (!blocks.readBefore())
                break;
            const int added = int(blocks.rowsRead() - before);
            QStringList block;
            for (int row = 1; row <= added; ++row)
                block.append(spread->text(row, 1));
            up = block + up;
            ASSERT_LE(up.size(), qsizetype(expected.size())) << "more rows read scrolling up than the list holds: the reads would never end";
        }
        EXPECT_EQ(up, expected);
    }
}

TEST_F(AllotListTest, ResetListShowsThisCentresSuspendedCandidatesWithACancelledRecord)
{
    struct Case {
        const char* name;
        std::function<void(Candidate&)> change;
        bool listed;
    };
    const std::vector<Case> cases = {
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
    int rank = 1000;
    for (size_t i = 0; i < cases.size(); ++i) {
        Candidate c = suspended(QString::number(100 + i), rank -= 10);
        cases[i].change(c);
        add(c);
        if (cases[i].listed) {
            expectedIds.prepend(c.testId);
            expectedMothers.prepend(c.name + QStringLiteral(" MR"));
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
    EXPECT_EQ(column(spread, kSelectCol).first(), QStringLiteral("Reset"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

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
        terminal.userSection = QStringLiteral("ADMIN");
        test::MessageRecorder messages;
        for (Messages::Answer answer : c.answers)
            messages.answerNext(answer);
        frmreset form(formContext());
        form.refresh();
        if (!c.sinceLoad.isEmpty())
            db().exec(c.sinceLoad);
        terminal.userSection = c.sectionAtPress;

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
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) as n from seatallot where fcanceldate is null"))
                      .value(QStringLiteral("n")),
                  QStringLiteral("0"));
    }
}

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
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        fresh();
        add(waiting(QStringLiteral("300"), 30));
        add(suspended(QStringLiteral("100"), 10));
        terminal.userSection = QStringLiteral("ADMIN");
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
