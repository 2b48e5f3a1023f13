#pragma once

#include "common/flexgrid.h"
#include "common/seatcounts.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace counsel {

// The seat grid of the counter, the seat search and the hall boards: "Code", "College name",
// then one column per heading; each college's count stands under its own heading, so a college
// that lacks an entry shows a blank there, never a neighbour's count.
class SeatGrid : public FlexGrid {
    Q_OBJECT
public:
    static constexpr int kCodeColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kFirstCountColumn = 2;

    explicit SeatGrid(QWidget* parent = nullptr);

    // The width the columns are laid out in, in twips (15060 at the counter).
    void setLayoutWidth(int twips) { m_layoutWidth = twips; }

    // Lays the grid out afresh: heading row, one row per college in the given order.
    void showColleges(const std::vector<SeatCollege>& colleges);
    // rows rows of nothing and no columns, as activation and Cancel leave the grid.
    void clearGrid(int rows);

    int headingCount() const { return qMax(0, cols() - kFirstCountColumn); }
    QString collegeCode(int row) const { return textMatrix(row, kCodeColumn); }
    QString heading(int col) const { return textMatrix(0, col); }
    // The category and reservation a heading stands for: the reservation is its last character,
    // the category all before it (codes of more than two characters stay whole).
    QString categoryOf(int col) const { return heading(col).chopped(qMin<qsizetype>(1, heading(col).size())); }
    QString reserveOf(int col) const { return heading(col).right(1); }
    // The count of a cell as a number; an empty cell counts as 0.
    int pending(int row, int col) const;
    // The first count column of a data row that still shows seats; -1 when none does.
    int firstAvailableColumn(int row) const;
    // A seat may be chosen only in a count column with seats and no seats to its left.
    bool isChoosable(int row, int col) const;

    // Every data cell white, then the row's code, name and the given column yellow.
    void highlight(int row, int col);

protected:
    // The keyboard starts on the first college's first count, where a seat is chosen.
    QPoint homeCell() const override { return {kFirstCountColumn, 1}; }

private:
    static int twipsToPixels(int twips);

    int m_layoutWidth = 15060;
};

} // namespace counsel
