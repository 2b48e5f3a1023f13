/*
 * Turns stored database values into the text documents print, each function handing back its input
 * unchanged when it cannot read it. padded rounds on the digit text through plusOne instead of
 * converting to a number. The string form of stampDate parses a stored date and time and falls
 * back to dayFirst.
 */
#include "common/documentformat.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "common/dateformat.h"

namespace counsel {

namespace {

// The university that stamps its documents with the date alone.
constexpr auto kDateOnlyUniversity = "049";

// Adds one to a run of decimal digits ("099" gives "100").
QString plusOne(QString digits)
{
    // Carries from the last digit: each 9 becomes 0 until a smaller digit is raised, so "129"
    // gives "130"; a run of nines gains a leading 1.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != QLatin1Char('9')) {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
        digits[i] = QLatin1Char('0');
    }
    return QLatin1Char('1') + digits;
}

} // namespace

QString padded(const QString& value, int digits)
{
    // Worked on the digits themselves: a test id has more digits than a double keeps exactly.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d*))?\\s*$"));
    const QRegularExpressionMatch match = number.match(value);
    if (!match.hasMatch())
        return value;
    QString whole = match.captured(2);
    const QString fraction = match.captured(3);
    if (whole.isEmpty() && fraction.isEmpty())
        return value;
    // Only the first decimal digit decides: "12.49" stays 12, "12.5" gives 13, and ".7" rounds
    // from "0" to 1.
    if (!fraction.isEmpty() && fraction.at(0) >= QLatin1Char('5'))
        whole = plusOne(whole.isEmpty() ? QStringLiteral("0") : whole);
    qsizetype first = 0;
    while (first < whole.size() && whole.at(first) == QLatin1Char('0'))
        ++first;
    whole = whole.mid(first);
    // The sign is tested after the zeros are stripped, so "-0.2" prints "0000" without a minus.
    const bool negative = match.captured(1) == QLatin1String("-") && !whole.isEmpty();
    const QString text = whole.rightJustified(digits, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

QString dayFirst(const QString& stored)
{
    const QDate date = QDate::fromString(stored.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? date.toString(kDateFormat) : stored;
}

QString documentDateTime(const QDateTime& moment)
{
    // The C locale keeps AM and PM in English whatever the system locale.
    return QLocale::c().toString(moment, QStringLiteral("dd/MM/yyyy hh:mm:ss AP"));
}

QString stampDate(const QString& univCode, const QDateTime& moment)
{
    if (univCode == QLatin1String(kDateOnlyUniversity))
        return moment.date().toString(kDateFormat);
    return documentDateTime(moment);
}

QString stampDate(const QString& univCode, const QString& stored)
{
    // A value that fails this form but is longer than a date is tried as ISO; a bare date falls to
    // dayFirst.
    QDateTime moment = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!moment.isValid() && stored.size() > 10)
        moment = QDateTime::fromString(stored, Qt::ISODate);
    return moment.isValid() ? stampDate(univCode, moment) : dayFirst(stored);
}

QString plainAmount(const QString& stored)
{
    static const QRegularExpression decimal(QStringLiteral("^-?\\d+\\.\\d+$"));
    if (!decimal.match(stored).hasMatch())
        return stored;
    QString text = stored;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace counsel
