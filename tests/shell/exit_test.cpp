// The client as a separate process: every end that start-up reaches on its own ends the
// process, with its code, once the box that announces it is answered.

#include "common/clientid.h"
#include "common/passwordhash.h"
#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/application.h"
#include "shell/clientend.h"
#include "shell/frmclientreg.h"
#include "shell/frmflash.h"
#include "shell/frmsignup.h"
#include "shell/mdimainmenu.h"
#include "shell/unknownwrites.h"
#include "common/errorbox.h"
#include "support/exposedsettings.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/waituntil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <csignal>
#include <functional>
#include <optional>

namespace counsel::test {
namespace {

// Long enough for a loaded machine to start the client and open a connection; a client that
// stays is stopped here and the case fails.
constexpr int kEndWithinMs = 30000;

// What an installation gives a client or an office script: an empty settings file in `folder`
// and the connection to `server`, TLS included.
QProcessEnvironment installationEnvironment(const QTemporaryDir& folder, const ConnectionSettings& server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString ini = folder.filePath(QStringLiteral("counsel.ini"));
    env.insert(QStringLiteral("COUNSEL_SETTINGS"), ini);
    EXPECT_TRUE(QFile(ini).open(QIODevice::WriteOnly));
    insertServerEnvironment(env, server);
    return env;
}

struct ClientRun {
    bool finished = false;
    int exitCode = -1;
    QStringList messages; // "icon<TAB>title<TAB>text" per box, in order
};

class ExitTest : public DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
        exec("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode) "
             "values ('BTECH', 'GEN', 'General Counselling', '2026', '001')");
    }

    static void exec(const char* sql, const QVariantList& params = {}) { db().exec(QLatin1String(sql), params); }

    static void registerThisTerminal(const QString& suspend)
    {
        exec("insert into mascomp(fclientid, fhostname, fcompname, fcompplace, fsuspend) values (?, 'host', "
             "'COUNTER 1', 'Orlev', ?)",
             {GetClientId(), suspend});
    }

    // A local port on which nothing listens.
    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    static ClientRun runClient(const std::function<void(QProcessEnvironment&)>& adjust)
    {
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("messages.txt"));
        QProcessEnvironment env = installationEnvironment(folder, database().settings());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QLatin1String(kMessageLogVariable), log);
        env.insert(QStringLiteral("COUNSEL_DB_CONNECT_TIMEOUT"), QStringLiteral("3"));
        env.insert(QStringLiteral("COUNSEL_PHOTO_ROOT"), folder.path());
        adjust(env);

        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(COUNSEL_BINARY), {});
        ClientRun run;
        if (!client.waitForStarted())
            return run;
        run.finished = client.waitForFinished(kEndWithinMs);
        if (!run.finished) {
            client.kill();
            client.waitForFinished();
        } else if (client.exitStatus() == QProcess::NormalExit) {
            run.exitCode = client.exitCode();
        }
        QFile file(log);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            run.messages = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }
};

TEST_F(ExitTest, EveryStartupEndEndsTheProcessWithItsCode)
{
    struct Case {
        const char* name;
        std::function<void()> seed;
        std::function<void(QProcessEnvironment&)> environment;
        const char* message; // icon, title and text of the last box
    };
    const auto unchanged = [](QProcessEnvironment&) {};
    const std::array cases = {
        Case{"database unreachable", [] {},
             [](QProcessEnvironment& env) {
                 env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(closedPort()));
             },
             "information\tCounselling Management System\tChange the Connection String"},
        Case{"no control row", [] { exec("delete from control"); }, unchanged,
             "none\tCounselling Management System\tError in control table"},
        Case{"counselling type blank", [] { exec("update control set fcountype = '   '"); }, unchanged,
             "critical\tCounselling Management System\tCouncelling type not defined!!"},
        Case{"terminal suspended", [] { registerThisTerminal(QStringLiteral("T")); }, unchanged,
             "critical\tCounselling Management System\tThis terminal is suspended. Contact Administrator"},
        Case{"port that cannot be read", [] {},
             [](QProcessEnvironment& env) { env.insert(QStringLiteral("COUNSEL_DB_PORT"), QStringLiteral("34x85")); },
             "critical\tCounselling Management System\tThe setting database/port (environment variable "
             "COUNSEL_DB_PORT) cannot be read. Correct it and start again."},
        Case{"negative read time-out", [] {},
             [](QProcessEnvironment& env) { env.insert(QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QStringLiteral("-5")); },
             "critical\tCounselling Management System\tThe setting database/readTimeout (environment variable "
             "COUNSEL_DB_READ_TIMEOUT) cannot be read. Correct it and start again."},
        Case{"settings file named but missing", [] {},
             [](QProcessEnvironment& env) {
                 env.insert(QStringLiteral("COUNSEL_SETTINGS"), QStringLiteral("/nonexistent/counsel-settings.ini"));
             },
             "critical\tCounselling Management System\tThe settings file /nonexistent/counsel-settings.ini that "
             "COUNSEL_SETTINGS names does not exist. Create it or correct COUNSEL_SETTINGS, and start again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        SetUp();
        c.seed();
        const ClientRun run = runClient(c.environment);
        ASSERT_TRUE(run.finished) << "the process stayed after: " << run.messages.join(QLatin1String(" | ")).toStdString();
        EXPECT_EQ(run.exitCode, kExitRefused);
        ASSERT_FALSE(run.messages.isEmpty());
        EXPECT_EQ(run.messages.last(), QLatin1String(c.message));
    }
}

TEST_F(ExitTest, APasswordFileOthersMayReadIsReportedOnceAndStartUpGoesOn)
{
    exec("delete from control");
    QString ini;
    const ClientRun run = runClient([&](QProcessEnvironment& env) {
        ini = env.value(QStringLiteral("COUNSEL_SETTINGS"));
        writeExposedSettings(ini);
    });
    ASSERT_TRUE(run.finished);
    // Start-up went on to the control row, the next condition that ends it.
    EXPECT_EQ(run.exitCode, kExitRefused);
    ASSERT_EQ(run.messages.size(), 2) << run.messages.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(run.messages.first(),
              QStringLiteral("warning\tCounselling Management System\tThe settings file %1 holds the database password "
                             "and other users can read it. Make it readable by its owner only.")
                  .arg(ini));
    EXPECT_FALSE(run.messages.join(QLatin1Char(' ')).contains(kExposedPassword));
    EXPECT_EQ(run.messages.last(), QLatin1String("none\tCounselling Management System\tError in control table"));
}

TEST_F(ExitTest, RefusedDatabaseLoginEndsTheProcessWithoutShowingThePassword)
{
    const QString wrong = QStringLiteral("Not-The-Password#1");
    const ClientRun run = runClient([&](QProcessEnvironment& env) { env.insert(QStringLiteral("COUNSEL_DB_PASSWORD"), wrong); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, kExitRefused);
    ASSERT_EQ(run.messages.size(), 1);
    EXPECT_TRUE(run.messages.first().startsWith(QLatin1String("none\tCounselling Management System\t-2147217843  ")))
        << run.messages.first().toStdString();
    EXPECT_FALSE(run.messages.first().contains(wrong));
}

// A signal that ends the client while it waits at the sign-in window ends the process with 128
// plus the signal's number, as in every other window: the sign-in window's own end (as if
// cancelled) does not change the code.
TEST_F(ExitTest, ASignalAtTheSignInWindowEndsTheProcessWithItsCode)
{
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"TERM, a logout or a shutdown", SIGTERM}, {"HUP", SIGHUP}, {"INT, Ctrl+C", SIGINT}};
    registerThisTerminal(QString());
    const auto otherSessions = [] {
        return db().queryOne(QStringLiteral("select count(*) as n from information_schema.processlist where db = ? "
                                            "and id <> connection_id()"),
                             {database().settings().database})
            .value(QStringLiteral("n"))
            .toInt();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] { return otherSessions() == 0; })) << "a client of a case before stayed";
        QTemporaryDir folder;
        QProcessEnvironment env = installationEnvironment(folder, database().settings());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QLatin1String(kMessageLogVariable), folder.filePath(QStringLiteral("messages.txt")));
        env.insert(QStringLiteral("COUNSEL_PHOTO_ROOT"), folder.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(COUNSEL_BINARY), {});
        ASSERT_TRUE(client.waitForStarted());
        // Its session is open once start-up has read the round: the sign-in window comes next,
        // and nothing before it but the start-up's own steps.
        ASSERT_TRUE(waitUntil([&] { return otherSessions() > 0 || client.waitForFinished(1); }));
        ASSERT_EQ(client.state(), QProcess::Running) << "the client ended before its sign-in window";
        ::kill(pid_t(client.processId()), c.signal);
        const bool ended = client.waitForFinished(kEndWithinMs);
        if (!ended) {
            client.kill();
            client.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the client stayed after the signal";
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << "it ended itself, the signal did not";
        EXPECT_EQ(client.exitCode(), kExitSignalled + c.signal);
    }
}

// A signal that comes while the loop is already ending for another reason (a start-up step it
// broke off ends the client as refused) still gives the process the signal's code, as the case
// above sees on a busy machine.
TEST(ClientEndCode, ASignalTheLoopNeverReadStillNamesTheEnd)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        std::optional<int> ended;
        ClientEnd end([&ended](int code) { ended = code; });
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(end.exitCode(kExitRefused), kExitSignalled + signal);
        EXPECT_FALSE(ended.has_value()) << "the loop has already ended";
    }
    EXPECT_EQ(ClientEnd([](int) {}).exitCode(kExitRefused), kExitRefused) << "no signal, the loop's own code";
}

// The login's ends, in the same process: each reaches the end of the client with its code
// (the separate-process cases above show that such an end ends the process).
class LoginEndTest : public DatabaseSuite {
protected:
    static constexpr auto kTerminalId = "0A:1B:2C:3D:4E:5F";

    void SetUp() override
    {
        startFromEmptyTables();
        exec("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode) "
             "values ('BTECH', 'GEN', 'General Counselling', '2026', '001')");
        exec("insert into masuser(fusername, fpasswd, fname, frole, fsection, fpermission) values "
             "('ADMIN', ?, 'Administrator', 'Admin', 'ADMIN', ''), ('OPER', ?, 'Operator', 'Operator', null, 'N2*')",
             {HashPassword(QStringLiteral("ADMIN")), HashPassword(QStringLiteral("Secret1"))});
        m_terminal = TerminalContext{};
        m_settings = Settings{};
        m_settings.connection = database().settings();
    }
    void TearDown() override { m_connection.close(); }

    // The client's terminal, settings and connection, which start-up and the login fill.
    TerminalContext m_terminal;
    Settings m_settings;
    Db m_connection;

    static void exec(const char* sql, const QVariantList& params = {}) { db().exec(QLatin1String(sql), params); }

    static FrmFlash::Environment environment(std::optional<int>& ended)
    {
        FrmFlash::Environment env;
        env.initialWait = false;
        env.clientId = [] { return QString::fromLatin1(kTerminalId); };
        env.programFolder = QStringLiteral("/nonexistent/counsel/bin");
        env.endClient = [&ended](int code) { ended = code; };
        return env;
    }
};

TEST_F(LoginEndTest, EveryLoginEndReachesTheEndOfTheClientWithItsCode)
{
    enum class Action { Cancel, SignIn };
    struct Case {
        const char* name;
        bool registered;
        const char* user;
        const char* password;
        Action action;
        std::optional<Messages::Answer> answer; // to "Do you want to register?"
        std::optional<int> code;                         // none: the client goes on
        QStringList messages;
    };
    const std::array cases = {
        Case{"login cancelled", true, "", "", Action::Cancel, {}, kExitNormal, {"Application Terminated"}},
        Case{"operator on an unregistered terminal", false, "OPER", "Secret1", Action::SignIn, {},
             kExitRefused, {"Client not Registered!!. Contact Administrator"}},
        Case{"administrator declines to register", false, "ADMIN", "ADMIN", Action::SignIn,
             Messages::Answer::No, kExitNormal, {"Client not Registered!!. Do you want to register?"}},
        Case{"terminal registered", false, "ADMIN", "ADMIN", Action::SignIn, Messages::Answer::Yes,
             kExitNormal, {"Client not Registered!!. Do you want to register?", "Updated!!. Login Now"}},
        Case{"registration closed", false, "ADMIN", "ADMIN", Action::SignIn, Messages::Answer::Yes,
             kExitNormal, {"Client not Registered!!. Do you want to register?"}},
        Case{"operator signed in", true, "OPER", "Secret1", Action::SignIn, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("delete from mascomp");
        if (c.registered)
            exec("insert into mascomp(fclientid, fhostname, fcompname, fcompplace) values (?, 'host', 'COUNTER 1', 'Orlev')",
                 {QString::fromLatin1(kTerminalId)});
        MessageRecorder messages;
        if (c.answer)
            messages.answerNext(*c.answer);
        std::optional<int> ended;
        auto* splash = new FrmFlash(m_terminal, m_settings, m_connection, environment(ended));
        QPointer<FrmFlash> splashAlive(splash);
        splash->show();

        // Answers each modal form as the operator would, once it is the one waiting.
        bool loginAnswered = false;
        bool splashButtonsEnabledAtLogin = false;
        bool registrationAnswered = false;
        QTimer operatorAtTheKeyboard;
        QObject::connect(&operatorAtTheKeyboard, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* login = qobject_cast<FrmSignUp*>(modal); login && !loginAnswered) {
                loginAnswered = true;
                splashButtonsEnabledAtLogin = splash->findChild<QPushButton*>(QStringLiteral("cmdOK"))->isEnabled()
                    && splash->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->isEnabled();
                if (c.action == Action::Cancel) {
                    login->findChild<QPushButton*>(QStringLiteral("CmdCancel"))->click();
                    return;
                }
                login->findChild<QLineEdit*>(QStringLiteral("txtuser"))->setText(QLatin1String(c.user));
                login->findChild<QLineEdit*>(QStringLiteral("Txtpass"))->setText(QLatin1String(c.password));
                // Pressed from the loop, not from this tick: the login may wait in a modal form
                // of its own, and this timer does not tick again until the tick has returned.
                QTimer::singleShot(0, login, [login] { login->login(); });
            } else if (auto* registration = qobject_cast<frmclientreg*>(modal);
                       registration && !registrationAnswered) {
                registrationAnswered = true;
                if (QLatin1String(c.name) == QLatin1String("registration closed")) {
                    registration->close();
                    return;
                }
                registration->findChild<QComboBox*>(QStringLiteral("cmb(0)"))->setCurrentIndex(1);
                registration->findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("DESK 7"));
                registration->save();
            }
        });
        operatorAtTheKeyboard.start(10);
        splash->start();
        operatorAtTheKeyboard.stop();

        EXPECT_EQ(ended, c.code);
        EXPECT_TRUE(splashButtonsEnabledAtLogin) << "the splash's buttons wait for the login";
        EXPECT_EQ(messages.texts(), c.messages);
        ASSERT_TRUE(splashAlive);
        EXPECT_EQ(splash->isVisible(), c.code.has_value()) << "only a successful login closes the splash";
        EXPECT_EQ(splash->mainWindow() && splash->mainWindow()->isVisible(), !c.code.has_value());
        if (QString::fromLatin1(c.name) == QLatin1String("terminal registered")) {
            EXPECT_EQ(db().queryOne(QStringLiteral("select fcompplace from mascomp where fclientid = ?"),
                                    {QString::fromLatin1(kTerminalId)})
                          .value(QStringLiteral("fcompplace")),
                      QStringLiteral("Orlev"));
        }
        if (QString::fromLatin1(c.name) == QLatin1String("registration closed")) {
            EXPECT_TRUE(db().query(QStringLiteral("select * from mascomp")).empty()) << "closing registers nothing";
        }
        QPointer<MdiMainMenu> mainWindow(splash->mainWindow());
        delete splash;
        delete mainWindow.data();
        m_connection.close();
        m_terminal = TerminalContext{};
    }
}

// Quitting from the main window: one question, No leaves everything as it was, Yes ends the
// client at once.
TEST(MainWindowQuit, AsksOnceAndEndsOnlyOnYes)
{
    struct Case {
        const char* name;
        bool fromMenu; // E&xit, else the window's close box
        Messages::Answer answer;
        const char* question;
        std::optional<int> code;
    };
    const std::array cases = {
        Case{"close box, No", false, Messages::Answer::No, "Are You sure about Quiting ?", std::nullopt},
        Case{"close box, Yes", false, Messages::Answer::Yes, "Are You sure about Quiting ?",
             kExitNormal},
        Case{"Exit, No", true, Messages::Answer::No, "Are You Sure About Quiting ?", std::nullopt},
        Case{"Exit, Yes", true, Messages::Answer::Yes, "Are You Sure About Quiting ?", kExitNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalContext terminal;
        Settings settings;
        Db connection;
        MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
        std::optional<int> ended;
        window.setEndClient([&](int code) { ended = code; });
        window.show();
        QWidget* child = window.showChildForm(QStringLiteral("N42"), {});
        ASSERT_NE(child, nullptr);
        QPointer<QWidget> childAlive(child);
        MessageRecorder messages;
        messages.answerNext(c.answer);
        if (c.fromMenu)
            window.control(QStringLiteral("MnuExit"))->trigger();
        else
            window.close();
        QApplication::processEvents();

        EXPECT_EQ(ended, c.code);
        EXPECT_EQ(messages.texts(), QStringList{QLatin1String(c.question)});
        ASSERT_EQ(messages.requests().size(), 1);
        EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Critical);
        EXPECT_TRUE(messages.requests().front().defaultNo);
        if (!c.code) {
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(childAlive && childAlive->isVisible()) << "the child forms stay as they were";
        }
    }
}

// A write whose COMMIT answer was lost and whose fate the run never learned is not dropped as the
// client ends: the log names it, and the next start on the PC tells the operator, once. A run
// that ends with nothing pending keeps what an earlier run left untold.
TEST(UnknownWritesAtTheEnd, AreLoggedAndToldAtTheNextStartOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("data/counsel/unknown-writes"));
    const QString fee = QStringLiteral("the fee of candidate A1 (receipt 00121)");
    const QString allotment = QStringLiteral("the allotment of candidate B2 (allotment number 501)");
    {
        Db connection;
        connection.leavePending(WriteStamp{fee, QStringLiteral("select 1"), {}});
        const QStringList logged = keepUnknownWrites(connection, file);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged.front().contains(fee)) << logged.front().toStdString();
    }
    {
        // A later run that ends with another one unknown, the first not yet told.
        Db connection;
        connection.leavePending(WriteStamp{allotment, QStringLiteral("select 1"), {}});
        keepUnknownWrites(connection, file);
    }
    {
        // And one that ends with nothing pending leaves the list as it was.
        Db connection;
        EXPECT_TRUE(keepUnknownWrites(connection, file).isEmpty());
    }
    MessageRecorder messages;
    EXPECT_EQ(tellUnknownWritesOfEarlierRun(nullptr, file), (QStringList{fee, allotment}));
    EXPECT_EQ(messages.texts(), QStringList{unknownAtLastEndMessage({fee, allotment})});
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Warning);
    messages.clear();
    EXPECT_TRUE(tellUnknownWritesOfEarlierRun(nullptr, file).isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty()) << "told twice";
    EXPECT_FALSE(QFile::exists(file));
}

// A write's fate unknown is kept on the disk at that moment, not at the end: a run killed then
// (its lock gone with the process, as here with its list) leaves it for the next start. A start
// beside a live run leaves that run's list alone, and two runs that keep and settle lines at the
// same time never lose one another's.
TEST(UnknownWritesAtTheEnd, AreKeptFromTheMomentTheirFateIsUnknownAndNeverLostBetweenTwoRuns)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("data/counsel/unknown-writes"));
    const QString fee = QStringLiteral("the fee of candidate A1 (receipt 00121)");
    const QString registration = QStringLiteral("the registration of candidate C3 (queue number 7)");
    MessageRecorder messages;
    auto killed = std::make_unique<UnknownWritesList>(file);
    Db first;
    killed->follow(first);
    first.leavePending(WriteStamp{fee, QStringLiteral("select 1"), {}});
    // Still running: a start beside it tells nothing and takes nothing.
    EXPECT_TRUE(tellUnknownWritesOfEarlierRun(nullptr, file).isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty());
    // A second run of the account keeps and settles its own lines meanwhile.
    {
        UnknownWritesList beside(file);
        Db second;
        beside.follow(second);
        for (int i = 0; i < 50; ++i) {
            second.leavePending(WriteStamp{registration, QStringLiteral("select 1"), {}});
            beside.keep({});
            beside.keep({registration});
        }
        second.setPendingObserver({});
    }
    // The first is killed: no end ran, only its lock went.
    first.setPendingObserver({});
    killed.reset();
    EXPECT_EQ(tellUnknownWritesOfEarlierRun(nullptr, file), (QStringList{fee, registration}));
    EXPECT_EQ(messages.texts(), QStringList{unknownAtLastEndMessage({fee, registration})});
    messages.clear();
    EXPECT_TRUE(tellUnknownWritesOfEarlierRun(nullptr, file).isEmpty()) << "told twice";
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The command line's own modes print and end at once: no window, no database.
TEST(CommandLineTest, HelpAndVersionPrintAndEndWithoutAWindow)
{
    struct Case {
        const char* name;
        const char* option;
        QString expected; // the whole output, or its first line
    };
    const std::array cases = {
        Case{"help", "--help", QStringLiteral("Usage: counsel [option]")},
        Case{"short help", "-h", QStringLiteral("Usage: counsel [option]")},
        Case{"version", "--version",
             QStringLiteral("counsel %1.%2.%3").arg(COUNSEL_VERSION_MAJOR).arg(COUNSEL_VERSION_MINOR).arg(COUNSEL_VERSION_PATCH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A server that cannot be reached: a mode that went on to start the client would end refused.
        env.insert(QStringLiteral("COUNSEL_DB_PORT"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(COUNSEL_BINARY), {QLatin1String(c.option)});
        ASSERT_TRUE(client.waitForFinished(kEndWithinMs)) << "the client did not end within " << kEndWithinMs << " ms";
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), kExitNormal);
        const QStringList lines = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.first(), c.expected);
        EXPECT_TRUE(client.readAllStandardError().isEmpty());
    }
}

struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

class CreateAdminTest : public DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
    }
    // scripts/create-admin as the installation steps run it, the password on its standard input.
    // Without a path, the tree's script told its client; with one, that script finds its own.
    static ScriptRun createAdmin(const QString& password, const QString& scriptPath = {})
    {
        QTemporaryDir folder;
        QProcess script;
        QProcessEnvironment env = installationEnvironment(folder, database().settings());
        if (scriptPath.isEmpty())
            env.insert(QStringLiteral("COUNSEL_BINARY"), QStringLiteral(COUNSEL_BINARY));
        else
            env.remove(QStringLiteral("COUNSEL_BINARY"));
        env.remove(QStringLiteral("BUILD_DIR"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(scriptPath.isEmpty() ? QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/create-admin") : scriptPath, {});
        ScriptRun run;
        if (!script.waitForStarted(kEndWithinMs))
            return run;
        script.write((password + QLatin1Char('\n')).toUtf8());
        script.closeWriteChannel();
        run.finished = script.waitForFinished(kEndWithinMs);
        if (!run.finished) {
            script.kill();
            script.waitForFinished(kEndWithinMs);
            return run;
        }
        run.exitCode = script.exitCode();
        run.output = QString::fromUtf8(script.readAll());
        return run;
    }
    static DbRows administrators()
    {
        return db().query(QStringLiteral("select fusername, fpasswd, fsection from masuser"));
    }
};

TEST_F(CreateAdminTest, FirstAdministratorIsCreatedOnceWithAHashedPassword)
{
    const QString password = QStringLiteral("Quiet River 7'\"$");
    const ScriptRun first = createAdmin(password);
    ASSERT_TRUE(first.finished) << "scripts/create-admin did not end within its deadline";
    EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_FALSE(first.output.contains(password));
    const DbRows rows = administrators();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().value(QStringLiteral("fusername")), QStringLiteral("ADMIN"));
    EXPECT_EQ(rows.front().value(QStringLiteral("fsection")), QStringLiteral("ADMIN"));
    const QString stored = rows.front().value(QStringLiteral("fpasswd"));
    EXPECT_TRUE(IsPasswordHash(stored)) << "the password is stored hashed";
    EXPECT_TRUE(VerifyPasswordHash(stored, password));
    EXPECT_FALSE(VerifyPasswordHash(stored, QStringLiteral("ADMIN")));

    // A second run, by mistake or by someone else, leaves the administrator's password alone.
    const ScriptRun second = createAdmin(QStringLiteral("Another One 8"));
    ASSERT_TRUE(second.finished) << "the second scripts/create-admin did not end within its deadline";
    EXPECT_EQ(second.exitCode, kExitRefused);
    EXPECT_TRUE(second.output.contains(QLatin1String("A user ADMIN exists already"))) << second.output.toStdString();
    ASSERT_EQ(administrators().size(), 1u);
    EXPECT_EQ(administrators().front().value(QStringLiteral("fpasswd")), stored);
}

TEST_F(CreateAdminTest, PasswordOfFewerThanEightCharactersCreatesNothing)
{
    struct Case {
        const char* name;
        QString password;
        bool created;
    };
    const std::array cases = {
        Case{"seven characters", QStringLiteral("Abcde7$"), false},
        Case{"eight characters", QStringLiteral("Abcdef8$"), true},
        Case{"nine characters", QStringLiteral("Abcdefg9$"), true},
        Case{"seven between blanks", QStringLiteral("  Abcde7$  "), false},
        // Seven characters, eight UTF-16 units: the count is of characters typed.
        Case{"seven with one outside the basic plane", QStringLiteral("Abcde7🔑"), false},
        Case{"eight with one outside the basic plane", QStringLiteral("Abcdef8🔑"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        const ScriptRun run = createAdmin(c.password);
        ASSERT_TRUE(run.finished) << "scripts/create-admin did not end within its deadline";
        const DbRows rows = administrators();
        if (c.created) {
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_TRUE(VerifyPasswordHash(rows.front().value(QStringLiteral("fpasswd")), c.password));
        } else {
            EXPECT_EQ(run.exitCode, kExitRefused);
            EXPECT_TRUE(run.output.contains(QLatin1String("fewer than 8 characters; nothing was created")))
                << run.output.toStdString();
            EXPECT_TRUE(rows.empty());
        }
    }
}

// In a source tree where only scripts/package built the client, the script finds that client;
// where nothing is built, it says what to build or which installed tool to run.
TEST_F(CreateAdminTest, FindsTheClientThePackageBuildMade)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    QDir(tree.path()).mkpath(QStringLiteral("scripts"));
    QDir(tree.path()).mkpath(QStringLiteral("db"));
    const QString script = tree.filePath(QStringLiteral("scripts/create-admin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/create-admin"), script));
    QFile schema(tree.filePath(QStringLiteral("db/schema.sql")));
    ASSERT_TRUE(schema.open(QIODevice::WriteOnly));
    schema.close();

    const ScriptRun unbuilt = createAdmin(QStringLiteral("Quiet River 7"), script);
    ASSERT_TRUE(unbuilt.finished);
    EXPECT_NE(unbuilt.exitCode, 0);
    EXPECT_TRUE(unbuilt.output.contains(QLatin1String("counsel-create-admin"))) << unbuilt.output.toStdString();
    EXPECT_TRUE(administrators().empty());

    QDir(tree.path()).mkpath(QStringLiteral("build-package/src"));
    ASSERT_TRUE(QFile::link(QStringLiteral(COUNSEL_BINARY), tree.filePath(QStringLiteral("build-package/src/counsel"))));
    const ScriptRun packaged = createAdmin(QStringLiteral("Quiet River 7"), script);
    ASSERT_TRUE(packaged.finished);
    EXPECT_EQ(packaged.exitCode, 0) << packaged.output.toStdString();
    EXPECT_EQ(administrators().size(), 1u);
}

TEST_F(CreateAdminTest, EmptyPasswordCreatesNothing)
{
    const ScriptRun run = createAdmin(QString());
    ASSERT_TRUE(run.finished) << "scripts/create-admin did not end within its deadline";
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(administrators().empty());
}

} // namespace
} // namespace counsel::test
