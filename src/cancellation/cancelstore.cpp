#include "cancelstore.h"

#include "common/candidaterow.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/sharedrows.h"

namespace counsel {

namespace {

// Look-up: the identifier conditions are appended for each identifier entered. The record's key
// is read with it, so that the Update acts on this record and no other.
constexpr auto kCandidate =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fsuspend, s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid,"
    " s.photo_path,"
    " a.fmainsub, a.fcatcode as fallotcat, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.fdomicile,"
    " s.fexserv, s.fnss, s.fsports, s.f371, s.fproj, s.frural, s.fkannada, s.flowincome, a.freserve, a.fshift,"
    " a.fsubcode, a.fregcode"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and a.fcountype = ? and ifnull(a.fcanceldate,'') = '' and a.fregplace = ?"
    " and a.fmainsub = ?";
constexpr auto kCollege = "Select fcollcode, fcollname, ftown from college where fcollcode = ?";
// The centre another centre's standing record of the round was registered at; the key
// conditions follow.
constexpr auto kOtherCentre =
    "select a.fregplace from student s join seatallot a on a.fappno = s.app_no and a.fexamregno = s.fexamregno"
    " where a.fcountype = ? and a.fmainsub = ? and a.fcanceldate is null and a.fregplace <> ?";
constexpr auto kOtherCentreTail = " limit 1";

// Update. The rows are taken in the order every stage takes them: the candidate, then his
// counselling record, then the seat-matrix row. Each guarded write must match the one row the
// look-up found, so a record is stamped once and its seat goes back once, whatever a second
// press or another terminal does meanwhile.
constexpr auto kLockCandidate =
    "select app_no, fcollcode from student where app_no = ? and fexamregno = ?"
    " and ifnull(fsuspend,'') <> 'T' for update";
constexpr auto kLockRecord =
    "select fregcode, fsubcode, fcatcode, freserve, fshift from seatallot where fregcode = ? and fappno = ?"
    " and fexamregno = ? and fcountype = ? and fmainsub = ? and fregplace = ?"
    " and ifnull(fcanceldate,'') = '' and ifnull(fregdate,'') <> '' and ifnull(fverifydate,'') <> '' for update";
constexpr auto kStampRecord =
    "update seatallot set fcanceldate = now(), fcanceluser = ?, fcancelterm = ?,"
    " fcancelremarks = ? where fregcode = ? and fcountype = ? and fappno = ?"
    " and fexamregno = ? and fmainsub = ? and ifnull(fcanceldate,'') = '' and ifnull(fverifydate,'') <> ''";
constexpr auto kKeepSeat =
    "update seatmatrix set fcanseats = ifnull(fcanseats,0) + 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = ? and freserve = ?"
    " and fmainsub = ? and fshift = ?";
// An allotted seat is what goes back: a row that counts none has nothing to give.
constexpr auto kGiveBackSeat =
    "update seatmatrix set fpendseats = fpendseats + 1, fallotseats = fallotseats - 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = ? and freserve = ?"
    " and fmainsub = ? and fshift = ? and fallotseats > 0";
constexpr auto kSuspendCandidate =
    "update student set fcollcode = null, fregister = null, fverify = null, ffeepaid = null, fsuspend = 'T'"
    " where app_no = ? and fexamregno = ? and ifnull(fsuspend,'') <> 'T'";
// After a lost answer to the commit: did the stamp of this terminal stand?
constexpr auto kStampCheck =
    "select fregcode from seatallot where fregcode = ? and ifnull(fcanceldate,'') <> ''"
    " and fcanceluser = ? and fcancelterm = ?";

} // namespace

CancelLookUp CancelStore::lookUp(const QString& appNo, const QString& testId, const CancelRound& round)
{
    return runWithRetry(m_db, [&] {
        CancelLookUp result;
        using enum CancelLookUpOutcome;
        const std::optional<DbRow> read = readRoundCandidate(m_db, kCandidate, appNo, testId, round,
                                                             {{"fsuspend", StateTest::Set, Suspended},
                                                              {"fregdate", StateTest::NotDone, NotRegistered},
                                                              {"fverifydate", StateTest::NotDone, NotVerified}},
                                                             result.outcome);
        if (!read) {
            if (result.outcome == OtherCentre) {
                if (const auto other = readCandidateRow(
                        m_db, {kOtherCentre, {round.counType, round.subCode, round.place}, kOtherCentreTail}, appNo,
                        testId))
                    result.otherCentre = (*other)["fregplace"].trimmed();
            }
            return result;
        }
        const DbRow& row = *read;

        CancelCandidate& c = result.candidate;
        static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
        c.regCode = row["fregcode"];
        c.programme = row["fmainsub"];
        const QString college = row["fcollcode"].trimmed();
        if (!college.isEmpty()) {
            // The seat is the candidate's college and the record's seat; a college the master
            // lacks is still his seat, shown by its code.
            HeldSeat seat{college, QString(), row["fsubcode"], row["fallotcat"], row["freserve"], row["fshift"]};
            if (const auto master = m_db.queryRow(QLatin1String(kCollege), {college}))
                seat.collegeName = (*master)["fcollname"];
            c.seat = seat;
        }
        return result;
    });
}

SeatCancelOutcome CancelStore::cancel(const CancelEntry& e)
{
    // The menu and the form check the section too; the write itself is what must be refused.
    if (e.section != codes::kAdminSection)
        return SeatCancelOutcome::NotPermitted;
    // The server may have kept the write before the link broke: the record's stamp tells.
    const auto landed = [&]() -> std::optional<SeatCancelOutcome> {
        if (!m_db.queryRow(QLatin1String(kStampCheck), {e.candidate.regCode, e.user, e.terminal}))
            return std::nullopt;
        return e.candidate.seat ? SeatCancelOutcome::Cancelled : SeatCancelOutcome::Surrendered;
    };
    return runWithRetry(m_db, [&] { return cancelOnce(e); }, landed);
}

SeatCancelOutcome CancelStore::cancelOnce(const CancelEntry& e)
{
    const CancelCandidate& c = e.candidate;
    Db::Transaction tx(m_db);

    const auto candidate = m_db.queryRow(QLatin1String(kLockCandidate), {c.appNo, c.testId});
    if (!candidate)
        return SeatCancelOutcome::Changed;
    // The college decides what Update does; it must still be the one the look-up showed.
    const QString college = (*candidate)["fcollcode"].trimmed();
    if (college != (c.seat ? c.seat->collegeCode : QString()))
        return SeatCancelOutcome::Changed;

    const auto record = m_db.queryRow(QLatin1String(kLockRecord), {c.regCode, c.appNo, c.testId, e.round.counType,
                                                                   e.round.subCode, e.round.place});
    if (!record)
        return SeatCancelOutcome::Changed;
    if (c.seat) {
        const HeldSeat& s = *c.seat;
        if ((*record)["fsubcode"] != s.branchCode || (*record)["fcatcode"] != s.categoryCode
            || (*record)["freserve"] != s.reserve || (*record)["fshift"] != s.shift)
            return SeatCancelOutcome::Changed;
    }

    if (m_db.exec(QLatin1String(kStampRecord), {e.user, e.terminal, e.reason.trimmed(), c.regCode, e.round.counType,
                                                c.appNo, c.testId, e.round.subCode})
        != 1)
        return SeatCancelOutcome::Changed;

    if (c.seat) {
        const HeldSeat& s = *c.seat;
        const QVariantList seat{s.branchCode, s.collegeCode, s.categoryCode, s.reserve, e.round.subCode, s.shift};
        // The seat row is no more the candidate's own than the control row: another terminal's
        // allotment of that seat may hold it.
        if (execOnSharedRow(m_db, QLatin1String(e.keepSeat ? kKeepSeat : kGiveBackSeat), seat) != 1)
            return SeatCancelOutcome::SeatNotInMatrix;
    }

    if (m_db.exec(QLatin1String(kSuspendCandidate), {c.appNo, c.testId}) != 1)
        return SeatCancelOutcome::Changed;

    tx.commit();
    return c.seat ? SeatCancelOutcome::Cancelled : SeatCancelOutcome::Surrendered;
}

} // namespace counsel
