#include "common/pendingrecord.h"

#include "common/codes.h"
#include "common/db.h"

#include <algorithm>

namespace counsel {

std::vector<PendingRecord> readRecordBlock(Db& db, const ListStatement& statement)
{
    return readListBlock<PendingRecord>(db, statement, [](const DbRow& row) {
        PendingRecord r;
        r.testId = row[QStringLiteral("fexamregno")];
        r.appNo = row[QStringLiteral("app_no")];
        r.name = row[QStringLiteral("fname")];
        r.fatherName = row[QStringLiteral("ffatname")];
        r.rank = row[QStringLiteral("frank")];
        r.held = row.has(QStringLiteral("fhold")) && row[QStringLiteral("fhold")] == codes::kFlagSet;
        r.record = row[QStringLiteral("fregcode")];
        r.recordRank = row[QStringLiteral("frecordrank")];
        return r;
    });
}

} // namespace counsel
