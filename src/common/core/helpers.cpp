#include "common/helpers.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "common/transactionguard.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace counsel {

namespace {

constexpr int kMaxGroupDigits = 9;
constexpr int kMaxAmountDigits = 16;
// Below this length the crore count fits in a two-digit pair of one group.
constexpr int kCroresFromLength = 10;
constexpr int kDigitsBelowCrore = 7;

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A half-typed masked field such as "1_" must read as 1, not fail.
int leadingNumber(QStringView field)
{
    int value = 0;
    for (const QChar c : field) {
        if (!isAsciiDigit(c))
            break;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

const std::array<const char*, 10> kUnitWords = {
    "", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};
const std::array<const char*, 10> kTeenWords = {
    "Ten", "Eleven", "Twelve", "Thirteen", "Fourteen",
    "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
// "Fourty" is what receipts have always printed; keep it so reprints match the originals.
const std::array<const char*, 10> kTensWords = {
    "", "", "Twenty", "Thirty", "Fourty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

void appendDigitWords(QStringList& words, int digit)
{
    if (digit != 0)
        words << QLatin1String(kUnitWords[size_t(digit)]);
}

void appendTensWords(QStringList& words, int tens, int units)
{
    if (tens == 0) {
        appendDigitWords(words, units);
    } else if (tens == 1) {
        words << QLatin1String(kTeenWords[size_t(units)]);
    } else {
        words << QLatin1String(kTensWords[size_t(tens)]);
        appendDigitWords(words, units);
    }
}

// Spells up to nine digits: [pair Crore] [pair Lakh] [pair Thousand] [hundreds].
void appendGroupWords(QStringList& words, QStringView digits)
{
    std::array<int, kMaxGroupDigits> d{};
    const auto offset = kMaxGroupDigits - digits.size();
    for (qsizetype i = 0; i < digits.size(); ++i)
        d[size_t(offset + i)] = digits[i].unicode() - u'0';

    static constexpr std::array<const char*, 3> kDenominations = {"Crore", "Lakh", "Thousand"};
    for (size_t pair = 0; pair < kDenominations.size(); ++pair) {
        const int tens = d[pair * 2];
        const int units = d[pair * 2 + 1];
        if (tens == 0 && units == 0)
            continue;
        appendTensWords(words, tens, units);
        words << QLatin1String(kDenominations[pair]);
    }

    const int hundreds = d[6];
    const int tens = d[7];
    const int units = d[8];
    if (hundreds != 0) {
        appendDigitWords(words, hundreds);
        words << QStringLiteral("Hundred");
        if (tens != 0 || units != 0)
            words << QStringLiteral("And");
    }
    appendTensWords(words, tens, units);
}

// Mirrors how the receipt form has always judged "zero": only the number the text starts with
// counts, so "0 rupees" and "abc" are both zero while "5abc" is not.
bool leadingNumberIsZero(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    bool seenPoint = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else if (!isAsciiDigit(c)) {
            break;
        } else if (c != u'0') {
            return false;
        }
    }
    return true;
}

QString groupIndian(const QString& integerPart)
{
    if (integerPart.size() <= 3)
        return integerPart;
    QString head = integerPart.left(integerPart.size() - 3);
    if (head.size() % 2 != 0)
        head.prepend(u'0');
    QString grouped;
    for (qsizetype i = 0; i < head.size(); i += 2)
        grouped += head.mid(i, 2) + u',';
    grouped += integerPart.right(3);
    // The padding zero (or a typed leading zero) would otherwise show as "01,23,456".
    if (grouped.startsWith(u'0'))
        grouped.remove(0, 1);
    return grouped;
}

} // namespace

bool IsValidDate(const QString& text)
{
    const QStringView view(text);
    const int day = leadingNumber(view.mid(0, 2));
    const int month = leadingNumber(view.mid(3, 2));
    const int year = leadingNumber(view.mid(6, 4));
    if (year <= 1900 || month < 1 || month > 12)
        return false;
    return day >= 1 && day <= QDate(year, month, 1).daysInMonth();
}

QString AmountInWords(const QString& amount)
{
    const QString digits = amount.trimmed();
    for (const QChar c : digits) {
        if (!isAsciiDigit(c))
            throw std::invalid_argument("Amount in words needs whole rupees in digits, got \""
                                        + amount.toStdString() + "\"");
    }
    if (digits.size() > kMaxAmountDigits)
        throw std::invalid_argument("Amount too large to put in words: \"" + amount.toStdString() + "\"");

    QStringList words;
    if (digits.size() < kCroresFromLength) {
        appendGroupWords(words, digits);
    } else if (digits.count(u'0') != digits.size()) {
        const qsizetype croreDigits = digits.size() - kDigitsBelowCrore;
        appendGroupWords(words, QStringView(digits).left(croreDigits));
        words << QStringLiteral("Crores");
        appendGroupWords(words, QStringView(digits).mid(croreDigits));
    }
    return words.join(u' ');
}

QString FormatIndianAmount(const QString& amount)
{
    if (leadingNumberIsZero(amount))
        return QStringLiteral("0");

    QString number = amount.trimmed();
    QString sign;
    if (number.startsWith(u'-')) {
        sign = QStringLiteral("-");
        number.remove(0, 1);
    }
    // The decimal part is printed as typed: receipts show "1,000.5" when the clerk typed ".5".
    const qsizetype point = number.indexOf(u'.');
    const QString decimals = point < 0 ? QString() : number.mid(point);
    const QString integerPart = point < 0 ? number : number.left(point);
    return sign + groupIndian(integerPart) + decimals;
}

namespace {
// What stands in for the real pause, for the whole process: tests make the operator's pauses
// take no time wherever they are made. Null is the real pause.
std::atomic<OneSecondWait> pauseReplacement{nullptr};
} // namespace

OneSecondWait SetOneSecondWait(OneSecondWait wait)
{
    return pauseReplacement.exchange(wait);
}

void WaitOneSecond()
{
    assertNoOpenTransaction("the one-second wait");
    if (const OneSecondWait replacement = pauseReplacement.load()) {
        replacement();
        return;
    }
    constexpr qint64 kWaitMs = 1000;
    QElapsedTimer clock; // monotonic, so a wait across midnight or a clock change still lasts 1 s
    clock.start();
    if (!QCoreApplication::instance()) {
        // No event loop to keep alive; nothing is lost by sleeping.
        QThread::msleep(kWaitMs);
        return;
    }
    // A timer may fire a little early, so re-arm until the full second has passed.
    for (qint64 left = kWaitMs; left > 0; left = kWaitMs - clock.elapsed()) {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(left), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString ProperCase(const QString& text)
{
    QString result = text;
    bool wordStart = true;
    for (QChar& c : result) {
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = c.isSpace();
    }
    return result;
}

QString CodeTail(const QString& text, int k)
{
    return text.right(k).trimmed();
}

QString WithCodeTail(const QString& visible, const QString& code, int blanks)
{
    return visible + QString(qMax(blanks, 0), u' ') + code;
}

} // namespace counsel
