/*
 * Reads the centres master and the first receipt numbers per centre and college (recstart), and
 * finds a centre's position by name. The centre list and the colleges lacking a first number are
 * read under runWithRetry. The single first-number read runs without a retry so that it stays
 * inside the caller's transaction.
 */
#include "common/centres.h"

#include "common/db.h"

namespace counsel {

namespace {

// Read in the order key's own order, however few rows the master holds.
constexpr auto kCentres =
    "Select fcentrecode, fcentrename, forder, ifnull(finstitute,'') as finstitute from mascentre"
    " force index (mascentre_order) order by forder, fcentrename";

constexpr auto kFirstReceipt = "Select ffirstrecno from recstart where fregplace = ? and fcollcode = ?";
// Each college appears once, whatever number of recstart rows other centres hold for it.
constexpr auto kWithoutFirstReceipt =
    "Select c.fcollcode from college c where not exists"
    " (select 1 from recstart r where r.fregplace = ? and r.fcollcode = c.fcollcode) order by c.fcollcode";

} // namespace

std::vector<Centre> centres(Db& db)
{
    return runWithRetry(db, [&] {
        std::vector<Centre> list;
        for (const DbRow& row : db.query(QLatin1String(kCentres)))
            list.push_back(Centre{row["fcentrecode"], row["fcentrename"], row["forder"].toInt(), row["finstitute"]});
        return list;
    });
}

std::optional<qint64> firstReceiptNumber(Db& db, const QString& centre, const QString& college)
{
    const std::optional<DbRow> row = db.queryRow(QLatin1String(kFirstReceipt), {centre, college});
    if (!row)
        return std::nullopt;
    // The value is ffirstrecno, the only column read; a stored value that is not a number reads as
    // 0.
    return row->at(0).toLongLong();
}

QStringList collegesWithoutFirstReceipt(Db& db, const QString& centre)
{
    return runWithRetry(db, [&] {
        QStringList colleges;
        for (const DbRow& row : db.query(QLatin1String(kWithoutFirstReceipt), {centre}))
            colleges << row.at(0);
        return colleges;
    });
}

int centreIndex(const std::vector<Centre>& list, const QString& name)
{
    for (size_t i = 0; i < list.size(); ++i) {
        // The first match wins, so of two centres whose names differ only in case, the lower index
        // is returned.
        if (list[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

} // namespace counsel
