#include "common/documentlayout.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

namespace counsel {

namespace documentlayout {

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

QPageLayout a4Layout(const PageMargins& m)
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Inch);
}

QSizeF PictureHandler::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const QTextImageFormat image = format.toImageFormat();
    return {image.width(), image.height()};
}

void PictureHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                                const QTextFormat& format)
{
    const QVariant resource =
        document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
    painter->drawImage(rect, resource.value<QImage>());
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

} // namespace documentlayout

using namespace documentlayout;

namespace {

constexpr double kTabStopInches = 0.5;

// How much of the page's last room a spacer leaves unfilled, in layout units, so that it fits
// above the page's end itself.
constexpr double kSpacerSlack = 16.0;

// Sets the format of the blocks at the changes' positions in one edit, after the walk that
// found them: `apply` changes one block's format as its change says.
template <typename Change, typename Apply>
void changeBlockFormats(QTextDocument& document, const QList<Change>& changes, Apply apply)
{
    if (changes.isEmpty())
        return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        QTextBlockFormat format = cursor.blockFormat();
        apply(format, change);
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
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
    changeBlockFormats(document, changes, [](QTextBlockFormat& format, const Change& change) {
        format.setLineHeight(change.percent, QTextBlockFormat::ProportionalHeight);
    });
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
    changeBlockFormats(document, changes, [](QTextBlockFormat& format, const Change& change) {
        const Qt::Alignment vertical = format.alignment() & Qt::AlignVertical_Mask;
        if (change.justify) {
            format.setAlignment(Qt::AlignJustify | vertical);
            format.clearProperty(kJustifiedProperty);
        } else {
            format.setAlignment(Qt::AlignLeft | vertical);
            format.setProperty(kJustifiedProperty, true);
        }
    });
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

// ---- The pages ----

DocumentBuilder::Pages::Pages(const PageMargins& m)
    : margins(m)
{
    for (QTextDocument* document : stories())
        setUp(*document);
}

void DocumentBuilder::Pages::setUp(QTextDocument& document)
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

DocumentBuilder::Pages::Geometry DocumentBuilder::Pages::paginate(const QPageLayout& layout)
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

int DocumentBuilder::Pages::pageOf(const QTextCursor& anchor, const Geometry& g) const
{
    const QRectF rect = body.documentLayout()->blockBoundingRect(anchor.block());
    return std::max(0, int(std::floor(rect.top() / g.bodyPageHeight)));
}

void DocumentBuilder::Pages::render(QPagedPaintDevice& device, bool firstPageOnly, int errorNumber)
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

} // namespace counsel
