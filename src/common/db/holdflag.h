#pragma once

#include <QString>

namespace counsel {

// Which way a hold press goes, as the row's button shows it.
enum class HoldChange { Hold, Release };

enum class HoldOutcome {
    Changed,
    NotPermitted, // the signed-in user's section is not ADMIN
    NotChanged,   // the candidate is no longer in the list's state or in the expected hold state
};

class Db;

// Runs one guarded update of a candidate's hold flag (`statement`, bound with the test id and
// then the application number, matching nothing when the flag or the candidate moved on) as one
// transaction. A lost connection runs it once more; when the answer to its commit was lost, the
// flag is read instead, and a flag in the state `change` leaves is reported changed. No column
// stamps who held a candidate, and the update only runs from the other state, so the flag in the
// new state is this change's write, or one that did the same thing at the same moment.
HoldOutcome writeHoldFlag(Db& db, const QString& statement, const QString& testId, const QString& appNo,
                          HoldChange change);

} // namespace counsel
