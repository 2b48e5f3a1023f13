/*
 * Builds the filter and the remark texts that money lists share for counselling records and their
 * receipts.
 */
#include "common/receiptsheld.h"

#include "common/plaindecimal.h"

namespace counsel {

QString receiptsHeldCondition(const QString& alias)
{
    // arg fills both %1 with the alias, so "a" gives " and (a.fcanceldate is null or a.frecdate is
    // not null)".
    return QStringLiteral(" and (%1.fcanceldate is null or %1.frecdate is not null)").arg(alias);
}

QString cancelledReceiptRemark(const QString& cancelDate)
{
    return cancelDate.isEmpty() ? QString() : QStringLiteral("Cancelled on ") + cancelDate;
}

QString replacedReceiptRemark(const QString& receiptNo, const QString& amount, const QString& replacedBy,
                              const QString& when)
{
    // Both %3 take replacedBy; the amount goes through plainDecimal, so "1500.00" reads "1500".
    return QStringLiteral("Receipt %1 (%2) replaced by %3 on %4; counted under %3")
        .arg(receiptNo, plainDecimal(amount, 2), replacedBy, when);
}

} // namespace counsel
