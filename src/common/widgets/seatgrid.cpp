/*
 * Lays out and reads the seat grid. showColleges rebuilds the heading row and one row per college,
 * putting each count under the column its heading maps to. pending, firstAvailableColumn and
 * isChoosable then read those cells as numbers to decide where a seat may be chosen, and highlight
 * marks the choice. Widths are reckoned in twips and turned into pixels at 15 twips per pixel.
 */
#include "common/seatgrid.h"

#include <QHash>

#include <algorithm>

namespace counsel {

namespace {

constexpr QColor kHighlight(255, 255, 0);
constexpr QColor kPlain(255, 255, 255);
// In pixels, the code column comes to (1400+7)/15 = 93, and each count column is at least
// (700+7)/15 = 47.
constexpr int kCodeWidth = 1400;
constexpr int kCountWidth = 700;
// The code column and the room left beside the columns.
constexpr int kReservedWidth = 1500;

} // namespace

SeatGrid::SeatGrid(QWidget* parent) : FlexGrid(parent)
{
    setFixedRows(1);
}

void SeatGrid::showColleges(const std::vector<SeatCollege>& colleges)
{
    const QStringList headings = seatHeadings(colleges);
    const int n = int(headings.size());
    clearContents();
    setCols(n + kFirstCountColumn);
    setRows(int(colleges.size()) + 1);
    for (int r = 0; r < rows(); ++r)
        for (int c = 0; c < cols(); ++c)
            setTextMatrix(r, c, QString());

    setTextMatrix(0, kCodeColumn, QStringLiteral("Code"));
    setColumnWidth(kCodeColumn, twipsToPixels(kCodeWidth));
    setTextMatrix(0, kNameColumn, QStringLiteral("College name"));
    setCellAlignment(0, kNameColumn, Qt::AlignCenter);

    // A heading of a three-letter category is wider than the column's 700 twips; its column
    // grows to show it whole (measured as the cell lays it out, margins included) and the
    // college name gives up the room.
    QHash<QString, int> columnOf;
    int countsWidth = 0;
    for (int j = 0; j < n; ++j) {
        const int col = j + kFirstCountColumn;
        setTextMatrix(0, col, headings.at(j));
        // The heading's laid-out pixel width times 15 gives twips: a heading 56 pixels wide is 840
        // twips, more than 700, so its column becomes 56 pixels.
        const int width = qMax(kCountWidth, cellTextWidth(0, col) * 15);
        setColumnWidth(col, twipsToPixels(width));
        countsWidth += width;
        setCellAlignment(0, col, Qt::AlignCenter);
        columnOf.insert(headings.at(j), col);
    }
    // The name column takes what is left. At 15060 twips with four 700-twip count columns it gets
    // 15060 - 1500 - 2800 = 10760 twips, about 717 pixels, and never less than 700.
    setColumnWidth(kNameColumn, twipsToPixels(qMax(kCountWidth, m_layoutWidth - kReservedWidth - countsWidth)));

    for (int i = 0; i < int(colleges.size()); ++i) {
        const int row = i + 1;
        const SeatCollege& college = colleges.at(i);
        setTextMatrix(row, kCodeColumn, college.code);
        setCellAlignment(row, kCodeColumn, Qt::AlignCenter);
        setTextMatrix(row, kNameColumn, college.name);
        setCellAlignment(row, kNameColumn, Qt::AlignLeft | Qt::AlignVCenter);
        for (const SeatCount& count : college.counts) {
            // A count whose heading is not among the grid's headings has no column and is skipped.
            const int col = columnOf.value(count.heading, -1);
            if (col < 0)
                continue;
            setTextMatrix(row, col, count.pending);
            setCellAlignment(row, col, Qt::AlignCenter);
        }
        for (int col = kFirstCountColumn; col < cols(); ++col)
            setCellAlignment(row, col, Qt::AlignCenter);
    }
    setCellAlignment(0, kCodeColumn, Qt::AlignCenter);
}

void SeatGrid::clearGrid(int rows)
{
    clearContents();
    setCols(0);
    setRows(rows);
}

int SeatGrid::pending(int row, int col) const
{
    if (row < 1 || row >= rows() || col < kFirstCountColumn || col >= cols())
        return 0;
    bool ok = false;
    const int value = textMatrix(row, col).trimmed().toInt(&ok);
    return ok ? value : 0;
}

int SeatGrid::firstAvailableColumn(int row) const
{
    for (int col = kFirstCountColumn; col < cols(); ++col)
        if (pending(row, col) > 0)
            return col;
    return -1;
}

bool SeatGrid::isChoosable(int row, int col) const
{
    // With counts blank, 0, 3 and 5 in columns 2 to 5, only column 4 is choosable, since it is the
    // first with seats.
    if (row < 1 || col < kFirstCountColumn || pending(row, col) <= 0)
        return false;
    return firstAvailableColumn(row) == col;
}

void SeatGrid::highlight(int row, int col)
{
    for (int r = 1; r < rows(); ++r)
        for (int c = 0; c < cols(); ++c)
            setCellBackground(r, c, kPlain);
    // The reset runs first, so a row outside the data rows only clears the highlight.
    if (row < 1 || row >= rows())
        return;
    setCellBackground(row, kCodeColumn, kHighlight);
    setCellBackground(row, kNameColumn, kHighlight);
    if (col >= 0 && col < cols())
        setCellBackground(row, col, kHighlight);
}

int SeatGrid::twipsToPixels(int twips)
{
    // Adding 7 rounds to the nearest pixel at 15 twips each.
    return (twips + 7) / 15;
}

} // namespace counsel
