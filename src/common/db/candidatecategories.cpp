/*
 * Reads the category master for registration and verification, leaving out SC and IN and ordering
 * by forder, with one reconnect and retry after a lost link.
 */
#include "common/candidatecategories.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kCategories = "Select * from mascategory where fcategory not in('SC','IN') order by forder";

} // namespace

std::vector<CandidateCategory> candidateCategories(Db& db)
{
    return runWithRetry(db, [&] {
        std::vector<CandidateCategory> list;
        for (const DbRow& row : db.query(QLatin1String(kCategories)))
            list.push_back({row.value(QStringLiteral("fcategory")), row.value(QStringLiteral("fdescpn"))});
        return list;
    });
}

} // namespace counsel
