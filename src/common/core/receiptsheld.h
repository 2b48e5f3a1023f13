#pragma once

#include <QString>

namespace counsel {

// Which counselling records a day's money holds, for every list or total of receipts.
// A receipt handed out is money taken, whatever became of the seat: a record cancelled after
// its fee was received keeps its receipt and is counted (shown as cancelled); a cancelled
// record without a receipt holds no money. A deleted receipt is no receipt: Delete empties it.
// The condition on the record `alias`, to be added after a " where ...": " and (...)".
QString receiptsHeldCondition(const QString& alias);

// What a money list shows beside a receipt whose record was cancelled on `cancelDate`
// (dd/mm/yyyy); empty for a record that stands.
QString cancelledReceiptRemark(const QString& cancelDate);

// What a money list shows beside a receipt an administrator's re-save replaced: its number and
// the amount it read, the receipt that replaced it and when (`when` as the lists show a time).
// Its money is counted under the receipt that replaced it, never twice.
QString replacedReceiptRemark(const QString& receiptNo, const QString& amount, const QString& replacedBy,
                              const QString& when);

} // namespace counsel
