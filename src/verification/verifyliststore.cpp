#include "verifyliststore.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/holdflag.h"

#include <algorithm>

namespace counsel {

namespace {

constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode, s.fhold,"
    " a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') = '' and ifnull(s.fsuspend,'') <> 'T'"
    " and ifnull(a.fcanceldate,'') = '' and a.fcountype = ?"
    " and a.fregplace = ?"
    " and a.fmainsub = ?"
    " and a.frank between ? and ?";
// The server keeps fverifysub equal to the programme exactly while the record is registered
// and neither verified nor cancelled, so the centre's waiting records come from index
// seatallot_unverified (fverifysub, fcountype, fregplace, frank, then fregcode) without reading
// the round's finished ones.
constexpr auto kUnverified = " and a.fverifysub = ?";
// Read a block at a time, in the order of that index: the record's rank (the candidate's rank,
// copied at registration), then the record, which also tells apart equal ranks.
constexpr qsizetype kWindow = 3;

// Both updates also require the flag in the state the list showed, so that a press answering
// a stale row (another administrator got there first) matches nothing instead of undoing it.
constexpr auto kHold =
    "update student set fhold='T' where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') <> 'T' and ifnull(fhold,'') <> 'T'";
constexpr auto kRelease =
    "update student set fhold=null where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') <> 'T' and ifnull(fhold,'') = 'T'";
} // namespace

ListStatement VerifyListStore::blockStatement(const VerificationFilter& filter, BlockSide side,
                                             const std::optional<ListKey>& boundary, int limit)
{
    const QString sql = QLatin1String(kPending) + QLatin1String(kUnverified);
    const QVariantList params{filter.counType, filter.centre, filter.subCode, filter.fromRank, filter.toRank, filter.subCode};
    return pendingBlockStatement(sql, params, kWindow, BlockOrder::Record, side, boundary, limit);
}

std::vector<PendingVerification> VerifyListStore::pendingBlock(const VerificationFilter& filter, BlockSide side,
                                                               const std::optional<ListKey>& boundary, int limit)
{
    return readRecordBlock(m_db, blockStatement(filter, side, boundary, limit));
}

HoldOutcome VerifyListStore::changeHold(const QString& testId, const QString& appNo, HoldChange change,
                                        const QString& userSection)
{
    // The list hides nothing from other sections; the write itself is what must be refused.
    if (userSection != codes::kAdminSection)
        return HoldOutcome::NotPermitted;
    return writeHoldFlag(m_db, QLatin1String(change == HoldChange::Hold ? kHold : kRelease), testId, appNo, change);
}

} // namespace counsel
