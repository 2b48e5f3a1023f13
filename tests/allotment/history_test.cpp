/*
 * Tests the counselling status report at three levels. First come the fixed rank lists and band
 * splitting of CounsellingStatusStore. Next are the per-band, per-place counts that its status
 * query builds from student and seatallot rows. Last is the frmhistory form, which fills its combo
 * lists, shows those counts in a grid and exports them to a workbook. CounsellingStatusTest seeds
 * records through add(), points the report folder at a temporary directory and swaps the
 * WorkbookBuilder open hook for one that only records paths. HistoryFormTest adds choose(), which
 * picks From, To and width in the order the form needs.
 */
#include "allotment/frmhistory.h"
#include "allotment/historystore.h"

#include "common/flexgrid.h"
#include "common/workbookbuilder.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"
#include "support/xlsxfile.h"

#include <QAction>
#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

#include <vector>

namespace counsel {
namespace {

TEST(CounsellingStatusLists, FromListHoldsTheFirstRanksOfTheBands)
{
    // The From list steps by 500 up to 06001, then by 750 through 08251, then by 1000, giving 19
    // entries.
    EXPECT_EQ(CounsellingStatusStore::fromRanks(),
              QStringList({"00001", "00501", "01001", "01501", "02001", "02501", "03001", "03501", "04001", "04501",
                           "05001", "05501", "06001", "06751", "07501", "08251", "09001", "10001", "11001"}));
    EXPECT_EQ(CounsellingStatusStore::bandWidths(),
              QStringList({"50", "100", "200", "300", "400", "500", "1000", "2000"}));
}

TEST(CounsellingStatusLists, ToListHoldsTheBandEndsFromTheChosenFrom)
{
    // Each To list starts at the end of the band that begins at the chosen From and always runs on
    // to 12000; for example, From 6751 starts at 07500.
    const struct {
        int from;
        QStringList to;
    } cases[] = {
        {1,
         {"00500", "01000", "01500", "02000", "02500", "03000", "03500", "04000", "04500", "05000", "05500", "06000",
          "06750", "07500", "08250", "09000", "10000", "11000", "12000"}},
        {5501, {"06000", "06750", "07500", "08250", "09000", "10000", "11000", "12000"}},
        {6001, {"06750", "07500", "08250", "09000", "10000", "11000", "12000"}},
        {6751, {"07500", "08250", "09000", "10000", "11000", "12000"}},
        {8251, {"09000", "10000", "11000", "12000"}},
        {9001, {"10000", "11000", "12000"}},
        {11001, {"12000"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CounsellingStatusStore::toRanks(c.from), c.to) << c.from;
}

TEST(CounsellingStatusBands, TheLastBandEndsAtTheChosenToRank)
{
    // Bands are cut from From in steps of width, and the last band is clipped at To. For 1..1000
    // by 300 that gives 901-1000. A width wider than the range gives one band, and From above To
    // gives none.
    const struct {
        int from, to, width;
        std::vector<std::pair<int, int>> bands;
    } cases[] = {
        {1, 1000, 300, {{1, 300}, {301, 600}, {601, 900}, {901, 1000}}},
        {1, 500, 2000, {{1, 500}}},
        {1, 1000, 500, {{1, 500}, {501, 1000}}},
        // To just below, at and just above a band's end.
        {1, 599, 300, {{1, 300}, {301, 599}}},
        {1, 600, 300, {{1, 300}, {301, 600}}},
        {1, 601, 300, {{1, 300}, {301, 600}, {601, 601}}},
        {501, 500, 50, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, int>> got;
        // Checks that band numbers start at 1 and rise by one per band.
        int k = 0;
        for (const StatusBand& b : CounsellingStatusStore::bands(c.from, c.to, c.width)) {
            EXPECT_EQ(b.number, ++k);
            got.emplace_back(b.first, b.last);
        }
        EXPECT_EQ(got, c.bands) << c.from << " " << c.to << " " << c.width;
    }
}

// A counselling record as the status counts it, with its candidate.
struct Record {
    // Written as a brace list of the leading fields; the others keep their defaults.
    Record(int rank, QString place = QStringLiteral("Orlev"), QString counType = QStringLiteral("GEN"),
           bool registered = true, bool verified = false, bool allotted = false, bool paid = false, bool order = false,
           bool cancelled = false, bool held = false, QString college = {})
        : rank(rank), place(std::move(place)), counType(std::move(counType)), registered(registered),
          verified(verified), allotted(allotted), paid(paid), order(order), cancelled(cancelled), held(held),
          college(std::move(college))
    {
    }
    int rank;
    QString place;
    QString counType;
    // In add(), each of these flags fills its own seatallot date column with a fixed stamp when
    // true and leaves it null when false.
    bool registered;
    bool verified;
    bool allotted;
    bool paid;
    bool order;
    bool cancelled;
    // Stored as "T" in student.fhold when true, and as null otherwise.
    bool held;
    // An empty college is written as a null fcollcode.
    QString college;
};

class CounsellingStatusTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        // The base suite is set up before the temporary directory and hook are used, and TearDown
        // undoes them in reverse order.
        TerminalSuite::SetUp();
        // Failing here stops the test before any export could write outside the temporary
        // directory.
        ASSERT_TRUE(m_root.isValid());
        qputenv("COUNSEL_REPORT_FOLDER", m_root.path().toUtf8());
        // The hook captures this, records every path the export would open and returns m_canOpen,
        // so no outside program is launched.
        WorkbookBuilder::setOpenHook([this](const QUrl& url) {
            m_opened << url.toLocalFile();
            return m_canOpen;
        });
    }
    void TearDown() override
    {
        // Clearing the hook keeps later tests from calling a lambda that still points at this
        // destroyed fixture.
        WorkbookBuilder::setOpenHook({});
        qunsetenv("COUNSEL_REPORT_FOLDER");
        TerminalSuite::TearDown();
    }

    static void add(const Record& r)
    {
        // The counter runs across every call in the process, so each record gets a distinct number
        // A1, A2 and so on. That value serves as both app_no and the exam registration number.
        static int next = 0;
        const QString app = QStringLiteral("A%1").arg(++next);
        const QVariant stamp = QStringLiteral("2025-06-01 10:00:00");
        exec("insert into student(app_no, fexamregno, frank, fhold) values (?, ?, ?, ?)",
             {app, app, r.rank, r.held ? QVariant(QStringLiteral("T")) : QVariant()});
        // Every record has main subject BTECH, and the counselling type and place come from the
        // Record.
        exec("insert into seatallot(fappno, fexamregno, frank, fcountype, fmainsub, fregplace, fregdate, fverifydate,"
             " fallotdate, frecdate, fadmorddate, fcanceldate, fcollcode) values (?, ?, ?, ?, 'BTECH', ?, ?, ?, ?, ?,"
             " ?, ?, ?)",
             {app, app, r.rank, r.counType, r.place, r.registered ? stamp : QVariant(),
              r.verified ? stamp : QVariant(), r.allotted ? stamp : QVariant(), r.paid ? stamp : QVariant(),
              r.order ? stamp : QVariant(), r.cancelled ? stamp : QVariant(),
              r.college.isEmpty() ? QVariant() : QVariant(r.college)});
    }

    QTemporaryDir m_root;
    QStringList m_opened;
    bool m_canOpen = true;
};

TEST_F(CounsellingStatusTest, CountsEachBandPerPlaceWithSubtotalsAndTheOverallRow)
{
    add({1});
    add({300, "Daravuved", "GEN", true, true});
    add({301, "Orlev", "GEN", true, true, true, true, true, false, false, "5001"});
    add({900, "Orlev", "GEN", true, true, true, false, false, true, false, "5002"});
    add({901, "Orlev", "GEN", true, false, false, false, false, false, true});
    add({1000, "Orlev", "GEN", true, true, false, false, false, false, true});
    // Beyond the chosen To rank, of another counselling type, or not registered: never counted.
    add({1001});
    add({1200, "Daravuved"});
    add({5, "Orlev", "TFW"});
    add({6, "Orlev", "GEN", false});

    // Band rows go per place, then a subtotal per place over the whole range, then the "All" row.
    // FrRank and ToRank are the lowest and highest rank in the group, as band 004 shows with 901
    // and 1000. Rank 901 is held but not verified, so it counts under HoldR, while 1000 is
    // verified and counts under HoldV. Cancelled rank 900 counts neither as allotted nor under its
    // college 5002.
    const std::vector<QStringList> rows = CounsellingStatusStore(connection).status("GEN", "00001", "01000", 300);

    //            SN     band               place        Fr    To     Regd Ver Allot Paid Ord HoldR HoldV Canc 5001 5002
    const std::vector<QStringList> expected = {
        {"001", "00001 - 00300", "Orlev", "1", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "0"},
        {"001", "00001 - 00300", "Daravuved", "300", "300", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0"},
        {"002", "00301 - 00600", "Orlev", "301", "301", "1", "1", "1", "1", "1", "0", "0", "0", "1", "0"},
        {"003", "00601 - 00900", "Orlev", "900", "900", "1", "1", "0", "0", "0", "0", "0", "1", "0", "0"},
        {"004", "00901 - 01000", "Orlev", "901", "1000", "2", "1", "0", "0", "0", "1", "1", "0", "0", "0"},
        {"005", "00001 - 01000", "Orlev", "1", "1000", "5", "3", "1", "1", "1", "1", "1", "1", "1", "0"},
        {"005", "00001 - 01000", "Daravuved", "300", "300", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0"},
        {"006", "00001 - 01000", "All", "1", "1000", "6", "4", "1", "1", "1", "1", "1", "1", "1", "0"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(CounsellingStatusTest, ARangeWithoutRecordsGivesTheOverallRowAlone)
{
    add({4000});
    // A width of 50 over 1..500 gives ten bands. The unused subtotal number 011 is skipped, the
    // overall row is numbered 012, and its counts are blank rather than zero.
    const std::vector<QStringList> rows = CounsellingStatusStore(connection).status("GEN", "00001", "00500", 50);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], QStringList({"012", "00001 - 00500", "All", "", "", "", "", "", "", "", "", "", "", "", ""}));
}

class HistoryFormTest : public CounsellingStatusTest {
protected:
    // The width is an index into list(2), not a value. fromChosen must run before the To rank is
    // looked up, because it fills list(1). Text that is not found selects index -1.
    void choose(frmhistory& form, const QString& from, const QString& to, int width)
    {
        QComboBox* f = form.list(0);
        f->setCurrentIndex(f->findText(from));
        form.fromChosen();
        form.list(1)->setCurrentIndex(form.list(1)->findText(to));
        form.list(2)->setCurrentIndex(width);
    }
};

TEST_F(HistoryFormTest, TheMenuItemOpensTheForm)
{
    MdiMainMenu window(terminal, settings, connection);
    // Triggering the N2K control must open exactly one MDI child, and that child must be the form.
    window.control(QStringLiteral("N2K"))->trigger();
    const auto children = window.mdiArea()->subWindowList();
    ASSERT_EQ(children.size(), 1);
    auto* form = qobject_cast<frmhistory*>(children.front()->widget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Counselling Status . . .");
}

TEST_F(HistoryFormTest, ActivationResetsTheListsAndAFromClickFillsTheToList)
{
    frmhistory form(formContext());
    form.formActivate();
    choose(form, "00001", "00500", 3);
    // A second activation must undo the earlier choice. From keeps its 19 entries with nothing
    // selected, To is emptied and the width returns to its first entry.
    form.formActivate();

    EXPECT_EQ(form.list(0)->count(), 19);
    EXPECT_EQ(form.list(0)->currentIndex(), -1);
    EXPECT_EQ(form.list(1)->count(), 0);
    EXPECT_EQ(form.list(2)->currentText(), "50");

    form.list(0)->setCurrentIndex(form.list(0)->findText("06751"));
    // Emitting activated goes through the form's own signal connection instead of calling
    // fromChosen directly. From 06751 yields six ends, starting at 07500 and with none selected.
    emit form.list(0)->activated(form.list(0)->currentIndex());
    EXPECT_EQ(form.list(1)->count(), 6);
    EXPECT_EQ(form.list(1)->itemText(0), "07500");
    EXPECT_EQ(form.list(1)->currentIndex(), -1);
}

TEST_F(HistoryFormTest, ViewFillsTheGridAndShadesTheTotals)
{
    // Ranks 10 (Orlev) and 20 (Daravuved) fall in band 00001-00100 and rank 120 falls in the next
    // band, so there are three band rows.
    add({10});
    add({20, "Daravuved"});
    add({120});
    frmhistory form(formContext());
    form.formActivate();
    // Index 1 of the width list is 100, so 1..500 is cut into five bands, and only two of them
    // hold records.
    choose(form, "00001", "00500", 1); // width 100
    test::MessageRecorder recorder;
    form.ShowCounsellingStatus();

    EXPECT_TRUE(recorder.texts().isEmpty());
    const FlexGrid* grid = form.grid();
    // Heading, three band rows, two place subtotals, the overall row.
    ASSERT_EQ(grid->rows(), 7);
    ASSERT_EQ(grid->cols(), 15);
    QStringList headings;
    for (int c = 0; c < grid->cols(); ++c)
        headings << grid->textMatrix(0, c);
    // The last two columns are the per-college admission counts.
    EXPECT_EQ(headings, QStringList({"SN", "Rank Band", "Place", "FrRank", "ToRank", "Regd", "Verified", "Allotted",
                                     "Paid", "AdmOrd", "OnHoldR", "OnHoldV", "Cancelled", "AdmOrlev", "AdmDRUV"}));
    EXPECT_EQ(grid->textMatrix(6, 2), "All");
    EXPECT_EQ(grid->textMatrix(6, 1), "00001 - 00500");
    // Every bold heading reads whole as its cell lays it out.
    for (int c = 0; c < grid->cols(); ++c)
        EXPECT_GE(grid->columnWidth(c), grid->cellTextWidth(0, c)) << headings.at(c).toStdString();
    // Row 3 is a plain band row, rows 4 and 5 are the bold place subtotals on the frame colour,
    // and row 6 is the bold overall row on the form colour. All are checked on the Regd column.
    const struct {
        int row;
        bool bold;
        QColor colour;
    } shading[] = {
        {3, false, QColor()},
        {4, true, kFrameColour},
        {5, true, kFrameColour},
        {6, true, kFormColour},
    };
    for (const auto& s : shading) {
        EXPECT_EQ(grid->cellFont(s.row, 5).bold(), s.bold) << s.row;
        if (s.colour.isValid()) {
            EXPECT_EQ(grid->cellBackground(s.row, 5), s.colour) << s.row;
        }
    }
}

TEST_F(HistoryFormTest, RefusesAViewWithoutAWidthOrARange)
{
    const struct {
        const char* name;
        // With an empty From, findText selects nothing in list(0).
        const char* from; // "": none chosen
        const char* to;
        int width;
        QString message;
    } cases[] = {
        {"no width", "00001", "00500", -1, "Select Range"},
        {"no range", "", "", 0, "Select the From rank of the Rank Range!!"},
        {"no To rank", "00001", "", 0, "Select the To rank of the Rank Range!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frmhistory form(formContext());
        form.formActivate();
        choose(form, QLatin1String(c.from), QLatin1String(c.to), c.width);
        // fromChosen may still fill the To list when no From is chosen, so it is cleared to make
        // the no-range case have neither rank.
        if (!*c.from)
            form.list(1)->clear();
        test::MessageRecorder recorder;
        form.ShowCounsellingStatus();
        EXPECT_EQ(recorder.texts(), QStringList{c.message});
        // A refused view leaves the grid with no rows at all.
        EXPECT_EQ(form.grid()->rows(), 0);
    }
}

TEST_F(HistoryFormTest, ExportWritesTheGridAsTextBelowTheInstitutionsHeader)
{
    terminal.univName = QStringLiteral("Orlev & Daravuved University");
    terminal.univAdd1 = QStringLiteral("Main Road");
    terminal.univAdd2 = QStringLiteral("Orlev");
    // A place that looks like a formula must reach the sheet as plain text.
    add({10, "=SUM(A1:A2)"});
    frmhistory form(formContext());
    form.formActivate();
    choose(form, "00001", "00500", 1);
    form.ShowCounsellingStatus();

    const WorkbookOutcome outcome = form.ExportCounsellingStatus();

    ASSERT_TRUE(outcome.ok()) << outcome.description.toStdString();
    EXPECT_EQ(m_opened, QStringList{outcome.filePath});
    const auto file = test::openXlsx(outcome.filePath);
    ASSERT_TRUE(file);
    const test::XlsxSheet& sheet = file->sheets.front();
    const FlexGrid* grid = form.grid();
    for (int i = 0; i < grid->rows(); ++i) {
        // Grid column 0 (SN) is not exported, so grid column j lands in sheet column j and the
        // sheet starts with Rank Band in A1.
        for (int j = 1; j < grid->cols(); ++j) {
            const QString ref = test::cellReference(i + 1, j);
            const test::XlsxCell* cell = sheet.cell(ref);
            ASSERT_NE(cell, nullptr) << ref.toStdString();
            EXPECT_EQ(cell->kind, grid->textMatrix(i, j).isEmpty() ? test::XlsxCell::Kind::Blank
                                                                   : test::XlsxCell::Kind::Text)
                << ref.toStdString();
            EXPECT_EQ(cell->value, grid->textMatrix(i, j)) << ref.toStdString();
            // Every cell uses the text number format, and only the heading row is bold.
            EXPECT_EQ(file->style(*cell).numberFormat, "@") << ref.toStdString();
            EXPECT_EQ(file->style(*cell).bold, i == 0) << ref.toStdString();
        }
    }
    EXPECT_EQ(sheet.text("A1"), "Rank Band");
    EXPECT_EQ(sheet.text("B1"), "Place");
    EXPECT_EQ(sheet.text("B2"), "=SUM(A1:A2)");
    // Fourteen grid columns fill A to N, so O1 stays empty.
    EXPECT_EQ(sheet.cell("O1"), nullptr);
    // The ampersand in the university name is doubled because a single & starts a header code. The
    // header centres the name, the address and the chosen rank range.
    EXPECT_EQ(sheet.header, QStringLiteral("&C&\"Arial,Bold\"&14Orlev && Daravuved University&\"Arial,Regular\"&10\n"
                                           "Main Road, Orlev&\"Arial,Bold\"&12\nRank Range : 00001 - 00500"));
    EXPECT_EQ(sheet.footer, QStringLiteral("&C&P of &N"));
    // Sheet row 1 repeats as the print title on every page.
    EXPECT_EQ(file->definedNames.value(QStringLiteral("_xlnm.Print_Titles")), QStringLiteral("Sheet1!$1:$1"));
    const auto setup = sheet.elements.value(QStringLiteral("pageSetup"));
    EXPECT_EQ(setup.value(QStringLiteral("paperSize")), "9");
    EXPECT_NE(setup.value(QStringLiteral("orientation")), "landscape");
    const auto margins = sheet.elements.value(QStringLiteral("pageMargins"));
    EXPECT_EQ(margins.value(QStringLiteral("left")), "0.1");
    EXPECT_EQ(margins.value(QStringLiteral("top")), "0.9");
    EXPECT_EQ(margins.value(QStringLiteral("header")), "0.25");
    EXPECT_EQ(margins.value(QStringLiteral("footer")), "0.2");
    // Gridlines are printed, and the margins leave room for the three-line header.
    EXPECT_EQ(sheet.elements.value(QStringLiteral("printOptions")).value(QStringLiteral("gridLines")), "1");
}

// A terminal without a spreadsheet program: the export is written and the operator is told where.
TEST_F(HistoryFormTest, AnExportNothingCouldShowIsNamedToTheOperator)
{
    add({10});
    frmhistory form(formContext());
    form.formActivate();
    choose(form, "00001", "00500", 1);
    form.ShowCounsellingStatus();
    // The same grid is exported twice. When the hook reports that the file could be opened nothing
    // is said, and when it could not, a single message ends with the file's path.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "shown" : "no spreadsheet program");
        m_canOpen = opens;
        test::MessageRecorder recorder;
        const WorkbookOutcome outcome = form.ExportCounsellingStatus();
        ASSERT_TRUE(outcome.ok()) << outcome.description.toStdString();
        if (opens) {
            EXPECT_TRUE(recorder.texts().isEmpty());
        } else {
            ASSERT_EQ(recorder.texts().size(), 1);
            EXPECT_TRUE(recorder.texts().at(0).endsWith(outcome.filePath)) << recorder.texts().at(0).toStdString();
        }
    }
}

} // namespace
} // namespace counsel
