/*
 * Builds the counselling status report: the from and to rank choices and band widths offered for
 * it, the split of a rank range into numbered bands, and one union query. Per registration place,
 * that query counts the registered, verified, allotted, paid, ordered, held and cancelled
 * candidates of a counselling type. Each band gives one select grouped by place, followed by a
 * totals select per place over the whole range and a last 'All' row over every place. Each select
 * carries a three-digit serial that orders the result, and the rows come back as string lists of
 * serial, band, place and the twelve counts.
 */
#include "historystore.h"

#include "common/db.h"

#include <stdexcept>

namespace counsel {

namespace {

// Zero-pads to five digits, so 42 gives "00042"; three pads the band serial to three digits, so 7
// gives "007".
QString five(int value)
{
    return QStringLiteral("%1").arg(value, 5, 10, QLatin1Char('0'));
}

QString three(int value)
{
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

// The counts of one select; `names` gives the aliases of the first select or of the totals.
QString counts(const QStringList& names)
{
    // names needs at least eight entries, which fill the aliases for the min and max rank and the
    // six dated counts; the held and college-code columns keep fixed aliases. Allotted, paid and
    // ordered count only rows with no cancel date, and the two held counts split held students by
    // whether they are verified.
    return QStringLiteral(
               " min(a.frank) as %1, max(a.frank) as %2,"
               " sum(case when ifnull(a.fregdate,'') <> '' then 1 else 0 end) as %3,"
               " sum(case when ifnull(a.fverifydate,'') <> '' then 1 else 0 end) as %4,"
               " sum(case when ifnull(a.fallotdate,'') <> '' and ifnull(a.fcanceldate,'') = '' then 1 else 0 end) as %5,"
               " sum(case when ifnull(a.frecdate,'') <> '' and ifnull(a.fcanceldate,'') = '' then 1 else 0 end) as %6,"
               " sum(case when ifnull(a.fadmorddate,'') <> '' and ifnull(a.fcanceldate,'') = '' then 1 else 0 end)"
               " as %7,"
               " sum(case when ifnull(s.fhold,'') <> '' and ifnull(a.fverifydate,'') = '' then 1 else 0 end) as OnHoldR,"
               " sum(case when ifnull(s.fhold,'') <> '' and ifnull(a.fverifydate,'') <> '' then 1 else 0 end) as OnHoldV,"
               " sum(case when ifnull(a.fcanceldate,'') <> '' then 1 else 0 end) as %8,"
               " sum(case when a.fcollcode = '5001' and ifnull(a.fallotdate,'') <> '' and ifnull(a.fcanceldate,'') = ''"
               " then 1 else 0 end) as AdmOrlev,"
               " sum(case when a.fcollcode = '5002' and ifnull(a.fallotdate,'') <> '' and ifnull(a.fcanceldate,'') = ''"
               " then 1 else 0 end) as AdmDRUV")
        .arg(names[0], names[1], names[2], names[3], names[4], names[5], names[6], names[7]);
}

// Both lists hold the eight names counts fills; status reads the cells after the third by
// position, so the order of the names is what matters there.
const QStringList kBandNames{QStringLiteral("FrRank"),  QStringLiteral("ToRank"),  QStringLiteral("Regd"),
                             QStringLiteral("Verified"), QStringLiteral("Allotted"), QStringLiteral("Paid"),
                             QStringLiteral("AdmOrd"),  QStringLiteral("Cancelled")};
const QStringList kTotalNames{QStringLiteral("fstrank"), QStringLiteral("fendrank"), QStringLiteral("fregd"),
                              QStringLiteral("fverify"), QStringLiteral("fallot"),   QStringLiteral("fpaid"),
                              QStringLiteral("fadmord"), QStringLiteral("fcancelled")};

// Placeholders, in order: counting type, lowest rank, highest rank. Only rows with a registration
// date are counted, joined to student by application number.
constexpr auto kFromWhere =
    " from seatallot a, student s where a.fcountype = ? and a.fappno = s.app_no"
    " and a.frank >= ? and a.frank <= ?"
    " and a.fregdate <> ''";

// The trimmed text must be a whole number: " 500 " gives 500, and "5OO" throws "Type mismatch".
int number(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw std::invalid_argument("Type mismatch");
    return value;
}

} // namespace

// Same order as the twelve count cells that status puts after serial, band and place.
const QStringList& CounsellingStatusStore::countColumns()
{
    static const QStringList columns{
        QStringLiteral("FrRank"),  QStringLiteral("ToRank"),  QStringLiteral("Regd"),    QStringLiteral("Verified"),
        QStringLiteral("Allotted"), QStringLiteral("Paid"),   QStringLiteral("AdmOrd"),  QStringLiteral("OnHoldR"),
        QStringLiteral("OnHoldV"), QStringLiteral("Cancelled"), QStringLiteral("AdmOrlev"), QStringLiteral("AdmDRUV")};
    return columns;
}

// 19 choices: 1 to 5501 in steps of 500, then the fixed starts 6001 to 11001.
QStringList CounsellingStatusStore::fromRanks()
{
    QStringList result;
    for (int v = 1; v <= 6000; v += 500)
        result << five(v);
    for (int v : {6001, 6751, 7501, 8251, 9001, 10001, 11001})
        result << five(v);
    return result;
}

// Band ends in steps of 500, 750 and 1000 from `from`; from 6751 gives 07500, 08250, 09000, 10000,
// 11000 and 12000.
QStringList CounsellingStatusStore::toRanks(int from)
{
    QStringList result;
    for (int v = from; v <= 6000; v += 500)
        result << five(v + 499);
    for (int v = from > 6000 ? from : 6001; v <= 9000; v += 750)
        result << five(v + 749);
    for (int v = from > 9000 ? from : 9001; v <= 12000; v += 1000)
        result << five(v + 999);
    return result;
}

QStringList CounsellingStatusStore::bandWidths()
{
    return {QStringLiteral("50"),  QStringLiteral("100"),  QStringLiteral("200"),  QStringLiteral("300"),
            QStringLiteral("400"), QStringLiteral("500"), QStringLiteral("1000"), QStringLiteral("2000")};
}

// Bands are numbered from 1, and the last one is cut at `to`: 1 to 1200 by 500 gives 1-500,
// 501-1000 and 1001-1200. A width below 1, or from above to, gives no bands; qint64 keeps b +
// width from overflowing near the int limit.
std::vector<StatusBand> CounsellingStatusStore::bands(int from, int to, int width)
{
    std::vector<StatusBand> result;
    if (width < 1)
        return result;
    int k = 0;
    for (qint64 b = from; b <= to; b += width)
        result.push_back({++k, int(b), int(std::min<qint64>(b + width - 1, to))});
    return result;
}

std::vector<QStringList> CounsellingStatusStore::status(const QString& counType, const QString& fromText,
                                                        const QString& toText, int width)
{
    const int to = number(toText);
    const int from = number(fromText);
    const std::vector<StatusBand> all = bands(from, to, width);

    QString sql;
    QVariantList params;
    for (const StatusBand& band : all) {
        if (!sql.isEmpty())
            sql += QLatin1String(" union");
        sql += QLatin1String(" select ? as fslno, a.fregplace, ? as fband,") + counts(kBandNames)
               + QLatin1String(kFromWhere) + QLatin1String(" group by a.fregplace");
        // Parameters follow the select's placeholders: serial, band text such as "00001 - 00500",
        // then the three of kFromWhere.
        params << three(band.number) << five(band.first) + QLatin1String(" - ") + five(band.last) << counType
               << band.first << band.last;
    }
    // With no bands the totals select opens the query and takes serial 001, and the 'All' row
    // takes 002; otherwise they follow the last band as n + 1 and n + 2. The range text is shown
    // as typed, unpadded.
    const int n = int(all.size());
    const QString range = fromText + QLatin1String(" - ") + toText;
    if (!sql.isEmpty())
        sql += QLatin1String(" union");
    sql += QLatin1String(" select ? as fslno, a.fregplace, ? as fband,") + counts(kTotalNames)
           + QLatin1String(kFromWhere) + QLatin1String(" group by a.fregplace");
    params << three(n + 1) << range << counType << from << to;
    // The 'All' select has no group by, so it gives one row over every place; the order by sorts
    // by serial, then by place descending (column 2 is fregplace).
    sql += QLatin1String(" union select ? as fslno, 'All' as fregplace, ? as fband,") + counts(kTotalNames)
           + QLatin1String(kFromWhere) + QLatin1String(" order by 1, 2 desc, fregplace");
    params << three(n + 2) << range << counType << from << to;

    return runWithRetry(m_db, [&] {
        // The result is built inside the lambda, so a retried attempt starts empty instead of
        // adding to the rows of a failed one.
        std::vector<QStringList> result;
        for (const DbRow& row : m_db.query(sql, params, StatementLength::Long)) {
            // Band and place are swapped into band-then-place order; cells from index 3 on are the
            // twelve counts in countColumns order.
            QStringList cells{row["fslno"], row["fband"], row["fregplace"]};
            for (int i = 3; i < row.size(); ++i)
                cells << row.at(i);
            result.push_back(cells);
        }
        return result;
    });
}

} // namespace counsel
