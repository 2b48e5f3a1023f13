#include "common/sharedrows.h"

namespace counsel {

std::optional<DbRow> lockSharedRow(Db& db, const QString& sql, const QVariantList& params)
{
    // The control row is the most shared of them: one rule for both.
    return lockRunningNumbers(db, sql, params);
}

qint64 execOnSharedRow(Db& db, const QString& sql, const QVariantList& params)
{
    return onSharedRow([&] { return db.exec(sql, params); });
}

} // namespace counsel
