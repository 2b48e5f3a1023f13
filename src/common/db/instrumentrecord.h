#pragma once

#include "common/instrument.h"

#include <QString>

#include <optional>

namespace counsel {

class Db;

// What registration and the fee counter both ask of the instruments on record, inside their
// own write's transaction: the bank master's row of a code, and whether an instrument is
// already filed for another candidate. A demand draft or cheque is the same instrument when its
// type, number and bank code match; a UPI payment when its reference (number) matches.
namespace InstrumentRecord {

std::optional<Bank> bank(Db& db, const QString& code);

// The application number of another candidate (any key other than appNo and testId) that holds
// the instrument; none when no one does. Rows without a number, and the UPI rows that still
// carry the registration's placeholder reference, are never held.
std::optional<QString> heldBy(Db& db, const Instrument& instrument, const QString& appNo, const QString& testId);

// The refusal shown for an instrument another candidate holds.
QString heldMessage(const QString& holderAppNo);

} // namespace InstrumentRecord

} // namespace counsel
