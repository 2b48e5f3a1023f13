#pragma once

#include "common/candidaterow.h"
#include "common/instrument.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace counsel {

class Db;

// The counselling round and terminal a fee is collected at.
struct FeeRound {
    QString subCode;  // the running programme group
    QString univCode; // "049" numbers receipts per college and centre
    QString user;
    QString terminal;
    QString section; // "ADMIN" may save a paid candidate again and delete a receipt
};

// What Submit needs: the key the look-up found and the instrument grid's rows holding data.
struct FeeEntry {
    QString appNo;
    QString testId;
    std::vector<Instrument> instruments;
    // The receipt the look-up showed on the record; empty when it showed the fee unpaid. An
    // administrator's re-save replaces only that receipt.
    QString seenReceipt = QString();
};

enum class FeeOutcome {
    Saved,
    // No uncancelled record of the programme group with an allotted seat. Nothing was written.
    NotFound,
    NotRegistered,
    NotVerified,
    NotAllotted,
    // The record already has a receipt and the user is not an administrator. Nothing was written.
    AlreadyReceived,
    // An instrument row fails its checks (`row`, 1-based, `instrumentFault`). Nothing was written.
    InvalidInstrument,
    // The instruments fall short of the payable fee and none is a UPI payment. Nothing was written.
    AmountMismatch,
    // "049" numbering: the record's centre and college have no first receipt number. Nothing
    // was written.
    NoStartNumber,
    // The next number is already on a counselling record. Nothing was written.
    NumberInUse,
    // The candidate or his record changed at another terminal meanwhile. Nothing was written.
    Changed,
    // The record holds a receipt the look-up did not show (`receiptNo`, saved at the terminal
    // `savedAt`): another terminal took the fee after this one looked the candidate up. Nothing
    // was written.
    SavedElsewhere,
};

// Date: a date that is no real day (31/02/2026) or cannot be read. Recorded: another candidate
// holds the instrument already (`FeeResult::heldBy`).
enum class InstrumentFault { None, Type, RepeatedNumber, Bank, Amount, Date, Recorded };

// The current counselling record as Submit re-read it; the ERP request needs it.
struct FeeRecord {
    QString regCode;
    QString regPlace;
    QString collegeCode;
    QString univSubCode;
    QString univCollCode;
    QString gender;
};

struct FeeResult {
    FeeOutcome outcome = FeeOutcome::NotFound;
    QString receiptNo;
    double payable = 0;
    qint64 total = 0;
    // Payable minus total; below zero the candidate paid in advance and is owed a refund.
    double balance = 0;
    // The sum of the candidate's instruments on record before this Submit.
    QString paidBefore;
    // Short of the payable fee, saved because a UPI payment follows.
    bool upiShortfall = false;
    // An administrator saved a paid candidate again under a new number; the receipt it replaced
    // (`replacedReceipt`) is kept in the money lists, marked as replaced by this one.
    bool reSaved = false;
    QString replacedReceipt = QString();
    int row = 0;
    InstrumentFault instrumentFault = InstrumentFault::None;
    // The application number holding an instrument refused as Recorded.
    QString heldBy = QString();
    // The terminal that saved the receipt refused as SavedElsewhere.
    QString savedAt = QString();
    FeeRecord record;
};

enum class DeleteOutcome { Deleted, NotAdministrator, NoReceipt };

// The candidate as the fee form shows him.
struct FeeCandidate : CandidateIdentity {
    QString seatCategory;        // description of the allotted seat's category
    QString branchCode;          // the allotted branch
    QString collegeCode;
    QString collegeName;
    QString staffCategory;       // "Yes" or "No"
    QString payable;             // the payable fee, as plain text
    bool feeReceived = false;
    QString receiptNo;           // the receipt on the record, when the fee is received
    std::vector<Instrument> instruments; // every instrument on record, by type and number
};

enum class FeeLookUpOutcome {
    NotFound,
    NoRank,              // the candidate has no rank or no KESTO Id.
    NoSeat,              // his record of the programme group holds no allotted seat
    SeatCategoryMissing, // the allotted seat's category is not in the category master
    NoSeatFee,           // no course fee applies to his seat
    Suspended,
    NotRegistered,
    NotVerified,
    NotAllotted,
    Found
};

struct FeeLookUp {
    FeeLookUpOutcome outcome = FeeLookUpOutcome::NotFound;
    FeeCandidate candidate;
};

// The payable fee of a candidate's allotted seat.
struct PayableFee {
    bool found = false;
    double fee = 0;
};

// The cancelled seat of an earlier counselling type that a casual-round fee reports to the ERP.
struct ErpEarlierSeat {
    QString institution; // ERP institution code
    QString branch;      // ERP branch code
    QString san;
    QString receiptNo;
};

// Every statement of fee collection. Submit and Delete are each one transaction, run again as
// a whole once after a lost connection. Database failures throw DbError or
// ConnectionRetryFailed.
class FeeStore {
public:
    explicit FeeStore(Db& db) : m_db(db) {}

    // The candidate with the given identifiers (an empty one is not compared) whose current
    // record of the programme group has an allotted seat with a course fee, with the refusal
    // that applies first; when there is none, why not.
    FeeLookUp lookUp(const QString& appNo, const QString& testId, const QString& subCode);
    // Every category code, in the master's order.
    QStringList categories();

    // Records the fee: the candidate's fee-paid flag, the receipt on his current counselling
    // record, the receipt counter and the record's instruments, all or nothing.
    // `foundSavedLater` runs when the fee's COMMIT answer was lost, its fate could not be read
    // at once, and a later connect finds it saved: with the window that told it and the result
    // this Submit would have reported (the receipt it issued).
    using FoundSavedLater = std::function<void(QWidget* parent, const FeeResult& saved)>;
    FeeResult collectFee(const FeeEntry& entry, const FeeRound& round, FoundSavedLater foundSavedLater = {});

    // Takes an administrator's receipt back: the flag, the receipt columns and the candidate's
    // instruments, all or nothing. The receipt number is not given back to the counter.
    DeleteOutcome deleteReceipt(const QString& appNo, const QString& testId, const FeeRound& round);

    // The fee of the allotted seat: for a Staff Category candidate the lowest fee of the college
    // and branch, else the seat category's fee ("SC" for a Scholarship candidate).
    PayableFee payableFee(const QString& appNo, const QString& testId, const QString& subCode);

    // The candidate's cancelled seat of another counselling type of the programme group.
    std::optional<ErpEarlierSeat> earlierErpSeat(const QString& appNo, const QString& testId, const QString& subCode,
                                                 const QString& counType);
    // The SAN and the ERP receipt number, on every counselling record of the candidate.
    void writeErp(const QString& appNo, const QString& testId, const QString& san, const QString& receiptNo);

    // The first receipt number of a centre (any case) and college under the "049" numbering, as
    // the office set it (`recstart`); none when it set none.
    std::optional<QString> receiptStartNumber(const QString& centre, const QString& college);
    // The receipt number that follows a stored one: at least five digits, zero-padded.
    static QString nextReceiptNo(qint64 stored);

    // The bank master's row of a code: the instrument grid's bank check.
    std::optional<Bank> bank(const QString& code);

private:
    Db& m_db;
};

} // namespace counsel
