/*
 * Tests the splash screen's start-up on a live test database: each case seeds the control,
 * terminal and receipt tables, runs `FrmFlash::runStartup` with a fixed environment, and checks
 * the outcome, the labels, the fields copied into the `TerminalContext`, the main window's panels
 * and the messages the operator saw. `StartupTest::SetUp` resets the tables, context and settings.
 * Cases that loop call it again before each pass, so one case's changes to settings or rows cannot
 * reach the next. Start-up fills `m_terminal` and opens `m_connection` itself, and `TearDown` or
 * the loop closes that connection.
 */
#include "shell/frmflash.h"

#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace counsel::test {
namespace {

// Used both as the client id the environment reports and as the `fclientid` that
// `registerTerminal` writes, so start-up finds the seeded terminal row.
constexpr auto kTerminalId = "0A:1B:2C:3D:4E:5F";

class StartupTest : public DatabaseSuite {
protected:
    // Also called by hand at the top of each looped case. That clears the tables and rebuilds
    // settings from the test server's, so a wrong password or port set by one case is gone for the
    // next.
    void SetUp() override
    {
        startFromEmptyTables();
        m_terminal = TerminalContext{};
        m_settings = Settings{};
        m_settings.connection = database().settings();
        m_settings.institutionName = QStringLiteral("Orlev University");
        seedControl(QStringLiteral("GEN"));
    }
    // Start-up opens this connection itself, so it is closed here rather than left to the suite's
    // database.
    void TearDown() override { m_connection.close(); }

    // The terminal start-up fills, its settings and its connection: the client's own, not a suite's.
    TerminalContext m_terminal;
    Settings m_settings;
    Db m_connection;

    // Replaces the single control row. Most values are padded with spaces so the tests can tell
    // which fields start-up trims and which it keeps as stored. The count type is a parameter so a
    // case can make it blank.
    static void seedControl(const QString& countType)
    {
        db().exec(QStringLiteral("delete from control"));
        db().exec(QStringLiteral("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode, FUnivAdd1) "
                                        "values ('BTECH  ', ?, ' General Counselling ', ' 2026 ', ' 001 ', 'Main Road')"),
                         {countType});
    }
    // Registers the terminal under `kTerminalId`, the id `environment` reports, so start-up
    // matches this row.
    static void registerTerminal(const QString& name, const QString& place)
    {
        db().exec(QStringLiteral("insert into mascomp(fclientid, fhostname, fcompname, fcompplace) values (?, 'host', ?, ?)"),
                         {QString::fromLatin1(kTerminalId), name, place});
    }
    // Turns off the initial wait so start-up runs at once. The program folder sits one level below
    // the install root: `/opt/counsel/bin` is expected to give `installRoot` `/opt/counsel`.
    static FrmFlash::Environment environment()
    {
        FrmFlash::Environment env;
        env.initialWait = false;
        env.clientId = [] { return QString::fromLatin1(kTerminalId); };
        env.programFolder = QStringLiteral("/opt/counsel/bin");
        return env;
    }
    // Returns `<missing>` for an absent label, so a renamed label fails the comparison with a
    // readable value.
    static QString label(const FrmFlash& splash, const char* name)
    {
        const auto* l = splash.findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
};

TEST_F(StartupTest, RegisteredTerminalReachesTheLogin)
{
    registerTerminal(QStringLiteral("COUNTER 1"), QStringLiteral("DARAVUVED"));
    MessageRecorder messages;
    FrmFlash splash(m_terminal, m_settings, m_connection, environment());
    ASSERT_EQ(splash.runStartup(), FrmFlash::Outcome::Login) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(messages.texts().isEmpty());

    EXPECT_EQ(label(splash, "Label1(1)"), QStringLiteral("COUNSELLING (KESTO - 2026)"));
    EXPECT_EQ(label(splash, "LABELNAME"), QStringLiteral("Orlev University"));
    // The branch label is derived from the stored place: `DARAVUVED` becomes `Daravuved Center`,
    // while `compPlace` below keeps the stored text.
    EXPECT_EQ(label(splash, "lblbranch"), QStringLiteral("Daravuved Center"));
    EXPECT_EQ(m_terminal.compPlace, QStringLiteral("DARAVUVED"));
    EXPECT_EQ(m_terminal.compName, QStringLiteral("COUNTER 1"));
    // Unlike the year, university code and description, whose padded values come back trimmed (`
    // 2026 ` to `2026`).
    EXPECT_EQ(m_terminal.subCode, QStringLiteral("BTECH  ")) << "the programme is kept as stored";
    EXPECT_EQ(m_terminal.year, QStringLiteral("2026"));
    EXPECT_EQ(m_terminal.univCode, QStringLiteral("001"));
    EXPECT_EQ(m_terminal.counType, QStringLiteral("GEN"));
    EXPECT_EQ(m_terminal.counDesc, QStringLiteral("General Counselling"));
    EXPECT_EQ(m_terminal.univAdd1, QStringLiteral("Main Road"));
    // Empty because the seeded control row sets only `FUnivAdd1`.
    EXPECT_EQ(m_terminal.univAdd2, QString());
    EXPECT_EQ(m_terminal.installRoot, QStringLiteral("/opt/counsel"));
    EXPECT_EQ(m_terminal.clientId, QString::fromLatin1(kTerminalId));

    ASSERT_NE(splash.mainWindow(), nullptr);
    EXPECT_EQ(splash.mainWindow()->windowTitle(), QStringLiteral("Counselling Management System Orlev University"));
    EXPECT_EQ(splash.mainWindow()->panel(3)->text(), QStringLiteral("Version:") + clientVersion());
    // Panel 5 joins place and terminal name with " / ". The unregistered cases below expect " / "
    // when both are empty.
    EXPECT_EQ(splash.mainWindow()->panel(5)->text(), QStringLiteral("DARAVUVED / COUNTER 1"));
    EXPECT_FALSE(splash.mainWindow()->panel(1)->text().isEmpty());
}

TEST_F(StartupTest, UnregisteredTerminalStillReachesTheLogin)
{
    struct Case {
        const char* name;
        std::function<void()> seed;
        QString panel5;
    };
    // A missing row and a row with an empty place both give the not-registered branch label. The
    // second still shows its terminal name in panel 5 after an empty place.
    const std::array cases = {
        Case{"no terminal row", [] {}, QStringLiteral(" / ")},
        Case{"terminal row without a centre", [] { registerTerminal(QStringLiteral("SPARE"), QString()); },
             QStringLiteral(" / SPARE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the terminal rows here, since this loop does not call `SetUp` between cases.
        db().exec(QStringLiteral("delete from mascomp"));
        c.seed();
        MessageRecorder messages;
        FrmFlash splash(m_terminal, m_settings, m_connection, environment());
        ASSERT_EQ(splash.runStartup(), FrmFlash::Outcome::Login);
        EXPECT_EQ(label(splash, "lblbranch"), QStringLiteral("Client Not Registered!!. Contact Administrator"));
        EXPECT_EQ(splash.mainWindow()->panel(5)->text(), c.panel5);
    }
}

// Under the numbering per college and centre a centre whose first receipt numbers the office has
// not set is named at start-up, with the colleges it lacks ("college" for one, "colleges" for
// more), and start-up goes on.
TEST_F(StartupTest, ACentreWithoutFirstReceiptNumbersIsNamedAtStartUp)
{
    struct Case {
        const char* name;
        const char* univCode;
        const char* place;
        bool secondCollegeSet;
        QStringList expected;
    };
    // University code `049` selects numbering per college and centre, and `001` numbering by the
    // round's counter, which needs no `recstart` rows. With colleges 5001 and 5002 and a row for
    // 5002 only, the message names "college 5001". With no row it names "colleges 5001, 5002". The
    // row's centre is stored as `keshet`, yet the test expects it to count for the place `Keshet`.
    const std::array cases = {
        Case{"a centre of the defaults", "049", "DARAVUVED", true, {}},
        Case{"a centre the office added", "049", "Keshet", true,
             {QStringLiteral("No first receipt number is set for the Keshet centre and college 5001. Fees "
                             "cannot be taken there until the office sets them (table recstart).")}},
        Case{"a centre the office added without any of its numbers", "049", "Keshet", false,
             {QStringLiteral("No first receipt number is set for the Keshet centre and colleges 5001, 5002. Fees "
                             "cannot be taken there until the office sets them (table recstart).")}},
        Case{"receipts numbered by the round's counter", "001", "Keshet", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds tables and settings. The connection is closed at the end of the pass so the
        // next start-up opens its own.
        SetUp();
        db().exec(QStringLiteral("update control set FUnivCode = ?"), {QLatin1String(c.univCode)});
        db().exec(QStringLiteral("insert into college(fcollcode, fcollname) values ('5001', 'A'), ('5002', 'B')"));
        if (c.secondCollegeSet)
            db().exec(QStringLiteral("insert into recstart values ('keshet', '5002', 60001)"));
        registerTerminal(QStringLiteral("COUNTER 1"), QLatin1String(c.place));
        MessageRecorder messages;
        FrmFlash splash(m_terminal, m_settings, m_connection, environment());
        ASSERT_EQ(splash.runStartup(), FrmFlash::Outcome::Login);
        EXPECT_EQ(messages.texts(), c.expected);
        m_connection.close();
    }
}

TEST_F(StartupTest, FatalConditionsEndTheClient)
{
    struct Case {
        const char* name;
        std::function<void(FrmFlash::Environment&, Settings&)> arrange;
        Messages::Icon icon;
        QString message;
    };
    // Each case ends the client with a non-zero exit code and exactly one message box with an
    // empty title. Messages are compared by prefix because some carry the server's text after the
    // expected start.
    const std::array cases = {
        Case{"blank counselling type", [](auto&, auto&) { seedControl(QStringLiteral("   ")); },
             Messages::Icon::Critical,
             QStringLiteral("Councelling type not defined!!")},
        Case{"terminal date a day off",
             [](auto& env, auto&) { env.today = [] { return QDate::currentDate().addDays(1); }; },
             Messages::Icon::Warning,
             QStringLiteral("System Date is not Matching with the Server Date")},
        Case{"no control row", [](auto&, auto&) { db().exec(QStringLiteral("delete from control")); },
             Messages::Icon::None, QStringLiteral("Error in control table")},
        Case{"wrong database password",
             [](auto&, auto& settings) { settings.connection.password = QStringLiteral("not the password"); },
             Messages::Icon::None, QStringLiteral("-2147217843  ")},
        Case{"database server unreachable", [](auto&, auto& settings) { settings.connection.port = 1; },
             Messages::Icon::Information, QStringLiteral("Change the Connection String")},
        // The connection string is right: the server answers, but its certificate is not one the
        // terminal's authority signed.
        Case{"server certificate of another authority",
             [](auto&, auto& settings) {
                 // The certificate case's expected message names the server by the test server's
                 // port, read through `testServerSettings`.
                 settings.connection.ca = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
             },
             Messages::Icon::Critical,
             QStringLiteral("The database server 127.0.0.1:%1 was refused: its certificate is not signed by the "
                            "certificate authority in database/ca (/etc/ssl/certs/ca-certificates.crt), which "
                            "database/tls verify-ca checks. Put in database/ca the file of the authority that signed "
                            "the server's certificate (the office's ca.pem).")
                 .arg(testServerSettings().port)},
        Case{"terminal without TLS at a server that requires it",
             [](auto&, auto& settings) { settings.connection.tls = DbTls::Off; }, Messages::Icon::None,
             QStringLiteral("-2147217843  Access denied")},
        Case{"program folder too short", [](auto& env, auto&) { env.programFolder = QStringLiteral("/a"); },
             Messages::Icon::None, QStringLiteral("5  Invalid procedure call or argument")},
        Case{"suspended terminal",
             [](auto&, auto&) { db().exec(QStringLiteral("update mascomp set fsuspend = 'T'")); },
             Messages::Icon::Critical, QStringLiteral("This terminal is suspended. Contact Administrator")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `SetUp` runs before `registerTerminal`, so `arrange` changes a fresh environment copy
        // and fresh `m_settings`. Cases such as the suspension update act on this pass's terminal
        // row.
        SetUp();
        registerTerminal(QStringLiteral("COUNTER 1"), QStringLiteral("Orlev"));
        FrmFlash::Environment env = environment();
        c.arrange(env, m_settings);
        MessageRecorder messages;
        FrmFlash splash(m_terminal, m_settings, m_connection, env);
        EXPECT_EQ(splash.runStartup(), FrmFlash::Outcome::Ended);
        EXPECT_NE(splash.exitCode(), 0);
        // Exactly one message: start-up stops at the first fatal condition rather than reporting
        // several.
        ASSERT_EQ(messages.requests().size(), 1) << messages.texts().join('|').toStdString();
        EXPECT_TRUE(messages.requests().front().text.startsWith(c.message))
            << messages.requests().front().text.toStdString();
        EXPECT_EQ(messages.requests().front().icon, c.icon);
        EXPECT_TRUE(messages.requests().front().title.isEmpty());
    }
}

} // namespace
} // namespace counsel::test
