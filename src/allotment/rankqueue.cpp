#include "rankqueue.h"

namespace counsel {

namespace {

// The waiting conditions are written out in full, and s.fqueuesub = ? is added to them: the
// server keeps fqueuesub equal to the programme exactly while those conditions hold, so the
// head comes straight from the first entry of index student_queue (fqueuesub, frank) however
// many candidates the round holds, and every waiting terminal asks this once a second. The
// record is reached by the candidate's key alone: left to itself the server builds a filter over
// every record of the round first (15 ms a look instead of a fraction of one).
const QString kHeadStatement = QStringLiteral(
    "Select s.app_no, s.fexamregno, s.frank, s.fregister, s.fverify, a.fregplace from student s, seatallot a use index (seatallot_candidate)"
    " where s.app_no = a.fappno and s.fexamregno = a.fexamregno and a.fmainsub = ?"
    " and ifnull(s.fcollcode,'') = '' and ifnull(s.fregister,'') = 'T' and ifnull(s.fverify,'') = 'T'"
    " and ifnull(s.fhold,'') <> 'T' and ifnull(s.fsuspend,'') <> 'T'"
    " and s.fsubcode = ? and s.fqueuesub = ? and a.fcountype = ? and ifnull(a.fcanceldate,'') = ''"
    " order by frank limit 1");

} // namespace

RankQueue::RankQueue(Db& db)
    : m_db(db)
{
}

std::optional<QueueHead> RankQueue::head(const QString& subCode, const QString& counType)
{
    // A read only: after a lost connection (a database node gone, say) it is simply asked again
    // on the connection reopened, so the waiting candidate's screen never shows the network.
    return runWithRetry(m_db, [&]() -> std::optional<QueueHead> {
        bool found = false;
        const DbRow row = m_db.queryOne(kHeadStatement, {subCode, subCode, subCode, counType}, &found);
        if (!found)
            return std::nullopt;
        return QueueHead{row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno")),
                         row.value(QStringLiteral("frank")),  row.value(QStringLiteral("fregister")),
                         row.value(QStringLiteral("fverify")), row.value(QStringLiteral("fregplace"))};
    });
}

} // namespace counsel
