/*
 * Turns a pending list's statement into the statement for one block read beside a boundary row. A
 * boundary can narrow one bound of the rank window, and it appends a condition on rank and the
 * tie-breaking columns. The order runs ascending after the boundary and descending before it. The
 * limit is raised to at least 1.
 */
#include "common/listblock.h"

#include <algorithm>

namespace counsel {

namespace {

// The window's bounds go as five-digit texts, as the lists' own bounds do.
constexpr int kRankDigits = 5;

constexpr auto kAfterRecord = " and (a.frank > ? or a.fregcode > ?)";
constexpr auto kBeforeRecord = " and (a.frank < ? or a.fregcode < ?)";
constexpr auto kOrderAfterRecord = " order by a.frank, a.fregcode limit %1";
constexpr auto kOrderBeforeRecord = " order by a.frank desc, a.fregcode desc limit %1";

constexpr auto kAfterCandidate = " and (s.frank > ? or s.app_no > ? or (s.app_no = ? and s.fexamregno > ?))";
constexpr auto kBeforeCandidate = " and (s.frank < ? or s.app_no < ? or (s.app_no = ? and s.fexamregno < ?))";
constexpr auto kOrderAfterCandidate = " order by s.frank, s.app_no, s.fexamregno limit %1";
constexpr auto kOrderBeforeCandidate = " order by s.frank desc, s.app_no desc, s.fexamregno desc limit %1";

} // namespace

ListStatement pendingBlockStatement(QString sql, QVariantList params, qsizetype windowIndex, BlockOrder order,
                                    BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    const bool byRecord = order == BlockOrder::Record;
    const bool backwards = boundary && side == BlockSide::Before;
    if (boundary) {
        const int boundaryRank = boundary->rank.toInt();
        // The rank is padded to five digits, so 42 becomes "00042" and compares with the list's
        // own bound texts.
        const QString rank = QStringLiteral("%1").arg(boundaryRank, kRankDigits, 10, QLatin1Char('0'));
        // The bound only ever narrows the window: a boundary outside it (a row whose rank
        // changed since) must not widen the list beyond what the operator asked for.
        const qsizetype bound = backwards ? windowIndex + 1 : windowIndex;
        const int current = params.at(bound).toString().toInt();
        if (backwards ? boundaryRank < current : boundaryRank > current)
            params[bound] = rank;
        if (byRecord) {
            sql += QLatin1String(backwards ? kBeforeRecord : kAfterRecord);
            params.append(rank);
            // The appended condition takes the padded rank, then the record as an integer.
            params.append(boundary->record.toLongLong());
        } else {
            sql += QLatin1String(backwards ? kBeforeCandidate : kAfterCandidate);
            params.append(rank);
            // The appNo is bound twice, once for the s.app_no comparison and once for the equality
            // that lets fexamregno decide within one application number.
            params.append(boundary->appNo);
            params.append(boundary->appNo);
            params.append(boundary->testId);
        }
    }
    const char* orderBy = byRecord ? (backwards ? kOrderBeforeRecord : kOrderAfterRecord)
                                   : (backwards ? kOrderBeforeCandidate : kOrderAfterCandidate);
    // A limit of zero or less still reads one row.
    sql += QString(QLatin1String(orderBy)).arg(std::max(limit, 1));
    return {std::move(sql), std::move(params), backwards};
}

} // namespace counsel
