#include "common/plaindecimal.h"

namespace counsel {

QString plainDecimal(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Without decimals the zeros are the number's own.
    if (decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A small negative such as -0.004 at two places gives "-0.00", trimmed to "-0", printed as
    // "0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString plainDecimal(const QString& stored, int decimals)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    return ok ? plainDecimal(value, decimals) : stored;
}

} // namespace counsel
