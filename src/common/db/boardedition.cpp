/*
 * Defines the fixed list of hall boards and the text helpers their panels share. makeEditions
 * builds each BoardEdition from menuBoard or pagedBoard and then overrides a few fields.
 * boardEditions keeps that list in a function-local static, so the pointers boardEdition hands out
 * stay valid for the life of the process. The line builders turn store records into the exact
 * panel lines, using the board's flags to choose full or short college names and where the
 * application number goes.
 */
#include "common/boardedition.h"

#include "common/boardtexts.h"
#include "common/helpers.h"

namespace counsel {

namespace {

// Five spaces separate the fields inside one panel line.
const QString kFive = QStringLiteral("     ");

BoardEdition menuBoard(int number, const char* name, const char* caption, QColor back)
{
    // Fields not set here keep BoardEdition's defaults: two college blocks, verified candidates
    // only, a Next list and a pop-up, in Calibri.
    BoardEdition e;
    e.number = number;
    e.name = QLatin1String(name);
    e.caption = QLatin1String(caption);
    e.back = back;
    return e;
}

// The paged availability boards: grey, every registered candidate counted (not only the
// verified), colleges by full name, the Next list with application numbers.
BoardEdition pagedBoard(int number, const char* name, BoardEdition::Grid grid)
{
    BoardEdition e = menuBoard(number, name, "Seat Availability . . .", QColor(0xE0, 0xE0, 0xE0));
    e.grid = grid;
    e.verifiedOnly = false;
    e.fullCollegeName = true;
    e.nextLinesWithAppNo = true;
    return e;
}

std::vector<BoardEdition> makeEditions()
{
    using Grid = BoardEdition::Grid;
    const QColor white(255, 255, 255);
    std::vector<BoardEdition> boards;

    // Each board is assigned afresh from menuBoard or pagedBoard, which resets every field, so
    // overrides such as notices or nextListFamily never carry over to the next board in the list.
    BoardEdition e = pagedBoard(5, "frmdisplay5", Grid::CollegePages);
    e.notices = {kProgrammeNotice};
    e.nextListFamily = QStringLiteral("Arial");
    boards.push_back(e);

    e = menuBoard(6, "frmdisplay6", "Seat Availability (Orlev University) . . .", white);
    // Two categories of 0.08 for the general, branch-change and JEE rounds, one of 0.16 for the
    // others: a block is 0.16 of the width either way.
    e.blockShare = [](const QString&) { return 0.16; };
    boards.push_back(e);

    e = menuBoard(7, "frmdisplay7", "Seat Allotted (Orlev University) . . .", white);
    e.allotted = true;
    // In the general round this board's blocks take 0.24 of the width each, and 0.16 in every
    // other round.
    e.blockShare = [](const QString& counType) { return counType == QLatin1String("GEN") ? 0.24 : 0.16; };
    e.nextLinesWithAppNo = true;
    boards.push_back(e);

    e = menuBoard(8, "frmdisplay8", "Seat Availability (Orlev University) . . .", white);
    // A single block, with a code column of 0.2 and a block of 0.2 of the width; category codes
    // stay as headings even in the TFW round.
    e.blocks = 1;
    e.codeShare = 0.2;
    e.blockShare = [](const QString&) { return 0.2; };
    e.tfwHeadings = false;
    boards.push_back(e);

    e = pagedBoard(4, "frmdisplay4", Grid::BranchPages);
    e.notices = {kCollegeNotice, kSurrenderNotice};
    e.nextListFamily = QStringLiteral("Arial");
    boards.push_back(e);

    // The programme-wise boards driven by timers alone: frmdisplay1 with the Next list,
    // frmdisplay without it.
    e = pagedBoard(1, "frmdisplay1", Grid::BranchPages);
    e.nextListFamily = QStringLiteral("Arial");
    // No pop-up, a five-second pause after a pass without a notice, and closing the board ends the
    // client.
    e.popUp = false;
    e.passPauseSeconds = 5;
    e.endsClient = true;
    boards.push_back(e);

    e = pagedBoard(0, "frmdisplay", Grid::BranchPages);
    e.nextList = false;
    e.popUp = false;
    e.passPauseSeconds = 5;
    e.endsClient = true;
    boards.push_back(e);
    return boards;
}

} // namespace

std::optional<QColor> collegeHeaderColour(const QString& collegeCode)
{
    // Only exact matches of the two codes get a colour, so a code with stray spaces gets none.
    if (collegeCode == QLatin1String("5001"))
        return QColor(0xFF, 0xFF, 0x00);
    if (collegeCode == QLatin1String("5002"))
        return QColor(0x00, 0xFF, 0x00);
    return std::nullopt;
}

QString categoryHeading(const BoardEdition& board, const QString& counType)
{
    // Since && binds before ?:, the heading is "TFW" only when the board has those headings and
    // the round is TFW. With tfwHeadings false in the TFW round the result is empty.
    return board.tfwHeadings && counType == QLatin1String("TFW") ? QStringLiteral("TFW") : QString();
}

QString branchPageHeader(const BoardSeat& group)
{
    // For branch 101 named Civil on the 1st Shift this gives "Program : 101 - Civil", then ten
    // spaces, then "Shift : 1st Shift".
    return QStringLiteral("Program : ") + group.branchCode + QStringLiteral(" - ") + group.branchName
           + QString(10, QLatin1Char(' ')) + QStringLiteral("Shift : ") + group.shift;
}

QString boardMessage(const QString& message, const QString& year)
{
    // A message of only spaces counts as empty; a non-empty message is returned untrimmed.
    return message.trimmed().isEmpty() ? QStringLiteral("Welcome to KESTO - ") + year : message;
}

QStringList nextCandidateLines(const BoardEdition& board, const WaitingCandidate& c)
{
    const QString name = boardName(c.name, c.motherName, c.fatherName);
    const QString status = boardStatus(c.verifyDate, c.allotDate);
    const QString category = QStringLiteral("Category : ") + boardCategoryName(c.categoryCode);
    QStringList lines{QStringLiteral("Next Selection is at ") + ProperCase(c.place)};
    // Both forms give three lines. With the application number, line two holds rank, id and number
    // and line three holds name, category and status; without it, the name moves to line two.
    if (board.nextLinesWithAppNo) {
        lines << QStringLiteral("Rank : ") + c.rank + kFive + QStringLiteral("KESTO Id. : ") + c.testId + kFive
                     + QStringLiteral("App. No. : ") + c.appNo;
        lines << QStringLiteral("Name : ") + name + kFive + category + kFive + status;
    } else {
        lines << QStringLiteral("Rank : ") + c.rank + kFive + QStringLiteral("KESTO Id. : ") + c.testId + kFive
                     + QStringLiteral("Name : ") + name;
        lines << category + kFive + status;
    }
    return lines;
}

QStringList lastAllotmentLines(const BoardEdition& board, const LastAllotment& last)
{
    // The college name follows the board's fullCollegeName flag, and the category is shown by its
    // name from boardCategoryName.
    return {QStringLiteral("Seat Allotted at ") + ProperCase(last.place),
            QStringLiteral("Rank : ") + last.rank + kFive + QStringLiteral("KESTO Id. : ") + last.testId + kFive
                + QStringLiteral("Name : ") + last.name + kFive + QStringLiteral("Cat. : ")
                + boardCategoryName(last.categoryCode),
            QStringLiteral("College : ") + (board.fullCollegeName ? last.collegeName : last.collegeShortName)
                + QStringLiteral(", Course : ") + last.branchName};
}

QStringList surrenderedSeatLines(const BoardEdition& board, const SurrenderedSeat& seat)
{
    // Unlike the other panels, this one shows the category as its raw code.
    return {QStringLiteral("College : ") + seat.collegeCode + QStringLiteral(" - ")
                + (board.fullCollegeName ? seat.collegeName : seat.collegeShortName),
            QStringLiteral("Category : ") + seat.categoryCode};
}

const std::vector<BoardEdition>& boardEditions()
{
    // The list is built on the first call only, and C++ runs this initialisation once even with
    // concurrent callers.
    static const std::vector<BoardEdition> boards = makeEditions();
    return boards;
}

const BoardEdition* boardEdition(int number)
{
    // A linear search in list order: the first board with the number wins, and an unknown number
    // gives nullptr.
    for (const BoardEdition& b : boardEditions()) {
        if (b.number == number)
            return &b;
    }
    return nullptr;
}

} // namespace counsel
