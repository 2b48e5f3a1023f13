/*
 * Runs the demo-data generator as a child process, loads the SQL script it prints into a test
 * database, and checks that the loaded round keeps the rules the counselling stages rely on.
 * runGenerator captures the generator's exit code, standard output and standard error. LoadedRound
 * pairs one such run with a fresh TestDatabase and loads the script only when the run succeeded.
 * RoundSuite builds one LoadedRound per fixture class before that suite's first test and shares it
 * through a static pointer, so tests in a suite see each other's writes and must undo them. The
 * fixtures pass different generator arguments, and the free tests at the end run the generator
 * directly to check photo output and argument refusal.
 */
#include "allotment/rankqueue.h"
#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "fees/feestore.h"
#include "shell/mdimainmenu.h"
#include "shell/permissions.h"

#include "support/testdatabase.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sodium.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace counsel {

using test::TestDatabase;

namespace {

// Result of one generator run; exitCode keeps -1 when the process never started or did not exit
// normally, so a crash can never read as success.
struct Generated {
    int exitCode = -1;
    QString script;
    QString errors;
};

Generated runGenerator(const QStringList& arguments)
{
    // Resolved against the test executable's own directory, so the generator must be built in
    // db/demo next to the test binary's parent directory.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../db/demo/counsel-demogen");
    QProcess process;
    process.start(program, arguments);
    Generated result;
    // On a start failure the script stays empty and exitCode stays -1, with the reason in errors
    // for the fixture's assertion to print.
    if (!process.waitForStarted(10000)) {
        result.errors = QStringLiteral("cannot start ") + program;
        return result;
    }
    // The wait's result is not checked; the exit code is copied only when Qt reports a normal
    // exit, so a crashed generator leaves -1.
    process.waitForFinished(120000);
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    // Both streams are read after the process ends; the whole script is held in memory as UTF-8
    // text.
    result.script = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Every caller asks for a count, sum, max or single column, so only the first value of the one
// returned row is read.
qlonglong number(Db& db, const QString& sql, const QVariantList& params = {})
{
    return db.queryOne(sql, params).at(0).toLongLong();
}

// A round generated and loaded once per suite; the tests only read it, except where they
// restore what they change.
class LoadedRound {
public:
    // tdb is built first, as it is declared first; the script is loaded only on exit code 0, so a
    // failed run leaves an unloaded database and every test fails in SetUp with the generator's
    // errors.
    explicit LoadedRound(const QStringList& arguments)
        : tdb(QStringLiteral("demo"))
    {
        generated = runGenerator(arguments);
        if (generated.exitCode == 0)
            test::runSqlScript(tdb.db(), generated.script);
    }

    TestDatabase tdb;
    Generated generated;
};

// One suite's round: `Suite::arguments()` are the generator's; each suite holds a round of its own.
template <class Suite>
class RoundSuite : public ::testing::Test {
protected:
    // Google Test calls this once before the suite's first test; since s_round is a static of each
    // template instance, FreshRound, MidRound and PaidRound never share a round.
    static void SetUpTestSuite() { s_round = new LoadedRound(Suite::arguments()); }
    static void TearDownTestSuite()
    {
        // Dropping the round here frees its database before the next suite generates its own.
        delete s_round;
        s_round = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes Google Test skip the test body, so no test queries a
        // database whose load never happened.
        ASSERT_EQ(s_round->generated.exitCode, 0) << s_round->generated.errors.toStdString();
    }
    static Db& db() { return s_round->tdb.db(); }
    static const QString& script() { return s_round->generated.script; }
    // Each statement counts the rows that break a rule of the generated round: none may.
    static void expectNoRows(std::initializer_list<const char*> counts)
    {
        // The statement itself is the failure message, so a broken rule names the query that found
        // it.
        for (const char* sql : counts)
            EXPECT_EQ(number(db(), QLatin1String(sql)), 0) << sql;
    }
    // Each statement counts the rows of a kind the round must hold for the tests to mean something.
    static void expectSomeRows(std::initializer_list<const char*> counts)
    {
        for (const char* sql : counts)
            EXPECT_GT(number(db(), QLatin1String(sql)), 0) << sql;
    }

    // One pointer per Suite type, because each instantiation of the template gets its own static
    // inline member.
    static inline LoadedRound* s_round = nullptr;
};

// Curiously recurring template: RoundSuite reads FreshRound::arguments() to generate this suite's
// round.
class FreshRound : public RoundSuite<FreshRound> {
public:
    static QStringList arguments()
    {
        // No --state is given, so this round is in the generator's default state, which the tests
        // below treat as before any registration.
        return {QStringLiteral("--candidates"), QStringLiteral("300"), QStringLiteral("--year"), QStringLiteral("2031")};
    }
};

TEST_F(FreshRound, ControlRowOpensTheGeneralRoundOfTheYear)
{
    // Asserting a single row first means the queryOne below reads the only control row, not an
    // arbitrary one.
    ASSERT_EQ(number(db(), QStringLiteral("select count(*) from control")), 1);
    const DbRow control = db().queryOne(QStringLiteral("select * from control"));
    EXPECT_EQ(control.value(QStringLiteral("fsubcode")), QStringLiteral("BTECH"));
    EXPECT_EQ(control.value(QStringLiteral("fcountype")), QStringLiteral("GEN"));
    EXPECT_EQ(control.value(QStringLiteral("fyear")), QStringLiteral("2031"));
    EXPECT_NE(control.value(QStringLiteral("FUnivCode")), QStringLiteral("049"));
    EXPECT_FALSE(control.value(QStringLiteral("FUnivAdd1")).isEmpty());
    EXPECT_FALSE(control.value(QStringLiteral("FUnivAdd2")).isEmpty());
    // The rank window 1 to 99999 covers exactly the range the next test requires every candidate's
    // rank to fall in.
    EXPECT_EQ(control.value(QStringLiteral("ffromrank")), QStringLiteral("1"));
    EXPECT_EQ(control.value(QStringLiteral("ftorank")), QStringLiteral("99999"));
    // Both counters start at 0; later suites compare fallotno with the highest allotment number
    // and frecno with the receipt count.
    EXPECT_EQ(control.value(QStringLiteral("fallotno")), QStringLiteral("0"));
    EXPECT_EQ(control.value(QStringLiteral("frecno")), QStringLiteral("0"));
    EXPECT_FALSE(control.value(QStringLiteral("fmessage")).isEmpty());
}

TEST_F(FreshRound, EveryCandidateIsRankedFindableAndUnregistered)
{
    // 300 is the --candidates value given in arguments().
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from student")), 300);
    // 300 distinct ranks among 300 candidates means ranks are unique and all inside the control
    // row's window.
    EXPECT_EQ(number(db(), QStringLiteral("select count(distinct frank) from student where frank between 1 and 99999")),
              300);
    // The stages' look-ups join the category; a candidate whose category is missing is never found.
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from student s inner join mascategory c "
                                          "on s.fcatcode = c.fcategory")),
              300);
    // Six-digit application numbers, no excluded categories, every stage flag unset and no
    // allotment records: a round before any counter work.
    expectNoRows({
        "select count(*) from student where app_no not regexp '^[0-9]{6}$' or fexamregno not like 'KE31%'",
        "select count(*) from student where fcatcode in ('SC', 'IN', 'SS')",
        "select count(*) from student where fregister is not null or fverify is not null or fcollcode is not null "
        "or ffeepaid is not null or fhold is not null or fsuspend is not null or fqueuesub is not null",
        "select count(*) from seatallot",
        "select count(*) from student where fsubcode not in ('BTECH', 'MCA') "
        "or fgender not in ('Male', 'Female', 'Transgender') or fph not in ('Yes', 'No') "
        "or flowincome not in ('Yes', 'No')",
    });
    // Nobody is registered and seatallot is empty, so the queue has no head, matching the flag
    // conditions MidRound's expectedHead spells out.
    EXPECT_FALSE(RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN")));
}

TEST_F(FreshRound, SeatMatrixIsWhollyOpenAndMatchesTheMasters)
{
    // Guards against a vacuous pass: the seat and document rules below mean nothing if the matrix
    // or the mandatory documents are empty.
    expectSomeRows({
        "select count(*) from seatmatrix where fmainsub = 'BTECH' and fshift = '1st Shift' "
        "and fcollcode in ('5001', '5002') and freserve in ('G', 'H')",
        "select count(*) from masdoc where fmainsub = 'BTECH' and instr(fcountype, 'GEN') > 0 "
        "and ifnull(fmandat, 'N') = 'Y'",
    });
    // A left join yields null on the master side when the referenced row is missing, so each null
    // counted marks a seat pointing at an unknown college, subject or category.
    expectNoRows({
        "select count(*) from seatmatrix where fpendseats <> ftotseats or fallotseats <> 0 or fcanseats <> 0 "
        "or fquota <> 'GEN'",
        "select count(*) from seatmatrix m left join college c on c.fcollcode = m.fcollcode "
        "left join subject b on b.fmainsub = m.fmainsub and b.fsubcode = m.fsubcode "
        "left join mascategory g on g.fcategory = m.fcatcode "
        "where c.fcollcode is null or b.fsubcode is null or g.fcategory is null",
        // Seat selection reads the fee of every seat it offers.
        "select count(*) from seatmatrix m left join coursefee f on f.fcollcode = m.fcollcode "
        "and f.fsubcode = m.fsubcode and f.fcatcode = m.fcatcode where f.ffee is null",
    });
    // Exactly one UPI bank row; PaidRound later requires an instrument to be of type U precisely
    // when its bank code is UPI.
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from masbank where fbankcode = 'UPI' and fbankname = 'UPI'")),
              1);
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from masstate where fstatename = 'Others'")), 1);
}

TEST_F(FreshRound, UsersSignInWithTheirNamesAsPasswords)
{
    // Each admin-section user's password is its own name; libsodium's verify returns 0 on a match
    // and -1 otherwise.
    for (const char* user : {"ADMIN", "QUENMAR"}) {
        const DbRow row =
            db().queryOne(QStringLiteral("select fpasswd, fsection from masuser where fusername = ?"), {QString::fromLatin1(user)});
        const QByteArray hash = row.value(QStringLiteral("fpasswd")).toUtf8();
        EXPECT_EQ(row.value(QStringLiteral("fsection")), QStringLiteral("ADMIN")) << user;
        // The stored value is a full libsodium string with its algorithm prefix, not a bare
        // digest.
        EXPECT_TRUE(hash.startsWith("$argon2id$")) << user;
        EXPECT_EQ(crypto_pwhash_str_verify(hash.constData(), user, qstrlen(user)), 0) << user;
        const QByteArray lower = QByteArray(user).toLower();
        // The lowercased name must fail, so the check proves verification is exact and would not
        // pass on any input.
        EXPECT_NE(crypto_pwhash_str_verify(hash.constData(), lower.constData(), size_t(lower.size())), 0) << user;
    }
    // The counter operator's password is stored in the shifted form, not as an argon2id hash like
    // the admin users'.
    const DbRow operatorRow = db().queryOne(
        QStringLiteral("select fpasswd, fsection, fpermission from masuser where fusername = 'OPERATOR1'"));
    // Each character of "OPERATOR1" shifted by its length, 9: 'O' + 9 = 'X', '1' + 9 = ':'.
    EXPECT_EQ(operatorRow.value(QStringLiteral("fpasswd")), QStringLiteral("XYN[J]X[:"));
    EXPECT_EQ(operatorRow.value(QStringLiteral("fsection")), QStringLiteral("COUNTER"));
    // N21 appears in this list and N43 does not, which is what the menu test expects to be enabled
    // and greyed for this operator.
    EXPECT_EQ(operatorRow.value(QStringLiteral("fpermission")), QStringLiteral("N2*N21*N22*N27*"));
}

// The supervisor signs in to a menu he can work with: every item of the main menu is his, so
// that the demo shows a supervisor at work and not a menu of greyed items.
TEST_F(FreshRound, TheSupervisorMayUseEveryItemOfTheMenu)
{
    // Only user and section are set; the menu and its permissions are worked out from these and
    // the suite's database.
    TerminalContext terminal;
    terminal.user = QStringLiteral("QUENMAR");
    terminal.userSection = QStringLiteral("ADMIN");
    Settings settings;
    MdiMainMenu window(terminal, settings, db(), QStringLiteral("/nonexistent"));
    ASSERT_TRUE(ApplyPermissions(window, QString()));
    int items = 0;
    // Separators and exempt items are never greyed by permissions, so counting them would prove
    // nothing.
    for (QAction* control : window.menuControls()) {
        const QString name = control->objectName();
        if (control->isSeparator() || isPermissionExempt(name))
            continue;
        ++items;
        EXPECT_TRUE(control->isEnabled()) << name.toStdString() << " is greyed for QUENMAR";
    }
    // A lower bound keeps the loop from passing vacuously if the menu came back nearly empty.
    EXPECT_GT(items, 30);
    // The counter operator keeps his few items only.
    terminal.user = QStringLiteral("OPERATOR1");
    ASSERT_TRUE(ApplyPermissions(window, QString()));
    EXPECT_FALSE(window.control(QStringLiteral("N43"))->isEnabled());
    EXPECT_TRUE(window.control(QStringLiteral("N21"))->isEnabled());
}

TEST_F(FreshRound, TextsRoundTripExactly)
{
    // These flags fail the test if the data holds no such names or addresses, since the loop alone
    // would then pass trivially.
    bool accentedSeen = false;
    bool apostropheSeen = false;
    for (const DbRow& row : db().query(QStringLiteral("select fname, fadd1 from student"))) {
        const QString name = row.value(QStringLiteral("fname"));
        // Only names with one of these accented letters are checked, as those are the ones an
        // encoding slip would change.
        if (name.contains(QChar(0xEB)) || name.contains(QChar(0xE9)) || name.contains(QChar(0xEF))) {
            accentedSeen = true;
            // The name must appear in the script quoted and unaltered, so the generator writes
            // these letters as they are rather than escaping them.
            EXPECT_TRUE(script().contains(QLatin1Char('\'') + name + QLatin1Char('\''))) << name.toStdString();
            // A binary comparison matches bytes, so a count of 1 shows the text survived loading
            // exactly and that such names are unique.
            EXPECT_EQ(number(db(), QStringLiteral("select count(*) from student where binary fname = binary ?"), {name}),
                      1);
        }
        const QString address = row.value(QStringLiteral("fadd1"));
        if (address.contains(QLatin1Char('\''))) {
            apostropheSeen = true;
            QString quoted = address;
            // SQL doubles a quote inside a literal: an address a'b must appear in the script as
            // 'a''b'.
            quoted.replace(QLatin1String("'"), QLatin1String("''"));
            EXPECT_TRUE(script().contains(QLatin1Char('\'') + quoted + QLatin1Char('\''))) << address.toStdString();
        }
    }
    EXPECT_TRUE(accentedSeen);
    EXPECT_TRUE(apostropheSeen);
}

class MidRound : public RoundSuite<MidRound> {
public:
    static QStringList arguments()
    {
        // A round stopped partway through: some candidates seated, some held, suspended or still
        // waiting.
        return {QStringLiteral("--candidates"), QStringLiteral("400"), QStringLiteral("--state"),
                QStringLiteral("midround")};
    }

protected:
    // The head worked out from the flags themselves, without the server-kept queue column.
    static std::optional<QString> expectedHead(const QString& programme = QStringLiteral("BTECH"),
                                               const QString& counType = QStringLiteral("GEN"))
    {
        bool found = false;
        // A waiting candidate has no college, is registered and verified, is neither held nor
        // suspended, and holds an uncancelled allotment record for this programme and counselling
        // type; coalesce makes null and an empty text both count as unset, and only 'T' counts as
        // set.
        const DbRow row = db().queryOne(
            QStringLiteral("select s.app_no from student s where s.fsubcode = ? and coalesce(s.fcollcode, '') = '' "
                           "and coalesce(s.fregister, '') = 'T' and coalesce(s.fverify, '') = 'T' "
                           "and coalesce(s.fhold, '') <> 'T' and coalesce(s.fsuspend, '') <> 'T' "
                           "and exists (select 1 from seatallot a where a.fappno = s.app_no "
                           "and a.fexamregno = s.fexamregno and a.fmainsub = ? and a.fcountype = ? "
                           "and a.fcanceldate is null) order by s.frank limit 1"),
            {programme, programme, counType}, &found);
        // The out flag tells an empty result from a row, since queryOne returns a row either way.
        return found ? std::optional<QString>(row.value(QStringLiteral("app_no"))) : std::nullopt;
    }
    static std::optional<QString> queueHead()
    {
        // The queue's own answer, compared in the tests with the head the flags imply.
        const auto head = RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN"));
        return head ? std::optional<QString>(head->appNo) : std::nullopt;
    }
    static void setStudent(const QString& appNo, const QString& column, const QVariant& value)
    {
        // The column name is spliced into the SQL text, so callers must pass only fixed column
        // names; the value and key are bound.
        db().exec(QStringLiteral("update student set %1 = ? where app_no = ?").arg(column), {value, appNo});
    }
};

TEST_F(MidRound, StagesFollowRankOrderAndSeatCountsAgree)
{
    // A candidate counts as seated once fcollcode holds any non-empty text.
    const qlonglong seated =
        number(db(), QStringLiteral("select count(*) from student where coalesce(fcollcode, '') <> ''"));
    EXPECT_GT(seated, 0);
    // Seats allotted in the matrix add up to the seated candidates, so no seat was counted without
    // a candidate or the reverse.
    EXPECT_EQ(number(db(), QStringLiteral("select sum(fallotseats) from seatmatrix")), seated);
    // Every seated candidate holds one standing record with the seat and a unique allotment number.
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from student s inner join seatallot a "
                                          "on a.fappno = s.app_no and a.fexamregno = s.fexamregno "
                                          "and a.fcanceldate is null and a.fcollcode = s.fcollcode "
                                          "and a.fallotno is not null and a.fallotdate is not null "
                                          "and s.fregister = 'T' and s.fverify = 'T'")),
              seated);
    // The control counter stands at the last allotment number issued.
    EXPECT_EQ(number(db(), QStringLiteral("select max(fallotno) from seatallot")),
              number(db(), QStringLiteral("select fallotno from control")));
    // Joining on all seven seat columns and matching the total shows that every numbered allotment
    // names a seat that exists in the matrix.
    EXPECT_EQ(number(db(), QStringLiteral("select count(*) from seatallot a inner join seatmatrix m "
                                          "on m.fmainsub = a.fmainsub and m.fcollcode = a.fcollcode "
                                          "and m.fsubcode = a.fsubcode and m.fquota = a.fquota "
                                          "and m.fcatcode = a.fcatcode and m.freserve = a.freserve "
                                          "and m.fshift = a.fshift where a.fallotno is not null")),
              number(db(), QStringLiteral("select count(*) from seatallot where fallotno is not null")));
    // Seats went in rank order: nobody still waiting outranks a seated candidate.
    EXPECT_LT(number(db(), QStringLiteral("select max(frank) from student where coalesce(fcollcode, '') <> ''")),
              number(db(), QStringLiteral("select min(frank) from student where fsubcode = 'BTECH' "
                                          "and fregister = 'T' and coalesce(fcollcode, '') = ''")));
    // The round holds each state the queue must skip, so the queue tests meet real cases.
    expectSomeRows({
        "select count(*) from student where fregister = 'T' and fverify is null",
        "select count(*) from student s where fsuspend = 'T' and fregister is null and exists (select 1 from "
        "seatallot a where a.fappno = s.app_no and a.fcanceldate is not null and a.fallotno is not null)",
        "select count(*) from student where fhold = 'T' and fverify = 'T'",
    });
    // Pending seats equal total minus allotted on every matrix row.
    expectNoRows({
        "select count(*) from seatmatrix where fpendseats <> ftotseats - fallotseats",
        "select count(*) from seatallot where fregplace not in ('Orlev', 'Daravuved')",
    });
}

TEST_F(MidRound, QueueHeadIsTheBestRankedCandidateStillWaiting)
{
    const std::optional<QString> head = queueHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head, expectedHead());
    const DbRow headRow =
        db().queryOne(QStringLiteral("select frank from student where app_no = ?"), {*head});
    // The round holds held candidates ranked before the head, so the head test means something.
    EXPECT_GT(number(db(), QStringLiteral("select count(*) from student where fhold = 'T' and fregister = 'T' "
                                          "and fverify = 'T' and frank < ?"),
                     {headRow.value(QStringLiteral("frank")).toInt()}),
              0);
    // The full entry must carry the same rank and flags the student row holds.
    const auto full = RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->rank, headRow.value(QStringLiteral("frank")));
    EXPECT_EQ(full->fregister, QStringLiteral("T"));
    EXPECT_EQ(full->fverify, QStringLiteral("T"));
    EXPECT_TRUE(full->regPlace == QLatin1String("Orlev") || full->regPlace == QLatin1String("Daravuved"));
    EXPECT_TRUE(full->examRegNo.startsWith(QLatin1String("KE")));

    // This round seats only BTECH in the GEN round, so other programmes and counselling types have
    // no head.
    EXPECT_FALSE(RankQueue(db()).head(QStringLiteral("MCA"), QStringLiteral("GEN")));
    EXPECT_FALSE(RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("TFW")));
}

TEST_F(MidRound, QueueSkipsHeldSuspendedSeatedAndCancelledCandidates)
{
    const std::optional<QString> first = queueHead();
    ASSERT_TRUE(first);
    ASSERT_EQ(first, expectedHead());

    // After each step the queue has moved on to the candidate the flags themselves name.
    std::vector<std::optional<QString>> heads{first};
    // Returns whether any head remains, so the ASSERT around it stops the test once the queue runs
    // dry instead of dereferencing an empty head.
    const auto movedOn = [&heads]() {
        const std::optional<QString> next = queueHead();
        EXPECT_NE(next, heads.back());
        EXPECT_EQ(next, expectedHead());
        heads.push_back(next);
        return next.has_value();
    };
    // Holding the first head must move the queue to the next candidate in rank order.
    setStudent(*first, QStringLiteral("fhold"), QStringLiteral("T"));
    ASSERT_TRUE(movedOn());
    const std::optional<QString> second = heads.back();
    // Suspended with the other flags still set, so only the suspension keeps him out.
    setStudent(*second, QStringLiteral("fsuspend"), QStringLiteral("T"));
    ASSERT_TRUE(movedOn());
    const std::optional<QString> third = heads.back();
    // Giving the third a college makes him count as seated, which takes him out of the queue.
    setStudent(*third, QStringLiteral("fcollcode"), QStringLiteral("5001"));
    ASSERT_TRUE(movedOn());
    const std::optional<QString> fourth = heads.back();
    // The fourth's standing record is found by its registration code and cancelled, which breaks
    // the uncancelled-allotment condition of the queue.
    const QString fourthRecord =
        db().queryOne(QStringLiteral("select fregcode from seatallot where fappno = ? and fcanceldate is null"), {*fourth})
            .value(QStringLiteral("fregcode"));
    db().exec(QStringLiteral("update seatallot set fcanceldate = now() where fregcode = ?"), {fourthRecord});
    ASSERT_TRUE(movedOn());

    // Empty texts count as unset, exactly like null.
    setStudent(*third, QStringLiteral("fcollcode"), QStringLiteral(""));
    // Confirms the column now holds '' and not null, so the empty-text case is really exercised.
    ASSERT_EQ(number(db(), QStringLiteral("select count(*) from student where app_no = ? and fcollcode = ''"), {*third}), 1);
    EXPECT_EQ(queueHead(), third);
    setStudent(*second, QStringLiteral("fsuspend"), QStringLiteral(""));
    EXPECT_EQ(queueHead(), second);
    setStudent(*first, QStringLiteral("fhold"), QVariant());
    EXPECT_EQ(queueHead(), first);
    EXPECT_EQ(queueHead(), expectedHead());

    // Puts the shared round back as generated, with the cancellation undone and the empty texts
    // turned back into nulls, so later tests in the suite see the original data.
    db().exec(QStringLiteral("update seatallot set fcanceldate = null where fregcode = ?"), {fourthRecord});
    setStudent(*second, QStringLiteral("fsuspend"), QVariant());
    setStudent(*third, QStringLiteral("fcollcode"), QVariant());
    EXPECT_EQ(queueHead(), first);
}

// A midround round generated without --paid holds no receipts, no fee-paid flags and no
// instruments.
TEST_F(MidRound, HoldsNoFeesUnlessAsked)
{
    expectNoRows({
        "select count(*) from seatallot where frecno is not null or frecdate is not null or frecamount is not null",
        "select count(*) from student where ffeepaid is not null",
        "select count(*) from studfee",
    });
    EXPECT_EQ(number(db(), QStringLiteral("select frecno from control")), 0);
}

// A midround round in which part of the seated candidates paid at the fee counter.
class PaidRound : public RoundSuite<PaidRound> {
public:
    // 600 candidates with 60 percent of the standing seats paid at the fee counter.
    static QStringList arguments()
    {
        return {QStringLiteral("--candidates"), QStringLiteral("600"), QStringLiteral("--state"),
                QStringLiteral("midround"), QStringLiteral("--paid"), QStringLiteral("60"),
                QStringLiteral("--year"), QStringLiteral("2031")};
    }

protected:
    static qlonglong count(const char* sql) { return number(db(), QLatin1String(sql)); }
};

TEST_F(PaidRound, ReceiptsAreUniqueOnStandingSeatsAndTheCounterStandsAtTheHighest)
{
    // Receipts are counted on every allotment record; the later checks confine them to standing
    // seats.
    const qlonglong receipts = count("select count(*) from seatallot where frecno is not null");
    const qlonglong standingSeats =
        count("select count(*) from seatallot where fallotno is not null and fcanceldate is null");
    ASSERT_GT(receipts, 0);
    // Three in five of the standing seats, give or take the draw.
    EXPECT_GT(receipts * 100, standingSeats * 40) << receipts << " of " << standingSeats;
    EXPECT_LT(receipts * 100, standingSeats * 80) << receipts << " of " << standingSeats;
    // Distinct, smallest 1 and largest equal to the count together mean the receipts run 1 to N
    // without a gap or repeat.
    EXPECT_EQ(count("select count(distinct frecno) from seatallot where frecno is not null"), receipts);
    EXPECT_EQ(count("select min(cast(frecno as unsigned)) from seatallot where frecno is not null"), 1);
    EXPECT_EQ(count("select max(cast(frecno as unsigned)) from seatallot where frecno is not null"), receipts);
    // The control row's receipt counter equals the number of receipts issued.
    EXPECT_EQ(count("select frecno from control"), receipts);
    expectNoRows({
        // The number as the counter writes it: five digits at least.
        "select count(*) from seatallot where frecno is not null and frecno not regexp '^[0-9]{5,}$'",
        "select count(*) from seatallot where frecno is not null and (fallotno is null or fallotdate is null "
        "or fcanceldate is not null or frecdate is null or frecuser is null or frecterm is null "
        "or frecamount is null or frefamount <> 0)",
    });
}

TEST_F(PaidRound, InstrumentsArePaidAndSumToTheReceiptAmount)
{
    // Each receipt has one to three instruments, and the paid ones add up to the receipt amount.
    expectNoRows({
        "select count(*) from seatallot a where a.frecno is not null and "
        "(select count(*) from studfee f where f.fregcode = a.fregcode) not between 1 and 3",
        "select count(*) from seatallot a where a.frecno is not null and a.frecamount <> "
        "(select sum(f.famount) from studfee f where f.fregcode = a.fregcode and f.fpaid = 'T')",
        // Every instrument belongs to a receipt of its own candidate, is marked paid and names a
        // bank of the master as the fee form files it.
        "select count(*) from studfee f left join seatallot a on a.fregcode = f.fregcode "
        "and a.fappno = f.fappno and a.fexamregno = f.fexamregno and a.frecno is not null where a.fregcode is null",
        "select count(*) from studfee where ifnull(fpaid, '') <> 'T' or famount <= 0 "
        "or fddtype not in ('D', 'Q', 'U') or fdddate is null",
        "select count(*) from studfee f left join masbank b on b.fbankcode = f.fddbankcode "
        "where b.fbankcode is null or f.fddbank <> concat(b.fbankcode, ' - ', b.fbankname) "
        "or (f.fddtype = 'U') <> (f.fddbankcode = 'UPI')",
    });
    // No instrument held by two candidates: the fee counter refuses such a one.
    EXPECT_EQ(count("select count(*) from studfee"), count("select count(distinct fddno) from studfee"));
    // Both kinds of receipt occur: one instrument, and several with a UPI payment among them.
    expectSomeRows({
        "select count(*) from seatallot a where a.frecno is not null and "
        "(select count(*) from studfee f where f.fregcode = a.fregcode) = 1",
        "select count(distinct fregcode) from studfee where fddtype = 'U' and fregcode in "
        "(select fregcode from studfee group by fregcode having count(*) > 1)",
    });
}

TEST_F(PaidRound, FeePaidFlagAgreesWithTheStandingReceipt)
{
    EXPECT_GT(count("select count(*) from student where ffeepaid = 'T'"), 0);
    // The flag is set exactly when a standing receipt exists, and only for a seated, registered
    // and verified candidate.
    expectNoRows({
        "select count(*) from student s where (ifnull(s.ffeepaid, '') = 'T') <> exists "
        "(select 1 from seatallot a where a.fappno = s.app_no and a.fexamregno = s.fexamregno "
        "and a.fcanceldate is null and a.frecno is not null)",
        "select count(*) from student where ffeepaid = 'T' and (ifnull(fcollcode, '') = '' "
        "or ifnull(fverify, '') <> 'T' or ifnull(fregister, '') <> 'T')",
    });
}

TEST_F(PaidRound, ReceiptAmountIsTheFeeTheCounterAsks)
{
    // The fee is worked out again by the fee counter's own code for each receipt and must match
    // the stored amount.
    FeeStore store(db());
    int checked = 0;
    for (const DbRow& row :
         db().query(QStringLiteral("select fappno, fexamregno, frecamount from seatallot where frecno is not null"))) {
        const PayableFee payable = store.payableFee(row.value(QStringLiteral("fappno")),
                                                             row.value(QStringLiteral("fexamregno")),
                                                             QStringLiteral("BTECH"));
        ASSERT_TRUE(payable.found) << row.value(QStringLiteral("fappno")).toStdString();
        EXPECT_DOUBLE_EQ(payable.fee, row.value(QStringLiteral("frecamount")).toDouble())
            << row.value(QStringLiteral("fappno")).toStdString();
        ++checked;
    }
    // The count proves the loop reached every receipt, not just those the query happened to
    // return.
    EXPECT_EQ(checked, count("select count(*) from seatallot where frecno is not null"));
    // The staff wards' and the scholarship holders' fees are among them.
    EXPECT_GT(count("select count(*) from student where ffeepaid = 'T' and (flowincome = 'Yes' or fph = 'Yes')"), 0);
}

// Last in the suite: it adds a receipt.
TEST_F(PaidRound, TheFeeCounterCarriesOnAfterTheGeneratedReceipts)
{
    // The counter before the new receipt; the receipt must be numbered from it.
    const qlonglong highest = count("select frecno from control");
    bool found = false;
    // The best-ranked standing seat still unpaid, so the counter collects from someone the
    // generator left owing.
    const DbRow unpaid = db().queryOne(
        QStringLiteral("select fappno, fexamregno from seatallot where fallotno is not null and fcanceldate is null "
                       "and frecno is null order by frank limit 1"),
        {}, &found);
    ASSERT_TRUE(found);
    const QString appNo = unpaid.value(QStringLiteral("fappno"));
    const QString testId = unpaid.value(QStringLiteral("fexamregno"));
    FeeStore store(db());
    const PayableFee payable = store.payableFee(appNo, testId, QStringLiteral("BTECH"));
    ASSERT_TRUE(payable.found);

    // A single demand draft for the whole payable fee, with the bank written in the code-and-name
    // form the instrument rules require.
    Instrument draft;
    draft.type = QStringLiteral("D");
    draft.number = QStringLiteral("990001");
    draft.date = QDate(2031, 6, 2);
    draft.bank = QStringLiteral("SBIN - State Bank of India");
    draft.amount = qint64(payable.fee);
    const FeeResult result =
        store.collectFee(FeeEntry{appNo, testId, {draft}},
                         FeeRound{QStringLiteral("BTECH"), QStringLiteral("001"), QStringLiteral("OPERATOR1"),
                                           QStringLiteral("ORLEV-COUNTER-1"), QStringLiteral("COUNTER")});
    ASSERT_EQ(result.outcome, FeeOutcome::Saved);
    // The new receipt number follows the generated ones, the counter rises by one and receipt
    // numbers stay unique.
    EXPECT_EQ(result.receiptNo, FeeStore::nextReceiptNo(highest));
    EXPECT_EQ(count("select frecno from control"), highest + 1);
    EXPECT_EQ(count("select count(*) from seatallot where frecno is not null"),
              count("select count(distinct frecno) from seatallot where frecno is not null"));
}

// The share at its ends: none of the seats, and every standing seat.
TEST(PaidShare, NoneAndEveryStandingSeat)
{
    struct Case {
        const char* paid;
        bool everySeat;
    };
    // Each case generates and loads its own round, freed at the end of the iteration.
    for (const Case c : {Case{"0", false}, Case{"100", true}}) {
        SCOPED_TRACE(c.paid);
        LoadedRound round({QStringLiteral("--candidates"), QStringLiteral("200"), QStringLiteral("--state"),
                           QStringLiteral("midround"), QStringLiteral("--paid"), QLatin1String(c.paid)});
        ASSERT_EQ(round.generated.exitCode, 0) << round.generated.errors.toStdString();
        Db& db = round.tdb.db();
        const qlonglong standing = number(
            db, QStringLiteral("select count(*) from seatallot where fallotno is not null and fcanceldate is null"));
        ASSERT_GT(standing, 0);
        const qlonglong receipts = number(db, QStringLiteral("select count(*) from seatallot where frecno is not null"));
        // A share of 0 yields no receipts; a share of 100 yields one on each standing seat.
        EXPECT_EQ(receipts, c.everySeat ? standing : 0);
        // Fee-paid flags, the control counter and the registration codes with instruments all
        // agree with the receipt count.
        EXPECT_EQ(number(db, QStringLiteral("select count(*) from student where ffeepaid = 'T'")), receipts);
        EXPECT_EQ(number(db, QStringLiteral("select frecno from control")), receipts);
        EXPECT_EQ(number(db, QStringLiteral("select count(distinct fregcode) from studfee")), receipts);
    }
}

TEST(DemoGenerator, WritesPhotosForTheBestRankedCandidates)
{
    // The directory and the photos written into it are removed when it goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Generated generated = runGenerator({QStringLiteral("--candidates"), QStringLiteral("20"),
                                              QStringLiteral("--photos"), dir.path(),
                                              QStringLiteral("--photo-count"), QStringLiteral("3")});
    ASSERT_EQ(generated.exitCode, 0) << generated.errors.toStdString();
    // Captures the quoted relative path photos/NNNNNN.jpg, the six digits matching the application
    // number format.
    static const QRegularExpression photoPath(QStringLiteral("'(photos/([0-9]{6})\\.jpg)'"));
    QStringList paths;
    for (auto match = photoPath.globalMatch(generated.script); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        paths.append(m.captured(1));
    }
    // --photo-count 3 with 20 candidates must produce exactly three photo references in the
    // script.
    ASSERT_EQ(paths.size(), 3);
    for (const QString& path : paths) {
        const QImage photo(QDir(dir.path()).filePath(path));
        EXPECT_FALSE(photo.isNull()) << path.toStdString();
        // Each referenced file must load as an image of 120 by 150 pixels.
        EXPECT_EQ(photo.size(), QSize(120, 150)) << path.toStdString();
    }
    // Exactly three files are written, so no photo exists without a reference in the script.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/photos")).entryList(QDir::Files).size(), 3);
}

TEST(DemoGenerator, RefusesBadArguments)
{
    // No arguments, a non-numeric count, a count over the limit and an unknown state are each
    // refused with a non-zero exit.
    EXPECT_NE(runGenerator({}).exitCode, 0);
    EXPECT_NE(runGenerator({QStringLiteral("--candidates"), QStringLiteral("lots")}).exitCode, 0);
    EXPECT_NE(runGenerator({QStringLiteral("--candidates"), QStringLiteral("900001")}).exitCode, 0);
    EXPECT_NE(runGenerator({QStringLiteral("--candidates"), QStringLiteral("5"), QStringLiteral("--state"),
                            QStringLiteral("finished")})
                  .exitCode,
              0);
    const Generated ok = runGenerator({QStringLiteral("--candidates"), QStringLiteral("5")});
    EXPECT_EQ(ok.exitCode, 0) << ok.errors.toStdString();
    // A valid run's script ends by turning autocommit back on.
    EXPECT_TRUE(ok.script.trimmed().endsWith(QLatin1String("SET autocommit = 1;")));
}

TEST(DemoGenerator, RefusesAPaidShareOutsideZeroToHundred)
{
    struct Case {
        const char* paid;
        bool accepted;
    };
    // 0 and 100 are both accepted, so the range is inclusive; values just outside it and a
    // non-number are refused.
    for (const Case c : {Case{"-1", false}, Case{"0", true}, Case{"100", true}, Case{"101", false},
                         Case{"half", false}}) {
        const Generated generated = runGenerator({QStringLiteral("--candidates"), QStringLiteral("5"),
                                                  QStringLiteral("--state"), QStringLiteral("midround"),
                                                  QStringLiteral("--paid"), QLatin1String(c.paid)});
        // Acceptance is judged only by a zero exit code, and the generator's errors are printed on
        // a mismatch.
        EXPECT_EQ(generated.exitCode == 0, c.accepted) << c.paid << ": " << generated.errors.toStdString();
    }
}

} // namespace
} // namespace counsel
