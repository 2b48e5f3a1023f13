#pragma once

#include <QString>

#include <vector>

namespace counsel {

class Db;

// A registered candidate of this centre still waiting for document verification.
struct PendingVerification {
    QString testId;
    QString appNo;
    QString name;
    QString fatherName;
    QString rank;
    bool held = false; // fhold is "T"
};

// Which way a hold press goes, as the row's button shows it.
enum class HoldChange { Hold, Release };

enum class HoldOutcome {
    Changed,
    NotPermitted, // the signed-in user's section is not ADMIN
    NotChanged,   // no registered, unverified candidate in the expected hold state
};

// The statements of the pending-verification list: the list itself and the administrator's
// hold and release of a candidate.
class VerifyListStore {
public:
    explicit VerifyListStore(Db& db) : m_db(db) {}

    // The uncancelled, unverified records of the counselling type and programme registered at
    // `centre`, of unsuspended candidates with a rank between the two five-digit bounds and a
    // category, in rank order.
    std::vector<PendingVerification> pendingVerifications(const QString& counType, const QString& centre,
                                                          const QString& subCode, const QString& fromRank,
                                                          const QString& toRank);

    // Sets or clears student.fhold for a registered, unverified candidate whose flag is still
    // in the state the list showed. Only the section ADMIN may, whatever the caller checked.
    HoldOutcome changeHold(const QString& testId, const QString& appNo, HoldChange change);

private:
    Db& m_db;
};

} // namespace counsel
