#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPrinter;
class QWidget;

namespace counsel {

class Db;
class DocumentBuilder;

// One received-documents row as the sheet lists it.
struct SheetDocument {
    QString code;
    QString description;
    QString status;  // "Y" received
    QString remarks;
};

// One payment instrument as the sheet lists it; values as the database holds them.
struct SheetInstrument {
    QString type;    // "D" demand draft, "Q" cheque, anything else UPI
    QString number;
    QString date;    // yyyy-MM-dd
    QString bank;
    QString amount;
};

// Everything the verification acknowledgement prints for one counselling record, read once
// so that the layout runs no query and other viewers of a candidate can print the same sheet.
struct VerificationSheet {
    QString programme;       // student.fsubcode
    QString rank;
    QString appNo;
    QString testId;
    QString name;
    QString motherName;
    QString fatherName;
    QString photoPath;       // relative to gInstallRoot
    QString dateOfBirth;     // yyyy-MM-dd
    QString scholarship;     // fph, "Yes" or "No"
    QString staffCategory;   // flowincome, "Yes" or "No"
    QString fatherMobile;
    QString fatherEmail;
    QString studentMobile;
    QString studentEmail;
    QString categoryCode;
    QString queueNo;         // seatallot.fregcode
    QString regPlace;
    QString verifyDate;      // yyyy-MM-dd HH:mm:ss
    QString verifyUser;
    QString verifyTerm;
    QList<SheetDocument> documents;
    QList<SheetInstrument> instruments;
    // The category's description; none when the code has no category row.
    std::optional<QString> category;
};

// The reads behind the sheet: a registered, verified, unsuspended candidate's uncancelled
// records of one counselling type, each with its documents received, every payment
// instrument of the candidate and the category.
class VerificationSheetStore {
public:
    explicit VerificationSheetStore(Db& db) : m_db(db) {}

    // One sheet per record found; none when the candidate has no verified record of the type.
    std::vector<VerificationSheet> loadSheets(const QString& appNo, const QString& testId, const QString& counType,
                                              const QString& subCode);

private:
    Db& m_db;
};

// Lays one sheet onto an empty builder: header, body and footer. `printedAt` is the moment
// the footer's "Date:" line shows; the stamp's date drops its time when gUnivCode is "049".
void layVerificationSheet(DocumentBuilder& builder, const VerificationSheet& sheet, const QDateTime& printedAt);

// A builder on the sheet's page (A4, 0.8 in at the sides, 0.5 in above and below) holding
// the laid sheet, ready for preview, print or save; messages of its outputs go to `parent`.
std::unique_ptr<DocumentBuilder> makeVerificationSheet(const VerificationSheet& sheet, const QDateTime& printedAt,
                                                       QWidget* parent = nullptr);

// Every form's document procedure has this name; the stage's namespace keeps this one apart.
namespace verification {

// The verification sheet of the candidate in the caller's identifier boxes. "preview" shows
// it in a window that does not block the client; "print" prints two copies of its first page
// and saves it as "VER-" + appNo + "-" + testId with both document passwords. A candidate
// without a verified record gets "No Verified details found". The caller's "text(0)" box
// takes the focus after that notice, its "text(2)" box after the last sheet.
void Gen_Report_Data(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev);
// As above, printing on `printer` in "print" mode (null: the default printer).
void Gen_Report_Data(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                     QPrinter* printer);

} // namespace verification

} // namespace counsel
