#include "verifyliststore.h"

#include "common/db.h"
#include "common/sharedcontext.h"

namespace counsel {

namespace {

constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode, s.fhold"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') = '' and ifnull(s.fsuspend,'') <> 'T'"
    " and ifnull(a.fcanceldate,'') = '' and a.fcountype = ?"
    " and a.fregplace = ?"
    " and a.fmainsub = ?"
    " and a.frank between ? and ?"
    " order by frank";

// Both updates also require the flag in the state the list showed, so that a press answering
// a stale row (another administrator got there first) matches nothing instead of undoing it.
constexpr auto kHold =
    "update student set fhold='T' where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') <> 'T' and ifnull(fhold,'') <> 'T'";
constexpr auto kRelease =
    "update student set fhold=null where fexamregno = ? and app_no = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') <> 'T' and ifnull(fhold,'') = 'T'";

constexpr auto kAdminSection = "ADMIN";
constexpr auto kHeld = "T";

} // namespace

std::vector<PendingVerification> VerifyListStore::pendingVerifications(const QString& counType, const QString& centre,
                                                                       const QString& subCode, const QString& fromRank,
                                                                       const QString& toRank)
{
    std::vector<PendingVerification> rows;
    for (const DbRow& row : m_db.query(QLatin1String(kPending), {counType, centre, subCode, fromRank, toRank})) {
        rows.push_back({row[QStringLiteral("fexamregno")], row[QStringLiteral("app_no")], row[QStringLiteral("fname")],
                        row[QStringLiteral("ffatname")], row[QStringLiteral("frank")],
                        row[QStringLiteral("fhold")] == QLatin1String(kHeld)});
    }
    return rows;
}

HoldOutcome VerifyListStore::changeHold(const QString& testId, const QString& appNo, HoldChange change)
{
    // The list hides nothing from other sections; the write itself is what must be refused.
    if (gUserSection != QLatin1String(kAdminSection))
        return HoldOutcome::NotPermitted;
    const auto statement = change == HoldChange::Hold ? kHold : kRelease;
    return m_db.exec(QLatin1String(statement), {testId, appNo}) > 0 ? HoldOutcome::Changed : HoldOutcome::NotChanged;
}

} // namespace counsel
