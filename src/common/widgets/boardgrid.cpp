/*
 * Fills FlexGrid seat boards. Each board has a bold grey heading row and then one row per branch
 * or college. Each count's cell is found through hash maps from the row key to the grid row and
 * from the category code to the grid column. Three layouts are shown: college blocks side by side,
 * one page of a college's branches, and one page of a programme's colleges. Column widths come
 * from the given pixel width, and category columns are widened to at least their code's bold
 * width. Each layout starts from resetGrid, so spans and cells of an earlier layout do not carry
 * over.
 */
#include "common/boardgrid.h"

#include "common/flexgrid.h"

#include <QFontMetrics>
#include <QHash>

#include <algorithm>
#include <set>

namespace counsel {

namespace {

const QColor kHeadingColour(0xE0, 0xE0, 0xE0);
// The "Program" column keeps at least this share of the width, however many categories come.
constexpr double kProgramShare = 0.4;

QFont headingFont(const FlexGrid& grid)
{
    QFont bold = grid.font();
    bold.setBold(true);
    return bold;
}

// The narrowest a category column may be: its code readable whole in the heading's bold type.
int codeWidth(const FlexGrid& grid, const QString& code)
{
    // The code's advance in bold heading type plus 12 pixels of room.
    return QFontMetrics(headingFont(grid)).horizontalAdvance(code) + 12;
}

// A category's heading: its description when the column holds it whole, else its code.
QString categoryHeading(const FlexGrid& grid, const BoardCategory& category, int width)
{
    // An empty description, or one whose bold width plus 8 exceeds the column, falls back to the
    // code.
    if (category.description.isEmpty()
        || QFontMetrics(headingFont(grid)).horizontalAdvance(category.description) + 8 > width)
        return category.code;
    return category.description;
}

void heading(FlexGrid& grid, int col, const QString& text)
{
    grid.setTextMatrix(0, col, text);
    QFont bold = grid.font();
    bold.setBold(true);
    grid.setCellFont(0, col, bold);
    grid.setCellBackground(0, col, kHeadingColour);
    grid.setCellAlignment(0, col, Qt::AlignCenter);
}

void resetGrid(FlexGrid& grid, int rows, int cols)
{
    // Spans are cleared before the cells so merged areas of a longer earlier board do not linger;
    // row 0 stays fixed as the heading.
    grid.clearSpans();
    grid.clear();
    grid.setColumnCount(cols);
    grid.setRowCount(rows);
    grid.setFixedRows(1);
}

// Shows runs of equal texts in a column as one cell, between the rows given.
void mergeRuns(FlexGrid& grid, int col, int firstRow, int lastRow)
{
    // The loop runs one row past lastRow so the final run is closed. E.g. texts A, A, B in rows 1
    // to 3: at row 3 the run of two A's is merged; at row 4 the run of one B is left unmerged.
    int start = firstRow;
    for (int row = firstRow + 1; row <= lastRow + 1; ++row) {
        if (row <= lastRow && grid.textMatrix(row, col) == grid.textMatrix(start, col))
            continue;
        if (row - start > 1)
            grid.mergeCells(start, col, row - start, 1);
        start = row;
    }
}

} // namespace

int showCollegeBlocks(FlexGrid& grid, const std::vector<std::vector<BoardSeat>>& colleges, const BlockRules& rules,
                      int width)
{
    // Rows and categories come from the seats of all colleges, so every block shares the same rows
    // and headings.
    std::vector<BoardSeat> all;
    for (const auto& seats : colleges)
        all.insert(all.end(), seats.begin(), seats.end());
    const std::vector<BranchRow> rows = branchRowsOf(all);
    const std::vector<BoardCategory> categories = categoriesOf(all);
    const int n = int(categories.size());
    // At least one block is laid out even when the rules ask for none.
    const int blocks = std::max(1, rules.blocks);
    resetGrid(grid, int(rows.size()) + 1, 2 + blocks * n);

    const int codeColumn = int(std::lround(width * rules.codeShare));
    // The block's columns share its width, each at least as wide as its code: more categories
    // than the layout was drawn for widen the block and narrow "Program", never hide a heading.
    int share = n ? int(std::lround(width * rules.blockShare)) / n : 0;
    for (const BoardCategory& c : categories)
        share = std::max(share, codeWidth(grid, rules.headingOverride.isEmpty() ? c.code : rules.headingOverride));
    const int blockWidth = share * n;
    const int programWidth = std::max(0, width - codeColumn - blocks * blockWidth);
    heading(grid, 0, QStringLiteral("Code"));
    heading(grid, 1, QStringLiteral("Program"));
    grid.setColumnWidth(0, codeColumn);
    grid.setColumnWidth(1, programWidth);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < n; ++i) {
            const int col = 2 + b * n + i;
            const BoardCategory& c = categories[size_t(i)];
            heading(grid, col, rules.headingOverride.isEmpty() ? categoryHeading(grid, c, share) : rules.headingOverride);
            grid.setColumnWidth(col, share);
        }
    }

    // Maps a branch row's key to its grid row, counted from 1 below the heading.
    QHash<QString, int> rowOf;
    for (int r = 0; r < int(rows.size()); ++r) {
        rowOf.insert(rows[size_t(r)].key(), r + 1);
        grid.setTextMatrix(r + 1, 0, rows[size_t(r)].branchCode);
        grid.setCellAlignment(r + 1, 0, Qt::AlignCenter);
        grid.setTextMatrix(r + 1, 1, rows[size_t(r)].label());
        grid.setCellAlignment(r + 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    QHash<QString, int> columnOf;
    for (int i = 0; i < n; ++i)
        columnOf.insert(categories[size_t(i)].code, i);
    // Only the first `blocks` colleges are filled; with fewer colleges, the later blocks stay
    // blank.
    for (int b = 0; b < blocks && b < int(colleges.size()); ++b) {
        for (const BoardSeat& s : colleges[size_t(b)]) {
            // The seat's row is found by building the BranchRow key from the seat's own fields.
            const int row = rowOf.value(BranchRow{s.branchCode, s.branchName, s.branchOrder, s.reserve, s.shift}.key());
            const int col = 2 + b * n + columnOf.value(s.categoryCode);
            // rules.allotted chooses which of the seat's two counts the cell shows.
            grid.setTextMatrix(row, col, boardCount(rules.allotted ? s.allotted : s.pending));
            grid.setCellAlignment(row, col, Qt::AlignCenter);
        }
    }
    return blockWidth;
}

void showCollegePage(FlexGrid& grid, const std::vector<BoardSeat>& seats, const std::vector<BranchRow>& rows,
                     int width)
{
    const std::vector<BoardCategory> categories = categoriesOf(seats);
    const int n = int(categories.size());
    resetGrid(grid, int(rows.size()) + 1, n + 2);
    const int codeColumn = int(std::lround(width * 0.1));
    // A tenth of the width per category, narrower when so many come that "Program" would lose
    // its room, but never narrower than a code.
    const double share = n ? std::min(0.1, (1.0 - 0.1 - kProgramShare) / n) : 0.1;
    int categoryWidth = int(std::lround(width * share));
    for (const BoardCategory& c : categories)
        categoryWidth = std::max(categoryWidth, codeWidth(grid, c.code));
    heading(grid, 0, QStringLiteral("Code"));
    heading(grid, 1, QStringLiteral("Program"));
    grid.setColumnWidth(0, codeColumn);
    grid.setColumnWidth(1, std::max(0, width - codeColumn - n * categoryWidth));
    QHash<QString, int> columnOf;
    for (int i = 0; i < n; ++i) {
        const BoardCategory& c = categories[size_t(i)];
        heading(grid, i + 2, categoryHeading(grid, c, categoryWidth));
        grid.setColumnWidth(i + 2, categoryWidth);
        columnOf.insert(c.code, i + 2);
    }
    QHash<QString, int> rowOf;
    for (int r = 0; r < int(rows.size()); ++r) {
        rowOf.insert(rows[size_t(r)].key(), r + 1);
        grid.setTextMatrix(r + 1, 0, rows[size_t(r)].branchCode);
        grid.setCellAlignment(r + 1, 0, Qt::AlignCenter);
        grid.setTextMatrix(r + 1, 1, rows[size_t(r)].branchName);
        grid.setCellAlignment(r + 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (const BoardSeat& s : seats) {
        const int row = rowOf.value(BranchRow{s.branchCode, s.branchName, s.branchOrder, s.reserve, s.shift}.key());
        if (row == 0)
            continue; // a row of another page
        // Column lookup by code; categories are taken from these same seats.
        const int col = columnOf.value(s.categoryCode);
        grid.setTextMatrix(row, col, boardCount(s.pending));
        grid.setCellAlignment(row, col, Qt::AlignCenter);
    }
    // Equal codes and names in adjacent rows of this page are merged.
    mergeRuns(grid, 0, 1, int(rows.size()));
    mergeRuns(grid, 1, 1, int(rows.size()));
}

void showBranchPage(FlexGrid& grid, const std::vector<BoardSeat>& seats, const std::vector<CollegeRow>& rows,
                    const std::vector<BoardCategory>& categories, int width)
{
    const int n = int(categories.size());
    resetGrid(grid, int(rows.size()) + 1, n + 3);
    // The widths of a 15000-twip grid, scaled to the grid's width: 1300, 13000 - 700 n, 700, 700 each.
    const double unit = width / 15000.0;
    const int categoryWidth = int(std::lround(700 * unit));
    heading(grid, 0, QStringLiteral("Code"));
    heading(grid, 1, QStringLiteral("College name"));
    heading(grid, 2, QStringLiteral("Res"));
    grid.setColumnWidth(0, int(std::lround(1300 * unit)));
    // The college name keeps at least a fifth of the width, even if the columns then add up to
    // more than `width`.
    grid.setColumnWidth(1, std::max(int(std::lround(width * kProgramShare / 2)),
                                    width - int(std::lround(1300 * unit)) - (n + 1) * categoryWidth));
    grid.setColumnWidth(2, categoryWidth);
    QHash<QString, int> columnOf;
    for (int i = 0; i < n; ++i) {
        heading(grid, i + 3, categories[size_t(i)].code);
        grid.setColumnWidth(i + 3, categoryWidth);
        columnOf.insert(categories[size_t(i)].code, i + 3);
    }
    QHash<QString, int> rowOf;
    for (int r = 0; r < int(rows.size()); ++r) {
        const CollegeRow& row = rows[size_t(r)];
        rowOf.insert(row.key(), r + 1);
        grid.setTextMatrix(r + 1, 0, row.collegeCode);
        grid.setCellAlignment(r + 1, 0, Qt::AlignCenter);
        grid.setTextMatrix(r + 1, 1, row.collegeName);
        // Reserve "H" reads "HK"; any other value reads "RK".
        grid.setTextMatrix(r + 1, 2, row.reserve == QLatin1String("H") ? QStringLiteral("HK") : QStringLiteral("RK"));
        grid.setCellAlignment(r + 1, 2, Qt::AlignCenter);
    }
    for (const BoardSeat& s : seats) {
        const int row = rowOf.value(CollegeRow{s.collegeCode, s.collegeName, s.reserve}.key());
        const int col = columnOf.value(s.categoryCode);
        // Row and column lookups return 0 when not found, and real columns start at 3. Seats of
        // rows on another page, or of categories outside the group, are skipped.
        if (row == 0 || col == 0)
            continue;
        // A plain number, so a zero count shows "0".
        grid.setTextMatrix(row, col, QString::number(s.pending));
        grid.setCellAlignment(row, col, Qt::AlignCenter);
    }
    mergeRuns(grid, 0, 1, int(rows.size()));
    mergeRuns(grid, 1, 1, int(rows.size()));
}

} // namespace counsel
