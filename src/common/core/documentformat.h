#pragma once

#include <QString>

class QDateTime;

namespace counsel {

// How every document prints the values it takes from the database.

// A number as the paper forms print ranks and identifiers ("0000", "00000", "00000000"): a
// whole number with at least `digits` digits, leading zeros added; a number with decimals is
// first rounded to a whole one, halves away from zero ("12.6" prints "0013"). A value that is
// not a number prints as it is, and so does an empty one.
QString padded(const QString& value, int digits);

// A stored date, with or without its time ("2025-06-01", "2025-06-01 13:05:09"), as
// "dd/mm/yyyy"; anything else as it is.
QString dayFirst(const QString& stored);

// A moment as documents print it: "dd/mm/yyyy hh:mm:ss AM", a 12-hour clock.
QString documentDateTime(const QDateTime& moment);

// The stage date of a footer's stamp line: the date alone for the university that stamps its
// documents so ("049"), date and time for every other one.
QString stampDate(const QString& univCode, const QDateTime& moment);
// The same for a stored date and time; a value without a time prints by dayFirst().
QString stampDate(const QString& univCode, const QString& stored);

// An amount as running text prints a number: no grouping, no trailing zero decimals
// ("1500.50" prints "1500.5", "500.00" prints "500"); anything else as it is.
QString plainAmount(const QString& stored);

} // namespace counsel
