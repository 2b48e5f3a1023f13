/*
 * Wraps one hold-flag update in a retried transaction. When the answer to the commit is lost, the
 * outcome is decided by reading the flag back.
 */
#include "common/holdflag.h"

#include "common/codes.h"
#include "common/db.h"

namespace counsel {

namespace {
constexpr auto kHoldState = "select ifnull(fhold,'') as fhold from student where fexamregno = ? and app_no = ?";
} // namespace

HoldOutcome writeHoldFlag(Db& db, const QString& statement, const QString& testId, const QString& appNo,
                          HoldChange change)
{
    const auto operation = [&] {
        Db::Transaction tx(db);
        // No row matched, so the transaction is not committed and the change is reported as not
        // made.
        if (db.exec(statement, {testId, appNo}) == 0)
            return HoldOutcome::NotChanged;
        tx.commit();
        return HoldOutcome::Changed;
    };
    const auto landed = [&]() -> std::optional<HoldOutcome> {
        const auto row = db.queryRow(QLatin1String(kHoldState), {testId, appNo});
        // The write counts as landed when the flag equals the set code for a hold, or anything
        // else for a release; a missing row leaves the outcome undecided.
        if (row && (row->value(QStringLiteral("fhold")) == codes::kFlagSet) == (change == HoldChange::Hold))
            return HoldOutcome::Changed;
        return std::nullopt;
    };
    return runWithRetry(db, operation, landed);
}

} // namespace counsel
