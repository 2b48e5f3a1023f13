/*
 * Reads the records behind the cancellation and surrender forms. Each method runs one select for
 * the suspended candidate's latest cancelled counselling record in the given round, taking the
 * highest fregcode with limit 1. The row is mapped into a sheet through the shared candidate
 * helpers, and the category description is then read by a second query on the same connection from
 * inside the mapper. No matching record gives no sheet.
 */
#include "cancellationsheetstore.h"

#include "common/db.h"

namespace counsel {

namespace {

// A record whose college the master lacks is not found: the form names the college's seat.
constexpr auto kCancellation =
    "Select seatallot.fsubcode, student.frank, student.fexamregno, student.app_no, student.fname, student.ffatname,"
    " student.fmotname, student.fdob, student.fmobile, student.femail, student.fmobiles, student.femails,"
    " student.fcatcode, student.fph, student.flowincome, seatallot.fcanceldate, seatallot.fcanceluser,"
    " seatallot.fcancelterm, student.photo_path from student, seatallot, college"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and seatallot.fcollcode = college.fcollcode and seatallot.fcountype = ? and seatallot.fmainsub = ?"
    " and student.app_no = ? and student.fexamregno = ? and student.fsuspend = 'T'"
    " and ifnull(seatallot.fcanceldate,'') <> '' order by seatallot.fregcode desc limit 1";
// Unlike kCancellation, there is no join with college, so a record whose college the master lacks
// is still found. Its placeholders run appNo, testId, subCode, counType, and surrender() binds
// them in that order.
constexpr auto kSurrender =
    "Select student.*, seatallot.fcanceldate from student, seatallot"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and student.app_no = ? and student.fexamregno = ? and seatallot.fmainsub = ? and student.fsuspend = 'T'"
    " and ifnull(seatallot.fcanceldate,'') <> '' and seatallot.fcountype = ?"
    " order by seatallot.fregcode desc limit 1";
constexpr auto kCategory = "select fdescpn from mascategory where fcategory = ?";

// Only the first 19 characters are parsed, so a trailing fraction of a second or a zone suffix is
// ignored. An empty text or one in another shape gives an invalid QDateTime.
QDateTime storedMoment(const QString& stored)
{
    return QDateTime::fromString(stored.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

std::optional<CancellationSheet> CancellationSheetStore::cancellation(const QString& counType,
                                                                         const QString& subCode,
                                                                         const QString& appNo, const QString& testId)
{
    // The values are bound in kCancellation's placeholder order: round first, then the candidate's
    // key.
    return m_db.queryRow(QLatin1String(kCancellation), {counType, subCode, appNo, testId}, [&](const DbRow& row) {
        CancellationSheet s;
        // Assigning through the base references fills only the identity and contacts parts,
        // leaving the sheet's own fields to the lines after.
        static_cast<CandidateIdentity&>(s) = candidateIdentity(row);
        s.branchCode = row["fsubcode"];
        static_cast<CandidateContacts&>(s) = candidateContacts(row);
        s.scholarship = row["fph"];
        s.staffCategory = row["flowincome"];
        s.cancelledAt = storedMoment(row["fcanceldate"]);
        s.cancelUser = row["fcanceluser"];
        s.cancelTerminal = row["fcancelterm"];
        s.categoryDescription = m_db.queryOne(QLatin1String(kCategory), {row["fcatcode"]})["fdescpn"];
        return s;
    });
}

std::optional<SurrenderSheet> CancellationSheetStore::surrender(const QString& counType, const QString& subCode,
                                                                   const QString& appNo, const QString& testId)
{
    return m_db.queryRow(QLatin1String(kSurrender), {appNo, testId, subCode, counType}, [&](const DbRow& row) {
        SurrenderSheet s;
        static_cast<CandidateIdentity&>(s) = candidateIdentity(row);
        s.programme = row["fsubcode"];
        s.gender = row["fgender"];
        s.cancelledAt = storedMoment(row["fcanceldate"]);
        // queryRow leaves the optional unset when the master lacks the code, and laySurrenderSheet
        // then omits the category line.
        if (const auto category = m_db.queryRow(QLatin1String(kCategory), {row["fcatcode"]}))
            s.categoryDescription = (*category)["fdescpn"];
        return s;
    });
}

} // namespace counsel
