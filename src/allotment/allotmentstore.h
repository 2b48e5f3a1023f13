#pragma once

#include "common/candidaterow.h"
#include "common/feerule.h"
#include "common/seatcounts.h"

#include <QString>

#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round a counter allots in: candidates registered at this centre, for the running
// counselling type and programme group.
using AllotRound = LookUpRound;

// The candidate as the look-up shows him.
struct AllotCandidate : CandidateIdentity {
    QString gender;
    QString categoryDescription;
    QString programme;
    QString scholarship;   // fph, "Yes" or "No"
    QString staffCategory; // flowincome, "Yes" or "No"
};

// An allotted and paid seat the candidate holds from another counselling type of the programme.
struct PaidSeat {
    QString categoryCode;
    QString amount;
    QString collegeCode;
    QString collegeName;
    QString branchCode;
};

struct Branch {
    QString name;
    QString code;
};

enum class AllotLookUpOutcome {
    NotFound,        // no current record of the round at this centre under those identifiers
    OtherCentre,     // the current record was registered at the other centre
    NoRank,          // no rank or KESTO Id.
    CategoryMissing, // the candidate's category is not in the master
    Held,
    Suspended,
    NotRegistered,
    NotVerified,
    AlreadyAllotted,
    FeeReceived,
    // Holds a college already: a seat given in another round, by the options-entry run say.
    SeatedElsewhere,
    // The rank lies outside the window the list and the queue read (waitingforseat::kLowestRank
    // to kHighestRank): a fault in the loaded rank.
    RankOutsideWindow,
    // Passed every test above and still not one the rank-order queue waits on (his own flags,
    // rank or programme disagree with his record): the queue would never release him.
    NotWaiting,
    Found,
};

struct AllotLookUp {
    AllotLookUpOutcome outcome = AllotLookUpOutcome::NotFound;
    AllotCandidate candidate;
    std::optional<PaidSeat> paidSeat;
};

// The seat the operator chose, read back from the matrix with the fee the candidate pays for it.
struct ChosenSeat {
    QString collegeCode;
    QString collegeName;
    QString branchName;
    QString fee;
    QString categoryDescription;
};

// Everything Allot needs: the key of the candidate the look-up found and the chosen seat.
struct Allotment {
    QString appNo;
    QString testId;
    QString programme;         // the candidate's programme, as the look-up read it
    QString candidateCategory; // the candidate's own category
    QString collegeCode;
    QString branchCode;
    QString categoryCode;
    QString reserve;
    QString shift;
    AllotRound round;
    QString user;
    QString terminal;
    // In the casual round, an allotment without an earlier paid seat goes ahead only once the
    // operator said so.
    bool freshAllotmentConfirmed = false;
};

enum class AllotOutcome {
    Allotted,
    // The next number is already on a counselling record. Nothing was written.
    NumberInUse,
    // The chosen seat has no row in the matrix. Nothing was written.
    NoSeatPending,
    // The chosen seat's row is there, but its last pending seat went to another terminal since
    // the grid was read. Nothing was written.
    SeatTaken,
    // Casual round, no earlier paid seat: the operator must confirm a fresh allotment first.
    FreshAllotmentToConfirm,
    // The candidate or his record no longer qualify (allotted, cancelled, suspended at another
    // terminal). Nothing was written.
    NotAllotted,
};

struct AllotResult {
    AllotOutcome outcome = AllotOutcome::NotAllotted;
    QString allotNo; // "00043"
    bool replacedPaidSeat = false;
};

// Every statement of the seat allotment form. The reads return plain structs; allot() is one
// transaction, run again as a whole once after a lost connection. Database failures throw
// DbError or ConnectionRetryFailed.
class AllotmentStore {
public:
    explicit AllotmentStore(Db& db) : m_db(db) {}

    // The candidate with the given identifiers (an empty one is not compared) whose current
    // record of the round was registered at this centre, with the refusal that applies first,
    // and his paid seat of another counselling type.
    AllotLookUp lookUp(const QString& appNo, const QString& testId, const AllotRound& round);

    // The branches of a programme, by name.
    std::vector<Branch> branches(const QString& programme);

    // The colleges offering the branch and shift of the programme, with the pending seats of
    // each category the candidate may take (GM, his own, SC with a scholarship).
    std::vector<SeatCollege> seatColleges(const QString& programme, const QString& branchCode, const QString& shift,
                                          const QString& categoryCode, bool scholarship);

    // The seat with a pending seat and the fee the candidate with these markers pays for it
    // (common/feerule); none when it has run out, a master row is missing, or the seat has no
    // fee for him.
    std::optional<ChosenSeat> chooseSeat(const QString& programme, const QString& collegeCode,
                                         const QString& branchCode, const QString& categoryCode,
                                         const QString& reserve, const QString& shift,
                                         const FeeMarkers& markers = {});

    // Takes the seat: the next allotment number, the replacement of a paid seat of another
    // counselling type, the counselling record, the seat matrix and the candidate's college,
    // all or nothing.
    AllotResult allot(const Allotment& entry);

    // The next allotment number after a stored one: at least five digits, zero-padded.
    static QString nextAllotNo(qint64 stored);

private:
    Db& m_db;
};

} // namespace counsel
