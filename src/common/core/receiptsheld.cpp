#include "common/receiptsheld.h"

namespace counsel {

QString receiptsHeldCondition(const QString& alias)
{
    return QStringLiteral(" and (%1.fcanceldate is null or %1.frecdate is not null)").arg(alias);
}

QString cancelledReceiptRemark(const QString& cancelDate)
{
    return cancelDate.isEmpty() ? QString() : QStringLiteral("Cancelled on ") + cancelDate;
}

} // namespace counsel
