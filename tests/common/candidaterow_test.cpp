/*
 * Exercises the candidate look-up helpers against a test database. readCandidateRow reads one
 * student row by application number or KESTO Id. under a programme query. isSet and isDone read
 * flags and stamps, and judgeCandidate picks the first state that holds from an ordered list of
 * rules. whyNotFound and whySeatNotFound name why a look-up came back empty. Fixture tests start
 * from candidates A1/T1 and A2/T2, and the cause tests reseed A3 before each case so every case
 * starts from the same A3.
 */
#include "common/candidaterow.h"
#include "common/db.h"

#include <gtest/gtest.h>

#include "support/printers.h"
#include "support/testdatabase.h"

#include <array>
#include <initializer_list>

namespace counsel {
namespace {

// The single placeholder takes the programme code passed beside this query. readCandidateRow
// narrows the query further by the typed keys, as the A1-under-MBA case finds nothing.
constexpr auto kByProgramme = "select s.app_no, s.fexamregno from student s where s.fsubcode = ?";

class CandidateRowTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that db() is ready before any candidate is seeded.
        TerminalSuite::SetUp();
        test::seedCandidate(db(), {QStringLiteral("A1"), QStringLiteral("T1")});
        test::seedCandidate(db(), {QStringLiteral("A2"), QStringLiteral("T2")});
    }

    // Candidate A3 seeded afresh, verified at Orlev, then the statements of a case applied.
    void reseedA3(std::initializer_list<const char*> changes)
    {
        // Both of A3's rows are deleted before seeding, so a case's earlier changes and records
        // are gone and seedCandidate does not meet an existing A3.
        exec("delete from student where app_no = 'A3'");
        exec("delete from seatallot where fappno = 'A3'");
        test::seedCandidate(db(), {QStringLiteral("A3"), QStringLiteral("T3"), test::Stage::Verified});
        for (const char* change : changes) {
            // Empty statements are skipped, since cases with nothing to change and seat cases
            // without a second record pass "".
            if (*change)
                exec(change);
        }
    }
};

// A single key finds its own row. Two keys must belong to one candidate, and a blank key counts as
// no key. A number carrying an apostrophe and an or-clause matches no row rather than widening the
// query.
TEST_F(CandidateRowTest, ReadsByWhicheverKeyWasTyped)
{
    struct Case {
        const char* name;
        const char* appNo;
        const char* testId;
        const char* found; // app no. of the row read; nullptr: none
    };
    const std::array cases{
        Case{"application number alone", "A1", "", "A1"},
        Case{"KESTO Id. alone", "", "T2", "A2"},
        Case{"both of one candidate", "A2", "T2", "A2"},
        Case{"keys of two candidates", "A1", "T2", nullptr},
        Case{"spaces are no key", "   ", "T1", "A1"},
        Case{"unknown number", "A9", "", nullptr},
        Case{"apostrophe in the number", "A1' or '1'='1", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DbRow> row = readCandidateRow(db(), {kByProgramme, {QStringLiteral("BTECH")}},
                                                          QLatin1String(c.appNo), QLatin1String(c.testId));
        // ASSERT ends the test before *row could be read from an empty optional.
        ASSERT_EQ(row.has_value(), c.found != nullptr);
        if (c.found) {
            EXPECT_EQ((*row)["app_no"], QLatin1String(c.found));
        }
    }
}

TEST_F(CandidateRowTest, TheTailFollowsTheKeysAndTheOtherValuesStayBound)
{
    // With no keys at all, the tail decides which of the programme's rows comes first: A2 sorts
    // after A1, so descending order returns A2.
    const std::optional<DbRow> last =
        readCandidateRow(db(), {kByProgramme, {QStringLiteral("BTECH")}, " order by s.app_no desc"}, {}, {});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ((*last)["app_no"], QStringLiteral("A2"));
    // The programme value stays bound next to the key: A1 is a real number, yet under MBA it is
    // not found.
    EXPECT_FALSE(readCandidateRow(db(), {kByProgramme, {QStringLiteral("MBA")}}, QStringLiteral("A1"), {}).has_value());
}

TEST(CandidateFlags, FlagsAndStampsReadAsTheStagesRecordThem)
{
    // A flag is set when it reads T even with spaces around it; "F" and a null string are not set.
    EXPECT_TRUE(isSet(QStringLiteral("T")));
    EXPECT_TRUE(isSet(QStringLiteral(" T ")));
    EXPECT_FALSE(isSet(QString()));
    EXPECT_FALSE(isSet(QStringLiteral("F")));
    // A stamp counts as done, while whitespace or a null string does not.
    EXPECT_TRUE(isDone(QStringLiteral("2026-06-01 10:00:00")));
    EXPECT_FALSE(isDone(QStringLiteral("   ")));
    EXPECT_FALSE(isDone(QString()));
}

// Gate is the test's own outcome type, showing that judgeCandidate returns whatever value the
// matching rule carries.
enum class Gate { Held, NotRegistered, AlreadyAllotted, Found };

TEST_F(CandidateRowTest, TheFirstStateThatHoldsDecidesInTheOrderAsked)
{
    struct Case {
        const char* name;
        const char* hold;
        const char* registered;
        const char* allotted;
        Gate expected;
    };
    const std::array cases{
        Case{"held before anything else", "T", "", "2026-06-01", Gate::Held},
        Case{"hold flag not set", "F", "", "", Gate::NotRegistered},
        Case{"registered, not allotted", "", "2026-06-01", "  ", Gate::Found},
        Case{"registered and allotted", " ", "2026-06-01", "2026-06-02", Gate::AlreadyAllotted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting bound literals builds a row with the three column names the rules read,
        // without touching any table.
        const DbRow row = db().queryOne(QStringLiteral("select ? as fhold, ? as fregdate, ? as fallotdate"),
                                        {QLatin1String(c.hold), QLatin1String(c.registered),
                                         QLatin1String(c.allotted)});
        // The rules are tried in this order and the first that holds wins; otherwise the result is
        // Found. For "held before anything else", fhold "T" is Set, so the result is Held even
        // though the blank fregdate would also give NotRegistered.
        EXPECT_EQ(judgeCandidate(row,
                                 {{"fhold", StateTest::Set, Gate::Held},
                                  {"fregdate", StateTest::NotDone, Gate::NotRegistered},
                                  {"fallotdate", StateTest::Done, Gate::AlreadyAllotted}},
                                 Gate::Found),
                  c.expected);
    }
}

// A look-up that finds nobody is told apart from one that finds the candidate where no counter
// of this centre may serve him.
TEST_F(CandidateRowTest, ALookUpThatFoundNobodyNamesWhy)
{
    struct Case {
        const char* name;
        const char* change; // applied to candidate A3, seeded verified at Orlev
        const char* appNo;
        const char* testId;
        MissingCause expected;
    };
    const std::array cases{
        Case{"unknown number", "", "Z9", "", MissingCause::NoCandidate},
        Case{"keys of two candidates", "", "A3", "T1", MissingCause::NoCandidate},
        Case{"no record of the round", "delete from seatallot where fappno = 'A3'", "A3", "", MissingCause::NoCandidate},
        Case{"record cancelled", "update seatallot set fcanceldate = now() where fappno = 'A3'", "A3", "",
             MissingCause::NoCandidate},
        Case{"record of another type", "update seatallot set fcountype = 'TFW' where fappno = 'A3'", "A3", "",
             MissingCause::NoCandidate},
        Case{"record of another programme", "update seatallot set fmainsub = 'MCA' where fappno = 'A3'", "", "T3",
             MissingCause::NoCandidate},
        Case{"registered at the other centre", "update seatallot set fregplace = 'Daravuved' where fappno = 'A3'",
             "A3", "", MissingCause::OtherCentre},
        Case{"no rank", "update student set frank = null where app_no = 'A3'", "", "T3", MissingCause::NoRank},
        Case{"category missing from the master", "update student set fcatcode = 'ZZ' where app_no = 'A3'", "A3",
             "T3", MissingCause::CategoryMissing},
        Case{"other centre said before a missing category",
             "update student s join seatallot a on a.fappno = s.app_no set s.fcatcode = 'ZZ',"
             " a.fregplace = 'Daravuved' where s.app_no = 'A3'",
             "A3", "", MissingCause::OtherCentre},
    };
    // Only GM is added to the category master, so the 'ZZ' cases find their category missing.
    exec("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reseedA3({c.change});
        // Look-ups are for type GEN, programme BTECH and centre Orlev. A record that is cancelled,
        // of another type or of another programme gives NoCandidate. A record found at Daravuved
        // gives OtherCentre, and that cause is reported ahead of a missing category, as the last
        // case shows.
        EXPECT_EQ(whyNotFound(db(), QLatin1String(c.appNo), QLatin1String(c.testId),
                              {QStringLiteral("GEN"), QStringLiteral("BTECH"), QStringLiteral("Orlev")}),
                  c.expected);
    }
}

// The fee counter reads every uncancelled record of the programme group, of any type and centre;
// a record that holds a seat speaks for the candidate before one that does not, whichever is newer.
TEST_F(CandidateRowTest, ASeatLookUpThatFoundNobodyNamesWhy)
{
    struct Case {
        const char* name;
        const char* seat;  // applied to candidate A3's record, seeded verified at Orlev
        const char* other; // a second record of A3, or ""
        SeatMissingCause expected;
    };
    // This adds a second, newer and uncancelled record for A3, of another type and centre and
    // without a college, to test which record speaks for the candidate.
    constexpr auto kNewerWithoutSeat = "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                       " fregplace) values ('A3', 'T3', 10, 'BTECH', 'TFW', now(), 'Daravuved')";
    // A seat record is preferred over the newer record without a seat. Once the seat is cancelled
    // it drops out, leaving NoSeat.
    const std::array cases{
        Case{"no seat", "", "", SeatMissingCause::NoSeat},
        Case{"seat category missing", "update seatallot set fcollcode = '5001', fcatcode = 'ZZ'", "",
             SeatMissingCause::CategoryMissing},
        Case{"seat category missing beside a newer record without a seat",
             "update seatallot set fcollcode = '5001', fcatcode = 'ZZ'", kNewerWithoutSeat,
             SeatMissingCause::CategoryMissing},
        Case{"seat cancelled, a newer record without a seat",
             "update seatallot set fcollcode = '5001', fcatcode = 'ZZ', fcanceldate = now()", kNewerWithoutSeat,
             SeatMissingCause::NoSeat},
        Case{"seat of another programme group", "update seatallot set fcollcode = '5001', fmainsub = 'MCA'", "",
             SeatMissingCause::NoCandidate},
        Case{"no rank", "update student set frank = null where app_no = 'A3'", "", SeatMissingCause::NoRank},
        Case{"seat whose master rows are all there", "update seatallot set fcollcode = '5001', fcatcode = 'GM'", "",
             SeatMissingCause::NoCandidate},
    };
    exec("insert into mascategory(fcategory, fdescpn) values ('GM', 'General Merit')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seat change is applied first and then the optional second record; either may be "".
        reseedA3({c.seat, c.other});
        // Each case is checked by application number and by KESTO Id., so the cause does not
        // depend on which key was typed.
        EXPECT_EQ(whySeatNotFound(db(), QStringLiteral("A3"), QString(), QStringLiteral("BTECH")), c.expected);
        EXPECT_EQ(whySeatNotFound(db(), QString(), QStringLiteral("T3"), QStringLiteral("BTECH")), c.expected);
    }
    // A number with no student at all gives NoCandidate, whatever state A3 was left in.
    EXPECT_EQ(whySeatNotFound(db(), QStringLiteral("Z9"), QString(), QStringLiteral("BTECH")),
              SeatMissingCause::NoCandidate);
}

} // namespace
} // namespace counsel
