/*
 * Reads everything a verification acknowledgement prints for one candidate in one call: loadSheets
 * runs the candidate query once and builds one VerificationSheet per matching seat-allotment row,
 * then fills each sheet's documents, payment instruments and category description with further
 * queries. Each query uses positional placeholders, so each argument list must follow the order of
 * its question marks. The store holds nothing but the Db reference it was built with.
 */
#include "common/verificationsheetstore.h"

#include "common/db.h"

namespace counsel {

namespace {

// Joins student to seatallot on both application and exam registration number; the placeholders
// take counselling type, application number and test id in that order. A null or empty cancel date
// counts as uncancelled, and a null suspend flag as not suspended.
constexpr auto kCandidate =
    "Select student.fsubcode, student.frank, student.app_no, student.fexamregno, student.fname,"
    " student.photo_path, student.fmotname, student.ffatname, student.fdob, student.fph, student.flowincome,"
    " student.fmobile, student.femail, student.fmobiles, student.femails,"
    " student.fcatcode, seatallot.fregcode, seatallot.fregplace,"
    " seatallot.fverifydate, seatallot.fverifyuser, seatallot.fverifyterm from student, seatallot"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and seatallot.fcountype = ?"
    " and student.app_no = ?"
    " and student.fexamregno = ?"
    " and ifnull(seatallot.fcanceldate,'') = ''"
    " and fregister = 'T' and fverify = 'T' and ifnull(fsuspend,'') <> 'T'";

// The description comes from masdoc, and only documents whose master row belongs to the given
// subject code are listed.
constexpr auto kDocuments =
    "Select studdoc.fdoccode, studdoc.fstatus, studdoc.fdocremarks, masdoc.fdocdesc from studdoc, masdoc"
    " where studdoc.fdoccode = masdoc.fdoccode and studdoc.fappno = ?"
    " and masdoc.fmainsub = ? and studdoc.fexamregno = ?";

// Ordered by fddtype, so instruments of one kind are listed together.
constexpr auto kInstruments = "Select * from studfee where fappno = ? and fexamregno = ? order by fddtype";

constexpr auto kCategory = "Select * from mascategory where fcategory = ?";

} // namespace

std::vector<VerificationSheet> VerificationSheetStore::loadSheets(const QString& appNo, const QString& testId,
                                                                  const QString& counType, const QString& subCode)
{
    std::vector<VerificationSheet> sheets;
    for (const DbRow& row : m_db.query(QLatin1String(kCandidate), {counType, appNo, testId})) {
        VerificationSheet s;
        static_cast<CandidateIdentity&>(s) = candidateIdentity(row);
        s.programme = row[QStringLiteral("fsubcode")];
        s.scholarship = row[QStringLiteral("fph")];
        s.staffCategory = row[QStringLiteral("flowincome")];
        static_cast<CandidateContacts&>(s) = candidateContacts(row);
        s.queueNo = row[QStringLiteral("fregcode")];
        s.regPlace = row[QStringLiteral("fregplace")];
        s.verifyDate = row[QStringLiteral("fverifydate")];
        s.verifyUser = row[QStringLiteral("fverifyuser")];
        s.verifyTerm = row[QStringLiteral("fverifyterm")];
        sheets.push_back(s);
    }
    // The documents and instruments follow the ids asked for, as every sheet of them does.
    for (VerificationSheet& s : sheets) {
        for (const DbRow& row : m_db.query(QLatin1String(kDocuments), {appNo, subCode, testId})) {
            s.documents.append({row[QStringLiteral("fdoccode")], row[QStringLiteral("fdocdesc")],
                                row[QStringLiteral("fstatus")], row[QStringLiteral("fdocremarks")]});
        }
        for (const DbRow& row : m_db.query(QLatin1String(kInstruments), {appNo, testId})) {
            s.instruments.append({row[QStringLiteral("fddtype")], row[QStringLiteral("fddno")],
                                  row[QStringLiteral("fdddate")], row[QStringLiteral("fddbank")],
                                  row[QStringLiteral("famount")]});
        }
        // When the category code has no row, category stays an empty optional rather than an empty
        // string.
        if (const auto category = m_db.queryRow(QLatin1String(kCategory), {s.categoryCode}))
            s.category = (*category)[QStringLiteral("fdescpn")];
    }
    return sheets;
}

} // namespace counsel
