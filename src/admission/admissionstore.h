#pragma once

#include <QString>

#include "common/listblock.h"
#include "common/pendingrecord.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

// Which admission orders the admission order list shows.
enum class OrderStatus { Pending, Issued };

// A candidate listed by the admission order list or the attendance list.
using ListedCandidate = PendingRecord;

// The rank window the control row opens; a missing bound is 0 or 99999.
struct ControlRankWindow {
    QString fromRank = QStringLiteral("0");
    QString toRank = QStringLiteral("99999");
};

// The statements of the two lists of the admission stage. Database failures throw DbError or
// ConnectionRetryFailed.
class AdmissionListStore {
public:
    explicit AdmissionListStore(Db& db) : m_db(db) {}

    ControlRankWindow rankWindow();

    // The candidates of the round registered at the centre whose record is registered, verified,
    // allotted and paid and not cancelled, who have a rank, a test id and a known category, with
    // the admission order pending or issued, in the order of the records' ranks. One block of at
    // most `limit` rows beside `boundary` (none: the first block). A lost connection repeats it.
    std::vector<ListedCandidate> orderBlock(const RoundListFilter& filter, OrderStatus status, BlockSide side,
                                            const std::optional<ListKey>& boundary, int limit);
    static ListStatement orderStatement(const RoundListFilter& filter, OrderStatus status, BlockSide side,
                                        const std::optional<ListKey>& boundary, int limit);

    // The candidates of the round registered at the centre who are registered and verified, not
    // suspended, neither allotted nor cancelled: those still waiting for a seat, held ones too.
    std::vector<ListedCandidate> attendanceBlock(const RoundListFilter& filter, BlockSide side,
                                                 const std::optional<ListKey>& boundary, int limit);
    static ListStatement attendanceStatement(const RoundListFilter& filter, BlockSide side,
                                             const std::optional<ListKey>& boundary, int limit);

private:
    Db& m_db;
};

// One allotted, paid and uncancelled counselling record of a candidate, with what the letters
// print of it and of the candidate.
struct LetterRecord {
    QString record;     // seatallot.fregcode: the record the letter is built from and the mark stamps
    QString counType;   // seatallot.fcountype
    QString appNo;
    QString testId;
    QString rank;       // student.frank as stored
    QString name;
    QString fatherName;
    QString gender;
    QString collegeName; // college.fcollname of the seat
    QString collegeCode;
    QString branchCode;  // seatallot.fsubcode
    QString allottedCategory;
    QString categoryDescription; // mascategory.fdescpn of the seat's category; empty when unknown
    QString allotDate;  // as stored
    QString receiptAmount;  // seatallot.frecamount as stored; empty when null
    bool receiptAmountNull = true;
    QString refundAmount;   // seatallot.frefamount, 0 when null
    QString place;          // the centre of registration
    QString san;
    QString verifyDate; // as stored
    QString verifyUser;
    QString verifyTerm;
    bool issued = false;    // the admission order mark was set when the record was read
    bool received = false;  // the record's receipt is stamped (frecdate)
};

// A document recorded for the candidate at verification.
struct LetterDocument {
    QString description;
    bool descriptionNull = false;
    QString status;
};

// A payment instrument as the undertaking lists it, values as stored (date day first).
struct LetterInstrument {
    QString type;
    QString number;
    QString date;
    QString bank;
    QString amount;
};

// The course fee of the general-merit category for a seat, as read for the fee concession.
struct GeneralFee {
    bool found = false;  // a row of category GM exists for the seat's college and branch
    bool null = false;   // its fee is null
    QString fee;
};

// Which letter a record is read for: each reads only what it prints.
enum class LetterKind {
    Admission,   // the record, its branch and the summary of its instruments
    Undertaking, // the record, its branch, the documents and every instrument of the candidate
    Concession,  // the record and its branch
};

// What one letter of one counselling record prints, read together.
struct LetterSource {
    LetterRecord record;
    std::optional<QString> branchName;         // none when the branch master lacks the code
    QString instrumentSummary;                 // Admission
    std::vector<LetterDocument> documents;     // Undertaking
    std::vector<LetterInstrument> instruments; // Undertaking
};

// How recording an admission order as issued ended.
enum class IssueOutcome {
    Issued,  // the record printed was stamped
    Changed, // the record no longer matches what was printed (cancelled, another round's, issued
             // meanwhile at another terminal); nothing was written
};

// The reads of the letters and the issue mark, the stage's only write.
class AdmissionLetterStore {
public:
    explicit AdmissionLetterStore(Db& db) : m_db(db) {}

    // The letters of `kind` of the candidate's records as letterRecords() finds them (`counType`
    // as there), each with what that letter prints; `subCode` chooses the documents listed.
    std::vector<LetterSource> loadLetters(LetterKind kind, const QString& appNo, const QString& testId,
                                          const QString& subCode, const QString& counType = {});
    // The candidate's allotted, paid (receipt number) and uncancelled records with an allotted
    // college the college master knows, of any counselling type; `counType` non-empty keeps
    // only that type's records.
    std::vector<LetterRecord> letterRecords(const QString& appNo, const QString& testId,
                                            const QString& counType = {});
    // "A Demand Draft of Rs. 100000 and UPI of Rs. 20000": the instruments the candidate paid
    // under one counselling record (its receipt's), totalled per type, types whose total is not
    // above 0 left out, by type code; empty when none.
    QString instrumentSummary(const QString& appNo, const QString& testId, const QString& record);
    // The name of a branch, looked up by its code alone; nullopt when unknown.
    std::optional<QString> branchName(const QString& branchCode);
    std::vector<LetterDocument> documents(const QString& appNo, const QString& testId, const QString& subCode);
    std::vector<LetterInstrument> instruments(const QString& appNo, const QString& testId);
    // From coursefee, or from coursefee_gen when `generalTable` is false.
    GeneralFee generalFee(const QString& collegeCode, const QString& branchCode, bool generalTable);

    // Stamps the admission order of the record the letter was built from with the server's
    // time, the user and the terminal. The record must still be what the letter printed: of the
    // running counselling type, allotted, paid and received, not cancelled, and issued or not as
    // the letter saw it, so two terminals printing the first letter at once record it once.
    IssueOutcome markIssued(const LetterRecord& letter, const QString& counType, const QString& user,
                            const QString& terminal);

private:
    Db& m_db;
};

} // namespace counsel
