#pragma once

#include <QList>
#include <QString>

#include "common/candidaterow.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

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
struct VerificationSheet : CandidateIdentity, CandidateContacts {
    QString programme;       // student.fsubcode
    QString scholarship;     // fph, "Yes" or "No"
    QString staffCategory;   // flowincome, "Yes" or "No"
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

} // namespace counsel
