/*
 * Derives the distinct rows and columns of a seat grid from the flat seat records the store
 * returns. Each helper keeps the first record per key in a set and then sorts the survivors into
 * display order. The board can then place each count by its branch or college row and its
 * category.
 */
#include "common/boardrows.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace counsel {

namespace {

const QString kGeneralReserve = QStringLiteral("G");
const QString kFirstShift = QStringLiteral("1st Shift");

} // namespace

QString BranchRow::key() const
{
    // Branch name and order are not part of the key, so all seats of one branch, reservation and
    // shift share a row.
    return branchCode + QLatin1Char('|') + reserve + QLatin1Char('|') + shift;
}

QString BranchRow::label() const
{
    QString text = branchName;
    // Name Civil with reserve W and shift 2nd Shift gives "Civil (W) - 2nd Shift"; reserve G on
    // the 1st Shift gives plain "Civil".
    if (!reserve.isEmpty() && reserve != kGeneralReserve)
        text += QStringLiteral(" (") + reserve + QLatin1Char(')');
    if (!shift.isEmpty() && shift != kFirstShift)
        text += QStringLiteral(" - ") + shift;
    return text;
}

std::vector<BranchRow> branchRowsOf(const std::vector<BoardSeat>& seats)
{
    std::vector<BranchRow> rows;
    std::set<QString> seen;
    for (const BoardSeat& s : seats) {
        BranchRow row{s.branchCode, s.branchName, s.branchOrder, s.reserve, s.shift};
        // The first seat of a key supplies the row's name and order, and later seats with that key
        // are skipped.
        if (seen.insert(row.key()).second)
            rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const BranchRow& a, const BranchRow& b) {
        return std::tie(a.branchOrder, a.branchCode, a.reserve, a.shift)
               < std::tie(b.branchOrder, b.branchCode, b.reserve, b.shift);
    });
    return rows;
}

std::vector<BoardCategory> categoriesOf(const std::vector<BoardSeat>& seats)
{
    std::vector<BoardCategory> categories;
    std::set<QString> seen;
    for (const BoardSeat& s : seats) {
        // When codes repeat, the first seat's description and order are kept.
        if (seen.insert(s.categoryCode).second)
            categories.push_back({s.categoryCode, s.categoryDescription, s.categoryOrder});
    }
    std::stable_sort(categories.begin(), categories.end(), [](const BoardCategory& a, const BoardCategory& b) {
        return std::tie(a.order, a.code) < std::tie(b.order, b.code);
    });
    return categories;
}

QString boardCount(int count)
{
    // Only zero becomes "-"; any other value, negative included, is shown as its number.
    return count == 0 ? QStringLiteral("-") : QString::number(count);
}

std::vector<CollegeRow> collegeRowsOf(const std::vector<BoardSeat>& seats)
{
    std::vector<CollegeRow> rows;
    std::set<QString> seen;
    for (const BoardSeat& s : seats) {
        CollegeRow row{s.collegeCode, s.collegeName, s.reserve};
        if (seen.insert(row.key()).second)
            rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const CollegeRow& a, const CollegeRow& b) {
        // Codes sort as strings, so college "10" comes before "9".
        return std::tie(a.collegeCode, a.reserve) < std::tie(b.collegeCode, b.reserve);
    });
    return rows;
}

} // namespace counsel
