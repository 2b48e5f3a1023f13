#include "common/documentbuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QRegularExpression>
#include <QPrinter>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QUrl>

#include "common/documentformat.h"
#include "common/folderpath.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace counsel {

namespace {

// Documents are laid out in 1/600 inch whatever they are rendered on, so that what a
// preview, a printer and a saved file show breaks into the same lines and pages.
constexpr double kDpi = 600.0;
constexpr double kPointsPerInch = 72.0;
// Word's Normal style, which every story starts in.
constexpr double kDefaultPointSize = 11.0;
constexpr auto kDefaultFamily = "Carlito";
constexpr double kTabStopInches = 0.5;
// A cell keeps its text this far from its side rules, and none above or below it.
constexpr double kCellPaddingInches = 0.08;
constexpr double kRuleWidthPoints = 0.5;
constexpr double kPhotoHeightPoints = 90.0;
constexpr double kPhotoWidthPoints = 75.0;
constexpr double kPhotoLeftInches = 6.5;

double units(double inches) { return inches * kDpi; }
double pointUnits(double points) { return points / kPointsPerInch * kDpi; }
double unitPoints(double units) { return units / kDpi * kPointsPerInch; }

// A paragraph's spacing in lines, as the document asked for it; its Qt line height is worked
// out from that when the pages are laid out.
constexpr int kSpacingProperty = QTextFormat::UserProperty + 1;
// The empty paragraph kept between a table and the paragraph typed after it (see endTable()).
constexpr int kAfterTableProperty = QTextFormat::UserProperty + 2;
// The rule-less rows that carry a table row whole onto the next page (see keepRowsTogether()).
constexpr int kSpacerRowProperty = QTextFormat::UserProperty + 3;
// A justified paragraph laid out left-aligned because one of its lines holds no blank (see
// keepLettersTogether()); it still reads as justified.
constexpr int kJustifiedProperty = QTextFormat::UserProperty + 4;
// How much of the page's last room a spacer leaves unfilled, in layout units, so that it fits
// above the page's end itself.
constexpr double kSpacerSlack = 16.0;

// Qt scales the lengths of a layout (tab stops, table widths, borders and padding) by the
// layout device's resolution over the screen's, the one it would otherwise lay out for; so
// those are given in screen pixels. Fonts and pictures are in layout units.
double layoutLength(double inches)
{
    int screenDpi = 100;
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        screenDpi = 96;
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        screenDpi = qRound(screen->logicalDotsPerInchY());
    return inches * screenDpi;
}

QPaintDevice* layoutDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(kDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kDpi / 0.0254));
        return image;
    }();
    return &device;
}

// Calibri and Arial are not installed on Linux; their metric twins keep the lines as long.
QString installedFamily(const QString& family)
{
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
    if (alignment & Qt::AlignHCenter)
        return Align::Centre;
    if (alignment & Qt::AlignRight)
        return Align::Right;
    if (alignment & Qt::AlignJustify)
        return Align::Justify;
    return Align::Left;
}

QPageLayout a4Layout(const PageMargins& m)
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Inch);
}

// The layout's own image handler draws pictures at the size the document gives them; Qt's
// would rescale them by the screen's resolution.
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const QTextImageFormat image = format.toImageFormat();
        return {image.width(), image.height()};
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override
    {
        const QVariant resource =
            document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
        painter->drawImage(rect, resource.value<QImage>());
    }
};

TextFormat readFormat(const QTextCharFormat& format)
{
    TextFormat f;
    f.family = format.font().family();
    f.pointSize = format.fontPointSize();
    f.bold = format.fontWeight() >= QFont::Bold;
    f.underline = format.fontUnderline();
    return f;
}

bool isSpacerRow(const QTextTable* table, int row)
{
    return table->cellAt(row, 0).format().hasProperty(kSpacerRowProperty);
}

double spacingOf(const QTextBlockFormat& format)
{
    const QVariant spacing = format.property(kSpacingProperty);
    return spacing.isValid() ? spacing.toDouble() : 1.0;
}

// Where a block's lines stand: the top of each line in the story's coordinates, and the
// height each one advances the flow by, as the layout computes it.
struct LineSpan {
    double top = 0;
    double advance = 0;
};
QList<LineSpan> lineSpans(const QTextBlock& block)
{
    QList<LineSpan> spans;
    const QTextDocument* document = block.document();
    const QRectF rect = document->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (!layout)
        return spans;
    const QTextBlockFormat format = block.blockFormat();
    const qreal origin = rect.top() - layout->boundingRect().top();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const qreal natural = std::ceil(line.ascent() + line.descent() + line.leading());
        spans.append({origin + line.y(), format.lineHeight(natural, 1.0)});
    }
    return spans;
}

int pageAt(double y, double pageHeight)
{
    return pageHeight > 0 ? int(std::floor((y + 0.5) / pageHeight)) + 1 : 1;
}

Paragraph readParagraph(const QTextBlock& block, double pageHeight)
{
    Paragraph p;
    const QTextBlockFormat format = block.blockFormat();
    p.alignment = format.hasProperty(kJustifiedProperty) ? Align::Justify : fromQt(format.alignment());
    p.lineSpacingLines = spacingOf(format);
    const QList<LineSpan> spans = lineSpans(block);
    for (const LineSpan& span : spans)
        p.heightPoints += unitPoints(span.advance);
    if (!spans.isEmpty()) {
        p.firstPage = pageAt(spans.first().top, pageHeight);
        p.lastPage = pageAt(spans.last().top, pageHeight);
    }
    p.pageBreakBefore = format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    p.format = readFormat(block.charFormat());
    bool first = true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat charFormat = fragment.charFormat();
        if (charFormat.isImageFormat()) {
            const QTextImageFormat image = charFormat.toImageFormat();
            for (int i = 0; i < fragment.length(); ++i)
                p.pictures.append({image.name(), image.height() / kDpi * kPointsPerInch,
                                   image.width() / kDpi * kPointsPerInch});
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
    t.heightPoints = unitPoints(table->document()->documentLayout()->frameBoundingRect(const_cast<QTextTable*>(table)).height());
    // The rows as typed: the spacers that carry a row onto the next page are no content.
    QList<int> rows;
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
        t.columnWidthsInches.append(fixed ? widths[c].rawValue() / layoutLength(1.0) : 0.0);
    }
    bool anyInsideH = false, anyInsideV = false;
    t.borders = {false, false, false, false, false, false};
    for (int i = 0; i < t.rows; ++i) {
        const int r = rows[i];
        for (int c = 0; c < t.columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            const QTextTableCellFormat cf = cell.format().toTableCellFormat();
            const bool lastRow = i + cell.rowSpan() >= t.rows;
            const bool lastColumn = c + cell.columnSpan() >= t.columns;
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
            if (i == 0 && c == 0)
                t.cellAlignment = cf.verticalAlignment() == QTextCharFormat::AlignMiddle ? CellAlign::Centre
                                                                                         : CellAlign::Top;
            TableCell tc;
            tc.row = i;
            tc.column = c;
            tc.rowSpan = cell.rowSpan();
            tc.columnSpan = cell.columnSpan();
            for (auto it = cell.begin(); !it.atEnd(); ++it) {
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
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (const auto* table = qobject_cast<QTextTable*>(it.currentFrame()))
            blocks.append(readTable(table, pageHeight));
        else if (it.currentBlock().isValid() && !it.currentBlock().blockFormat().hasProperty(kAfterTableProperty))
            blocks.append(readParagraph(it.currentBlock(), pageHeight));
    }
    return blocks;
}

// Qt makes a line as tall as its font's ascent, descent and line gap; the papers were designed
// with lines of ascent and descent alone (Calibri 11 at 13.4 pt, not 15.9 pt), and with one
// line gap more on every line a one-page paper runs onto a second. Each paragraph's lines are
// scaled to its spacing times that height, worked out from the fonts its first line holds.
void fitLineHeights(QTextDocument& document)
{
    struct Change {
        int position;
        double percent;
    };
    QList<Change> changes;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        layout->blockBoundingRect(block);
        const QTextLayout* text = block.layout();
        if (!text || text->lineCount() == 0)
            continue;
        const QTextLine line = text->lineAt(0);
        const qreal natural = std::ceil(line.ascent() + line.descent() + line.leading());
        if (natural <= 0)
            continue;
        const QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(kSpacerRowProperty))
            continue;
        const double percent = spacingOf(format) * (line.ascent() + line.descent()) / natural * 100.0;
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight
            && std::abs(format.lineHeight() - percent) < 1e-6)
            continue;
        changes.append({block.position(), percent});
    }
    if (changes.isEmpty())
        return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        QTextBlockFormat format = cursor.blockFormat();
        format.setLineHeight(change.percent, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

// Qt justifies a line without a space between its letters: a label whose value is too long to
// follow it on its line ("Email\t\t\t: " and an address) is printed "E m a i l". The paper justifies
// only at blanks, so a justified paragraph with such a line (not its last) is laid out
// left-aligned, and justified again once its lines all have blanks.
void keepLettersTogether(QTextDocument& document)
{
    struct Change {
        int position;
        bool justify;
    };
    QList<Change> changes;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Only a space is a place to justify at; tabs are not.
    static const QRegularExpression blank(QStringLiteral(" "));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const bool justified = format.alignment() & Qt::AlignJustify;
        if (!justified && !format.hasProperty(kJustifiedProperty))
            continue;
        layout->blockBoundingRect(block);
        const QTextLayout* text = block.layout();
        if (!text)
            continue;
        bool letterSpread = false;
        const QString all = block.text();
        for (int i = 0; i + 1 < text->lineCount() && !letterSpread; ++i) {
            const QTextLine line = text->lineAt(i);
            const QString part = all.mid(line.textStart(), line.textLength()).trimmed();
            letterSpread = !part.isEmpty() && !part.contains(blank);
        }
        if (letterSpread == justified)
            changes.append({block.position(), !letterSpread});
    }
    if (changes.isEmpty())
        return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        QTextBlockFormat format = cursor.blockFormat();
        const Qt::Alignment vertical = format.alignment() & Qt::AlignVertical_Mask;
        if (change.justify) {
            format.setAlignment(Qt::AlignJustify | vertical);
            format.clearProperty(kJustifiedProperty);
        } else {
            format.setAlignment(Qt::AlignLeft | vertical);
            format.setProperty(kJustifiedProperty, true);
        }
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

// The lines of a table row as laid out: the pages they stand on.
struct RowExtent {
    double top = 0;
    int firstPage = 0;
    int lastPage = 0;
    bool found = false;
};
RowExtent rowExtent(const QTextTable* table, int row, double pageHeight)
{
    RowExtent extent;
    for (int c = 0; c < table->columns(); ++c) {
        const QTextTableCell cell = table->cellAt(row, c);
        if (cell.row() != row || cell.column() != c)
            continue;
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            if (it.currentFrame())
                continue;
            for (const LineSpan& span : lineSpans(it.currentBlock())) {
                const int page = pageAt(span.top, pageHeight);
                if (!extent.found || span.top < extent.top)
                    extent.top = span.top;
                extent.firstPage = extent.found ? std::min(extent.firstPage, page) : page;
                extent.lastPage = extent.found ? std::max(extent.lastPage, page) : page;
                extent.found = true;
            }
        }
    }
    return extent;
}

// An empty row without rules, as tall as the room left on the page, so that the row after it
// starts on the next page.
void insertSpacerRow(QTextTable* table, int row, double height)
{
    table->insertRows(row, 1);
    for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(row, c);
        QTextTableCellFormat format = cell.format().toTableCellFormat();
        format.setProperty(kSpacerRowProperty, true);
        format.setTopBorder(0);
        format.setBottomBorder(0);
        format.setLeftBorder(0);
        format.setRightBorder(0);
        format.setTopPadding(0);
        format.setBottomPadding(0);
        cell.setFormat(format);
        QTextCursor inCell = cell.firstCursorPosition();
        QTextBlockFormat line = inCell.blockFormat();
        line.setLineHeight(height, QTextBlockFormat::FixedHeight);
        line.setProperty(kSpacerRowProperty, true);
        inCell.setBlockFormat(line);
    }
}

// Qt moves a table row to the next page only when none of its cells keeps a line on this one,
// so a row with a wrapped cell breaks in the middle. Such a row is moved whole, as the word
// processor moves it: an empty row without rules fills what is left of the page above it.
// The spacers are worked out again at every layout; `open` is a table still being typed.
void keepRowsTogether(QTextDocument& document, double pageHeight, const QTextTable* open)
{
    QList<QTextTable*> tables;
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame()); table && table != open)
            tables.append(table);
    }
    for (QTextTable* table : tables) {
        for (int r = table->rows() - 1; r >= 0; --r) {
            if (isSpacerRow(table, r))
                table->removeRows(r, 1);
        }
    }
    if (pageHeight <= 0)
        return;
    for (QTextTable* table : tables) {
        for (int r = 1; r < table->rows(); ++r) {
            const RowExtent extent = rowExtent(table, r, pageHeight);
            if (!extent.found || extent.firstPage == extent.lastPage)
                continue;
            bool spanned = false;
            for (int c = 0; c < table->columns(); ++c)
                spanned |= table->cellAt(r - 1, c).rowSpan() > 1 || table->cellAt(r, c).row() != r;
            // A row taller than a page, or one held to the row above by a merged cell, stays.
            if (spanned || extent.lastPage - extent.firstPage > 1)
                continue;
            const double room = extent.firstPage * pageHeight - extent.top - kSpacerSlack;
            if (room <= 0)
                continue;
            insertSpacerRow(table, r, layoutLength(room / kDpi));
            const RowExtent spacer = rowExtent(table, r, pageHeight);
            if (spacer.found && spacer.firstPage != extent.firstPage) {
                // The spacer itself did not fit where the row stood: leave the row as it was.
                table->removeRows(r, 1);
                continue;
            }
            ++r;
        }
    }
}

// A copied paragraph loses the format of its mark, which sets the height of an empty one: the
// copy's paragraphs, from `to` on, take the formats of the originals from `from` while those
// start at or before `last`.
void copyParagraphMarks(QTextBlock from, int last, QTextBlock to)
{
    if (!to.isValid())
        return;
    QTextCursor cursor(to);
    for (; from.isValid() && to.isValid() && from.position() <= last; from = from.next(), to = to.next()) {
        cursor.setPosition(to.position());
        cursor.setBlockFormat(from.blockFormat());
        cursor.setBlockCharFormat(from.charFormat());
    }
}

// Whether a cell merged over rows holds row `row` to the row above it.
bool heldToRowAbove(const QTextTable* table, int row)
{
    for (int c = 0; c < table->columns(); ++c) {
        if (table->cellAt(row - 1, c).rowSpan() > 1 || table->cellAt(row, c).row() != row)
            return true;
    }
    return false;
}

// Where a table of the laid-out story is to be drawn as two: the first row that stands on a
// later page than the row above it, and the row the part on that page starts with (past a
// spacer); -1 when the table stays whole on its pages.
struct PageCut {
    int end = -1;    // the rows before it stay
    int resume = -1; // the rows from it move on
};
PageCut pageCut(const QTextTable* table, double pageHeight)
{
    for (int r = 1; r < table->rows(); ++r) {
        if (heldToRowAbove(table, r))
            continue;
        if (isSpacerRow(table, r)) {
            if (r + 1 < table->rows())
                return {r, r + 1};
            continue;
        }
        if (isSpacerRow(table, r - 1))
            continue;
        const RowExtent above = rowExtent(table, r - 1, pageHeight);
        const RowExtent row = rowExtent(table, r, pageHeight);
        if (above.found && row.found && row.firstPage > above.lastPage)
            return {r, r};
    }
    return {};
}

// Qt draws a table that runs onto the next page as one: the row above the one it moves on is
// stretched to the foot of the page with its rule below it, cut off there, and the moved row
// starts the next page without its rule above. On paper each page's part of the table is drawn
// as a table of its own, closed by its own rules; nothing is repeated. The story is cut so in
// a copy that is only drawn, at the rows the layout already moved, so that nothing on the
// pages moves.
void cutTablesAtPageEnds(QTextDocument& document, double pageHeight, QList<QLineF>* rules)
{
    if (pageHeight <= 0)
        return;
    for (bool cut = true; cut;) {
        cut = false;
        for (auto it = document.rootFrame()->begin(); !it.atEnd() && !cut; ++it) {
            auto* table = qobject_cast<QTextTable*>(it.currentFrame());
            if (!table)
                continue;
            const PageCut at = pageCut(table, pageHeight);
            if (at.end < 0)
                continue;
            // The whole table is copied below itself; each copy keeps its own page's rows.
            QTextCursor select(&document);
            select.setPosition(table->firstPosition() - 1);
            select.setPosition(table->lastPosition() + 1, QTextCursor::KeepAnchor);
            const QTextDocumentFragment copy = select.selection();
            QTextCursor below(&document);
            below.setPosition(table->lastPosition() + 1);
            below.movePosition(QTextCursor::NextBlock);
            below.insertFragment(copy);
            QTextTable* rest = nullptr;
            for (auto next = document.rootFrame()->begin(); !next.atEnd(); ++next) {
                auto* candidate = qobject_cast<QTextTable*>(next.currentFrame());
                if (candidate && candidate != table && candidate->firstPosition() > table->lastPosition()) {
                    rest = candidate;
                    break;
                }
            }
            if (!rest)
                return;
            copyParagraphMarks(document.findBlock(table->firstPosition()), table->lastPosition(),
                               document.findBlock(rest->firstPosition()));
            // The paragraphs the copy stands after take no room: the part on the next page
            // starts where the moved row did.
            bool after = false;
            for (auto between = document.rootFrame()->begin(); !between.atEnd(); ++between) {
                if (between.currentFrame() == rest)
                    break;
                after |= between.currentFrame() == table;
                if (!after || !between.currentBlock().isValid())
                    continue;
                QTextCursor cursor(between.currentBlock());
                QTextBlockFormat none = between.currentBlock().blockFormat();
                none.setLineHeight(0, QTextBlockFormat::FixedHeight);
                none.setTopMargin(0);
                none.setBottomMargin(0);
                cursor.setBlockFormat(none);
                // Qt moves a paragraph to the next page by its font's height, whatever its
                // lines are drawn at.
                QTextCharFormat mark = between.currentBlock().charFormat();
                mark.setFontPointSize(0.1);
                cursor.setBlockCharFormat(mark);
            }
            table->removeRows(at.end, table->rows() - at.end);
            rest->removeRows(0, at.resume);
            QTextTableFormat format = rest->format();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            rest->setFormat(format);
            // Qt breaks before the part twice when the part above ends a few points short of
            // the page's foot; its first row, which cannot start in that room, then moves to
            // the next page of itself.
            const RowExtent above = rowExtent(table, table->rows() - 1, pageHeight);
            const RowExtent moved = rowExtent(rest, 0, pageHeight);
            if (above.found && moved.found && moved.firstPage > above.lastPage + 1) {
                format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
                rest->setFormat(format);
                // Qt leaves out the rule above a first row it moved itself; it is drawn here.
                const QTextTableCellFormat first = rest->cellAt(0, 0).format().toTableCellFormat();
                const RowExtent start = rowExtent(rest, 0, pageHeight);
                if (rules && start.found && first.topBorder() > 0) {
                    // From the first cell's left rule to the last one's right rule: the text of
                    // each keeps its padding from them.
                    QAbstractTextDocumentLayout* layout = document.documentLayout();
                    const QRectF left = layout->blockBoundingRect(rest->cellAt(0, 0).firstCursorPosition().block());
                    const QRectF right = layout->blockBoundingRect(
                        rest->cellAt(0, rest->columns() - 1).firstCursorPosition().block());
                    const double padding = layoutLength(kCellPaddingInches);
                    const double y = start.top - pointUnits(kRuleWidthPoints) / 2;
                    rules->append(QLineF(left.left() - padding, y, right.right() + padding, y));
                }
            }
            cut = true;
        }
    }
}

} // namespace

// ---- The pages: the three stories and what floats on them, shared with open previews. ----

struct DocumentBuilder::Pages {
    PictureHandler pictureHandler;
    QTextDocument header;
    QTextDocument body;
    QTextDocument footer;
    PageMargins margins;
    struct Floating {
        Picture picture;
        QImage image;
        QTextCursor anchor; // follows the text it was placed at
    };
    QList<Floating> floating;
    struct FloatingText {
        TextBox box;
        QFont font;
        QTextCursor anchor;
    };
    QList<FloatingText> textBoxes;
    const QTextTable* openTable = nullptr; // the body's table being typed, if any

    explicit Pages(const PageMargins& m)
        : margins(m)
    {
        for (QTextDocument* document : stories())
            setUp(*document);
    }
    // Every story, and the copy of the body that is drawn, is laid out alike.
    void setUp(QTextDocument& document)
    {
        document.documentLayout()->setPaintDevice(layoutDevice());
        document.documentLayout()->registerHandler(QTextFormat::ImageObject, &pictureHandler);
        document.setDocumentMargin(0);
        document.setUseDesignMetrics(true);
        QTextOption option = document.defaultTextOption();
        option.setTabStopDistance(layoutLength(kTabStopInches));
        document.setDefaultTextOption(option);
        QFont font(QString::fromLatin1(kDefaultFamily));
        font.setPointSizeF(kDefaultPointSize);
        document.setDefaultFont(font);
    }
    std::array<QTextDocument*, 3> stories() { return {&header, &body, &footer}; }

    struct Geometry {
        QRectF paintInches; // the area inside the margins, from the page's top-left corner
        double headerHeight = 0;
        double footerHeight = 0;
        double bodyPageHeight = 0;
    };

    // Lays the stories out for one page size: the header at the top, the footer at the
    // bottom, the body paginated in what is left between them.
    Geometry paginate(const QPageLayout& layout)
    {
        Geometry g;
        g.paintInches = layout.paintRect(QPageLayout::Inch);
        const double width = units(g.paintInches.width());
        header.setTextWidth(width);
        footer.setTextWidth(width);
        keepLettersTogether(header);
        keepLettersTogether(footer);
        fitLineHeights(header);
        fitLineHeights(footer);
        g.headerHeight = header.isEmpty() ? 0 : header.size().height();
        g.footerHeight = footer.isEmpty() ? 0 : footer.size().height();
        g.bodyPageHeight = std::max(units(g.paintInches.height()) - g.headerHeight - g.footerHeight, units(1.0));
        body.setPageSize(QSizeF(width, g.bodyPageHeight));
        keepLettersTogether(body);
        fitLineHeights(body);
        keepRowsTogether(body, g.bodyPageHeight, openTable);
        return g;
    }

    int pageOf(const QTextCursor& anchor, const Geometry& g) const
    {
        const QRectF rect = body.documentLayout()->blockBoundingRect(anchor.block());
        return std::max(0, int(std::floor(rect.top() / g.bodyPageHeight)));
    }

    void render(QPagedPaintDevice& device, bool firstPageOnly, int errorNumber)
    {
        const Geometry g = paginate(device.pageLayout());
        const int last = firstPageOnly ? 1 : body.pageCount();
        // The body as drawn: its tables cut into one per page (see cutTablesAtPageEnds()).
        const std::unique_ptr<QTextDocument> drawn(body.clone());
        setUp(*drawn);
        copyParagraphMarks(body.begin(), body.characterCount(), drawn->begin());
        drawn->setPageSize(body.pageSize());
        QList<QLineF> rules;
        cutTablesAtPageEnds(*drawn, g.bodyPageHeight, &rules);
        QPainter painter;
        if (!painter.begin(&device))
            throw DocumentError(errorNumber, errorNumber == DocumentError::kPrinterError
                                                 ? QStringLiteral("Printer error")
                                                 : QStringLiteral("Path/File access error"));
        painter.scale(device.logicalDpiX() / kDpi, device.logicalDpiY() / kDpi);
        for (int page = 0; page < last; ++page) {
            if (page > 0 && !device.newPage())
                throw DocumentError(errorNumber, QStringLiteral("Printer error"));
            header.drawContents(&painter);
            painter.save();
            painter.translate(0, g.headerHeight - page * g.bodyPageHeight);
            // The clip stops just short of the next page, whose first line would otherwise
            // count as touching this one and be drawn (hidden) here as well.
            drawn->drawContents(&painter, QRectF(0, page * g.bodyPageHeight, units(g.paintInches.width()),
                                               g.bodyPageHeight - 0.5));
            painter.setPen(QPen(Qt::black, pointUnits(kRuleWidthPoints), Qt::SolidLine, Qt::FlatCap));
            for (const QLineF& rule : rules) {
                if (pageAt(rule.y1() + pointUnits(kRuleWidthPoints), g.bodyPageHeight) == page + 1)
                    painter.drawLine(rule);
            }
            painter.restore();
            painter.save();
            painter.translate(0, units(g.paintInches.height()) - g.footerHeight);
            footer.drawContents(&painter);
            painter.restore();
            for (const Floating& f : floating) {
                if (pageOf(f.anchor, g) != page)
                    continue;
                const QRectF place(units(f.picture.leftInches - g.paintInches.left()),
                                   units(f.picture.topInches - g.paintInches.top()),
                                   pointUnits(f.picture.widthPoints), pointUnits(f.picture.heightPoints));
                painter.drawImage(place, f.image);
            }
            for (const FloatingText& t : textBoxes) {
                if (pageOf(t.anchor, g) != page)
                    continue;
                const QRectF place(units(t.box.leftInches - g.paintInches.left()),
                                   units(t.box.topInches - g.paintInches.top()), pointUnits(t.box.widthPoints),
                                   pointUnits(t.box.heightPoints));
                painter.save();
                painter.fillRect(place, Qt::white);
                if (t.box.framed) {
                    painter.setPen(QPen(Qt::black, pointUnits(kRuleWidthPoints)));
                    painter.drawRect(place);
                }
                painter.setFont(t.font);
                painter.setPen(Qt::black);
                painter.drawText(place.adjusted(units(kCellPaddingInches), 0, -units(kCellPaddingInches), 0),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, t.box.text);
                painter.restore();
            }
        }
        if (!painter.end())
            throw DocumentError(errorNumber, QStringLiteral("Printer error"));
    }
};

struct DocumentBuilder::StoryState {
    QTextCursor cursor;
    QTextCharFormat format;
};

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
    if (m_setup.programFolder.isEmpty())
        m_setup.programFolder = QCoreApplication::applicationDirPath();
    const auto documents = m_pages->stories();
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
    m_story = story;
}

void DocumentBuilder::changeBlockFormat(const std::function<void(QTextBlockFormat&)>& change)
{
    QTextBlockFormat format = current().cursor.blockFormat();
    change(format);
    current().cursor.setBlockFormat(format);
}

void DocumentBuilder::addHeaderBlock(const HeaderBlock& header)
{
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
    QString line = title;
    if (!m_setup.roundDescription.isEmpty())
        line += QStringLiteral(" (") + m_setup.roundDescription + QLatin1Char(')');
    beginPlainBody(line, bodySize);
}

void DocumentBuilder::addInstitutionHeaderBlock(const QString& name, const QString& address, double logoPoints)
{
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
            floating.picture = {logo, logoPoints, logoPoints, true, 0.1, 0.1};
            floating.image = image;
            // Anchored at the start of the body: it stands on the first page.
            floating.anchor = QTextCursor(&m_pages->body);
            floating.anchor.setKeepPositionOnInsert(true);
            m_pages->floating.append(floating);
        }
    }
    typeText(name);
    setBold(false);
    typeParagraph();
    typeText(address);
    leaveTable(false);
}

void DocumentBuilder::beginPlainBody(const QString& title, double bodySize)
{
    moveTo(Story::Body);
    changeBlockFormat([](QTextBlockFormat& f) {
        f.setAlignment(Qt::AlignHCenter);
        f.setTopMargin(0);
        f.setBottomMargin(0);
    });
    setLineSpacing(1.0);
    setSize(bodySize);
    setBold(true);
    setFont(QStringLiteral("Calibri"));
    setLineSpacing(1.2);
    setAlignment(Align::Centre);
    setUnderline(true);
    typeText(title);
    typeParagraph();
}

void DocumentBuilder::setFont(const QString& family)
{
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
    if (cursor.block().length() != 1)
        return;
    if (const QTextTable* table = cursor.currentTable();
        table && table->cellAt(cursor).firstPosition() == cursor.block().position())
        return;
    cursor.setBlockCharFormat(format);
}

} // namespace

void DocumentBuilder::typeText(const QString& text)
{
    StoryState& s = current();
    markEmptyParagraph(s.cursor, s.format);
    s.cursor.insertText(text, s.format);
}

void DocumentBuilder::typeParagraph(int count)
{
    StoryState& s = current();
    for (int i = 0; i < count; ++i) {
        markEmptyParagraph(s.cursor, s.format);
        QTextBlockFormat next = s.cursor.blockFormat();
        next.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
        s.cursor.insertBlock(next, s.format);
    }
}

void DocumentBuilder::typeStampLine(const StampLine& stamp)
{
    typeText(stamp.label + stamp.date + QStringLiteral(", User : ") + stamp.user + QStringLiteral(", Place : ")
             + stamp.place + QStringLiteral(", Comp. : ") + stamp.terminal);
}

void DocumentBuilder::pageBreak()
{
    StoryState& s = current();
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
    const int columns = std::max<int>(1, layout.columns.size());
    const int rows = std::max(1, layout.rows);

    QTextTableFormat format;
    format.setAlignment(layout.rowAlignment == Align::Left    ? Qt::AlignLeft
                        : layout.rowAlignment == Align::Right ? Qt::AlignRight
                                                              : Qt::AlignHCenter);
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
    if (anyWidth)
        format.setColumnWidthConstraints(widths);
    else
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));

    const double spacing = spacingOf(s.cursor.blockFormat());
    auto table = std::make_unique<OpenTable>();
    table->layout = layout;
    table->spacing = spacing;
    table->table = s.cursor.insertTable(rows, columns, format);
    for (const TableMerge& merge : layout.merges)
        table->table->mergeCells(merge.row, merge.column, merge.rowSpan, merge.columnSpan);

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
            paragraph.setAlignment(toQt(layout.headingRow && r == 0 ? Align::Centre : columnAlign));
            paragraph.setProperty(kSpacingProperty, spacing);
            inCell.setBlockFormat(paragraph);
        }
    }
    m_table = std::move(table);
    if (&s == m_stories[int(Story::Body)].get())
        m_pages->openTable = m_table->table;
    s.cursor = m_table->table->cellAt(0, 0).firstCursorPosition();
}

void DocumentBuilder::nextCell()
{
    if (!m_table)
        return;
    OpenTable& t = *m_table;
    for (;;) {
        if (++t.column >= t.table->columns()) {
            t.column = 0;
            if (++t.row >= t.table->rows())
                t.table->appendRows(1);
        }
        const QTextTableCell cell = t.table->cellAt(t.row, t.column);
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
    QTextCursor after = m_table->table->lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock);
    // The paragraph Qt opens after a table has a fresh format: the text typed below the table
    // keeps the spacing of the paragraph the table was added at, as every paragraph after it.
    QTextBlockFormat below = after.blockFormat();
    below.setProperty(kSpacingProperty, m_table->spacing);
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
    m_table.reset();
    m_pages->openTable = nullptr;
}

void DocumentBuilder::addTable(const TableLayout& layout, const QList<QStringList>& rows)
{
    beginTable(layout);
    const QTextCharFormat before = current().format;
    const int columns = std::max<int>(1, layout.columns.size());
    bool first = true;
    for (int r = 0; r < std::max(1, layout.rows); ++r) {
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = m_table->table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            if (!first)
                nextCell();
            first = false;
            current().format = before;
            if (layout.headingRow && r == 0)
                current().format.setFontWeight(QFont::Bold);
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
    if (image.isNull())
        return false;
    StoryState& s = current();
    s.cursor.document()->addResource(QTextDocument::ImageResource, QUrl(path), image);
    QTextImageFormat format;
    format.setName(path);
    format.setHeight(pointUnits(heightPoints));
    format.setWidth(pointUnits(widthPoints));
    s.cursor.insertImage(format);
    return true;
}

bool DocumentBuilder::addCandidatePhoto(const QString& photoPath, double topInches)
{
    if (photoPath.trimmed().isEmpty() || m_setup.photoRoot.isEmpty())
        return false;
    const QString file = PathInsideFolder(m_setup.photoRoot, photoPath.trimmed());
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    const QImage image(file);
    if (image.isNull())
        return false;
    Pages::Floating floating;
    floating.picture = {file, kPhotoHeightPoints, kPhotoWidthPoints, true, kPhotoLeftInches, topInches};
    floating.image = image;
    floating.anchor = current().cursor;
    // Text and tables typed next go after the photo's paragraph, not before it.
    floating.anchor.setKeepPositionOnInsert(true);
    m_pages->floating.append(floating);
    return true;
}

void DocumentBuilder::addTextBox(const QString& text, double leftInches, double topInches, double widthPoints,
                                 double heightPoints, bool italic, bool framed)
{
    const QTextCharFormat& format = current().format;
    Pages::FloatingText floating;
    floating.box = {text, readFormat(format), italic, framed, leftInches, topInches, widthPoints, heightPoints, 0};
    // Drawn in layout units, in which a point is a fixed number of units on every device.
    QFont font(format.fontFamilies().toStringList().value(0, QString::fromLatin1(kDefaultFamily)));
    font.setPixelSize(std::max(1, int(std::lround(pointUnits(format.fontPointSize())))));
    font.setBold(format.fontWeight() >= QFont::Bold);
    font.setItalic(italic);
    floating.font = font;
    // A box narrower than its line would cut the line off: it widens to hold it whole.
    const QFontMetricsF metrics(font, layoutDevice());
    const double needed = unitPoints(metrics.horizontalAdvance(text) + 2 * units(kCellPaddingInches)) + 1.0;
    floating.box.widthPoints = std::max(widthPoints, needed);
    floating.anchor = current().cursor;
    floating.anchor.setKeepPositionOnInsert(true);
    m_pages->textBoxes.append(floating);
}

bool DocumentBuilder::hasLogo() const
{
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
    const Pages::Geometry geometry = m_pages->paginate(a4Layout(m_pages->margins));
    content.header = readStory(m_pages->header, 0);
    content.body = readStory(m_pages->body, geometry.bodyPageHeight);
    content.footer = readStory(m_pages->footer, 0);
    for (const Pages::Floating& f : m_pages->floating) {
        Picture picture = f.picture;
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
    m_pages->paginate(a4Layout(m_pages->margins));
    return m_pages->body.pageCount();
}

QPrintPreviewDialog* DocumentBuilder::preview(QWidget* parent)
{
    BusyPointer busy;
    auto* dialog = new QPrintPreviewDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->printer()->setPageLayout(a4Layout(m_pages->margins));
    // The window outlives this builder: it holds the pages, not the builder.
    const std::shared_ptr<Pages> pages = m_pages;
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog, [pages, dialog](QPrinter* printer) {
        try {
            pages->render(*printer, false, DocumentError::kPrinterError);
        } catch (const std::exception& error) {
            showError(dialog, error);
        }
    });
    dialog->showMaximized();
    return dialog;
}

bool DocumentBuilder::print(int copies, bool firstPageOnly)
{
    QPrinter printer(QPrinter::HighResolution);
    return print(printer, copies, firstPageOnly);
}

bool DocumentBuilder::print(QPrinter& printer, int copies, bool firstPageOnly)
{
    {
        BusyPointer busy;
        try {
            if (!printer.isValid())
                throw DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error"));
            printer.setPageLayout(a4Layout(m_pages->margins));
            printer.setCopyCount(copies);
            if (firstPageOnly) {
                printer.setPrintRange(QPrinter::PageRange);
                printer.setFromTo(1, 1);
            }
            m_pages->render(printer, firstPageOnly, DocumentError::kPrinterError);
            if (printer.printerState() == QPrinter::Error)
                throw DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error"));
        } catch (const std::exception& error) {
            showError(m_parent, error);
            return false;
        }
    }
    WaitOneSecond();
    return true;
}

QByteArray DocumentBuilder::renderPdf(bool firstPageOnly, int errorNumber) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(a4Layout(m_pages->margins));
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
    const int number = document ? document->number() : errorNumber(error);
    const QString description = document ? document->description() : errorDescription(error);
    Messages::plain(parent, QString::number(number) + QStringLiteral(", ") + description);
}

QString DocumentBuilder::formatDateTime(const QDateTime& moment)
{
    return documentDateTime(moment);
}

DocumentBuilder::BusyPointer::BusyPointer()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

DocumentBuilder::BusyPointer::~BusyPointer()
{
    QApplication::restoreOverrideCursor();
}

} // namespace counsel

#include "documentbuilder.moc"
