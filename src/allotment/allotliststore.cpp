#include "allotliststore.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/holdflag.h"
#include "common/waitingforseat.h"

#include <algorithm>

namespace counsel {

namespace {

constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode, s.fhold,"
    " a.fallotdate, a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a";
// The server keeps fallotsub equal to the programme exactly while the record is registered,
// verified and neither allotted nor cancelled, so the centre's records waiting for a seat come
// from index seatallot_allotpending (fallotsub, fcountype, fregplace, frank, then fregcode) in
// list order, without reading the round's finished records nor those still to be verified: a
// short list, or the end of a long one, costs the rows it shows. The index is named so that
// the read starts at the block's rank whatever the statistics say.
constexpr auto kUnallottedIndex = " force index (seatallot_allotpending)";
// Who is listed is who may be served next (waitingforseat::condition), so the list never
// shows a candidate the queue steps over, nor leaves out one it waits on.
constexpr auto kPendingWhere =
    " where s.fcatcode = c.fcategory and s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " and a.fregplace = ? and a.frank between ? and ? and a.fallotsub = ? and ";

constexpr auto kSuspended =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode,"
    " a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a";
// The server keeps fcancelsub equal to the programme exactly while the record is registered,
// verified and cancelled, so the centre's cancelled records come from index
// seatallot_cancelrank (fcancelsub, fregplace, frank, then fregcode) in list order: a block is
// read from its rank on, not sorted out of every cancelled record of the centre.
constexpr auto kCancelledIndex = " force index (seatallot_cancelrank)";
constexpr auto kSuspendedWhere =
    " where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') <> '' and ifnull(s.fsuspend,'') = 'T'"
    " and ifnull(a.fcanceldate,'') <> '' and a.fregplace = ? and a.fmainsub = ?"
    " and a.frank between ? and ?";
constexpr auto kCancelled = " and a.fcancelsub = ?";

constexpr qsizetype kSuspendedWindow = 2;

// Both updates also require the flag in the state the list showed, so that a press answering
// a stale row (another administrator got there first) matches nothing instead of undoing it.
constexpr auto kHold =
    "update student set fhold='T' where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') = 'T' and ifnull(fcollcode,'') = ''"
    " and ifnull(fhold,'') <> 'T'";
constexpr auto kRelease =
    "update student set fhold=null where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') = 'T' and ifnull(fcollcode,'') = ''"
    " and ifnull(fhold,'') = 'T'";

constexpr auto kResetSuspension =
    "update student set fsuspend = null where app_no = ? and fexamregno = ? and ifnull(fsuspend,'') = 'T'";
// After a commit whose answer was lost: the reset runs only on a suspended candidate, so one no
// longer suspended holds this reset (or one made at the same moment elsewhere).
constexpr auto kSuspensionState = "select ifnull(fsuspend,'') as fsuspend from student where app_no = ? and fexamregno = ?";

bool isAdministrator(const QString& userSection)
{
    return userSection == codes::kAdminSection;
}

} // namespace

ListStatement AllotListStore::pendingStatement(const AllotListFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit)
{
    const auto held = filter.withHeld ? waitingforseat::Held::Included : waitingforseat::Held::Excluded;
    return waitingBlockStatement(QLatin1String(kPending) + QLatin1String(kUnallottedIndex) + QLatin1String(kPendingWhere),
                                 filter, held, side, boundary, limit);
}

std::vector<PendingAllotment> AllotListStore::pendingBlock(const AllotListFilter& filter, BlockSide side,
                                                           const std::optional<ListKey>& boundary, int limit)
{
    // The same read as the other pending lists: a lost connection repeats the whole block.
    return readRecordBlock(m_db, pendingStatement(filter, side, boundary, limit));
}

HoldOutcome AllotListStore::changeHold(const QString& userSection, const QString& testId, const QString& appNo,
                                       HoldChange change)
{
    // The menu and the form check the section too; the write itself is what must be refused.
    if (!isAdministrator(userSection))
        return HoldOutcome::NotPermitted;
    return writeHoldFlag(m_db, QLatin1String(change == HoldChange::Hold ? kHold : kRelease), testId, appNo, change);
}

ListStatement AllotListStore::suspendedStatement(const AllotListFilter& filter, BlockSide side,
                                                 const std::optional<ListKey>& boundary, int limit)
{
    const QString sql = QLatin1String(kSuspended) + QLatin1String(kCancelledIndex) + QLatin1String(kSuspendedWhere)
        + QLatin1String(kCancelled);
    const QVariantList params{filter.centre, filter.subCode, filter.fromRank, filter.toRank, filter.subCode};
    return pendingBlockStatement(sql, params, kSuspendedWindow, BlockOrder::Record, side, boundary, limit);
}

std::vector<SuspendedCandidate> AllotListStore::suspendedBlock(const AllotListFilter& filter, BlockSide side,
                                                               const std::optional<ListKey>& boundary, int limit)
{
    const auto suspendedOf = [](const DbRow& row) {
        SuspendedCandidate c;
        static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
        c.record = row[QStringLiteral("fregcode")];
        c.recordRank = row[QStringLiteral("frecordrank")];
        return c;
    };
    return readListBlock<SuspendedCandidate>(m_db, suspendedStatement(filter, side, boundary, limit), suspendedOf);
}

SuspensionResetOutcome AllotListStore::resetSuspension(const QString& userSection, const QString& testId,
                                                       const QString& appNo)
{
    if (!isAdministrator(userSection))
        return SuspensionResetOutcome::NotPermitted;
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        if (m_db.exec(QLatin1String(kResetSuspension), {appNo, testId}) == 0)
            return SuspensionResetOutcome::NotSuspended;
        tx.commit();
        return SuspensionResetOutcome::Reset;
    };
    const auto landed = [&]() -> std::optional<SuspensionResetOutcome> {
        const auto row = m_db.queryRow(QLatin1String(kSuspensionState), {appNo, testId});
        if (row && row->value(QStringLiteral("fsuspend")) != codes::kFlagSet)
            return SuspensionResetOutcome::Reset;
        return std::nullopt;
    };
    return runWithRetry(m_db, operation, landed);
}

} // namespace counsel
