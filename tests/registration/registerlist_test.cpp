/*
 * Tests the pending-registration list form and its store against a test database. They cover which
 * candidates a rank window lists for a round and counselling type, and in what order and colours.
 * They also cover how the window boxes are checked and padded, how keys move focus or load, and
 * how long windows are read in blocks. The rest covers how a row is handed to the registration
 * form behind menu item N21, what a lost connection does, and how many index rows a casual-round
 * block costs. The fixture fixes the terminal's round at BE, general counselling, with one
 * category GM in the master. Its helpers write control rows, students and options entries straight
 * to the tables before each form is built.
 */
#include "registration/frmregisterlist.h"

#include "common/blocklist.h"
#include "common/childform.h"
#include "common/db.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "registration/registerliststore.h"
#include "shell/mdimainmenu.h"
#include "support/connectionkiller.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace counsel::test {
namespace {

// The message texts below are compared whole with what the message recorder caught, so a changed
// wording fails these tests.
const QString kNoCandidates = QStringLiteral("No candidates found for the given range");
const QString kBeyond = QStringLiteral("Registration not allowed beyond the scheduled rank of ");
const QString kNotARank = QStringLiteral("Please enter a valid rank");
const QString kNoRights = QStringLiteral("You have no permissions to use the Software, Contact Admin.");
// Row colours of the grid: white for no flag, light cyan for a flag at the master's first centre,
// yellow for a flag anywhere else.
const QColor kWhite(255, 255, 255);
const QColor kLightCyan(192, 255, 255);
const QColor kYellow(255, 255, 0);

// Reads the session's Com_select counter. Reading it is a select itself, so the tests subtract the
// cost of one read, taken from two reads in a row.
qlonglong selectsRun(Db& db)
{
    return db.queryOne(QStringLiteral("show session status like 'Com_select'")).value(QStringLiteral("Value")).toLongLong();
}

// Stands in for the registration form: it records the hand-off it finds when it activates.
class RegistrationProbe : public ChildForm {
public:
    // Built with the test's form context, as the real registration form would be, so only the
    // hand-off differs.
    explicit RegistrationProbe(const FormContext& context) : ChildForm(context) {}
    // tag() as it stood inside formActivate: an empty value here while tag() is set later shows
    // the hand-off came after activation.
    QString tagAtActivation;
    // Counts formActivate calls; opening the form once must activate it exactly once.
    int activations = 0;

protected:
    void formActivate() override
    {
        ++activations;
        tagAtActivation = tag();
    }
};

// One student row. The defaults BE and GM match the fixture's round and its only category, so a
// candidate is listable unless a case changes them; rank is a QVariant so a case can leave it
// null.
struct Candidate {
    QString appNo;
    QString testId;
    QVariant rank;
    QString subCode = QStringLiteral("BE");
    QString category = QStringLiteral("GM");
    // Null by default; an empty string is a different case, one the list must still treat as not
    // registered.
    QVariant registered = {};
    QVariant suspended = {};
};

// The desk the list works for knows only its round: BE, general counselling.
class RegisterListTest : public TerminalSuite {
protected:
    // The terminal is reset before the round is set, so nothing but subCode and counType reaches
    // the forms.
    void SetUp() override
    {
        TerminalSuite::SetUp();
        terminal = TerminalContext{};
        terminal.subCode = QStringLiteral("BE");
        terminal.counType = QStringLiteral("GEN");
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General', 1)"));
    }
    // The registration form the list opens through the menu item N21 (enabled), kept in `probe`.
    void openRegistrationInto(MdiMainMenu& window, QPointer<RegistrationProbe>& probe)
    {
        // The factory stores the new probe in a QPointer, so a test sees a null pointer if the
        // window deletes the form.
        window.setForm(QStringLiteral("N21"), [this, &probe](MdiMainMenu*) -> QWidget* {
            probe = new RegistrationProbe(formContext());
            return probe.data();
        });
        // With the item disabled the hand-off is refused with kNoRights and the factory is never
        // called.
        window.control(QStringLiteral("N21"))->setEnabled(true);
    }

    // Inserts a control row holding only the two rank bounds; either may be null, which the list
    // reads as 0 to 99999.
    static void schedule(const QVariant& from, const QVariant& to)
    {
        db().exec(QStringLiteral("insert into control(ffromrank, ftorank) values (?, ?)"), {from, to});
    }
    static void add(const Candidate& c)
    {
        // The name and father's name are derived from the application number, e.g. "Name A01" and
        // "Father A01", so the grid checks can rebuild them.
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode, "
                                 "fregister, fsuspend) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {c.appNo, c.testId, c.rank, c.subCode, QStringLiteral("Name ") + c.appNo,
                   QStringLiteral("Father ") + c.appNo, c.category, c.registered, c.suspended});
    }
    // Uses the defaults above: round BE, category GM, neither registered nor suspended.
    static void add(const QString& appNo, const QString& testId, int rank) { add(Candidate{appNo, testId, rank}); }
    // Options entries under `ids` (entoptions.fappno), then every candidate marked as
    // scripts/load-round marks them after a load.
    static void addOptions(const QStringList& ids)
    {
        for (const QString& id : ids)
            db().exec(QStringLiteral("insert into entoptions(fappno, fcollcode, fpriority) values (?, 'C001', 1)"), {id});
        // The update rewrites foptions for every student, 'T' or null, so it must run after all
        // the candidates of a test are added. The case with "k07" expects the test-id match to
        // ignore letter case.
        db().exec(QStringLiteral(
            "update student set foptions = if(fexamregno in (select fappno from entoptions), 'T', null)"));
    }

    static QLineEdit* box(QWidget& form, int index)
    {
        // The rank boxes are named "text(0)" for the from-rank and "text(1)" for the to-rank.
        return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(index));
    }
    static SpreadGrid* grid(QWidget& form) { return form.findChild<SpreadGrid*>(QStringLiteral("spread")); }
    // The list of ranks 1 to 100 opened: the backgrounds of `cols` in each of its rows.
    std::vector<std::vector<QColor>> backgrounds(std::initializer_list<int> cols)
    {
        // Each call opens a fresh list and loads ranks 1 to 100, so the colours come only from the
        // rows as the test left them.
        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        loadWindow(form, QStringLiteral("1"), QStringLiteral("100"));
        SpreadGrid* spread = grid(form);
        std::vector<std::vector<QColor>> rows;
        for (int row = 1; row <= spread->rowCount(); ++row) {
            rows.emplace_back();
            for (const int col : cols)
                rows.back().push_back(spread->cellBackground(row, col));
        }
        return rows;
    }
    static void loadWindow(frmregisterlist& form, const QString& from, const QString& to)
    {
        // The boxes are set and loadList is called directly, with no key events; key handling has
        // a test of its own.
        box(form, 0)->setText(from);
        box(form, 1)->setText(to);
        form.loadList();
    }
    static QStringList column(SpreadGrid* spread, int col)
    {
        QStringList texts;
        for (int row = 1; row <= spread->rowCount(); ++row)
            texts.append(spread->text(row, col));
        return texts;
    }
    // `count` candidates of the programme, `perRank` of them on each rank, in the order of their
    // application numbers "00001", "00002", ...; every `registeredEvery`th one registered.
    static void addMany(int count, int perRank, int registeredEvery)
    {
        // Rank is 1 + (seq - 1) div perRank: with perRank 7, seq 1 to 7 get rank 1 and seq 8 gets
        // rank 2. The third parameter keeps the modulo's divisor at 1 or more when registeredEvery
        // is 0, so the test never takes a modulo by zero.
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode,"
                                 " fregister) select lpad(seq, 5, '0'), concat('K', lpad(seq, 5, '0')),"
                                 " 1 + (seq - 1) div ?, 'BE', concat('Name ', seq), concat('Father ', seq), 'GM',"
                                 " if(? > 0 and seq mod ? = 0, 'T', null) from seq_1_to_%1")
                      .arg(count),
                  {perRank, registeredEvery, std::max(registeredEvery, 1)});
    }
    // Test ids of the grid rows from `from` to `to`, both included.
    static QStringList rows(SpreadGrid* spread, int from, int to)
    {
        QStringList ids;
        for (int row = from; row <= to; ++row)
            ids.append(spread->text(row, frmregisterlist::kTestIdCol));
        return ids;
    }
};

// Rank 99 must come before 250, as a number and not as text. Ranks 10 and 500 sit on the bounds,
// so both bounds are included. Each excluding case changes a single column of an otherwise
// listable candidate.
TEST_F(RegisterListTest, ListsThePendingCandidatesOfTheWindowInRankOrder)
{
    schedule(1, 1500);
    struct Case {
        const char* name;
        Candidate candidate;
        bool listed;
    };
    const std::array cases = {
        Case{"pending inside the window", {"A01", "K01", 250}, true},
        Case{"rank on the lower bound", {"A02", "K02", 10}, true},
        Case{"rank on the upper bound", {"A03", "K03", 500}, true},
        Case{"two-digit rank compared as a number", {"A04", "K04", 99}, true},
        Case{"registered mark empty", {"A05", "K05", 300, "BE", "GM", QStringLiteral("")}, true},
        Case{"rank below the window", {"A06", "K06", 9}, false},
        Case{"rank above the window", {"A07", "K07", 501}, false},
        Case{"registered", {"A08", "K08", 120, "BE", "GM", QStringLiteral("T")}, false},
        Case{"suspended", {"A09", "K09", 130, "BE", "GM", {}, QStringLiteral("T")}, false},
        Case{"other programme", {"A10", "K10", 140, "ME"}, false},
        Case{"no rank", {"A11", "K11", QVariant()}, false},
        Case{"no test id", {"A12", "", 150}, false},
        Case{"category missing from the master", {"A13", "K13", 160, "BE", "XX"}, false},
    };
    for (const Case& c : cases)
        add(c.candidate);
    // Ranks 10, 99, 250, 300 and 500, in that order.
    const QStringList expectedOrder{"K02", "K04", "K01", "K05", "K03"};

    MessageRecorder messages;
    frmregisterlist form(formContext(), nullptr);
    loadWindow(form, QStringLiteral("10"), QStringLiteral("500"));

    SpreadGrid* spread = grid(form);
    const QStringList listed = column(spread, frmregisterlist::kTestIdCol);
    for (const Case& c : cases)
        EXPECT_EQ(listed.contains(c.candidate.testId) && !c.candidate.testId.isEmpty(), c.listed) << c.name;
    ASSERT_EQ(listed, expectedOrder);
    for (int row = 1; row <= spread->rowCount(); ++row) {
        SCOPED_TRACE(row);
        const QString appNo = QStringLiteral("A") + listed.at(row - 1).mid(1);
        EXPECT_EQ(spread->text(row, frmregisterlist::kAppNoCol), appNo);
        EXPECT_EQ(spread->text(row, frmregisterlist::kNameCol), QStringLiteral("Name ") + appNo);
        EXPECT_EQ(spread->text(row, frmregisterlist::kFatherCol), QStringLiteral("Father ") + appNo);
        EXPECT_EQ(spread->buttonCaption(row, frmregisterlist::kStatusCol), QStringLiteral("Register"));
        // Twenty points in pixels at the grid's DPI: at 96 dpi, 20 * 96 / 72 = 26.67, rounded to
        // 27.
        EXPECT_EQ(spread->rowHeight(row - 1), qRound(20 * spread->logicalDpiY() / 72.0)) << "20 points";
    }
    EXPECT_EQ(column(spread, frmregisterlist::kRankCol), (QStringList{"10", "99", "250", "300", "500"}));
    // A load rewrites both boxes padded to five digits: "10" becomes "00010".
    EXPECT_EQ(box(form, 0)->text(), QStringLiteral("00010"));
    EXPECT_EQ(box(form, 1)->text(), QStringLiteral("00500"));
    EXPECT_EQ(spread->activeRow(), 1);
    EXPECT_EQ(spread->activeCol(), frmregisterlist::kStatusCol);
    EXPECT_EQ(form.focusWidget(), spread);
    EXPECT_EQ(messages.texts(), QStringList());

    // A padded entry such as "00300" is accepted as well. The new load leaves two rows, and the
    // three rows left from the first load must go.
    loadWindow(form, QStringLiteral("250"), QStringLiteral("00300"));
    EXPECT_EQ(column(spread, frmregisterlist::kTestIdCol), (QStringList{"K01", "K05"}))
        << "rows of the earlier load beyond the new count go";
}

// Only fflag to fflag5 colour a row; fflag6 alone leaves it white. A flag with the place "Orlev"
// gives light cyan. "ORLEV", no place or another place give yellow, so the place must match
// exactly.
TEST_F(RegisterListTest, RowsFlaggedForMissingDocumentsAreColouredByPlace)
{
    schedule(1, 1500);
    struct Case {
        const char* name;
        const char* flagColumn; // null: no flag set
        QVariant place;
        QColor colour;
    };
    const std::array cases = {
        Case{"no flag", nullptr, QStringLiteral("Orlev"), kWhite},
        Case{"sixth flag alone", "fflag6", QStringLiteral("Orlev"), kWhite},
        Case{"first flag at Orlev", "fflag", QStringLiteral("Orlev"), kLightCyan},
        Case{"third flag at Orlev", "fflag3", QStringLiteral("Orlev"), kLightCyan},
        Case{"place in upper case", "fflag2", QStringLiteral("ORLEV"), kYellow},
        Case{"fifth flag, no place", "fflag5", QVariant(), kYellow},
        Case{"fourth flag elsewhere", "fflag4", QStringLiteral("Mysore"), kYellow},
    };
    // Ranks follow the order of the cases, so row i of the grid is case i.
    int rank = 0;
    for (const Case& c : cases) {
        ++rank;
        const QString n = QString::number(rank);
        add(QStringLiteral("A") + n, QStringLiteral("K") + n, rank);
        db().exec(QStringLiteral("update student set fflagplace = ? where app_no = ?"), {c.place, QStringLiteral("A") + n});
        if (c.flagColumn) {
            db().exec(QStringLiteral("update student set %1 = 'T' where app_no = ?").arg(QLatin1String(c.flagColumn)),
                      {QStringLiteral("A") + n});
        }
    }
    // The colour covers the whole row, so three columns, the status button's among them, are
    // checked.
    const std::vector<std::vector<QColor>> rows =
        backgrounds({frmregisterlist::kTestIdCol, frmregisterlist::kRankCol, frmregisterlist::kStatusCol});
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const QColor& colour : rows[i])
            EXPECT_EQ(colour, cases[i].colour);
    }
}

// The light cyan marks the first centre of the centres master, whichever the office put first.
TEST_F(RegisterListTest, TheFirstCentreOfTheMasterIsTheOneMarked)
{
    schedule(1, 1500);
    // forder 0 puts Kelmora first in the master. A flag at Orlev, light cyan in the test above,
    // now turns yellow.
    db().exec(QStringLiteral("insert into mascentre(fcentrecode, fcentrename, forder) values ('KELMORA', 'Kelmora', 0)"));
    const std::array places = {std::pair{"Kelmora", kLightCyan}, std::pair{"Orlev", kYellow}};
    int rank = 0;
    for (const auto& [place, colour] : places) {
        ++rank;
        const QString n = QString::number(rank);
        add(QStringLiteral("A") + n, QStringLiteral("K") + n, rank);
        db().exec(QStringLiteral("update student set fflag = 'T', fflagplace = ? where app_no = ?"),
                  {QLatin1String(place), QStringLiteral("A") + n});
    }
    const std::vector<std::vector<QColor>> rows = backgrounds({frmregisterlist::kTestIdCol});
    ASSERT_EQ(rows.size(), places.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(places[i].first);
        EXPECT_EQ(rows[i].front(), places[i].second);
    }
}

// GEN lists all five. BRC lists only K1, whose options entry is under the test id; A2's entry is
// under the application number. 2ND lists only K3, the single 2ND seat-allotment row with a
// college; K4 has none and K5's row is GEN.
TEST_F(RegisterListTest, CasualAndSecondRoundsListOnlyTheirCandidates)
{
    schedule(1, 1500);
    for (int i = 1; i <= 5; ++i)
        add(QStringLiteral("A%1").arg(i), QStringLiteral("K%1").arg(i), i);
    // The options table holds the test id; an entry under the application number does not count.
    addOptions({QStringLiteral("K1"), QStringLiteral("A2")});
    db().exec(QStringLiteral("insert into seatallot(fappno, fexamregno, fcountype, fcollcode) values "
                             "('A3', 'K3', '2ND', 'C001'), ('A4', 'K4', '2ND', null), ('A5', 'K5', 'GEN', 'C002')"));
    struct Case {
        const char* counType;
        QStringList listed;
    };
    const std::array cases = {
        Case{"GEN", {"K1", "K2", "K3", "K4", "K5"}},
        Case{"BRC", {"K1"}},
        Case{"2ND", {"K3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counType);
        terminal.counType = QLatin1String(c.counType);
        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        loadWindow(form, QStringLiteral("1"), QStringLiteral("10"));
        EXPECT_EQ(column(grid(form), frmregisterlist::kTestIdCol), c.listed);
        EXPECT_EQ(messages.texts(), QStringList());
    }
}

// The casual round lists the pending candidates of the window who have an options entry, by the
// loader's mark: each case below is one candidate, listed or not, and the list comes back the
// same through the form and read two rows at a time down and back up.
TEST_F(RegisterListTest, CasualRoundListsThePendingCandidatesWithOptionsEachWay)
{
    // The loader's mark is made before the "later" updates run, so the cases show which conditions
    // the list reads at list time: registration and suspension, not the marking moment.
    schedule(1, 1500);
    terminal.counType = QStringLiteral("BRC");
    struct Case {
        const char* name;
        Candidate candidate;
        QStringList options; // entoptions.fappno of his entries
        const char* later;   // a change after the options were marked, or null
        bool listed;
    };
    const std::array cases = {
        Case{"options, inside the window", {"A01", "K01", 250}, {"K01"}, nullptr, true},
        Case{"options, rank on the lower bound", {"A02", "K02", 10}, {"K02"}, nullptr, true},
        Case{"options, rank on the upper bound", {"A03", "K03", 500}, {"K03"}, nullptr, true},
        Case{"options, a rank shared: first by application number", {"A04", "K04", 300}, {"K04"}, nullptr, true},
        Case{"options, the rank shared: second", {"A05", "K05", 300}, {"K05"}, nullptr, true},
        Case{"three options entries, listed once", {"A06", "K06", 120}, {"K06", "K06", "K06"}, nullptr, true},
        Case{"options under the test id in small letters", {"A07", "K07", 130}, {"k07"}, nullptr, true},
        Case{"options, registered mark empty", {"A08", "K08", 140, "BE", "GM", QStringLiteral("")}, {"K08"}, nullptr,
             true},
        Case{"registration cancelled since", {"A09", "K09", 150, "BE", "GM", QStringLiteral("T")}, {"K09"},
             "update student set fregister = null where app_no = 'A09'", true},
        Case{"no options", {"A10", "K10", 160}, {}, nullptr, false},
        Case{"options under the application number", {"A11", "K11", 170}, {"A11"}, nullptr, false},
        Case{"options, registered", {"A12", "K12", 180, "BE", "GM", QStringLiteral("T")}, {"K12"}, nullptr, false},
        Case{"options, registered since", {"A13", "K13", 190}, {"K13"},
             "update student set fregister = 'T' where app_no = 'A13'", false},
        Case{"options, suspended", {"A14", "K14", 200, "BE", "GM", {}, QStringLiteral("T")}, {"K14"}, nullptr, false},
        Case{"options, suspended since", {"A15", "K15", 210}, {"K15"},
             "update student set fsuspend = 'T' where app_no = 'A15'", false},
        Case{"options, rank below the window", {"A16", "K16", 9}, {"K16"}, nullptr, false},
        Case{"options, rank above the window", {"A17", "K17", 501}, {"K17"}, nullptr, false},
        Case{"options, other programme", {"A18", "K18", 220, "ME"}, {"K18"}, nullptr, false},
        Case{"options, category missing from the master", {"A19", "K19", 230, "BE", "XX"}, {"K19"}, nullptr, false},
    };
    QStringList options;
    for (const Case& c : cases) {
        add(c.candidate);
        options += c.options;
    }
    addOptions(options);
    for (const Case& c : cases) {
        if (c.later)
            db().exec(QLatin1String(c.later));
    }
    // Rank order, with ties by application number: A04 before A05 at rank 300. K06 appears once
    // despite three entries, and K09 is listed because its registration was cancelled after the
    // marking.
    const QStringList expected{"K02", "K06", "K07", "K08", "K09", "K01", "K04", "K05", "K03"};

    MessageRecorder messages;
    frmregisterlist form(formContext(), nullptr);
    loadWindow(form, QStringLiteral("10"), QStringLiteral("500"));
    const QStringList listed = column(grid(form), frmregisterlist::kTestIdCol);
    for (const Case& c : cases)
        EXPECT_EQ(listed.contains(c.candidate.testId), c.listed) << c.name;
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(messages.texts(), QStringList());

    // Two rows a block, after the last row read going down and before the first going up.
    RegisterListStore store(db());
    const PendingFilter filter{QStringLiteral("00010"), QStringLiteral("00500"), QStringLiteral("BE"),
                               QStringLiteral("BRC")};
    // A block boundary is keyed by rank, application number and test id; the fourth part is left
    // empty in this round.
    const auto keyOf = [](const PendingCandidate& c) { return ListKey{c.rank, c.appNo, c.testId, QString()}; };
    // The loop stops on an empty block, or once more rows are read than there are cases, so faulty
    // paging fails instead of looping forever.
    std::vector<PendingCandidate> down = store.pendingBlock(filter, BlockSide::After, std::nullopt, 2);
    for (std::vector<PendingCandidate> block = down; !block.empty() && down.size() <= cases.size();) {
        block = store.pendingBlock(filter, BlockSide::After, keyOf(down.back()), 2);
        down.insert(down.end(), block.begin(), block.end());
    }
    QStringList downIds;
    for (const PendingCandidate& c : down)
        downIds.append(c.testId);
    EXPECT_EQ(downIds, expected) << "scrolling down";
    ASSERT_FALSE(down.empty());
    // Paging up starts from the last candidate alone and prepends each block read before the first
    // one it holds.
    std::vector<PendingCandidate> up{down.back()};
    for (std::vector<PendingCandidate> block = up; !block.empty() && up.size() <= cases.size();) {
        block = store.pendingBlock(filter, BlockSide::Before, keyOf(up.front()), 2);
        up.insert(up.begin(), block.begin(), block.end());
    }
    QStringList upIds;
    for (const PendingCandidate& c : up)
        upIds.append(c.testId);
    EXPECT_EQ(upIds, expected) << "scrolling back up";
}

// A block of the casual round reads the index entries of the candidates with options alone,
// however few of the window's candidates have them: read through every candidate in rank order
// with a look at each one's options, a block of ten here read two to four thousand entries.
TEST_F(RegisterListTest, CasualRoundReadsABlockFromTheMarkedCandidatesAlone)
{
    // 2000 candidates, one a rank; every fortieth has options, 50 in all.
    constexpr int kCount = 2000;
    constexpr int kEvery = 40; // one candidate in forty has options
    constexpr int kRows = 10;
    schedule(1, 99999);
    addMany(kCount, 1, 0);
    db().exec(QStringLiteral("insert into entoptions(fappno, fcollcode, fpriority) select concat('K', lpad(seq, 5, '0')),"
                             " 'C001', 1 from seq_1_to_%1 where seq mod %2 = 0")
                  .arg(kCount)
                  .arg(kEvery));
    // An empty list adds no entries and only runs the marking update over the entries inserted
    // above.
    addOptions({});
    // The index rows the session's statements read so far.
    const auto indexReads = [] {
        qlonglong reads = 0;
        for (const DbRow& row : db().query(QStringLiteral("show session status where variable_name in"
                                                          " ('Handler_read_key', 'Handler_read_next',"
                                                          " 'Handler_read_prev', 'Handler_read_first',"
                                                          " 'Handler_read_last')")))
            reads += row.value(QStringLiteral("Value")).toLongLong();
        return reads;
    };
    const qlonglong first = indexReads();
    // Reading the counters costs reads of its own, measured here and subtracted from each block's
    // count.
    const qlonglong counterCost = indexReads() - first;

    RegisterListStore store(db());
    const PendingFilter filter{QStringLiteral("00001"), QStringLiteral("99999"), QStringLiteral("BE"),
                               QStringLiteral("BRC")};
    // The boundary is candidate 1000. The next block starts at marked rank 1040. Ten marked ranks
    // lie before it, 600, 640, ..., 960, so the previous block starts at K00600.
    const ListKey middle{QStringLiteral("1000"), QStringLiteral("01000"), QStringLiteral("K01000"), QString()};
    struct Case {
        const char* name;
        BlockSide side;
        std::optional<ListKey> boundary;
        QString firstId;
    };
    const std::array cases = {
        Case{"first block", BlockSide::After, std::nullopt, QStringLiteral("K00040")},
        Case{"next block", BlockSide::After, middle, QStringLiteral("K01040")},
        Case{"previous block", BlockSide::Before, middle, QStringLiteral("K00600")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qlonglong before = indexReads();
        const std::vector<PendingCandidate> block = store.pendingBlock(filter, c.side, c.boundary, kRows);
        const qlonglong reads = indexReads() - before - counterCost;
        ASSERT_EQ(block.size(), size_t(kRows));
        EXPECT_EQ(block.front().testId, c.firstId);
        // At most each marked candidate's entry and category, and the start of the range: with a
        // master of one category the server may read the window's marked candidates whole and
        // sort them (at full size it reads the block's rows in order, see the list benchmark).
        EXPECT_LE(reads, 2 * (kCount / kEvery) + 4);
    }
}

// The tag handed over is "test id,application number,scheduled from,scheduled to". The typed
// window 20 to 60 never appears in it, and null schedule bounds become 0 and 99999.
TEST_F(RegisterListTest, RegisterHandsTheRowAndTheScheduledWindowToTheRegistrationForm)
{
    struct Case {
        const char* name;
        QVariant scheduledFrom;
        QVariant scheduledTo;
        bool load;
        int row;
        int key;
        QString tag;
    };
    const std::array cases = {
        Case{"scheduled window, not the typed one", 1, 1500, true, 2, Qt::Key_Space, "K2,A2,1,1500"},
        Case{"Enter on the button", 1, 1500, true, 1, Qt::Key_Return, "K1,A1,1,1500"},
        Case{"nulls in the control row", QVariant(), QVariant(), true, 3, Qt::Key_Space, "K3,A3,0,99999"},
        Case{"the empty row of an unloaded grid", 5, 1500, false, 1, Qt::Key_Space, ",,5,1500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case empties every table and seeds its own control row and candidates, so the
        // schedule of one case never reaches the next.
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General', 1)"));
        schedule(c.scheduledFrom, c.scheduledTo);
        add(QStringLiteral("A1"), QStringLiteral("K1"), 30);
        add(QStringLiteral("A2"), QStringLiteral("K2"), 40);
        add(QStringLiteral("A3"), QStringLiteral("K3"), 50);

        MessageRecorder messages;
        MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
        window.show();
        // The window is shown and made active so the key sent to the grid reaches the status
        // button as in use.
        QApplication::setActiveWindow(&window);
        QPointer<RegistrationProbe> probe;
        openRegistrationInto(window, probe);

        frmregisterlist form(formContext(), &window);
        if (c.load)
            loadWindow(form, QStringLiteral("20"), QStringLiteral("60"));
        SpreadGrid* spread = grid(form);
        spread->setActiveCell(c.row, frmregisterlist::kStatusCol);
        // Space and Return on the status column both hand the row off. On a grid never loaded, the
        // empty row 1 still hands off empty ids with the schedule.
        sendKeyDown(spread, c.key);

        EXPECT_EQ(messages.texts(), QStringList());
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->tag(), c.tag);
        EXPECT_EQ(probe->activations, 1);
        EXPECT_EQ(probe->tagAtActivation, c.tag) << "the hand-off is in place when the form activates";
    }
}

// The item N21 is disabled, so registering a row must warn and never create the registration form.
TEST_F(RegisterListTest, HandOffIsRefusedWithoutTheRegistrationItem)
{
    schedule(1, 1500);
    add(QStringLiteral("A1"), QStringLiteral("K1"), 30);
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    int created = 0;
    window.setForm(QStringLiteral("N21"), [&](MdiMainMenu*) {
        ++created;
        return new RegistrationProbe(formContext());
    });
    window.control(QStringLiteral("N21"))->setEnabled(false);
    frmregisterlist form(formContext(), &window);
    loadWindow(form, QStringLiteral("1"), QStringLiteral("100"));

    // The hand-off is asked for by row and column directly, with no key event.
    form.registerRow(frmregisterlist::kStatusCol, 1);

    EXPECT_EQ(messages.texts(), QStringList{kNoRights});
    EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Warning);
    EXPECT_EQ(created, 0);
    // No subwindow is opened in the window's MDI area.
    EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
}

// Each case first loads 1 to 100 so row 1 holds K1 and messages are cleared; the refused window
// then shows what it does to the boxes, the focus and those rows.
TEST_F(RegisterListTest, RefusedAndEmptyWindows)
{
    schedule(1, 1500);
    add(QStringLiteral("A1"), QStringLiteral("K1"), 30);
    struct Case {
        const char* name;
        QString from;
        QString to;
        QString message;
        Messages::Icon icon;
        QString title;
        QString boxFrom;
        QString boxTo;
        const char* focus;
        QString firstRow; // test id in row 1 afterwards
    };
    // An empty window is an information titled "Caution" that clears both boxes and the grid,
    // focus on the from-box. A to-rank past the schedule pads the boxes, keeps the earlier rows
    // and focuses the to-box. A letter or a sign leaves the text as typed and focuses the box that
    // holds it.
    const std::array cases = {
        Case{"no candidate in the window", "600", "700", kNoCandidates, Messages::Icon::Information, "Caution", "",
             "", "text(0)", ""},
        Case{"to-rank beyond the schedule", "1", "1501", kBeyond + "1500", Messages::Icon::Warning, "", "00001",
             "01501", "text(1)", "K1"},
        Case{"letter in the to-rank", "1", "1A", kNotARank, Messages::Icon::Warning, "", "1", "1A", "text(1)", "K1"},
        Case{"sign in the from-rank", "-5", "100", kNotARank, Messages::Icon::Warning, "", "-5", "100", "text(0)",
             "K1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        loadWindow(form, QStringLiteral("1"), QStringLiteral("100"));
        ASSERT_EQ(grid(form)->text(1, frmregisterlist::kTestIdCol), QStringLiteral("K1"));
        messages.clear();

        loadWindow(form, c.from, c.to);

        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(messages.requests().front().icon, c.icon);
        EXPECT_EQ(messages.requests().front().title, c.title);
        EXPECT_EQ(box(form, 0)->text(), c.boxFrom);
        EXPECT_EQ(box(form, 1)->text(), c.boxTo);
        EXPECT_EQ(form.focusWidget(), box(form, c.focus == QLatin1String("text(0)") ? 0 : 1));
        // Every case leaves a single grid row, either K1 kept from the first load or one emptied
        // row.
        EXPECT_EQ(grid(form)->rowCount(), 1);
        EXPECT_EQ(grid(form)->text(1, frmregisterlist::kTestIdCol), c.firstRow);
    }
}

// A window of at most 2000 ranks past the from-rank loads on activation: 1 to 2001 loads, 1 to
// 2002 does not. A null schedule shows 0 and 99999, unpadded, and waits with focus on the to-box.
TEST_F(RegisterListTest, ActivationLoadsWindowsOfAtMostTwoThousandRanks)
{
    add(QStringLiteral("A1"), QStringLiteral("K1"), 5);
    struct Case {
        const char* name;
        QVariant scheduledFrom;
        QVariant scheduledTo;
        QString typedFrom; // null: as the form loaded them
        QString typedTo;
        QString shownFrom;
        QString shownTo;
        QStringList messages;
    };
    const std::array cases = {
        Case{"scheduled 1 to 1500 loads at once", 1, 1500, {}, {}, "00001", "01500", {}},
        Case{"null schedule shows 0 to 99999 and waits", QVariant(), QVariant(), {}, {}, "0", "99999", {}},
        Case{"exactly 2000 wider", QVariant(), QVariant(), "1", "2001", "00001", "02001", {}},
        Case{"2001 wider", QVariant(), QVariant(), "1", "2002", "1", "2002", {}},
        Case{"emptied boxes list nothing again", 1, 1500, "", "", "", "", {kNoCandidates}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The control table is emptied so each case reads only its own schedule.
        db().exec(QStringLiteral("delete from control"));
        schedule(c.scheduledFrom, c.scheduledTo);
        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        if (!c.typedFrom.isNull()) {
            box(form, 0)->setText(c.typedFrom);
            box(form, 1)->setText(c.typedTo);
        }
        form.formActivate();
        // Only a loaded window is shown padded to five digits, so the shown from-rank's width
        // tells whether the list loaded.
        const bool loads = c.shownFrom.size() == 5;
        EXPECT_EQ(grid(form)->text(1, frmregisterlist::kTestIdCol), loads ? QStringLiteral("K1") : QString());
        EXPECT_EQ(box(form, 0)->text(), c.shownFrom);
        EXPECT_EQ(box(form, 1)->text(), c.shownTo);
        EXPECT_EQ(messages.texts(), c.messages);
        if (!loads && c.messages.isEmpty()) {
            EXPECT_EQ(form.focusWidget(), box(form, 1));
        }
    }
}

TEST_F(RegisterListTest, KeysOfTheRankBoxes)
{
    add(QStringLiteral("A1"), QStringLiteral("K1"), 5);
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.resize(1400, 900);
    window.show();
    QApplication::setActiveWindow(&window);
    // A null schedule (0 to 99999) is too wide to load by itself when the list opens.
    schedule(QVariant(), QVariant());
    QPointer<frmregisterlist> form = new frmregisterlist(formContext(), &window);
    form->showIn(window.mdiArea());
    QApplication::processEvents();
    QLineEdit* from = box(*form, 0);
    QLineEdit* to = box(*form, 1);
    ASSERT_EQ(grid(*form)->text(1, frmregisterlist::kTestIdCol), QString());
    // Reading the counter is a statement of its own.
    const qlonglong first = selectsRun(connection);
    const qlonglong counterCost = selectsRun(connection) - first;

    struct Case {
        const char* name;
        QWidget* start;
        int key;
        QWidget* focus;
        int selects; // list statements run
    };
    // Enter in the from-box and Up in the to-box only move focus. Tab or Enter out of the to-box
    // runs exactly one list statement and moves focus to the grid. Escape changes nothing, and the
    // list stays open.
    const std::array cases = {
        Case{"Enter in the from-rank moves on", from, Qt::Key_Return, to, 0},
        Case{"Up in the to-rank moves back", to, Qt::Key_Up, from, 0},
        Case{"Escape in the to-rank does nothing", to, Qt::Key_Escape, to, 0},
        Case{"Tab out of the to-rank loads once", to, Qt::Key_Tab, grid(*form), 1},
        Case{"Escape in the grid does nothing", grid(*form), Qt::Key_Escape, grid(*form), 0},
        Case{"Enter in the to-rank loads once", to, Qt::Key_Return, grid(*form), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(form);
        // The grid is emptied before each case so K1 in row 1 afterwards can only come from that
        // case's key.
        ResetSpread(*grid(*form));
        from->setText(QStringLiteral("1"));
        to->setText(QStringLiteral("100"));
        c.start->setFocus(Qt::OtherFocusReason);
        // No events are processed here, so the keep-alive timer adds no statement.
        const qlonglong before = selectsRun(connection);
        sendKeyDown(c.start, c.key);
        const qlonglong after = selectsRun(connection);
        ASSERT_TRUE(form) << "the list stays open";
        EXPECT_EQ(form->focusWidget(), c.focus);
        EXPECT_EQ(after - before - counterCost, c.selects);
        EXPECT_EQ(grid(*form)->text(1, frmregisterlist::kTestIdCol), c.selects ? QStringLiteral("K1") : QString());
    }
    EXPECT_EQ(messages.texts(), QStringList());
}

TEST_F(RegisterListTest, LostConnectionDuringTheListRetriesOnceThenGivesUp)
{
    schedule(1, 1500);
    add(QStringLiteral("A1"), QStringLiteral("K1"), 30);
    // The cases come from the support code with their loss counts, expected messages and first
    // row. A loss the list recovers from raises no message and leaves the list read on a reopened
    // connection.
    for (const auto& c : lostReadCases(QStringLiteral("K1"))) {
        SCOPED_TRACE(c.name);
        // The connection is reopened per case so its id before the cut is fresh.
        connection.open(database().settings());
        const QString before = connectionId(connection);
        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        box(form, 0)->setText(QStringLiteral("1"));
        box(form, 1)->setText(QStringLiteral("100"));
        // The connection is cut c.losses times while a statement reads the student table during
        // loadList.
        ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("student"),
                                                               c.losses, [&] { form.loadList(); }));
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(grid(form)->text(1, frmregisterlist::kTestIdCol), c.firstId);
        // Whether the list gives up or recovers, it must restore the busy pointer it set.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy pointer is restored";
        if (c.messages.isEmpty()) {
            EXPECT_NE(connectionId(connection), before) << "the list ran on a reopened connection";
        }
    }
}

// The store gives the bounds as text. Null bounds become "0" and "99999", and with no control row
// it gives no schedule at all.
TEST_F(RegisterListTest, StoreReadsTheScheduleWithItsDefaults)
{
    struct Case {
        const char* name;
        bool row;
        QVariant from;
        QVariant to;
        std::optional<ScheduledRanks> expected;
    };
    const std::array cases = {
        Case{"values as stored", true, 7, 1500, ScheduledRanks{"7", "1500"}},
        Case{"nulls", true, QVariant(), QVariant(), ScheduledRanks{"0", "99999"}},
        Case{"no control row", false, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from control"));
        if (c.row)
            schedule(c.from, c.to);
        RegisterListStore store(connection);
        const auto read = store.scheduledRanks();
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_EQ(read->from, c.expected->from);
            EXPECT_EQ(read->to, c.expected->to);
        }
    }
}

// Each case lists a window holding every candidate and reads it block by block down and then back
// up. Every pending candidate must appear once, in rank order, with registered ones skipped and
// equal ranks split across block edges.
TEST_F(RegisterListTest, LongWindowIsReadABlockAtATimeAndEveryPendingCandidateShowsOnce)
{
    constexpr int kBlock = BlockList::kBlockRows;
    schedule(1, 99999);
    struct Case {
        const char* name;
        int count;
        int perRank;
        int registeredEvery; // 0: nobody registered
    };
    const std::array cases = {
        Case{"5,000 candidates, one a rank", 5000, 1, 0},
        Case{"seven a rank: equal ranks straddle every block's edge", 5000, 7, 0},
        Case{"every third registered, passed over inside and between blocks", 1500, 4, 3},
        Case{"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50, 0},
        Case{"one row short of a block", kBlock - 1, 2, 0},
        Case{"exactly one block", kBlock, 2, 0},
        Case{"one row past a block", kBlock + 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General', 1)"));
        schedule(1, 99999);
        addMany(c.count, c.perRank, c.registeredEvery);
        // The candidates pending are all but every registeredEvery-th one, in sequence order,
        // which is also their rank order.
        QStringList expected;
        for (int n = 1; n <= c.count; ++n) {
            if (c.registeredEvery == 0 || n % c.registeredEvery != 0)
                expected.append(QStringLiteral("K%1").arg(n, 5, 10, QLatin1Char('0')));
        }

        MessageRecorder messages;
        frmregisterlist form(formContext(), nullptr);
        loadWindow(form, QStringLiteral("1"), QStringLiteral("99999"));
        SpreadGrid* spread = grid(form);
        BlockList& blocks = form.blocks();
        // A load reads a single block, or fewer rows when the window holds fewer.
        ASSERT_EQ(spread->rowCount(), std::min<int>(int(expected.size()), kBlock)) << "the load reads one block";
        EXPECT_EQ(blocks.rowsRead(), spread->rowCount());

        QStringList down = rows(spread, 1, spread->rowCount());
        int maxRows = spread->rowCount();
        // Each readAfter appends its rows at the bottom; rowsRead's growth says how many, so the
        // new rows are the last `added` of the grid.
        for (long long before = blocks.rowsRead(); blocks.readAfter(); before = blocks.rowsRead()) {
            const int added = int(blocks.rowsRead() - before);
            down += rows(spread, spread->rowCount() - added + 1, spread->rowCount());
            // This bound ends the loop should readAfter keep returning true with repeated rows.
            ASSERT_LE(down.size(), expected.size()) << "more rows read scrolling down than the list holds: the reads would never end";
            maxRows = std::max(maxRows, spread->rowCount());
        }
        EXPECT_EQ(down, expected) << "every pending candidate once, in rank order, scrolling down";
        // Paging up starts from what the grid holds after paging down and prepends each block
        // readBefore adds at the top.
        QStringList up = rows(spread, 1, spread->rowCount());
        for (long long before = blocks.rowsRead(); blocks.readBefore(); before = blocks.rowsRead()) {
            const int added = int(blocks.rowsRead() - before);
            up = rows(spread, 1, added) + up;
            ASSERT_LE(up.size(), expected.size()) << "more rows read scrolling up than the list holds: the reads would never end";
            maxRows = std::max(maxRows, spread->rowCount());
        }
        EXPECT_EQ(up, expected) << "and once more scrolling back up";
        // The grid's row count is checked after every read against kMaxRows, so a long window
        // never sits in it whole.
        EXPECT_LE(maxRows, BlockList::kMaxRows) << "the grid holds a few blocks, not the window";
        EXPECT_EQ(messages.texts(), QStringList());
    }
}

TEST_F(RegisterListTest, RowsOfLaterBlocksKeepTheirColoursAndTheHandOff)
{
    constexpr int kBlock = BlockList::kBlockRows;
    schedule(1, 1500);
    // kBlock + 10 candidates, one a rank, so a second block of ten rows follows the load.
    addMany(kBlock + 10, 1, 0);
    // The last row of the second block was flagged at Orlev.
    db().exec(QStringLiteral("update student set fflag = 'T', fflagplace = 'Orlev' where app_no = ?"),
              {QStringLiteral("%1").arg(kBlock + 10, 5, 10, QLatin1Char('0'))});
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    QPointer<RegistrationProbe> probe;
    openRegistrationInto(window, probe);
    frmregisterlist form(formContext(), &window);
    loadWindow(form, QStringLiteral("1"), QStringLiteral("1500"));
    // The second block must be read for its last row to exist in the grid.
    ASSERT_TRUE(form.blocks().readAfter());
    SpreadGrid* spread = grid(form);
    const int last = spread->rowCount();
    ASSERT_EQ(last, kBlock + 10);
    // The colour and the 20-point height apply to rows of later blocks as they do to the first
    // block's rows.
    EXPECT_EQ(spread->cellBackground(last, frmregisterlist::kStatusCol), kLightCyan);
    EXPECT_EQ(spread->cellBackground(last - 1, frmregisterlist::kStatusCol), kWhite);
    EXPECT_EQ(spread->rowHeight(last - 1), qRound(20 * spread->logicalDpiY() / 72.0));

    // The hand-off from a row of the second block carries its ids and the scheduled window 1 to
    // 1500.
    form.registerRow(frmregisterlist::kStatusCol, last);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->tag(), QStringLiteral("K00110,00110,1,1500"));
    EXPECT_EQ(messages.texts(), QStringList());
}

} // namespace
} // namespace counsel::test
