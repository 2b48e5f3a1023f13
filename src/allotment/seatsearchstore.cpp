#include "seatsearchstore.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kBranches = "Select * from subject where fmainsub = ? order by fsubname";
constexpr auto kCategories = "Select * from mascategory where frvltfee <> 0 order by forder";

// One row per college: its entries and their pending seats in two '*'-joined lists ordered
// alike, and the entries' display orders in a third so that each count finds its own
// heading. A pending count the matrix leaves empty stays in its list as an empty entry
// rather than dropping out and shifting the counts after it.
constexpr auto kSeatsHead =
    "Select s.fsubcode, s.fcollcode, g.fcollname, s.fquota,"
    " CONCAT(GROUP_CONCAT(CONCAT(s.fcatcode, s.freserve) ORDER BY ifnull(c.forder,'99'), s.freserve separator '*'),'*')"
    " as fheadings,"
    " CONCAT(GROUP_CONCAT(ifnull(convert(s.fpendseats,char),'') ORDER BY ifnull(c.forder,'99'), s.freserve"
    " separator '*'),'*') as fpending,"
    " CONCAT(GROUP_CONCAT(ifnull(c.forder,'99') ORDER BY ifnull(c.forder,'99'), s.freserve separator '*'),'*')"
    " as forders,"
    " s.fmainsub, g.ftown from seatmatrix s left outer join mascategory c on s.fcatcode = c.fcategory"
    " left join college g on s.fcollcode = g.fcollcode where s.fmainsub = ? "
    " and s.fsubcode = ? and s.fshift = ?";
// The typed text is the pattern itself, bound as a value: an apostrophe is a character like
// any other, and the operator's "%" and "_" keep their meaning.
constexpr auto kCollegeFilter = " and (concat(g.fcollname, g.ftown) like ? or s.fcollcode like ?)";
constexpr auto kCategory = " and fcatcode in('GM', ?)";
constexpr auto kGroup = " group by s.fsubcode, s.fmainsub, s.fcollcode, s.fquota";

} // namespace

std::vector<SearchBranch> SeatSearchStore::branches(const QString& subCode)
{
    std::vector<SearchBranch> result;
    for (const DbRow& row : m_db.query(QLatin1String(kBranches), {subCode}))
        result.push_back({row[QStringLiteral("fsubcode")], row[QStringLiteral("fsubname")]});
    return result;
}

QStringList SeatSearchStore::categories()
{
    QStringList result;
    for (const DbRow& row : m_db.query(QLatin1String(kCategories)))
        result.append(row[QStringLiteral("fcategory")]);
    return result;
}

std::vector<SeatCollege> SeatSearchStore::search(const SeatSearchFilter& filter)
{
    QString sql = QLatin1String(kSeatsHead);
    QVariantList params{filter.subCode, filter.branch, filter.shift};
    if (!filter.college.trimmed().isEmpty()) {
        sql += QLatin1String(kCollegeFilter);
        params << filter.college << filter.college;
    }
    sql += QLatin1String(kCategory);
    params << filter.category.trimmed();
    sql += QLatin1String(kGroup);

    std::vector<SeatCollege> colleges;
    for (const DbRow& row : m_db.query(sql, params)) {
        colleges.push_back({row[QStringLiteral("fcollcode")], row[QStringLiteral("fcollname")],
                            seatCountsFromLists(row[QStringLiteral("fheadings")], row[QStringLiteral("fpending")],
                                                row[QStringLiteral("forders")])});
    }
    return colleges;
}

} // namespace counsel
