#include "common/candidaterow.h"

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

// The candidate of the programme, whatever his rank, whether his rank lies in the window, and
// whether the master holds his category.
constexpr auto kUnregistrable =
    "select s.frank, s.fexamregno, ifnull(s.frank between ? and ?, 0) as finwindow, c.fcategory"
    " from student s left join mascategory c on c.fcategory = s.fcatcode"
    " where s.fsubcode = ?";
constexpr auto kUnregistrableTail = " limit 1";

// The candidate with his uncancelled records of the programme group, a record with a seat first,
// and whether the master holds the seat's category.
constexpr auto kSeatMissing =
    "select s.frank, s.fexamregno, a.fregcode, a.fcollcode, a.fcatcode, c.fcategory"
    " from student s left join seatallot a on a.fappno = s.app_no and a.fexamregno = s.fexamregno"
    " and a.fmainsub = ? and ifnull(a.fcanceldate,'') = ''"
    " left join mascategory c on c.fcategory = a.fcatcode"
    " where s.app_no is not null";
constexpr auto kSeatMissingOrder = " order by ifnull(a.fcollcode,'') = '', a.fregcode desc limit 1";

bool hasNoRank(const DbRow& row)
{
    return row["frank"].trimmed().isEmpty() || row["fexamregno"].trimmed().isEmpty();
}

} // namespace

std::optional<DbRow> readCandidateRow(Db& db, const CandidateRowRead& read, const QString& appNo,
                                      const QString& testId)
{
    QString sql = read.sql;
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
    params << read.tailParams;
    return db.queryRow(sql, params);
}

MissingCause whyNotFound(Db& db, const QString& appNo, const QString& testId, const LookUpRound& round)
{
    const std::optional<DbRow> row =
        readCandidateRow(db, {kMissing, {round.place, round.counType, round.subCode}, kMissingOrder}, appNo, testId);
    if (!row || (*row)["fregcode"].isEmpty())
        return MissingCause::NoCandidate;
    if ((*row)["fhere"] != QLatin1String("1"))
        return MissingCause::OtherCentre;
    if (hasNoRank(*row))
        return MissingCause::NoRank;
    if ((*row)["fcategory"].isEmpty())
        return MissingCause::CategoryMissing;
    return MissingCause::NoCandidate;
}

MissingCause whyNotRegistrable(Db& db, const QString& appNo, const QString& testId, const QString& programme,
                               const QString& lowestRank, const QString& highestRank)
{
    const std::optional<DbRow> row = readCandidateRow(
        db, {kUnregistrable, {lowestRank, highestRank, programme}, kUnregistrableTail}, appNo, testId);
    if (!row)
        return MissingCause::NoCandidate;
    if (hasNoRank(*row))
        return MissingCause::NoRank;
    // A rank the window leaves out is for another day's counselling, not a row to mend.
    if ((*row)["finwindow"] != QLatin1String("1"))
        return MissingCause::NoCandidate;
    if ((*row)["fcategory"].isEmpty())
        return MissingCause::CategoryMissing;
    return MissingCause::NoCandidate;
}

SeatMissingCause whySeatNotFound(Db& db, const QString& appNo, const QString& testId, const QString& programme)
{
    const std::optional<DbRow> row =
        readCandidateRow(db, {kSeatMissing, {programme}, kSeatMissingOrder}, appNo, testId);
    if (!row)
        return SeatMissingCause::NoCandidate;
    if (hasNoRank(*row))
        return SeatMissingCause::NoRank;
    if ((*row)["fregcode"].isEmpty())
        return SeatMissingCause::NoCandidate;
    if ((*row)["fcollcode"].trimmed().isEmpty())
        return SeatMissingCause::NoSeat;
    if ((*row)["fcategory"].isEmpty())
        return SeatMissingCause::CategoryMissing;
    return SeatMissingCause::NoCandidate;
}

CandidateIdentity candidateIdentity(const DbRow& row)
{
    CandidateIdentity c;
    c.appNo = row["app_no"];
    c.testId = row["fexamregno"];
    c.rank = row["frank"];
    c.name = row["fname"];
    c.motherName = row["fmotname"];
    c.fatherName = row["ffatname"];
    c.dob = row["fdob"].left(10);
    c.categoryCode = row["fcatcode"];
    c.photoPath = row["photo_path"];
    return c;
}

CandidateContacts candidateContacts(const DbRow& row)
{
    return {row["fmobile"], row["femail"], row["fmobiles"], row["femails"]};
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
