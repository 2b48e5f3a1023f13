#pragma once

#include "common/boardstore.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace counsel {

// What one hall board is: its caption and colour, which seat grid it shows and how, and where
// its candidate panels differ. Every desktop board is one frame with one of these, and the
// hall's web service serves the same boards from the same list.
struct BoardEdition {
    enum class Grid {
        CollegePages,  // one college at a time, sixteen rows to a page
        CollegeBlocks, // colleges side by side, a block of category columns each
        BranchPages,   // one branch and shift at a time, a row per college and reservation
    };
    // The board's number in the web service's address (/board/N).
    int number = 0;
    QString name; // the desktop board's form
    QString caption;
    QColor back;
    Grid grid = Grid::CollegeBlocks;
    // College blocks: how many side by side, the "Code" share of the width, the block share for
    // the running counselling type, allotted instead of pending seats, the "TFW" headings.
    int blocks = 2;
    double codeShare = 0.05;
    std::function<double(const QString& counType)> blockShare;
    bool allotted = false;
    bool tfwHeadings = true;
    // The notices shown over the grid after each pass, each for twice the refresh delay.
    QStringList notices;
    // The candidate panels.
    bool verifiedOnly = true;
    bool fullCollegeName = false;
    bool nextLinesWithAppNo = false;
    bool nextList = true;
    bool popUp = true;
    QString nextListFamily = QStringLiteral("Calibri");
    // The pause after a pass that shows no notice, in seconds; 0: the refresh delay.
    int passPauseSeconds = 0;
    // The board stands alone in its hall: closing it ends the client.
    bool endsClient = false;
};

// The header colour of a college's pages on the college-wise boards: the university's own two
// colleges stand out (yellow, green); none for the others.
std::optional<QColor> collegeHeaderColour(const QString& collegeCode);

// The heading every category column of the college blocks takes instead of its code: "TFW" in
// the tuition-fee waiver round on a board with those headings; empty: each its code.
QString categoryHeading(const BoardEdition& board, const QString& counType);
// The header of a branch-wise page: the branch and its shift.
QString branchPageHeader(const BoardSeat& group);
// The scrolling message: the settings row's, or the welcome of the round's year.
QString boardMessage(const QString& message, const QString& year);

// The lines of a board's candidate panels, the same on the desktop and on the web: the next
// candidate's and the last allotted candidate's (each the place first, then two lines), and
// the surrendered seat's pop-up.
QStringList nextCandidateLines(const BoardEdition& board, const WaitingCandidate& c);
QStringList lastAllotmentLines(const BoardEdition& board, const LastAllotment& last);
QStringList surrenderedSeatLines(const BoardEdition& board, const SurrenderedSeat& seat);

// The hall boards, in the order the web service lists them.
const std::vector<BoardEdition>& boardEditions();
// The board of this number; none for a number no board has.
const BoardEdition* boardEdition(int number);

} // namespace counsel
