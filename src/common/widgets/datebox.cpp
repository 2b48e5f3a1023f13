/*
 * A dd/mm/yyyy masked box that converts to and from the database's yyyy-MM-dd form; a value that
 * makes no valid date reads or writes as empty.
 */
#include "common/datebox.h"

#include "common/childform.h"
#include "common/dateformat.h"

namespace counsel {

namespace {

// Reads digits up to the first non-digit, so "1_" gives 1 and "__" gives 0, which makes the date
// invalid.
int leadingNumber(const QString& text)
{
    int value = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
    }
    return value;
}

} // namespace

DateBox::DateBox(QWidget* parent) : QLineEdit(parent)
{
    setInputMask(QStringLiteral("99/99/9999;_"));
    setToolTip(QStringLiteral("Date in dd/mm/yyyy format"));
    setBackColour(this, kEntryColour);
}

bool DateBox::isBlank() const
{
    return text() == QLatin1String("//");
}

QString DateBox::toDatabaseDate() const
{
    const QString shown = displayText();
    // The shown text holds the day at 0, the month at 3 and the year at 6, e.g. "05/11/2023" gives
    // 2023-11-05.
    const QDate date(leadingNumber(shown.mid(6, 4)), leadingNumber(shown.mid(3, 2)), leadingNumber(shown.mid(0, 2)));
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

void DateBox::setFromDatabase(const QString& value)
{
    setDate(QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd")));
}

void DateBox::setDate(const QDate& date)
{
    if (date.isValid())
        setText(date.toString(kDateFormat));
    else
        clearDate();
}

void DateBox::clearDate()
{
    setText(QString());
}

} // namespace counsel
