#pragma once

#include "common/boardrows.h"

#include <vector>

namespace counsel {

class FlexGrid;

// The rules of a college-block grid (the boards of two colleges side by side, or one).
struct BlockRules {
    int blocks = 2;             // colleges side by side
    double codeShare = 0.05;    // of the width, the "Code" column
    double blockShare = 0.16;   // of the width, each college's block of category columns
    bool allotted = false;      // allotted seats instead of pending ones
    QString headingOverride;    // every category heading reads this when set ("TFW")
};

// Lays the college blocks out on the grid, `width` pixels wide: "Code", "Program", then one
// block of category columns per college, every block under the same headings (the categories
// of all the colleges shown). Each count stands in its own branch row and category column, so a
// college without a branch or a category shows blanks there. Colleges beyond the blocks are
// left to the caller's paging. Returns the width of each block, in pixels.
int showCollegeBlocks(FlexGrid& grid, const std::vector<std::vector<BoardSeat>>& colleges, const BlockRules& rules,
                      int width);

// Lays one page of a college's rows out (the college-wise board): "Code", "Program" and the
// college's categories; equal branch codes and names of adjacent rows are shown merged.
void showCollegePage(FlexGrid& grid, const std::vector<BoardSeat>& seats, const std::vector<BranchRow>& rows,
                     int width);


// Lays one page of the programme-wise board: "Code", "College name", "Res" and the group's
// category codes; a zero count shows "0". Adjacent rows of one college are shown merged.
void showBranchPage(FlexGrid& grid, const std::vector<BoardSeat>& seats, const std::vector<CollegeRow>& rows,
                    const std::vector<BoardCategory>& categories, int width);

} // namespace counsel
