#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace counsel {

class Db;

// The markers of a candidate that change what he pays, as stored on his row.
struct FeeMarkers {
    QString scholarship; // student.fph: "Yes" pays the "SC" fee of the seat
    QString staff;       // student.flowincome: "Yes" pays the lowest fee of the college and branch
};

// The seat a fee is due for.
struct FeeSeat {
    QString collegeCode;
    QString programme;
    QString branchCode;
    QString categoryCode; // the seat's category, not the candidate's own
};

// One course fee of a college and branch.
struct CourseFeeRow {
    QString programme;
    QString categoryCode;
    std::optional<double> fee; // none when the master holds no amount
};

// The fee a candidate pays for a seat, the one figure that the seat panel, the fee form, the
// receipt and the admission letter show. A Scholarship candidate pays the "SC" row of the seat's
// programme, college and branch, anyone else the row of the seat's category; that row must exist,
// or no fee is due and the seat cannot be paid for. A Staff Category candidate then pays the
// lowest fee of the college and branch, over every category and programme, whatever his other
// markers. A row without an amount counts as 0. `rows` are the course fees of the seat's college
// and branch.
std::optional<double> payableFee(const FeeSeat& seat, const FeeMarkers& markers,
                                 const std::vector<CourseFeeRow>& rows);

// The money of one receipt as stored on the counselling record: what its instruments brought
// (frecamount) and the fee less that (frefamount). The fee and the advance that the receipt
// and the letter print are read from these two, so they always add up to the fee saved.
struct ReceiptMoney {
    double received = 0;
    double balance = 0;

    static ReceiptMoney settle(double payable, double received) { return {received, payable - received}; }
    double fee() const { return received + balance; }
    // More was received than the fee: the candidate is owed the difference.
    double advance() const { return balance < 0 ? -balance : 0; }
};

// The course fees as the fee rule reads them. Database failures throw DbError.
namespace CourseFees {

// Every course fee of a college and branch (index coursefee_seat).
std::vector<CourseFeeRow> ofCollegeAndBranch(Db& db, const QString& collegeCode, const QString& branchCode);

// The fee a candidate with these markers pays for the seat; none when the seat has no fee for him.
std::optional<double> payable(Db& db, const FeeSeat& seat, const FeeMarkers& markers);

} // namespace CourseFees

} // namespace counsel
