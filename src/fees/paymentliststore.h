#pragma once

#include <QString>

#include "common/listblock.h"
#include "common/pendingrecord.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

// A candidate who took a seat at this centre and still has to pay.
using PendingFee = PendingRecord;

// What the list is of: this centre's records of the running round and programme, ranks
// between two five-digit bounds.
using PaymentListFilter = RoundListFilter;

// The fee-pending list's statement. Database failures throw DbError or ConnectionRetryFailed.
class PaymentListStore {
public:
    explicit PaymentListStore(Db& db) : m_db(db) {}

    // The candidates of the round whose current record, made at the centre, is registered,
    // verified and allotted, has no receipt and is not cancelled, who are not suspended and
    // have a category, in the order of the records' ranks. One block of at most `limit` rows:
    // the list's first rows without a boundary, else the rows right after or right before the
    // boundary row, in list order. A lost connection repeats the block once.
    std::vector<PendingFee> pendingBlock(const PaymentListFilter& filter, BlockSide side,
                                         const std::optional<ListKey>& boundary, int limit);
    // The statement pendingBlock() runs, for a look at its plan.
    static ListStatement blockStatement(const PaymentListFilter& filter, BlockSide side,
                                        const std::optional<ListKey>& boundary, int limit);

private:
    Db& m_db;
};

} // namespace counsel
