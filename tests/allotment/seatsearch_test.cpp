/*
 * Checks the seat search at two levels: SeatSearchStore::search called directly with a
 * SeatSearchFilter, and the frmseatsearch form shown and driven through its named child controls
 * (the combo boxes, the college line edit, the search button and the SeatGrid). SetUp seeds three
 * colleges whose BTECH CS first-shift rows carry pending counts that differ per college and per
 * entry, so each expected grid cell traces back to one seeded row. A MessageRecorder created
 * before a form captures every message box the form raises, so tests can assert the texts as well
 * as their titles and icons.
 */
#include "allotment/frmseatsearch.h"
#include "allotment/seatsearchstore.h"

#include "common/childform.h"
#include "common/messages.h"
#include "common/seatgrid.h"
#include "common/formcontext.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QFontInfo>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace counsel {
namespace {

// The single message expected when a search returns no college; the grid keeps the rows it already
// showed.
const QString kSeatMatrixError = QStringLiteral("Seat Matrix Error");
// The single message expected when activation finds no BTECH branch or no category with a fee
// flag.
const QString kErrorInSubject = QStringLiteral("Error in Subject");

// Three colleges offer branch CS of BTECH in the first shift with the general-merit entries,
// SC and OB; 5001's name carries an apostrophe.
class SeatSearchTest : public test::DatabaseSuite {
protected:
    void SetUp() override
    {
        // Every test, and each case that calls SetUp again, starts from empty tables, so the row
        // counts asserted below come only from these inserts.
        startFromEmptyTables();
        db().exec(QStringLiteral("insert into subject(fmainsub, fsubcode, fsubname) values ('BTECH', 'ME', 'MECHANICAL'),"
                                 " ('BTECH', 'CS', 'COMPUTER SCIENCE'), ('MCA', 'MCA', 'COMPUTER APPLICATIONS')"));
        // XX is the only category with frvltfee 0; the activation test expects it to be left out,
        // which leaves three categories.
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder, frvltfee) values"
                                 " ('GM', 'General Merit', 1, 1), ('SC', 'Scheduled Caste', 3, 1),"
                                 " ('OB', 'Other Backward', 2, 1), ('XX', 'No Fee', 4, 0)"));
        // The doubled quote is SQL's escape, so 5001 is stored as ST. JOHN'S COLLEGE with a single
        // apostrophe for the pattern tests.
        db().exec(QStringLiteral("insert into college(fcollcode, fcollname, ftown) values"
                                 " ('5001', 'ST. JOHN''S COLLEGE', 'ORLEV'), ('5002', 'CITY INSTITUTE', 'DARAVUVED'),"
                                 " ('6001', 'HILL COLLEGE', 'HILLTOWN')"));
        for (const char* college : {"5001", "5002", "6001"}) {
            // The pending count starts at the code's last digit and rises by one per entry: 5001
            // gets GMG 1, GMH 2, SCG 3, OBG 4; 5002 gets 2, 3, 4, 5; 6001 gets the same 1 to 4 as
            // 5001.
            int pending = QString::fromLatin1(college).toInt() % 10;
            // Each entry splits into a category (its first two letters) and a reserve letter (its
            // last), so GMH becomes GM and H.
            for (const char* entry : {"GMG", "GMH", "SCG", "OBG"}) {
                const QString e = QLatin1String(entry);
                db().exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode,"
                                         " freserve, fshift, ftotseats, fallotseats, fpendseats, fcanseats)"
                                         " values ('BTECH', ?, 'CS', 'GEN', ?, ?, '1st Shift', 10, 0, ?, 0)"),
                          {QLatin1String(college), e.left(2), e.right(1), pending++});
            }
        }
        // Seats the search never shows: another shift, another branch.
        db().exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve,"
                                 " fshift, fpendseats) values ('BTECH', '5002', 'CS', 'GEN', 'GM', 'G', '2nd Shift', 7),"
                                 " ('BTECH', '5002', 'ME', 'GEN', 'GM', 'G', '1st Shift', 8)"));
        // Opened after seeding; this is the connection that the store and the forms are given.
        connection.open(database().settings());
        // subCode and counType must match the seeded fmainsub and fquota, or activation finds no
        // branch and a search finds no seat.
        terminal.subCode = QStringLiteral("BTECH");
        terminal.counType = QStringLiteral("GEN");
    }
    void TearDown() override { connection.close(); }

    // The search's own terminal and connection: it reads nothing of the process's.
    TerminalContext terminal;
    Settings settings;
    Db connection;
    // Builds a fresh context from the fixture's terminal, settings and connection for each form.
    FormContext formContext() { return {terminal, settings, connection}; }

    // The search as the menu shows it, with what it loads on showing loaded.
    struct ShownSearch : frmseatsearch {
        explicit ShownSearch(const FormContext& context)
            : frmseatsearch(context)
        {
            show();
            // Processing the pending events lets the form's show-time loading finish before the
            // test reads its lists.
            QCoreApplication::processEvents();
        }
    };

    // Main subject, branch and shift are fixed to the seeded rows, so the 2nd Shift and ME rows
    // never match; only the category and the college pattern vary.
    static SeatSearchFilter filter(const QString& category, const QString& college)
    {
        return {QStringLiteral("BTECH"), QStringLiteral("CS"), QStringLiteral("1st Shift"), category, college};
    }
    // Sorting makes the comparison independent of the order in which the store returns colleges.
    static QStringList codes(const std::vector<SeatCollege>& colleges)
    {
        QStringList result;
        for (const SeatCollege& c : colleges)
            result.append(c.code);
        result.sort();
        return result;
    }
    // Unlike setText, key events go through the widget's own input handling, so upper-casing and
    // the length limit apply as they would for an operator; each press carries key code 0 with the
    // character as its text.
    static void typeInto(QWidget* box, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        }
    }
    static void pressKey(QWidget* widget, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
    // Returns null when no child has that object name; the tests dereference or assert on the
    // result.
    template <typename T> static T* control(QWidget& form, const char* name)
    {
        return form.findChild<T*>(QLatin1String(name));
    }
    // The search's layout: a 1300-twip code column, count columns of at least 700 twips that
    // show their headings whole, and a name column taking the rest of 13300 twips (400 less
    // than the grid's 13700).
    static void expectSearchLayout(SeatGrid* grid)
    {
        EXPECT_EQ(grid->columnWidth(0), ChildForm::twips(1300));
        int total = grid->columnWidth(0) + grid->columnWidth(1);
        // Columns 0 and 1 (code and name) count toward the total, but only the count columns from
        // 2 on are held to the minimum width.
        for (int col = 2; col < grid->cols(); ++col) {
            EXPECT_GE(grid->columnWidth(col), ChildForm::twips(700)) << col;
            EXPECT_GE(grid->columnWidth(col), grid->fontMetrics().horizontalAdvance(grid->textMatrix(0, col))) << col;
            // As the cell lays its text out, margins included: no heading is elided.
            EXPECT_GE(grid->columnWidth(col), static_cast<QAbstractItemView*>(grid)->sizeHintForColumn(col)) << col;
            total += grid->columnWidth(col);
        }
        // Each column rounds to whole pixels on its own.
        EXPECT_NEAR(total, ChildForm::twips(13300), grid->cols());
    }
    static QStringList headings(SeatGrid* grid)
    {
        QStringList result;
        // Row 0 holds the headings, so this reads one heading per column.
        for (int col = 0; col < grid->cols(); ++col)
            result.append(grid->textMatrix(0, col));
        return result;
    }
};

// Each pattern reaches the store as typed and is matched against the college code and against the
// name followed directly by the town. The expectations show that blanks alone mean no filter, that
// % and _ act as wildcards, that a pattern without wildcards must match whole, that letter case is
// ignored through the collation, and that apostrophes and statement text are compared as plain
// text.
TEST_F(SeatSearchTest, CollegeFilterIsTheOperatorsOwnPatternBoundAsAValue)
{
    struct Case {
        const char* name;
        QString college;
        QStringList found;
    };
    const std::vector<Case> cases = {
        {"nothing typed", "", {"5001", "5002", "6001"}},
        {"blanks only", "   ", {"5001", "5002", "6001"}},
        {"a full college code", "5001", {"5001"}},
        {"a code without wildcards matches no name", "500", {}},
        {"the operator's own %", "50%", {"5001", "5002"}},
        {"the operator's own _", "_00_", {"5001", "5002", "6001"}},
        {"apostrophe inside the operator's %", "%JOHN'S%", {"5001"}},
        {"apostrophe alone", "'", {}},
        {"apostrophe with %", "%'%", {"5001"}},
        {"statement text typed", "' or '1'='1", {}},
        {"name followed directly by its town", "%COLLEGEORLEV", {"5001"}},
        {"a town alone is no name", "HILLTOWN", {}},
        {"lower case meets the collation's case", "%city%", {"5002"}},
    };
    SeatSearchStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null category leaves only the general-merit entries, so only the college pattern
        // decides which colleges come back.
        EXPECT_EQ(codes(store.search(filter(QString(), c.college))), c.found);
    }
}

// Whatever the category, all three colleges are found. GMG and GMH always head the list and the
// chosen category adds only its own entries, so " OB " (trimmed) adds OBG, while XX, which no
// college offers, adds nothing.
TEST_F(SeatSearchTest, CategoryChoosesTheEntriesBesideGeneralMerit)
{
    struct Case {
        const char* name;
        QString category;
        QStringList headings;
    };
    const std::vector<Case> cases = {
        {"none chosen", "", {"GMG", "GMH"}},
        {"general merit itself", "GM", {"GMG", "GMH"}},
        {"SC", "SC", {"GMG", "GMH", "SCG"}},
        {"OB", " OB ", {"GMG", "GMH", "OBG"}},
        {"a category no college offers", "XX", {"GMG", "GMH"}},
    };
    SeatSearchStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SeatCollege> colleges = store.search(filter(c.category, QString()));
        ASSERT_EQ(colleges.size(), 3u);
        // seatHeadings derives the count headings from the entries of the returned colleges.
        EXPECT_EQ(seatHeadings(colleges), c.headings);
    }
}

// The branch list holds only the two BTECH subjects, with COMPUTER SCIENCE before MECHANICAL, and
// each item begins with the name and ends with the code. The shift is fixed and hidden, and
// neither branch nor category starts out chosen.
TEST_F(SeatSearchTest, ActivationFillsTheListsWithNothingChosen)
{
    test::MessageRecorder messages;
    ShownSearch form(formContext());
    auto* branch = control<QComboBox>(form, "cmb(0)");
    auto* shift = control<QComboBox>(form, "cmb(1)");
    auto* category = control<QComboBox>(form, "cmb(2)");
    ASSERT_EQ(branch->count(), 2);
    EXPECT_TRUE(branch->itemText(0).startsWith(QStringLiteral("COMPUTER SCIENCE ")));
    EXPECT_TRUE(branch->itemText(0).endsWith(QStringLiteral("CS")));
    EXPECT_TRUE(branch->itemText(1).startsWith(QStringLiteral("MECHANICAL ")));
    EXPECT_EQ(branch->currentIndex(), -1);
    EXPECT_EQ(shift->currentText(), QStringLiteral("1st Shift"));
    EXPECT_FALSE(shift->isVisible());
    // XX, whose fee flag is 0, is left out; the rest are listed as GM, OB, SC.
    EXPECT_EQ(category->count(), 3);
    EXPECT_EQ(category->itemText(0), QStringLiteral("GM"));
    EXPECT_EQ(category->itemText(1), QStringLiteral("OB"));
    EXPECT_EQ(category->itemText(2), QStringLiteral("SC"));
    EXPECT_EQ(category->currentIndex(), -1);
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The first case removes both BTECH subjects; the second zeroes every fee flag but keeps the
// branches. Each must raise exactly one Caution box and leave the category list empty.
TEST_F(SeatSearchTest, ActivationWithoutBranchesOrFeeCategoriesSaysErrorInSubject)
{
    struct Case {
        const char* name;
        const char* change;
        int branches;
    };
    const std::vector<Case> cases = {
        {"no branch", "delete from subject where fmainsub = 'BTECH'", 0},
        {"no category with a fee flag", "update mascategory set frvltfee = 0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rerunning SetUp restores the seeded rows, so each case applies its change to a fresh
        // database.
        SetUp();
        db().exec(QLatin1String(c.change));
        test::MessageRecorder messages;
        ShownSearch form(formContext());
        ASSERT_EQ(messages.texts(), QStringList{kErrorInSubject});
        EXPECT_EQ(messages.requests().first().title, QStringLiteral("Caution"));
        EXPECT_EQ(control<QComboBox>(form, "cmb(0)")->count(), c.branches);
        EXPECT_EQ(control<QComboBox>(form, "cmb(2)")->count(), 0);
    }
}

TEST_F(SeatSearchTest, SearchFillsTheGridFromTheTypedFilterWithAnApostrophe)
{
    test::MessageRecorder messages;
    ShownSearch form(formContext());
    control<QComboBox>(form, "cmb(0)")->setCurrentIndex(0);
    // Index 2 is SC, given the list order GM, OB, SC checked on activation.
    control<QComboBox>(form, "cmb(2)")->setCurrentIndex(2); // SC
    auto* college = control<QLineEdit>(form, "text(5)");
    // Typing in lower case shows that the box upper-cases its input without dropping the
    // apostrophe.
    typeInto(college, QStringLiteral("%john's%"));
    EXPECT_EQ(college->text(), QStringLiteral("%JOHN'S%")) << "typing upper-cases and keeps the apostrophe";
    control<QPushButton>(form, "cmd(0)")->click();

    auto* grid = control<SeatGrid>(form, "MSF");
    EXPECT_TRUE(messages.texts().isEmpty());
    // One heading row plus the single college whose name matches.
    ASSERT_EQ(grid->rows(), 2);
    EXPECT_EQ(headings(grid), (QStringList{"Code", "College name", "GMG", "GMH", "SCG"}));
    EXPECT_EQ(grid->textMatrix(1, 0), QStringLiteral("5001"));
    EXPECT_EQ(grid->textMatrix(1, 1), QStringLiteral("ST. JOHN'S COLLEGE"));
    // 1, 2 and 3 are 5001's seeded GMG, GMH and SCG pending counts.
    EXPECT_EQ(grid->textMatrix(1, 2), QStringLiteral("1"));
    EXPECT_EQ(grid->textMatrix(1, 3), QStringLiteral("2"));
    EXPECT_EQ(grid->textMatrix(1, 4), QStringLiteral("3"));
    expectSearchLayout(grid);
}

// The college box keeps ten characters and drops the eleventh, upper-casing what it keeps.
TEST_F(SeatSearchTest, CollegeBoxTakesTenCharacters)
{
    struct Case {
        const char* name;
        QString typed;
        QString kept;
    };
    const std::vector<Case> cases = {
        {"nine", "abcdefghi", "ABCDEFGHI"},
        {"ten", "abcdefghij", "ABCDEFGHIJ"},
        {"eleven", "abcdefghijk", "ABCDEFGHIJ"},
    };
    test::MessageRecorder messages;
    ShownSearch form(formContext());
    auto* college = control<QLineEdit>(form, "text(5)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared between cases so each case types into an empty box.
        college->clear();
        typeInto(college, c.typed);
        EXPECT_EQ(college->text(), c.kept);
    }
}

TEST_F(SeatSearchTest, GridColumnsForFourHeadings)
{
    // An OB college that also has reserved seats: four headings beside SC's absence.
    db().exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift,"
                             " fpendseats) values ('BTECH', '5001', 'CS', 'GEN', 'OB', 'H', '1st Shift', 0)"));
    // With OB chosen, the headings are the union over the colleges: GMG, GMH and OBG from every
    // college, plus OBH from 5001's new row alone.
    test::MessageRecorder messages;
    ShownSearch form(formContext());
    control<QComboBox>(form, "cmb(0)")->setCurrentIndex(0);
    control<QComboBox>(form, "cmb(2)")->setCurrentIndex(1); // OB
    control<QPushButton>(form, "cmd(0)")->click();
    auto* grid = control<SeatGrid>(form, "MSF");
    // Two fixed columns plus four count columns.
    ASSERT_EQ(grid->cols(), 6);
    EXPECT_EQ(headings(grid), (QStringList{"Code", "College name", "GMG", "GMH", "OBG", "OBH"}));
    expectSearchLayout(grid);
    int row5001 = 0;
    int row5002 = 0;
    // Rows are located by code because the grid's row order is not asserted.
    for (int row = 1; row < grid->rows(); ++row) {
        if (grid->textMatrix(row, 0) == QLatin1String("5001"))
            row5001 = row;
        if (grid->textMatrix(row, 0) == QLatin1String("5002"))
            row5002 = row;
    }
    // 5001's OBH row was seeded with 0 pending, and the zero is shown rather than left blank.
    EXPECT_EQ(grid->textMatrix(row5001, 5), QStringLiteral("0")) << "a count of 0 shows";
    // 5002's OBG row holds 5, since 5002's counts start at 2 and OBG is its fourth entry.
    EXPECT_EQ(grid->textMatrix(row5002, 4), QStringLiteral("5")) << "each count under its own heading";
    // Only 5001 has an OBH row, so 5002's cell under that heading stays empty.
    EXPECT_EQ(grid->textMatrix(row5002, 5), QString()) << "an entry the college lacks is blank";
}

// Three-letter categories: every heading reads whole, "SCG" and "SCH" told apart.
TEST_F(SeatSearchTest, ThreeLetterCategoryHeadingsShowWhole)
{
    // Two OBC rows for 5001 give the headings OBCG and OBCH, four letters wide, to check that the
    // minimum widths still fit longer headings.
    db().exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift,"
                             " fpendseats) values ('BTECH', '5001', 'CS', 'GEN', 'OBC', 'G', '1st Shift', 1),"
                             " ('BTECH', '5001', 'CS', 'GEN', 'OBC', 'H', '1st Shift', 2)"));
    // The category is added with fee flag 1 so that it appears in the category list.
    db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder, frvltfee)"
                             " values ('OBC', 'Other Backward Class', 2, 1)"));
    test::MessageRecorder messages;
    // Here the form has a main-menu window as its parent instead of being shown on its own.
    MdiMainMenu window(terminal, settings, connection);
    frmseatsearch form(formContext(), &window);
    form.show();
    QCoreApplication::processEvents();
    control<QComboBox>(form, "cmb(0)")->setCurrentIndex(0);
    // Looked up by text, because the position of OBC among the listed categories is not assumed.
    const int obc = control<QComboBox>(form, "cmb(2)")->findText(QStringLiteral("OBC"));
    ASSERT_GE(obc, 0);
    control<QComboBox>(form, "cmb(2)")->setCurrentIndex(obc);
    control<QPushButton>(form, "cmd(0)")->click();
    auto* grid = control<SeatGrid>(form, "MSF");
    ASSERT_EQ(headings(grid), (QStringList{"Code", "College name", "GMG", "GMH", "OBCG", "OBCH"}));
    expectSearchLayout(grid);
}

// The captions are in the form's font, not the smaller one of the frame they sit in.
TEST_F(SeatSearchTest, CaptionsShowTheFormsFont)
{
    MdiMainMenu window(terminal, settings, connection);
    frmseatsearch form(formContext(), &window);
    form.show();
    QCoreApplication::processEvents();
    // Each of the three captions must use this family, bold, at 14.25 points, and be wide enough
    // for its own text in that font.
    for (const char* name : {"lbreg(7)", "lbreg(6)", "lbreg(12)"}) {
        SCOPED_TRACE(name);
        auto* caption = control<QLabel>(form, name);
        ASSERT_NE(caption, nullptr);
        // QFontInfo reports the font actually resolved, so a family swapped in by the system fails
        // the check.
        const QFontInfo shown(caption->font());
        EXPECT_EQ(shown.family(), QStringLiteral("Carlito"));
        EXPECT_TRUE(shown.bold());
        EXPECT_NEAR(caption->font().pointSizeF(), 14.25, 0.01);
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
    }
}

TEST_F(SeatSearchTest, SearchThatFindsNothingSaysSeatMatrixErrorAndKeepsTheGrid)
{
    struct Case {
        const char* name;
        int branch;
        QString college;
    };
    const std::vector<Case> cases = {
        {"no branch chosen", -1, ""},
        {"no college matches", 0, "ZZZ"},
        {"a lone apostrophe", 0, "'"},
    };
    test::MessageRecorder messages;
    // A first search with the first branch fills the grid with a heading row and three colleges;
    // each case must then fail without disturbing those four rows.
    ShownSearch form(formContext());
    control<QComboBox>(form, "cmb(0)")->setCurrentIndex(0);
    control<QPushButton>(form, "cmd(0)")->click();
    auto* grid = control<SeatGrid>(form, "MSF");
    ASSERT_EQ(grid->rows(), 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that each case expects exactly one message.
        messages.clear();
        // Index -1 unselects the branch.
        control<QComboBox>(form, "cmb(0)")->setCurrentIndex(c.branch);
        control<QLineEdit>(form, "text(5)")->setText(c.college);
        control<QPushButton>(form, "cmd(0)")->click();
        ASSERT_EQ(messages.texts(), QStringList{kSeatMatrixError});
        EXPECT_EQ(messages.requests().first().title, QStringLiteral("Caution"));
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Information);
        EXPECT_EQ(grid->rows(), 4) << "the grid keeps what it showed";
    }
}

// Two clicks in turn: after the second, only row 2's code, name and clicked column 2 are yellow,
// and every other cell, including those lit by the first click, is white.
TEST_F(SeatSearchTest, ClickHighlightsTheCollegeAndTheCellOnly)
{
    test::MessageRecorder messages;
    ShownSearch form(formContext());
    control<QComboBox>(form, "cmb(0)")->setCurrentIndex(0);
    control<QPushButton>(form, "cmd(0)")->click();
    auto* grid = control<SeatGrid>(form, "MSF");
    const QColor yellow(255, 255, 0);
    const QColor white(255, 255, 255);
    // Emitting the signal directly runs the form's slot without a mouse event.
    emit grid->cellClicked(1, 3);
    emit grid->cellClicked(2, 2);
    for (int row = 1; row < grid->rows(); ++row) {
        for (int col = 0; col < grid->cols(); ++col) {
            const bool lit = row == 2 && (col == 0 || col == 1 || col == 2);
            EXPECT_EQ(grid->cellBackground(row, col), lit ? yellow : white) << row << "," << col;
        }
    }
}

} // namespace
} // namespace counsel
