#pragma once

#include "common/db.h"

#include <QString>
#include <QVariantList>

#include <optional>

namespace counsel {

// Rows that every terminal's allotment (and fee) may need and that are not the candidate's own:
// a seat-matrix row. Another terminal holds one only while it finishes an allotment or a fee, or
// while the server has not yet ended a terminal that stopped inside one; a lock wait that runs
// out on it throws RunningNumbersBusy, so the operator is told that, never that his candidate is
// being served elsewhere. std::nullopt when the row is not there.
std::optional<DbRow> lockSharedRow(Db& db, const QString& sql, const QVariantList& params = {});
// A write to such a row; returns the rows it matched.
qint64 execOnSharedRow(Db& db, const QString& sql, const QVariantList& params = {});

} // namespace counsel
