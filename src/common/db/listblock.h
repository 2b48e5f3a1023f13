#pragma once

#include <QString>
#include <QVariantList>

#include "common/db.h"
#include "common/waitingforseat.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace counsel {

// Where a row stands in a candidate list: rank order, then the candidate key, then (where a
// candidate may be listed with more than one record) the record. Blocks are read beside it.
struct ListKey {
    QString rank;
    QString appNo;
    QString testId;
    QString record;
};

// What a centre's list of the round is of: the records of one counselling type and programme
// registered at the centre, with record ranks between two five-digit bounds.
struct RoundListFilter {
    QString counType;
    QString centre;
    QString subCode;
    QString fromRank;
    QString toRank;
};

// A list's block statement with its bound values, as its store runs it; the benchmark reads its plan.
struct ListStatement {
    QString sql;
    QVariantList params;
    // A block read before its boundary comes nearest first; its reader turns it round.
    bool backwards = false;
};

// Which neighbour block of the rows shown a read asks for.
enum class BlockSide { After, Before };

// What decides among rows of equal rank: the counselling record (`a.fregcode`) in the lists of
// records, the candidate key (`s.app_no`, `s.fexamregno`) in the list of candidates.
enum class BlockOrder { Record, Candidate };

// A pending list's block statement. `sql` is the list's own statement up to its order and
// `params` its values, the rank window's lower and upper bound at `windowIndex` and the one
// after it. A block beside a boundary row starts right at it: the window's bound moves to the
// row's rank and the order's further columns decide among its equals. Rows come in list order,
// except a block before the boundary, which comes nearest first (the caller turns it round).
ListStatement pendingBlockStatement(QString sql, QVariantList params, qsizetype windowIndex, BlockOrder order,
                                    BlockSide side, const std::optional<ListKey>& boundary, int limit);

// The block statement of a list of those who wait for a seat at one centre, by the rank-order
// queue's own condition (common/waitingforseat): `head` is the list's statement up to that
// condition, and takes the centre, the rank window and the programme, in that order. Records
// decide among equal ranks.
template <typename Filter>
ListStatement waitingBlockStatement(const QString& head, const Filter& filter, waitingforseat::Held held,
                                    BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    constexpr qsizetype kWindowIndex = 1; // the rank window's bounds follow the centre
    return pendingBlockStatement(head + waitingforseat::condition(held),
                                 QVariantList{filter.centre, filter.fromRank, filter.toRank, filter.subCode}
                                     + waitingforseat::params(filter.subCode, filter.counType),
                                 kWindowIndex, BlockOrder::Record, side, boundary, limit);
}

// Runs a list's block statement and reads each row through `rowOf`, in list order. A lost
// connection repeats the whole block, so a retry never leaves half a block.
template <typename Row, typename RowOf>
std::vector<Row> readListBlock(Db& db, const ListStatement& statement, RowOf rowOf)
{
    return runWithRetry(db, [&] {
        std::vector<Row> rows;
        for (const DbRow& row : db.query(statement.sql, statement.params))
            rows.push_back(rowOf(row));
        if (statement.backwards)
            std::reverse(rows.begin(), rows.end());
        return rows;
    });
}

} // namespace counsel
