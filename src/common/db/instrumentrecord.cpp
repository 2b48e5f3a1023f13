/*
 * Looks up banks and checks whether a payment instrument is already filed for another candidate.
 * heldBy trims the instrument's fields and skips empty ones and the UPI placeholder. It then
 * queries studfee with the draft statement (number, type and bank) or the UPI statement (number
 * and type). Both statements leave out the asking candidate's own rows.
 */
#include "common/instrumentrecord.h"

#include "common/db.h"

namespace counsel {

namespace {

constexpr auto kBank = "Select * from masbank where fbankcode = ?";
// Both statements start on studfee_number (fddno, fddtype, fddbankcode).
constexpr auto kDraftHolder =
    "select fappno from studfee where fddno = ? and fddtype = ? and fddbankcode = ?"
    " and not (fappno = ? and fexamregno = ?) limit 1";
// Unlike the draft statement, the bank code plays no part here, so a UPI reference matches across
// banks. In both statements, only a row with the same appNo and the same testId is the asker's
// own.
constexpr auto kUpiHolder =
    "select fappno from studfee where fddno = ? and fddtype = ?"
    " and not (fappno = ? and fexamregno = ?) limit 1";

const QLatin1StringView kUpi{"U"};
// Registration files a UPI row with this reference until the payment is made.
const QLatin1StringView kUpiPlaceholder{"000000"};

} // namespace

std::optional<Bank> InstrumentRecord::bank(Db& db, const QString& code)
{
    return db.queryRow(QLatin1String(kBank), {code},
                       [](const DbRow& row) { return Bank{row["fbankcode"], row["fbankname"]}; });
}

std::optional<QString> InstrumentRecord::heldBy(Db& db, const Instrument& instrument, const QString& appNo,
                                                const QString& testId)
{
    const QString number = instrument.number.trimmed();
    const QString type = instrument.type.trimmed();
    if (number.isEmpty() || type.isEmpty())
        return std::nullopt;
    // Only the exact pair of type "U" and reference "000000" is skipped; the same reference under
    // another type is still checked.
    if (type == kUpi && number == kUpiPlaceholder)
        return std::nullopt;
    // The bind order follows the placeholders: number, type, then the bank code for drafts only,
    // then appNo and testId for the exclusion.
    const auto row = type == kUpi
                         ? db.queryRow(QLatin1String(kUpiHolder), {number, type, appNo, testId})
                         : db.queryRow(QLatin1String(kDraftHolder),
                                       {number, type, instrument.bankCode.trimmed(), appNo, testId});
    if (!row)
        return std::nullopt;
    // With limit 1, the holder is whichever single matching row the server returns when there are
    // several.
    return (*row)["fappno"];
}

QString InstrumentRecord::heldMessage(const QString& holderAppNo)
{
    return QStringLiteral("This instrument is already recorded for Application No. %1!!").arg(holderAppNo);
}

} // namespace counsel
