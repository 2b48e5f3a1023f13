/*
 * Table-driven gtest checks of the counselling marks rules: the minimum percentage of each
 * counselling type, scholarship eligibility, dropping marks above their limit, the school-subject
 * checks before Submit, and the previous-degree Submit gate. Most rows sit just below, at and just
 * above a limit, and each runs under SCOPED_TRACE so a failure names its case. Where a rule has
 * its own function (passesMinimum, earnsScholarship), the test checks that the function and the
 * full computeMarks path agree. pcmAt builds the entry that the first three tests start from.
 */
#include "verification/marksrules.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace counsel {
namespace {

// Physics, chemistry and mathematics each at `mark` out of 100 (so the percentage is the mark),
// English 50.
MarksEntry pcmAt(const char* mark, const char* counType, const char* percentile = "", int edited = 14)
{
    MarksEntry e;
    const QString m = QLatin1String(mark);
    // The order is physics, chemistry, mathematics, biology, other, English. Biology and other
    // stay empty. The first test expects the percentage to equal the mark even with English at 50,
    // so English is outside that percentage.
    e.secured = {m, m, m, QString(), QString(), QStringLiteral("50")};
    e.maxima.fill(QStringLiteral("100"));
    e.jeePercentile = QLatin1String(percentile);
    e.counType = QLatin1String(counType);
    // Box numbers follow the third test: 12 to 17 are secured indices 0 to 5, and 20 is the JEE
    // percentile. The default 14 is mathematics.
    e.editedBox = edited;
    return e;
}

TEST(MarksThresholds, MinimumPercentageOfEachCounsellingType)
{
    struct Case {
        const char* counType;
        const char* percentage;
        bool passes;
    };
    // GEN, BRC and JEE need 50, INC needs 70 and TFW needs 90, each limit inclusive.
    const std::array cases = {
        Case{"GEN", "49.99", false}, Case{"GEN", "50", true},    Case{"GEN", "50.01", true},
        Case{"BRC", "49.99", false}, Case{"BRC", "50", true},    Case{"BRC", "50.01", true},
        Case{"JEE", "49.99", false}, Case{"JEE", "50", true},    Case{"JEE", "50.01", true},
        Case{"INC", "69.99", false}, Case{"INC", "70", true},    Case{"INC", "70.01", true},
        Case{"TFW", "89.99", false}, Case{"TFW", "90", true},    Case{"TFW", "90.01", true},
        // No minimum: the gate never closes, and the types compare case-sensitively.
        Case{"2ND", "0.01", true},   Case{"MOCK", "0.01", true}, Case{"gen", "0.01", true},
        Case{"tfw", "50", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.counType) + " at " + c.percentage);
        const QString percentage = QLatin1String(c.percentage);
        // passesMinimum judges the bare number, while computeMarks must reach the same verdict
        // from a whole entry.
        EXPECT_EQ(passesMinimum(percentage.toDouble(), QLatin1String(c.counType)), c.passes);
        const MarksResult r = computeMarks(pcmAt(c.percentage, c.counType));
        // The percentage comes back as text with two decimals, so "50" is expected as "50.00" and
        // "49.99" as "49.99".
        EXPECT_EQ(r.percentage, QString::number(percentage.toDouble(), 'f', 2));
        EXPECT_EQ(r.submitEnabled, c.passes);
    }
}

TEST(MarksThresholds, ScholarshipByPcmPercentageAndJeePercentile)
{
    struct Case {
        const char* counType;
        const char* pcm;
        const char* percentile;
        bool earned;
    };
    // GEN and INC earn it at a PCM percentage of 80 or more. JEE also needs a percentile of at
    // least 85, and "79.99" with "85" fails on PCM alone. BRC, TFW, 2ND and lowercase gen never
    // earn it, even at 100 and 100.
    const std::array cases = {
        Case{"GEN", "79.99", "", false}, Case{"GEN", "80", "", true},      Case{"GEN", "80.01", "", true},
        Case{"INC", "79.99", "", false}, Case{"INC", "80", "", true},      Case{"INC", "80.01", "", true},
        Case{"JEE", "80", "84.99", false}, Case{"JEE", "80", "85", true},  Case{"JEE", "80", "85.01", true},
        Case{"JEE", "79.99", "85", false}, Case{"JEE", "80.01", "100", true},
        Case{"BRC", "100", "100", false}, Case{"TFW", "100", "100", false}, Case{"2ND", "100", "100", false},
        Case{"gen", "100", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.counType) + " PCM " + c.pcm + " percentile " + c.percentile);
        // An empty percentile converts to 0, so the GEN and INC rows run with percentile 0 and
        // still earn at 80.
        EXPECT_EQ(earnsScholarship(QLatin1String(c.pcm).toDouble(), QLatin1String(c.percentile).toDouble(),
                                   QLatin1String(c.counType)),
                  c.earned);
        // Box 20 marks the percentile as the edited value. This path must reach the same verdict
        // as earnsScholarship.
        EXPECT_EQ(computeMarks(pcmAt(c.pcm, c.counType, c.percentile, 20)).scholarship, c.earned);
    }
    // A PCM percentage above 100 comes only from maxima below the marks; it earns nothing.
    const std::array<std::pair<double, bool>, 3> top = {{{99.99, true}, {100, true}, {100.01, false}}};
    // 100 is the inclusive upper bound, so 100.01 fails even though it clears 80.
    for (const auto& [pcm, earned] : top)
        EXPECT_EQ(earnsScholarship(pcm, 0, QStringLiteral("GEN")), earned) << pcm;
}

TEST(MarksThresholds, MarkAgainstItsMaximumAndPercentileAgainst100)
{
    struct Case {
        const char* name;
        int edited;
        const char* typed;
        const char* kept;
    };
    // An empty kept value means computeMarks clears a value above its limit rather than keeping or
    // clamping it. A value equal to the limit stays.
    const std::array cases = {
        Case{"physics just below its maximum", 12, "99.99", "99.99"},
        Case{"physics at its maximum", 12, "100", "100"},
        Case{"physics just above its maximum", 12, "100.01", ""},
        Case{"English just above its maximum", 17, "100.01", ""},
        Case{"percentile just below 100", 20, "99.99", "99.99"},
        Case{"percentile at 100", 20, "100", "100"},
        Case{"percentile just above 100", 20, "100.01", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every subject starts at 60 under GEN, so only the typed box can go over its limit.
        MarksEntry e = pcmAt("60", "GEN", "", c.edited);
        // The box number picks the field. 20 is the percentile, and any other box indexes secured
        // after subtracting 12, so 17 reaches English at index 5.
        if (c.edited == 20)
            e.jeePercentile = QLatin1String(c.typed);
        else
            e.secured[size_t(c.edited - 12)] = QLatin1String(c.typed);
        const MarksResult r = computeMarks(e);
        EXPECT_EQ(c.edited == 20 ? r.jeePercentile : r.secured[size_t(c.edited - 12)], QLatin1String(c.kept));
    }
}

TEST(MarksThresholds, SubmitChecksOfTheSchoolMarks)
{
    struct Case {
        const char* name;
        std::array<const char*, 6> secured; // physics, chemistry, mathematics, biology, other, English
        SchoolMarksProblem problem;
    };
    // Physics and English each need at least 1. A second subject needs at least 1 in chemistry or
    // other, since the 0.99 biology row still fails. Anything above 0 counts toward a forbidden
    // pairing: other with chemistry, or biology with mathematics or other. Biology with chemistry
    // and mathematics with other pass.
    const std::array cases = {
        Case{"physics just below 1", {"0.99", "60", "60", "", "", "50"}, SchoolMarksProblem::PhysicsMissing},
        Case{"physics at 1", {"1", "60", "60", "", "", "50"}, SchoolMarksProblem::None},
        Case{"physics just above 1", {"1.01", "60", "60", "", "", "50"}, SchoolMarksProblem::None},
        Case{"second subject just below 1", {"60", "0.99", "", "", "", "50"}, SchoolMarksProblem::SecondSubjectMissing},
        Case{"no second subject", {"60", "0", "", "0.99", "", "50"}, SchoolMarksProblem::SecondSubjectMissing},
        Case{"chemistry at 1", {"60", "1", "", "", "", "50"}, SchoolMarksProblem::None},
        Case{"other at 1", {"60", "", "", "", "1", "50"}, SchoolMarksProblem::None},
        Case{"other just above 0 with chemistry", {"60", "60", "", "", "0.01", "50"}, SchoolMarksProblem::Combination},
        Case{"other at 0 with chemistry", {"60", "60", "", "", "0", "50"}, SchoolMarksProblem::None},
        Case{"biology just above 0 with mathematics", {"60", "", "60", "0.01", "", "50"},
             SchoolMarksProblem::Combination},
        Case{"biology just above 0 with other", {"60", "", "", "0.01", "60", "50"}, SchoolMarksProblem::Combination},
        Case{"biology with chemistry", {"60", "60", "", "60", "", "50"}, SchoolMarksProblem::None},
        Case{"mathematics with other", {"60", "", "60", "", "60", "50"}, SchoolMarksProblem::None},
        Case{"English just below 1", {"60", "60", "60", "", "", "0.99"}, SchoolMarksProblem::EnglishMissing},
        Case{"English at 1", {"60", "60", "60", "", "", "1"}, SchoolMarksProblem::None},
        Case{"English just above 1", {"60", "60", "60", "", "", "1.01"}, SchoolMarksProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<QString, 6> secured;
        for (size_t s = 0; s < secured.size(); ++s)
            secured[s] = QLatin1String(c.secured[s]);
        // checkSchoolMarks sees only the six secured strings, with no maxima or counselling type.
        EXPECT_EQ(checkSchoolMarks(secured), c.problem);
    }
}

TEST(MarksThresholds, PreviousDegreeGate)
{
    struct Case {
        const char* name;
        std::array<std::pair<const char*, const char*>, 6> rows;
        const char* totalPercentage;
        bool submit;
    };
    // Rows 0 to 3 complete need marks above 0 in each; otherwise row 5 complete and a total of
    // at least 50 as shown (one decimal) open Submit.
    const std::array cases = {
        Case{"row 3 secured 0", {{{"100", "60"}, {"100", "60"}, {"100", "60"}, {"100", "0"}, {"", ""}, {"", ""}}},
             "45.0", false},
        Case{"row 3 secured just above 0",
             {{{"100", "60"}, {"100", "60"}, {"100", "60"}, {"100", "0.01"}, {"", ""}, {"", ""}}}, "45.0", true},
        Case{"total just below 50", {{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "49.4"},
                                      {"100", "100"}}},
             "49.9", false},
        Case{"total at 50", {{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "50"}, {"100", "100"}}},
             "50.0", true},
        Case{"total just above 50", {{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "50.6"},
                                      {"100", "100"}}},
             "50.1", true},
        Case{"49.94 shows 49.9", {{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "49.64"},
                                   {"100", "100"}}},
             "49.9", false},
        Case{"49.96 shows 50.0", {{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "49.76"},
                                   {"100", "100"}}},
             "50.0", true},
        Case{"row 5 secured 0", {{{"100", "90"}, {"100", "0"}, {"100", "90"}, {"100", "90"}, {"100", "90"},
                                  {"100", "0"}}},
             "60.0", false},
    };
    // The first two rows total 45.0 and differ only in row 3, so a total under 50 still opens
    // Submit once rows 0 to 3 are all above 0. The last row totals 60.0 but fails because row 5
    // holds 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviousMarksEntry e;
        for (const auto& [maximum, secured] : c.rows)
            e.subjects.push_back({QLatin1String(maximum), QLatin1String(secured), QString()});
        // Row 4 is the row each 50-threshold case varies.
        e.editedRow = 4;
        const PreviousMarksResult r = computePreviousMarks(e);
        // The total is out of 600 and shown to one decimal. For example, 299.64 / 600 is 49.94 and
        // shows 49.9, which fails, while 299.76 / 600 is 49.96 and shows 50.0, which passes. The
        // rounded value is the one compared.
        EXPECT_EQ(r.total.percentage, QLatin1String(c.totalPercentage));
        EXPECT_EQ(r.submitEnabled, c.submit);
    }
}

} // namespace
} // namespace counsel
