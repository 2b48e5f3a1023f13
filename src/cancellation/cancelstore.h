#pragma once

#include "common/candidaterow.h"

#include <QString>

#include <optional>

namespace counsel {

class Db;

// The round an administrator cancels in: records registered at this centre, for the running
// counselling type and programme group.
using CancelRound = LookUpRound;

// The seat a candidate holds: the college from his candidate row, the rest from his record.
struct HeldSeat {
    QString collegeCode;
    QString collegeName; // empty when the college master lacks the code
    QString branchCode;
    QString categoryCode;
    QString reserve;
    QString shift;
    friend bool operator==(const HeldSeat&, const HeldSeat&) = default;
};

// The candidate as the look-up found him, with the key of his current record.
struct CancelCandidate : CandidateIdentity {
    QString regCode; // seatallot.fregcode of the record the look-up found
    QString programme; // seatallot.fmainsub
    // Empty for a verified candidate without a college: his action is a surrender.
    std::optional<HeldSeat> seat;
};

enum class CancelLookUpOutcome {
    NotFound,
    OtherCentre,     // the current record was registered at another centre, and stands there
    NoRank,          // no rank or KESTO Id.
    CategoryMissing, // the candidate's category is not in the master
    Suspended,
    NotRegistered,
    NotVerified,
    Found,
};

struct CancelLookUp {
    CancelLookUpOutcome outcome = CancelLookUpOutcome::NotFound;
    CancelCandidate candidate;
    // OtherCentre: the centre his standing record was registered at.
    QString otherCentre = QString();
};

// What Update needs: the candidate the look-up found (his key and seat) and the operator's entry.
struct CancelEntry {
    CancelCandidate candidate;
    QString reason;
    // A cancelled seat is only counted as cancelled, kept out of the available seats.
    bool keepSeat = false;
    CancelRound round;
    QString user;
    QString terminal;
    QString section; // only "ADMIN" may cancel or record a surrender
};

enum class SeatCancelOutcome {
    Cancelled,
    Surrendered,
    // The signed-in user is not an administrator. Nothing was written.
    NotPermitted,
    // The record, the candidate or his seat changed since the look-up (cancelled, suspended,
    // allotted or given up at another terminal). Nothing was written.
    Changed,
    // The seat's row of the seat matrix is missing or counts no allotted seat to give back.
    // Nothing was written.
    SeatNotInMatrix,
};

// Every statement of the cancellation form. cancel() is one transaction, run again as a whole
// once after a lost connection; a lost answer to its commit is checked, never run again blindly.
// Database failures throw DbError or ConnectionRetryFailed.
class CancelStore {
public:
    explicit CancelStore(Db& db) : m_db(db) {}

    // The candidate with the given identifiers (an empty one is not compared) whose current
    // record of the round was registered at this centre, with the refusal that applies first.
    CancelLookUp lookUp(const QString& appNo, const QString& testId, const CancelRound& round);

    // Cancels the found candidate's seat (he holds one) or records his surrender (he holds
    // none): stamps the record the look-up found, gives the seat back to the matrix or counts it
    // as kept, clears the candidate's stage flags and college and suspends him, all or nothing.
    SeatCancelOutcome cancel(const CancelEntry& entry);

private:
    SeatCancelOutcome cancelOnce(const CancelEntry& entry);

    Db& m_db;
};

} // namespace counsel
