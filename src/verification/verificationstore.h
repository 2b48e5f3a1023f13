#pragma once

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round a terminal verifies in: candidates are verified only at the centre that
// registered them, for the running counselling type and programme.
struct VerifyRound {
    QString counType;
    QString subCode;
    QString place;
};

// A board of the qualifying examination with its maximum marks as plain numbers ("" when
// the master leaves one out), in the order physics, chemistry, mathematics, biology, other,
// English.
struct VerifyBoard {
    QString name;
    std::array<QString, 6> maxima;
};

struct VerifyCategory {
    QString code;
    QString description;
};

// The candidate as the look-up shows it. Marks are plain numbers ("85", "72.5"), "" when null.
struct VerifyCandidate {
    QString appNo;
    QString testId;
    QString rank;
    QString name;
    QString fatherName;
    QString motherName;
    QString dob; // "yyyy-mm-dd" or ""
    QString gender;
    QString categoryCode;
    QString categoryDescription;
    QString programme;
    QString fatherEmail;
    QString fatherMobile;
    QString studentEmail;
    QString studentMobile;
    QString photoPath;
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
    // A guarded write matched no row: the candidate was suspended, or the record cancelled or
    // moved on, at another terminal after the re-check. Nothing was written.
    ChangedMeanwhile,
    Completed,        // filed and verified
    DocumentsUpdated, // filed, verification still pending (or kept from earlier)
};

struct VerifyResult {
    VerifyOutcome outcome = VerifyOutcome::NotFound;
    // What an administrator is told before the closing message.
    bool allotted = false;
    bool feeReceived = false;
};

// Every statement of the verification form. Reads return plain structs; verify() is one
// operation in one transaction, run again as a whole once after a lost connection.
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

    // Re-checks the candidate, then files the details and marks, the verified flag and stamp
    // when `verified`, and outside the casual round the documents received.
    VerifyResult verify(const Verification& entry);

private:
    Db& m_db;
};

} // namespace counsel
