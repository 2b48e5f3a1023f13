#include "rankqueue.h"

#include "common/waitingforseat.h"

namespace counsel {

namespace {

// The server keeps s.fqueuesub equal to the programme while the candidate's own flags let him
// wait, so the head comes from the first entries of index student_queue (fqueuesub, frank) from
// the lowest rank of the window on, however many candidates the round holds; every waiting
// terminal asks this once a second. The record is reached by the candidate's key alone: left to
// itself the server builds a filter over every record of the round first (15 ms a look instead
// of a fraction of one).
constexpr auto kHead =
    "Select s.app_no, s.fexamregno, s.frank, s.fregister, s.fverify, a.fregplace"
    " from student s force index (student_queue) straight_join seatallot a force index (seatallot_candidate)"
    " where s.app_no = a.fappno and s.fexamregno = a.fexamregno and s.fqueuesub = ? and ";
constexpr auto kHeadOrder = " order by s.frank limit 1";

constexpr auto kWaits =
    "select s.app_no from student s, seatallot a where s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " and s.app_no = ? and s.fexamregno = ? and ";

} // namespace

QString RankQueue::headStatement()
{
    return QLatin1String(kHead) + waitingforseat::condition() + QLatin1String(kHeadOrder);
}

QVariantList RankQueue::headParams(const QString& subCode, const QString& counType)
{
    return QVariantList{subCode} + waitingforseat::params(subCode, counType);
}

RankQueue::RankQueue(Db& db)
    : m_db(db)
{
}

bool RankQueue::waits(const QString& appNo, const QString& testId, const QString& subCode, const QString& counType)
{
    return m_db
        .queryRow(QLatin1String(kWaits) + waitingforseat::condition(),
                  QVariantList{appNo, testId} + waitingforseat::params(subCode, counType))
        .has_value();
}

std::optional<QueueHead> RankQueue::head(const QString& subCode, const QString& counType)
{
    // A read only: after a lost connection (a database node gone, say) it is simply asked again
    // on the connection reopened, so the waiting candidate's screen never shows the network.
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(headStatement(), headParams(subCode, counType), [](const DbRow& row) {
            return QueueHead{row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno")),
                             row.value(QStringLiteral("frank")),  row.value(QStringLiteral("fregister")),
                             row.value(QStringLiteral("fverify")), row.value(QStringLiteral("fregplace"))};
        });
    });
}

} // namespace counsel
