#include "paymentliststore.h"

#include "common/db.h"

#include <algorithm>

namespace counsel {

namespace {

constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode,"
    " a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a";
// The server keeps ffeesub equal to the programme exactly while the record is registered,
// verified and allotted, without a receipt and not cancelled, so the centre's unpaid seats come
// from index seatallot_feepending (ffeesub, fcountype, fregplace, frank, then fregcode) in list
// order, without reading the round's paid records nor those still waiting for a seat: a short
// list, or the end of a long one, costs the rows it shows. The index is named so that the read
// starts at the block's rank whatever the statistics say.
constexpr auto kUnpaidIndex = " force index (seatallot_feepending)";
constexpr auto kPendingWhere =
    " where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') <> '' and ifnull(a.fallotdate,'') <> ''"
    " and ifnull(a.frecdate,'') = '' and ifnull(s.fsuspend,'') <> 'T' and ifnull(a.fcanceldate,'') = ''"
    " and a.fcountype = ? and a.fregplace = ? and a.fmainsub = ?"
    " and a.frank between ? and ?";
constexpr auto kUnpaid = " and a.ffeesub = ?";
constexpr qsizetype kWindow = 3;

} // namespace

ListStatement PaymentListStore::blockStatement(const PaymentListFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit)
{
    const QString sql = QLatin1String(kPending) + QLatin1String(kUnpaidIndex) + QLatin1String(kPendingWhere)
                  + QLatin1String(kUnpaid);
    const QVariantList params{filter.counType, filter.centre, filter.subCode, filter.fromRank, filter.toRank,
                              filter.subCode};
    return pendingBlockStatement(sql, params, kWindow, BlockOrder::Record, side, boundary, limit);
}

std::vector<PendingFee> PaymentListStore::pendingBlock(const PaymentListFilter& filter, BlockSide side,
                                                       const std::optional<ListKey>& boundary, int limit)
{
    return readRecordBlock(m_db, blockStatement(filter, side, boundary, limit));
}

} // namespace counsel
