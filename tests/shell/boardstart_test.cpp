// A hall PC started with --board: the command line it is refused with, and the board it opens
// full screen without a login.

#include "common/db.h"
#include "common/settings.h"
#include "common/formcontext.h"
#include "common/terminalcontext.h"
#include "shell/application.h"
#include "shell/boardstart.h"
#include "shell/startup.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"
#include "support/exposedsettings.h"
#include "support/filetext.h"
#include "support/guidegrants.h"
#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace counsel::test {
namespace {

constexpr int kDeadlineMs = 30000;

struct RefusedLine {
    QStringList arguments;
};

// Each refused line ends the client with the usage code and the usage on the standard error.
TEST(BoardCommandLine, RefusesBoardsAndScreensThatDoNotExist)
{
    const std::vector<RefusedLine> lines = {
        {{"--board", "0"}},  {{"--board", "9"}},          {{"--board", "x"}},
        {{"--board"}},       {{"--board", "1", "--board", "2"}}, {{"--screen", "0"}},
        {{"--board", "1", "--screen", "99"}}, {{"--board", "1", "--screen", "-1"}},
        {{"--board", "1", "--bord", "2"}},
    };
    QTemporaryDir folder;
    for (const RefusedLine& line : lines) {
        SCOPED_TRACE(line.arguments.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("COUNSEL_SETTINGS"), folder.filePath(QStringLiteral("counsel.ini")));
        QFile(folder.filePath(QStringLiteral("counsel.ini"))).open(QIODevice::WriteOnly);
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(COUNSEL_BINARY), line.arguments);
        ASSERT_TRUE(client.waitForStarted());
        const bool finished = client.waitForFinished(kDeadlineMs);
        if (!finished)
            client.kill();
        ASSERT_TRUE(finished);
        EXPECT_EQ(client.exitCode(), kExitUsage);
        const QString error = QString::fromLocal8Bit(client.readAllStandardError());
        if (line.arguments.contains(QStringLiteral("99")) || line.arguments.contains(QStringLiteral("-1")))
            EXPECT_TRUE(error.contains(QStringLiteral("does not exist")) || error.contains(QStringLiteral("Usage:")))
                << error.toStdString();
        else
            EXPECT_TRUE(error.contains(QStringLiteral("Usage: counsel"))) << error.toStdString();
    }
}

TEST(BoardCommandLine, ReadsBoardAndScreen)
{
    const auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "counsel");
        return parseBoardOptions(int(args.size()), const_cast<char**>(args.data()));
    };
    EXPECT_FALSE(parse({}).start);
    EXPECT_TRUE(parse({}).error.isEmpty());
    for (int board : {1, 8}) {
        const std::string value = std::to_string(board);
        const auto options = parse({"--board", value.c_str(), "--screen", "1"});
        ASSERT_TRUE(options.start);
        EXPECT_EQ(options.start->board, board);
        EXPECT_EQ(options.start->screen, 1);
    }
    EXPECT_EQ(parse({"--board", "3"}).start->screen, 0);
    EXPECT_FALSE(parse({"--board", "0"}).error.isEmpty());
    EXPECT_FALSE(parse({"--board", "9"}).error.isEmpty());
}

class BoardStartTest : public DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
        db().exec(QStringLiteral("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode) "
                                 "values ('BTECH', 'GEN', 'General Counselling', '2026', '001')"));
    }
};

// Every board opens full screen, of its own class, without a login, signed in with an account
// that may only SELECT the columns the installation guide grants the board account, for the
// centre of the settings; its reads (a seat step and the panels, or the counters) succeed with
// that account.
TEST_F(BoardStartTest, EveryBoardOpensFullScreenWithoutLoginOnASelectOnlyAccount)
{
    const ConnectionSettings server = database().settings();
    // The installation guide's own statements for the board account, column by column: its
    // password sits on a PC in the public hall (hallaccount_test holds them to the statements).
    const GuideGrants grants = guideGrants(QStringLiteral("docs/install.md"), QStringLiteral("counsel_board"));
    ASSERT_FALSE(grants.columnGrants.empty()) << "docs/install.md grants the board account no column";
    EXPECT_EQ(grants.statements, int(grants.columnGrants.size())) << "the board account is granted more than columns";
    for (const char* host : {"localhost", "%"}) {
        db().exec(QStringLiteral("drop user if exists 'board_reader'@'%1'").arg(QLatin1String(host)));
        db().exec(QStringLiteral("create user 'board_reader'@'%1' identified by 'Board#Reader9'").arg(QLatin1String(host)));
        for (const GuideGrant& grant : grants.columnGrants)
            db().exec(grantOn(grant, server.database, QStringLiteral("board_reader"), QLatin1String(host)));
    }
    const char* classes[] = {"counsel::frmdisplay5", "counsel::frmdisplay8", "counsel::frmdisplay6",
                             "counsel::frmdisplay7", "counsel::frmdisplay4", "counsel::frmdisplay1",
                             "counsel::frmdisplay",  "counsel::frmdisplay2"};
    {
        TerminalContext terminal;
        Settings settings;
        Db connection;
        const FormContext context{terminal, settings, connection};
        EXPECT_EQ(createBoard(0, context), nullptr);
        EXPECT_EQ(createBoard(kBoardCount + 1, context), nullptr);
    }
    for (int board = 1; board <= kBoardCount; ++board) {
        SCOPED_TRACE(board);
        Settings settings;
        settings.connection = server;
        settings.boardUser = QStringLiteral("board_reader");
        settings.boardPassword = QStringLiteral("Board#Reader9");
        settings.boardCentre = QStringLiteral("ORLEV");
        QString opened;
        bool fullScreen = false;
        bool readsAnswered = false;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(window);
                if (dialog && dialog->isVisible()) {
                    opened = QString::fromLatin1(dialog->metaObject()->className());
                    fullScreen = dialog->isFullScreen();
                    if (auto* hall = qobject_cast<HallBoard*>(dialog)) {
                        hall->Display_Seats();
                        hall->refreshPanels(true);
                        readsAnswered = !hall->outage().isDown();
                    } else if (auto* counters = qobject_cast<frmdisplay2*>(dialog)) {
                        counters->checkQueue();
                        readsAnswered = !counters->outage().isDown();
                    }
                    dialog->close();
                    poll.stop();
                    return;
                }
            }
            if (clock.elapsed() > kDeadlineMs) {
                poll.stop();
                QCoreApplication::exit(99);
            }
        });
        poll.start(50);
        const int code = runBoard({board, 0}, settings);
        EXPECT_EQ(code, kExitNormal);
        EXPECT_EQ(opened, QLatin1String(classes[board - 1]));
        EXPECT_TRUE(fullScreen);
        EXPECT_TRUE(readsAnswered);

        // What the board was handed: the board account, the centre of the settings, the round.
        const Settings account = boardSettings(settings);
        EXPECT_EQ(account.connection.user, QStringLiteral("board_reader"));
        TerminalContext terminal = boardTerminal(settings, QStringLiteral("/opt/counsel/bin"));
        EXPECT_EQ(terminal.compPlace, QStringLiteral("ORLEV"));
        Db reader;
        ASSERT_TRUE(readBoardRound(reader, account.connection, terminal));
        EXPECT_EQ(reader.settings().user, QStringLiteral("board_reader"));
        EXPECT_EQ(terminal.subCode, QStringLiteral("BTECH"));
    }
}

// A hall PC that starts before the round is loaded shows that it waits, without a box, and
// opens its board once the round is there.
TEST_F(BoardStartTest, ABoardStartedBeforeTheRoundWaitsForIt)
{
    db().exec(QStringLiteral("delete from control"));
    Settings settings;
    settings.connection = database().settings();
    settings.boardUser = settings.connection.user;
    settings.boardPassword = settings.connection.password;
    bool waited = false;
    bool loaded = false;
    QString opened;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto* dialog = qobject_cast<QDialog*>(window)) {
                opened = QString::fromLatin1(dialog->metaObject()->className());
                dialog->close();
                poll.stop();
                return;
            }
            if (window->isFullScreen() && !loaded && clock.elapsed() > 300) {
                waited = true;
                loaded = true;
                db().exec(QStringLiteral("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode) "
                                         "values ('BTECH', 'GEN', 'General Counselling', '2026', '001')"));
            }
        }
        if (clock.elapsed() > kDeadlineMs) {
            poll.stop();
            QCoreApplication::exit(99);
        }
    });
    poll.start(50);
    EXPECT_EQ(runBoard({8, 0}, settings), kExitNormal);
    EXPECT_TRUE(waited);
    EXPECT_EQ(opened, QLatin1String("counsel::frmdisplay2"));
}

// A hall PC started while its server already stalls (a paused process, a hung host) reads the
// round on a thread of its own: its waiting screen keeps drawing and taking keys through the
// whole stall, and closing it, by its close box or by Esc as on the board, ends the client at once.
TEST_F(BoardStartTest, ABoardStartedOnAStalledServerKeepsItsWindowLive)
{
    // A read through the stalled link holds its thread for the connect time-out, far longer than
    // the window may stop.
    constexpr int kTimeOutSeconds = 5;
    constexpr qint64 kLargestGapMs = 2000;
    constexpr qint64 kCloseMs = 1000;
    // Closed while the second read hangs, after the first ran out.
    constexpr qint64 kCloseAtMs = (kTimeOutSeconds + 2) * 1000;
    struct Case {
        const char* name;
        bool byEsc;
    };
    for (const Case& c : {Case{"close box", false}, Case{"Esc", true}}) {
        SCOPED_TRACE(c.name);
        TestRelay link(database().settings().port);
        link.hang();
        Settings settings;
        settings.connection = database().settings();
        settings.connection.server = QStringLiteral("127.0.0.1:%1").arg(link.port());
        settings.connection.connectTimeoutSeconds = kTimeOutSeconds;
        settings.connection.readTimeoutSeconds = kTimeOutSeconds;
        settings.boardUser = settings.connection.user;
        settings.boardPassword = settings.connection.password;

        QString shown;
        qint64 closedAt = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer close;
        close.setSingleShot(true);
        QObject::connect(&close, &QTimer::timeout, [&] {
            QWidget* screen = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets())
                screen = window->isVisible() && window->isFullScreen() ? window : screen;
            if (auto* label = qobject_cast<QLabel*>(screen))
                shown = label->text();
            closedAt = clock.elapsed();
            if (!screen)
                QCoreApplication::exit(99);
            else if (c.byEsc)
                QTest::keyClick(screen, Qt::Key_Escape);
            else
                screen->close();
        });
        close.start(int(kCloseAtMs));
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(98); });
        deadline.start(kDeadlineMs);
        TickProbe probe;

        EXPECT_EQ(runBoard({8, 0}, settings), kExitNormal);
        const qint64 ended = clock.elapsed();
        EXPECT_EQ(shown, QStringLiteral("Waiting for the database server..."));
        EXPECT_LE(probe.largestGapMs(), kLargestGapMs) << "the window waited on a read";
        EXPECT_LE(closedAt - kCloseAtMs, kLargestGapMs) << "the close came late: the window waited on a read";
        EXPECT_LT(ended - closedAt, kCloseMs) << "the close waited on a read";
        link.resume();
    }
}

// A board on the wall has nobody to press a box: the warning about a settings file others may
// read goes to the standard error there, and a counter still shows it.
TEST(BoardSettings, AnExposedPasswordFileRaisesNoBoxOnAnUnattendedBoard)
{
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("counsel.ini"));
    ASSERT_NO_FATAL_FAILURE(writeExposedSettings(ini));
    const QByteArray before = qgetenv("COUNSEL_SETTINGS");
    qputenv("COUNSEL_SETTINGS", ini.toLocal8Bit());
    struct Case {
        const char* name;
        StartupAudience audience;
        int boxes;
    };
    for (const Case& c : {Case{"unattended board", StartupAudience::Unattended, 0},
                          Case{"counter", StartupAudience::Operator, 1}}) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Settings settings;
        EXPECT_TRUE(loadStartupSettings(settings, c.audience));
        EXPECT_EQ(messages.requests().size(), c.boxes);
        EXPECT_EQ(settings.connection.password, kExposedPassword);
    }
    qputenv("COUNSEL_SETTINGS", before);
}

TEST_F(BoardStartTest, WithoutBoardAccountTheBoardIsRefused)
{
    Settings settings;
    settings.connection = database().settings();
    EXPECT_EQ(runBoard({1, 0}, settings), kExitRefused);
}

} // namespace
} // namespace counsel::test
