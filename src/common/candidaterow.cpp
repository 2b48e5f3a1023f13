#include "candidaterow.h"

#include "common/codes.h"
#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kByAppNo = " and s.app_no = ?";
constexpr auto kByTestId = " and s.fexamregno = ?";

// The candidate with his current record of the round, wherever it was registered, and whether
// the category master holds his category; a record of this centre comes first. The key
// conditions are appended to the where clause, which has nothing of its own to ask.
constexpr auto kMissing =
    "select s.app_no, s.frank, s.fexamregno, c.fcategory, a.fregcode, ifnull(a.fregplace = ?, 0) as fhere"
    " from student s left join mascategory c on c.fcategory = s.fcatcode"
    " left join seatallot a on a.fappno = s.app_no and a.fexamregno = s.fexamregno and a.fcountype = ?"
    " and a.fmainsub = ? and a.fcanceldate is null"
    " where s.app_no is not null";
constexpr auto kMissingOrder = " order by fhere desc, a.fregcode is null limit 1";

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

MissingCause whyNotFound(Db& db, const QString& appNo, const QString& testId, const LookUpRound& round)
{
    const std::optional<DbRow> row =
        readCandidateRow(db, {kMissing, {round.place, round.counType, round.subCode}, kMissingOrder}, appNo, testId);
    if (!row || (*row)["fregcode"].isEmpty())
        return MissingCause::NoCandidate;
    if ((*row)["fhere"] != QLatin1String("1"))
        return MissingCause::OtherCentre;
    if ((*row)["frank"].trimmed().isEmpty() || (*row)["fexamregno"].trimmed().isEmpty())
        return MissingCause::NoRank;
    if ((*row)["fcategory"].isEmpty())
        return MissingCause::CategoryMissing;
    return MissingCause::NoCandidate;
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
