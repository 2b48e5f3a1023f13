#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

#include "common/centres.h"
#include "common/feerule.h"

class QPrinter;
class QWidget;

namespace counsel {

class Db;
class DocumentBuilder;
struct FormContext;
struct PageMargins;

// One instrument as the receipt lists it, values as stored.
struct ReceiptInstrument {
    QString type;
    QString number;
    QString date;
    QString bank;
    QString amount;
};

// What the fee receipt prints of one counselling record that holds a receipt.
struct FeeReceipt {
    QString appNo;
    QString testId;
    QString receiptNo;
    QString univReceiptNo;
    QDateTime receiptDate;
    QString san;
    QString name;
    QString dob; // as stored
    QString fatherName;
    QString motherName;
    QString programme;  // student.fsubcode
    QString branchName; // subject.fsubname of the record's branch
    QString rank;
    QString photoPath;
    QString amount;     // frecamount, as the Total row prints it
    // What the receipt's instruments brought and the fee less that; the fee the counter charged
    // is their sum, and an advance is what was received beyond it.
    ReceiptMoney money;
    QString user;
    QString place;
    QString terminal;
    // The instruments recorded under this record, by type.
    std::vector<ReceiptInstrument> instruments;
    // The centres as the receipt was read: the terminal's centre picks the college in the header.
    std::vector<Centre> centres;
};

// Reads the receipts of a candidate: one per uncancelled record of the programme group that
// holds a receipt, of a registered, verified candidate who is not suspended. Database failures
// throw DbError.
class FeeReceiptQuery {
public:
    explicit FeeReceiptQuery(Db& db) : m_db(db) {}
    std::vector<FeeReceipt> receipts(const QString& subCode, const QString& appNo, const QString& testId);

private:
    Db& m_db;
};

PageMargins feeReceiptMargins();

// The college the receipt is issued for, named in its header: the institution of the terminal's
// centre (its name compared without regard to case, not trimmed), not of the centre stored on the
// record; a terminal whose centre is not in `centres` issues for the first centre's college.
QString feeReceiptCollege(const std::vector<Centre>& centres, const QString& terminalCentre);

// Lays one receipt onto a fresh builder, issued at a terminal of `terminalCentre`. The amount
// in words is the Total the payment table prints; the tables keep clear of the candidate's photo.
void layFeeReceipt(DocumentBuilder& builder, const FeeReceipt& receipt, const QString& terminalCentre,
                   const QDate& today);

namespace fees {

// The receipts of the candidate named by the two identifiers, one document per receipt:
// "preview" opens each in a window that does not block the form, "print" prints page 1 (two
// copies for an advance); in both modes each is saved as "PAY-" + the stored application number
// + "-" + test id with both passwords. Without a receipt the notice is shown.
// The receipts are read on the context's connection for its terminal's round and centre.
void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter* printer = nullptr);

// Before the receipt that replaced `replacedReceipt` is saved over the candidate's saved copy,
// the copy of the replaced receipt is kept as "PAY-" + application number + "-" + test id + "-"
// + its number, so that every receipt handed out keeps its copy. False after the error was
// shown.
bool keepReplacedReceipt(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                         const QString& replacedReceipt);

} // namespace fees

} // namespace counsel
