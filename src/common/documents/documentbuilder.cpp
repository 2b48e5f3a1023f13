/*
 * Builds a printed document in three Qt text documents, header, body and footer, held by a shared
 * Pages object, and reads it back, previews, prints or renders it. Each story has its own cursor
 * and character format; moveTo chooses which one the typing, formatting, table and picture calls
 * act on, and a format once set applies to everything typed after it. A table opened with
 * beginTable stays the target of nextCell until endTable or leaveTable closes it. Floating
 * pictures and text boxes are kept beside the stories, anchored at cursor positions, and content
 * paginates the pages and turns those anchors into page numbers. preview, print and renderPdf all
 * draw through Pages::render.
 */
#include "common/documentbuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include "common/documentformat.h"
#include "common/documentlayout.h"
#include "common/folderpath.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"

#include <algorithm>
#include <cmath>

namespace counsel {

using namespace documentlayout;

namespace {

// The candidate photo is 90 by 75 points, that is 1.25 by about 1.04 inches, at a left offset of
// 6.5 inches.
constexpr double kPhotoHeightPoints = 90.0;
constexpr double kPhotoWidthPoints = 75.0;
constexpr double kPhotoLeftInches = 6.5;

// Calibri and Arial are not installed on Linux; their metric twins keep the lines as long.
QString installedFamily(const QString& family)
{
    // The match ignores case, so "calibri" maps too; a family not listed is returned unchanged.
    if (family.compare(QLatin1String("Calibri"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Carlito");
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (family.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    return family;
}

Qt::Alignment toQt(Align alignment)
{
    switch (alignment) {
    case Align::Left: return Qt::AlignLeft;
    case Align::Centre: return Qt::AlignHCenter;
    case Align::Right: return Qt::AlignRight;
    case Align::Justify: return Qt::AlignJustify;
    }
    return Qt::AlignLeft;
}

Align fromQt(Qt::Alignment alignment)
{
    // Checked in this order, so flags holding both the centre and the right bit read as Centre;
    // none of the three reads as Left.
    if (alignment & Qt::AlignHCenter)
        return Align::Centre;
    if (alignment & Qt::AlignRight)
        return Align::Right;
    if (alignment & Qt::AlignJustify)
        return Align::Justify;
    return Align::Left;
}

TextFormat readFormat(const QTextCharFormat& format)
{
    TextFormat f;
    f.family = format.font().family();
    f.pointSize = format.fontPointSize();
    // Bold means a weight of at least QFont::Bold, so a semi-bold weight reads as not bold.
    f.bold = format.fontWeight() >= QFont::Bold;
    f.underline = format.fontUnderline();
    return f;
}

Paragraph readParagraph(const QTextBlock& block, double pageHeight)
{
    Paragraph p;
    const QTextBlockFormat format = block.blockFormat();
    // The custom justified property wins over Qt's alignment flags, which are read only when it is
    // absent.
    p.alignment = format.hasProperty(kJustifiedProperty) ? Align::Justify : fromQt(format.alignment());
    p.lineSpacingLines = spacingOf(format);
    const QList<LineSpan> spans = lineSpans(block);
    // The paragraph's height is the sum of its line advances, converted from layout units to
    // points.
    for (const LineSpan& span : spans)
        p.heightPoints += unitPoints(span.advance);
    // With no laid-out lines the page numbers keep their defaults.
    if (!spans.isEmpty()) {
        p.firstPage = pageAt(spans.first().top, pageHeight);
        p.lastPage = pageAt(spans.last().top, pageHeight);
    }
    p.pageBreakBefore = format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    // The block's mark is the fallback, so an empty paragraph reports the font it was marked with;
    // the first text run replaces it below.
    p.format = readFormat(block.charFormat());
    bool first = true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat charFormat = fragment.charFormat();
        if (charFormat.isImageFormat()) {
            const QTextImageFormat image = charFormat.toImageFormat();
            // Adjacent images of one format share a fragment, one character each, so the fragment
            // length is the number of pictures; their size turns from units at kDpi into points.
            for (int i = 0; i < fragment.length(); ++i)
                p.pictures.append({image.name(), image.height() / kDpi * kPointsPerInch,
                                   image.width() / kDpi * kPointsPerInch});
            // An image adds no text or run and does not count as the first run.
            continue;
        }
        TextRun run{fragment.text(), readFormat(charFormat)};
        if (first)
            p.format = run.format;
        first = false;
        p.text += run.text;
        p.runs.append(run);
    }
    return p;
}

bool hasBorder(double width) { return width > 0; }

Table readTable(const QTextTable* table, double pageHeight)
{
    Table t;
    // The height is the laid-out frame's, spacer rows included.
    t.heightPoints = unitPoints(table->document()->documentLayout()->frameBoundingRect(const_cast<QTextTable*>(table)).height());
    // The rows as typed: the spacers that carry a row onto the next page are no content.
    QList<int> rows;
    // Cell positions below are indices into this list, so a row that follows a spacer keeps the
    // number it had as typed.
    for (int r = 0; r < table->rows(); ++r) {
        if (!isSpacerRow(table, r))
            rows.append(r);
    }
    t.rows = int(rows.size());
    t.columns = table->columns();
    const QTextTableFormat format = table->format();
    const QList<QTextLength> widths = format.columnWidthConstraints();
    for (int c = 0; c < t.columns; ++c) {
        const bool fixed = c < widths.size() && widths[c].type() == QTextLength::FixedLength;
        // A fixed width goes back to inches by dividing by the units in one inch; a variable
        // column reads 0, the value beginTable takes as no fixed width.
        t.columnWidthsInches.append(fixed ? widths[c].rawValue() / layoutLength(1.0) : 0.0);
    }
    bool anyInsideH = false, anyInsideV = false;
    t.borders = {false, false, false, false, false, false};
    for (int i = 0; i < t.rows; ++i) {
        const int r = rows[i];
        for (int c = 0; c < t.columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            // Only a merged cell's top-left position is read; the positions it covers return the
            // same cell and are skipped.
            if (cell.row() != r || cell.column() != c)
                continue;
            const QTextTableCellFormat cf = cell.format().toTableCellFormat();
            const bool lastRow = i + cell.rowSpan() >= t.rows;
            const bool lastColumn = c + cell.columnSpan() >= t.columns;
            // Outer edges come from the cells that touch them; a border on any inner edge marks
            // the whole inside as ruled. Example: in a fully ruled 2 by 2 table, the top-left
            // cell's bottom border sets insideHorizontal.
            if (i == 0)
                t.borders.top |= hasBorder(cf.topBorder());
            if (c == 0)
                t.borders.left |= hasBorder(cf.leftBorder());
            if (lastRow)
                t.borders.bottom |= hasBorder(cf.bottomBorder());
            else
                anyInsideH |= hasBorder(cf.bottomBorder());
            if (lastColumn)
                t.borders.right |= hasBorder(cf.rightBorder());
            else
                anyInsideV |= hasBorder(cf.rightBorder());
            // Vertical alignment is taken from the first cell alone, as beginTable gives every
            // cell the same value.
            if (i == 0 && c == 0)
                t.cellAlignment = cf.verticalAlignment() == QTextCharFormat::AlignMiddle ? CellAlign::Centre
                                                                                         : CellAlign::Top;
            TableCell tc;
            tc.row = i;
            tc.column = c;
            tc.rowSpan = cell.rowSpan();
            tc.columnSpan = cell.columnSpan();
            for (auto it = cell.begin(); !it.atEnd(); ++it) {
                // Frames nested in a cell, such as an inner table, are passed over; only the
                // cell's own paragraphs are read.
                if (it.currentFrame())
                    continue;
                const Paragraph p = readParagraph(it.currentBlock(), pageHeight);
                tc.lines.append(p.text);
                tc.paragraphs.append(p);
            }
            t.cells.append(tc);
        }
    }
    t.borders.insideHorizontal = anyInsideH;
    t.borders.insideVertical = anyInsideV;
    return t;
}

// `pageHeight` 0: a story that is not paginated.
QList<Block> readStory(const QTextDocument& document, double pageHeight)
{
    QList<Block> blocks;
    // Only the story's top level is walked: each table becomes one block, and the hidden paragraph
    // leaveTable keeps after a table is dropped.
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (const auto* table = qobject_cast<QTextTable*>(it.currentFrame()))
            blocks.append(readTable(table, pageHeight));
        else if (it.currentBlock().isValid() && !it.currentBlock().blockFormat().hasProperty(kAfterTableProperty))
            blocks.append(readParagraph(it.currentBlock(), pageHeight));
    }
    return blocks;
}

} // namespace

// A story's typing position and the character format the next text takes; the builder keeps one
// per story.
struct DocumentBuilder::StoryState {
    QTextCursor cursor;
    QTextCharFormat format;
};

// The table being typed into, the layout it was opened with, and the row and column nextCell last
// moved to.
struct DocumentBuilder::OpenTable {
    QTextTable* table = nullptr;
    TableLayout layout;
    double spacing = 1.0; // of the paragraph the table was added at
    int row = 0;
    int column = 0;
};

// ---- Builder ----

DocumentBuilder::DocumentBuilder(const PageMargins& margins, const DocumentSetup& setup, QWidget* parent)
    : m_pages(std::make_shared<Pages>(margins))
    , m_parent(parent)
    , m_setup(setup)
{
    // The logo ms.jpg is looked up in this folder; left empty, it becomes the program's own
    // folder.
    if (m_setup.programFolder.isEmpty())
        m_setup.programFolder = QCoreApplication::applicationDirPath();
    const auto documents = m_pages->stories();
    // Slot i serves the story whose Story value is i, since current() indexes by that value.
    for (int i = 0; i < 3; ++i) {
        m_stories[i] = std::make_unique<StoryState>();
        m_stories[i]->cursor = QTextCursor(documents[i]);
        m_stories[i]->format.setFontFamilies({QString::fromLatin1(kDefaultFamily)});
        m_stories[i]->format.setFontPointSize(kDefaultPointSize);
        m_stories[i]->format.setFontWeight(QFont::Normal);
        m_stories[i]->format.setFontUnderline(false);
        // Word sets no ligatures; a letter spacing of one 64th of a layout unit (far below
        // a printed dot) is what turns them off in Qt, and keeps saved text searchable.
        m_stories[i]->format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        m_stories[i]->format.setFontLetterSpacing(1.0 / 64);
        // The first paragraph's mark takes the default format, so an empty first line already has
        // the default font's height.
        m_stories[i]->cursor.setBlockCharFormat(m_stories[i]->format);
    }
}

DocumentBuilder::~DocumentBuilder() = default;

DocumentBuilder::StoryState& DocumentBuilder::current()
{
    return *m_stories[int(m_story)];
}

void DocumentBuilder::moveTo(Story story)
{
    // Only the target changes; each story keeps its own cursor and the format last set in it.
    m_story = story;
}

void DocumentBuilder::changeBlockFormat(const std::function<void(QTextBlockFormat&)>& change)
{
    // Read, change, write back: block properties the change does not touch are kept.
    QTextBlockFormat format = current().cursor.blockFormat();
    change(format);
    current().cursor.setBlockFormat(format);
}

void DocumentBuilder::addHeaderBlock(const HeaderBlock& header)
{
    // A one-column table with only its bottom border, which draws the rule under the header.
    moveTo(Story::Header);
    TableLayout cell;
    cell.columns = {TableColumn{0, Align::Centre}};
    cell.borders = {false, false, true, false, false, false};
    cell.cellAlignment = header.cellAlignment;
    beginTable(cell);
    if (header.emptyLineAbove) {
        setAlignment(Align::Justify);
        typeParagraph();
    }
    setAlignment(Align::Centre);
    setFont(QStringLiteral("Calibri"));
    setBold(true);
    setSize(12);
    const QString logo = QDir(m_setup.programFolder).filePath(QStringLiteral("ms.jpg"));
    // The college line and the admissions line are typed only when the logo exists and loads, so
    // without it the header holds just the rule and any empty line above. Inches become points at
    // 72 to the inch.
    if (QFileInfo(logo).isFile()
        && addPicture(logo, header.logoHeightInches * kPointsPerInch, header.logoWidthInches * kPointsPerInch)) {
        typeParagraph(2);
        setAlignment(Align::Centre);
        if (!header.collegeLine.isEmpty()) {
            typeText(header.collegeLine);
            typeParagraph(2);
        }
        typeText(QStringLiteral("KESTO ADMISSIONS - ") + m_setup.year);
    }
    // The header ends with its rule; nothing of it stands below the table.
    leaveTable(false);
}

void DocumentBuilder::beginBody(const QString& title, double bodySize)
{
    // The round, when set, goes in brackets: title "Receipt" with round "Round 1" gives "Receipt
    // (Round 1)".
    QString line = title;
    if (!m_setup.roundDescription.isEmpty())
        line += QStringLiteral(" (") + m_setup.roundDescription + QLatin1Char(')');
    beginPlainBody(line, bodySize);
}

void DocumentBuilder::addInstitutionHeaderBlock(const QString& name, const QString& address, double logoPoints)
{
    // The same rule-underlined header as addHeaderBlock, but the logo floats instead of standing
    // in the text, and name and address are typed whether or not it exists.
    moveTo(Story::Header);
    TableLayout cell;
    cell.columns = {TableColumn{0, Align::Centre}};
    cell.borders = {false, false, true, false, false, false};
    cell.cellAlignment = CellAlign::Centre;
    beginTable(cell);
    setAlignment(Align::Centre);
    setFont(QStringLiteral("Calibri"));
    setBold(true);
    setSize(12);
    const QString logo = QDir(m_setup.programFolder).filePath(QStringLiteral("ms.jpg"));
    if (QFileInfo(logo).isFile()) {
        const QImage image(logo);
        if (!image.isNull()) {
            Pages::Floating floating;
            // A square of logoPoints on each side, offset 0.1 inch from the left and from the top.
            floating.picture = {logo, logoPoints, logoPoints, true, 0.1, 0.1};
            floating.image = image;
            // Anchored at the start of the body: it stands on the first page.
            floating.anchor = QTextCursor(&m_pages->body);
            // With keep-position set, text later inserted at the body's start lands after the
            // anchor instead of pushing it along.
            floating.anchor.setKeepPositionOnInsert(true);
            m_pages->floating.append(floating);
        }
    }
    typeText(name);
    // The name is bold; the address, in its own paragraph, is not.
    setBold(false);
    typeParagraph();
    typeText(address);
    leaveTable(false);
}

void DocumentBuilder::beginPlainBody(const QString& title, double bodySize)
{
    moveTo(Story::Body);
    // Zero margins: the title's paragraph adds no space above or below.
    changeBlockFormat([](QTextBlockFormat& f) {
        f.setAlignment(Qt::AlignHCenter);
        f.setTopMargin(0);
        f.setBottomMargin(0);
    });
    setLineSpacing(1.0);
    setSize(bodySize);
    setBold(true);
    setFont(QStringLiteral("Calibri"));
    // The later value, 1.2, is the spacing the title's paragraph keeps.
    setLineSpacing(1.2);
    setAlignment(Align::Centre);
    setUnderline(true);
    typeText(title);
    // The paragraph opened here copies the title's block format, and the story's format stays bold
    // and underlined, so text typed next is centred, bold and underlined until changed.
    typeParagraph();
}

void DocumentBuilder::setFont(const QString& family)
{
    // Changes only the format of text typed next in the current story; text already typed keeps
    // its font.
    current().format.setFontFamilies({installedFamily(family)});
}

void DocumentBuilder::setSize(double points)
{
    current().format.setFontPointSize(points);
}

void DocumentBuilder::setBold(bool on)
{
    current().format.setFontWeight(on ? QFont::Bold : QFont::Normal);
}

void DocumentBuilder::setUnderline(bool on)
{
    current().format.setFontUnderline(on);
}

void DocumentBuilder::setAlignment(Align alignment)
{
    // Alignment and spacing belong to the current paragraph; typeParagraph copies its block
    // format, so they carry on to the paragraphs after it.
    changeBlockFormat([alignment](QTextBlockFormat& f) { f.setAlignment(toQt(alignment)); });
}

void DocumentBuilder::setLineSpacing(double lines)
{
    changeBlockFormat([lines](QTextBlockFormat& f) { f.setProperty(kSpacingProperty, lines); });
}

namespace {

// An empty paragraph takes the height of the font it was ended in, as in a word processor.
// The first paragraph of a table cell is left alone: its mark holds the cell's own format.
void markEmptyParagraph(QTextCursor& cursor, const QTextCharFormat& format)
{
    // A length of 1 is the block separator alone, that is, an empty paragraph; a paragraph with
    // text keeps its mark.
    if (cursor.block().length() != 1)
        return;
    if (const QTextTable* table = cursor.currentTable();
        table && table->cellAt(cursor).firstPosition() == cursor.block().position())
        return;
    // The mark sets the height Qt gives the empty line.
    cursor.setBlockCharFormat(format);
}

} // namespace

void DocumentBuilder::typeText(const QString& text)
{
    StoryState& s = current();
    markEmptyParagraph(s.cursor, s.format);
    // Marking first means a paragraph that receives its first text also holds the typing format as
    // its mark.
    s.cursor.insertText(text, s.format);
}

void DocumentBuilder::typeParagraph(int count)
{
    StoryState& s = current();
    for (int i = 0; i < count; ++i) {
        markEmptyParagraph(s.cursor, s.format);
        QTextBlockFormat next = s.cursor.blockFormat();
        // The copy drops a break set by pageBreak, which would otherwise repeat before every
        // paragraph after it. typeParagraph(2) after a line of text leaves one empty paragraph
        // before the next text.
        next.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
        s.cursor.insertBlock(next, s.format);
    }
}

void DocumentBuilder::typeStampLine(const StampLine& stamp)
{
    // Label and date, then ", User : ", ", Place : " and ", Comp. : " ahead of user, place and
    // terminal, all in one run of the current format.
    typeText(stamp.label + stamp.date + QStringLiteral(", User : ") + stamp.user + QStringLiteral(", Place : ")
             + stamp.place + QStringLiteral(", Comp. : ") + stamp.terminal);
}

void DocumentBuilder::pageBreak()
{
    StoryState& s = current();
    // The break rides on the block format; typeParagraph clears it on the paragraphs that follow.
    QTextBlockFormat next = s.cursor.blockFormat();
    next.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    // A break typed on an empty paragraph moves that paragraph to the next page.
    if (s.cursor.block().length() == 1)
        s.cursor.setBlockFormat(next);
    else
        s.cursor.insertBlock(next, s.format);
}

void DocumentBuilder::beginTable(const TableLayout& layout)
{
    StoryState& s = current();
    // At least one column and one row, whatever the layout says.
    const int columns = std::max<int>(1, layout.columns.size());
    const int rows = std::max(1, layout.rows);

    QTextTableFormat format;
    // Left and Right are kept; Centre and Justify both centre the table.
    format.setAlignment(layout.rowAlignment == Align::Left    ? Qt::AlignLeft
                        : layout.rowAlignment == Align::Right ? Qt::AlignRight
                                                              : Qt::AlignHCenter);
    // No frame border, spacing, padding or margin: every rule drawn is a cell border set below.
    format.setBorderCollapse(true);
    format.setBorder(0);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    format.setMargin(0);
    QList<QTextLength> widths;
    bool anyWidth = false;
    for (const TableColumn& column : layout.columns) {
        anyWidth |= column.widthInches > 0;
        widths.append(column.widthInches > 0 ? QTextLength(QTextLength::FixedLength, layoutLength(column.widthInches))
                                             : QTextLength(QTextLength::VariableLength, 0));
    }
    // With any width given, every column gets a constraint, a zero width becoming a variable
    // column; with none, the table spans the full width.
    if (anyWidth)
        format.setColumnWidthConstraints(widths);
    else
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));

    // Read before the insert, while the cursor still stands on the paragraph the table is added
    // at.
    const double spacing = spacingOf(s.cursor.blockFormat());
    auto table = std::make_unique<OpenTable>();
    table->layout = layout;
    table->spacing = spacing;
    table->table = s.cursor.insertTable(rows, columns, format);
    // Merges come before the borders, so the loop below formats each merged cell once, at its
    // top-left position.
    for (const TableMerge& merge : layout.merges)
        table->table->mergeCells(merge.row, merge.column, merge.rowSpan, merge.columnSpan);

    // The rule width in points, turned into inches and then into layout units.
    const double rule = layoutLength(kRuleWidthPoints / kPointsPerInch);
    const Borders& b = layout.borders;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            QTextTableCell cell = table->table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            const bool lastRow = r + cell.rowSpan() >= rows;
            const bool lastColumn = c + cell.columnSpan() >= columns;
            // The cell's format is also the mark of its first paragraph: an empty cell takes
            // the height of the font typed when the table was added.
            QTextTableCellFormat cf = cell.format().toTableCellFormat();
            cf.merge(s.format);
            cf.setVerticalAlignment(layout.cellAlignment == CellAlign::Centre ? QTextCharFormat::AlignMiddle
                                                                              : QTextCharFormat::AlignTop);
            // Edges on the table's outside take the outer flags, edges between cells the inside
            // flags; with border collapse both cells beside an inner edge set it.
            cf.setTopBorder((r == 0 ? b.top : b.insideHorizontal) ? rule : 0);
            cf.setBottomBorder((lastRow ? b.bottom : b.insideHorizontal) ? rule : 0);
            cf.setLeftBorder((c == 0 ? b.left : b.insideVertical) ? rule : 0);
            cf.setRightBorder((lastColumn ? b.right : b.insideVertical) ? rule : 0);
            cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cf.setBorderBrush(Qt::black);
            cf.setLeftPadding(layoutLength(kCellPaddingInches));
            cf.setRightPadding(layoutLength(kCellPaddingInches));
            cf.setTopPadding(0);
            cf.setBottomPadding(0);
            cell.setFormat(cf);

            // A cell's paragraph takes the spacing of the paragraph the table was added at.
            QTextCursor inCell = cell.firstCursorPosition();
            QTextBlockFormat paragraph = inCell.blockFormat();
            const Align columnAlign = c < layout.columns.size() ? layout.columns[c].alignment : Align::Left;
            // A heading row is centred whatever its column's alignment; columns beyond the
            // layout's list align left.
            paragraph.setAlignment(toQt(layout.headingRow && r == 0 ? Align::Centre : columnAlign));
            paragraph.setProperty(kSpacingProperty, spacing);
            inCell.setBlockFormat(paragraph);
        }
    }
    m_table = std::move(table);
    // Only a body table is recorded in Pages as the open table; header and footer tables are not.
    if (&s == m_stories[int(Story::Body)].get())
        m_pages->openTable = m_table->table;
    s.cursor = m_table->table->cellAt(0, 0).firstCursorPosition();
}

void DocumentBuilder::nextCell()
{
    // With no open table, nothing happens.
    if (!m_table)
        return;
    OpenTable& t = *m_table;
    for (;;) {
        // Past the last column the position wraps to the next row, and past the last row a row is
        // appended, so typing more cells than laid out grows the table. Example: with 2 columns,
        // from row 0 column 1 the next cell is row 1 column 0.
        if (++t.column >= t.table->columns()) {
            t.column = 0;
            if (++t.row >= t.table->rows())
                t.table->appendRows(1);
        }
        const QTextTableCell cell = t.table->cellAt(t.row, t.column);
        // Positions covered by a merged cell are stepped over until a cell's own top-left is
        // reached.
        if (cell.row() == t.row && cell.column() == t.column)
            break;
    }
    current().cursor = t.table->cellAt(t.row, t.column).firstCursorPosition();
}

void DocumentBuilder::endTable()
{
    leaveTable(true);
}

void DocumentBuilder::leaveTable(bool paragraphBelow)
{
    if (!m_table)
        return;
    // One block past the table's last position is the paragraph Qt keeps after every table.
    QTextCursor after = m_table->table->lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock);
    // The paragraph Qt opens after a table has a fresh format: the text typed below the table
    // keeps the spacing of the paragraph the table was added at, as every paragraph after it.
    QTextBlockFormat below = after.blockFormat();
    below.setProperty(kSpacingProperty, m_table->spacing);
    // With no paragraph below, the one Qt keeps becomes the typing position, with the table's
    // spacing.
    if (!paragraphBelow)
        after.setBlockFormat(below);
    if (paragraphBelow) {
        // Qt draws an empty paragraph that follows a table with no height at all; the paragraph
        // below a table takes a line like any other, whatever is typed into it later. The
        // empty one Qt hides is kept between the two and left out of the content.
        QTextBlockFormat hidden = below;
        hidden.setProperty(kAfterTableProperty, true);
        after.setBlockFormat(hidden);
        after.insertBlock(below, current().format);
    }
    current().cursor = after;
    // The table is closed for nextCell and for Pages alike.
    m_table.reset();
    m_pages->openTable = nullptr;
}

void DocumentBuilder::addTable(const TableLayout& layout, const QList<QStringList>& rows)
{
    beginTable(layout);
    // This format is restored for every cell and at the end, so a bold heading row does not run
    // into the cells after it.
    const QTextCharFormat before = current().format;
    const int columns = std::max<int>(1, layout.columns.size());
    bool first = true;
    for (int r = 0; r < std::max(1, layout.rows); ++r) {
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = m_table->table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            // beginTable already left the cursor in the first cell; nextCell moves from the second
            // on and skips merged positions just as this loop does, so the two stay in step.
            if (!first)
                nextCell();
            first = false;
            current().format = before;
            if (layout.headingRow && r == 0)
                current().format.setFontWeight(QFont::Bold);
            // Rows and cells absent from rows, and empty strings, leave the cell blank. Example:
            // rows {{"A","B"},{"C"}} in a 2 by 2 layout fill three cells and leave row 1 column 1
            // empty.
            if (r < rows.size() && c < rows[r].size() && !rows[r][c].isEmpty())
                typeText(rows[r][c]);
        }
    }
    current().format = before;
    endTable();
}

bool DocumentBuilder::addPicture(const QString& path, double heightPoints, double widthPoints)
{
    const QImage image(path);
    // A file that does not load as an image inserts nothing and returns false.
    if (image.isNull())
        return false;
    StoryState& s = current();
    // The image is registered under its path, the name the image format carries, so layout finds
    // it without reading the file again.
    s.cursor.document()->addResource(QTextDocument::ImageResource, QUrl(path), image);
    QTextImageFormat format;
    format.setName(path);
    // Sizes turn from points into layout units.
    format.setHeight(pointUnits(heightPoints));
    format.setWidth(pointUnits(widthPoints));
    s.cursor.insertImage(format);
    return true;
}

bool DocumentBuilder::addCandidatePhoto(const QString& photoPath, double topInches)
{
    // A blank path or no photo root means no photo.
    if (photoPath.trimmed().isEmpty() || m_setup.photoRoot.isEmpty())
        return false;
    // The trimmed path is resolved within the photo root; an empty result or no such file gives
    // false.
    const QString file = PathInsideFolder(m_setup.photoRoot, photoPath.trimmed());
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    const QImage image(file);
    if (image.isNull())
        return false;
    Pages::Floating floating;
    floating.picture = {file, kPhotoHeightPoints, kPhotoWidthPoints, true, kPhotoLeftInches, topInches};
    floating.image = image;
    // Anchored where typing stands now; content gives the photo the page this anchor falls on.
    floating.anchor = current().cursor;
    // Text and tables typed next go after the photo's paragraph, not before it.
    floating.anchor.setKeepPositionOnInsert(true);
    m_pages->floating.append(floating);
    return true;
}

void DocumentBuilder::addTextBox(const QString& text, double leftInches, double topInches, double widthPoints,
                                 double heightPoints, bool italic, bool framed)
{
    // The box takes the current story's format and position; nothing is typed into the story.
    const QTextCharFormat& format = current().format;
    Pages::FloatingText floating;
    floating.box = {text, readFormat(format), italic, framed, leftInches, topInches, widthPoints, heightPoints, 0};
    // Drawn in layout units, in which a point is a fixed number of units on every device.
    QFont font(format.fontFamilies().toStringList().value(0, QString::fromLatin1(kDefaultFamily)));
    // The pixel size is the point size in layout units, rounded and at least 1.
    font.setPixelSize(std::max(1, int(std::lround(pointUnits(format.fontPointSize())))));
    font.setBold(format.fontWeight() >= QFont::Bold);
    font.setItalic(italic);
    floating.font = font;
    // A box narrower than its line would cut the line off: it widens to hold it whole.
    const QFontMetricsF metrics(font, layoutDevice());
    // The line's advance plus padding on both sides, in points, plus one point. Example: if these
    // come to 61 points, a box asked for at 50 points becomes 62 wide, and one asked for at 80
    // stays 80.
    const double needed = unitPoints(metrics.horizontalAdvance(text) + 2 * units(kCellPaddingInches)) + 1.0;
    floating.box.widthPoints = std::max(widthPoints, needed);
    floating.anchor = current().cursor;
    floating.anchor.setKeepPositionOnInsert(true);
    m_pages->textBoxes.append(floating);
}

bool DocumentBuilder::hasLogo() const
{
    // Tests only that the file exists; addLogo still returns false when it does not load.
    return QFileInfo(QDir(m_setup.programFolder).filePath(QStringLiteral("ms.jpg"))).isFile();
}

bool DocumentBuilder::addLogo(double heightInches, double widthInches)
{
    if (!hasLogo())
        return false;
    return addPicture(QDir(m_setup.programFolder).filePath(QStringLiteral("ms.jpg")), heightInches * kPointsPerInch,
                      widthInches * kPointsPerInch);
}

DocumentContent DocumentBuilder::content() const
{
    DocumentContent content;
    // Paginating first settles the body's page height and the pages the anchors below fall on.
    const Pages::Geometry geometry = m_pages->paginate(a4Layout(m_pages->margins));
    // Header and footer are read with page height 0, as they are not paginated.
    content.header = readStory(m_pages->header, 0);
    content.body = readStory(m_pages->body, geometry.bodyPageHeight);
    content.footer = readStory(m_pages->footer, 0);
    for (const Pages::Floating& f : m_pages->floating) {
        Picture picture = f.picture;
        // pageOf counts from 0; content pages count from 1.
        picture.page = m_pages->pageOf(f.anchor, geometry) + 1;
        content.floating.append(picture);
    }
    for (const Pages::FloatingText& t : m_pages->textBoxes) {
        TextBox box = t.box;
        box.page = m_pages->pageOf(t.anchor, geometry) + 1;
        content.textBoxes.append(box);
    }
    content.leftMarginInches = m_pages->margins.left;
    content.rightMarginInches = m_pages->margins.right;
    content.topMarginInches = m_pages->margins.top;
    content.bottomMarginInches = m_pages->margins.bottom;
    return content;
}

int DocumentBuilder::pageCount() const
{
    // Paginated first, so the count follows what has been typed so far.
    m_pages->paginate(a4Layout(m_pages->margins));
    return m_pages->body.pageCount();
}

QPrintPreviewDialog* DocumentBuilder::preview(QWidget* parent, std::function<void()> print)
{
    BusyPointer busy;
    // The window deletes itself on close and does not block; the returned pointer holds only while
    // it is open.
    auto* dialog = new QPrintPreviewDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->printer()->setPageLayout(a4Layout(m_pages->margins));
    // The window outlives this builder: it holds the pages, not the builder.
    const std::shared_ptr<Pages> pages = m_pages;
    // The lambda holds its own share of the pages, so repainting works after this builder is gone;
    // a render error is shown in a message and goes no further.
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog, [pages, dialog](QPrinter* printer) {
        try {
            pages->render(*printer, false, DocumentError::kPrinterError);
        } catch (const std::exception& error) {
            showError(dialog, error);
        }
    });
    if (print) {
        // The window's own printer button opens a print dialog and prints an unnamed job: here it
        // prints as every other paper does, and Ctrl+P does the same.
        for (QAction* action : dialog->findChildren<QAction*>()) {
            // The print action is found by its translated text.
            if (action->text() != QPrintPreviewDialog::tr("Print"))
                continue;
            // The dialog's own handler is disconnected first, so a click runs only the callback.
            QObject::disconnect(action, &QAction::triggered, dialog, nullptr);
            QObject::connect(action, &QAction::triggered, dialog, [print] { print(); });
            action->setShortcut(QKeySequence::Print);
            action->setShortcutContext(Qt::WindowShortcut);
            action->setToolTip(QStringLiteral("Print (Ctrl+P)"));
        }
    }
    dialog->showMaximized();
    return dialog;
}

bool DocumentBuilder::print(int copies, bool firstPageOnly)
{
    // The default printer at high resolution.
    QPrinter printer(QPrinter::HighResolution);
    return print(printer, copies, firstPageOnly);
}

bool DocumentBuilder::print(QPrinter& printer, int copies, bool firstPageOnly)
{
    {
        BusyPointer busy;
        try {
            // An invalid printer fails at once with the printer error number.
            if (!printer.isValid())
                throw DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error"));
            printer.setPageLayout(a4Layout(m_pages->margins));
            printer.setCopyCount(copies);
            if (firstPageOnly) {
                // First page only: the printer's range is narrowed to page 1, and render is told
                // the same.
                printer.setPrintRange(QPrinter::PageRange);
                printer.setFromTo(1, 1);
            }
            m_pages->render(printer, firstPageOnly, DocumentError::kPrinterError);
            // A printer left in its error state after render counts as failed even when nothing
            // was thrown.
            if (printer.printerState() == QPrinter::Error)
                throw DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error"));
        } catch (const std::exception& error) {
            // Any exception becomes a message and a false return; the busy pointer resets when
            // this block closes, before the wait below.
            showError(m_parent, error);
            return false;
        }
    }
    WaitOneSecond();
    return true;
}

void DocumentBuilder::moveToThread(QThread* thread)
{
    // All three stories and the picture handler move together, so the pages can render in that
    // thread.
    for (QTextDocument* document : m_pages->stories())
        document->moveToThread(thread);
    m_pages->pictureHandler.moveToThread(thread);
}

void DocumentBuilder::renderAhead()
{
    // Slot 0 holds the whole document, slot 1 its first page.
    for (const bool firstPageOnly : {false, true}) {
        try {
            m_ahead[firstPageOnly ? 1 : 0] = renderPdf(firstPageOnly, DocumentError::kPrinterError);
        } catch (const std::exception&) {
            // A failed render leaves its slot empty, so renderPdf draws again when asked and
            // reports its error then.
            m_ahead[firstPageOnly ? 1 : 0].reset();
        }
    }
}

QByteArray DocumentBuilder::renderPdf(bool firstPageOnly, int errorNumber) const
{
    // A prerendered copy is returned as it stands, so anything typed after renderAhead is not in
    // it.
    if (const std::optional<QByteArray>& ahead = m_ahead[firstPageOnly ? 1 : 0])
        return *ahead;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(a4Layout(m_pages->margins));
    // kDpi, the dots per inch the builder also uses to turn image units into points.
    writer.setResolution(int(kDpi));
    writer.setCreator(Messages::applicationTitle());
    m_pages->render(writer, firstPageOnly, errorNumber);
    return bytes;
}

QByteArray DocumentBuilder::printablePdf(bool firstPageOnly) const
{
    return renderPdf(firstPageOnly, DocumentError::kPrinterError);
}

void DocumentBuilder::showError(QWidget* parent, const std::exception& error)
{
    const auto* document = dynamic_cast<const DocumentError*>(&error);
    // A DocumentError gives its own number and text; any other exception goes through errorNumber
    // and errorDescription. The message reads number, comma, description.
    const int number = document ? document->number() : errorNumber(error);
    const QString description = document ? document->description() : errorDescription(error);
    Messages::plain(parent, QString::number(number) + QStringLiteral(", ") + description);
}

QString DocumentBuilder::formatDateTime(const QDateTime& moment)
{
    return documentDateTime(moment);
}

} // namespace counsel
