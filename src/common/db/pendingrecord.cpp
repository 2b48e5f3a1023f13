#include "common/pendingrecord.h"

#include "common/codes.h"
#include "common/db.h"

#include <algorithm>

namespace counsel {

std::vector<PendingRecord> readRecordBlock(Db& db, const ListStatement& statement, bool backwards)
{
    return runWithRetry(db, [&] {
        std::vector<PendingRecord> rows;
        for (const DbRow& row : db.query(statement.sql, statement.params)) {
            PendingRecord r;
            r.testId = row[QStringLiteral("fexamregno")];
            r.appNo = row[QStringLiteral("app_no")];
            r.name = row[QStringLiteral("fname")];
            r.fatherName = row[QStringLiteral("ffatname")];
            r.rank = row[QStringLiteral("frank")];
            r.held = row.has(QStringLiteral("fhold")) && row[QStringLiteral("fhold")] == codes::kFlagSet;
            r.record = row[QStringLiteral("fregcode")];
            r.recordRank = row[QStringLiteral("frecordrank")];
            rows.push_back(std::move(r));
        }
        if (backwards)
            std::reverse(rows.begin(), rows.end());
        return rows;
    });
}

} // namespace counsel
