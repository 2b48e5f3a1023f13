#include "candidaterow.h"

#include "common/codes.h"
#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kByAppNo = " and s.app_no = ?";
constexpr auto kByTestId = " and s.fexamregno = ?";

} // namespace

std::optional<DbRow> readCandidateRow(Db& db, const CandidateRowRead& read, const QString& appNo,
                                      const QString& testId)
{
    QString sql = QLatin1String(read.sql);
    QVariantList params = read.params;
    if (!appNo.trimmed().isEmpty()) {
        sql += QLatin1String(kByAppNo);
        params << appNo;
    }
    if (!testId.trimmed().isEmpty()) {
        sql += QLatin1String(kByTestId);
        params << testId;
    }
    if (read.tail)
        sql += QLatin1String(read.tail);
    bool found = false;
    DbRow row = db.queryOne(sql, params, &found);
    if (!found)
        return std::nullopt;
    return row;
}

bool isSet(const QString& flag)
{
    return flag.trimmed() == codes::kFlagSet;
}

bool isDone(const QString& stamp)
{
    return !stamp.trimmed().isEmpty();
}

} // namespace counsel
