/*
 * Works out the fee a candidate pays for a seat from the course fees of its college and branch.
 * ofCollegeAndBranch reads those rows and keeps a fee only when the column is not null and parses
 * as a number. payable passes the rows to payableFee, which picks the candidate's own row and then
 * applies the staff rule.
 */
#include "common/feerule.h"

#include "common/db.h"

#include <algorithm>

namespace counsel {

namespace {

constexpr auto kCourseFees = "select fmainsub, fcatcode, ffee from coursefee where fcollcode = ? and fsubcode = ?";

const QLatin1StringView kYes{"Yes"};
const QLatin1StringView kScholarshipCategory{"SC"};

} // namespace

std::optional<double> payableFee(const FeeSeat& seat, const FeeMarkers& markers,
                                 const std::vector<CourseFeeRow>& rows)
{
    // Only the exact text "Yes" switches to the scholarship category; any other value, "yes"
    // included, uses the seat's category.
    const QString category = markers.scholarship == kYes ? QString(kScholarshipCategory) : seat.categoryCode;
    const auto own = std::find_if(rows.begin(), rows.end(), [&](const CourseFeeRow& row) {
        return row.programme == seat.programme && row.categoryCode == category;
    });
    if (own == rows.end())
        return std::nullopt;
    // The own row must exist even for a staff candidate, since it decides whether any fee is due,
    // though its amount is then unused. For example, fees of 40000, 25000 and one without an
    // amount give a staff candidate 25000.
    if (markers.staff != kYes)
        return own->fee.value_or(0);
    std::optional<double> lowest;
    for (const CourseFeeRow& row : rows) {
        if (row.fee && (!lowest || *row.fee < *lowest))
            lowest = row.fee;
    }
    // When no row has an amount, the result is 0.
    return lowest.value_or(0);
}

namespace CourseFees {

std::vector<CourseFeeRow> ofCollegeAndBranch(Db& db, const QString& collegeCode, const QString& branchCode)
{
    std::vector<CourseFeeRow> rows;
    for (const DbRow& row : db.query(QLatin1String(kCourseFees), {collegeCode, branchCode})) {
        CourseFeeRow r{row["fmainsub"], row["fcatcode"], std::nullopt};
        bool ok = false;
        const double fee = row["ffee"].toDouble(&ok);
        // A null fee and an unparsable one both leave the fee empty, which payableFee counts as 0.
        if (!row.isNull(QStringLiteral("ffee")) && ok)
            r.fee = fee;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<double> payable(Db& db, const FeeSeat& seat, const FeeMarkers& markers)
{
    return payableFee(seat, markers, ofCollegeAndBranch(db, seat.collegeCode, seat.branchCode));
}

} // namespace CourseFees

} // namespace counsel
