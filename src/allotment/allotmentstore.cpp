#include "allotmentstore.h"

#include "allotment/rankqueue.h"
#include "common/candidaterow.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/plaindecimal.h"
#include "common/sharedrows.h"
#include "common/waitingforseat.h"


namespace counsel {

namespace {

// Look-up: the identifier conditions are appended for each identifier entered.
constexpr auto kCandidate =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender, s.fnonit,"
    " s.fsuspend, s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid,"
    " s.photo_path,"
    " s.fsubcode, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.flowincome, s.fhold,"
    " ifnull(s.fphsec,0) as fphsec, ifnull(s.fchsec,0) as fchsec, ifnull(s.fbisec,0) as fbisec"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and a.fcountype = ? and ifnull(a.fcanceldate,'') = '' and a.fregplace = ?"
    " and a.fmainsub = ?";

// The candidate's allotted and paid record of another counselling type, at any centre.
constexpr auto kPaidSeat =
    "Select a.fcollcode, a.fsubcode, a.fquota, a.fcatcode, a.freserve, a.fshift, a.frecno, a.frecdate,"
    " l.fcollname, l.ftown, a.frecamount, a.fsubcode"
    " from student s, mascategory c, seatallot a, college l where a.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and a.fcollcode = l.fcollcode and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> ''"
    " and a.fcountype <> ? and ifnull(a.fcanceldate,'') = ''"
    " and a.fmainsub = ? and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') <> ''"
    " and s.app_no = ? and s.fexamregno = ?";

constexpr auto kBranches = "Select * from subject where fmainsub = ? order by fsubname";

// One row per college; the two lists carry every entry of the college in display order, and
// a third list the order itself, so that a grid can place each count under its own heading.
// A null pending count is listed as empty, keeping the lists aligned.
constexpr auto kSeatGrid =
    "Select s.fsubcode, s.fcollcode, g.fcollname, s.fquota,"
    " CONCAT(GROUP_CONCAT(CONCAT(s.fcatcode, s.freserve) ORDER BY ifnull(c.forder,'99'), s.freserve separator '*'),'*')"
    " as fheadings,"
    " CONCAT(GROUP_CONCAT(ifnull(convert(s.fpendseats,char),'') ORDER BY ifnull(c.forder,'99'), s.freserve"
    " separator '*'),'*') as fpending,"
    " CONCAT(GROUP_CONCAT(convert(ifnull(c.forder,'99'),char) ORDER BY ifnull(c.forder,'99'), s.freserve"
    " separator '*'),'*') as forders,"
    " s.fmainsub, g.ftown from seatmatrix s left outer join mascategory c on s.fcatcode = c.fcategory"
    " left join college g on s.fcollcode = g.fcollcode where s.fmainsub = ?"
    " and s.fsubcode = ? and s.fshift = ?";
constexpr auto kSeatGridCategories = " and fcatcode in(?,?";
constexpr auto kSeatGridScholarship = ",?";
constexpr auto kSeatGridEnd = ") group by s.fsubcode, s.fmainsub, s.fcollcode, s.fquota order by s.fcollcode";

constexpr auto kChosenSeat =
    "Select s.fcollcode, c.fcollname, c.ftown, s.fpendseats, u.fsubname, ifnull(f.ffee,0) as fcollfee"
    " from seatmatrix s, college c, subject u, coursefee f"
    " where s.fcollcode = c.fcollcode and s.fsubcode = u.fsubcode and s.fsubcode = f.fsubcode"
    " and s.fcollcode = f.fcollcode and s.fcatcode = f.fcatcode and s.fmainsub = ?"
    " and s.fcollcode = ? and s.fsubcode = ? and s.fcatcode = ?"
    " and s.freserve = ? and s.fshift = ? and s.fpendseats > 0";
constexpr auto kCategoryDescription = "select fdescpn from mascategory where fcategory = ?";

// Allot. Every allotment takes its rows in one order: the candidate, then his counselling
// records, then seat-matrix rows (the seat taken, then the seat given back, as the options-entry
// run does), then the control row. Two counters therefore never wait for each other in a
// circle. The control row, which every allotment and fee needs, is taken last of all: the record,
// the seat and the candidate are written first, and the number is issued and written into the
// record at the very end, so a terminal that stops mid-allotment holds the round's numbers for
// no more than its last statements.
constexpr auto kLockCandidate =
    "select app_no from student where app_no = ? and fexamregno = ? and fregister = 'T' and fverify = 'T'"
    " and ifnull(fcollcode,'') = '' and ifnull(fsuspend,'') <> 'T' and ifnull(fhold,'') <> 'T' for update";
constexpr auto kLockRecords = "select fregcode from seatallot where fappno = ? and fexamregno = ? for update";

constexpr auto kEarlierSeat =
    "Select a.fcollcode, a.fsubcode, a.fquota, a.fcatcode, a.freserve, a.fshift, a.frecno, a.frecdate,"
    " l.fcollname, l.ftown "
    " from student s, mascategory c, seatallot a, college l where a.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and a.fcollcode = l.fcollcode and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> ''"
    " and a.fcountype <> ? and ifnull(a.fcanceldate,'') = ''"
    " and a.fmainsub = ? and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') <> ''"
    " and s.app_no = ? and s.fexamregno = ?";
constexpr auto kCancelEarlier =
    "update seatallot set fcanceldate = now(), fcanceluser = ?, fcancelterm = ?,"
    " fcancelremarks = 'CASUAL ROUND SEAT SELECTED' where fappno = ? and fexamregno = ?"
    " and fcountype <> ? and fmainsub = ? and ifnull(fcanceldate,'') = ''"
    " and ifnull(fverifydate,'') <> '' and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') <> ''";
// The earlier seat always goes back to the general-merit row (or the "SS" row) of reservation
// 'G' of its college, branch and shift.
constexpr auto kGiveBack =
    "update seatmatrix set fpendseats = fpendseats + 1, fcanseats = ifnull(fcanseats,0) + 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = ? and freserve = 'G'"
    " and fmainsub = ? and fshift = ?";

constexpr auto kSeatRow =
    "Select fsubcode, fcatcode, ftotseats, fallotseats, fpendseats from seatmatrix where fmainsub = ?"
    " and fquota = 'GEN' and fsubcode = ? and fcollcode = ? and fcatcode = ?"
    " and freserve = ? and fshift = ? and ifnull(fpendseats,0) > 0 for update";
// Tells a seat that ran out since the grid was read from a row that is not in the matrix.
constexpr auto kSeatRowExists =
    "Select fpendseats from seatmatrix where fmainsub = ?"
    " and fquota = 'GEN' and fsubcode = ? and fcollcode = ? and fcatcode = ?"
    " and freserve = ? and fshift = ?";

// The record must still be registered, verified, neither cancelled nor allotted. Its number
// comes last (kRecordNumber), under the control row.
constexpr auto kRecord =
    "update seatallot set fsubcode = ?, fcollcode = ?,"
    " fquota = 'GEN', fcatcode = ?, freserve = ?, fshift = ?,"
    " fallotno = null, fallotdate = now(), fallotuser = ?, fallotterm = ?,"
    " fstotseats = ?, fsallotseats = ?, fspendseats = ? where fcountype = ? and fappno = ? and fexamregno = ?"
    " and fmainsub = ? and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') = ''"
    " and ifnull(fregdate,'') <> '' and ifnull(fverifydate,'') <> ''";
constexpr auto kTakeSeat =
    "update seatmatrix set fpendseats = fpendseats - 1, fallotseats = ifnull(fallotseats,0) + 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = ? and freserve = ?"
    " and fshift = ? and fmainsub = ? and fpendseats > 0";
constexpr auto kCandidateCollege =
    "update student set fcollcode = ? where app_no = ?"
    " and fexamregno = ? and fregister = 'T' and fverify = 'T' and ifnull(fcollcode,'') = ''"
    " and ifnull(fsuspend,'') <> 'T'";

constexpr auto kNumberRead = "Select ifnull(fallotno,0) as fallotno from control for update";
constexpr auto kNumberCheck = "Select distinct fallotno from seatallot where fallotno = ?";
constexpr auto kNumberWrite = "update control set fallotno = ?";
// The record written above in this transaction: allotted, without its number yet.
constexpr auto kRecordNumber =
    "update seatallot set fallotno = ? where fcountype = ? and fappno = ? and fexamregno = ?"
    " and fmainsub = ? and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') <> '' and fallotno is null";

// After a commit whose answer was lost: the record as this allotment would have left it, under
// the very number it issued. An allotment number is never issued twice and a cancelled record
// keeps it, so a cancellation made after the commit (an administrator waiting on the candidate's
// lock gets it the moment the allotment commits) cannot hide an allotment that was kept, and an
// earlier record of the same seat, cancelled long ago, is never taken for this one.
constexpr auto kLanded =
    "select fallotno from seatallot where fcountype = ? and fappno = ? and fexamregno = ? and fmainsub = ?"
    " and fcollcode = ? and fsubcode = ? and fcatcode = ? and freserve = ? and fshift = ?"
    " and fallotuser = ? and fallotterm = ? and fallotno = ?";
constexpr auto kLandedReplacement =
    "select fregcode from seatallot where fappno = ? and fexamregno = ? and fcountype <> ? and fmainsub = ?"
    " and fcancelremarks = 'CASUAL ROUND SEAT SELECTED' and fcanceluser = ? and fcancelterm = ?";

// The unique key of the number this operation issues: on a cluster another node may have given
// the same number a moment before, and the allotment then runs again with a fresh one.
const QStringList kAllotNumberKeys{QStringLiteral("seatallot_allotno")};

const QString kSurrenderedCategory = QStringLiteral("SS");
const QString kGeneralCategory = QStringLiteral("GM");
const QString kScholarshipCategory = QStringLiteral("SC");

// Counts are read back as whole numbers; the driver may give a decimal's scale.
QString plainCount(const QString& stored)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    return ok ? QString::number(qint64(value)) : stored;
}

// An amount as the operator reads it: the decimal column's scale is dropped where it is zero
// ("95000.00" reads 95000, "95000.50" reads 95000.5).
QString plainAmount(const QString& stored)
{
    return plainDecimal(stored, 2);
}

} // namespace

QString AllotmentStore::nextAllotNo(qint64 stored)
{
    return QStringLiteral("%1").arg(stored + 1, 5, 10, QLatin1Char('0'));
}

AllotLookUp AllotmentStore::lookUp(const QString& appNo, const QString& testId, const AllotRound& round)
{
    return runWithRetry(m_db, [&] {
        AllotLookUp result;
        using enum AllotLookUpOutcome;
        const std::optional<DbRow> read = readRoundCandidate(m_db, kCandidate, appNo, testId, round,
                                                             {{"fhold", StateTest::Set, Held},
                                                              {"fsuspend", StateTest::Set, Suspended},
                                                              {"fregdate", StateTest::NotDone, NotRegistered},
                                                              {"fverifydate", StateTest::NotDone, NotVerified},
                                                              {"fallotdate", StateTest::Done, AlreadyAllotted},
                                                              {"frecdate", StateTest::Done, FeeReceived},
                                                              {"fcollcode", StateTest::Done, SeatedElsewhere}},
                                                             result.outcome);
        if (!read)
            return result;
        const DbRow& row = *read;
        // The counter serves exactly whom the queue would release.
        if (!RankQueue(m_db).waits(row["app_no"], row["fexamregno"], round.subCode, round.counType)) {
            result.outcome = waitingforseat::rankInWindow(row["frank"]) ? NotWaiting : RankOutsideWindow;
            return result;
        }

        AllotCandidate& c = result.candidate;
        static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
        c.gender = row["fgender"];
        c.categoryDescription = row["fdescpn"];
        c.programme = row["fsubcode"];
        c.scholarship = row["fph"];
        c.staffCategory = row["flowincome"];

        // The found key, not what was typed, names the candidate from here on.
        if (const auto seat =
                m_db.queryRow(QLatin1String(kPaidSeat), {round.counType, round.subCode, c.appNo, c.testId}))
            result.paidSeat = PaidSeat{seat->at(3), plainAmount((*seat)["frecamount"]), seat->at(0),
                                       (*seat)["fcollname"], seat->at(1)};
        return result;
    });
}

std::vector<Branch> AllotmentStore::branches(const QString& programme)
{
    return runWithRetry(m_db, [&] {
        std::vector<Branch> result;
        for (const DbRow& row : m_db.query(QLatin1String(kBranches), {programme}))
            result.push_back({row["fsubname"], row["fsubcode"]});
        return result;
    });
}

std::vector<SeatCollege> AllotmentStore::seatColleges(const QString& programme, const QString& branchCode,
                                                      const QString& shift, const QString& categoryCode,
                                                      bool scholarship)
{
    return runWithRetry(m_db, [&] {
        QString sql = QLatin1String(kSeatGrid) + QLatin1String(kSeatGridCategories);
        QVariantList params{programme, branchCode, shift, kGeneralCategory, categoryCode};
        if (scholarship) {
            sql += QLatin1String(kSeatGridScholarship);
            params << kScholarshipCategory;
        }
        sql += QLatin1String(kSeatGridEnd);
        std::vector<SeatCollege> result;
        for (const DbRow& row : m_db.query(sql, params))
            result.push_back({row["fcollcode"], row["fcollname"],
                              seatCountsFromLists(row["fheadings"], row["fpending"], row["forders"])});
        return result;
    });
}

std::optional<ChosenSeat> AllotmentStore::chooseSeat(const QString& programme, const QString& collegeCode,
                                                     const QString& branchCode, const QString& categoryCode,
                                                     const QString& reserve, const QString& shift,
                                                     const FeeMarkers& markers)
{
    return runWithRetry(m_db, [&]() -> std::optional<ChosenSeat> {
        const auto row = m_db.queryRow(QLatin1String(kChosenSeat),
                                       {programme, collegeCode, branchCode, categoryCode, reserve, shift});
        if (!row)
            return std::nullopt;
        // The panel shows what the fee counter will charge, not the seat category's own fee: a
        // Scholarship or Staff Category candidate pays another. A seat the counter could take
        // no fee for is not offered.
        const std::optional<double> fee =
            CourseFees::payable(m_db, {collegeCode, programme, branchCode, categoryCode}, markers);
        if (!fee)
            return std::nullopt;
        ChosenSeat seat{(*row)["fcollcode"], (*row)["fcollname"], (*row)["fsubname"], plainDecimal(*fee, 2), QString()};
        seat.categoryDescription = m_db.queryOne(QLatin1String(kCategoryDescription), {categoryCode})["fdescpn"];
        return seat;
    });
}

AllotResult AllotmentStore::allot(const Allotment& e)
{
    // The number the last run of the operation wrote before its commit.
    qint64 issued = 0;
    const auto operation = [&]() -> AllotResult {
        Db::Transaction tx(m_db);
        AllotResult result;

        if (!m_db.queryRow(QLatin1String(kLockCandidate), {e.appNo, e.testId}))
            return result;
        m_db.query(QLatin1String(kLockRecords), {e.appNo, e.testId});

        const std::optional<DbRow> earlier =
            m_db.queryRow(QLatin1String(kEarlierSeat), {e.round.counType, e.round.subCode, e.appNo, e.testId});
        const bool replacing = earlier.has_value();
        if (!replacing && e.round.counType == codes::kCounselBranchChange && !e.freshAllotmentConfirmed) {
            result.outcome = AllotOutcome::FreshAllotmentToConfirm;
            return result;
        }

        // The seat row is no more the candidate's than the control row: waiting on it means
        // another terminal is finishing its allotment (or stopped inside one).
        const QVariantList seatKey{e.round.subCode, e.branchCode, e.collegeCode, e.categoryCode, e.reserve, e.shift};
        const std::optional<DbRow> seat = lockSharedRow(m_db, QLatin1String(kSeatRow), seatKey);
        if (!seat) {
            result.outcome = m_db.queryRow(QLatin1String(kSeatRowExists), seatKey) ? AllotOutcome::SeatTaken
                                                                                   : AllotOutcome::NoSeatPending;
            return result;
        }

        if (replacing) {
            m_db.exec(QLatin1String(kCancelEarlier),
                      {e.user, e.terminal, e.appNo, e.testId, e.round.counType, e.round.subCode});
            const QString giveBackCategory =
                e.candidateCategory == kSurrenderedCategory ? kSurrenderedCategory : kGeneralCategory;
            execOnSharedRow(m_db, QLatin1String(kGiveBack),
                            {(*earlier)["fsubcode"], (*earlier)["fcollcode"], giveBackCategory, e.round.subCode,
                             (*earlier)["fshift"]});
            result.replacedPaidSeat = true;
        }

        const QVariantList record{e.branchCode,
                                  e.collegeCode,
                                  e.categoryCode,
                                  e.reserve,
                                  e.shift,
                                  e.user,
                                  e.terminal,
                                  plainCount((*seat)["ftotseats"]).toInt(),
                                  plainCount((*seat)["fallotseats"]).toInt(),
                                  plainCount((*seat)["fpendseats"]).toInt(),
                                  e.round.counType,
                                  e.appNo,
                                  e.testId,
                                  e.programme};
        if (m_db.exec(QLatin1String(kRecord), record) != 1)
            return result;
        if (m_db.exec(QLatin1String(kTakeSeat), {e.branchCode, e.collegeCode, e.categoryCode, e.reserve, e.shift,
                                                 e.programme}) != 1)
            return result;
        if (m_db.exec(QLatin1String(kCandidateCollege), {e.collegeCode, e.appNo, e.testId}) != 1)
            return result;

        // The round's numbers, last: issued, checked and written into the record.
        const std::optional<DbRow> control = lockRunningNumbers(m_db, QLatin1String(kNumberRead));
        const qint64 stored = control ? plainCount((*control)["fallotno"]).toLongLong() : 0;
        const qint64 number = stored + 1;
        if (m_db.queryRow(QLatin1String(kNumberCheck), {number})) {
            // Under the lock read above the counter cannot move. When it has, the cluster rolled
            // the transaction back under the session and the check saw the record of another
            // node's allotment that took this number: a conflict, not a number in use.
            const std::optional<DbRow> again = lockRunningNumbers(m_db, QLatin1String(kNumberRead));
            if (again && plainCount((*again)["fallotno"]).toLongLong() != stored)
                throwTransactionLost(kNumberRead);
            result.outcome = AllotOutcome::NumberInUse;
            return result;
        }
        if (m_db.exec(QLatin1String(kNumberWrite), {number}) != 1)
            return result;
        // The record was written above and stays locked by this transaction, so it is always
        // found here unless a cluster rolled the transaction back under the session (a conflicting
        // write applied from another node) without a word to it: the allotment runs again.
        if (execIssuingNumber(m_db, QLatin1String(kRecordNumber),
                              {number, e.round.counType, e.appNo, e.testId, e.programme}, kAllotNumberKeys)
            != 1)
            throwTransactionLost(kRecordNumber);

        issued = number;
        tx.commit();
        result.outcome = AllotOutcome::Allotted;
        result.allotNo = nextAllotNo(stored);
        return result;
    };
    // The server kept the allotment when a record holds this seat and the number it issued,
    // stamped by this operator at this terminal: that is what is reported, not a failure, also
    // when the seat has been cancelled since.
    const auto stamp = [&]() -> std::optional<WriteStamp> {
        if (issued == 0)
            return std::nullopt;
        return WriteStamp{QStringLiteral("the allotment of candidate %1 (allotment number %2)")
                              .arg(e.appNo, nextAllotNo(issued - 1)),
                          QLatin1String(kLanded),
                          {e.round.counType, e.appNo, e.testId, e.programme, e.collegeCode, e.branchCode,
                           e.categoryCode, e.reserve, e.shift, e.user, e.terminal, issued},
                          QString::number(issued)};
    };
    const auto landed = [&]() -> std::optional<AllotResult> {
        const std::optional<WriteStamp> found = stamp();
        const auto row = found ? m_db.queryRow(found->sql, found->params) : std::nullopt;
        if (!row)
            return std::nullopt;
        AllotResult result;
        result.outcome = AllotOutcome::Allotted;
        result.allotNo = nextAllotNo(plainCount((*row)["fallotno"]).toLongLong() - 1);
        result.replacedPaidSeat =
            m_db.queryRow(QLatin1String(kLandedReplacement),
                          {e.appNo, e.testId, e.round.counType, e.round.subCode, e.user, e.terminal})
                .has_value();
        return result;
    };
    return runWithRetry(m_db, operation, landed, stamp);
}

} // namespace counsel
