/*
 * Reads what the registration form prints for one candidate. forms() runs one join of student and
 * seatallot under runWithRetry, restricted to the given round, programme and both identifiers, to
 * registered and unsuspended candidates, and to uncancelled records, in rank order. Each row is
 * copied field by field into a RegistrationForm, and a second read per row fills the category
 * description from mascategory.
 */
#include "registrationformstore.h"

#include "common/db.h"

#include <utility>

namespace counsel {

namespace {

// A candidate who was registered, cancelled and registered again keeps the cancelled record
// beside the standing one; only the standing one carries the queue number in force, so the
// cancelled record must not give a second paper.
constexpr auto kRegistrationForms = R"(Select student.*, seatallot.fregcode, seatallot.fregdate,
 seatallot.freguser, seatallot.fregterm, seatallot.fregplace
 from student, seatallot where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno
 and seatallot.fcountype = ? and seatallot.fmainsub = ? and student.app_no = ? and student.fexamregno = ?
 and fregister = 'T' and ifnull(fsuspend,'') <> 'T' and ifnull(seatallot.fcanceldate,'') = ''
 order by student.frank)";
// Matched on the candidate's fcatcode; when no master row matches, the form's category stays empty
// and the printed form omits that line.
constexpr auto kCategory = "Select * from mascategory where fcategory = ?";

} // namespace

std::vector<RegistrationForm> RegistrationFormQuery::forms(const QString& counType, const QString& subCode,
                                                          const QString& appNo, const QString& testId)
{
    // Only this main read runs under runWithRetry; the category reads inside the loop call m_db
    // directly.
    const auto rows = runWithRetry(m_db, [&] {
        return m_db.query(QLatin1String(kRegistrationForms), {counType, subCode, appNo, testId});
    });
    // No matching row gives an empty vector, which outputEachDocument answers with the not-found
    // notice.
    std::vector<RegistrationForm> result;
    for (const DbRow& row : rows) {
        RegistrationForm f;
        f.programme = row[QStringLiteral("fsubcode")];
        f.rank = row[QStringLiteral("frank")];
        f.appNo = row[QStringLiteral("app_no")];
        f.testId = row[QStringLiteral("fexamregno")];
        f.photoPath = row[QStringLiteral("photo_path")];
        f.name = row[QStringLiteral("fname")];
        f.motherName = row[QStringLiteral("fmotname")];
        f.fatherName = row[QStringLiteral("ffatname")];
        // fdob is parsed as an ISO date; an empty or non-ISO value gives a null QDate, the form's
        // not-recorded case.
        f.dob = QDate::fromString(row[QStringLiteral("fdob")], Qt::ISODate);
        f.gender = row[QStringLiteral("fgender")];
        f.address = row[QStringLiteral("fadd1")];
        f.pinCode = row[QStringLiteral("fpincode")];
        f.email = row[QStringLiteral("femail")];
        f.phone = row[QStringLiteral("fphone")];
        f.mobile = row[QStringLiteral("fmobile")];
        f.queueNumber = row[QStringLiteral("fregcode")];
        f.regPlace = row[QStringLiteral("fregplace")];
        // Likewise, an empty or non-ISO fregdate gives an invalid QDateTime.
        f.regDate = QDateTime::fromString(row[QStringLiteral("fregdate")], Qt::ISODate);
        f.regUser = row[QStringLiteral("freguser")];
        f.regTerminal = row[QStringLiteral("fregterm")];
        if (const auto category = m_db.queryRow(QLatin1String(kCategory), {row[QStringLiteral("fcatcode")]}))
            f.category = (*category)[QStringLiteral("fdescpn")];
        result.push_back(std::move(f));
    }
    return result;
}

} // namespace counsel
