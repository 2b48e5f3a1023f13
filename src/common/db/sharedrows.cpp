#include "common/sharedrows.h"

namespace counsel {

DbRow lockSharedRow(Db& db, const QString& sql, const QVariantList& params, bool* found)
{
    // The control row is the most shared of them: one rule for both.
    return lockRunningNumbers(db, sql, params, found);
}

qint64 execOnSharedRow(Db& db, const QString& sql, const QVariantList& params)
{
    try {
        return db.exec(sql, params);
    } catch (const DbError& error) {
        if (error.isLockWait())
            throw RunningNumbersBusy(error);
        throw;
    }
}

} // namespace counsel
