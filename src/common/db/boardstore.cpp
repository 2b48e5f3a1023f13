/*
 * Reads everything the hall boards show from the shared database through Db. Each statement is a
 * fixed text with ? markers. The public readers bind their values in marker order, wrap the query
 * in runWithRetry so a lost connection or a deadlock reruns it, and map each row by column alias
 * into a board record. statements() gives every statement with its values so it can be run as a
 * check, and readColumns() lists the columns each one reads; readColumns must be edited along with
 * any change to the statement texts.
 */
#include "common/boardstore.h"

#include "common/db.h"
#include "common/waitingforseat.h"

namespace counsel {

namespace {

// ifnull turns missing values into '', so each field of BoardRound is a plain string.
constexpr auto kRound =
    "Select ifnull(fsubcode,'') as fsubcode, ifnull(fcountype,'') as fcountype,"
    " ifnull(fcoundesc,'') as fcoundesc, ifnull(fyear,'') as fyear from control";
// fdelay falls back to 0. fmessage may be null, which DbRow reads as "".
constexpr auto kSettings = "Select fmessage, ifnull(fdelay,0) as fdelay from control";
constexpr auto kCounterSettings =
    "Select ifnull(fmessage2,'') as fmessage2, ifnull(frow,0) as frow, ifnull(fcol,0) as fcol from control";

// A college of the programme is one seat-matrix row found by the matrix's key, not a distinct
// over all its rows.
constexpr auto kColleges =
    "Select u.fcollcode, u.fcollname, u.fshortname from college u where exists"
    " (select 1 from seatmatrix s where s.fmainsub = ? and s.fcollcode = u.fcollcode) order by u.fcollcode";

// One row per seat-matrix row: the board places each count by its branch row and category
// key, never by its position in a list. Read by the seat matrix's key (programme, college).
constexpr auto kSeatColumns =
    "Select s.fcollcode, l.fcollname, s.fsubcode, g.fsubname, ifnull(g.fsuborder,0) as fsuborder, s.freserve,"
    " s.fshift, s.fcatcode, c.fdescpn, ifnull(c.forder,99) as forder, ifnull(s.fpendseats,0) as fpendseats,"
    " ifnull(s.fallotseats,0) as fallotseats"
    " from seatmatrix s left outer join mascategory c on s.fcatcode = c.fcategory"
    " left join subject g on g.fmainsub = s.fmainsub and g.fsubcode = s.fsubcode"
    " left join college l on s.fcollcode = l.fcollcode";
// Appended to kSeatColumns; the values bind programme, then college, in marker order.
constexpr auto kCollegeSeats = " where s.fmainsub = ? and s.fcollcode = ?";
// Appended to kSeatColumns; the values bind programme, branch code and shift, in that order.
constexpr auto kBranchSeats = " where s.fmainsub = ? and s.fsubcode = ? and s.fshift = ?";

// The branch-and-shift groups come one index entry each from seatmatrix_branch.
constexpr auto kBranchGroups =
    "Select g.fsubcode, u.fsubname, g.fshift from (select fsubcode, fshift from seatmatrix force index (seatmatrix_branch)"
    " where fmainsub = ? group by fsubcode, fshift) g, subject u where u.fmainsub = ? and u.fsubcode = g.fsubcode"
    " order by g.fsubcode, g.fshift";

// The newest allotment comes first in the allotment number's own index: a look at its last
// entry, not a sort of every record of the round.
constexpr auto kLastAllotment =
    "Select s.fexamregno, s.fname as fname, s.frank, a.fregplace, s.photo_path, a.fcatcode, u.fsubname,"
    " a.freserve, a.fshift, a.fcollcode, c.fshortname, c.fcollname"
    " from seatallot a force index (seatallot_allotno) straight_join student s straight_join college c"
    " straight_join subject u"
    " where s.fexamregno = a.fexamregno and s.app_no = a.fappno and a.fcollcode = c.fcollcode"
    " and a.fsubcode = u.fsubcode and u.fmainsub = a.fmainsub and a.fmainsub = ?"
    " and a.fcountype = ? and a.fallotno is not null order by a.fallotno desc limit 1";

// Finds a seat this candidate held in another counselling type that has a college code, an
// allotment date and a cancel date. The running type is the second value and is excluded by <>.
constexpr auto kSurrenderedSeat =
    "Select a.fcollcode, a.fcatcode, c.fshortname, c.fcollname, c.ftown from"
    " seatallot a, college c where a.fcollcode = c.fcollcode and a.fmainsub = ?"
    " and ifnull(a.fcollcode,'') <> '' and ifnull(a.fallotdate,'') <> ''"
    " and a.fcountype <> ? and ifnull(a.fcanceldate,'') <> '' and a.fexamregno = ?";

// Who is called next is who the rank-order queue serves next: waitingforseat::condition, the
// one rule the queue, the pending lists and the seat allotment look-up apply, so the next
// panel never shows a candidate every counter would refuse (seated in another round, no rank
// or one outside the window, a category the master lacks) while the queue waits on another.
// The boards that call every registered candidate relax only verification. The server-kept
// queue column holds the programme whenever the candidate's own flags let him wait, so the best
// ranks come straight from its index (fqueuesub for verified candidates, fwaitsub for every
// registered one), however many candidates are seated already. The record is reached by the
// candidate's key.
constexpr auto kWaiting =
    "Select s.fexamregno, s.app_no, s.fname, s.fmotname, s.ffatname, s.frank, a.fregplace, s.photo_path,"
    " s.fcatcode, a.fverifydate, a.fallotdate"
    " from student s force index (%1) straight_join seatallot a use index (seatallot_candidate)"
    " where s.app_no = a.fappno and s.fexamregno = a.fexamregno and s.%2 = ? and ";
// Added only when a place is given and placed before the order clause, so its value binds after
// the condition's values and before the limit.
constexpr auto kAtCentre = " and a.fregplace = ?";
// Ranks ascend, so the best ranks come first; the limit is a bound value.
constexpr auto kWaitingOrder = " order by s.frank limit ?";

int whole(const QString& value)
{
    // Reads through double, so "3.0" or "3.9" gives 3, and an empty or non-numeric string gives 0.
    return int(value.toDouble());
}

BoardSeat seatOf(const DbRow& row)
{
    // Columns are found by their select aliases. A seat with no matching subject, category or
    // college row gets "" for the joined names, and the ifnull defaults give branch order 0 and
    // category order 99.
    BoardSeat s;
    s.collegeCode = row["fcollcode"];
    s.collegeName = row["fcollname"];
    s.branchCode = row["fsubcode"];
    s.branchName = row["fsubname"];
    s.branchOrder = whole(row["fsuborder"]);
    s.reserve = row["freserve"];
    s.shift = row["fshift"];
    s.categoryCode = row["fcatcode"];
    s.categoryDescription = row["fdescpn"];
    s.categoryOrder = whole(row["forder"]);
    s.pending = whole(row["fpendseats"]);
    s.allotted = whole(row["fallotseats"]);
    return s;
}

} // namespace

std::map<QString, QStringList> columnsByTable(const std::vector<StatementColumns>& reads)
{
    // Merges the columns of every statement by table. std::map keeps tables sorted by name, and
    // each list is then deduplicated and sorted, so a column read by two statements appears once.
    std::map<QString, QStringList> tables;
    for (const StatementColumns& read : reads)
        tables[read.table] << read.columns;
    for (auto& [table, columns] : tables) {
        columns.removeDuplicates();
        columns.sort();
    }
    return tables;
}

std::optional<BoardRound> BoardStore::round()
{
    // Reads the control table's round fields; runWithRetry reruns the read once after a lost
    // connection or a deadlock.
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kRound), {}, [](const DbRow& row) {
            return BoardRound{row["fsubcode"], row["fcountype"], row["fcoundesc"], row["fyear"]};
        });
    });
}

std::optional<BoardSettings> BoardStore::settings()
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kSettings), {}, [](const DbRow& row) {
            return BoardSettings{row["fmessage"], whole(row["fdelay"])};
        });
    });
}

std::optional<CounterSettings> BoardStore::counterSettings()
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kCounterSettings), {}, [](const DbRow& row) {
            return CounterSettings{row["fmessage2"], whole(row["frow"]), whole(row["fcol"])};
        });
    });
}

std::vector<BoardCollege> BoardStore::colleges(const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        // The vector is created inside the lambda, so a rerun after a lost connection starts empty
        // and never appends to the rows of the failed attempt.
        std::vector<BoardCollege> result;
        // Returns the colleges with at least one seat-matrix row for the programme, ordered by
        // college code.
        for (const DbRow& row : m_db.query(QLatin1String(kColleges), {subCode}))
            result.push_back({row["fcollcode"], row["fcollname"], row["fshortname"]});
        return result;
    });
}

std::vector<BoardSeat> BoardStore::collegeSeats(const QString& subCode, const QString& collegeCode)
{
    return runWithRetry(m_db, [&] {
        std::vector<BoardSeat> result;
        for (const DbRow& row :
             m_db.query(QLatin1String(kSeatColumns) + QLatin1String(kCollegeSeats), {subCode, collegeCode}))
            result.push_back(seatOf(row));
        return result;
    });
}

std::vector<BoardSeat> BoardStore::branchGroups(const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        std::vector<BoardSeat> result;
        // subCode binds twice: once for the seat-matrix grouping and once for the subject join.
        for (const DbRow& row : m_db.query(QLatin1String(kBranchGroups), {subCode, subCode})) {
            // Only branch code, name and shift are set, the fields branchPageHeader uses; the
            // other seat fields keep their defaults.
            BoardSeat s;
            s.branchCode = row["fsubcode"];
            s.branchName = row["fsubname"];
            s.shift = row["fshift"];
            result.push_back(s);
        }
        return result;
    });
}

std::vector<BoardSeat> BoardStore::branchSeats(const QString& subCode, const QString& branchCode,
                                               const QString& shift)
{
    return runWithRetry(m_db, [&] {
        std::vector<BoardSeat> result;
        for (const DbRow& row :
             m_db.query(QLatin1String(kSeatColumns) + QLatin1String(kBranchSeats), {subCode, branchCode, shift}))
            result.push_back(seatOf(row));
        return result;
    });
}

std::optional<LastAllotment> BoardStore::lastAllotment(const QString& subCode, const QString& counType)
{
    return runWithRetry(m_db, [&] {
        // Binds programme and counselling type; limit 1 on the descending allotment number keeps
        // only the newest allotment.
        return m_db.queryRow(QLatin1String(kLastAllotment), {subCode, counType}, [](const DbRow& row) {
            return LastAllotment{row["fexamregno"], row["fname"],     row["frank"],
                                 row["fregplace"],  row["photo_path"], row["fcatcode"],
                                 row["fsubname"],   row["fcollname"],  row["fshortname"]};
        });
    });
}

std::optional<SurrenderedSeat> BoardStore::surrenderedSeat(const QString& subCode, const QString& counType,
                                                           const QString& testId)
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kSurrenderedSeat), {subCode, counType, testId}, [](const DbRow& row) {
            return SurrenderedSeat{row["fcollcode"], row["fcatcode"], row["fcollname"], row["fshortname"]};
        });
    });
}

namespace {

QString waitingStatement(const WaitingRound& round)
{
    using namespace waitingforseat;
    // %1 picks the index and %2 the queue column: student_queue and fqueuesub for verified-only
    // rounds, student_waiting and fwaitsub otherwise. The shared condition follows the trailing
    // "and " of kWaiting and either requires verification or allows it pending.
    QString sql = QString::fromLatin1(kWaiting)
                      .arg(round.verifiedOnly ? QStringLiteral("student_queue") : QStringLiteral("student_waiting"),
                           round.verifiedOnly ? QStringLiteral("fqueuesub") : QStringLiteral("fwaitsub"))
                  + condition(Held::Excluded, round.verifiedOnly ? Verification::Required : Verification::Pending);
    if (!round.place.isEmpty())
        sql += QLatin1String(kAtCentre);
    return sql + QLatin1String(kWaitingOrder);
}

QVariantList waitingParams(const WaitingRound& round, int limit)
{
    // The programme comes first for s.%2 = ?, then the condition's values, then the place when
    // given, and the limit last, matching waitingStatement's marker order.
    QVariantList params = QVariantList{round.subCode} + waitingforseat::params(round.subCode, round.counType);
    if (!round.place.isEmpty())
        params << round.place;
    params << limit;
    return params;
}

} // namespace

std::vector<WaitingCandidate> BoardStore::waiting(const WaitingRound& round, int limit)
{
    // The statement and its values are built once, outside the retried lambda, and reused
    // unchanged on a rerun.
    const QString sql = waitingStatement(round);
    const QVariantList params = waitingParams(round, limit);
    return runWithRetry(m_db, [&] {
        std::vector<WaitingCandidate> result;
        // Rows map positionally onto WaitingCandidate's fields, so this list must keep that type's
        // field order.
        for (const DbRow& row : m_db.query(sql, params))
            result.push_back({row["fexamregno"], row["app_no"], row["fname"], row["fmotname"], row["ffatname"],
                              row["frank"], row["fregplace"], row["photo_path"], row["fcatcode"], row["fverifydate"],
                              row["fallotdate"]});
        return result;
    });
}

std::vector<BoardStatement> BoardStore::statements(const QString& subCode, const QString& counType,
                                                   const QString& collegeCode, const QString& place)
{
    // Three waiting rounds cover the verified queue, the registered queue and one centre's
    // registered queue; only the centre's round adds the place marker.
    const WaitingRound verified{subCode, counType, true, QString()};
    const WaitingRound registered{subCode, counType, false, QString()};
    const WaitingRound centre{subCode, counType, false, place};
    // Each entry names a statement and gives its text and its values in marker order, built from
    // the same constants and helpers the readers use.
    return {
        {QStringLiteral("settings"), QLatin1String(kSettings), {}},
        {QStringLiteral("colleges"), QLatin1String(kColleges), {subCode}},
        {QStringLiteral("college seats"), QLatin1String(kSeatColumns) + QLatin1String(kCollegeSeats),
         {subCode, collegeCode}},
        {QStringLiteral("branch groups"), QLatin1String(kBranchGroups), {subCode, subCode}},
        {QStringLiteral("last allotment"), QLatin1String(kLastAllotment), {subCode, counType}},
        {QStringLiteral("surrendered seat"), QLatin1String(kSurrenderedSeat), {subCode, counType, QStringLiteral("X")}},
        {QStringLiteral("next verified 16"), waitingStatement(verified), waitingParams(verified, 16)},
        {QStringLiteral("next registered 16"), waitingStatement(registered), waitingParams(registered, 16)},
        {QStringLiteral("centre's waiting 100"), waitingStatement(centre), waitingParams(centre, 100)},
    };
}

std::vector<StatementColumns> BoardStore::readColumns()
{
    // Kept by hand beside the statements above; hallaccount_test holds it to them both ways: an
    // account granted exactly these runs every statement, and one without any single column fails.
    const QStringList seats{"fmainsub", "fcollcode", "fsubcode",   "freserve",
                            "fshift",   "fcatcode",  "fpendseats", "fallotseats"};
    // Used by both next-candidate entries below; each entry adds only the queue column its
    // statement filters on.
    const QStringList waitingSeat{"fappno",   "fexamregno", "fmainsub",  "fcountype",  "fregplace",
                                  "fregdate", "fverifydate", "fallotdate", "frecdate", "fcanceldate"};
    const QStringList waitingStudent{"app_no",   "fexamregno", "fname",    "fmotname", "ffatname",
                                     "frank",    "photo_path", "fcatcode", "fsubcode", "fregister",
                                     "fcollcode", "fhold",     "fsuspend"};
    return {
        {"round", "control", {"fsubcode", "fcountype", "fcoundesc", "fyear"}},
        {"settings", "control", {"fmessage", "fdelay"}},
        {"counter settings", "control", {"fmessage2", "frow", "fcol"}},
        {"colleges", "college", {"fcollcode", "fcollname", "fshortname"}},
        {"colleges", "seatmatrix", {"fmainsub", "fcollcode"}},
        {"college or branch seats", "seatmatrix", seats},
        {"college or branch seats", "mascategory", {"fcategory", "fdescpn", "forder"}},
        {"college or branch seats", "subject", {"fmainsub", "fsubcode", "fsubname", "fsuborder"}},
        {"college or branch seats", "college", {"fcollcode", "fcollname"}},
        {"branch groups", "seatmatrix", {"fmainsub", "fsubcode", "fshift"}},
        {"branch groups", "subject", {"fmainsub", "fsubcode", "fsubname"}},
        {"last allotment", "seatallot",
         {"fappno", "fexamregno", "fmainsub", "fcountype", "fallotno", "fregplace", "fcatcode", "freserve", "fshift",
          "fcollcode", "fsubcode"}},
        {"last allotment", "student", {"app_no", "fexamregno", "fname", "frank", "photo_path"}},
        {"last allotment", "college", {"fcollcode", "fcollname", "fshortname"}},
        {"last allotment", "subject", {"fmainsub", "fsubcode", "fsubname"}},
        {"surrendered seat", "seatallot",
         {"fexamregno", "fmainsub", "fcountype", "fcollcode", "fcatcode", "fallotdate", "fcanceldate"}},
        {"surrendered seat", "college", {"fcollcode", "fcollname", "fshortname", "ftown"}},
        {"next verified", "student", waitingStudent + QStringList{"fqueuesub", "fverify"}},
        {"next verified", "seatallot", waitingSeat},
        {"next verified", "mascategory", {"fcategory"}},
        {"next registered", "student", waitingStudent + QStringList{"fwaitsub"}},
        {"next registered", "seatallot", waitingSeat},
        {"next registered", "mascategory", {"fcategory"}},
        {"centres", "mascentre", {"fcentrecode", "fcentrename", "forder", "finstitute"}},
    };
}

std::vector<Centre> BoardStore::centres()
{
    // Qualified with counsel:: because the member name centres would otherwise hide the namespace
    // function of the same name.
    return counsel::centres(m_db);
}

} // namespace counsel
