/*
 * Builds the waiting-for-seat SQL condition from fixed fragments and supplies the values bound to
 * its placeholders. The optional verified and not-held fragments carry no placeholders. So in
 * every mode the text has three leading ? (programme twice, then counselling type) and two
 * trailing ? (the rank bounds), in the order params() returns them.
 */
#include "common/waitingforseat.h"

namespace counsel::waitingforseat {

namespace {

constexpr auto kWaiting =
    "s.fsubcode = ? and a.fmainsub = ? and a.fcountype = ?"
    " and s.fregister = 'T' and ifnull(s.fcollcode,'') = '' and ifnull(s.fsuspend,'') <> 'T'";
constexpr auto kVerified = " and s.fverify = 'T' and a.fverifydate is not null";
constexpr auto kNotHeld = " and ifnull(s.fhold,'') <> 'T'";
constexpr auto kWaitingRest =
    " and s.frank between ? and ? and s.fexamregno <> ''"
    " and a.fregdate is not null and a.fallotdate is null and a.frecdate is null"
    " and a.fcanceldate is null"
    " and exists (select 1 from mascategory m where m.fcategory = s.fcatcode)";

} // namespace

QString condition(Held held, Verification verification)
{
    QString sql = QLatin1String(kWaiting);
    if (verification == Verification::Required)
        sql += QLatin1String(kVerified);
    if (held == Held::Excluded)
        sql += QLatin1String(kNotHeld);
    return sql + QLatin1String(kWaitingRest);
}

QVariantList params(const QString& subCode, const QString& counType)
{
    return {subCode, subCode, counType, kLowestRank, kHighestRank};
}

bool rankInWindow(const QString& rank)
{
    bool whole = false;
    // " 42 " gives 42; "4.5" and "" fail as not whole numbers, and "1000000" fails as beyond the
    // window.
    const int value = rank.trimmed().toInt(&whole);
    return whole && value >= kLowestRank && value <= kHighestRank;
}

} // namespace counsel::waitingforseat
