#pragma once

#include <QString>

namespace counsel {

// A number as the forms and stores show it: rounded to `decimals` places, then without its
// trailing zero decimals and without grouping ("140000", "12.5", "-500"); never "-0".
QString plainDecimal(double value, int decimals);
// The same for a decimal as the driver gives it, with its column's scale ("85.00"); a text that
// is no number stays as it is.
QString plainDecimal(const QString& stored, int decimals);

} // namespace counsel
