#pragma once

#include "common/db.h"

#include <QString>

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
class RankQueue {
public:
    explicit RankQueue(Db& db);

    // The best-ranked candidate of the programme who is registered, verified, neither held nor
    // suspended, without a college, and holds an uncancelled record of the counselling type;
    // none when nobody waits.
    std::optional<QueueHead> head(const QString& subCode, const QString& counType);

private:
    Db& m_db;
};

} // namespace counsel
