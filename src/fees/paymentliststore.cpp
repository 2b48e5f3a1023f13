#include "paymentliststore.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fregdate,'') <> '' and ifnull(a.fverifydate,'') <> '' and ifnull(a.fallotdate,'') <> ''"
    " and ifnull(a.frecdate,'') = '' and ifnull(s.fsuspend,'') <> 'T' and ifnull(a.fcanceldate,'') = ''"
    " and a.fcountype = ? and a.fregplace = ? and a.fmainsub = ?"
    " and a.frank between ? and ? order by s.frank";

} // namespace

std::vector<PendingFee> PaymentListStore::pending(const QString& counType, const QString& place,
                                                  const QString& subCode, int fromRank, int toRank)
{
    return runWithRetry(m_db, [&] {
        std::vector<PendingFee> result;
        m_db.stream(QLatin1String(kPending), {counType, place, subCode, fromRank, toRank},
                    [&](const DbRow& row) {
                        result.push_back({row["fexamregno"], row["app_no"], row["fname"], row["ffatname"],
                                          row["frank"]});
                        return true;
                    },
                    StatementLength::Ordinary);
        return result;
    });
}

} // namespace counsel
