/*
 * Exercises WorkbookBuilder end to end. Each test builds a workbook through its public calls,
 * saves it under a fresh temporary root and reads the .xlsx back with test::openXlsx to check
 * cells, merges, styles, sizes, page set-up, sheet names and file permissions. The fixture forms a
 * "reports" path beneath the root without creating it, and after each test it clears the static
 * open hook that several tests install. Two row orders are compared throughout: TopToBottom, where
 * a row once left can no longer be written, and Any, where cells may arrive in any order. Failures
 * are read from WorkbookOutcome numbers rather than from exceptions.
 */
#include "common/workbookbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/xlsxfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <variant>
#include <vector>

namespace counsel {
namespace {

using test::XlsxCell;
using test::XlsxFile;
using test::XlsxSheet;
using test::cellReference;
using test::openXlsx;

// The character the header codes place between a code and following text that could be read as
// part of it. The header tests expect it after an escaped "&&" before G or [, after "&14" before
// digits, and after "&P" before a plus.
const QString kJoiner = QString(QChar(0x2060));

// The width the file stores for a column of `characters`: the spreadsheet keeps whole pixels of
// its default font (7 per character, 5 of padding) in 256ths of a character.
double storedWidth(double characters)
{
    // Below one character the width is rounded to twelfths instead: 0.5 gives trunc(6 + 0.5) = 6
    // twelfths, then 6 / 12 * 256 = 128, which is exactly 0.5.
    if (characters < 1)
        return std::trunc((std::trunc(characters * 12 + 0.5)) / 12 * 256) / 256;
    // Pixels are rounded to the nearest whole one before the padding is added: 6 characters give
    // trunc(42.5) + 5 = 47.
    const double pixels = std::trunc(characters * 7 + 0.5) + 5;
    // Truncating to 256ths gives the value the file holds, so the width tests can compare exactly.
    // For a width of 6: 47 / 7 * 256 = 1718.86, cut to 1718, and 1718 / 256 = 6.7109375.
    return std::trunc(pixels / 7 * 256) / 256;
}

// Permission bits of `path` itself, used to check the 0600 files and the 0700 folder.
mode_t modeOf(const QString& path)
{
    // lstat does not follow a link, so a link is judged by its own mode; the zero-initialised
    // struct makes a failed call read as 0.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Only the owner, group and other bits are kept, dropping the file-type bits so results
    // compare with plain octal modes.
    return info.st_mode & 0777;
}

// A cell's look in a report: what sets one cell apart, then what every cell of a report has (the
// sheet's Calibri 10, centred on the row's height, wrapped).
void expectReportLook(const test::XlsxStyle& look, bool bold, const char* colour, const char* horizontal,
                      const char* numberFormat)
{
    EXPECT_EQ(look.bold, bold);
    EXPECT_EQ(look.fontColour, QString::fromLatin1(colour));
    EXPECT_EQ(look.horizontal, QString::fromLatin1(horizontal));
    EXPECT_EQ(look.numberFormat, QString::fromLatin1(numberFormat));
    EXPECT_EQ(look.fontName, QStringLiteral("Calibri"));
    EXPECT_EQ(look.fontSize, 10);
    EXPECT_EQ(look.vertical, QStringLiteral("center"));
    EXPECT_TRUE(look.wrap);
}

// Fixture giving each test a private temporary root; everything a builder writes should land under
// m_root.
class WorkbookBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A root that could not be made would leave m_folder meaningless, so the test stops here.
        ASSERT_TRUE(m_root.isValid());
        // Only the path is formed here; the folder is not created, so the mode checked later is
        // the one the builder gives it.
        m_folder = m_root.filePath(QStringLiteral("reports"));
    }
    // The open hook is static, and some tests install lambdas that capture their locals by
    // reference. Clearing it keeps a later test from calling into a finished test's stack.
    void TearDown() override { WorkbookBuilder::setOpenHook({}); }

    // Saves the builder, expecting success, and reads the file back.
    XlsxFile saved(WorkbookBuilder& builder)
    {
        // save() reports failure through the outcome rather than throwing; its number and
        // description are printed when it is not ok.
        const WorkbookOutcome outcome = builder.save();
        EXPECT_TRUE(outcome.ok()) << outcome.number << ", " << outcome.description.toStdString();
        EXPECT_FALSE(outcome.filePath.isEmpty());
        const auto file = openXlsx(outcome.filePath);
        EXPECT_TRUE(file.has_value()) << outcome.filePath.toStdString();
        // On a failed read an empty XlsxFile comes back, so the expectation above reports the
        // failure and the caller carries on with an empty workbook.
        return file.value_or(XlsxFile{});
    }

    QStringList filesInFolder() const
    {
        // Hidden and system entries are listed too, so a dot-named file left by the builder still
        // counts.
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir m_root;
    QString m_folder;
};

// ---- Cell values ----

struct ValueCase {
    const char* name;
    // Either a text for writeText or a number for writeNumber; the test picks the call by which
    // alternative is held.
    std::variant<QString, double> value;
    // The cell type the file must show, which for infinity is Text, not Number.
    XlsxCell::Kind kind;
    // The value as the reader returns it: 42.0, for example, reads back as "42".
    QString stored;
};

// Texts a spreadsheet would take as a formula, a sign or a number must stay text, markup
// characters and non-Latin script must survive the XML, and a number with no finite value is
// written as the text "inf".
const std::vector<ValueCase> kValueCases{
    {"text like a sum formula", QStringLiteral("=SUM(A1:A9)"), XlsxCell::Kind::Text, QStringLiteral("=SUM(A1:A9)")},
    {"text like an addition", QStringLiteral("=1+2"), XlsxCell::Kind::Text, QStringLiteral("=1+2")},
    {"text starting with plus", QStringLiteral("+91 98765 43210"), XlsxCell::Kind::Text, QStringLiteral("+91 98765 43210")},
    {"text starting with minus", QStringLiteral("-5"), XlsxCell::Kind::Text, QStringLiteral("-5")},
    {"text starting with at", QStringLiteral("@cmd"), XlsxCell::Kind::Text, QStringLiteral("@cmd")},
    {"code with leading zeros", QStringLiteral("00042"), XlsxCell::Kind::Text, QStringLiteral("00042")},
    {"ampersand and markup", QStringLiteral("A&B <C> \"D\""), XlsxCell::Kind::Text, QStringLiteral("A&B <C> \"D\"")},
    {"name in Devanagari", QStringLiteral("सुरेश कुमार"), XlsxCell::Kind::Text, QStringLiteral("सुरेश कुमार")},
    {"two lines", QStringLiteral("first\nsecond"), XlsxCell::Kind::Text, QStringLiteral("first\nsecond")},
    {"whole number", 42.0, XlsxCell::Kind::Number, QStringLiteral("42")},
    {"fraction", 3.5, XlsxCell::Kind::Number, QStringLiteral("3.5")},
    {"negative fraction", -0.25, XlsxCell::Kind::Number, QStringLiteral("-0.25")},
    {"zero", 0.0, XlsxCell::Kind::Number, QStringLiteral("0")},
    {"infinite number", std::numeric_limits<double>::infinity(), XlsxCell::Kind::Text, QStringLiteral("inf")},
};

// Runs the same cases under both row orders, since the two orders store text differently.
TEST_F(WorkbookBuilderTest, ValuesAreTextOrNumberCellsNeverFormulasInEitherRowOrder)
{
    for (const RowOrder order : {RowOrder::TopToBottom, RowOrder::Any}) {
        WorkbookBuilder builder(QStringLiteral("values"), order, m_folder);
        // Each case takes its own row in column B, in case order, so the read-back loop finds it
        // by the same counter.
        int row = 1;
        for (const ValueCase& c : kValueCases) {
            if (const auto* text = std::get_if<QString>(&c.value))
                builder.writeText(row++, 2, *text);
            else
                builder.writeNumber(row++, 2, std::get<double>(c.value));
        }
        const XlsxFile file = saved(builder);
        ASSERT_EQ(file.sheets.size(), 1u);
        const XlsxSheet& sheet = file.sheets.front();
        // Restarted so the check walks the rows in the order they were written.
        row = 1;
        for (const ValueCase& c : kValueCases) {
            SCOPED_TRACE(c.name);
            const XlsxCell* cell = sheet.cell(cellReference(row++, 2));
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, c.kind);
            EXPECT_EQ(cell->value, c.stored);
            // No cell may carry a formula, not even text beginning with = or +.
            EXPECT_TRUE(cell->formula.isEmpty());
        }
        // Top to bottom, each row goes out as it is finished: no table of all the texts is kept.
        EXPECT_EQ(file.sharedStrings, order == RowOrder::Any);
    }
}

// A text longer than kMaxTextLength is cut to that length, measured in UTF-16 units.
TEST_F(WorkbookBuilderTest, TextIsCutAtWhatOneCellHolds)
{
    struct Case {
        const char* name;
        QString text;
        int stored;
    };
    // One character stored as two UTF-16 units, used to put a pair across the limit.
    const QString face = QString::fromUcs4(U"\U0001F600");
    // The last case is kMaxTextLength + 1 units long. Cutting at the limit would keep half the
    // pair, so the whole pair goes and kMaxTextLength - 1 units stay.
    const std::vector<Case> cases{
        {"one below the limit", QString(WorkbookBuilder::kMaxTextLength - 1, QLatin1Char('x')), WorkbookBuilder::kMaxTextLength - 1},
        {"at the limit", QString(WorkbookBuilder::kMaxTextLength, QLatin1Char('x')), WorkbookBuilder::kMaxTextLength},
        {"one above the limit", QString(WorkbookBuilder::kMaxTextLength + 1, QLatin1Char('x')), WorkbookBuilder::kMaxTextLength},
        // The cut never splits a character made of two UTF-16 units.
        {"pair across the limit", QString(WorkbookBuilder::kMaxTextLength - 1, QLatin1Char('x')) + face, WorkbookBuilder::kMaxTextLength - 1},
    };
    WorkbookBuilder builder(QStringLiteral("long"), RowOrder::TopToBottom, m_folder);
    for (size_t i = 0; i < cases.size(); ++i)
        builder.writeText(int(i) + 1, 1, cases[i].text);
    const XlsxFile file = saved(builder);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // left(stored) gives the expected text, so the cut must keep an exact prefix with no
        // ellipsis or other mark.
        EXPECT_EQ(file.sheets.front().text(cellReference(int(i) + 1, 1)), cases[i].text.left(cases[i].stored));
    }
}

// Rows written top to bottom go out as they are finished, so a large count checks that none are
// lost on the way to the file.
TEST_F(WorkbookBuilderTest, ManyRowsTopToBottomAllReachTheFile)
{
    constexpr int kRows = 100000;
    WorkbookBuilder builder(QStringLiteral("many"), RowOrder::TopToBottom, m_folder);
    builder.writeText(1, 1, QStringLiteral("Sl. No."));
    builder.writeText(1, 2, QStringLiteral("Name"));
    for (int row = 2; row <= kRows + 1; ++row) {
        builder.writeNumber(row, 1, row - 1);
        builder.writeText(row, 2, QStringLiteral("CANDIDATE %1").arg(row - 1));
    }
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    // A heading row plus 100000 data rows, two cells each: 2 * 100001 = 200002 cells.
    EXPECT_EQ(sheet.cells.size(), 2 * (kRows + 1));
    // The last row is 100001 and holds serial number 100000, which the reader returns as text.
    EXPECT_EQ(sheet.text(cellReference(kRows + 1, 1)), QString::number(kRows));
    EXPECT_EQ(sheet.text(cellReference(kRows + 1, 2)), QStringLiteral("CANDIDATE %1").arg(kRows));
}

// Writing row 2 after row 3 goes back over a finished row; only TopToBottom refuses that.
TEST_F(WorkbookBuilderTest, ARowLeftTopToBottomCannotBeWrittenAgain)
{
    struct Case {
        RowOrder order;
        bool refused;
    };
    for (const Case& c : {Case{RowOrder::TopToBottom, true}, Case{RowOrder::Any, false}}) {
        WorkbookBuilder builder(QStringLiteral("order"), c.order, m_folder);
        builder.writeText(3, 1, QStringLiteral("third"));
        builder.writeText(2, 1, QStringLiteral("second"));
        builder.writeText(4, 1, QStringLiteral("fourth"));
        // Even a refused build is saved to a file, so its path can still be opened below.
        const WorkbookOutcome outcome = builder.save();
        EXPECT_EQ(outcome.ok(), !c.refused);
        const auto file = openXlsx(outcome.filePath);
        ASSERT_TRUE(file.has_value());
        const XlsxSheet& sheet = file->sheets.front();
        // What was written before the refusal stays in the file; nothing after it is added.
        EXPECT_EQ(sheet.text(QStringLiteral("A3")), QStringLiteral("third"));
        // Row 4 comes after the refusal and is dropped as well, although it would have been in
        // order.
        EXPECT_EQ(sheet.text(QStringLiteral("A2")), c.refused ? QString() : QStringLiteral("second"));
        EXPECT_EQ(sheet.text(QStringLiteral("A4")), c.refused ? QString() : QStringLiteral("fourth"));
        if (c.refused) {
            // The refusal is reported as a write failure, not as a bad name or an access error.
            EXPECT_EQ(outcome.number, WorkbookBuilder::kWriteFailed);
        }
    }
}

// ---- Merged cells ----

TEST_F(WorkbookBuilderTest, MergedBlocksKeepTheirValueInTheFirstCell)
{
    // Any order is used because blocks here span several rows.
    WorkbookBuilder builder(QStringLiteral("merged"), RowOrder::Any, m_folder);
    CellStyle boxed;
    boxed.border = Border::Thin;
    // The arguments run first row, first column, last row, last column, value, look: (2, 1, 4, 1)
    // makes A2:A4.
    builder.mergeNumber(2, 1, 4, 1, 1, boxed);
    // Text that looks like a formula stays text inside a block too.
    builder.mergeText(2, 2, 4, 4, QStringLiteral("=ORLEV COLLEGE"), boxed);
    builder.writeText(2, 5, QStringLiteral("GM"));
    builder.writeNumber(3, 5, 12);
    // Called without a look, showing that argument may be left out.
    builder.mergeText(5, 2, 5, 3, QStringLiteral("one row"));
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    // The file lists blocks in the order they were made.
    EXPECT_EQ(sheet.merged, (QStringList{QStringLiteral("A2:A4"), QStringLiteral("B2:D4"), QStringLiteral("B5:C5")}));

    struct Expected {
        const char* reference;
        XlsxCell::Kind kind;
        const char* value;
    };
    // Cells covered by a block are written as blanks, so each one exists in the file and can hold
    // the block's look.
    for (const Expected& e : {Expected{"A2", XlsxCell::Kind::Number, "1"},
                              Expected{"B2", XlsxCell::Kind::Text, "=ORLEV COLLEGE"},
                              Expected{"C3", XlsxCell::Kind::Blank, ""},
                              Expected{"D4", XlsxCell::Kind::Blank, ""},
                              Expected{"E2", XlsxCell::Kind::Text, "GM"},
                              Expected{"E3", XlsxCell::Kind::Number, "12"},
                              Expected{"B5", XlsxCell::Kind::Text, "one row"}}) {
        SCOPED_TRACE(e.reference);
        const XlsxCell* cell = sheet.cell(QString::fromLatin1(e.reference));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, e.kind);
        EXPECT_EQ(cell->value, QString::fromUtf8(e.value));
    }
    // The block's border runs round every cell of it, not only the first.
    EXPECT_EQ(file.style(*sheet.cell(QStringLiteral("D4"))).border, QStringLiteral("thin"));
}

// Top to bottom, a block may only span columns of one row; a block reaching down into rows not yet
// written is refused.
TEST_F(WorkbookBuilderTest, TopToBottomMergesWithinOneRowOnly)
{
    WorkbookBuilder builder(QStringLiteral("merged"), RowOrder::TopToBottom, m_folder);
    builder.writeText(1, 1, QStringLiteral("heading"));
    builder.mergeText(2, 1, 2, 3, QStringLiteral("across"));
    builder.writeText(2, 4, QStringLiteral("beside"));
    // A one-row block and a cell written after it on the same row are both accepted.
    EXPECT_FALSE(builder.failed());
    builder.mergeText(3, 1, 5, 1, QStringLiteral("down"));
    // The refusal shows at once through failed(), before save().
    EXPECT_TRUE(builder.failed());
    const WorkbookOutcome outcome = builder.save();
    EXPECT_EQ(outcome.number, WorkbookBuilder::kWriteFailed);
    EXPECT_FALSE(outcome.description.isEmpty());
    const auto file = openXlsx(outcome.filePath);
    ASSERT_TRUE(file.has_value());
    // Only the accepted block reaches the file; A3:A5 does not.
    EXPECT_EQ(file->sheets.front().merged, QStringList{QStringLiteral("A2:C2")});
    EXPECT_EQ(file->sheets.front().text(QStringLiteral("D2")), QStringLiteral("beside"));
}

// ---- Page header and footer ----

TEST_F(WorkbookBuilderTest, HeaderAndFooterTextsPrintAsTheyStand)
{
    struct Case {
        const char* name;
        // Builds a section through HeaderFooterText's chained calls; the same steps are run on two
        // sections.
        std::function<void(HeaderFooterText&)> build;
        // The escaped code expected from code(), without the section's &C or &R prefix.
        QString code;
    };
    // A lone & is doubled so it prints. A joiner is added where the next character would join the
    // code before it: G or [ after an escaped &, digits after a font size, + after the page
    // number. Lower-case g, letters after a size, a space and a line break get none. The two-text
    // case shows the joiner is added across separate text() calls.
    const std::vector<Case> cases{
        {"ampersand in a name", [](auto& h) { h.text(QStringLiteral("Arts & Science College")); },
         QStringLiteral("Arts && Science College")},
        {"ampersand before G", [](auto& h) { h.text(QStringLiteral("A&G College")); },
         QStringLiteral("A&&") + kJoiner + QStringLiteral("G College")},
        {"ampersand before a bracket", [](auto& h) { h.text(QStringLiteral("&[Picture]")); },
         QStringLiteral("&&") + kJoiner + QStringLiteral("[Picture]")},
        {"ampersand and G in two texts", [](auto& h) { h.text(QStringLiteral("R&")).text(QStringLiteral("G")); },
         QStringLiteral("R&&") + kJoiner + QStringLiteral("G")},
        {"lower-case g after ampersand", [](auto& h) { h.text(QStringLiteral("&g")); }, QStringLiteral("&&g")},
        {"font size then a year", [](auto& h) { h.fontSize(14).text(QStringLiteral("2026 Round")); },
         QStringLiteral("&14") + kJoiner + QStringLiteral("2026 Round")},
        {"page number then a plus", [](auto& h) { h.pageNumber().text(QStringLiteral("+1")); },
         QStringLiteral("&P") + kJoiner + QStringLiteral("+1")},
        {"page of pages", [](auto& h) { h.pageNumber().text(QStringLiteral(" / ")).pageCount(); },
         QStringLiteral("&P / &N")},
        {"fonts and lines",
         [](auto& h) {
             h.font(QStringLiteral("Arial"), true).fontSize(14).text(QStringLiteral("Orlev University"))
                 .font(QStringLiteral("Arial"), false).fontSize(10).lineBreak().text(QStringLiteral("Rank Range : 00001 - 00500"));
         },
         QStringLiteral("&\"Arial,Bold\"&14Orlev University&\"Arial,Regular\"&10\nRank Range : 00001 - 00500")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSetup setup;
        // headerCentre's code is checked directly, then the same steps build footerRight, so both
        // sections are seen in the file.
        c.build(setup.headerCentre);
        EXPECT_EQ(setup.headerCentre.code(), c.code);
        c.build(setup.footerRight);
        WorkbookBuilder builder(QStringLiteral("header"), RowOrder::TopToBottom, m_folder);
        builder.setPageSetup(setup);
        builder.writeText(1, 1, QStringLiteral("x"));
        const XlsxFile file = saved(builder);
        // The file puts each section's letter code ahead of its text.
        EXPECT_EQ(file.sheets.front().header, QStringLiteral("&C") + c.code);
        EXPECT_EQ(file.sheets.front().footer, QStringLiteral("&R") + c.code);
    }
}

// The whole header, section codes included, is held to kMaxHeaderFooterLength code points; a
// longer one is cut and ends in an ellipsis.
TEST_F(WorkbookBuilderTest, AHeaderLongerThanThePrinterTakesIsShortenedToFit)
{
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;     // after "&C"
        QString written;  // the header's text as the file holds it, after "&C"
    };
    // The two characters of "&C" leave this much room for the text itself.
    const int room = WorkbookBuilder::kMaxHeaderFooterLength - 2;
    // Length counts the text after escaping. room - 2 x's plus & becomes room - 2 + 2 = room
    // characters and fits, while room - 1 x's plus & becomes room + 1 and is cut. A cut text ends
    // in the ellipsis: room + 1 x's keep room - 1 of them.
    const std::vector<Case> cases{
        {"one below the limit", QString(room - 1, QLatin1Char('x')), QString(room - 1, QLatin1Char('x'))},
        {"at the limit", QString(room, QLatin1Char('x')), QString(room, QLatin1Char('x'))},
        {"one above the limit", QString(room + 1, QLatin1Char('x')), QString(room - 1, QLatin1Char('x')) + ellipsis},
        {"at the limit once the ampersand is doubled", QString(room - 2, QLatin1Char('x')) + QLatin1Char('&'),
         QString(room - 2, QLatin1Char('x')) + QStringLiteral("&&")},
        {"above the limit once the ampersand is doubled", QString(room - 1, QLatin1Char('x')) + QLatin1Char('&'),
         QString(room - 2, QLatin1Char('x')) + ellipsis},
        {"a 150-character name beside a title", QStringLiteral("TITLE\nCollege : ") + QString(150, QLatin1Char('c')),
         QStringLiteral("TITLE\nCollege : ") + QString(150, QLatin1Char('c'))},
        {"a 300-character name", QString(300, QLatin1Char('c')), QString(room - 1, QLatin1Char('c')) + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSetup setup;
        setup.headerCentre.text(c.text);
        // The footer gets the same text, to show it is held to the same limit.
        setup.footerCentre.text(c.text);
        WorkbookBuilder builder(QStringLiteral("header"), RowOrder::TopToBottom, m_folder);
        builder.setPageSetup(setup);
        builder.writeText(1, 1, QStringLiteral("x"));
        const XlsxFile file = saved(builder);
        ASSERT_FALSE(file.sheets.empty());
        EXPECT_EQ(file.sheets.front().header, QStringLiteral("&C") + c.written);
        EXPECT_EQ(file.sheets.front().footer, QStringLiteral("&C") + c.written);
        // toUcs4 counts code points, not UTF-16 units.
        EXPECT_LE(file.sheets.front().header.toUcs4().size(), WorkbookBuilder::kMaxHeaderFooterLength);
    }
}

TEST_F(WorkbookBuilderTest, ALongHeaderIsShortenedInItsLongestTextAndKeepsItsCodes)
{
    // The institution's name and the title stay whole; the college's long name gives way.
    PageSetup setup;
    // 200 characters, more than fits beside the other sections, so this is the text that must be
    // cut.
    const QString college(200, QLatin1Char('c'));
    setup.headerLeft.font(QStringLiteral("Arial"), true).fontSize(14).text(QStringLiteral("Left"));
    setup.headerCentre.text(QStringLiteral("Orlev University"))
        .lineBreak()
        .text(QStringLiteral("RECEIPTS"))
        .lineBreak()
        .text(QStringLiteral("College : ") + college);
    setup.headerRight.pageNumber().text(QStringLiteral("2"));
    WorkbookBuilder builder(QStringLiteral("header"), RowOrder::TopToBottom, m_folder);
    builder.setPageSetup(setup);
    builder.writeText(1, 1, QStringLiteral("x"));
    const XlsxFile file = saved(builder);
    ASSERT_FALSE(file.sheets.empty());
    const QString header = file.sheets.front().header;
    // The result is shortened to exactly the limit, not below it.
    EXPECT_EQ(header.toUcs4().size(), WorkbookBuilder::kMaxHeaderFooterLength);
    // The left section's font codes and the centre's first texts and line breaks stand as they
    // were; only the college name is cut.
    EXPECT_TRUE(header.startsWith(QStringLiteral("&L&\"Arial,Bold\"&14Left&COrlev University\nRECEIPTS\nCollege : ccc")))
        << header.toStdString();
    // The ellipsis ends the centre section. The right section follows whole, with its page number
    // code and the joiner before the digit 2.
    EXPECT_TRUE(header.endsWith(QString(QChar(0x2026)) + QStringLiteral("&R&P") + kJoiner + QStringLiteral("2")))
        << header.toStdString();
}

// ---- Looks ----

TEST_F(WorkbookBuilderTest, CellLooksLayerSheetColumnRowAndCell)
{
    // Looks are given at four levels: the sheet, a column, a row and the cell written. Each level
    // sets only the attributes it names.
    WorkbookBuilder builder(QStringLiteral("looks"), RowOrder::TopToBottom, m_folder);
    CellStyle sheetLook;
    sheetLook.fontName = QStringLiteral("Calibri");
    sheetLook.fontSize = 10;
    sheetLook.vertical = VAlign::Centre;
    sheetLook.wrap = true;
    // The sheet's look gives the Calibri 10, centred, wrapped base that expectReportLook checks on
    // every cell.
    builder.setSheetStyle(sheetLook);
    CellStyle amount;
    amount.horizontal = HAlign::Right;
    amount.numberFormat = QStringLiteral("0.00");
    builder.setColumnStyle(2, amount);
    CellStyle name;
    name.horizontal = HAlign::Left;
    builder.setColumnStyle(3, name);
    CellStyle heading;
    heading.bold = true;
    // Colours are given as plain RGB; the file holds them with FF in front, as the expected
    // "FF0000FF" shows.
    heading.fontColour = 0x0000FF;
    heading.horizontal = HAlign::Centre;
    builder.setRowStyle(1, heading);

    builder.writeText(1, 1, QStringLiteral("Sl. No."));
    builder.writeText(1, 2, QStringLiteral("Amount"));
    builder.writeText(1, 3, QStringLiteral("Name"));
    builder.writeNumber(2, 1, 1);
    builder.writeNumber(2, 2, 1250.5);
    builder.writeText(2, 3, QStringLiteral("ASHA"));
    CellStyle marked;
    marked.border = Border::Medium;
    marked.fillColour = 0xC0FFC0;
    marked.italic = true;
    marked.underline = true;
    builder.writeText(2, 4, QStringLiteral("held"), marked);
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();

    struct Expected {
        const char* reference;
        bool bold;
        const char* colour;
        const char* horizontal;
        const char* numberFormat;
    };
    // In row 1 the row's bold, colour and centring override the columns, yet column 2's 0.00
    // format, which the row leaves unset, still shows in B1. Row 2 has no row look, so A2 has no
    // alignment, and B2 and C2 take their columns'.
    for (const Expected& e : {Expected{"A1", true, "FF0000FF", "center", "General"},
                              Expected{"B1", true, "FF0000FF", "center", "0.00"},   // the row wins over its column
                              Expected{"C1", true, "FF0000FF", "center", "General"},
                              Expected{"A2", false, "", "", "General"},
                              Expected{"B2", false, "", "right", "0.00"},
                              Expected{"C2", false, "", "left", "General"}}) {
        SCOPED_TRACE(e.reference);
        expectReportLook(file.style(*sheet.cell(QString::fromLatin1(e.reference))), e.bold, e.colour, e.horizontal,
                         e.numberFormat);
    }
    // The cell's own look adds to the sheet's rather than replacing it: its font size stays the
    // sheet's 10.
    const test::XlsxStyle& held = file.style(*sheet.cell(QStringLiteral("D2")));
    EXPECT_EQ(held.border, QStringLiteral("medium"));
    EXPECT_EQ(held.fillColour, QStringLiteral("FFC0FFC0"));
    EXPECT_TRUE(held.italic);
    EXPECT_TRUE(held.underline);
    EXPECT_EQ(held.fontSize, 10);
    // Empty cells take the sheet's look too: the columns beyond the written ones carry it.
    const test::XlsxColumn* beyond = sheet.column(20);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(file.styles.at(size_t(beyond->style)).fontSize, 10);
    // A written cell with no look of its own shares its column's style entry.
    EXPECT_EQ(sheet.column(2)->style, sheet.cell(QStringLiteral("B2"))->style);
}

// Widths, heights and frozen rows are all set here before any cell is written.
TEST_F(WorkbookBuilderTest, ColumnWidthsAndRowHeights)
{
    WorkbookBuilder builder(QStringLiteral("sizes"), RowOrder::TopToBottom, m_folder);
    // Rows with no height of their own are drawn at 30, and the file marks that default as a
    // custom height.
    builder.setDefaultRowHeight(30);
    builder.setColumnWidth(1, 6);
    builder.setColumnWidth(3, 25.5);
    builder.setRowHeight(1, 40);
    builder.setRowHeight(6, 45);     // never written to: the height still reaches the file
    // Rows passed over keep what was set for them, whichever of look or height came first.
    CellStyle bold;
    bold.bold = true;
    builder.setRowStyle(4, bold);
    builder.setRowHeight(3, 35);
    builder.writeText(1, 1, QStringLiteral("Sl. No."));
    builder.writeText(2, 3, QStringLiteral("x"));
    builder.writeText(5, 1, QStringLiteral("y"));
    builder.freezeRows(1);
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    EXPECT_DOUBLE_EQ(sheet.column(1)->width, storedWidth(6));
    EXPECT_DOUBLE_EQ(sheet.column(3)->width, storedWidth(25.5));
    // A column never given a width is left out of the file.
    EXPECT_EQ(sheet.column(2), nullptr);
    EXPECT_EQ(sheet.elements.value(QStringLiteral("sheetFormatPr")).value(QStringLiteral("defaultRowHeight")), QStringLiteral("30"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("sheetFormatPr")).value(QStringLiteral("customHeight")), QStringLiteral("1"));
    EXPECT_EQ(sheet.rows.value(1).value(QStringLiteral("ht")), QStringLiteral("40"));
    // Row 2 is written but given no height, so it has no ht and uses the default.
    EXPECT_EQ(sheet.rows.value(2).value(QStringLiteral("ht")), QString());
    EXPECT_EQ(sheet.rows.value(3).value(QStringLiteral("ht")), QStringLiteral("35"));
    // Row 4 has a look but no height; it may either omit ht or write the default 30, hence the 30
    // fallback.
    EXPECT_EQ(sheet.rows.value(4).value(QStringLiteral("ht"), QStringLiteral("30")), QStringLiteral("30"));
    // The row's look reaches the style table through its s attribute.
    EXPECT_TRUE(file.styles.at(sheet.rows.value(4).value(QStringLiteral("s")).toUInt()).bold);
    EXPECT_EQ(sheet.rows.value(6).value(QStringLiteral("ht")), QStringLiteral("45"));
    // freezeRows(1) freezes the pane below row 1.
    EXPECT_EQ(sheet.elements.value(QStringLiteral("pane")).value(QStringLiteral("ySplit")), QStringLiteral("1"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("pane")).value(QStringLiteral("state")), QStringLiteral("frozen"));
}

TEST_F(WorkbookBuilderTest, AutoFitWidthFollowsTheWidestValue)
{
    struct Case {
        const char* name;
        QString text;
        double points;
        bool bold;
        double width;
    };
    // At 11 points, n characters give n + 1: ten give 11, 253 give 254, and 254 reach the cap of
    // 255, which 255 characters cannot pass. Bold adds one, twice the size gives 21, a line break
    // counts only the longer line, and the five UTF-16 units of the Devanagari name give 6.
    const std::vector<Case> cases{
        {"empty", QString(), 11, false, 0},
        {"ten characters", QStringLiteral("ABCDEFGHIJ"), 11, false, 11},
        {"ten characters bold", QStringLiteral("ABCDEFGHIJ"), 11, true, 12},
        {"ten characters at twice the size", QStringLiteral("ABCDEFGHIJ"), 22, false, 21},
        {"longest of two lines", QStringLiteral("abc\nabcdef"), 11, false, 7},
        {"Devanagari counts characters", QStringLiteral("सुरेश"), 11, false, 6},
        {"one below the widest column", QString(253, QLatin1Char('x')), 11, false, 254},
        {"at the widest column", QString(254, QLatin1Char('x')), 11, false, 255},
        {"above the widest column", QString(255, QLatin1Char('x')), 11, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(WorkbookBuilder::fittedWidth(c.text, c.points, c.bold), c.width);
    }

    WorkbookBuilder builder(QStringLiteral("fit"), RowOrder::TopToBottom, m_folder);
    CellStyle heading;
    heading.bold = true;
    // Row 1 is bold, so its texts are measured as bold.
    builder.setRowStyle(1, heading);
    builder.setColumnWidth(3, 40);
    builder.writeText(1, 1, QStringLiteral("Rank Band"));
    builder.writeText(1, 2, QStringLiteral("Place"));
    builder.writeText(1, 3, QStringLiteral("AdmDRUV"));
    builder.writeText(2, 1, QStringLiteral("00001 - 00050"));
    builder.writeText(2, 2, QStringLiteral("Orlev"));
    builder.writeNumber(2, 3, 12);
    // Each column is set from its widest value, measured with the look that value's cell has.
    builder.autoFitColumns();
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    // Column 1's widest value is the data text, with more characters than the bold heading "Rank
    // Band".
    EXPECT_DOUBLE_EQ(sheet.column(1)->width, storedWidth(WorkbookBuilder::fittedWidth(QStringLiteral("00001 - 00050"), 11, false)));
    // Place and Orlev have five characters each; the bold heading is the wider of the two.
    EXPECT_DOUBLE_EQ(sheet.column(2)->width, storedWidth(WorkbookBuilder::fittedWidth(QStringLiteral("Place"), 11, true)));
    // Fitting replaces a width set before it, as the spreadsheet's own fitting does.
    EXPECT_DOUBLE_EQ(sheet.column(3)->width, storedWidth(WorkbookBuilder::fittedWidth(QStringLiteral("AdmDRUV"), 11, true)));
}

// ---- Page set-up ----

TEST_F(WorkbookBuilderTest, PageSetUpReachesTheFile)
{
    // Every PageSetup field set here is checked in the sheet's XML after saving.
    PageSetup setup;
    setup.orientation = Orientation::Landscape;
    setup.paper = Paper::A4;
    setup.leftMargin = 0.25;
    setup.rightMargin = 0.25;
    setup.topMargin = 1.4;
    setup.bottomMargin = 0.6;
    setup.headerMargin = 0.4;
    setup.footerMargin = 0.35;
    setup.zoom = 95;
    setup.printGridlines = true;
    setup.centreHorizontally = true;
    setup.titleFirstRow = 1;
    setup.titleLastRow = 1;
    setup.headerCentre.text(QStringLiteral("Orlev University")).lineBreak().text(QStringLiteral("Seat Allotment List"));
    setup.footerCentre.pageNumber().text(QStringLiteral(" / ")).pageCount();

    WorkbookBuilder builder(QStringLiteral("setup"), RowOrder::TopToBottom, m_folder);
    // Adding a sheet to a fresh builder makes it the first and only sheet, and the print titles
    // name below uses its name.
    builder.addSheet(QStringLiteral("Allotted"));
    builder.setPageSetup(setup);
    builder.writeText(1, 1, QStringLiteral("Sl. No."));
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    const auto page = sheet.elements.value(QStringLiteral("pageSetup"));
    EXPECT_EQ(page.value(QStringLiteral("orientation")), QStringLiteral("landscape"));
    EXPECT_EQ(page.value(QStringLiteral("paperSize")), QStringLiteral("9"));
    // The zoom is written as the page scale.
    EXPECT_EQ(page.value(QStringLiteral("scale")), QStringLiteral("95"));
    const auto margins = sheet.elements.value(QStringLiteral("pageMargins"));
    EXPECT_EQ(margins, (QMap<QString, QString>{{QStringLiteral("left"), QStringLiteral("0.25")},
                                               {QStringLiteral("right"), QStringLiteral("0.25")},
                                               {QStringLiteral("top"), QStringLiteral("1.4")},
                                               {QStringLiteral("bottom"), QStringLiteral("0.6")},
                                               {QStringLiteral("header"), QStringLiteral("0.4")},
                                               {QStringLiteral("footer"), QStringLiteral("0.35")}}));
    const auto print = sheet.elements.value(QStringLiteral("printOptions"));
    EXPECT_EQ(print.value(QStringLiteral("gridLines")), QStringLiteral("1"));
    EXPECT_EQ(print.value(QStringLiteral("horizontalCentered")), QStringLiteral("1"));
    // Only the centring that was asked for appears.
    EXPECT_FALSE(print.contains(QStringLiteral("verticalCentered")));
    EXPECT_EQ(sheet.header, QStringLiteral("&COrlev University\nSeat Allotment List"));
    EXPECT_EQ(sheet.footer, QStringLiteral("&C&P / &N"));
    // titleFirstRow and titleLastRow of 1 repeat row 1 on every printed page, through this
    // workbook-level name.
    EXPECT_EQ(file.definedNames.value(QStringLiteral("_xlnm.Print_Titles")), QStringLiteral("Allotted!$1:$1"));
}

// fitPagesWide overrides zoom: the scale attribute is dropped and the sheet is marked fit-to-page.
TEST_F(WorkbookBuilderTest, FittingToPagesTakesThePlaceOfTheZoom)
{
    PageSetup setup;
    setup.zoom = 60;
    setup.fitPagesWide = 1;
    WorkbookBuilder builder(QStringLiteral("fit"), RowOrder::TopToBottom, m_folder);
    builder.setPageSetup(setup);
    builder.writeText(1, 1, QStringLiteral("x"));
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();
    const auto page = sheet.elements.value(QStringLiteral("pageSetup"));
    EXPECT_EQ(page.value(QStringLiteral("fitToWidth")), QString());   // 1 is the file's default
    // Only a width in pages was given, so the height is written as 0.
    EXPECT_EQ(page.value(QStringLiteral("fitToHeight")), QStringLiteral("0"));
    EXPECT_FALSE(page.contains(QStringLiteral("scale")));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("pageSetUpPr")).value(QStringLiteral("fitToPage")), QStringLiteral("1"));
}

// layOutReport turns a ReportLayout into a page set-up, column widths and looks, and a heading
// row, so the test writes only data rows, starting at row 2.
TEST_F(WorkbookBuilderTest, AReportSheetIsLaidOutAsEveryReportIs)
{
    ReportLayout layout;
    layout.pageHeader = QStringList{QStringLiteral("Arts & Science University"), QStringLiteral("Seat Allotment List (GEN)")};
    layout.leftMargin = 0.25;
    layout.rightMargin = 0.25;
    layout.topMargin = 1.4;
    layout.bottomMargin = 0.6;
    layout.headerMargin = 0.4;
    layout.footerMargin = 0.4;
    layout.zoom = 95;
    layout.fontSize = 10;
    layout.rowHeight = 30;
    // Each column gives a heading, a width, an optional alignment and an optional number format;
    // the third column leaves its alignment unset.
    layout.columns = {{QStringLiteral("Sl. No."), 6, HAlign::Centre, {}},
                      {QStringLiteral("Name"), 30, HAlign::Left, {}},
                      {QStringLiteral("Allotted On"), 12, std::nullopt, QStringLiteral("dd/mm/yyyy")},
                      {QStringLiteral("Fee"), 10, HAlign::Right, QStringLiteral("0.00")}};
    WorkbookBuilder builder(QStringLiteral("allotted"), RowOrder::TopToBottom, m_folder);
    builder.layOutReport(layout);
    builder.writeNumber(2, 1, 1);
    // Formula-like text in a report stays text.
    builder.writeText(2, 2, QStringLiteral("=HYPERLINK(\"x\")"));
    // A plain number, shown through the column's date format.
    builder.writeNumber(2, 3, 46368);
    builder.writeNumber(2, 4, 45000);
    const XlsxFile file = saved(builder);
    const XlsxSheet& sheet = file.sheets.front();

    struct Expected {
        const char* reference;
        XlsxCell::Kind kind;
        const char* value;
        bool bold;
        const char* horizontal;
        const char* numberFormat;
    };
    // Headings are centred whatever their column's alignment but keep its number format. Data
    // cells take the column's alignment, and the third column, which has none, shows none.
    for (const Expected& e : {Expected{"A1", XlsxCell::Kind::Text, "Sl. No.", true, "center", "General"},
                              Expected{"B1", XlsxCell::Kind::Text, "Name", true, "center", "General"},
                              Expected{"C1", XlsxCell::Kind::Text, "Allotted On", true, "center", "dd/mm/yyyy"},
                              Expected{"D1", XlsxCell::Kind::Text, "Fee", true, "center", "0.00"},
                              Expected{"A2", XlsxCell::Kind::Number, "1", false, "center", "General"},
                              Expected{"B2", XlsxCell::Kind::Text, "=HYPERLINK(\"x\")", false, "left", "General"},
                              Expected{"C2", XlsxCell::Kind::Number, "46368", false, "", "dd/mm/yyyy"},
                              Expected{"D2", XlsxCell::Kind::Number, "45000", false, "right", "0.00"}}) {
        SCOPED_TRACE(e.reference);
        const XlsxCell* cell = sheet.cell(QString::fromLatin1(e.reference));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, e.kind);
        EXPECT_EQ(cell->value, QString::fromLatin1(e.value));
        // The headings in bold blue.
        expectReportLook(file.style(*cell), e.bold, e.bold ? "FF0000FF" : "", e.horizontal, e.numberFormat);
    }
    // The widths given in the layout, each passed through storedWidth because the file holds them
    // in 256ths.
    const double widths[] = {6, 30, 12, 10};
    for (int column = 1; column <= 4; ++column)
        EXPECT_DOUBLE_EQ(sheet.column(column)->width, storedWidth(widths[column - 1])) << column;
    // The pageHeader lines become the centre header, joined by line breaks, with & doubled.
    EXPECT_EQ(sheet.header, QStringLiteral("&CArts && Science University\nSeat Allotment List (GEN)"));
    // Footer, orientation, paper, gridlines, centring and print titles were not in the layout, so
    // layOutReport supplies them.
    EXPECT_EQ(sheet.footer, QStringLiteral("&C&P / &N"));
    // The builder's default first sheet is named Sheet1.
    EXPECT_EQ(file.definedNames.value(QStringLiteral("_xlnm.Print_Titles")), QStringLiteral("Sheet1!$1:$1"));
    const auto page = sheet.elements.value(QStringLiteral("pageSetup"));
    EXPECT_EQ(page.value(QStringLiteral("orientation")), QStringLiteral("landscape"));
    EXPECT_EQ(page.value(QStringLiteral("paperSize")), QStringLiteral("9"));
    EXPECT_EQ(page.value(QStringLiteral("scale")), QStringLiteral("95"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("pageMargins")).value(QStringLiteral("top")), QStringLiteral("1.4"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("pageMargins")).value(QStringLiteral("header")), QStringLiteral("0.4"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("printOptions")).value(QStringLiteral("gridLines")), QStringLiteral("1"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("printOptions")).value(QStringLiteral("horizontalCentered")), QStringLiteral("1"));
    EXPECT_EQ(sheet.elements.value(QStringLiteral("sheetFormatPr")).value(QStringLiteral("defaultRowHeight")), QStringLiteral("30"));
}

// ---- Sheets ----

TEST_F(WorkbookBuilderTest, SheetNamesAreMadeAcceptable)
{
    struct Case {
        const char* name;
        QString given;
        QString named;
    };
    const std::vector<Case> cases{
        {"no name", QString(), QStringLiteral("Sheet1")},
        {"reserved characters", QStringLiteral("Centre: 1/2 [A]*?\\"), QStringLiteral("Centre_ 1_2 _A____")},
        {"apostrophes at the ends", QStringLiteral("'Orlev'"), QStringLiteral("Orlev")},
        {"a repeat", QStringLiteral("orlev"), QStringLiteral("orlev (2)")},
        {"the reserved History", QStringLiteral("History"), QStringLiteral("History (2)")},
        {"at the longest", QString(31, QLatin1Char('a')), QString(31, QLatin1Char('a'))},
        {"one above the longest", QString(31, QLatin1Char('b')) + QLatin1Char('c'), QString(31, QLatin1Char('b'))},
        {"a repeat at the longest", QString(31, QLatin1Char('a')), QString(27, QLatin1Char('a')) + QStringLiteral(" (2)")},
    };
    WorkbookBuilder builder(QStringLiteral("sheets"), RowOrder::TopToBottom, m_folder);
    for (const Case& c : cases) {
        // Each addSheet starts a new sheet, and the write after it goes into that sheet's A1, so
        // each sheet can be matched to its case.
        builder.addSheet(c.given);
        builder.writeText(1, 1, QString::fromLatin1(c.name));
    }
    const XlsxFile file = saved(builder);
    ASSERT_EQ(file.sheets.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(file.sheets[i].name, cases[i].named);
        EXPECT_EQ(file.sheets[i].text(QStringLiteral("A1")), QString::fromLatin1(cases[i].name));
    }
}

// ---- The file ----

TEST_F(WorkbookBuilderTest, TheFileIsNewOwnerOnlyAndInTheReportFolder)
{
    // Two builders with the same name in the same folder, saved one after the other.
    WorkbookBuilder first(QStringLiteral("Counselling Status"), RowOrder::TopToBottom, m_folder);
    WorkbookBuilder second(QStringLiteral("Counselling Status"), RowOrder::TopToBottom, m_folder);
    first.writeText(1, 1, QStringLiteral("first"));
    second.writeText(1, 1, QStringLiteral("second"));
    const WorkbookOutcome one = first.save();
    const WorkbookOutcome two = second.save();
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(two.ok());
    // Two runs in the same second never write over each other: the first may still be open.
    EXPECT_NE(one.filePath, two.filePath);
    for (const QString& path : {one.filePath, two.filePath}) {
        SCOPED_TRACE(path.toStdString());
        // The folder is compared through canonicalFilePath because the file path comes back in
        // resolved form.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(m_folder).canonicalFilePath());
        // The file name is the given name and a hyphen, followed by something that differs between
        // the two saves.
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Counselling Status-")));
        EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx")));
        // Only the owner may read or write the report.
        EXPECT_EQ(modeOf(path), mode_t(0600));
    }
    EXPECT_EQ(modeOf(m_folder), mode_t(0700));
    EXPECT_EQ(openXlsx(one.filePath)->sheets.front().text(QStringLiteral("A1")), QStringLiteral("first"));
    EXPECT_EQ(openXlsx(two.filePath)->sheets.front().text(QStringLiteral("A1")), QStringLiteral("second"));
}

// Names that are empty, blank or dot entries, that are paths, or that carry a line feed are
// refused before any file is made.
TEST_F(WorkbookBuilderTest, ANameThatWouldLeaveTheFolderIsRefused)
{
    struct Case {
        const char* name;
        QString given;
    };
    const std::vector<Case> cases{
        {"empty", QString()},
        {"blanks", QStringLiteral("   ")},
        {"parent", QStringLiteral("..")},
        {"current", QStringLiteral(".")},
        {"up and out", QStringLiteral("../escaped")},
        {"absolute", QStringLiteral("/tmp/escaped")},
        {"into a subfolder", QStringLiteral("sub/escaped")},
        {"Windows separators", QStringLiteral("..\\..\\escaped")},
        {"line feed", QStringLiteral("status\nreport")},
    };
    int hookCalls = 0;
    // The hook counts its calls and returns true, so any call would show both in hookCalls and in
    // openForOperator's result.
    WorkbookBuilder::setOpenHook([&hookCalls](const QUrl&) { return ++hookCalls > 0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookBuilder builder(c.given, RowOrder::TopToBottom, m_folder);
        // The refusal shows at once, before any write.
        EXPECT_TRUE(builder.failed());
        // Writing and saving after a refusal must still be harmless and return the same outcome.
        builder.writeText(1, 1, QStringLiteral("x"));
        const WorkbookOutcome outcome = builder.save();
        EXPECT_EQ(outcome.number, WorkbookBuilder::kBadFileName);
        EXPECT_EQ(outcome.description, QStringLiteral("Bad file name or number"));
        EXPECT_TRUE(outcome.filePath.isEmpty());
        // An empty path is not passed on to be opened.
        EXPECT_FALSE(WorkbookBuilder::openForOperator(outcome.filePath));
    }
    EXPECT_EQ(hookCalls, 0);
    // Nothing was written anywhere: not in the folder, not beside it under the root, and not into
    // /tmp by the absolute case.
    EXPECT_TRUE(filesInFolder().isEmpty());
    const QStringList outside = QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The reports folder itself may or may not exist after a refused name.
    EXPECT_TRUE(outside.isEmpty() || outside == QStringList{QStringLiteral("reports")}) << outside.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("escaped-*")}).isEmpty());
}

// The folder must be a real directory owned by this user. A link or a plain file is reported as
// kPathNotFound, and another account's folder as kFileAccess.
TEST_F(WorkbookBuilderTest, AFolderThatIsNotThisUsersOwnRealFolderIsRefused)
{
    struct Case {
        const char* name;
        // Makes the case's folder under the root and returns its path, or an empty string when it
        // cannot be set up.
        std::function<QString(const QString& root)> prepare;
        int number;
    };
    const std::vector<Case> cases{
        {"a link to a folder",
         [](const QString& root) {
             QDir(root).mkdir(QStringLiteral("real"));
             QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link"));
             return root + QStringLiteral("/link");
         },
         WorkbookBuilder::kPathNotFound},
        {"a plain file",
         [](const QString& root) {
             QFile file(root + QStringLiteral("/plain"));
             file.open(QIODevice::WriteOnly);
             return file.fileName();
         },
         WorkbookBuilder::kPathNotFound},
        {"a folder of another account",
         [](const QString& root) {
             const QString folder = root + QStringLiteral("/foreign");
             QDir(root).mkdir(QStringLiteral("foreign"));
             // Giving the folder to another uid needs privilege; without it chown fails and the
             // case is skipped.
             if (::chown(QFile::encodeName(folder).constData(), ::getuid() + 1, ::getgid()) != 0)
                 return QString();
             return folder;
         },
         WorkbookBuilder::kFileAccess},
        // Only the folder itself must not be a link; a link higher up is the installation's own.
        {"a folder under a linked parent",
         [](const QString& root) {
             QDir(root).mkpath(QStringLiteral("base/inner"));
             QFile::link(root + QStringLiteral("/base"), root + QStringLiteral("/linkedbase"));
             // A path through a linked parent whose last part is a real folder.
             return root + QStringLiteral("/linkedbase/inner");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.prepare(m_root.path());
        if (folder.isEmpty())
            continue;   // only an account that may give folders away can set this case up
        WorkbookBuilder builder(QStringLiteral("status"), RowOrder::TopToBottom, folder);
        // The folder is checked when the builder is made, and outcome() shows the result before
        // save().
        EXPECT_EQ(builder.outcome().number, c.number);
        builder.writeText(1, 1, QStringLiteral("x"));
        // Only the accepted folder gives a path.
        EXPECT_EQ(builder.save().filePath.isEmpty(), c.number != 0);
    }
    // The builder wrote nothing through the link into the folder it points at.
    EXPECT_TRUE(QDir(m_root.filePath(QStringLiteral("real"))).isEmpty());
}

// A failure found during save() comes back in the outcome as kFileAccess, with no path.
TEST_F(WorkbookBuilderTest, AFileThatCannotBeWrittenEndsInAnOutcomeNotAThrow)
{
    WorkbookBuilder builder(QStringLiteral("status"), RowOrder::Any, m_folder);
    builder.writeText(1, 1, QStringLiteral("x"));
    // The folder goes away while the report is built, and a plain file takes its name.
    ASSERT_TRUE(QDir(m_folder).removeRecursively());
    // A plain file now sits where the folder was, so no folder can be made at that path.
    QFile blocker(m_folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Default-made so it can be assigned inside EXPECT_NO_THROW.
    WorkbookOutcome outcome;
    EXPECT_NO_THROW(outcome = builder.save());
    EXPECT_EQ(outcome.number, WorkbookBuilder::kFileAccess);
    EXPECT_EQ(outcome.description, QStringLiteral("Path/File access error"));
    EXPECT_TRUE(outcome.filePath.isEmpty());
}

// A builder's file exists from its first write and is removed when the builder is destroyed
// unsaved.
TEST_F(WorkbookBuilderTest, AWorkbookNeverSavedLeavesNoFile)
{
    {
        WorkbookBuilder builder(QStringLiteral("abandoned"), RowOrder::TopToBottom, m_folder);
        builder.writeText(1, 1, QStringLiteral("x"));
        // Exactly one file is present while the builder is alive.
        EXPECT_EQ(filesInFolder().size(), 1);
    }
    EXPECT_TRUE(filesInFolder().isEmpty());
}

// openForOperator passes a saved file to the hook as a local-file URL and returns what the hook
// returns.
TEST_F(WorkbookBuilderTest, TheOperatorIsShownTheSavedFileThroughTheHook)
{
    QList<QUrl> shown;
    WorkbookBuilder::setOpenHook([&shown](const QUrl& url) {
        shown << url;
        return true;
    });
    WorkbookBuilder builder(QStringLiteral("status"), RowOrder::TopToBottom, m_folder);
    builder.writeText(1, 1, QStringLiteral("x"));
    const WorkbookOutcome outcome = builder.save();
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(WorkbookBuilder::openForOperator(outcome.filePath));
    EXPECT_EQ(shown, QList<QUrl>{QUrl::fromLocalFile(outcome.filePath)});
    // A second save gives the same file again and writes nothing more.
    EXPECT_EQ(builder.save().filePath, outcome.filePath);
    // A path with no file is refused without calling the hook, so shown keeps its one entry.
    EXPECT_FALSE(WorkbookBuilder::openForOperator(m_folder + QStringLiteral("/missing.xlsx")));
    EXPECT_EQ(shown.size(), 1);
}

// The desktop's opener stood in for by a script: what it does tells whether the file was shown.
TEST_F(WorkbookBuilderTest, AWorkbookCountsAsShownOnlyWhenTheOpenerDidNotFail)
{
    // One saved file for every case to open.
    WorkbookBuilder builder(QStringLiteral("status"), RowOrder::TopToBottom, m_folder);
    builder.writeText(1, 1, QStringLiteral("x"));
    const WorkbookOutcome outcome = builder.save();
    ASSERT_TRUE(outcome.ok());
    struct Case {
        const char* name;
        QByteArray script;  // empty: no such program
        bool shown;
    };
    // Only the opener's outcome decides: exit 3 and a missing program count as not shown, exit 0
    // counts as shown, and an opener still running counts as shown.
    const std::vector<Case> cases{
        // What xdg-open does on a terminal without a spreadsheet program.
        {"no application for the file", "#!/bin/sh\nexit 3\n", false},
        {"the opener handed the file on", "#!/bin/sh\n[ -f \"$1\" ] || exit 2\nexit 0\n", true},
        // The generic opener waits for the application it started.
        {"the application is still showing it", "#!/bin/sh\nsleep 6\n", true},
        {"no opener on this terminal", {}, false},
    };
    // Saved here and put back after the loop, so other tests see the variable unchanged.
    const QByteArray savedOpener = qgetenv("COUNSEL_FILE_OPENER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, numbered by its place in cases, so the empty case's path
        // names a program that was never written.
        const QString opener = m_root.filePath(QStringLiteral("opener-") + QString::number(&c - cases.data()));
        if (!c.script.isEmpty()) {
            QFile file(opener);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.script);
            file.close();
            // Owner-only permissions with execute, so the script can be run.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // No hook is set in this test, so openForOperator runs the program this variable names.
        qputenv("COUNSEL_FILE_OPENER", opener.toUtf8());
        EXPECT_EQ(WorkbookBuilder::openForOperator(outcome.filePath), c.shown);
    }
    // isNull tells an unset variable apart from one set to empty.
    if (savedOpener.isNull())
        qunsetenv("COUNSEL_FILE_OPENER");
    else
        qputenv("COUNSEL_FILE_OPENER", savedOpener);
}

// showToOperator stays silent when the file was opened, and otherwise sends one message ending
// with the file's path.
TEST_F(WorkbookBuilderTest, AWorkbookNothingShowedIsNamedToTheOperator)
{
    WorkbookBuilder builder(QStringLiteral("status"), RowOrder::TopToBottom, m_folder);
    builder.writeText(1, 1, QStringLiteral("x"));
    const WorkbookOutcome outcome = builder.save();
    ASSERT_TRUE(outcome.ok());
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "shown" : "not shown");
        // Replaced on each pass; the lambda holds its own copy of opens.
        WorkbookBuilder::setOpenHook([opens](const QUrl&) { return opens; });
        // Collects the messages shown during this pass only.
        test::MessageRecorder messages;
        // No parent widget is given.
        WorkbookBuilder::showToOperator(nullptr, outcome.filePath);
        if (opens) {
            EXPECT_TRUE(messages.texts().isEmpty());
        } else {
            ASSERT_EQ(messages.texts().size(), 1);
            EXPECT_TRUE(messages.texts().at(0).endsWith(outcome.filePath)) << messages.texts().at(0).toStdString();
        }
    }
}

// With COUNSEL_REPORT_FOLDER set, reportFolder() returns it, and a builder made with only a name
// saves there. With it unset, the folder lies under the system temporary path and is named with
// this user's id.
TEST_F(WorkbookBuilderTest, TheReportFolderIsTheSettingElseThisUsersOwnTemporaryFolder)
{
    const QByteArray saved = qgetenv("COUNSEL_REPORT_FOLDER");
    qputenv("COUNSEL_REPORT_FOLDER", m_folder.toUtf8());
    EXPECT_EQ(WorkbookBuilder::reportFolder(), m_folder);
    {
        // Only the name is given, so the folder comes from reportFolder().
        WorkbookBuilder builder(QStringLiteral("status"));
        builder.writeText(1, 1, QStringLiteral("x"));
        const WorkbookOutcome outcome = builder.save();
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(QFileInfo(outcome.filePath).absolutePath(), QFileInfo(m_folder).canonicalFilePath());
    }
    qunsetenv("COUNSEL_REPORT_FOLDER");
    // The uid in the name keeps each account's reports in a folder of its own.
    EXPECT_EQ(WorkbookBuilder::reportFolder(),
              QDir(QDir::tempPath()).filePath(QStringLiteral("counsel-reports-") + QString::number(::getuid())));
    // Put back only if it was set before; otherwise it stays unset after the qunsetenv above.
    if (!saved.isNull())
        qputenv("COUNSEL_REPORT_FOLDER", saved);
}

} // namespace
} // namespace counsel
