#include "registerliststore.h"

#include "common/codes.h"
#include "common/controlwindow.h"
#include "common/db.h"

#include <QLatin1String>
#include <QStringList>

#include <algorithm>

namespace counsel {

namespace {

// The round's condition goes between the window and the order.
constexpr auto kPending =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode,"
    " s.fflag, s.fflag2, s.fflag3, s.fflag4, s.fflag5, s.fflagplace"
    " from student s%1, mascategory c"
    " where s.fcatcode = c.fcategory and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> '' and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and frank between ? and ? and s.fsubcode = ? ";
constexpr auto kSecondRound =
    "and fexamregno in(select fexamregno from seatallot where fcountype = '2ND'"
    " and ifnull(fcollcode,'') <> '')";
// The server keeps fregsub equal to the programme exactly while the candidate is neither
// registered nor suspended, so a block comes straight from index student_unregistered
// (fregsub, frank, then the key) in list order, however many of the window registered already.
// The index is named in the statement: by its statistics the server sees no gain over
// student_rank, which would walk the window's registered head at every block. The second
// round is the exception: its few records with a college lead, and the candidates follow.
constexpr auto kUnregisteredIndex = " force index (student_unregistered)";
constexpr auto kUnregistered = " and s.fregsub = ?";
// The casual round lists only the candidates with an options entry. The loader marks them
// (foptions) and the server keeps fcasualsub as fregsub for them alone, so a block comes from
// student_casual in list order without looking up the options of the candidates in between.
constexpr auto kCasualIndex = " force index (student_casual)";
constexpr auto kCasual = " and s.fcasualsub = ?";
// A window of many thousand candidates is read a block at a time. Ranks are shared, so the
// order goes on by the candidate key.
constexpr qsizetype kWindow = 0;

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
        if (row.value(QLatin1String(flag)) == codes::kFlagSet)
            c.missingDocuments = true;
    }
    c.flagPlace = row.value(QStringLiteral("fflagplace"));
    return c;
}

} // namespace

std::optional<ScheduledRanks> RegisterListStore::scheduledRanks()
{
    const std::optional<ControlWindow> window = readControlWindow(m_db);
    if (!window)
        return std::nullopt;
    return ScheduledRanks{window->lowest, window->highest};
}

ListStatement RegisterListStore::blockStatement(const PendingFilter& filter, BlockSide side,
                                               const std::optional<ListKey>& boundary, int limit)
{
    const bool casual = filter.counType == codes::kCounselBranchChange;
    const bool second = filter.counType == codes::kCounselSecondRound;
    QString sql = QString(QLatin1String(kPending))
                      .arg(second ? QString() : QLatin1String(casual ? kCasualIndex : kUnregisteredIndex));
    if (second)
        sql += QLatin1String(kSecondRound);
    sql += QLatin1String(casual ? kCasual : kUnregistered);
    const QVariantList params{filter.fromRank, filter.toRank, filter.subCode, filter.subCode};
    return pendingBlockStatement(sql, params, kWindow, BlockOrder::Candidate, side, boundary, limit);
}

std::vector<PendingCandidate> RegisterListStore::pendingBlock(const PendingFilter& filter, BlockSide side,
                                                              const std::optional<ListKey>& boundary, int limit)
{
    return readListBlock<PendingCandidate>(m_db, blockStatement(filter, side, boundary, limit), candidateOf);
}

} // namespace counsel
