#pragma once

#include "common/db.h"

#include <QString>
#include <QVariantList>

#include <optional>

namespace counsel {

// The candidate at the head of the rank-order queue, as the wait form shows him.
struct QueueHead {
    QString appNo;
    QString examRegNo;
    QString rank;
    QString fregister;
    QString fverify;
    QString regPlace;
};

// Seat selection runs in rank order across every terminal of every centre: a candidate may
// take a seat only while he is the best-ranked one still waiting in the round. The queue lives
// in the database alone; every terminal asks it the same question.
//
// Who may be served next is one condition, written once here and used by the queue head, the
// pending-allotment list and the seat allotment look-up: a candidate the queue waits on is one
// the look-up lets through and the list shows, and the queue never waits on a candidate that a
// counter would refuse (which would hold every terminal of every centre for good).
class RankQueue {
public:
    explicit RankQueue(Db& db);

    // The ranks a candidate may be served with: the pending-allotment list's window, which
    // spans every real rank. A rank outside it (none, negative, or beyond six digits) is a
    // fault in the loaded data, and its candidate waits for an administrator instead.
    static constexpr int kLowestRank = 0;
    static constexpr int kHighestRank = 999999;

    enum class Held { Excluded, Included };

    // The condition, over a candidate `s` (student) and his counselling record `a` (seatallot)
    // joined by key, that he waits for a seat in the round: candidate of the programme,
    // registered and verified, without a college (a seat of another round included), not
    // suspended, not held (unless `held` includes them, as the administrators' list shows them),
    // with a KESTO Id., a rank in the window and a category the master holds; record of the
    // counselling type and programme, registered and verified, neither allotted, paid nor
    // cancelled. No leading "and"; waitingParams() are bound in its place.
    static QString waitingCondition(Held held = Held::Excluded);
    static QVariantList waitingParams(const QString& subCode, const QString& counType);

    // The head statement and its values, as head() runs them.
    static QString headStatement();
    static QVariantList headParams(const QString& subCode, const QString& counType);

    // Whether the candidate with this key waits (waitingCondition), held or not as `held` says.
    // One read, run within the caller's own retry.
    bool waits(const QString& appNo, const QString& testId, const QString& subCode, const QString& counType,
               Held held = Held::Excluded);

    // The best-ranked candidate who waits (waitingCondition); none when nobody waits.
    std::optional<QueueHead> head(const QString& subCode, const QString& counType);

private:
    Db& m_db;
};

} // namespace counsel
