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
// Who is waiting is decided by waitingforseat::condition alone.
class RankQueue {
public:
    explicit RankQueue(Db& db);

    // The head statement and its values, as head() runs them.
    static QString headStatement();
    static QVariantList headParams(const QString& subCode, const QString& counType);

    // Whether the unheld candidate with this key waits. One read, run within the caller's own
    // retry.
    bool waits(const QString& appNo, const QString& testId, const QString& subCode, const QString& counType);

    // The best-ranked candidate who waits; none when nobody waits.
    std::optional<QueueHead> head(const QString& subCode, const QString& counType);

private:
    Db& m_db;
};

} // namespace counsel
