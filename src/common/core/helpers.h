#pragma once

#include <QString>

namespace counsel {

// Checks a typed dd/mm/yyyy date, including the half-filled text of a masked date box.
// Fields are read by position and each counts as the number its leading digits form, so
// "1_/1_/2024" is 1 January 2024 and "__/__/____" is not a date. Years up to 1900 are refused.
bool IsValidDate(const QString& text);

// Spells a whole-rupee amount for the fee receipt in Indian words ("Twelve Lakh ...").
// Surrounding blanks are ignored; an all-zero or empty amount gives "". Amounts of ten or
// more digits are spelt as a crore count followed by "Crores", up to sixteen digits.
// Throws std::invalid_argument when anything but the digits 0-9 stands between the
// surrounding blanks (a sign, a point, a separator) or the amount has over sixteen digits;
// callers let it reach their error box.
QString AmountInWords(const QString& amount);

// Writes an amount with Indian digit grouping (12,34,567.50) for the fee receipt. Never fails:
// a text whose leading number is zero, or that is no number at all, gives "0".
QString FormatIndianAmount(const QString& amount);

// Waits one second while the windows keep handling input, timers and repaints.
// Other event handlers may run during the wait.
void WaitOneSecond();

// Replaces what WaitOneSecond does, so tests run through the waits without spending real
// seconds; null puts the real wait back. Returns the replacement it took the place of (null
// for the real wait). Set it from the thread that runs the windows.
using OneSecondWait = void (*)();
OneSecondWait SetOneSecondWait(OneSecondWait wait);

// Capitalises the first letter of each blank-separated word and lowers the rest.
QString ProperCase(const QString& text);

// Reads back the code stored at the end of a combo item or caption ("Visible     CODE"):
// the last k characters, trimmed.
QString CodeTail(const QString& text, int k);

// Builds a combo item or caption that carries a code after a run of blanks, for CodeTail.
QString WithCodeTail(const QString& visible, const QString& code, int blanks);

} // namespace counsel
