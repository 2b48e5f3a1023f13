/*
 * Exercises the bulk second-round allotment against a test database: each test seeds candidates,
 * seat-matrix rows, entered options and usually a control row, runs BulkAllotment (or
 * BulkAllotmentStore for a single allotment, or the menu entry), then reads seatallot, seatmatrix,
 * student and control back. Looping tests truncate every table at the start of each case, so cases
 * never see each other's rows. The fixture helpers fill each row with defaults (GM category, G
 * reserve, first shift, BTECH, GEN quota) so a case names only what differs. The checks cover seat
 * choice by rank and priority, numbering, handing back earlier seats, passing candidates over,
 * repeat runs, failures, reconnection and the menu's permission and keyword gate.
 */
#include "allotment/bulkallotment.h"

#include "common/messages.h"
#include "common/settings.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace counsel {
namespace {

const QString kBtech = QStringLiteral("BTECH");
// Used both as the configured keyword and as the typed answer; the last test also expects it as
// the settings default when the environment variable is unset.
const QString kKeyword = QStringLiteral("BRISK7482");

// One seatmatrix row. pending is written to both the total and the pending columns with zero
// allotted, and the defaults match seatKey's defaults and the GM category that pending() reads.
struct Seat {
    QString college;
    QString branch;
    int pending = 1;
    QString reserve = QStringLiteral("G");
    QString shift = QStringLiteral("1st Shift");
    QString programme = QStringLiteral("BTECH");
    QString category = QStringLiteral("GM");
};

// One entoptions row. testId goes into fappno and branch into fdegree; status fills fseatstatus,
// null unless a case withdraws the option, for example with "2nd Round Not Interested".
struct Option {
    QString testId;
    QString college;
    QString branch;
    QVariant priority;
    QVariant status{};
};

// secondRoundRecord false seeds the candidate only at the Loaded stage, so he has no open
// second-round record; suspended is stored as fsuspend, where "T" passes him over and any other
// value, such as "F", does not.
struct Candidate {
    QString testId;
    QVariant rank;
    bool secondRoundRecord = true;
    QVariant suspended{};
};

// pending() splits this key on '/' into exactly four parts, so none of the parts may contain a
// slash.
QString seatKey(const QString& college, const QString& branch, const QString& reserve = QStringLiteral("G"),
                const QString& shift = QStringLiteral("1st Shift"))
{
    return college + QLatin1Char('/') + branch + QLatin1Char('/') + reserve + QLatin1Char('/') + shift;
}

class BulkAllotmentTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Every test runs with the terminal's counselling description set to the second round.
        terminal.counDesc = QStringLiteral("Second Round");
    }

    // "A" plus the last five characters of the test id; a shorter id is kept whole, so "T1" gives
    // "AT1" and "T001" gives "AT001".
    static QString appNo(const QString& testId) { return QStringLiteral("A") + testId.right(5); }

    // A candidate registered and verified for the round, with its open record unless the case
    // leaves it out.
    static void addCandidate(const Candidate& c)
    {
        // "T" marks the candidate both registered and verified.
        const QVariant flagged = QStringLiteral("T");
        test::seedCandidate(db(), {.appNo = appNo(c.testId),
                                   .testId = c.testId,
                                   .stage = c.secondRoundRecord ? test::Stage::Verified : test::Stage::Loaded,
                                   .rank = c.rank,
                                   .counType = QStringLiteral("2ND"),
                                   .student = {{"fname", "NAME"}, {"fregister", flagged}, {"fverify", flagged},
                                               {"fsuspend", c.suspended}}});
    }
    static void addSeat(const Seat& s)
    {
        // Total and pending both start at s.pending and allotted at 0, so a row with pending 0 is
        // a full row.
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats) values (?, ?, ?, 'GEN', ?, ?, ?, ?, 0, ?)",
             {s.programme, s.college, s.branch, s.category, s.reserve, s.shift, s.pending, s.pending});
    }
    static void addOption(const Option& o)
    {
        exec("insert into entoptions(fappno, fcollcode, fdegree, fpriority, fseatstatus) values (?, ?, ?, ?, ?)",
             {o.testId, o.college, o.branch, o.priority, o.status});
    }
    static void setControl(const QVariant& allotNo)
    {
        // Calling this twice would leave two control rows; each looping case truncates first and
        // calls it at most once.
        exec("insert into control(fsubcode, fcountype, fallotno) values ('BTECH', '2ND', ?)", {allotNo});
    }

    // The seat each candidate's second-round record holds ("college/branch", "" when none).
    static std::map<QString, QString> seats()
    {
        // Keyed by test id. A second-round record with no college maps to an empty string, while a
        // candidate with no second-round record at all is absent, which is how the "no open
        // record" case tells the two apart.
        std::map<QString, QString> result;
        for (const DbRow& r : db().query(QStringLiteral(
                 "select fexamregno, fcollcode, fsubcode from seatallot where fcountype = '2ND'")))
            result[r["fexamregno"]] = r["fcollcode"].isEmpty() ? QString() : r["fcollcode"] + "/" + r["fsubcode"];
        return result;
    }
    static QString pending(const QString& key)
    {
        // Reads only the GM row, so seats of other categories under the same college, branch,
        // reserve and shift are ignored.
        const QStringList p = key.split(QLatin1Char('/'));
        return db().queryOne(QStringLiteral("select fpendseats from seatmatrix where fcollcode = ? and fsubcode = ?"
                                            " and freserve = ? and fshift = ? and fcatcode = 'GM'"),
                             {p[0], p[1], p[2], p[3]})["fpendseats"];
    }
    static QString controlNo()
    {
        // "(no row)" lets a case tell an absent control row from one holding null or zero.
        bool found = false;
        const DbRow r = db().queryOne(QStringLiteral("select fallotno from control"), {}, &found);
        return found ? r["fallotno"] : QStringLiteral("(no row)");
    }
    // Every row the run could write, in a fixed order.
    static QStringList snapshot()
    {
        // Each table's columns are joined with '|', one string per row, sorted so two snapshots
        // compare equal only if nothing was written; concat_ws skips null columns.
        QStringList rows;
        for (const char* sql :
             {"select concat_ws('|', fregcode, fexamregno, fcountype, fcollcode, fsubcode, fallotno, fallotdate,"
              " fcanceldate, fcancelremarks, foldcollcode, foldsubcode) as r from seatallot order by fregcode",
              "select concat_ws('|', fcollcode, fsubcode, freserve, fshift, fpendseats, fallotseats, fcanseats) as r"
              " from seatmatrix order by 1",
              "select concat_ws('|', app_no, fcollcode) as r from student order by 1",
              "select concat_ws('|', fallotno) as r from control"})
            for (const DbRow& r : db().query(QLatin1String(sql)))
                rows << r["r"];
        return rows;
    }

    // With no list given, status texts are dropped; otherwise each text the run reports is
    // appended in order.
    BulkRunSummary runBulk(QStringList* progress = nullptr)
    {
        BulkAllotment run(connection, [progress](const QString& text) {
            if (progress)
                *progress << text;
        });
        return run.run();
    }
};

// Who gets which seat, and what stays pending.
struct SeatCase {
    // expectedSeats uses the seats() form, including "" for a candidate left without a seat;
    // expectedPending maps seatKey keys to the pending count read by pending().
    const char* name;
    std::vector<Candidate> candidates;
    std::vector<Seat> seats;
    std::vector<Option> options;
    std::map<QString, QString> expectedSeats;
    std::map<QString, QString> expectedPending;
};

TEST_F(BulkAllotmentTest, GivesEachCandidateTheFirstOptionWithAGeneralMeritSeat)
{
    const QString c1 = seatKey("C001", "CS"), c2 = seatKey("C002", "CS"), c3 = seatKey("C003", "CS"),
                  c4 = seatKey("C004", "CS");
    // In "equal ranks competing for one seat" T2 and his option are inserted first, yet T1 gets
    // C001 and T2 falls to C002, so insertion order does not break the tie. In "seats of another
    // reservation…" every C001 row that differs in reserve, shift or programme keeps its 2 seats
    // and T1 moves on to C002.
    const std::vector<SeatCase> cases = {
        {"first option with a seat",
         {{"T1", 1}},
         {{"C001", "CS", 1}, {"C002", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T1", "C002", "CS", 2}},
         {{"T1", "C001/CS"}},
         {{c1, "0"}, {c2, "1"}}},
        {"a full row is passed over",
         {{"T1", 1}},
         {{"C001", "CS", 0}, {"C002", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T1", "C002", "CS", 2}},
         {{"T1", "C002/CS"}},
         {{c1, "0"}, {c2, "0"}}},
        {"seats of another reservation, shift or programme are not the row taken",
         {{"T1", 1}},
         {{"C001", "CS", 0},
          {"C001", "CS", 2, "H"},
          {"C001", "CS", 2, "G", "2nd Shift"},
          {"C001", "CS", 2, "G", "1st Shift", "MCA"},
          {"C002", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T1", "C002", "CS", 2}},
         {{"T1", "C002/CS"}},
         {{c1, "0"}, {seatKey("C001", "CS", "H"), "2"}, {seatKey("C001", "CS", "G", "2nd Shift"), "2"}, {c2, "0"}}},
        {"equal ranks: each candidate allotted once, his later options never taken",
         {{"T1", 5}, {"T2", 5}},
         {{"C001", "CS", 1}, {"C002", "CS", 1}, {"C003", "CS", 1}, {"C004", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T2", "C002", "CS", 1}, {"T1", "C003", "CS", 2}, {"T2", "C004", "CS", 2}},
         {{"T1", "C001/CS"}, {"T2", "C002/CS"}},
         {{c1, "0"}, {c2, "0"}, {c3, "1"}, {c4, "1"}}},
        {"equal ranks competing for one seat: the other gets his next option",
         {{"T2", 5}, {"T1", 5}},
         {{"C001", "CS", 1}, {"C002", "CS", 1}},
         {{"T2", "C001", "CS", 1}, {"T1", "C001", "CS", 1}, {"T2", "C002", "CS", 2}, {"T1", "C002", "CS", 2}},
         {{"T1", "C001/CS"}, {"T2", "C002/CS"}},
         {{c1, "0"}, {c2, "0"}}},
        {"better rank first",
         {{"T9", 2}, {"T1", 3}},
         {{"C001", "CS", 1}, {"C002", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T1", "C002", "CS", 2}, {"T9", "C001", "CS", 1}},
         {{"T9", "C001/CS"}, {"T1", "C002/CS"}},
         {{c1, "0"}, {c2, "0"}}},
        {"options withdrawn as not interested are never considered",
         {{"T1", 1}, {"T2", 2}},
         {{"C001", "CS", 2}, {"C002", "CS", 2}},
         {{"T1", "C001", "CS", 1, "2nd Round Not Interested"},
          {"T1", "C002", "CS", 2},
          {"T2", "C001", "CS", 1, "2nd Round Not Interested"}},
         {{"T1", "C002/CS"}, {"T2", ""}},
         {{c1, "2"}, {c2, "1"}}},
        {"a candidate without an open second-round record takes nothing",
         {{"T1", 1, false}, {"T2", 2}},
         {{"C001", "CS", 1}},
         {{"T1", "C001", "CS", 1}, {"T2", "C001", "CS", 1}},
         {{"T2", "C001/CS"}},
         {{c1, "0"}}},
        {"every option full: nobody allotted",
         {{"T1", 1}},
         {{"C001", "CS", 0}},
         {{"T1", "C001", "CS", 1}},
         {{"T1", ""}},
         {{c1, "0"}}},
    };
    for (const SeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables and a control number of 0, so the count of issued
        // numbers equals the count of seats allotted.
        database().truncateAll();
        setControl(0);
        for (const Candidate& candidate : c.candidates)
            addCandidate(candidate);
        for (const Seat& seat : c.seats)
            addSeat(seat);
        for (const Option& option : c.options)
            addOption(option);

        const BulkRunSummary summary = runBulk();

        EXPECT_EQ(seats(), c.expectedSeats);
        for (const auto& [key, value] : c.expectedPending)
            EXPECT_EQ(pending(key), value) << key.toStdString();
        // Derived from the expected map: one per non-empty seat, for example 2 in the equal-rank
        // cases and 0 when every option is full.
        int allotted = 0;
        for (const auto& [id, seat] : c.expectedSeats)
            allotted += seat.isEmpty() ? 0 : 1;
        EXPECT_EQ(summary.allotted, allotted);
        // Control starts at 0 and each allotment spends one number, so the stored number must
        // equal the allotted count.
        EXPECT_EQ(controlNo(), QString::number(allotted));
        // Whatever the case, no seat-matrix row may be driven below zero pending.
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) as n from seatmatrix where fpendseats < 0"))["n"],
                  "0");
    }
}

TEST_F(BulkAllotmentTest, IssuesNumbersFromTheControlRow)
{
    // A null stored number starts issuing at 1 and a stored 42 continues at 43; with no control
    // row a fixed base is used and no control row is created, so controlNo stays "(no row)".
    const struct {
        const char* name;
        std::optional<QVariant> stored; // nullopt: no control row
        QStringList numbers;
        QString control;
    } cases[] = {
        {"null number", QVariant(), {"1", "2", "3"}, "3"},
        {"42 stored", QVariant(42), {"43", "44", "45"}, "45"},
        {"no control row", std::nullopt, {"2640000", "2640001", "2640002"}, "(no row)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        if (c.stored)
            setControl(*c.stored);
        // Three candidates ranked 1 to 3 all choosing C001, which has 5 seats, so all three are
        // allotted and the numbers, read in rank order, must run consecutively.
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("T%1").arg(i);
            addCandidate({id, i});
            addOption({id, "C001", "CS", 1});
        }
        addSeat({"C001", "CS", 5});

        const BulkRunSummary summary = runBulk();

        QStringList numbers;
        for (const DbRow& r : db().query(QStringLiteral(
                 "select fallotno from seatallot where fcountype = '2ND' order by frank")))
            numbers << r["fallotno"];
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(controlNo(), c.control);
        // lastAllotNo is the last number issued, for example 45 when 42 was stored.
        EXPECT_EQ(QString::number(summary.lastAllotNo), c.numbers.last());
    }
}

TEST_F(BulkAllotmentTest, WritesTheRecordTheSeatAndTheCandidate)
{
    setControl(42);
    addCandidate({"T1", 1});
    addSeat({"C001", "CS", 3});
    // Before the run the row holds 10 total, 7 allotted and 3 pending; the record must copy these
    // pre-allotment figures, and the matrix then moves to 2 pending and 8 allotted.
    exec("update seatmatrix set ftotseats = 10, fallotseats = 7");
    addOption({"T1", "C001", "CS", 1});

    runBulk();

    const DbRow r = db().queryOne(QStringLiteral(
        "select fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotno, fallotuser, fallotterm,"
        " fstotseats, fsallotseats, fspendseats, foldcollcode, foldsubcode, fallotdate"
        " from seatallot where fexamregno = 'T1'"));
    const std::vector<std::pair<const char*, QString>> expected = {
        {"fcollcode", "C001"}, {"fsubcode", "CS"},      {"fquota", "GEN"},      {"fcatcode", "GM"},
        {"freserve", "G"},     {"fshift", "1st Shift"}, {"fallotno", "43"},     {"fallotuser", "online"},
        {"fallotterm", "ORLEV"}, {"fstotseats", "10"},  {"fsallotseats", "7"},  {"fspendseats", "3"},
    };
    for (const auto& [column, value] : expected)
        EXPECT_EQ(r[QLatin1String(column)], value) << column;
    // With no earlier seat, the old-college columns stay null rather than empty.
    EXPECT_TRUE(r.isNull(QStringLiteral("foldcollcode")));
    EXPECT_TRUE(r.isNull(QStringLiteral("foldsubcode")));
    // The run fills the allotment date; only its presence is checked, not its value.
    EXPECT_FALSE(r["fallotdate"].isEmpty());
    const DbRow m = db().queryOne(QStringLiteral("select fpendseats, fallotseats from seatmatrix"));
    EXPECT_EQ(m["fpendseats"], "2");
    EXPECT_EQ(m["fallotseats"], "8");
    EXPECT_EQ(db().queryOne(QStringLiteral("select fcollcode from student where fexamregno = 'T1'"))["fcollcode"],
              "C001");
}

TEST_F(BulkAllotmentTest, HandsAnEarlierPaidSeatBackToTheGeneralMeritRow)
{
    setControl(0);
    addCandidate({"T1", 1});
    // An earlier GEN-round record at C009/EE held under category SC and reserve H, with a receipt
    // date, so the seat counts as paid and is handed back when the second-round seat is taken.
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fcollcode, fsubcode, fcatcode,"
         " freserve, fallotdate, frecdate) values (?, 'T1', 1, 'BTECH', 'GEN', 'C009', 'EE', 'SC', 'H',"
         " '2025-06-01', '2025-06-02')",
         {appNo("T1")});
    addSeat({"C009", "EE", 0});
    // The GM row's cancelled count starts as null; the check below expects 1, so null counts as
    // zero before the increment.
    exec("update seatmatrix set fcanseats = null");
    // A C009/EE SC row with 4 pending; it must stay at 4, showing the seat goes back to the GM row
    // even though it was held under SC.
    addSeat({"C009", "EE", 4, "H", "1st Shift", "BTECH", "SC"});
    addSeat({"C001", "CS", 1});
    addOption({"T1", "C001", "CS", 1});

    runBulk();

    const DbRow earlier = db().queryOne(QStringLiteral(
        "select fcanceluser, fcancelterm, fcancelremarks, fcanceldate from seatallot where fcountype = 'GEN'"));
    EXPECT_EQ(earlier["fcanceluser"], "online");
    EXPECT_EQ(earlier["fcancelterm"], "ORLEV");
    EXPECT_EQ(earlier["fcancelremarks"], "2ND ROUND SEAT SELECTED");
    EXPECT_FALSE(earlier["fcanceldate"].isEmpty());
    // The GM row moves from 0 to 1 pending and its cancelled count from null to 1.
    const DbRow back = db().queryOne(QStringLiteral(
        "select fpendseats, fcanseats from seatmatrix where fcollcode = 'C009' and fcatcode = 'GM'"));
    EXPECT_EQ(back["fpendseats"], "1");
    EXPECT_EQ(back["fcanseats"], "1");
    EXPECT_EQ(db().queryOne(QStringLiteral(
                  "select fpendseats from seatmatrix where fcollcode = 'C009' and fcatcode = 'SC'"))["fpendseats"],
              "4");
    // The new record keeps the college and branch of the seat it replaced.
    const DbRow record = db().queryOne(QStringLiteral(
        "select fcollcode, foldcollcode, foldsubcode from seatallot where fcountype = '2ND'"));
    EXPECT_EQ(record["fcollcode"], "C001");
    EXPECT_EQ(record["foldcollcode"], "C009");
    EXPECT_EQ(record["foldsubcode"], "EE");
}

// An allotment that cannot stand writes nothing at all: no earlier seat handed back, no seat
// taken, no number spent.
TEST_F(BulkAllotmentTest, AnAllotmentThatCannotStandWritesNothing)
{
    // Each case makes a single allotment fail for one reason; the outcome names the reason, and
    // the snapshot shows nothing was written.
    const struct {
        const char* name;
        int pending;
        bool secondRoundRecord;
        bool alreadyAllotted;
        BulkOutcome outcome;
    } cases[] = {
        {"no seat pending by the time it is locked", 0, true, false, BulkOutcome::NoSeat},
        {"no second-round record", 1, false, false, BulkOutcome::NoOpenRecord},
        {"second-round record allotted already", 1, true, true, BulkOutcome::NoOpenRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        setControl(7);
        addCandidate({"T1", 1, c.secondRoundRecord});
        // Giving the open second-round record a college, number and date makes it already
        // allotted, which the store reports as NoOpenRecord just as it does a missing record.
        if (c.alreadyAllotted)
            exec("update seatallot set fcollcode = 'C005', fsubcode = 'ME', fallotno = 3, fallotdate = now()"
                 " where fcountype = '2ND'");
        // A paid first-round GM seat at C009/EE, which a successful allotment would hand back; it
        // must stay in place when the allotment fails.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fcollcode, fsubcode, fcatcode,"
             " freserve, fallotdate, frecdate) values (?, 'T1', 1, 'BTECH', 'GEN', 'C009', 'EE', 'GM', 'G',"
             " '2025-06-01', '2025-06-02')",
             {appNo("T1")});
        addSeat({"C009", "EE", 0});
        addSeat({"C001", "CS", c.pending});
        // Taken after all seeding so any write by the failed allotment, including the control
        // number 7, would show as a difference.
        const QStringList before = snapshot();

        // Calls the store directly rather than through a run, so the outcome of one allotment can
        // be checked on its own; kNumberWithoutControl is the fallback number passed in.
        const BulkResult result = BulkAllotmentStore(connection).allot(
            {"T1", appNo("T1"), 1, "NAME", "C001", "CS", 1, 1, 1}, BulkAllotment::kNumberWithoutControl);

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(snapshot(), before);
    }
}

// A candidate who cannot hold a second-round seat is passed over, writes nothing, and the
// next candidate gets the seat he would have taken; each is counted once, whatever his options.
TEST_F(BulkAllotmentTest, PassesOverSuspendedCandidatesAndHoldersOfAnUnpaidSeat)
{
    // When a candidate is both suspended and holding an unpaid seat, only the suspension is
    // counted and named. A paid or cancelled earlier seat, a first-round record that was never
    // allotted, or a suspension flag other than "T" all let T1 be allotted.
    const struct {
        const char* name;
        QVariant suspended;
        QVariant earlierAllotted; // the first-round record's allotment date
        QVariant earlierPaid;     // its receipt date
        QVariant earlierCancelled;
        bool passedOver;
        const char* message;
    } cases[] = {
        {"suspended", "T", {}, {}, {}, true, "Completed!!\n\nNot allotted, suspended: 1\nT1"},
        {"holds an unpaid first-round seat", {}, "2025-06-01", {}, {}, true,
         "Completed!!\n\nNot allotted, still holding an unpaid seat: 1\nT1"},
        {"suspended and holding an unpaid seat", "T", "2025-06-01", {}, {}, true,
         "Completed!!\n\nNot allotted, suspended: 1\nT1"},
        {"first-round seat paid: handed back, allotted", {}, "2025-06-01", "2025-06-02", {}, false, "Completed!!"},
        {"unpaid first-round seat cancelled: allotted", {}, "2025-06-01", {}, "2025-06-03", false, "Completed!!"},
        {"first-round record never allotted: allotted", {}, {}, {}, {}, false, "Completed!!"},
        {"suspension flag of another value: allotted", "F", {}, {}, {}, false, "Completed!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        connection.open(database().settings());
        setControl(0);
        addCandidate({"T1", 1, true, c.suspended});
        addCandidate({"T2", 2});
        // When no earlier allotment date is given, the first-round record also gets no college,
        // branch or category, so it reads as never allotted.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fcollcode, fsubcode, fcatcode,"
             " freserve, fshift, fallotdate, frecdate, fcanceldate) values (?, 'T1', 1, 'BTECH', 'GEN', ?, ?, ?,"
             " 'G', '1st Shift', ?, ?, ?)",
             {appNo("T1"), c.earlierAllotted.isNull() ? QVariant() : QVariant("C009"),
              c.earlierAllotted.isNull() ? QVariant() : QVariant("EE"),
              c.earlierAllotted.isNull() ? QVariant() : QVariant("GM"), c.earlierAllotted, c.earlierPaid,
              c.earlierCancelled});
        // While the earlier seat still stands, the student row carries its college, so the closing
        // check that every standing seat is the student's college holds for the passed-over
        // candidate too.
        if (!c.earlierAllotted.isNull() && c.earlierCancelled.isNull())
            exec("update student set fcollcode = 'C009' where fexamregno = 'T1'");
        addSeat({"C009", "EE", 0});
        addSeat({"C001", "CS", 1});
        addSeat({"C002", "CS", 1});
        addOption({"T1", "C001", "CS", 1});
        addOption({"T1", "C002", "CS", 2});
        addOption({"T2", "C001", "CS", 1});

        // T1 has two options and T2 one, both on C001 with one seat each in C001 and C002.
        const BulkRunSummary summary = runBulk();

        // T1 passed over leaves his first choice to T2; T1 allotted takes it, and T2 has no other.
        const QString t1 = c.passedOver ? QString() : QStringLiteral("C001/CS");
        const QString t2 = c.passedOver ? QStringLiteral("C001/CS") : QString();
        EXPECT_EQ(seats(), (std::map<QString, QString>{{"T1", t1}, {"T2", t2}}));
        EXPECT_EQ(BulkRunMessage(summary), QString::fromLatin1(c.message));
        // A passed-over case adds exactly one to one of the two counters; an allotted case adds
        // none.
        EXPECT_EQ(summary.suspended + summary.unpaidSeatHeld, c.passedOver ? 1 : 0);
        EXPECT_EQ(pending(seatKey("C001", "CS")), "0");
        // C002 stays untouched either way: a passed-over T1 takes nothing, and an allotted T1 gets
        // his first option.
        EXPECT_EQ(pending(seatKey("C002", "CS")), "1");
        // No candidate holds two standing seats, and every standing seat is his college's.
        EXPECT_EQ(db().queryOne(QStringLiteral(
                      "select count(*) as n from (select fexamregno from seatallot where ifnull(fcanceldate,'') = ''"
                      " and ifnull(fallotdate,'') <> '' group by fexamregno having count(*) > 1) x"))["n"],
                  "0");
        EXPECT_EQ(db().queryOne(QStringLiteral(
                      "select count(*) as n from seatallot a join student s on s.fexamregno = a.fexamregno"
                      " where ifnull(a.fcanceldate,'') = '' and ifnull(a.fallotdate,'') <> ''"
                      " and ifnull(s.fcollcode,'') <> a.fcollcode"))["n"],
                  "0");
    }
}

// The closing message names at most a bounded number of candidates and counts the rest.
TEST_F(BulkAllotmentTest, TheClosingMessageCountsEveryCandidatePassedOver)
{
    // Checks one below, at and one above kNamedSkips suspended candidates, where only the last
    // case gets the " and 1 more" tail.
    const struct {
        const char* name;
        int suspended;
        const char* tail;
    } cases[] = {
        {"one below the named limit", BulkRunSummary::kNamedSkips - 1, ""},
        {"at the named limit", BulkRunSummary::kNamedSkips, ""},
        {"one above the named limit", BulkRunSummary::kNamedSkips + 1, " and 1 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        connection.open(database().settings());
        setControl(0);
        QStringList named;
        for (int i = 1; i <= c.suspended; ++i) {
            // Ids are zero-padded to three digits, so text order and rank order agree for the
            // named list built below.
            const QString testId = QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
            addCandidate({testId, i, true, "T"});
            addOption({testId, "C001", "CS", 1});
            // Only the first kNamedSkips ids are expected by name; any beyond are left to the
            // tail.
            if (named.size() < BulkRunSummary::kNamedSkips)
                named << testId;
        }
        addSeat({"C001", "CS", 1});

        const BulkRunSummary summary = runBulk();

        EXPECT_EQ(summary.suspended, c.suspended);
        EXPECT_EQ(BulkRunMessage(summary), QStringLiteral("Completed!!\n\nNot allotted, suspended: %1\n")
                                                   .arg(c.suspended)
                                               + named.join(QStringLiteral(", ")) + QLatin1String(c.tail));
        // Every candidate is suspended, so the only seat stays pending.
        EXPECT_EQ(pending(seatKey("C001", "CS")), "1");
    }
}

TEST_F(BulkAllotmentTest, ASecondRunOverTheSameOptionsChangesNothing)
{
    // The first run issues 11 to T1 for C001 and 12 to T2 for C002, handing back T2's paid C009
    // seat; the second run must allot none, spend no number and leave every row as it was.
    setControl(10);
    addCandidate({"T1", 1});
    addCandidate({"T2", 2});
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fcollcode, fsubcode, fcatcode,"
         " freserve, fallotdate, frecdate) values (?, 'T2', 2, 'BTECH', 'GEN', 'C009', 'EE', 'GM', 'G',"
         " '2025-06-01', '2025-06-02')",
         {appNo("T2")});
    addSeat({"C009", "EE", 0});
    addSeat({"C001", "CS", 5});
    addSeat({"C002", "CS", 5});
    addOption({"T1", "C001", "CS", 1});
    addOption({"T2", "C002", "CS", 1});
    addOption({"T2", "C001", "CS", 2});

    EXPECT_EQ(runBulk().allotted, 2);
    const QStringList afterFirst = snapshot();
    const BulkRunSummary second = runBulk();

    EXPECT_EQ(second.allotted, 0);
    EXPECT_EQ(snapshot(), afterFirst);
}

TEST_F(BulkAllotmentTest, NumbersIssuedBeforeAFailureAreNeverIssuedAgain)
{
    setControl(42);
    addCandidate({"T1", 1});
    addCandidate({"T2", 2});
    // A record of another programme already carries the second number: the second allotment
    // fails on it.
    exec("insert into seatallot(fappno, fexamregno, fmainsub, fcountype, fallotno) values ('X1', 'X1', 'MCA', 'GEN', 44)");
    addSeat({"C001", "CS", 5});
    addOption({"T1", "C001", "CS", 1});
    addOption({"T2", "C001", "CS", 1});

    EXPECT_THROW(runBulk(), DbError);

    // T1's allotment stands after the failure, so each allotment is committed on its own.
    EXPECT_EQ(seats()[QStringLiteral("T1")], "C001/CS");
    EXPECT_EQ(seats()[QStringLiteral("T2")], "");
    // T2's failed allotment leaves the control number at 43, the seat count at 4 of 5 and his
    // student row without a college.
    EXPECT_EQ(controlNo(), "43");
    EXPECT_EQ(pending(seatKey("C001", "CS")), "4");
    EXPECT_EQ(db().queryOne(QStringLiteral("select fcollcode from student where fexamregno = 'T2'"))["fcollcode"], "");
}

TEST_F(BulkAllotmentTest, ShowsEveryRowInTheStatusPanel)
{
    setControl(0);
    addCandidate({"T1", 1});
    addCandidate({"T2", 2});
    addSeat({"C001", "CS", 5});
    addOption({"T1", "C001", "CS", 1});
    addOption({"T1", "C001", "CS", 2});
    addOption({"T2", "C001", "CS", 1});

    QStringList progress;
    runBulk(&progress);

    // Each text is the test id, the total row count and the rows still to walk, counting down to
    // 0; T1's second option row is reported even though his first was already allotted.
    EXPECT_EQ(progress, (QStringList{"T1, 3, 2", "T1, 3, 1", "T2, 3, 0"}));
}

// Rows are read a block at a time; every row is walked once whatever the block boundary.
TEST_F(BulkAllotmentTest, WalksEveryRowAcrossBlocks)
{
    // Row counts either side of kBlockRows and exactly at it check that a block boundary neither
    // drops nor repeats a row.
    for (const int rows : {BulkAllotment::kBlockRows - 1, BulkAllotment::kBlockRows, BulkAllotment::kBlockRows + 1}) {
        SCOPED_TRACE(rows);
        database().truncateAll();
        setControl(0);
        addCandidate({"T1", 1});
        // T2 has no rank, and C001 has no seats, so no row allots anything and only the walking is
        // checked.
        addCandidate({"T2", QVariant()});
        addSeat({"C001", "CS", 0});
        QString sql = QStringLiteral("insert into entoptions(fappno, fcollcode, fdegree, fpriority) values ");
        for (int i = 0; i < rows; ++i)
            sql += QStringLiteral("%1('%2', 'C001', 'CS', null)").arg(i ? "," : "").arg(i % 2 ? "T1" : "T2");
        db().exec(sql);
        QStringList progress;
        const BulkRunSummary summary = runBulk(&progress);
        EXPECT_EQ(summary.rows, rows);
        ASSERT_EQ(progress.size(), rows);
        // With T2's unranked rows first, the last row walked belongs to T1 and its remaining count
        // is 0.
        EXPECT_EQ(progress.last(), QStringLiteral("T1, %1, 0").arg(rows));
        // A candidate without a rank comes first, as his options sort before every ranked one.
        EXPECT_TRUE(progress.first().startsWith(QStringLiteral("T2, ")));
    }
}

// A new connection midway (a lost link, or Re-Connect from the menu while the run lets the window
// work) goes on with the rows not yet walked, each walked once.
TEST_F(BulkAllotmentTest, GoesOnAfterANewConnectionMidway)
{
    // The hook runs once per row walked; 0 never matches, so that case never reopens, and 5
    // reopens after the last of the five rows.
    for (const int reopenAfter : {0, 1, 2, 4, 5}) {
        SCOPED_TRACE(reopenAfter);
        database().truncateAll();
        setControl(0);
        addCandidate({"T1", 1});
        addCandidate({"T2", 2});
        addCandidate({"T3", 3});
        addSeat({"C001", "CS", 0});
        addSeat({"C002", "CS", 1});
        addSeat({"C003", "CS", 1});
        addOption({"T1", "C001", "CS", 1});
        addOption({"T1", "C002", "CS", 2});
        addOption({"T2", "C002", "CS", 1});
        addOption({"T2", "C003", "CS", 2});
        addOption({"T3", "C003", "CS", 1});

        QStringList progress;
        int walked = 0;
        BulkAllotment run(
            connection, [&progress](const QString& text) { progress << text; },
            [this, &walked, reopenAfter] {
                if (++walked == reopenAfter)
                    connection.reopen();
            });
        const BulkRunSummary summary = run.run();

        // The outcome must match an undisturbed run: C001 is full so T1 takes C002, T2 then falls
        // to C003, and T3 finds C003 taken.
        EXPECT_EQ(progress, (QStringList{"T1, 5, 4", "T1, 5, 3", "T2, 5, 2", "T2, 5, 1", "T3, 5, 0"}));
        EXPECT_EQ(summary.allotted, 2);
        EXPECT_EQ(seats(), (std::map<QString, QString>{{"T1", "C002/CS"}, {"T2", "C003/CS"}, {"T3", ""}}));
    }
}

// The link breaks at the commit of one candidate's allotment, after the server kept it (its
// answer lost) or before the commit reached it: the run goes on, counts that candidate once and
// never issues his number again.
TEST_F(BulkAllotmentTest, ACommitWhoseAnswerWasLostDoesNotStopTheRun)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        database().truncateAll();
        setControl(0);
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("T%1").arg(i);
            addCandidate({id, i});
            addOption({id, "C001", "CS", 1});
        }
        addSeat({"C001", "CS", 5});

        int walked = 0;
        // No progress callback; the hook fires only at the first row walked and arranges for the
        // next commit, T1's, to fail either after the server kept it or before it arrived.
        BulkAllotment run(connection, {}, [this, &walked, kept] {
            if (++walked != 1)
                return;
            if (kept)
                connection.loseNextCommitAnswer();
            else
                connection.cutLinkBeforeNextCommit();
        });
        const BulkRunSummary summary = run.run();

        // Both ways T1 is counted once, numbers run 1, 2, 3 with none skipped or repeated, and
        // three of C001's five seats are taken.
        EXPECT_EQ(summary.allotted, 3);
        EXPECT_EQ(summary.lastAllotNo, 3);
        EXPECT_EQ(seats(), (std::map<QString, QString>{{"T1", "C001/CS"}, {"T2", "C001/CS"}, {"T3", "C001/CS"}}));
        EXPECT_EQ(db().queryOne(QStringLiteral("select group_concat(fallotno order by frank) from seatallot"))
                      .at(0),
                  QStringLiteral("1,2,3"));
        EXPECT_EQ(controlNo(), QStringLiteral("3"));
        EXPECT_EQ(pending("C001/CS/G/1st Shift"), QStringLiteral("2"));
    }
}

// The menu's run: the administrator's question, the keyword and the end messages.
TEST_F(BulkAllotmentTest, RunsOnlyForAnAdministratorWithTheKeyword)
{
    const QString question = QStringLiteral("Are you sure of proceeding for Second Round");
    const QString prompt = QStringLiteral("Enter Keyword");
    // Section "A" is refused before the question; "No" stops after it; the keyword must match
    // exactly, case and trailing blanks included; Cancel is refused even with the right text; and
    // with no options the run reports none after the keyword.
    const struct {
        const char* name;
        QString section;
        bool withOptions;
        std::vector<Messages::Reply> answers;
        QStringList texts;
        bool allotted;
    } cases[] = {
        {"not an administrator", "A", true, {}, {"Not Permitted!!"}, false},
        {"No to the question", "ADMIN", true, {{Messages::Answer::No, {}}}, {question}, false},
        {"keyword in another case", "ADMIN", true,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Ok, "brisk7482"}}, {question, prompt, "Invaid Key"}, false},
        {"keyword with a trailing blank", "ADMIN", true,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Ok, "BRISK7482 "}}, {question, prompt, "Invaid Key"}, false},
        {"keyword one short", "ADMIN", true,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Ok, "BRISK748"}}, {question, prompt, "Invaid Key"}, false},
        {"input cancelled", "ADMIN", true,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Cancel, "BRISK7482"}}, {question, prompt, "Invaid Key"},
         false},
        {"no options", "ADMIN", false,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Ok, "BRISK7482"}}, {question, prompt, "No Records found!!"},
         false},
        {"the keyword", "ADMIN", true,
         {{Messages::Answer::Yes, {}}, {Messages::Answer::Ok, "BRISK7482"}}, {question, prompt, "Completed!!"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        connection.open(database().settings());
        // Each case sets the keyword, so its value does not depend on the environment.
        settings.bulkAllotmentKeyword = kKeyword;
        terminal.userSection = c.section;
        setControl(0);
        addCandidate({"T1", 1});
        addSeat({"C001", "CS", 1});
        if (c.withOptions)
            addOption({"T1", "C001", "CS", 1});

        test::MessageRecorder recorder;
        for (const Messages::Reply& a : c.answers)
            recorder.answerNext(a.answer, a.input);
        // The panel starts with "role" so the check can tell whether the run wrote into it: only a
        // completed run adds the start text and one progress text per row.
        QStringList panel{"role"};
        RunOptionsEntryAllotment(formContext(), nullptr, [&panel](const QString& text) { panel << text; });

        EXPECT_EQ(recorder.texts(), c.texts);
        EXPECT_EQ(seats()[QStringLiteral("T1")], c.allotted ? "C001/CS" : "");
        // Once the keyword is asked, the question must default to No and the keyword input must be
        // secret.
        if (recorder.requests().size() > 1) {
            EXPECT_TRUE(recorder.requests()[0].defaultNo);
            EXPECT_TRUE(recorder.requests()[1].isInput);
            EXPECT_TRUE(recorder.requests()[1].secret);
        }
        if (c.allotted) {
            EXPECT_EQ(panel, (QStringList{"role", "Allotment Started...", "T1, 1, 0"}));
        } else if (c.texts.size() < 3 || c.texts.last() == QLatin1String("Invaid Key")) {
            EXPECT_EQ(panel, QStringList{"role"});
        }
    }
}

TEST_F(BulkAllotmentTest, TheMenuItemRunsItWithItsProgressInPanelSix)
{
    settings.bulkAllotmentKeyword = kKeyword;
    terminal.userSection = QStringLiteral("ADMIN");
    setControl(0);
    addCandidate({"T1", 1});
    addCandidate({"T2", 2});
    addSeat({"C001", "CS", 2});
    addOption({"T1", "C001", "CS", 1});
    addOption({"T2", "C001", "CS", 1});
    MdiMainMenu window(terminal, settings, connection);
    // Panel 6 is preset so the check shows the run replacing its text; it ends with the last
    // progress text, "T2, 2, 0", rather than a list.
    window.setPanelText(6, QStringLiteral("Operator"));
    test::MessageRecorder recorder;
    recorder.answerNext(Messages::Answer::Yes);
    recorder.answerNext(Messages::Answer::Ok, kKeyword);

    window.control(QStringLiteral("N36"))->trigger();

    EXPECT_EQ(recorder.texts().last(), "Completed!!");
    EXPECT_EQ(window.panel(6)->text(), "T2, 2, 0");
    EXPECT_EQ(seats(), (std::map<QString, QString>{{"T1", "C001/CS"}, {"T2", "C001/CS"}}));
}

TEST_F(BulkAllotmentTest, TheKeywordIsASettingWithItsDefault)
{
    // The environment variable overrides the built-in default; it is unset again at the end so no
    // later test sees the override.
    qunsetenv("COUNSEL_BULK_KEYWORD");
    EXPECT_EQ(Settings::load().bulkAllotmentKeyword, kKeyword);
    qputenv("COUNSEL_BULK_KEYWORD", "OTHERWORD");
    EXPECT_EQ(Settings::load().bulkAllotmentKeyword, "OTHERWORD");
    qunsetenv("COUNSEL_BULK_KEYWORD");
}

} // namespace
} // namespace counsel
