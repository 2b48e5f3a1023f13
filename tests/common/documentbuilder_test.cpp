/*
 * Tests DocumentBuilder and the free document helpers beside it with table-driven gtest cases,
 * each run under SCOPED_TRACE. A fixture makes a temporary program folder and a terminal and
 * settings that hold known passwords and a year. Each test turns these into a DocumentSetup,
 * builds a document through the builder's typing calls, and then inspects either the laid-out
 * content (paragraphs, runs, tables, pictures, pages) or the PDF it prints or saves. Layout
 * heights are checked against one font line per point of size, with a small tolerance. Saved files
 * are reopened with each password to see what that password unlocks.
 */
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "common/db.h"
#include "common/errorbox.h"
#include "common/settings.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/startup.h"
#include "support/messagerecorder.h"
#include "support/pdffile.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace counsel {
namespace {

// The fixture stores these two passwords in its settings. The save tests reopen each file with
// them to find which one opens it and which one gives owner rights. The decrypted file must
// contain neither of them.
constexpr auto kOpenPassword = "open-test-1";
// A single line of Calibri, per point of its size, as the papers were designed with it: the
// font's ascent and descent (1950 + 550 of 2048 units), without its line gap. Carlito, which
// stands for it, has the same metrics; its hinting at the layout's resolution is within 0.1 pt.
constexpr double kCalibriLine = 2500.0 / 2048.0;
// How far, in points, a laid-out height may stray from kCalibriLine × size × spacing. Checks that
// span several lines or rows multiply it by that count.
constexpr double kLineTolerance = 0.1;
// Thickness, in points, counted for each horizontal table rule. A table of n rows has n + 1 rules,
// so two single 11 pt rows come to about 2 × 13.43 + 3 × 0.5 = 28.4 pt.
constexpr double kRulePoints = 0.5;
constexpr auto kWritePassword = "write-test-22";
// Margins in inches for every builder in this file. The rule-scanning test turns its left and top
// members into points by multiplying by 72.
const PageMargins kRegistrationMargins{0.8, 0.8, 0.5, 0.5};

// Writes a 40 × 50 dark blue JPEG and creates any missing parent folders first. A failing ASSERT
// here returns from this helper only, not from the calling test.
void writeImage(const QString& path)
{
    QImage image(40, 50, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(image.save(path, "JPG"));
}

// Each test gets a new fixture, so every test starts from its own temporary folder and default
// terminal and settings values.
class DocumentBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Only the two passwords and the year are changed from the defaults. Tests change further
        // members themselves before they build a DocumentSetup from them.
        m_terminal = TerminalContext{};
        m_settings = Settings{};
        m_settings.documentOpenPassword = QString::fromLatin1(kOpenPassword);
        m_settings.documentWritePassword = QString::fromLatin1(kWritePassword);
        // The year shows at the end of the header title line, which is why header expectations end
        // in "- 2025".
        m_terminal.year = QStringLiteral("2025");
        // The header logo is looked for in this folder as ms.jpg. When no document folder is set,
        // saved files go into its Document subfolder, as the password test's expected path shows.
        m_program = m_folder.filePath(QStringLiteral("program"));
        ASSERT_TRUE(QDir().mkpath(m_program));
    }

    // A document shaped like the registration form: header, title, a few lines, footer.
    std::unique_ptr<DocumentBuilder> smallDocument(bool withSecondPage = false)
    {
        // documentSetup reads m_terminal and m_settings when this runs, so a test must change them
        // before calling this helper. The failing-save case sets its folder before the call for
        // exactly this reason.
        auto builder = std::make_unique<DocumentBuilder>(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder->addHeaderBlock({CellAlign::Top, 0.7, 2.3, false, QString()});
        builder->beginBody(QStringLiteral("REGISTRATION FORM"));
        builder->setBold(false);
        builder->setUnderline(false);
        builder->setAlignment(Align::Justify);
        builder->typeText(QStringLiteral("Name\t\t\t: ASHA RAO"));
        builder->typeParagraph();
        // A page break here gives the two-page document that the save, print and preview tests
        // expect, with header and footer on each page.
        if (withSecondPage) {
            builder->pageBreak();
            builder->typeText(QStringLiteral("Second page"));
            builder->typeParagraph();
        }
        // The declaration and the stamp line go into the footer story, which is repeated on every
        // saved page.
        builder->moveTo(Story::Footer);
        builder->setAlignment(Align::Justify);
        builder->typeText(QStringLiteral("DECLARATION BY THE CANDIDATE"));
        builder->typeParagraph();
        // The five parts come out as one line: the date text, then User, Place and Comp. labels,
        // comma-separated, as the saved-document test expects.
        builder->typeStampLine({QStringLiteral("Registration Details - Date : "), QStringLiteral("01/06/2025"),
                                QStringLiteral("clerk"), QStringLiteral("Pune"), QStringLiteral("T01")});
        // Switches back to the body so that anything the caller types next lands in the body, not
        // the footer.
        builder->moveTo(Story::Body);
        return builder;
    }

    // Removed with everything in it when the fixture is destroyed, so leftover files never cross
    // between tests.
    QTemporaryDir m_folder;
    QString m_program;
    // The terminal and the settings the documents are made for.
    TerminalContext m_terminal;
    // Passwords and the document folder set here reach a builder only through documentSetup.
    Settings m_settings;
};

TEST_F(DocumentBuilderTest, HeaderBlockShowsLogoAndYearOnlyWhenTheLogoExists)
{
    struct Case {
        const char* name;
        bool logo;
        bool emptyLineAbove;
        QStringList cellLines;
        int pictures;
    };
    // With the logo, the cell holds an empty line for the picture, a second empty line, and the
    // title with the year. Without the logo, only one empty line remains and there is no title.
    // emptyLineAbove adds one more empty line at the top in either case.
    const std::vector<Case> cases = {
        {"logo in the program folder", true, false, {"", "", "KESTO ADMISSIONS - 2025"}, 1},
        {"logo missing", false, false, {""}, 0},
        {"empty line above the logo", true, true, {"", "", "", "KESTO ADMISSIONS - 2025"}, 1},
        {"empty line above, logo missing", false, true, {"", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logo = QDir(m_program).filePath(QStringLiteral("ms.jpg"));
        // Removed first so that a logo written by an earlier case cannot show up in a case that
        // expects none.
        QFile::remove(logo);
        if (c.logo)
            writeImage(logo);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.addHeaderBlock({CellAlign::Top, 0.7, 2.3, c.emptyLineAbove, QString()});
        const DocumentContent content = builder.content();

        const QList<Table> tables = content.tables(Story::Header);
        ASSERT_EQ(tables.size(), 1);
        const Table& header = tables.first();
        EXPECT_EQ(header.rows, 1);
        EXPECT_EQ(header.columns, 1);
        // These are the same flags the border test calls "rule below only".
        EXPECT_EQ(header.borders, (Borders{false, false, true, false, false, false}));
        EXPECT_EQ(header.cellAlignment, CellAlign::Top);
        ASSERT_EQ(header.cells.size(), 1);
        EXPECT_EQ(header.cells.first().lines, c.cellLines);

        const QList<Picture> pictures = content.pictures(Story::Header);
        ASSERT_EQ(pictures.size(), c.pictures);
        if (c.logo) {
            EXPECT_EQ(pictures.first().source, logo);
            // The header block gives the logo's size in inches (0.7 high, 2.3 wide). It is placed
            // at 72 points per inch, so 50.4 × 165.6 pt.
            EXPECT_NEAR(pictures.first().heightPoints, 0.7 * 72, 0.01);
            EXPECT_NEAR(pictures.first().widthPoints, 2.3 * 72, 0.01);
            const Paragraph& title = header.cells.first().paragraphs.last();
            EXPECT_EQ(title.alignment, Align::Centre);
            EXPECT_EQ(title.format, (TextFormat{"Carlito", 12, true, false}));
        }
        if (c.emptyLineAbove) {
            // The empty line is typed before the header's font is set, and takes its height.
            const Paragraph& above = header.cells.first().paragraphs.first();
            EXPECT_EQ(above.alignment, Align::Justify);
            EXPECT_EQ(above.format, (TextFormat{"Carlito", 11, false, false}));
            // At 11 pt this is 1.2207 × 11 ≈ 13.43 pt.
            EXPECT_NEAR(above.heightPoints, kCalibriLine * 11, kLineTolerance);
        }
        // A header block adds nothing to the body story.
        EXPECT_TRUE(content.lines(Story::Body).join(QString()).isEmpty());
    }
}

TEST_F(DocumentBuilderTest, TitleCarriesTheCounsellingDescriptionWhenSet)
{
    struct Case {
        const char* name;
        QString description;
        QString title;
    };
    // beginBody adds the terminal's round description in parentheses after the title. With no
    // description the title stands alone.
    const std::vector<Case> cases = {
        {"with description", QStringLiteral("UG Round 2"), QStringLiteral("REGISTRATION FORM (UG Round 2)")},
        {"without description", QString(), QStringLiteral("REGISTRATION FORM")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_terminal.counDesc = c.description;
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.beginBody(QStringLiteral("REGISTRATION FORM"));
        const Paragraph title = builder.content().paragraphs().first();
        EXPECT_EQ(title.text, c.title);
        // The title is bold and underlined at 12 pt unless beginBody is given a size, centred,
        // with 1.2 lines of spacing.
        EXPECT_EQ(title.format, (TextFormat{"Carlito", 12, true, true}));
        EXPECT_EQ(title.alignment, Align::Centre);
        EXPECT_DOUBLE_EQ(title.lineSpacingLines, 1.2);
    }
}

TEST_F(DocumentBuilderTest, FormatsHoldUntilSwitchedAndFontsMapToInstalledTwins)
{
    DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
    // The second argument overrides the title's size. The title's format then stays in force for
    // later paragraphs until a setter changes it.
    builder.beginBody(QStringLiteral("ACKNOWLEDGEMENT"), 14);
    builder.typeText(QStringLiteral("still title format"));
    builder.typeParagraph();
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);
    builder.typeText(QStringLiteral("Rank No.\t\t: "));
    builder.setBold(true);
    builder.typeText(QStringLiteral("0042"));
    builder.typeParagraph();
    builder.setFont(QStringLiteral("Arial"));
    builder.setSize(9);
    builder.setAlignment(Align::Right);
    builder.typeText(QStringLiteral("small print"));
    // typeParagraph(2) ends "small print" and adds one empty paragraph, then leaves a new one
    // open. content() lists that open paragraph too, which makes six.
    builder.typeParagraph(2);

    const QList<Paragraph> paragraphs = builder.content().paragraphs();
    ASSERT_EQ(paragraphs.size(), 6);
    struct Expected {
        const char* name;
        QString text;
        TextFormat format;
        Align alignment;
    };
    // A paragraph reports the format in force when it began. So the bold switched on for "0042"
    // shows only in its second run, while the paragraphs after the font switch start with bold
    // already on.
    const std::vector<Expected> expected = {
        {"title", "ACKNOWLEDGEMENT", {"Carlito", 14, true, true}, Align::Centre},
        {"title format holds", "still title format", {"Carlito", 14, true, true}, Align::Centre},
        {"plain label, bold value", "Rank No.\t\t: 0042", {"Carlito", 14, false, false}, Align::Justify},
        {"Arial becomes Liberation Sans", "small print", {"Liberation Sans", 9, true, false}, Align::Right},
        {"blank line keeps the format", "", {"Liberation Sans", 9, true, false}, Align::Right},
        {"the paragraph being typed", "", {"Liberation Sans", 9, true, false}, Align::Right},
    };
    for (qsizetype i = 0; i < qsizetype(expected.size()); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(paragraphs[i].text, expected[i].text);
        EXPECT_EQ(paragraphs[i].format, expected[i].format);
        EXPECT_EQ(paragraphs[i].alignment, expected[i].alignment);
    }
    // The bold switch in the middle of the line splits the paragraph into a plain label run and a
    // bold value run.
    ASSERT_EQ(paragraphs[2].runs.size(), 2);
    EXPECT_TRUE(paragraphs[2].runs[1].format.bold);
    EXPECT_EQ(paragraphs[2].runs[1].text, QStringLiteral("0042"));
}

TEST_F(DocumentBuilderTest, TableCellsWidthsAndMergedCells)
{
    DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
    TableLayout layout;
    layout.rows = 3;
    // Each column gives its width in inches and the alignment its body cells take. Heading cells
    // are centred whatever their column's alignment.
    layout.columns = {{1.5, Align::Left}, {2.0, Align::Centre}, {1.0, Align::Right}};
    layout.headingRow = true;
    // Each merge gives row, column, row span and column span. The first joins row 1's first two
    // columns, and the second joins column 2 of rows 1 and 2. Text given for covered cells is
    // dropped.
    layout.merges = {{1, 0, 1, 2}, {1, 2, 2, 1}};
    builder.addTable(layout, {{"Fee", "Mode", "Amount"},
                              {"Tuition", "covered by the merge", "12,000"},
                              {"Cash", "DD", "covered by the merge"}});
    builder.typeText(QStringLiteral("after the table"));

    const DocumentContent content = builder.content();
    const QList<Table> tables = content.tables();
    ASSERT_EQ(tables.size(), 1);
    const Table& table = tables.first();
    EXPECT_EQ(table.rows, 3);
    EXPECT_EQ(table.columns, 3);
    EXPECT_EQ(table.columnWidthsInches, (QList<double>{1.5, 2.0, 1.0}));
    // When no borders are given, every rule is single and cells are centred vertically.
    EXPECT_EQ(table.borders, Borders{});
    EXPECT_EQ(table.cellAlignment, CellAlign::Centre);

    struct CellCase {
        const char* name;
        int row, column;
        QString text;
        int rowSpan, columnSpan;
        bool bold;
        Align alignment;
    };
    const std::vector<CellCase> cells = {
        {"heading bold and centred", 0, 0, "Fee", 1, 1, true, Align::Centre},
        {"heading last column", 0, 2, "Amount", 1, 1, true, Align::Centre},
        {"merged across two columns", 1, 0, "Tuition", 1, 2, false, Align::Left},
        {"covered cell is the merged one", 1, 1, "Tuition", 1, 2, false, Align::Left},
        {"merged down two rows", 1, 2, "12,000", 2, 1, false, Align::Right},
        {"covered by the downward merge", 2, 2, "12,000", 2, 1, false, Align::Right},
        {"plain cell, column alignment", 2, 1, "DD", 1, 1, false, Align::Centre},
    };
    for (const CellCase& c : cells) {
        SCOPED_TRACE(c.name);
        // For a covered position, cellAt returns the merged cell. That is why the 9 grid positions
        // hold only 7 cells: each merge covers one position.
        const TableCell* cell = table.cellAt(c.row, c.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(), c.text);
        EXPECT_EQ(cell->rowSpan, c.rowSpan);
        EXPECT_EQ(cell->columnSpan, c.columnSpan);
        EXPECT_EQ(cell->paragraphs.first().format.bold, c.bold);
        EXPECT_EQ(cell->paragraphs.first().alignment, c.alignment);
    }
    EXPECT_EQ(table.cells.size(), 7);
    // Text typed after addTable lands in a paragraph below the table, not in a cell.
    EXPECT_EQ(content.lines().last(), QStringLiteral("after the table"));
}

TEST_F(DocumentBuilderTest, LinesAreTheFontsHeightTimesTheirSpacing)
{
    struct Case {
        const char* name;
        double size;
        double spacing;
        QString text;
        double points;
    };
    // Each height is kCalibriLine × size × spacing. For example, 12 pt at 1.2 lines gives 1.2207 ×
    // 12 × 1.2 = 17.58 pt. An empty paragraph still takes a full line.
    const std::vector<Case> cases = {
        {"11 pt single", 11, 1.0, "Document details:", 13.43},
        {"12 pt single", 12, 1.0, "Name", 14.65},
        {"11 pt at 1.2 lines", 11, 1.2, "Queue No. : 7", 16.11},
        {"12 pt at 1.2 lines", 12, 1.2, "REGISTRATION FORM", 17.58},
        {"empty 11 pt paragraph", 11, 1.0, "", 13.43},
        {"empty 3 pt spacer", 3, 1.2, "", 4.39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        builder.setSize(c.size);
        builder.setLineSpacing(c.spacing);
        // Three ended paragraphs plus the one left open by the last typeParagraph make the four
        // counted below.
        for (int i = 0; i < 3; ++i) {
            builder.typeText(c.text);
            builder.typeParagraph();
        }
        const QList<Paragraph> paragraphs = builder.content().paragraphs();
        ASSERT_EQ(paragraphs.size(), 4);
        EXPECT_NEAR(paragraphs[0].heightPoints, c.points, kLineTolerance);
        EXPECT_NEAR(paragraphs[0].heightPoints, kCalibriLine * c.size * c.spacing, kLineTolerance);
        // Identical paragraphs must lay out to exactly the same height.
        EXPECT_DOUBLE_EQ(paragraphs[1].heightPoints, paragraphs[0].heightPoints);
    }

    // A wrapped paragraph: every line the same height.
    DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
    builder.setFont(QStringLiteral("Calibri"));
    // No size is set, so the default 11 pt applies. The text is long enough to wrap within the
    // margins.
    builder.typeText(QString(QStringLiteral("the declaration goes on and on ")).repeated(12));
    const double wrapped = builder.content().paragraphs().first().heightPoints;
    // Rounding the height divided by one line's height gives the line count. For example, 40.3 /
    // 13.43 rounds to 3.
    const double lines = std::round(wrapped / (kCalibriLine * 11));
    EXPECT_GE(lines, 2);
    EXPECT_NEAR(wrapped, lines * kCalibriLine * 11, lines * kLineTolerance);
}

TEST_F(DocumentBuilderTest, TableRowsHoldTheirTextWithoutRoomAboveOrBelow)
{
    struct Case {
        const char* name;
        double spacing; // of the paragraph the table is added at
        QList<QStringList> rows;
    };
    const std::vector<Case> cases = {
        {"one row", 1.0, {{"Sl. No.", "Documents"}}},
        {"heading and three rows", 1.0, {{"Sl. No.", "Documents"}, {"1", "10th"}, {"2", "12th"}, {"3", "TC"}}},
        {"heading and an empty row", 1.0, {{"Sl. No.", "Documents"}, {"", ""}}},
        {"rows take the spacing where the table was added", 1.2, {{"Sl. No.", "Documents"}, {"1", "10th"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        builder.setSize(11);
        builder.setBold(true);
        builder.setLineSpacing(c.spacing);
        TableLayout layout;
        // Every given row becomes a table row, including the empty one.
        layout.rows = int(c.rows.size());
        layout.columns = {{1.0, Align::Centre}, {3.0, Align::Left}};
        builder.addTable(layout, c.rows);
        const Table table = builder.content().tables().first();
        const double rows = double(c.rows.size());
        // Rows carry no padding. Each is one line at the spacing current where the table was
        // added, plus the n + 1 rules. For example, four rows at 1.0 give 4 × 13.43 + 5 × 0.5 ≈
        // 56.2 pt.
        EXPECT_NEAR(table.heightPoints, rows * kCalibriLine * 11 * c.spacing + (rows + 1) * kRulePoints,
                    rows * kLineTolerance);
    }
}

TEST_F(DocumentBuilderTest, EmptyParagraphBelowATableTakesALine)
{
    struct Case {
        const char* name;
        bool textBelow; // something typed into the paragraph below the table
    };
    const std::vector<Case> cases = {{"empty paragraph below", false}, {"text below", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        builder.typeText(QStringLiteral("Document details:"));
        TableLayout layout;
        layout.rows = 2;
        layout.columns = {{1.0, Align::Centre}, {3.0, Align::Left}};
        layout.headingRow = true;
        // "Document details:" is still open when the table is added, so it stays in its own
        // paragraph above the table.
        builder.addTable(layout, {{"Sl. No.", "Documents"}, {"", ""}});
        if (c.textBelow)
            builder.typeText(QStringLiteral("DD / Cheque / UPI Details"));
        builder.typeParagraph();
        builder.typeText(QStringLiteral("Category\t: General Merit"));
        const QList<Paragraph> paragraphs = builder.content().paragraphs();
        // Only body paragraphs are counted, not cell paragraphs: the line above, the one below the
        // table, and the category line.
        ASSERT_EQ(paragraphs.size(), 3);
        EXPECT_EQ(paragraphs[1].text, c.textBelow ? QStringLiteral("DD / Cheque / UPI Details") : QString());
        // The paragraph below the table keeps a full 11 pt line even when nothing is typed into
        // it.
        EXPECT_NEAR(paragraphs[1].heightPoints, kCalibriLine * 11, kLineTolerance);
        EXPECT_EQ(paragraphs[2].text, QStringLiteral("Category\t: General Merit"));
    }
}

// A table in the middle of a paper leaves the spacing of the paragraphs around it as it was:
// every line below it keeps its 1.2 lines (16.1 pt at 11 pt), not one line.
TEST_F(DocumentBuilderTest, ParagraphsBelowATableKeepTheirSpacing)
{
    struct Case {
        const char* name;
        double spacing;
        bool typedTable; // beginTable ... endTable rather than addTable
    };
    const std::vector<Case> cases = {{"1.2 lines, added table", 1.2, false},
                                     {"1.2 lines, typed table", 1.2, true},
                                     {"single lines", 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        builder.setSize(11);
        builder.setLineSpacing(c.spacing);
        builder.typeText(QStringLiteral("Payment details:"));
        builder.typeParagraph();
        TableLayout layout;
        layout.rows = 2;
        layout.columns = {{1.0, Align::Centre}, {3.0, Align::Left}};
        // A typed table is filled cell by cell, with nextCell moving on across each row. Only
        // three of its four cells get text before endTable.
        if (c.typedTable) {
            builder.beginTable(layout);
            builder.typeText(QStringLiteral("Sl. No."));
            builder.nextCell();
            builder.typeText(QStringLiteral("Bank"));
            builder.nextCell();
            builder.typeText(QStringLiteral("1"));
            builder.endTable();
        } else {
            builder.addTable(layout, {{"Sl. No.", "Bank"}, {"1", "State Bank"}});
        }
        builder.typeText(QStringLiteral("Received the amount of Rs One Lakh only."));
        builder.typeParagraph();
        builder.typeText(QStringLiteral("Date: 02/07/2026"));
        builder.typeParagraph();
        builder.typeText(QStringLiteral("Receiver's Signature"));
        const QList<Paragraph> paragraphs = builder.content().paragraphs();
        ASSERT_EQ(paragraphs.size(), 5);
        // Index 0 is the first line and index 1 is the empty paragraph that was open when the
        // table was added. The three lines typed below the table start at index 2.
        for (int i = 2; i < paragraphs.size(); ++i) {
            SCOPED_TRACE(paragraphs[i].text.toStdString());
            EXPECT_DOUBLE_EQ(paragraphs[i].lineSpacingLines, c.spacing);
            EXPECT_NEAR(paragraphs[i].heightPoints, kCalibriLine * 11 * c.spacing, kLineTolerance);
        }
    }
}

// A value too long to follow its label on the line breaks onto the next line; the label is not
// stretched letter by letter to fill the line it is left on.
TEST_F(DocumentBuilderTest, ALongValueNeverSpreadsItsLabelsLetters)
{
    struct Case {
        const char* name;
        QString text;
    };
    // One unbroken word, too long to share a line with its label at 12 pt.
    const QString address = QStringLiteral("averyveryverylongaddressofthestudentwithoutanyblank@exampleuniv.edu");
    const std::vector<Case> cases = {
        {"a label set off by tabs", QStringLiteral("Email\t\t\t: ") + address},
        {"a label set off by a space", QStringLiteral("Email : ") + address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        builder.setSize(12);
        builder.setAlignment(Align::Justify);
        builder.typeText(c.text);
        builder.typeParagraph();
        builder.typeText(QString(QStringLiteral("an ordinary justified line of words ")).repeated(6));
        builder.typeParagraph();
        const QList<Paragraph> paragraphs = builder.content().paragraphs();
        ASSERT_GE(paragraphs.size(), 2);
        EXPECT_EQ(paragraphs[0].alignment, Align::Justify);

        const QString output = m_folder.filePath(QStringLiteral("long.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(output);
        // Collects the messages shown while it lives, so a print problem is recorded rather than
        // shown.
        test::MessageRecorder messages;
        ASSERT_TRUE(builder.print(printer, 1, false));
        // value_or falls back to a default PdfFile when the printed file cannot be opened, so the
        // checks below still run.
        const QString text = test::openPdf(output).value_or(test::PdfFile{}).text();
        EXPECT_TRUE(text.contains(QStringLiteral("Email"))) << text.toStdString();
        // A label stretched letter by letter would appear in the extracted text with a space
        // between each letter.
        EXPECT_FALSE(text.contains(QStringLiteral("E m a i l"))) << text.toStdString();
        // The ordinary paragraph is still justified: its words are spread, not its letters.
        EXPECT_TRUE(text.contains(QStringLiteral("ordinary"))) << text.toStdString();
    }
}

TEST_F(DocumentBuilderTest, TableRowsNeverBreakAcrossPages)
{
    // Rows of one, two and three lines, pushed down line by line so that the page ends at
    // every line of a row in turn.
    const QString wrapsTwice = QString(QStringLiteral("original seen and returned ")).repeated(7);
    const QString wrapsOnce = QString(QStringLiteral("original seen ")).repeated(7);
    int split = 0;
    // Each extra filler line moves the table's start down one 11 pt line, so across 36 to 48 lines
    // the page end falls at every line of the rows in turn.
    for (int filler = 36; filler <= 48; ++filler) {
        SCOPED_TRACE(filler);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.setFont(QStringLiteral("Calibri"));
        for (int i = 0; i < filler; ++i) {
            builder.typeText(QStringLiteral("filler line %1").arg(i));
            builder.typeParagraph();
        }
        TableLayout layout;
        layout.rows = 7;
        layout.columns = {{0.6, Align::Centre}, {2.0, Align::Left}, {2.0, Align::Left}};
        QList<QStringList> rows;
        // Row r gets a long middle cell when r % 3 == 1 (rows 2 and 5) and a long last cell when r
        // % 3 == 2 (rows 3 and 6). Every other cell holds short text or nothing.
        for (int r = 0; r < layout.rows; ++r)
            rows.append({QString::number(r + 1), r % 3 == 1 ? wrapsTwice : QStringLiteral("Marks Card"),
                         r % 3 == 2 ? wrapsOnce : QString()});
        builder.addTable(layout, rows);
        builder.typeText(QStringLiteral("after the table"));

        const Table table = builder.content().tables().first();
        QSet<int> pages;
        for (int r = 0; r < table.rows; ++r) {
            QSet<int> rowPages;
            for (int col = 0; col < table.columns; ++col) {
                for (const Paragraph& p : table.cellAt(r, col)->paragraphs) {
                    // Only paragraphs with text count towards the pages a row stands on.
                    if (p.text.isEmpty())
                        continue;
                    rowPages << p.firstPage << p.lastPage;
                }
            }
            // A row kept on one page leaves a single page number in its set. Two numbers mean the
            // row was split.
            EXPECT_EQ(rowPages.size(), 1) << "row " << r + 1 << " breaks across pages";
            pages += rowPages;
        }
        if (pages.size() > 1)
            ++split;
    }
    // At least 8 of the 13 filler counts must put the table across the page end; otherwise the
    // check above never met a page boundary.
    EXPECT_GE(split, 8) << "the page ends within the table in most of the cases";
}

// The horizontal rules a page draws across the column at `xPoints`, as their middles from the
// page's top, in points.
QList<double> rulesAcross(const QImage& page, double xPoints, int dotsPerPoint)
{
    QList<double> rules;
    // Column of pixels to scan. For example, 100 pt at 2 dots per point is x = 200.
    const int x = int(std::lround(xPoints * dotsPerPoint));
    int start = -1;
    // The loop runs one row past the bottom, so a run of ink that touches the page's last row is
    // still closed and recorded.
    for (int y = 0; y <= page.height(); ++y) {
        // A pixel counts as ink when its gray level is below 160.
        const bool ink = y < page.height() && qGray(page.pixel(x, y)) < 160;
        if (ink && start < 0)
            start = y;
        if (!ink && start >= 0) {
            // The middle of the run, in points. For example, ink in rows 100 to 102 ends at y =
            // 103, giving (100 + 103 − 1) / 2 / 2 = 50.5 pt.
            rules.append((start + y - 1) / 2.0 / dotsPerPoint);
            start = -1;
        }
    }
    return rules;
}

TEST_F(DocumentBuilderTest, ARowMovedToTheNextPageKeepsItsRulesAndTheRowAboveItsHeight)
{
    // The page ends at every point of a row in turn: a row of one line that no longer fits,
    // and rows of three lines whose first lines would still fit on the first page.
    struct Shape {
        const char* name;
        int everyNthWraps; // 0: every row one line
    };
    const std::vector<Shape> shapes = {{"rows of one line", 0}, {"every second row three lines", 2}};
    const QString wraps = QString(QStringLiteral("original seen and returned ")).repeated(5);
    // Pages are drawn at 2 dots per point, so a rule's middle is known to about half a point.
    // Checks allow 2 pt.
    constexpr int kDotsPerPoint = 2;
    constexpr double kTolerance = 2.0;
    // The table stands at the left margin; this column crosses the second column's rules and
    // no text.
    const double leftMargin = kRegistrationMargins.left * 72;
    // 0.6 in is the first column's width, 43.2 pt, so the scan runs 3 pt inside the second column.
    const double scanX = leftMargin + 0.6 * 72 + 3;
    const double bodyTop = kRegistrationMargins.top * 72;
    for (const Shape& shape : shapes) {
        int moved = 0;
        for (int lead = 1; lead <= 15; ++lead) {
            SCOPED_TRACE(testing::Message() << shape.name << ", lead " << lead << " pt");
            DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
            builder.setFont(QStringLiteral("Calibri"));
            // The first empty paragraph is 1 to 15 pt tall. It pushes everything below it down one
            // point per case, so the page end falls at every point of a row.
            builder.setSize(lead);
            builder.typeParagraph();
            builder.setSize(11);
            // Empty 11 pt paragraphs fill most of the first page before the table begins.
            builder.typeParagraph(50);
            TableLayout layout;
            layout.rows = 10;
            layout.rowAlignment = Align::Left;
            layout.columns = {{0.6, Align::Centre}, {2.0, Align::Left}, {2.0, Align::Left}};
            QList<QStringList> rows;
            for (int r = 0; r < layout.rows; ++r) {
                // With everyNthWraps 2, the odd-indexed rows (2, 4, 6, 8, 10) carry the long text.
                const bool wrapped = shape.everyNthWraps > 0 && r % shape.everyNthWraps == 1;
                rows.append({QString::number(r + 1), QStringLiteral("Marks Card"), wrapped ? wraps : QString()});
            }
            builder.addTable(layout, rows);

            // Each row's page and the height of its content, from the layout.
            const Table table = builder.content().tables().first();
            ASSERT_EQ(table.rows, layout.rows);
            QList<int> rowPage;
            QList<double> rowHeight;
            // A row's height is its tallest cell, each cell being the sum of its paragraphs. The
            // row's page is the last page any of its paragraphs reaches.
            for (int r = 0; r < table.rows; ++r) {
                int page = 0;
                double height = 0;
                for (int c = 0; c < table.columns; ++c) {
                    double cellHeight = 0;
                    for (const Paragraph& p : table.cellAt(r, c)->paragraphs) {
                        cellHeight += p.heightPoints;
                        page = std::max(page, p.lastPage);
                    }
                    height = std::max(height, cellHeight);
                }
                rowPage.append(page);
                rowHeight.append(height);
            }
            const int pages = rowPage.last();
            ASSERT_LE(pages, 2);
            // Counts the cases where the table starts on page 1 and ends on page 2, so that some
            // row really was moved.
            if (pages == 2 && rowPage.first() == 1)
                ++moved;

            const QString output = m_folder.filePath(QStringLiteral("moved-%1-%2.pdf").arg(shape.everyNthWraps).arg(lead));
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(output);
            test::MessageRecorder messages;
            ASSERT_TRUE(builder.print(printer, 1, false));
            // Only the pages drawn are cut: the document stays one table of all its rows.
            ASSERT_EQ(builder.content().tables().size(), 1);
            EXPECT_EQ(builder.content().tables().first().rows, layout.rows);
            // After printing, the builder's page count agrees with the last page the layout gave
            // any row.
            EXPECT_EQ(builder.pageCount(), pages);
            const QList<QImage> images = test::pageImages(output, kDotsPerPoint);
            ASSERT_GE(images.size(), pages) << "the printed file could not be drawn";

            for (int page = 1; page <= pages; ++page) {
                SCOPED_TRACE(testing::Message() << "page " << page);
                QList<double> expected;
                for (int r = 0; r < table.rows; ++r) {
                    if (rowPage[r] == page)
                        expected.append(rowHeight[r]);
                }
                if (expected.isEmpty())
                    continue;
                // The part of the table on each page is closed by its own rules: one above
                // each row, one below the last, and no other.
                const QList<double> rules = rulesAcross(images[page - 1], scanX, kDotsPerPoint);
                EXPECT_EQ(rules.size(), expected.size() + 1) << "rules at " << ::testing::PrintToString(std::vector<double>(rules.begin(), rules.end()));
                for (int i = 0; i + 1 < rules.size() && i < expected.size(); ++i)
                    EXPECT_NEAR(rules[i + 1] - rules[i], expected[i] + kRulePoints, kTolerance) << "row " << i + 1 << " of the page";
                if (page > 1 && !rules.isEmpty()) {
                    // The top margin in points, where the body starts on every page.
                    EXPECT_NEAR(rules.first(), bodyTop, kTolerance) << "the moved row starts the page with its rule";
                }
            }
        }
        // At least 10 of the 15 leads must split the table; otherwise the moved-row checks were
        // never reached.
        EXPECT_GE(moved, 10) << shape.name << ": the page ends within the table in most of the cases";
    }
}

TEST_F(DocumentBuilderTest, TableBordersAsGiven)
{
    struct Case {
        const char* name;
        Borders borders;
    };
    const std::vector<Case> cases = {
        {"all single", {}},
        {"outer frame only", {true, true, true, true, false, false}},
        {"rule below only", {false, false, true, false, false, false}},
        {"rows ruled, no columns", {true, false, true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        TableLayout layout;
        layout.rows = 2;
        layout.columns = {{1.0, Align::Left}, {1.0, Align::Left}};
        layout.borders = c.borders;
        builder.addTable(layout, {{"a", "b"}, {"c", "d"}});
        // The borders given in the layout come back in the content unchanged.
        EXPECT_EQ(builder.content().tables().first().borders, c.borders);
    }
}

TEST_F(DocumentBuilderTest, CandidatePhotoOnlyFromAFileInsideTheInstallRoot)
{
    const QString root = m_folder.filePath(QStringLiteral("root"));
    writeImage(root + QStringLiteral("/photos/00042.jpg"));
    writeImage(m_folder.filePath(QStringLiteral("outside.jpg")));
    // A link inside the root that points to a file outside it.
    ASSERT_TRUE(QFile::link(m_folder.filePath(QStringLiteral("outside.jpg")), root + QStringLiteral("/link.jpg")));
    m_terminal.installRoot = root;
    // The placed picture must name the canonical path, with separators and links already resolved.
    const QString inside = QFileInfo(root + QStringLiteral("/photos/00042.jpg")).canonicalFilePath();

    struct Case {
        const char* name;
        QString photoPath;
        bool placed;
    };
    // Backslashes are read as separators. Paths that are empty, blank or missing are refused, as
    // are paths that resolve outside the root by ".." or through a link. A refused photo adds
    // nothing.
    const std::vector<Case> cases = {
        {"photo inside the root", "photos/00042.jpg", true},
        {"stored with Windows separators", "photos\\00042.jpg", true},
        {"empty path", "", false},
        {"blank path", "   ", false},
        {"file missing", "photos/00043.jpg", false},
        {"parent folder", "../outside.jpg", false},
        {"down and back out", "photos/../../outside.jpg", false},
        {"Windows parent folder", "..\\outside.jpg", false},
        {"link leading out of the root", "link.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.beginBody(QStringLiteral("REGISTRATION FORM"));
        EXPECT_EQ(builder.addCandidatePhoto(c.photoPath), c.placed);
        builder.typeText(QStringLiteral("Name"));
        const DocumentContent content = builder.content();
        // The photo floats, so the text lines are the same whether or not it was placed.
        EXPECT_EQ(content.lines(), (QStringList{"REGISTRATION FORM", "Name"}));
        if (!c.placed) {
            EXPECT_TRUE(content.floating.isEmpty());
            continue;
        }
        ASSERT_EQ(content.floating.size(), 1);
        const Picture& photo = content.floating.first();
        EXPECT_EQ(photo.source, inside);
        EXPECT_TRUE(photo.floating);
        // Placed 75 × 90 pt, 6.5 in from the left and 2 in from the top, on the page where it was
        // added.
        EXPECT_DOUBLE_EQ(photo.heightPoints, 90);
        EXPECT_DOUBLE_EQ(photo.widthPoints, 75);
        EXPECT_DOUBLE_EQ(photo.leftInches, 6.5);
        EXPECT_DOUBLE_EQ(photo.topInches, 2.0);
        EXPECT_EQ(photo.page, 1);
    }
}

// The builder reads what it prints and where it saves from its setup alone: with the
// terminal's values set otherwise, only the setup's year, round, photo root, folder and
// passwords show.
TEST_F(DocumentBuilderTest, YearRoundPhotoFolderAndPasswordsComeFromTheSetupAlone)
{
    writeImage(QDir(m_program).filePath(QStringLiteral("ms.jpg")));
    const QString root = m_folder.filePath(QStringLiteral("setup-root"));
    writeImage(root + QStringLiteral("/photos/00042.jpg"));
    // Each terminal and settings value differs from its counterpart in the setup, so any value
    // read from them would fail a check below.
    m_terminal.installRoot = m_folder.filePath(QStringLiteral("elsewhere"));
    m_terminal.counDesc = QStringLiteral("Terminal round");
    m_terminal.year = QStringLiteral("1999");
    m_settings.documentFolder = m_folder.filePath(QStringLiteral("terminal-documents"));

    DocumentSetup setup;
    setup.year = QStringLiteral("2031");
    setup.roundDescription = QStringLiteral("PG");
    setup.photoRoot = root;
    setup.programFolder = m_program;
    setup.documentFolder = m_folder.filePath(QStringLiteral("setup-documents"));
    setup.openPassword = QStringLiteral("setup-open-7");
    setup.writePassword = QStringLiteral("setup-write-8");

    DocumentBuilder builder(kRegistrationMargins, setup);
    builder.addHeaderBlock({CellAlign::Top, 0.7, 2.3, false, QString()});
    builder.beginBody(QStringLiteral("REGISTRATION FORM"));
    EXPECT_TRUE(builder.addCandidatePhoto(QStringLiteral("photos/00042.jpg")));
    const DocumentContent content = builder.content();
    // The header year comes from setup.year, not from the terminal's year.
    EXPECT_EQ(content.tables(Story::Header).first().cells.first().lines.last(), "KESTO ADMISSIONS - 2031");
    EXPECT_EQ(content.paragraphs().first().text, "REGISTRATION FORM (PG)");
    ASSERT_EQ(content.floating.size(), 1);
    EXPECT_TRUE(content.floating.first().source.startsWith(QFileInfo(root).canonicalFilePath()));

    test::MessageRecorder messages;
    QString written;
    // The saved name is the prefix, application number, "-", test id and ".pdf", inside the
    // setup's document folder.
    ASSERT_TRUE(builder.save(QStringLiteral("REG-"), "12345", "67890123", Protection::OpenAndWrite, &written));
    EXPECT_EQ(written, setup.documentFolder + QStringLiteral("/REG-12345-67890123.pdf"));
    EXPECT_FALSE(QFileInfo::exists(m_settings.documentFolder));
    // The fixture's open password must not open a file protected with the setup's passwords.
    EXPECT_FALSE(test::openPdf(written, QString::fromLatin1(kOpenPassword)).has_value());
    EXPECT_TRUE(test::openPdf(written, setup.openPassword).has_value());
    const auto owner = test::openPdf(written, setup.writePassword);
    ASSERT_TRUE(owner.has_value());
    EXPECT_TRUE(owner->ownerPasswordMatched);
}

// A client installed from the package runs from /usr/bin: its documents go to the operator's
// own data folder; one run from a folder of its own keeps them beside it.
TEST_F(DocumentBuilderTest, AnInstalledClientSavesIntoTheOperatorsDataFolder)
{
    const QString data = m_folder.filePath(QStringLiteral("xdg-data"));
    // The old XDG_DATA_HOME is kept so the guard can restore it, or unset it if it was empty, on
    // any exit from the test, including a failed ASSERT.
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const auto restore = qScopeGuard([&] {
        if (before.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", before);
    });
    struct Case {
        const char* programFolder;
        QString documents;
    };
    // Program folders /usr/bin and /usr/local/bin, with or without a trailing slash, save under
    // the data folder's counsel/Document. Any other program folder keeps Document beside it.
    const Case cases[] = {
        {"/usr/bin", data + QStringLiteral("/counsel/Document")},
        {"/usr/local/bin/", data + QStringLiteral("/counsel/Document")},
        {"/opt/counsel/bin", QStringLiteral("/opt/counsel/bin/Document")},
        {"/usr/lib/counsel", QStringLiteral("/usr/lib/counsel/Document")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programFolder);
        DocumentSetup setup;
        setup.programFolder = QString::fromLatin1(c.programFolder);
        EXPECT_EQ(DocumentBuilder(kRegistrationMargins, setup).documentFolder(), c.documents);
        Settings settings;
        // The photo root is the data folder's counsel folder for an installed client. Otherwise it
        // is the program folder with its last four characters removed, for example
        // /opt/counsel/bin becoming /opt/counsel.
        EXPECT_EQ(photoRootFor(settings, setup.programFolder),
                  c.documents.startsWith(data) ? data + QStringLiteral("/counsel")
                                               : setup.programFolder.left(setup.programFolder.size() - 4));
    }

    DocumentSetup setup = documentSetup(m_terminal, m_settings, QStringLiteral("/usr/bin"));
    // With no document folder in the setup, the builder picks one from the program folder, which
    // here is the installed location.
    setup.documentFolder.clear();
    DocumentBuilder installed(kRegistrationMargins, setup);
    installed.beginBody(QStringLiteral("REGISTRATION FORM"));
    test::MessageRecorder messages;
    QString written;
    ASSERT_TRUE(installed.save(QStringLiteral("REG-"), "12345", "67890123", Protection::OpenAndWrite, &written));
    EXPECT_EQ(written, data + QStringLiteral("/counsel/Document/REG-12345-67890123.pdf"));
}

TEST_F(DocumentBuilderTest, CandidatePhotoStaysOnThePageItWasPlacedOn)
{
    const QString root = m_folder.filePath(QStringLiteral("root"));
    writeImage(root + QStringLiteral("/photo.jpg"));
    m_terminal.installRoot = root;
    struct Case {
        const char* name;
        int pagesBefore;
        int page;
    };
    const std::vector<Case> cases = {
        {"placed on the first page", 0, 1},
        {"placed after a page break", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentBuilder builder(kRegistrationMargins, documentSetup(m_terminal, m_settings, m_program));
        builder.beginBody(QStringLiteral("REGISTRATION FORM"));
        // Each pass types filler and breaks the page, so the photo is added on page pagesBefore +
        // 1.
        for (int i = 0; i < c.pagesBefore; ++i) {
            builder.typeText(QStringLiteral("filler"));
            builder.pageBreak();
        }
        ASSERT_TRUE(builder.addCandidatePhoto(QStringLiteral("photo.jpg")));
        builder.typeText(QStringLiteral("Name"));
        builder.typeParagraph();
        // A two-row table and a later page break follow the photo. Neither may move the photo to a
        // later page.
        builder.addTable({2, {{1.0, Align::Left}}, {}, CellAlign::Centre, false, {}}, {{"a"}, {"b"}});
        builder.pageBreak();
        builder.typeText(QStringLiteral("next page"));
        builder.typeParagraph();
        EXPECT_EQ(builder.pageCount(), c.pagesBefore + 2);
        EXPECT_EQ(builder.content().floating.first().page, c.page);
    }
}

TEST_F(DocumentBuilderTest, PageBreakStartsANewPage)
{
    EXPECT_EQ(smallDocument(false)->pageCount(), 1);
    const auto builder = smallDocument(true);
    EXPECT_EQ(builder->pageCount(), 2);
    const QList<Paragraph> paragraphs = builder->content().paragraphs();
    ASSERT_GE(paragraphs.size(), 3);
    EXPECT_EQ(paragraphs[2].text, QStringLiteral("Second page"));
    // The break is recorded on the paragraph that begins the new page, not on the one that ended
    // the old page.
    EXPECT_TRUE(paragraphs[2].pageBreakBefore);
    EXPECT_FALSE(paragraphs.last().pageBreakBefore);
}

TEST_F(DocumentBuilderTest, SavedDocumentOpensOnlyWithItsPasswords)
{
    writeImage(QDir(m_program).filePath(QStringLiteral("ms.jpg")));
    struct Case {
        const char* name;
        Protection protection;
        QString prefix;
        int requiresPasswordExit; // qpdf: 0 a password is needed, 3 encrypted but opens without one
        bool opensWithoutPassword;
    };
    // OpenAndWrite needs the open password to read the file. WriteOnly opens without a password,
    // but in both cases only the write password gives owner rights.
    const std::vector<Case> cases = {
        {"receipt with both passwords", Protection::OpenAndWrite, "PAY-", 0, false},
        {"registration form, write password only", Protection::WriteOnly, "REG-", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        QString written;
        ASSERT_TRUE(smallDocument(true)->save(c.prefix, "12345", "67890123", c.protection, &written));
        EXPECT_TRUE(messages.texts().isEmpty());
        // Any busy cursor set while saving is gone again.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        const QString expected = m_program + QStringLiteral("/Document/") + c.prefix + QStringLiteral("12345-67890123.pdf");
        EXPECT_EQ(written, expected);
        ASSERT_TRUE(QFileInfo::exists(expected));

        EXPECT_EQ(test::requiresPasswordExit(expected), c.requiresPasswordExit);

        const auto none = test::openPdf(expected);
        EXPECT_EQ(none.has_value(), c.opensWithoutPassword);
        if (none) {
            // Opened without a password, the file gives no owner rights and does not allow
            // changes.
            EXPECT_FALSE(none->ownerPasswordMatched);
            EXPECT_FALSE(none->mayModify);
        }
        EXPECT_FALSE(test::openPdf(expected, QStringLiteral("not-the-password")).has_value());
        const auto withOpen = test::openPdf(expected, QString::fromLatin1(kOpenPassword));
        EXPECT_EQ(withOpen.has_value(), c.protection == Protection::OpenAndWrite);
        if (withOpen) {
            EXPECT_TRUE(withOpen->userPasswordMatched);
            EXPECT_FALSE(withOpen->ownerPasswordMatched);
            EXPECT_FALSE(withOpen->mayModify);
        }
        const auto withWrite = test::openPdf(expected, QString::fromLatin1(kWritePassword));
        ASSERT_TRUE(withWrite.has_value());
        EXPECT_TRUE(withWrite->ownerPasswordMatched);
        // Neither password appears in the decrypted content of the file.
        EXPECT_FALSE(withWrite->plain.contains(kOpenPassword));
        EXPECT_FALSE(withWrite->plain.contains(kWritePassword));
    }
}

TEST_F(DocumentBuilderTest, SavedDocumentHoldsEveryPageWithHeaderAndFooter)
{
    writeImage(QDir(m_program).filePath(QStringLiteral("ms.jpg")));
    m_terminal.counDesc = QStringLiteral("UG");
    QString written;
    ASSERT_TRUE(smallDocument(true)->save("REG-", "12345", "67890123", Protection::WriteOnly, &written));

    const auto saved = test::openPdf(written);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->pageCount, 2);
    EXPECT_EQ(saved->firstPageSize.toSize(), QSize(595, 842)) << "A4";
    const QStringList pages = saved->layoutPages;
    ASSERT_EQ(pages.size(), 2);
    // The header title, footer declaration and stamp line come out on both pages, since header and
    // footer repeat.
    const QStringList everyPage = {"KESTO ADMISSIONS - 2025", "DECLARATION BY THE CANDIDATE",
                                   "Registration Details - Date : 01/06/2025, User : clerk, Place : Pune, Comp. : T01"};
    for (int page = 0; page < 2; ++page) {
        for (const QString& text : everyPage)
            EXPECT_TRUE(pages[page].contains(text)) << "page " << page + 1 << ": " << text.toStdString();
    }
    EXPECT_TRUE(pages[0].contains(QStringLiteral("REGISTRATION FORM (UG)")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("Second page")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Second page")));
}

TEST_F(DocumentBuilderTest, SaveCreatesTheFolderAndReplacesAnEarlierFile)
{
    m_settings.documentFolder = m_folder.filePath(QStringLiteral("saved"));
    const QString path = m_settings.documentFolder + QStringLiteral("/CAN-7-8.pdf");
    ASSERT_TRUE(smallDocument()->save("CAN-", "7", "8"));
    // Reads the first save's bytes. The second document has two pages, so its bytes must differ.
    const QByteArray first = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    ASSERT_TRUE(smallDocument(true)->save("CAN-", "7", "8"));
    const QByteArray second = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_NE(first, second);
    // The second save replaced the first under the same name and left a single file.
    EXPECT_EQ(QDir(m_settings.documentFolder).entryList(QDir::Files), QStringList{"CAN-7-8.pdf"});
}

// A copy kept beside earlier ones (each paper handed out) takes the first free name and never
// replaces, nor writes through, what already stands under a name.
TEST_F(DocumentBuilderTest, AKeptCopyTakesTheFirstFreeNameAndReplacesNothing)
{
    m_settings.documentFolder = m_folder.filePath(QStringLiteral("kept"));
    const QDir folder(m_settings.documentFolder);
    const QString victim = m_folder.filePath(QStringLiteral("victim.txt"));
    struct Case {
        const char* name;
        QStringList standing; // files already there ("link:" names a link to the victim)
        QString written;
    };
    // Copies after the first take -D1, -D2 and so on after the base name, using the first name not
    // yet taken. A link under the base name counts as taken.
    const Case cases[] = {
        {"the first copy", {}, QStringLiteral("ADM-7-8.pdf")},
        {"after the first", {QStringLiteral("ADM-7-8.pdf")}, QStringLiteral("ADM-7-8-D1.pdf")},
        {"after a duplicate", {QStringLiteral("ADM-7-8.pdf"), QStringLiteral("ADM-7-8-D1.pdf")},
         QStringLiteral("ADM-7-8-D2.pdf")},
        {"a link planted under the first name", {QStringLiteral("link:ADM-7-8.pdf")}, QStringLiteral("ADM-7-8-D1.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt and the victim rewritten so each case starts from only its own
        // standing files.
        QDir(m_settings.documentFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_settings.documentFolder));
        QFile::remove(victim);
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        for (const QString& name : c.standing) {
            if (name.startsWith(QStringLiteral("link:"))) {
                ASSERT_TRUE(QFile::link(victim, folder.filePath(name.mid(5))));
                continue;
            }
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier " + name.toUtf8());
        }
        test::MessageRecorder messages;
        QString written;
        // The last argument asks for a kept copy beside the earlier ones, not a replacement.
        ASSERT_TRUE(smallDocument()->save("ADM-", "7", "8", Protection::OpenAndWrite, &written, true));
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_EQ(written, folder.filePath(c.written));
        EXPECT_TRUE(test::openPdf(written, QString::fromLatin1(kOpenPassword)).has_value());
        for (const QString& name : c.standing) {
            if (name.startsWith(QStringLiteral("link:")))
                continue;
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "earlier " + name.toUtf8()) << "an earlier copy stays as it was";
        }
        QFile outside(victim);
        ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
        EXPECT_EQ(outside.readAll(), QByteArray("precious"));
        // Exactly one entry more than stood before, so no temporary file is left behind.
        EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                  c.standing.size() + 1)
            << "nothing is left beside the copies";
    }
}

TEST_F(DocumentBuilderTest, SavedFileIsItsOwnersAloneAndNeverWrittenThroughALink)
{
    m_settings.documentFolder = m_folder.filePath(QStringLiteral("saved"));
    const QString target = m_settings.documentFolder + QStringLiteral("/PAY-7-8.pdf");
    const QString victim = m_folder.filePath(QStringLiteral("victim.txt"));
    const QByteArray precious("precious, outside the document folder");
    struct Case {
        const char* name;
        std::function<void()> plant; // what stands under the file's name before the save
    };
    // Writes the bytes, then sets the permissions. Its ASSERTs end only this lambda.
    const auto writeFile = [](const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    const std::vector<Case> cases = {
        {"first save", [] {}},
        {"an earlier file anyone could read",
         [&] {
             writeFile(target, "earlier", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
         }},
        {"a link to a file outside the folder", [&] { ASSERT_TRUE(QFile::link(victim, target)); }},
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(m_folder.filePath(QStringLiteral("none")), target)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_settings.documentFolder).removeRecursively();
        QFile::remove(victim);
        QFile::remove(m_folder.filePath(QStringLiteral("none")));
        writeFile(victim, precious, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // The first-save case leaves the folder missing, so the save has to create it, which the
        // permission check at the end relies on.
        if (std::string(c.name) != "first save") {
            ASSERT_TRUE(QDir().mkpath(m_settings.documentFolder));
            c.plant();
        }

        test::MessageRecorder messages;
        ASSERT_TRUE(smallDocument()->save("PAY-", "7", "8"));
        EXPECT_TRUE(messages.texts().isEmpty());

        struct stat saved {};
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &saved), 0);
        EXPECT_TRUE(S_ISREG(saved.st_mode)) << "the link is replaced by the file, not followed";
        // The saved file ends up 0600 whatever stood there before, even an earlier file that
        // anyone could read.
        EXPECT_EQ(saved.st_mode & 0777, 0600u);
        EXPECT_TRUE(test::openPdf(target, QString::fromLatin1(kOpenPassword)).has_value());
        QFile outside(victim);
        ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
        EXPECT_EQ(outside.readAll(), precious);
        // Writing through the dangling link would have created its target.
        EXPECT_FALSE(QFileInfo::exists(m_folder.filePath(QStringLiteral("none"))));
        EXPECT_EQ(QDir(m_settings.documentFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"PAY-7-8.pdf"})
            << "nothing is left beside the file";
        if (std::string(c.name) == "first save") {
            struct stat folder {};
            ASSERT_EQ(::stat(QFile::encodeName(m_settings.documentFolder).constData(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a folder the client creates is its owner's alone";
        }
    }
}

TEST_F(DocumentBuilderTest, NamePartsThatLeaveTheFolderAreRefused)
{
    struct Case {
        const char* name;
        QString prefix, appNo, testId;
    };
    // Any name part with a separator, "..", an absolute path or a NUL is refused before any folder
    // or file is made.
    const std::vector<Case> cases = {
        {"prefix climbs out", "../REG-", "12345", "678"},
        {"slash in the application number", "REG-", "12/345", "678"},
        {"backslash in the test id", "REG-", "12345", "..\\678"},
        {"test id of two dots", "REG-", "12345", ".."},
        {"absolute application number", "REG-", "/etc/passwd", "678"},
        {"NUL in the application number", "REG-", QString::fromUtf16(u"123\u000045", 6), "678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        EXPECT_FALSE(smallDocument()->save(c.prefix, c.appNo, c.testId));
        ASSERT_EQ(messages.requests().size(), 1);
        // A refused name is reported as number and description, without an icon.
        EXPECT_EQ(messages.requests().first().text, QStringLiteral("52, Bad file name or number"));
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::None);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(QFileInfo::exists(m_program + QStringLiteral("/Document")));
        // The temporary folder still holds only the program folder, which stays empty.
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"program"});
        EXPECT_TRUE(QDir(m_program).isEmpty());
    }
}

TEST_F(DocumentBuilderTest, OutputFailuresShowNumberAndDescriptionWithoutIcon)
{
    struct Case {
        const char* name;
        std::function<bool(DocumentBuilder&)> output;
        QString message;
    };
    const QString blocked = m_folder.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Each case makes one output path fail. The message is the error number and its description,
    // separated by a comma.
    const std::vector<Case> cases = {
        {"no such printer",
         [](DocumentBuilder& b) {
             QPrinter printer;
             printer.setOutputFormat(QPrinter::NativeFormat);
             printer.setPrinterName(QStringLiteral("no-such-printer"));
             return b.print(printer);
         },
         "482, Printer error"},
        {"document folder cannot be created",
         [&](DocumentBuilder&) {
             // A builder takes the folder when it is made.
             m_settings.documentFolder = blocked + QStringLiteral("/Document");
             return smallDocument()->save("PAY-", "1", "2");
         },
         "76, Path not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        // The printer case uses this builder. The folder case ignores it and saves one made after
        // the folder changed.
        const auto builder = smallDocument();
        EXPECT_FALSE(c.output(*builder));
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        ASSERT_EQ(messages.requests().size(), 1);
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::None);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(DocumentBuilderTest, PrintsTheFirstPageOnlyWhenAsked)
{
    struct Case {
        const char* name;
        bool firstPageOnly;
        int pages;
    };
    const std::vector<Case> cases = {
        {"first page only", true, 1},
        {"whole document", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = m_folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(output);
        test::MessageRecorder messages;
        // The last argument limits the printout to page 1 of the two-page document.
        ASSERT_TRUE(smallDocument(true)->print(printer, 1, c.firstPageOnly));
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_EQ(test::openPdf(output).value_or(test::PdfFile{}).pageCount, c.pages);
    }
}

TEST_F(DocumentBuilderTest, OutputStepPrintsSavesAndPreviewsByTheDocumentsRules)
{
    m_settings.documentFolder = m_folder.filePath(QStringLiteral("saved"));
    struct Case {
        const char* name;
        QString lprev;
        DocumentOutputRules rules;
        bool printerWorks;
        bool succeeds;
        bool previewed;
        int printedCopies; // 0: nothing printed
        QStringList saved;
    };
    // The rules hold the copy count, the file prefix (empty means never saved), the protection,
    // and whether a preview saves too. Only the exact mode "print" prints; it prints copies of
    // page 1, saving the copy before printing. Any other mode previews.
    const std::vector<Case> cases = {
        {"preview of a paper saved only when printed", "preview", {1, "REG-", Protection::WriteOnly, false}, true,
         true, true, 0, {}},
        {"preview of a paper saved in both modes", "preview", {2, "PAY-", Protection::OpenAndWrite, true}, true, true,
         true, 0, {"PAY-12-34.pdf"}},
        {"print: copies of page 1, then the save", "print", {2, "VER-", Protection::OpenAndWrite, false}, true, true,
         false, 2, {"VER-12-34.pdf"}},
        {"print of a paper never saved", "print", {1, "", Protection::OpenAndWrite, false}, true, true, false, 1, {}},
        {"a mode other than print previews", "Print", {1, "REG-", Protection::WriteOnly, false}, true, true, true, 0,
         {}},
        // The copy is saved before the print: a printer that fails is reported and the copy stays.
        {"failed print: the saved copy stays", "print", {1, "CAN-", Protection::OpenAndWrite, true}, false, false,
         false, 0, {"CAN-12-34.pdf"}},
        {"failed print of a paper never saved", "print", {1, "", Protection::OpenAndWrite, false}, false, false, false,
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_settings.documentFolder).removeRecursively();
        const QString printed = m_folder.filePath(QStringLiteral("printed.pdf"));
        QFile::remove(printed);
        QPrinter printer(QPrinter::HighResolution);
        if (c.printerWorks) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(printed);
        } else {
            printer.setOutputFormat(QPrinter::NativeFormat);
            printer.setPrinterName(QStringLiteral("no-such-printer"));
        }
        QWidget form;
        auto* box = new QWidget(&form);
        test::MessageRecorder messages;
        const auto builder = smallDocument(true);

        // The preview is parented to the box's window, the form. Success means no message was
        // shown.
        EXPECT_EQ(outputDocument(*builder, documentMode(c.lprev), c.rules, "12", "34", box, &printer), c.succeeds);
        EXPECT_EQ(messages.texts().isEmpty(), c.succeeds) << messages.texts().join(QLatin1Char('|')).toStdString();
        const QList<QPrintPreviewDialog*> previews = form.findChildren<QPrintPreviewDialog*>();
        EXPECT_EQ(previews.size(), c.previewed ? 1 : 0) << "a preview belongs to the form's window";
        // Previews are deleted so the next case counts only its own.
        qDeleteAll(previews);
        if (c.printedCopies > 0) {
            EXPECT_EQ(printer.copyCount(), c.printedCopies);
            // The printed PDF has one page even though the document has two.
            EXPECT_EQ(test::openPdf(printed).value_or(test::PdfFile{}).pageCount, 1);
        } else {
            EXPECT_FALSE(QFileInfo::exists(printed));
        }
        EXPECT_EQ(QDir(m_settings.documentFolder).entryList(QDir::Files), c.saved);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(DocumentBuilderTest, PreviewDoesNotBlockAndOutlivesTheBuilder)
{
    QPointer<QPrintPreviewDialog> dialog;
    {
        const auto builder = smallDocument(true);
        // The builder is destroyed at the end of this block. The dialog it returned must stay open
        // and still hold its pages.
        dialog = builder->preview(nullptr);
    }
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(dialog->windowState() & Qt::WindowMaximized) << "the preview opens maximised";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    auto* pages = dialog->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(pages, nullptr);
    // Renders the preview now, so that pageCount reflects the builder's two pages.
    pages->updatePreview();
    QCoreApplication::processEvents();
    EXPECT_EQ(pages->pageCount(), 2);

    dialog->close();
    // WA_DeleteOnClose posts a deferred delete on close. Delivering it destroys the dialog and
    // empties the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// The one loop every document procedure runs: what it tells, where the focus goes, and where
// it stops.
TEST(DocumentLoop, TellsNothingFoundStopsAtAFailureOrAGoneFormAndShowsWhatWentWrong)
{
    enum class Failure { None, ConnectionLost, Other };
    struct Case {
        const char* name;
        std::size_t documents;
        NothingFound nothingFound;
        Failure failure;
        int failingOutput; // the output that returns false; -1: none
        int closingOutput; // the output during which the form closes; -1: none
        bool result;
        int outputs;
        QStringList messages;
        bool focusOnKey;
    };
    const QString notFound = QStringLiteral("Candidate details not found");
    // The count function may throw. Nothing found shows the NothingFound message, if any, with its
    // title, and moves focus to the field named text(0). A false output or a deleted form stops
    // the loop. ConnectionRetryFailed shows the network message, and any other exception shows "5,
    // " followed by its text.
    const std::vector<Case> cases = {
        {"nothing found, told", 0, {notFound, QStringLiteral("Caution")}, Failure::None, -1, -1, false, 0, {notFound},
         true},
        {"nothing found, nothing to tell", 0, {}, Failure::None, -1, -1, false, 0, {}, false},
        {"every document output", 3, {notFound}, Failure::None, -1, -1, true, 3, {}, false},
        {"a failed output ends the loop", 3, {notFound}, Failure::None, 1, -1, false, 2, {}, false},
        {"the form closed during an output", 3, {notFound}, Failure::None, -1, 0, false, 1, {}, false},
        {"connection lost twice", 2, {notFound}, Failure::ConnectionLost, -1, -1, false, 0, {kNetworkMessage}, false},
        {"any other failure", 2, {notFound}, Failure::Other, -1, -1, false, 0, {"5, no such column"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        auto* form = new QWidget;
        // Tracks whether an output deleted the form.
        QPointer<QWidget> alive(form);
        auto* key = new QLineEdit(form);
        key->setObjectName(QStringLiteral("text(0)"));
        auto* other = new QLineEdit(form);
        form->show();
        other->setFocus();
        int outputs = 0;
        const bool result = runDocumentLoop(
            form,
            [&]() -> std::size_t {
                if (c.failure == Failure::ConnectionLost)
                    throw ConnectionRetryFailed();
                if (c.failure == Failure::Other)
                    throw std::runtime_error("no such column");
                return c.documents;
            },
            c.nothingFound,
            [&](std::size_t i, QWidget* parent) {
                // Every output gets the form as its parent.
                EXPECT_EQ(parent, form);
                ++outputs;
                // With closingOutput 0, the form is deleted in the first output, which must be the
                // only one run.
                if (int(i) == c.closingOutput)
                    delete form;
                // With failingOutput 1, outputs 0 and 1 run, then the loop stops and returns false
                // after 2.
                return int(i) != c.failingOutput;
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(messages.texts(), c.messages);
        // The title is checked only when a nothing-found message was shown.
        if (!messages.requests().isEmpty() && !c.nothingFound.title.isEmpty() && c.failure == Failure::None) {
            EXPECT_EQ(messages.requests().first().title, c.nothingFound.title);
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Focus is checked only while the form lives. Leaving with it alive would carry its focus
        // into the next case.
        if (alive) {
            EXPECT_EQ(form->focusWidget() == key, c.focusOnKey);
            delete form;
        }
    }
}

TEST(DocumentBuilderFormat, DateAndTimeAsDocumentsPrintThem)
{
    struct Case {
        const char* name;
        QDateTime moment;
        QString text;
    };
    // Day/month/year with a 12-hour clock, where hour 0 prints as 12 AM and hour 13 as 01 PM.
    const std::vector<Case> cases = {
        {"afternoon", QDateTime(QDate(2025, 6, 1), QTime(13, 5, 9)), "01/06/2025 01:05:09 PM"},
        {"midnight", QDateTime(QDate(2025, 12, 31), QTime(0, 0, 0)), "31/12/2025 12:00:00 AM"},
        {"noon", QDateTime(QDate(2025, 1, 2), QTime(12, 30, 0)), "02/01/2025 12:30:00 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentBuilder::formatDateTime(c.moment), c.text);
    }
}

TEST(DocumentFormat, NumbersPrintPaddedAsThePaperFormsPrintThem)
{
    struct Case {
        const char* name;
        QString value;
        int digits;
        QString printed;
    };
    // A plain signed or decimal number is trimmed and rounded with halves going up, then
    // zero-padded to the width after its sign. For example, 9999.5 becomes 10000, and −0.4 becomes
    // 0000 without a sign. Digit strings beyond a double's precision keep every digit. Anything
    // that is not a plain number prints unchanged.
    const std::vector<Case> cases = {
        {"one digit short of the width", "123", 4, "0123"},
        {"exactly the width", "1234", 4, "1234"},
        {"one digit over the width: in full", "12345", 4, "12345"},
        {"leading zeros counted once", "007", 4, "0007"},
        {"zero", "0", 5, "00000"},
        {"blanks around the number", " 42 ", 4, "0042"},
        {"decimals just below a half: down", "12.49", 4, "0012"},
        {"decimals at a half: up", "12.5", 4, "0013"},
        {"decimals above a half: up", "12.6", 4, "0013"},
        {"rounding carries into a new digit", "9999.5", 4, "10000"},
        {"no whole part", ".5", 4, "0001"},
        {"point without decimals", "12.", 4, "0012"},
        {"negative", "-3", 4, "-0003"},
        {"negative rounding to zero", "-0.4", 4, "0000"},
        {"test id longer than a double keeps", "123456789012345678", 8, "123456789012345678"},
        {"empty", "", 4, ""},
        {"letters", "KT45A", 8, "KT45A"},
        {"dash inside", "A-12", 5, "A-12"},
        {"two points", "1.2.3", 4, "1.2.3"},
        {"a blank inside", "4 2", 4, "4 2"},
        {"a sign alone", "-", 4, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(padded(c.value, c.digits), c.printed);
    }
}

TEST(DocumentFormat, DatesStampsAndAmountsAsDocumentsPrintThem)
{
    struct DateCase {
        const char* name;
        QString stored;
        QString univCode;
        QString day;
        QString stamp;
    };
    // The day comes first. The stamp adds a 12-hour time when the stored value has one, except for
    // university code "049", which gets the date alone. Text that is not a date passes through
    // unchanged.
    const std::vector<DateCase> dates = {
        {"date and time", "2025-06-02 10:20:30", "101", "02/06/2025", "02/06/2025 10:20:30 AM"},
        {"date and time, university 049", "2025-06-02 22:20:30", "049", "02/06/2025", "02/06/2025"},
        {"university 49 is another one", "2025-06-02 22:20:30", "49", "02/06/2025", "02/06/2025 10:20:30 PM"},
        {"ISO date and time", "2025-06-02T00:05:00", "101", "02/06/2025", "02/06/2025 12:05:00 AM"},
        {"date alone", "2025-06-02", "101", "02/06/2025", "02/06/2025"},
        {"empty", "", "101", "", ""},
        {"no date", "pending", "101", "pending", "pending"},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dayFirst(c.stored), c.day);
        EXPECT_EQ(stampDate(c.univCode, c.stored), c.stamp);
    }

    struct AmountCase {
        const char* name;
        QString stored;
        QString printed;
    };
    // Trailing zeros in the decimals are dropped, and the point too when nothing remains after it.
    // Values that are not numbers pass through unchanged.
    const std::vector<AmountCase> amounts = {
        {"whole rupees", "500.00", "500"},
        {"paise", "1500.50", "1500.5"},
        {"paise to the last digit", "1500.05", "1500.05"},
        {"no decimals", "2000", "2000"},
        {"negative", "-25.10", "-25.1"},
        {"empty", "", ""},
        {"not a number", "NIL", "NIL"},
    };
    for (const AmountCase& c : amounts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainAmount(c.stored), c.printed);
    }
}

TEST(DocumentSettings, PasswordsComeFromTheSettingsFileOrTheEnvironment)
{
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("counsel.ini"));
    // The variable's value from the run is kept so it can be restored after the cases.
    const QByteArray runSettings = qgetenv("COUNSEL_SETTINGS");
    qputenv("COUNSEL_SETTINGS", ini.toLocal8Bit());
    struct Case {
        const char* name;
        QString iniOpen, envOpen, iniWrite, envWrite;
        QString open, write;
    };
    // Environment variables override the settings file, and the settings file overrides the
    // built-in defaults.
    const std::vector<Case> cases = {
        {"defaults", {}, {}, {}, {}, "pavundr@863", "velmotira@570"},
        {"settings file", "o-file", {}, "w-file", {}, "o-file", "w-file"},
        {"environment wins", "o-file", "o-env", "w-file", "w-env", "o-env", "w-env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes the file again from nothing, so values from the case before cannot
        // carry over.
        QFile::remove(ini);
        {
            QSettings settings(ini, QSettings::IniFormat);
            if (!c.iniOpen.isEmpty())
                settings.setValue(QStringLiteral("documents/openPassword"), c.iniOpen);
            if (!c.iniWrite.isEmpty())
                settings.setValue(QStringLiteral("documents/writePassword"), c.iniWrite);
        }
        // A settings file that is named must be there, also when it sets nothing.
        ASSERT_TRUE(QFile(ini).open(QIODevice::Append));
        for (const auto& [name, value] : {std::pair{"COUNSEL_DOCUMENT_OPEN_PASSWORD", c.envOpen},
                                          std::pair{"COUNSEL_DOCUMENT_WRITE_PASSWORD", c.envWrite}}) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        }
        // Settings are loaded from the file named by COUNSEL_SETTINGS and from the two environment
        // variables set just above.
        const Settings loaded = Settings::load();
        EXPECT_EQ(loaded.documentOpenPassword, c.open);
        EXPECT_EQ(loaded.documentWritePassword, c.write);
    }
    // Both overrides are cleared so later tests load the passwords from their own settings alone.
    qunsetenv("COUNSEL_DOCUMENT_OPEN_PASSWORD");
    qunsetenv("COUNSEL_DOCUMENT_WRITE_PASSWORD");
    qputenv("COUNSEL_SETTINGS", runSettings);
}

} // namespace
} // namespace counsel
