/*
 * Reads for the candidate details viewer: the category list and one candidate's record, turned
 * into a StudentDetails with a stage history ready to show. lookUp reads one row through
 * readCandidateRow, binding the counselling type to the query's placeholder and to the order
 * clause's. It then fills the identity part, the contact and flag fields and the history rows in a
 * fixed order, formatting each stage's date and user with the two helpers. Both reads go through
 * runWithRetry on the shared connection.
 */
#include "detailsstore.h"

#include "common/candidaterow.h"
#include "common/db.h"

#include <QDate>
#include <QDateTime>

namespace counsel {

namespace {

// The candidate with every counselling record he has and the full names of the users who
// stamped each stage. The record shown is the current one of the running counselling type (not
// cancelled) when he has it, else the newest: a fixed choice, whatever order the rows are kept in.
constexpr auto kLookUp =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender, s.fnonit,"
    " s.fsuspend, s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid,"
    " s.photo_path,"
    " s.fsubcode, a.fregdate, a.fregplace, a.freguser, a.fverifydate, a.fverifyuser, a.fallotdate, a.fallotuser,"
    " a.frecdate, a.frecuser,"
    " a.fadmorddate, a.fadmorduser, a.fcanceldate, a.fcanceluser, a.fsubcode as fbranch, s.fph, s.flowincome,"
    " a.fcollcode as frecordcoll,"
    " s.fmobiles, s.femail, s.femails,"
    " r1.fname as fregname, v1.fname as fvername, s1.fname as fsaname, f1.fname as ffeename,"
    " a1.fname as fadmname, c1.fname as fcanname"
    " from student s inner join mascategory c on s.fcatcode = c.fcategory"
    " left outer join seatallot a on s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " left outer join masuser r1 on a.freguser = r1.fusername"
    " left outer join masuser v1 on a.fverifyuser = v1.fusername"
    " left outer join masuser s1 on a.fallotuser = s1.fusername"
    " left outer join masuser f1 on a.frecuser = f1.fusername"
    " left outer join masuser a1 on a.fadmorduser = a1.fusername"
    " left outer join masuser c1 on a.fcanceluser = c1.fusername"
    " and a.fcountype = ? where ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''";
// The first key is true only for a record of the running type that is not cancelled, so a
// descending sort puts such a record first. Among equals the highest fregcode wins, and limit 1
// keeps that single row.
constexpr auto kLookUpOrder = " order by (a.fcountype = ? and a.fcanceldate is null) desc, a.fregcode desc limit 1";

// A stage's date for the history. Blank text gives "-"; otherwise the first 19 characters are read
// as a 24-hour timestamp and rewritten day first with a 12-hour clock, so "14:05:09" shows as
// "02:05:09 PM". Text that does not match the whole pattern, such as a date with no time, is
// returned unchanged.
QString stageDate(const QString& value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return QStringLiteral("-");
    const QDateTime t = QDateTime::fromString(v.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss AP")) : v;
}

// Who did a stage. It gives "-" when the stage has no date, whatever user is stored, and an empty
// string when the stage is dated but has no user. Otherwise it gives the user name, " - " and the
// full name from the joined user table; a user missing from that table leaves the full name empty.
QString stageUser(const DbRow& row, const char* date, const char* user, const char* name)
{
    if (row[QLatin1String(date)].trimmed().isEmpty())
        return QStringLiteral("-");
    const QString u = row[QLatin1String(user)];
    return u.isEmpty() ? QString() : u + QStringLiteral(" - ") + row[QLatin1String(name)];
}

} // namespace

std::vector<std::pair<QString, QString>> StudentDetailsStore::categories()
{
    return runWithRetry(m_db, [&] {
        std::vector<std::pair<QString, QString>> result;
        for (const DbRow& row : m_db.query(QStringLiteral("Select fcategory, fdescpn from mascategory"
                                                          " where fcategory not in('SC','IN') order by forder")))
            result.emplace_back(row["fdescpn"], row["fcategory"]);
        return result;
    });
}

std::optional<StudentDetails> StudentDetailsStore::lookUp(const QString& appNo, const QString& testId,
                                                          const QString& counType)
{
    // Both identifiers blank returns at once, without a read.
    if (appNo.trimmed().isEmpty() && testId.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<DbRow> read = runWithRetry(m_db, [&] {
        return readCandidateRow(m_db, {kLookUp, {counType}, kLookUpOrder, {counType}}, appNo, testId);
    });
    if (!read)
        return std::nullopt;
    const DbRow& row = *read;

    StudentDetails d;
    // Assigning through the base reference copies only the CandidateIdentity part built from the
    // row; the fields below are set one by one.
    static_cast<CandidateIdentity&>(d) = candidateIdentity(row);
    d.email = row["femail"];
    d.mobile = row["fmobile"];
    d.studentEmail = row["femails"];
    d.studentMobile = row["fmobiles"];
    // Only the first 10 characters are parsed, so a stored time of day is ignored; an unparsable
    // value gives an empty string rather than a false date.
    const QDate dob = QDate::fromString(row["fdob"].left(10), QStringLiteral("yyyy-MM-dd"));
    d.dateOfBirth = dob.isValid() ? dob.toString(QStringLiteral("dd/MM/yyyy")) : QString();
    d.categoryDescription = row["fdescpn"];
    d.gender = row["fgender"];
    d.programme = row["fsubcode"];
    // Each flag needs the exact stored text, so "yes" or "TRUE" counts as false.
    d.staffCategory = row["flowincome"] == QLatin1String("Yes");
    d.scholarship = row["fph"] == QLatin1String("Yes");
    d.nonItOnly = row["fnonit"] == QLatin1String("T");

    // The place goes in the Date column, and User stays blank.
    d.history.push_back({QStringLiteral("Registration Place"), row["fregplace"], QString()});
    d.history.push_back({QStringLiteral("Registration"), stageDate(row["fregdate"]),
                         stageUser(row, "fregdate", "freguser", "fregname")});
    d.history.push_back({QStringLiteral("Verification"), stageDate(row["fverifydate"]),
                         stageUser(row, "fverifydate", "fverifyuser", "fvername")});
    d.history.push_back({QStringLiteral("Seat Allotment"), stageDate(row["fallotdate"]),
                         stageUser(row, "fallotdate", "fallotuser", "fsaname")});
    d.history.push_back({QStringLiteral("Fee Payment"), stageDate(row["frecdate"]),
                         stageUser(row, "frecdate", "frecuser", "ffeename")});
    d.history.push_back({QStringLiteral("Admission Order"), stageDate(row["fadmorddate"]),
                         stageUser(row, "fadmorddate", "fadmorduser", "fadmname")});
    const QString college = row["fcollcode"];
    // This row puts the candidate's current college in the Date column and the record's branch in
    // the User column; with no college both show "-".
    d.history.push_back({QStringLiteral("Seat Allotted"), college.isEmpty() ? QStringLiteral("-") : college,
                         college.isEmpty() ? QStringLiteral("-") : row["fbranch"]});
    if (!row["fcanceldate"].trimmed().isEmpty()) {
        // A cancellation clears the candidate's college, so the row above no longer says which
        // seat went: the record still holds it. A verified record cancelled without a seat is a
        // surrendered claim; one cancelled before verification is a cancelled registration.
        const QString cancelledCollege = row["frecordcoll"].trimmed();
        const bool surrender = cancelledCollege.isEmpty() && !row["fverifydate"].trimmed().isEmpty();
        // The "Seat Cancelled" row that may follow copies this row's date and user through
        // history.back(), so it must be pushed right after this one.
        d.history.push_back({surrender ? QStringLiteral("Surrender") : QStringLiteral("Cancellation"),
                             stageDate(row["fcanceldate"]), stageUser(row, "fcanceldate", "fcanceluser", "fcanname")});
        // The seat that went is named in the Stage column; Date and User say when and by whom.
        if (!cancelledCollege.isEmpty())
            d.history.push_back({QStringLiteral("Seat Cancelled: ") + cancelledCollege + QStringLiteral(" / ")
                                     + row["fbranch"].trimmed(),
                                 d.history.back().date, d.history.back().user});
    }
    return d;
}

} // namespace counsel
