// The main window while the database server stalls (a paused process, a hung host): the link
// takes connections and passes nothing. The window keeps drawing and ticking through its
// keep-alive, a form's operation shows that it waits and ends within its bound, and a server
// found silent is tried last at the next connect.
#include "details/frmstuddet.h"
#include "shell/mdimainmenu.h"
#include "common/busystep.h"
#include "common/errorbox.h"
#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace counsel::test {
namespace {

using namespace std::chrono_literals;

class StallTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        exec("insert into mascategory(fcategory, fdescpn, forder, faltcat) values ('GM','General Merit',1,'GM')");
        seedCandidate(db(), {"A1", "T1", Stage::Registered});
    }

    // The terminal's connection reaches the suite's server through `link` (a list through
    // `links`), with short time-outs so that a case waits them out in seconds.
    ConnectionSettings throughLinks(std::initializer_list<const TestRelay*> links)
    {
        ConnectionSettings s = database().settings();
        QStringList servers;
        for (const TestRelay* link : links)
            servers.append(QStringLiteral("127.0.0.1:%1").arg(link->port()));
        s.server = servers.join(QStringLiteral(", "));
        s.readTimeoutSeconds = 2;
        s.connectTimeoutSeconds = 2;
        s.lockWaitTimeoutSeconds = 1;
        return s;
    }
};

TEST_F(StallTest, TheIdleWindowKeepsTickingWhileItsServerStalls)
{
    TestRelay link(database().settings().port);
    settings.connection = throughLinks({&link});
    connection.open(settings.connection);
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.show();

    link.hang();
    const std::chrono::milliseconds gap = longestLoopGap(10s);
    std::printf("longest pause of the window's loop while its server stalled: %lld ms\n",
                static_cast<long long>(gap.count()));
    // The keep-alive's ping waits its bound of 1.5 s for the silent server, as a wait of the
    // client's own: the window draws through it. Before, the ping held it for the whole bound.
    EXPECT_LT(gap, 500ms) << "the keep-alive held the window";
    EXPECT_FALSE(connection.isOpen()) << "the keep-alive found the silent link and let it go";
    EXPECT_TRUE(messages.texts().isEmpty()) << "keep-alive failures are silent";
    EXPECT_EQ(connection.silentServers(), QStringList{settings.connection.server});
    link.resume();
}

// A look-up whose statement the server never answers: the pointer turns busy and the status bar
// counts the seconds while the window's thread waits; the read runs out after the read time-out
// and its margin, the one retry finds no server within the connect time-out, and the operator is
// told to check the network. Nothing of the wait stays on the window afterwards.
TEST_F(StallTest, AFormOperationOnAStalledServerShowsItsWaitAndEndsWithinItsBound)
{
    TestRelay link(database().settings().port);
    settings.connection = throughLinks({&link});
    connection.open(settings.connection);
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
    window.show();
    frmstuddet form(formContext());
    form.show();
    form.formActivate();
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();

    struct Shown {
        QString message;
        bool busyPointer;
    };
    std::vector<Shown> shown;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
        const QCursor* pointer = QGuiApplication::overrideCursor();
        shown.push_back({message, pointer && pointer->shape() == Qt::WaitCursor});
    });

    link.hang();
    form.text(0)->setText(QStringLiteral("A1"));
    QElapsedTimer clock;
    clock.start();
    const test::TickProbe probe;
    form.lookUp(0);
    const qint64 waited = clock.elapsed();
    // The window drew and answered through the wait: a timer of its own ticked on.
    EXPECT_LT(probe.largestGapMs(), 1000);

    // The statement's socket waits the read time-out and a margin (the server's own time-out
    // comes first for a slow statement); the retry's connect gets no greeting within the connect
    // time-out.
    const ConnectionSettings& s = settings.connection;
    const qint64 statementWait = (s.readTimeoutSeconds + 5) * 1000;
    const qint64 bound = statementWait + s.connectTimeoutSeconds * 1000;
    std::printf("the look-up on the stalled server ended after %lld ms (bound %lld ms)\n",
                static_cast<long long>(waited), static_cast<long long>(bound));
    EXPECT_GE(waited, statementWait);
    EXPECT_LE(waited, bound + 1000);
    EXPECT_EQ(messages.texts(), QStringList{kNetworkMessage});

    QStringList messagesShown;
    for (const Shown& each : shown)
        messagesShown.append(each.message);
    SCOPED_TRACE(messagesShown.join(QLatin1Char('|')).toStdString());
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front().message, DatabaseWaitDisplay::waitText(1)) << "shown from the first second on";
    qint64 counted = 0;
    for (const Shown& each : shown) {
        if (each.message.isEmpty())
            continue;
        EXPECT_TRUE(each.busyPointer) << each.message.toStdString();
        ++counted;
    }
    EXPECT_GE(counted, qint64(statementWait / 1000) - 1) << "the seconds kept counting";
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty()) << "the wait's message went with it";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy pointer went with it";
    link.resume();
}

// An operation that waits more than once: the status bar counts its wait on from the first second
// to its end, through its statements, its lost link and its reconnect, and never from 1 s again, nor
// goes blank in between. Before, each statement's wait was counted on its own until the first
// failure, and an operator who had waited long read a count that had started again.
TEST_F(StallTest, AnOperationsWaitIsCountedOnFromItsFirstSecondToItsEnd)
{
    struct Case {
        const char* name;
        bool linkLostInTheFirst; // the first statement's link is cut after 2.5 s
        int runs;
    };
    const Case cases[] = {
        {"from one statement to the next", false, 1},
        {"through its reconnect", true, 2},
    };
    settings.connection = database().settings();
    connection.open(settings.connection);
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        const QMetaObject::Connection watching = QObject::connect(
            window.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) { shown.append(message); });
        // Each statement waits 2.5 s; a cut one after 2.5 s of its 10.
        int runs = 0;
        std::thread killer;
        runWithRetry(connection, [&] {
            ++runs;
            if (runs == 1 && c.linkLostInTheFirst) {
                const qulonglong id = connection.connectionId();
                killer = std::thread([id] {
                    std::this_thread::sleep_for(2500ms);
                    db().exec(QStringLiteral("kill connection ") + QString::number(id));
                });
                return connection.queryOne(QStringLiteral("select sleep(10)"));
            }
            if (!c.linkLostInTheFirst)
                connection.queryOne(QStringLiteral("select sleep(2.5)"));
            return connection.queryOne(QStringLiteral("select sleep(2.5)"));
        });
        if (killer.joinable())
            killer.join();
        QObject::disconnect(watching);
        SCOPED_TRACE(shown.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(runs, c.runs);
        ASSERT_GE(shown.size(), 2);
        EXPECT_TRUE(shown.back().isEmpty()) << "the wait's message went with it";
        QList<int> counts;
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            EXPECT_FALSE(shown.at(i).isEmpty()) << "the count went blank within the operation";
            counts.append(shown.at(i).section(QLatin1String("... "), 1).section(QLatin1Char(' '), 0, 0).toInt());
        }
        ASSERT_FALSE(counts.isEmpty());
        EXPECT_EQ(counts.front(), 1) << "shown from the first second";
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << "the count started again";
        EXPECT_GE(counts.back(), 4) << "the second wait was counted on from the first";
        EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
    }
}

// An operation waits on the server while the window goes on: its timers tick and it draws, but
// nothing else starts on its connection in the middle of the statement (the keep-alive's ping
// lets its turns go), and a close asked meanwhile is asked about once the operation is over, not
// in a box that would hold its wait.
TEST_F(StallTest, AnOperationsWaitKeepsTheWindowGoingAndItsConnectionToItself)
{
    settings.connection = database().settings();
    connection.open(settings.connection);
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.show();
    const qulonglong session = connection.connectionId();
    bool inOperation = false;
    bool askedInside = false;
    messages.whileShown([&](const Messages::Request&) { askedInside = askedInside || inOperation; });
    QTimer::singleShot(1200, &window, [&] { window.close(); });

    const test::TickProbe probe;
    QString answer;
    inOperation = true;
    try {
        answer = runWithRetry(connection, [&] { return connection.queryOne(QStringLiteral("select 'done', sleep(2.5)")).at(0); });
    } catch (const std::exception& error) {
        ADD_FAILURE() << "shown to the operator: " << error.what();
    }
    inOperation = false;
    const qint64 gap = probe.largestGapMs();
    EXPECT_EQ(answer, QStringLiteral("done"));
    EXPECT_EQ(connection.connectionId(), session) << "the statement's link was broken into";
    EXPECT_LT(gap, 1000) << "the window stopped";

    ASSERT_TRUE(test::processEventsUntil([&] { return !messages.texts().isEmpty(); }, 5000)) << "the close was forgotten";
    EXPECT_FALSE(askedInside) << "the question held the operation's wait";
    EXPECT_EQ(messages.texts().size(), 1) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(window.isVisible()) << "answered No";
}

// The operator's Re-Connect (Ctrl+R) while the session that sent a lost COMMIT is still being
// rolled back, with the keep-alive ticking: the Re-Connect asks after that session until it has
// gone as any wait of the layer waits. The window draws, no ping of the keep-alive reaches the
// connection being settled (here every ping that did would find its server silent and close it), a
// second Ctrl+R meanwhile does nothing, and a close asked meanwhile is asked once the Re-Connect has
// ended. It ends in the truth about the write. Before, the keep-alive pinged the connection between
// the asks, a silent ping closed it, and the Re-Connect ended in "still not known" with no
// connection; a second Ctrl+R started a Re-Connect inside the first.
TEST_F(StallTest, AReConnectWhoseOldSessionLingersWaitsAsTheLayerDoesAndEndsInTheTruth)
{
    exec("create table if not exists slowsession (n int not null primary key) engine = InnoDB");
    exec("delete from slowsession");
    settings.connection = database().settings();
    // Longer than the rollback takes on a busy machine: the case is about what reaches the
    // connection while the Re-Connect waits, not about the bound.
    settings.connection.unknownWriteWaitSeconds = 120;
    connection.open(settings.connection);
    // The write's own reconnect does not wait for the session: its fate stays unknown.
    connection.setLeftSessionWait(0ms);
    qulonglong sender = 0;
    const auto write = [&] {
        Db::Transaction tx(connection);
        connection.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('Y2', 'slow')"));
        // Enough rows that rolling them back keeps the session busy past the Re-Connect's first asks.
        connection.exec(QStringLiteral("insert into slowsession(n) select seq from seq_1_to_400000"));
        sender = connection.connectionId();
        connection.cutLinkBeforeNextCommit();
        tx.commit();
        return true;
    };
    const QString what = QStringLiteral("bank Y2");
    const QString lookUp = QStringLiteral("select fbankcode from masbank where fbankcode = 'Y2' and fbankname = 'slow'");
    const auto stamp = [&]() -> std::optional<WriteStamp> { return WriteStamp{what, lookUp, {}}; };
    const auto landed = [&]() -> std::optional<bool> { return std::nullopt; };
    EXPECT_THROW(runWithRetry(connection, write, landed, stamp), CommitUnconfirmed);
    ASSERT_EQ(connection.pendingWrites(), 1);
    connection.setLeftSessionWait(std::nullopt);

    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    // The keep-alive ticks often, so that many of its turns fall inside the Re-Connect's wait.
    window.findChild<QTimer*>(QStringLiteral("Timer1"))->setInterval(50);
    bool reconnecting = false;
    int pingsInside = 0;
    connection.setStatementObserver([&](const QString& name) {
        if (!reconnecting || name != QLatin1String("select 1"))
            return;
        ++pingsInside;
        // The server did not answer the ping within its bound.
        throw DbError::lostConnection(QStringLiteral("Lost connection to server during query"), name);
    });
    // A second Ctrl+R and a close, both given inside the wait.
    bool keysGiven = false;
    bool askedInside = false;
    messages.whileShown([&](const Messages::Request& request) {
        askedInside = askedInside || (reconnecting && request.text.contains(QLatin1String("Quiting")));
    });
    QTimer inside;
    inside.setInterval(20);
    QObject::connect(&inside, &QTimer::timeout, [&] {
        if (keysGiven || !BusyStep::isBusy(&window))
            return;
        keysGiven = true;
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        window.close();
    });
    inside.start();
    const auto senderAlive = [&] {
        return db().queryOne(QStringLiteral("select count(*) from information_schema.processlist where id = ?"), {sender})
                   .at(0)
            == QLatin1String("1");
    };
    ASSERT_TRUE(senderAlive()) << "the session went before the Re-Connect: nothing to wait for";

    const test::TickProbe probe;
    reconnecting = true;
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    reconnecting = false;
    const qint64 gap = probe.largestGapMs();
    inside.stop();
    connection.setStatementObserver({});

    SCOPED_TRACE(messages.texts().join(QLatin1Char('|')).toStdString());
    EXPECT_TRUE(keysGiven) << "the wait was over before the keys were given";
    EXPECT_EQ(pingsInside, 0) << "the keep-alive reached the connection being settled";
    EXPECT_LT(gap, 500) << "the window stopped";
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.pendingWrites(), 0);
    EXPECT_FALSE(askedInside) << "the close was asked about inside the Re-Connect";
    // The truth about the write, once; the close's question after the Re-Connect.
    ASSERT_TRUE(test::processEventsUntil([&] { return messages.texts().size() >= 4; }, 5000));
    EXPECT_EQ(messages.texts(), (QStringList{unknownWriteWaitMessage({what}, settings.connection.unknownWriteWaitSeconds),
                                             settledWriteMessage({what, false}), QStringLiteral("Connected!!"),
                                             messages.texts().value(3)}));
    EXPECT_TRUE(messages.texts().value(3).contains(QLatin1String("Quiting"))) << "the close was forgotten";
    EXPECT_TRUE(window.isVisible()) << "answered No";
    ASSERT_TRUE(test::waitUntil([&] { return !senderAlive(); }));
    exec("drop table slowsession");
}

// A statement on a link that stalls, on a connection nobody watches (a load program's counter, a
// board's reader): its read runs out at the read time-out and its margin, on time. Left to the
// system's socket time-out, a read on a TLS link ran out up to 2 s late, since the system rounds
// a long time-out up, and an operation caught on a hung cluster node took 23 s instead of 22.
TEST_F(StallTest, AnUnwatchedReadOnAStalledServerRunsOutOnTime)
{
    TestRelay link(database().settings().port);
    ConnectionSettings s = throughLinks({&link});
    // A socket wait of 17 s: long enough for the system's rounding to be seconds.
    s.readTimeoutSeconds = 12;
    Db reader;
    reader.open(s);
    link.hang();
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(reader.query(QStringLiteral("select 1")), DbError);
    const qint64 waited = clock.elapsed();
    const qint64 bound = (s.readTimeoutSeconds + 5) * 1000;
    std::printf("an unwatched read on the stalled server ran out after %lld ms (bound %lld ms)\n",
                static_cast<long long>(waited), static_cast<long long>(bound));
    // Never before its bound either: a read that comes to the layer's wait at once (a plain
    // link's) waits the whole of it there.
    EXPECT_GE(waited, bound);
    EXPECT_LT(waited, bound + 300);
    link.resume();
}

// Two links to the same server stand for two nodes. The first stalls: the keep-alive's short
// bound finds it silent and closes the link without reaching the server again, and the next
// connect, from the top of the list, goes to the second at once instead of spending the health
// check on the first. Once the second has served, the first, answering again, is tried first.
TEST_F(StallTest, AServerFoundSilentIsTriedLast)
{
    TestRelay first(database().settings().port);
    TestRelay second(database().settings().port);
    const ConnectionSettings list = throughLinks({&first, &second});
    Db terminalDb;
    terminalDb.open(list);
    ASSERT_EQ(terminalDb.servedBy(), QStringLiteral("127.0.0.1:%1").arg(first.port()));
    ASSERT_EQ(first.linksMade(), 1);

    first.hang();
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(terminalDb.ping(MdiMainMenu::kKeepAliveBound), DbError);
    EXPECT_LT(clock.elapsed(), MdiMainMenu::kKeepAliveBound.count() + 500);
    EXPECT_GE(clock.elapsed(), MdiMainMenu::kKeepAliveBound.count());
    EXPECT_FALSE(terminalDb.isOpen());
    const QString firstName = QStringLiteral("127.0.0.1:%1").arg(first.port());
    EXPECT_EQ(terminalDb.silentServers(), QStringList{firstName});

    clock.restart();
    terminalDb.open(list);
    EXPECT_LT(clock.elapsed(), kNodeProbeSeconds * 1000) << "the silent server's health check was not waited out";
    EXPECT_EQ(terminalDb.servedBy(), QStringLiteral("127.0.0.1:%1").arg(second.port()));
    EXPECT_EQ(first.linksMade(), 1) << "the silent server was neither tried nor reached to end the idle session";

    // Both silent now: the first is tried again after the second, and passed over.
    second.hang();
    EXPECT_THROW(terminalDb.ping(MdiMainMenu::kKeepAliveBound), DbError);
    first.resume();
    terminalDb.open(list);
    EXPECT_EQ(terminalDb.servedBy(), firstName);
    EXPECT_EQ(terminalDb.silentServers(), QStringList{QStringLiteral("127.0.0.1:%1").arg(second.port())})
        << "a server that serves again is forgotten";
    second.resume();
}

} // namespace
} // namespace counsel::test
