#pragma once

#include <QString>

#include "common/candidaterow.h"
#include "common/listblock.h"
#include "common/holdflag.h"
#include "common/pendingrecord.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

// A candidate of this centre, registered and verified, still waiting for a seat.
using PendingAllotment = PendingRecord;

// A suspended candidate with one of his cancelled records at this centre.
struct SuspendedCandidate : CandidateIdentity {
    QString record;
    QString recordRank;
};

// What a list is of: this centre's records of the running programme (and, for the pending
// list, the running counselling type), ranks between two five-digit bounds. `withHeld` lists
// held candidates too, as the administrators' section sees them.
using AllotListFilter = PendingListRange;


enum class SuspensionResetOutcome {
    Reset,
    NotPermitted, // the signed-in user's section is not ADMIN
    NotSuspended, // nobody with that key is suspended (reset at another terminal meanwhile)
};

// The statements of the pending-allotment list (the list, the administrator's hold and
// release) and of the suspension reset (the list of suspended candidates, the reset).
class AllotListStore {
public:
    explicit AllotListStore(Db& db) : m_db(db) {}

    // The uncancelled, unallotted records of the counselling type and programme registered
    // and verified at the centre, of unsuspended candidates (held ones only with `withHeld`)
    // with a category, in the order of the records' ranks. One block of at most `limit` rows:
    // the list's first rows without a boundary, else the rows right after or right before the
    // boundary row, in list order.
    std::vector<PendingAllotment> pendingBlock(const AllotListFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit);
    static ListStatement pendingStatement(const AllotListFilter& filter, BlockSide side,
                                          const std::optional<ListKey>& boundary, int limit);

    // Sets or clears student.fhold for a registered, verified candidate without a college
    // whose flag is still in the state the list showed. Only the section ADMIN may: `userSection`
    // is the operator's.
    HoldOutcome changeHold(const QString& userSection, const QString& testId, const QString& appNo, HoldChange change);

    // The cancelled, registered and verified records of the programme at the centre (of every
    // counselling type) whose candidates are suspended, in the order of the records' ranks;
    // blocks as pendingBlock() reads them. The counselling type of the filter is not used.
    std::vector<SuspendedCandidate> suspendedBlock(const AllotListFilter& filter, BlockSide side,
                                                   const std::optional<ListKey>& boundary, int limit);
    static ListStatement suspendedStatement(const AllotListFilter& filter, BlockSide side,
                                            const std::optional<ListKey>& boundary, int limit);

    // Lifts the suspension of a suspended candidate. Only the section ADMIN may (`userSection`).
    SuspensionResetOutcome resetSuspension(const QString& userSection, const QString& testId, const QString& appNo);

private:
    Db& m_db;
};

} // namespace counsel
