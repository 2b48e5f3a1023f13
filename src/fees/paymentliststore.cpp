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
// Without the hint the server may read the centre's records from their first one and filter
// by rank, so a block deep in the list would cost more the deeper it lies; with it the read
// starts at the block's rank.
constexpr auto kUnpaidIndex = " force index (seatallot_unpaid)";
constexpr auto kPendingWhere =
    " where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') <> '' and ifnull(a.fallotdate,'') <> ''"
    " and ifnull(a.frecdate,'') = '' and ifnull(s.fsuspend,'') <> 'T' and ifnull(a.fcanceldate,'') = ''"
    " and a.fcountype = ? and a.fregplace = ? and a.fmainsub = ?"
    " and a.frank between ? and ?";
// The same conditions as the server can look them up: the centre's unpaid open records come
// from index seatallot_unpaid (fmainsub, fcountype, fregplace, frecdate, fcanceldate, frank,
// then fregcode) in list order, without reading the round's paid or cancelled ones.
constexpr auto kUnpaid = " and a.frecdate is null and a.fcanceldate is null";

// A block starts right beside the row it continues: the range's bound moves to that row's
// rank and the record decides among its equals.
constexpr auto kAfter = " and (a.frank > ? or a.fregcode > ?)";
constexpr auto kBefore = " and (a.frank < ? or a.fregcode < ?)";
constexpr auto kOrderAfter = " order by a.frank, a.fregcode limit %1";
constexpr auto kOrderBefore = " order by a.frank desc, a.fregcode desc limit %1";

constexpr int kRankDigits = 5;

} // namespace

ListStatement PaymentListStore::blockStatement(const PaymentListFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit)
{
    QString sql = QLatin1String(kPending) + QLatin1String(kUnpaidIndex) + QLatin1String(kPendingWhere)
                  + QLatin1String(kUnpaid);
    QString from = filter.fromRank;
    QString to = filter.toRank;
    const bool backwards = boundary && side == BlockSide::Before;
    QVariantList tail;
    if (boundary) {
        const QString rank = QStringLiteral("%1").arg(boundary->rank.toInt(), kRankDigits, 10, QLatin1Char('0'));
        if (backwards && rank.toInt() < to.toInt())
            to = rank;
        else if (!backwards && rank.toInt() > from.toInt())
            from = rank;
        sql += QLatin1String(backwards ? kBefore : kAfter);
        tail = {rank, boundary->record.toLongLong()};
    }
    sql += QString(QLatin1String(backwards ? kOrderBefore : kOrderAfter)).arg(std::max(limit, 1));
    QVariantList params{filter.counType, filter.centre, filter.subCode, from, to};
    params.append(tail);
    return {sql, params};
}

std::vector<PendingFee> PaymentListStore::pendingBlock(const PaymentListFilter& filter, BlockSide side,
                                                       const std::optional<ListKey>& boundary, int limit)
{
    const ListStatement statement = blockStatement(filter, side, boundary, limit);
    // A lost connection repeats the whole block, so a retry never leaves half a block.
    return runWithRetry(m_db, [&] {
        std::vector<PendingFee> rows;
        for (const DbRow& row : m_db.query(statement.sql, statement.params)) {
            rows.push_back({row[QStringLiteral("fexamregno")], row[QStringLiteral("app_no")],
                            row[QStringLiteral("fname")], row[QStringLiteral("ffatname")], row[QStringLiteral("frank")],
                            row[QStringLiteral("fregcode")], row[QStringLiteral("frecordrank")]});
        }
        if (boundary && side == BlockSide::Before)
            std::reverse(rows.begin(), rows.end());
        return rows;
    });
}

} // namespace counsel
