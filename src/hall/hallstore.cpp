#include "hallstore.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kRound =
    "Select ifnull(fsubcode,'') as fsubcode, ifnull(fcountype,'') as fcountype,"
    " ifnull(fcoundesc,'') as fcoundesc, ifnull(fyear,'') as fyear from control";

// By the candidate's id (student_examregno) and his record of the round (seatallot_candidate). A
// candidate has one record per round; the newest one of the running counselling type counts.
constexpr auto kCandidateColumns =
    "Select s.fexamregno, s.fname, s.frank, s.fcatcode, ifnull(s.fregister,'') as fregister,"
    " ifnull(s.fverify,'') as fverify, ifnull(s.fwaitsub,'') as fwaitsub, s.fdob, a.fregcode,"
    " a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, a.fadmorddate, a.fcanceldate,"
    " c.fcollname, u.fsubname"
    " from student s left join seatallot a on a.fappno = s.app_no and a.fexamregno = s.fexamregno"
    " and a.fmainsub = ? and a.fcountype = ?"
    " left join college c on c.fcollcode = a.fcollcode"
    " left join subject u on u.fmainsub = a.fmainsub and u.fsubcode = a.fsubcode";
// The candidates the phones follow, one index entry each.
constexpr auto kCandidates = " where s.fexamregno in (%1)";

// The best ranks still waiting, straight from the server-kept queue column's index; the hall
// counts a candidate's place from them, so that a candidate far down the list costs no more
// than one near the front.
constexpr auto kWaitingRanks =
    "Select frank from student force index (student_waiting) where fwaitsub = ? and frank is not null"
    " order by frank limit ?";

constexpr auto kCurrentUser = "Select current_user() as u";
// The account's own rights, global, on this database (also by a pattern naming it) and on its
// tables; SELECT and the rights that change nothing do not count.
constexpr auto kWritingRights =
    "Select count(*) as n from (select grantee, privilege_type from information_schema.user_privileges"
    " union all select grantee, privilege_type from information_schema.schema_privileges"
    " where database() like table_schema"
    " union all select grantee, privilege_type from information_schema.table_privileges"
    " where table_schema = database()) p"
    " where p.grantee = ? and p.privilege_type not in ('SELECT', 'USAGE', 'SHOW VIEW', 'SHOW DATABASES')";

bool filled(const DbRow& row, const char* column)
{
    return !row.isNull(QLatin1String(column)) && !row[QLatin1String(column)].trimmed().isEmpty();
}

} // namespace

std::optional<HallRound> HallStore::round()
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kRound), {}, [](const DbRow& row) {
            return HallRound{row["fsubcode"], row["fcountype"], row["fcoundesc"], row["fyear"]};
        });
    });
}

namespace {

CandidateStanding standingOf(const DbRow& row)
{
    CandidateStanding c;
    c.testId = row["fexamregno"];
    c.name = row["fname"];
    c.rank = row["frank"];
    c.categoryCode = row["fcatcode"];
    c.registered = row["fregister"] == QLatin1String("T") || filled(row, "fregdate");
    c.verified = row["fverify"] == QLatin1String("T") || filled(row, "fverifydate");
    c.cancelled = filled(row, "fcanceldate");
    c.seated = !c.cancelled && filled(row, "fallotdate");
    c.feePaid = c.seated && filled(row, "frecdate");
    c.letterIssued = c.feePaid && filled(row, "fadmorddate");
    if (c.seated) {
        c.collegeName = row["fcollname"];
        c.branchName = row["fsubname"];
    }
    c.waiting = !row["fwaitsub"].isEmpty();
    c.birthDate = row["fdob"].left(10);
    return c;
}

} // namespace

QString HallStore::candidatesStatement(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return QLatin1String(kCandidateColumns) + QString::fromLatin1(kCandidates).arg(marks.join(QLatin1Char(',')));
}

QHash<QString, CandidateStanding> HallStore::candidates(const HallRound& round, const QStringList& testIds)
{
    QHash<QString, CandidateStanding> result;
    if (testIds.isEmpty())
        return result;
    const QStringList ids = testIds.mid(0, kBatch);
    QVariantList params{round.subCode, round.counType};
    for (const QString& id : ids)
        params << id;
    const QString sql = candidatesStatement(int(ids.size()));
    return runWithRetry(m_db, [&] {
        QHash<QString, CandidateStanding> read;
        QHash<QString, qlonglong> record;
        for (const DbRow& row : m_db.query(sql, params)) {
            const QString id = row["fexamregno"];
            const qlonglong regCode = row["fregcode"].toLongLong();
            // The newest record of the round counts, as for one candidate.
            if (read.contains(id) && record.value(id) >= regCode)
                continue;
            read.insert(id, standingOf(row));
            record.insert(id, regCode);
        }
        return read;
    });
}

bool HallStore::accountWrites()
{
    return runWithRetry(m_db, [&] {
        const QString user = m_db.queryOne(QLatin1String(kCurrentUser))["u"];
        const qsizetype at = user.lastIndexOf(QLatin1Char('@'));
        const QString grantee = QStringLiteral("'%1'@'%2'").arg(user.left(at), user.mid(at + 1));
        return m_db.queryOne(QLatin1String(kWritingRights), {grantee})["n"].toInt() > 0;
    });
}

std::vector<int> HallStore::waitingRanks(const QString& subCode, int cap)
{
    return runWithRetry(m_db, [&] {
        std::vector<int> ranks;
        for (const DbRow& row : m_db.query(QLatin1String(kWaitingRanks), {subCode, cap}))
            ranks.push_back(row["frank"].toInt());
        return ranks;
    });
}

} // namespace counsel
