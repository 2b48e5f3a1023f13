#include "hallstore.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kRound =
    "Select ifnull(fsubcode,'') as fsubcode, ifnull(fcountype,'') as fcountype,"
    " ifnull(fcoundesc,'') as fcoundesc, ifnull(fyear,'') as fyear from control";

// By the candidate's id (student_examregno) and his record of the round (seatallot_candidate).
// The date of birth is a condition of the same statement, so that a wrong date and an unknown id
// take the same path and give the same empty answer. A candidate has one record per round; the
// newest one of the running counselling type counts.
constexpr auto kCandidate =
    "Select s.fexamregno, s.fname, s.frank, s.fcatcode, ifnull(s.fregister,'') as fregister,"
    " ifnull(s.fverify,'') as fverify, ifnull(s.fwaitsub,'') as fwaitsub,"
    " a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, a.fadmorddate, a.fcanceldate,"
    " c.fcollname, u.fsubname"
    " from student s left join seatallot a on a.fappno = s.app_no and a.fexamregno = s.fexamregno"
    " and a.fmainsub = ? and a.fcountype = ?"
    " left join college c on c.fcollcode = a.fcollcode"
    " left join subject u on u.fmainsub = a.fmainsub and u.fsubcode = a.fsubcode"
    " where s.fexamregno = ? and s.fdob = ? order by a.fregcode desc limit 1";

// The better ranks still waiting come from the server-kept queue column's index, and the count
// stops at its cap, so that a candidate at the end of a long list costs no more than one near
// the front.
constexpr auto kWaitingAhead =
    "Select count(*) as ahead from (select 1 from student force index (student_waiting)"
    " where fwaitsub = ? and frank < ? limit ?) w";

bool filled(const DbRow& row, const char* column)
{
    return !row.isNull(QLatin1String(column)) && !row[QLatin1String(column)].trimmed().isEmpty();
}

} // namespace

std::optional<HallRound> HallStore::round()
{
    return runWithRetry(m_db, [&]() -> std::optional<HallRound> {
        bool found = false;
        const DbRow row = m_db.queryOne(QLatin1String(kRound), {}, &found);
        if (!found)
            return std::nullopt;
        return HallRound{row["fsubcode"], row["fcountype"], row["fcoundesc"], row["fyear"]};
    });
}

std::optional<CandidateStanding> HallStore::candidate(const HallRound& round, const QString& testId,
                                                      const QString& birthDate)
{
    return runWithRetry(m_db, [&]() -> std::optional<CandidateStanding> {
        bool found = false;
        const DbRow row =
            m_db.queryOne(QLatin1String(kCandidate), {round.subCode, round.counType, testId, birthDate}, &found);
        if (!found)
            return std::nullopt;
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
        return c;
    });
}

int HallStore::waitingAhead(const QString& subCode, int rank, int cap)
{
    return runWithRetry(m_db, [&] {
        return m_db.queryOne(QLatin1String(kWaitingAhead), {subCode, rank, cap})["ahead"].toInt();
    });
}

} // namespace counsel
