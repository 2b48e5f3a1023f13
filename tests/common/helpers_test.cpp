/*
 * Checks the text and timing helpers against tables of inputs and expected results: date validity
 * on masked entry boxes, amounts in Indian words and grouping, proper casing, code tails and
 * decimals without trailing zeros. Each test walks its table with SCOPED_TRACE, so a failure names
 * the case that broke. The conversions that map one text to another share expectEachConverted.
 */
#include "common/helpers.h"
#include "common/plaindecimal.h"

#include "support/printers.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>


namespace counsel {
namespace {

struct DateCase {
    const char* name;
    const char* text;
    bool valid;
};

TEST(IsValidDate, CalendarAndMaskedBoxRules)
{
    // Underscores stand for untyped places of the date mask: half-typed day and month pass, but a
    // half-typed year fails, and years begin at 1901.
    const std::vector<DateCase> cases = {
        {"leap day in leap year", "29/02/2024", true},
        {"leap day in common year", "29/02/2023", false},
        {"31st of a 30-day month", "31/04/2024", false},
        {"last day of year", "31/12/2024", true},
        {"day zero", "00/05/2024", false},
        {"month thirteen", "15/13/2024", false},
        {"year 1900 is too early", "01/01/1900", false},
        {"first accepted year", "01/01/1901", true},
        {"century leap year", "29/02/2000", true},
        {"empty masked box", "__/__/____", false},
        {"half-typed day and month", "1_/1_/2024", true},
        {"half-typed year", "01/01/20__", false},
    };
    for (const auto& c : cases) {
        // Without this trace, a failing row would show only the two booleans and the raw text.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidDate(QString::fromLatin1(c.text)), c.valid) << c.text;
    }
}

// A text and what a conversion makes of it.
struct TextCase {
    const char* input;
    const char* expected;
};

// Convert is deduced from the argument, so the helpers are passed by plain function name and must
// not be overloaded.
template <typename Convert>
void expectEachConverted(const std::vector<TextCase>& cases, Convert convert)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(convert(QString::fromLatin1(c.input)), QString::fromLatin1(c.expected));
    }
}

TEST(AmountInWords, IndianWords)
{
    // Indian grouping: 123456789 splits into 12 crore, 34 lakh, 56 thousand and 789. Above 99
    // crore the crore count is worded on its own (1234567890 gives 123 crores and then 45 lakh). A
    // zero amount gives an empty string, and sixteen nines are still accepted.
    const std::vector<TextCase> cases = {
        {"17", "Seventeen"},
        {"80", "Eighty"},
        {"110", "One Hundred And Ten"},
        {"500", "Five Hundred"},
        {"1001", "One Thousand One"},
        {"12000", "Twelve Thousand"},
        {"12345", "Twelve Thousand Three Hundred And Fourty Five"},
        {"100500", "One Lakh Five Hundred"},
        {"140000", "One Lakh Fourty Thousand"},
        {"2000000", "Twenty Lakh"},
        {"10000000", "One Crore"},
        {"123456789", "Twelve Crore Thirty Four Lakh Fifty Six Thousand Seven Hundred And Eighty Nine"},
        {"1234567890",
         "One Hundred And Twenty Three Crores Fourty Five Lakh Sixty Seven Thousand Eight Hundred And Ninety"},
        {"45", "Fourty Five"},
        {"20", "Twenty"},
        {"0", ""},
        {"0000000000", ""},
        {"12000000000", "One Thousand Two Hundred Crores"},
        {"  905  ", "Nine Hundred And Five"},
        {"9999999999999999",
         "Ninety Nine Crore Ninety Nine Lakh Ninety Nine Thousand Nine Hundred And Ninety Nine Crores "
         "Ninety Nine Lakh Ninety Nine Thousand Nine Hundred And Ninety Nine"},
    };
    expectEachConverted(cases, AmountInWords);
}

TEST(AmountInWords, RefusesAnythingButDigits)
{
    // Devanagari digits are digits to Unicode but have no place in the word tables.
    for (const char* amount : {"12,000", "-5", "10.50", "1 000", "12345678901234567", "\u0967\u0968\u0966"}) {
        SCOPED_TRACE(amount);
        // Commas, signs, decimal points, inner spaces, Devanagari digits and seventeen digits are
        // all expected to throw std::invalid_argument, never to return text.
        EXPECT_THROW(AmountInWords(QString::fromUtf8(amount)), std::invalid_argument);
    }
}

TEST(FormatIndianAmount, IndianGrouping)
{
    // The last three digits form a group, then pairs follow: 1234567.50 gives 12,34,567.50. The
    // fraction and sign are kept. Zero and non-numeric text give "0", and a leading zero counts as
    // a digit.
    const std::vector<TextCase> cases = {
        {"999", "999"},
        {"5000", "5,000"},
        {"123456", "1,23,456"},
        {"1234567.50", "12,34,567.50"},
        {"-1234", "-1,234"},
        {"1000.5", "1,000.5"},
        {"0.00", "0"},
        {"abc", "0"},
        {"012345", "0,12,345"},
        {"100", "100"},
        {" 98765432 ", "9,87,65,432"},
        {"-0.5", "-0.5"},
    };
    expectEachConverted(cases, FormatIndianAmount);
}

TEST(WaitOneSecond, LastsASecondAndKeepsEventsFlowing)
{
    bool timerFired = false;
    // This timer can fire only if the wait keeps processing events, so it checks that
    // WaitOneSecond does not block the loop.
    QTimer::singleShot(100, [&timerFired] { timerFired = true; });
    QElapsedTimer clock;
    clock.start();
    WaitOneSecond();
    EXPECT_GE(clock.elapsed(), 1000);
    // The upper bound only catches a wait that hangs; it does not time the wait exactly.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(timerFired);
}

TEST(ProperCase, CapitalisesEachWord)
{
    const std::vector<TextCase> cases = {
        {"DARAVUVED", "Daravuved"},
        {"orlev centre", "Orlev Centre"},
        {"mIxEd  CASE words", "Mixed  Case Words"},
        {"", ""},
    };
    expectEachConverted(cases, ProperCase);
}

struct TailCase {
    const char* name;
    const char* text;
    int k;
    const char* code;
};

TEST(CodeTail, ReadsTheTrimmedTail)
{
    // The last k characters are read and then trimmed: " AB " is shorter than k 10, so the whole
    // text is trimmed to "AB".
    const std::vector<TailCase> cases = {
        {"code after blanks", "Orlev Centre          C07", 5, "C07"},
        {"tail cuts into visible text", "Science      12", 6, "12"},
        {"text shorter than tail", " AB ", 10, "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeTail(QString::fromLatin1(c.text), c.k), QString::fromLatin1(c.code));
    }
}

TEST(CodeTail, RoundTripsThroughWithCodeTail)
{
    // The label, 40 spaces and the code: a tail of 10 characters reaches only spaces and the code,
    // so it reads back "C07".
    const QString item = WithCodeTail(QStringLiteral("Orlev Centre"), QStringLiteral("C07"), 40);
    EXPECT_EQ(item, QStringLiteral("Orlev Centre") + QString(40, u' ') + QStringLiteral("C07"));
    EXPECT_EQ(CodeTail(item, 10), QStringLiteral("C07"));
}

struct DecimalCase {
    const char* name;
    double value;
    int decimals;
    const char* shown;
};

TEST(PlainDecimal, DropsTrailingZeroDecimalsOnly)
{
    // The value is rounded to the given places, then trailing zeros and any bare point are
    // dropped. 72.126 at 2 places gives 72.13; 12.04 at 1 place rounds to 12.0 and shows "12".
    // Results that round to zero, even from negatives, show "0" without a sign.
    const std::vector<DecimalCase> cases = {
        {"whole amount", 140000, 2, "140000"},
        {"half a rupee", 1500.5, 2, "1500.5"},
        {"negative", -500, 2, "-500"},
        {"zero", 0, 2, "0"},
        {"negative zero", -0.0, 2, "0"},
        {"rounds to zero from below", -0.001, 2, "0"},
        {"rounds at the last place", 72.126, 2, "72.13"},
        {"marks to six places", 85.1234567, 6, "85.123457"},
        {"no decimals keeps the number's zeros", 1000, 0, "1000"},
        {"tenth below the place kept", 12.04, 1, "12"},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainDecimal(c.value, c.decimals), QString::fromLatin1(c.shown));
    }
}

TEST(PlainDecimal, StoredTextKeepsWhatIsNoNumber)
{
    // The text overload normalises numeric text, keeps an empty input as an empty QString, and
    // returns non-numeric text such as "n/a" unchanged.
    EXPECT_EQ(plainDecimal(QStringLiteral("95000.00"), 2), QStringLiteral("95000"));
    EXPECT_EQ(plainDecimal(QStringLiteral("85.50"), 7), QStringLiteral("85.5"));
    EXPECT_EQ(plainDecimal(QStringLiteral(""), 2), QString());
    EXPECT_EQ(plainDecimal(QStringLiteral("n/a"), 2), QStringLiteral("n/a"));
}

} // namespace
} // namespace counsel
