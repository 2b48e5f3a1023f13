#pragma once

#include "common/candidatecategories.h"
#include "common/candidaterow.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round a terminal verifies in: candidates are verified only at the centre that
// registered them, for the running counselling type and programme.
using VerifyRound = LookUpRound;

// A board of the qualifying examination with its maximum marks as plain numbers ("" when
// the master leaves one out), in the order physics, chemistry, mathematics, biology, other,
// English.
struct VerifyBoard {
    QString name;
    std::array<QString, 6> maxima;
};

using VerifyCategory = CandidateCategory;

// The candidate as the look-up shows it. Marks are plain numbers ("85", "72.5"), "" when null.
struct VerifyCandidate : CandidateIdentity, CandidateContacts {
    QString gender;
    QString categoryDescription;
    QString programme;
    QString staffCategory; // flowincome, "Yes" or "No"
    QString scholarship;   // fph, "Yes" or "No"
    QString verified;
    QString nonIt;
    QString suspended;
    QString regDate;
    QString verifyDate;
    QString allotDate;
    QString recDate;
    // physics, chemistry, mathematics, biology, other, English
    std::array<QString, 6> secured;
    // In the same order; all "" until the candidate's marks were first filed.
    std::array<QString, 6> maxima;
    QString total;
    QString percentage;
    QString jeePercentile;
    // What the candidate's rows held when they were read; a Submit files only while they hold
    // it still.
    QString version;
};

// A required document with the candidate's received status and remarks, when recorded.
struct VerifyDocument {
    QString code;
    QString description;
    QString mandatory; // "Y" or "N"
    QString status;
    QString remarks;
};

// A payment instrument of the candidate, as texts for the documents grid.
struct VerifyInstrument {
    QString type;
    QString number;
    QString date; // dd/MM/yyyy
    QString bank;
    QString amount;
};

enum class VerifyLookUpOutcome {
    NotFound,      // no current record of the round at this centre for those identifiers
    OtherCentre,     // the current record was registered at the other centre
    NoRank,          // no rank or KESTO Id.
    CategoryMissing, // the candidate's category is not in the master
    Suspended,
    NotRegistered, // the record carries no registration date
    Found,         // documents may still be empty: the masters list none for the round
};

struct VerifyLookUp {
    VerifyLookUpOutcome outcome = VerifyLookUpOutcome::NotFound;
    VerifyCandidate candidate;
    std::vector<VerifyDocument> documents;
    std::vector<VerifyInstrument> instruments;
};

// One row of the documents grid as it is filed.
struct VerifyDocumentEntry {
    QString code;
    QString status;
    QString remarks;
};

// A candidate's stored marks in one subject (or semester) of the previous degree, as the
// look-up shows them: plain numbers ("85", "72.5") and the percentage as "0.0".
struct PreviousMark {
    QString subject; // masprevsub.fprevsub, the row's caption
    QString maximum;
    QString secured;
    QString percentage;
};

// One previous-marks row as it is filed.
struct PreviousMarkEntry {
    QString subject;
    double maximum = 0;
    double secured = 0;
    double percentage = 0;
};

// The previous-degree marks an edition of the form files in place of the school marks.
struct PreviousDegree {
    std::vector<PreviousMarkEntry> rows;
    double totalMaximum = 0;
    double totalSecured = 0;
    double totalPercentage = 0;
};

// Everything Submit files for one candidate.
struct Verification {
    QString appNo;  // as on the form, untrimmed
    QString testId;
    // The version the look-up read; the candidate must not have changed since.
    QString version;
    VerifyRound round;
    QString user;
    QString terminal;
    QString userSection;

    QString name;
    QString gender;
    QString fatherName;
    QString motherName;
    QDate dob;
    QString categoryCode;
    bool scholarship = false;
    bool staffCategory = false;
    QString fatherEmail;
    QString studentEmail;
    QString fatherMobile;
    QString studentMobile;
    // physics, chemistry, mathematics, biology, other, English
    std::array<double, 6> secured{};
    double total = 0;
    double percentage = 0;
    double jeePercentile = 0;
    bool nonIt = false;
    bool verified = false; // complete the verification, not only store the details
    std::vector<VerifyDocumentEntry> documents;
    // Set by the previous-degree edition: its totals replace the school marks in the candidate
    // row (which then keeps its school marks, Non IT Only and JEE percentile), and its rows
    // replace the candidate's previous-degree rows outside the casual round.
    std::optional<PreviousDegree> previousDegree;
};

enum class VerifyOutcome {
    NotFound,         // no current record of the round at this centre under both identifiers
    NotRegistered,    // the candidate row does not carry the registered flag
    Allotted,         // refused: a seat is allotted and the user is no administrator
    FeeReceived,      // refused: the fee is received and the user is no administrator
    // The candidate was verified, changed, suspended or moved on at another terminal since the
    // look-up. Nothing was written.
    ChangedMeanwhile,
    // A value does not fit its column (VerifyResult names it). Nothing was written.
    TooLong,
    Ready,            // check() only: every re-check passed; verify() may file
    Completed,        // filed and verified
    DocumentsUpdated, // filed, verification still pending (or kept from earlier)
};

struct VerifyResult {
    VerifyOutcome outcome = VerifyOutcome::NotFound;
    // What an administrator is told before the writes.
    bool allotted = false;
    bool feeReceived = false;
    // For TooLong: what does not fit ("Remarks", "Student name", ...), its limit in characters
    // (or, for a number, its largest value), and the documents grid row (from 1) or the
    // previous-marks row (from 0) it stands in, -1 for a box of the form.
    QString field;
    double limit = 0;
    int documentRow = -1;
    int previousRow = -1;

    static VerifyResult of(VerifyOutcome outcome, bool allotted = false, bool feeReceived = false)
    {
        VerifyResult r;
        r.outcome = outcome;
        r.allotted = allotted;
        r.feeReceived = feeReceived;
        return r;
    }
};

// Every statement of the verification form. Reads return plain structs; verify() is one
// operation in one transaction, run again as a whole once after a lost connection. It takes
// the candidate's rows in the one order every stage keeps (the candidate, then his counselling
// records, then his documents and previous marks) and touches documents and previous marks by
// their exact keys only, so that terminals verifying other candidates never wait for it.
// Database failures throw DbError or ConnectionRetryFailed.
class VerificationStore {
public:
    explicit VerificationStore(Db& db) : m_db(db) {}

    std::vector<VerifyBoard> boards();
    // The categories a candidate may be given, in display order.
    std::vector<VerifyCategory> categories();

    // The candidate with the given identifiers (an empty one is not compared) whose current
    // record of the round was registered at this centre, with the required documents and all
    // the candidate's payment instruments. Not retried: a lost connection reaches the caller.
    VerifyLookUp lookUp(const QString& appNo, const QString& testId, const VerifyRound& round);

    // The previous subjects of a programme, in display order.
    std::vector<QString> previousSubjects(const QString& subCode);
    // Every previous subject of the programme with the candidate's stored marks, "0" where none
    // is stored. Not retried, as the look-up it belongs to.
    std::vector<PreviousMark> previousMarks(const QString& appNo, const QString& testId, const QString& subCode);

    // The re-check of a Submit without writing anything: the values' lengths, the candidate's
    // current record, the refusals of an allotted or paid candidate (an administrator passes,
    // told of both) and the version of the look-up. Ready when verify() may file.
    VerifyResult check(const Verification& entry);

    // Re-checks the candidate as check() does, with his rows locked, then files the details and
    // marks, the verified flag and stamp when `verified`, and outside the casual round the
    // documents received (and the previous-degree marks).
    VerifyResult verify(const Verification& entry);

private:
    QString candidateVersion(const QString& appNo, const QString& testId);
    // What a Submit writes of the candidate and nothing else: a digest of his details and marks,
    // the verified flag, his documents and previous marks.
    QString writtenVersion(const QString& appNo, const QString& testId);
    VerifyResult recheck(const Verification& entry);
    void replaceDocuments(const Verification& entry);
    void replacePreviousMarks(const Verification& entry);

    Db& m_db;
};

} // namespace counsel
