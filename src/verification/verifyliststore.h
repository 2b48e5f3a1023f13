#pragma once

#include <QString>

#include "common/listblock.h"
#include "common/holdflag.h"
#include "common/pendingrecord.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

// A registered candidate of this centre still waiting for document verification.
using PendingVerification = PendingRecord;

// What the list is of: this centre's records of the running round and programme, ranks
// between two five-digit bounds.
using VerificationFilter = RoundListFilter;


// The statements of the pending-verification list: the list itself and the administrator's
// hold and release of a candidate.
class VerifyListStore {
public:
    explicit VerifyListStore(Db& db) : m_db(db) {}

    // The uncancelled, unverified records of the counselling type and programme registered at
    // the centre, of unsuspended candidates with a rank between the two bounds and a category,
    // in the order of the records' ranks (the candidates' ranks as registered). One block of at
    // most `limit` rows: the list's first rows without a boundary, else the rows right after or
    // right before the boundary row, in list order. A lost connection is retried once; database
    // failures throw DbError or ConnectionRetryFailed.
    std::vector<PendingVerification> pendingBlock(const VerificationFilter& filter, BlockSide side,
                                                  const std::optional<ListKey>& boundary, int limit);
    // The statement pendingBlock() runs, for a look at its plan.
    static ListStatement blockStatement(const VerificationFilter& filter, BlockSide side,
                                        const std::optional<ListKey>& boundary, int limit);

    // Sets or clears student.fhold for a registered, unverified candidate whose flag is still
    // in the state the list showed. Only the section ADMIN (`userSection`, the operator's) may,
    // whatever the caller checked.
    // A lost connection runs the change once more; when the answer to its commit was lost, the
    // flag is read instead, and a flag in the new state is reported as changed.
    HoldOutcome changeHold(const QString& testId, const QString& appNo, HoldChange change, const QString& userSection);

private:
    Db& m_db;
};

} // namespace counsel
