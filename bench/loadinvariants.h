#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace counsel {

class Db;

namespace load {

// What the load program's terminals report of their writes, and the invariants checked on the
// database against it once the terminals have stopped.

struct CandidateKey {
    QString appNo;
    QString testId;
    QString rank;
};

// A write whose COMMIT was sent but whose answer was lost with the connection: the server may
// or may not have kept it, so the check accepts either (Unknown). A later connect that looked it
// up files it as Committed, under the number it issued, or as NotCommitted: then its number
// must not be on the candidate's record, unless a committed write of his carries it.
enum class Certainty { Committed, Unknown, NotCommitted };

struct FiledInstrument {
    QString type;
    QString number;
    qint64 amount = 0;
};

struct FiledDocument {
    QString code;
    QString status;
    QString remarks;
};

struct RegistrationFiled {
    int candidate = 0; // index into RunReport::candidates
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    qulonglong queueNumber = 0; // 0 when unknown
    std::vector<FiledInstrument> instruments;
};

struct VerificationFiled {
    int candidate = 0;
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    bool verified = false;
    std::vector<FiledDocument> documents;
};

// A seat a counter reports it allotted, under the number Allot gave it.
struct AllotmentFiled {
    QString appNo;
    QString testId;
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    qint64 allotNo = 0; // 0 when unknown
};

// A fee a counter reports it collected, under the receipt number the store gave it, with every
// instrument the fee form sent (those loaded from the registration and those added at the desk).
struct FeeFiled {
    QString appNo;
    QString testId;
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    QString receiptNo; // empty when unknown
    std::vector<FiledInstrument> instruments;
};

// An admission order a counter reports it recorded as issued on a counselling record (by its
// fregcode): a first issue, or a reprint that replaced the stamp.
struct AdmissionFiled {
    QString appNo;
    QString testId;
    qint64 record = 0;
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    bool firstIssue = true;
};

// A seat cancellation or a surrender an administrator reports, on the record the look-up found.
// The reason typed carries the operation and whether the seat was kept for the session end, so
// that the check can tell every cancelled record's road and what it did with the seat.
struct CancelFiled {
    QString appNo;
    QString testId;
    QString regCode; // the record cancelled
    qint64 operation = 0;
    Certainty certainty = Certainty::Committed;
    bool seat = false; // false: a surrender, the candidate held no seat
    bool keepSeat = false;
    QString reason;
    // The numbers the record held when it was looked up: 0 or empty when none yet.
    qint64 allotNo = 0;
    QString receiptNo;
};

// A write whose COMMIT answer the load program cut on purpose (the server kept the commit), and
// what the store reported of it. The store must report what the database holds: a write
// reported kept must be there, one reported not kept must not.
enum class LostAnswerWrite { Registration, Verification, Allotment, Fee, Admission, Cancel };

struct LostAnswerFiled {
    LostAnswerWrite write = LostAnswerWrite::Registration;
    QString appNo;
    QString testId;
    qint64 operation = 0;
    bool reportedKept = false;
    QString user;     // the stamp the write carries
    QString terminal;
    QString since;    // the server's time just before the write, to the second
    qint64 record = 0;     // admission: the record stamped
    QString regCode;       // cancellation: the record cancelled
    QString reason;        // cancellation: the reason typed
    bool verified = false; // verification: whether it marked the candidate verified
};

// Errors that reached an operator as an error box.
struct ErrorsShown {
    qint64 deadlocks = 0;
    qint64 lockWaits = 0;
    // Lost connections outside a restart or a killed connection; those inside are expected.
    qint64 unexpectedNetwork = 0;
    qint64 other = 0;
    QStringList lockExamples;
    QStringList otherExamples;
};

struct RunReport {
    QString counType;
    // The control row's university code: "049" numbers receipts per college and centre.
    QString univCode;
    std::vector<CandidateKey> candidates;
    std::vector<RegistrationFiled> registrations;
    std::vector<VerificationFiled> verifications;
    std::vector<AllotmentFiled> allotments;
    std::vector<FeeFiled> fees;
    std::vector<AdmissionFiled> admissions;
    ErrorsShown errors;
    std::vector<CancelFiled> cancellations;
    std::vector<LostAnswerFiled> lostAnswers;
};

struct InvariantResult {
    QString name;
    qint64 violations = 0;
    QStringList examples; // a few, for the operator of the load run
    // false: its statement did not end within the check's time bound (or its connection was
    // lost), so nothing is known of it; never counted as a violation, never as a pass.
    bool finished = true;
};

// Every invariant, in a fixed order; the candidates checked one by one are those the report
// names, the round-wide ones cover the whole database.
std::vector<InvariantResult> checkInvariants(Db& db, const RunReport& report);

qint64 totalViolations(const std::vector<InvariantResult>& results);
// How many of them did not finish.
qint64 unfinishedChecks(const std::vector<InvariantResult>& results);

// The least number of allotments a run must commit to say something of the allotment road: a
// share of its operations that drew an allotment road, or, where the round could not seat that
// many, half of what it could.
// It could seat no more than the seats open when it began, nor more candidates than were
// verified and waiting for a seat then or were verified during the run.
struct AllotmentFloor {
    qint64 least = 0;
    // true: the round's seats or candidates set it, not the share of the operations.
    bool byRound = false;
};
AllotmentFloor allotmentFloor(qint64 operations, int percent, qint64 seatsOpen, qint64 candidatesToSeat);

// What a round can seat when a run begins: its open seats and the verified candidates waiting
// for one, in the programme the counters work in.
struct SeatingAtStart {
    qint64 seatsOpen = 0;
    qint64 waiting = 0;
};
SeatingAtStart seatingAtStart(Db& db, const QString& programme);

// The marks a write leaves in the rows it files, so that every row can be traced back to the
// operation that wrote it.
QString instrumentNumber(qint64 operation, int index);
QString documentRemark(qint64 operation);
double verificationMark(qint64 operation);
qint64 operationOfInstrument(const QString& number); // 0 when the text carries no mark
qint64 operationOfDocument(const QString& remarks);
qint64 operationOfMark(const QString& stored);
// The reason a load administrator types for a cancellation or a surrender.
QString cancelReason(qint64 operation, bool keepSeat);
qint64 operationOfCancel(const QString& reason); // 0 when the text carries no mark
bool seatKeptByReason(const QString& reason);

} // namespace load
} // namespace counsel
