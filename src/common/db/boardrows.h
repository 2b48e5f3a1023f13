#pragma once

#include "common/boardstore.h"

#include <QString>

#include <vector>

namespace counsel {

// A branch row of a seat board: one branch, reservation and shift.
struct BranchRow {
    QString branchCode;
    QString branchName;
    int branchOrder = 0;
    QString reserve;
    QString shift;
    QString key() const;
    // The name a board shows: the branch name, marked when the row is not the general
    // reservation or the first shift, so that two rows of one branch can be told apart.
    QString label() const;
};

// A category column of a seat board.
struct BoardCategory {
    QString code;
    QString description;
    int order = 99;
};

// The branch rows of the seats, each once, in branch display order, then code, reservation
// and shift.
std::vector<BranchRow> branchRowsOf(const std::vector<BoardSeat>& seats);
// The categories of the seats, each once, in display order, then code.
std::vector<BoardCategory> categoriesOf(const std::vector<BoardSeat>& seats);
// A count as the boards show it: "-" for none.
QString boardCount(int count);

// A branch row of the programme-wise board: one college and reservation of a branch and shift.
struct CollegeRow {
    QString collegeCode;
    QString collegeName;
    QString reserve;
    QString key() const { return collegeCode + QLatin1Char('|') + reserve; }
};
std::vector<CollegeRow> collegeRowsOf(const std::vector<BoardSeat>& seats);

} // namespace counsel
