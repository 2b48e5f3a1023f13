#pragma once

#include <QString>

#include "common/listblock.h"

#include <optional>
#include <vector>

namespace counsel {

class Db;

// The ranks the control row opens for registration, kept as the texts they were read as.
struct ScheduledRanks {
    QString from;
    QString to;
};

// One candidate of the pending-registration list.
struct PendingCandidate {
    QString testId;
    QString appNo;
    QString name;
    QString fatherName;
    QString rank;
    // Any of fflag .. fflag5 is "T": the candidate was sent away for missing documents.
    bool missingDocuments = false;
    QString flagPlace;
};

// Which candidates a round lists besides the plain pending ones.
struct PendingFilter {
    QString fromRank; // five-digit text, "00001"
    QString toRank;
    QString subCode;
    QString counType;
};

// The statements of the pending-registration list. Each function runs with the connection
// retry; database failures throw DbError or ConnectionRetryFailed.
class RegisterListStore {
public:
    explicit RegisterListStore(Db& db) : m_db(db) {}

    // The control row's window (0 and 99999 stand for nulls); none without a control row.
    std::optional<ScheduledRanks> scheduledRanks();

    // The candidates of the programme inside the window who are neither registered nor
    // suspended, in rank order. The casual round lists only candidates with an options entry,
    // the second round only those whose second-round record already has a college. One block
    // of at most `limit` rows: the list's first rows without a boundary, else the rows right
    // after or right before the boundary row, always returned in list order.
    std::vector<PendingCandidate> pendingBlock(const PendingFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit);
    // The statement pendingBlock() runs, for a look at its plan.
    static ListStatement blockStatement(const PendingFilter& filter, BlockSide side,
                                        const std::optional<ListKey>& boundary, int limit);

private:
    Db& m_db;
};

} // namespace counsel
