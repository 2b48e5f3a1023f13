#include "registerliststore.h"

#include "common/db.h"

#include <QLatin1String>
#include <QStringList>

namespace counsel {

namespace {

constexpr auto kScheduledRanks =
    "select ifnull(ffromrank,0) as ffromrank, ifnull(ftorank,99999) as ftorank from control";

// The round's condition goes between the window and the order.
constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode,"
    " s.fflag, s.fflag2, s.fflag3, s.fflag4, s.fflag5, s.fflagplace from student s, mascategory c"
    " where s.fcatcode = c.fcategory and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> '' and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and frank between ? and ? and s.fsubcode = ? ";
// In the casual round entoptions.fappno holds the test id, not the application number.
constexpr auto kCasualRound = "and fexamregno in(select fappno from entoptions)";
constexpr auto kSecondRound =
    "and fexamregno in(select fexamregno from seatallot where fcountype = '2ND'"
    " and ifnull(fcollcode,'') <> '')";
constexpr auto kPendingOrder = " order by frank";

const QString kCasualRoundType = QStringLiteral("BRC");
const QString kSecondRoundType = QStringLiteral("2ND");
const QString kSetFlag = QStringLiteral("T");

// fflag6 is a document the candidate may bring later; it does not mark the row.
const char* const kMissingFlags[] = {"fflag", "fflag2", "fflag3", "fflag4", "fflag5"};

PendingCandidate candidateOf(const DbRow& row)
{
    PendingCandidate c;
    c.testId = row.value(QStringLiteral("fexamregno"));
    c.appNo = row.value(QStringLiteral("app_no"));
    c.name = row.value(QStringLiteral("fname"));
    c.fatherName = row.value(QStringLiteral("ffatname"));
    c.rank = row.value(QStringLiteral("frank"));
    for (const char* flag : kMissingFlags) {
        if (row.value(QLatin1String(flag)) == kSetFlag)
            c.missingDocuments = true;
    }
    c.flagPlace = row.value(QStringLiteral("fflagplace"));
    return c;
}

} // namespace

std::optional<ScheduledRanks> RegisterListStore::scheduledRanks()
{
    return runWithRetry(m_db, [&]() -> std::optional<ScheduledRanks> {
        bool found = false;
        const DbRow row = m_db.queryOne(QLatin1String(kScheduledRanks), {}, &found);
        if (!found)
            return std::nullopt;
        return ScheduledRanks{row.value(QStringLiteral("ffromrank")), row.value(QStringLiteral("ftorank"))};
    });
}

std::vector<PendingCandidate> RegisterListStore::pendingCandidates(const PendingFilter& filter)
{
    QString sql = QLatin1String(kPending);
    if (filter.counType == kCasualRoundType)
        sql += QLatin1String(kCasualRound);
    else if (filter.counType == kSecondRoundType)
        sql += QLatin1String(kSecondRound);
    sql += QLatin1String(kPendingOrder);
    const QVariantList params{filter.fromRank, filter.toRank, filter.subCode};
    // A lost connection repeats the whole list, so a retry never leaves half a list.
    return runWithRetry(m_db, [&] {
        std::vector<PendingCandidate> candidates;
        for (const DbRow& row : m_db.query(sql, params))
            candidates.push_back(candidateOf(row));
        return candidates;
    });
}

} // namespace counsel
