// The hall's pages in a real browser: headless Chromium opens the running service's boards and a
// candidate's page, the test reads the rendered text, and the screenshots are kept as artefacts.

#include "common/db.h"
#include "hall/hallpages.h"
#include "support/guidegrants.h"
#include "support/httpanswer.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace counsel {
namespace {

constexpr int kDeadlineMs = 60000;
const QString kBase = QStringLiteral("http://127.0.0.1:%1").arg(COUNSEL_HALL_PORT);

// Chromium driven over its DevTools pipe (the browser reads commands on descriptor 3 and writes
// answers on 4, each a JSON text ended by a NUL): the test opens tabs of a given size, runs a
// line of script in them and takes pictures, all in real time, so that a page's own timers and
// requests run as they do on a screen in the hall.
class PipedChromium {
public:
    explicit PipedChromium(const QString& profile)
    {
        // A write to a browser that has gone must come back as an error, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        int commands[2];
        int answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
            return;
        // Above 4, so that moving them to 3 and 4 in the child never overwrites one of them.
        const int browserReads = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
        const int browserWrites = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
        ::close(commands[0]);
        ::close(answers[1]);
        m_toBrowser = commands[1];
        m_fromBrowser = answers[0];
        m_process.setChildProcessModifier([browserReads, browserWrites] {
            ::dup2(browserReads, 3);
            ::dup2(browserWrites, 4);
        });
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("chromium"),
                        {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                         QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"), QStringLiteral("--hide-scrollbars"),
                         QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--remote-debugging-pipe"),
                         QStringLiteral("about:blank")});
        m_process.waitForStarted(kDeadlineMs);
        ::close(browserReads);
        ::close(browserWrites);
    }

    ~PipedChromium()
    {
        if (m_process.state() != QProcess::NotRunning) {
            call(QStringLiteral("Browser.close"));
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
        for (int fd : {m_toBrowser, m_fromBrowser}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool running() const { return m_process.state() == QProcess::Running && m_toBrowser >= 0; }

    // The command's result; an empty object, with the reason in lastError(), when the browser
    // answered with an error or not within the deadline.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, const QString& session = {})
    {
        m_lastError.clear();
        const int id = m_nextId++;
        QJsonObject command{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!session.isEmpty())
            command[QStringLiteral("sessionId")] = session;
        const QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\0';
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n <= 0) {
                m_lastError = QStringLiteral("the browser takes no commands");
                return {};
            }
            sent += n;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kDeadlineMs) {
            for (qsizetype end = m_buffer.indexOf('\0'); end >= 0; end = m_buffer.indexOf('\0')) {
                const QJsonObject answer = QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
                if (answer[QStringLiteral("id")].toInt() != id)
                    continue; // an event, or the answer to a command given up on
                if (answer.contains(QStringLiteral("error"))) {
                    m_lastError = QString::fromUtf8(QJsonDocument(answer[QStringLiteral("error")].toObject()).toJson());
                    return {};
                }
                return answer[QStringLiteral("result")].toObject();
            }
            pollfd ready{m_fromBrowser, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<qint64>(1, kDeadlineMs - clock.elapsed()))) <= 0)
                break;
            char chunk[65536];
            const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
            if (n <= 0) {
                m_lastError = QStringLiteral("the browser closed its pipe");
                return {};
            }
            m_buffer.append(chunk, n);
        }
        m_lastError = QStringLiteral("no answer to %1").arg(method);
        return {};
    }
    const QString& lastError() const { return m_lastError; }

    // A new tab of width x height showing `url` once loaded: its session; empty when it did not
    // load. Like a desktop window, no phone's zoom: what does not fit scrolls sideways.
    QString open(const QString& url, int width, int height)
    {
        const QString target = call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}})
                                   [QStringLiteral("targetId")].toString();
        if (target.isEmpty())
            return {};
        const QString session = call(QStringLiteral("Target.attachToTarget"),
                                     {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
                                    [QStringLiteral("sessionId")].toString();
        if (session.isEmpty())
            return {};
        // In front: a tab behind another draws no new frames, and its picture would be an old one.
        call(QStringLiteral("Page.bringToFront"), {}, session);
        resize(session, width, height);
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, session);
        if (!waitFor(session, QStringLiteral("document.readyState === 'complete' && location.href !== 'about:blank'"),
                     kDeadlineMs))
            return {};
        return session;
    }

    void resize(const QString& session, int width, int height)
    {
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
              {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}},
             session);
    }

    // The value of a script expression in the tab (a promise is waited for).
    QJsonValue evaluate(const QString& session, const QString& expression)
    {
        const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                        {{QStringLiteral("expression"), expression},
                                         {QStringLiteral("returnByValue"), true},
                                         {QStringLiteral("awaitPromise"), true}},
                                        session);
        return result[QStringLiteral("result")].toObject()[QStringLiteral("value")];
    }

    // The first value of `expression` that is neither null nor false, asked every 50 ms for at
    // most `deadlineMs`; null when none came.
    QJsonValue waitForValue(const QString& session, const QString& expression, qint64 deadlineMs)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const QJsonValue value = evaluate(session, expression);
            if (!value.isNull() && !value.isUndefined() && value != QJsonValue(false))
                return value;
            QThread::msleep(50);
        } while (clock.elapsed() < deadlineMs);
        return QJsonValue::Null;
    }
    bool waitFor(const QString& session, const QString& condition, qint64 deadlineMs)
    {
        return !waitForValue(session, condition, deadlineMs).isNull();
    }

    // The whole page, not only what the window shows, as a PNG into `file`.
    bool screenshot(const QString& session, const QString& file)
    {
        // The page's last change drawn first.
        evaluate(session, QStringLiteral("new Promise(function(done){requestAnimationFrame(function(){"
                                         "requestAnimationFrame(function(){done(true);});});"
                                         "setTimeout(function(){done(false);},1000);})"));
        const QJsonArray size = evaluate(session, QStringLiteral("[document.documentElement.scrollWidth, "
                                                                 "document.documentElement.scrollHeight]"))
                                    .toArray();
        const QJsonObject shot = call(
            QStringLiteral("Page.captureScreenshot"),
            {{QStringLiteral("format"), QStringLiteral("png")},
             {QStringLiteral("captureBeyondViewport"), true},
             {QStringLiteral("clip"), QJsonObject{{QStringLiteral("x"), 0}, {QStringLiteral("y"), 0},
                                                  {QStringLiteral("width"), size.at(0).toInt(1)},
                                                  {QStringLiteral("height"), size.at(1).toInt(1)},
                                                  {QStringLiteral("scale"), 1}}}},
            session);
        QFile out(file);
        return !shot[QStringLiteral("data")].toString().isEmpty() && out.open(QIODevice::WriteOnly)
               && out.write(QByteArray::fromBase64(shot[QStringLiteral("data")].toString().toLatin1())) > 0;
    }

private:
    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_buffer;
    int m_nextId = 1;
    QString m_lastError;
};

// What a tab's page measures: how wide it is against the window, the parts whose text is cut
// by their own box (a line that does not wrap and hides the rest), and the smallest text.
const QString kMeasure = QStringLiteral(
    "(function(){var cut=[],smallest=1000;"
    "document.querySelectorAll('body *').forEach(function(e){var s=getComputedStyle(e);"
    "if(s.display==='none'||s.visibility==='hidden')return;"
    "if(s.overflowX!=='visible'&&e.scrollWidth>e.clientWidth+1)cut.push(e.tagName+'#'+e.id+'.'+e.className);"
    "for(var n=e.firstChild;n;n=n.nextSibling){if(n.nodeType===3&&n.textContent.trim()){"
    "smallest=Math.min(smallest,parseFloat(s.fontSize));break;}}});"
    "var hidden=0;document.querySelectorAll('td,th').forEach(function(e){if(!e.getClientRects().length)hidden++;});"
    "return {scrollWidth:document.documentElement.scrollWidth,innerWidth:innerWidth,cut:cut.join(' '),"
    "smallest:smallest,hiddenCells:hidden};})()");

// Keeps a stopped process going again when the test leaves, also on a failed assertion.
struct Resume {
    qint64 pid;
    ~Resume() { ::kill(pid_t(pid), SIGCONT); }
};

class HallBrowserTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        ASSERT_TRUE(m_profile.isValid());
        QDir().mkpath(QStringLiteral(COUNSEL_ARTEFACTS));
        exec("insert into control(fsubcode, fcountype, fyear, fallotno, fdelay, fmessage) values ('BTECH', 'GEN',"
             " '2026', 10, 30, 'Welcome to the counselling hall')");
        exec("update control set frow = 5, fcol = 6, fmessage2 = 'Seat selection hall A'");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'GMR', 1), ('OB', 'OBC', 2)");
        exec("insert into college(fcollcode, fcollname, fshortname, ftown) values ('5001', 'First College of Orlev',"
             " 'FIRST', 'Orlev'), ('5002', 'Second College', 'SECOND', 'Daravuved')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('BTECH', 'CS', 'Computer Science',"
             " 1), ('BTECH', 'ME', 'Mechanical', 2)");
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats) values ('BTECH', '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 9, 2, 7),"
             " ('BTECH', '5001', 'ME', 'GEN', 'OB', 'G', '1st Shift', 4, 1, 3),"
             " ('BTECH', '5002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 5, 0, 5)");
        exec("insert into student(app_no, fexamregno, frank, fname, fmotname, ffatname, fdob, fgender, fcatcode,"
             " fsubcode, fregister, fverify) values ('A1', 'T1001', 4, 'ASHA', 'MOTHER', 'FATHER', '2005-03-12',"
             " 'Female', 'GM', 'BTECH', 'T', 'T'), ('A2', 'T1002', 6, 'RAVI', 'MOTHER', 'FATHER', '2005-04-01',"
             " 'Male', 'GM', 'BTECH', 'T', 'T')");
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
             " values ('A1', 'T1001', 4, 'BTECH', 'GEN', now(), 'Orlev', now()),"
             " ('A2', 'T1002', 6, 'BTECH', 'GEN', now(), 'Orlev', now())");
        const QString name = database().settings().database;
        // The service's account as docs/hall.md grants it, column by column.
        const test::GuideGrants guide = test::guideGrants(QStringLiteral("docs/hall.md"), QStringLiteral("counsel_hall"));
        for (const char* host : {"localhost", "%"}) {
            db().exec(QStringLiteral("drop user if exists 'hall_reader'@'%1'").arg(QLatin1String(host)));
            db().exec(QStringLiteral("create user 'hall_reader'@'%1' identified by 'Hall#Reader9'").arg(QLatin1String(host)));
            for (const test::GuideGrant& grant : guide.columnGrants)
                db().exec(test::grantOn(grant, name, QStringLiteral("hall_reader"), QLatin1String(host)));
        }
        startService();
    }

    void TearDown() override
    {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000))
                m_service.kill();
            m_service.waitForFinished(10000);
        }
        TerminalSuite::TearDown();
    }

    void startService()
    {
        QFile(m_profile.filePath(QStringLiteral("hall.ini"))).open(QIODevice::WriteOnly);
        const ConnectionSettings server = database().settings();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("COUNSEL_SETTINGS"), m_profile.filePath(QStringLiteral("hall.ini")));
        env.insert(QStringLiteral("COUNSEL_DB_SERVER"), server.server);
        env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(server.port));
        env.insert(QStringLiteral("COUNSEL_DB_NAME"), server.database);
        env.insert(QStringLiteral("COUNSEL_DB_TLS"), tlsName(server.tls));
        env.insert(QStringLiteral("COUNSEL_DB_CA"), server.ca);
        env.insert(QStringLiteral("COUNSEL_BOARD_USER"), QStringLiteral("hall_reader"));
        env.insert(QStringLiteral("COUNSEL_BOARD_PASSWORD"), QStringLiteral("Hall#Reader9"));
        m_service.setProcessEnvironment(env);
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(QStringLiteral(COUNSEL_HALL_BINARY),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(COUNSEL_HALL_PORT)});
        ASSERT_TRUE(m_service.waitForStarted());
        // Ready once a snapshot has been read.
        QNetworkAccessManager net;
        QElapsedTimer clock;
        clock.start();
        bool ready = false;
        while (!ready && clock.elapsed() < kDeadlineMs && m_service.state() == QProcess::Running) {
            QNetworkReply* reply = net.get(QNetworkRequest(QUrl(kBase + QStringLiteral("/board/6.json"))));
            QEventLoop loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
                ready = QJsonDocument::fromJson(reply->readAll()).object()[QStringLiteral("ready")].toBool();
            reply->deleteLater();
            if (!ready)
                QThread::msleep(100);
        }
        ASSERT_TRUE(ready) << "the service never read its first snapshot";
    }

    // Chromium's rendered DOM of the address after the page's own script ran `budgetMs` of the
    // page's time; a screenshot of it at the given size into the artefacts folder when `shot` is
    // named. The page's time stands still while a request is out and leaps over its waits, so a
    // budget of many of its pauses lasts as long as the requests they make.
    QString browse(const QString& url, const QString& shot = {}, const QString& size = QStringLiteral("1920,1080"),
                   int budgetMs = 4000)
    {
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                         QStringLiteral("--hide-scrollbars"),
                         QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("chrome")),
                         QStringLiteral("--window-size=") + size,
                         QStringLiteral("--virtual-time-budget=%1").arg(budgetMs)};
        // The DOM first: a page whose answer changes with the service's reads shows its first
        // answer to the first browser that asks.
        QProcess chrome;
        chrome.start(QStringLiteral("chromium"), args + QStringList{QStringLiteral("--dump-dom"), url});
        const bool finished = chrome.waitForFinished(kDeadlineMs);
        if (!finished) {
            chrome.kill();
            chrome.waitForFinished(5000);
        }
        EXPECT_TRUE(finished) << url.toStdString();
        if (!shot.isEmpty()) {
            QProcess camera;
            camera.start(QStringLiteral("chromium"),
                         args + QStringList{QStringLiteral("--screenshot=") + QStringLiteral(COUNSEL_ARTEFACTS)
                                                + QLatin1Char('/') + shot,
                                            url});
            EXPECT_TRUE(camera.waitForFinished(kDeadlineMs)) << shot.toStdString();
            if (camera.state() != QProcess::NotRunning)
                camera.kill();
            camera.waitForFinished(5000);
            EXPECT_TRUE(QFile::exists(QStringLiteral(COUNSEL_ARTEFACTS) + QLatin1Char('/') + shot)) << shot.toStdString();
        }
        return QString::fromUtf8(chrome.readAllStandardOutput());
    }

    // The service's JSON at `path` once `ready` holds for it, asked every 200 ms for at most
    // kDeadlineMs; empty when it never did.
    QJsonObject jsonOnceReady(const QString& path, const std::function<bool(const QJsonObject&)>& ready)
    {
        QNetworkAccessManager net;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kDeadlineMs) {
            QNetworkReply* reply = net.get(QNetworkRequest(QUrl(kBase + path)));
            QEventLoop loop;
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const QJsonObject json = reply->isFinished() ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
            reply->deleteLater();
            if (ready(json))
                return json;
            QThread::msleep(200);
        }
        return {};
    }

    // A hall in full: a college of seven categories beside another on the college blocks, a
    // programme with a long name, and a seat allotted a moment ago; back once the service has
    // read it.
    void seedAFullHall()
    {
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('SC', 'SCG', 3), ('ST', 'STG', 4),"
             " ('2A', '2AG', 5), ('2B', '2BG', 6), ('3A', '3AG', 7)");
        exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('BTECH', 'EC',"
             " 'Electronics and Communication Engineering', 3)");
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats) values ('BTECH', '5001', 'CS', 'GEN', 'OB', 'G', '1st Shift', 120, 8, 112),"
             " ('BTECH', '5001', 'CS', 'GEN', 'SC', 'G', '1st Shift', 40, 1, 39),"
             " ('BTECH', '5001', 'CS', 'GEN', 'ST', 'G', '1st Shift', 20, 0, 20),"
             " ('BTECH', '5001', 'CS', 'GEN', '2A', 'G', '1st Shift', 30, 2, 28),"
             " ('BTECH', '5001', 'CS', 'GEN', '2B', 'G', '1st Shift', 10, 0, 10),"
             " ('BTECH', '5001', 'EC', 'GEN', '3A', 'G', '1st Shift', 15, 3, 12),"
             " ('BTECH', '5001', 'EC', 'GEN', 'GM', 'G', '1st Shift', 180, 60, 120),"
             " ('BTECH', '5002', 'CS', 'GEN', 'SC', 'G', '1st Shift', 9, 0, 9),"
             " ('BTECH', '5002', 'EC', 'GEN', '3A', 'G', '1st Shift', 7, 1, 6)");
        exec("insert into student(app_no, fexamregno, frank, fname, fmotname, ffatname, fdob, fgender, fcatcode,"
             " fsubcode, fregister, fverify, fcollcode) values ('A3', 'T1003', 2, 'VENKATALAKSHMI NARAYANASWAMY',"
             " 'MOTHER', 'FATHER', '2005-02-02', 'Female', 'GM', 'BTECH', 'T', 'T', '5001')");
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
             " fcollcode, fsubcode, fcatcode, freserve, fshift, fallotno, fallotdate) values ('A3', 'T1003', 2,"
             " 'BTECH', 'GEN', now(), 'Orlev', now(), '5001', 'EC', 'GM', 'G', '1st Shift', 1, now())");
        // Ranks as long as a full hall's, waiting at the counters and in the Next list; a new head
        // of the queue has the counters read again.
        exec("insert into student(app_no, fexamregno, frank, fname, fmotname, ffatname, fdob, fgender, fcatcode,"
             " fsubcode, fregister, fverify) values ('A4', 'T1004', 499999, 'A', 'M', 'F', '2005-01-01', 'Male', 'GM',"
             " 'BTECH', 'T', 'T'), ('A5', 'T1005', 388888, 'B', 'M', 'F', '2005-01-01', 'Male', 'GM', 'BTECH', 'T', 'T'),"
             " ('A6', 'T1006', 277775, 'C', 'M', 'F', '2005-01-01', 'Male', 'GM', 'BTECH', 'T', 'T'),"
             " ('A7', 'T1007', 1, 'D', 'M', 'F', '2005-01-01', 'Male', 'GM', 'BTECH', 'T', 'T')");
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
             " values ('A4', 'T1004', 499999, 'BTECH', 'GEN', now(), 'Orlev', now()),"
             " ('A5', 'T1005', 388888, 'BTECH', 'GEN', now(), 'Orlev', now()),"
             " ('A6', 'T1006', 277775, 'BTECH', 'GEN', now(), 'Orlev', now()),"
             " ('A7', 'T1007', 1, 'BTECH', 'GEN', now(), 'Orlev', now())");
        const QJsonObject board = jsonOnceReady(QStringLiteral("/board/6.json"), [](const QJsonObject& json) {
            const QJsonArray pages = json[QStringLiteral("pages")].toArray();
            return !pages.isEmpty() && pages.at(0)[QStringLiteral("columns")].toArray().size() == 16
                   && json[QStringLiteral("last")].isArray() && json[QStringLiteral("nextList")].toArray().size() == 6;
        });
        ASSERT_FALSE(board.isEmpty()) << "the service never read the full hall";
        const QJsonObject counters = jsonOnceReady(QStringLiteral("/board/2.json?centre=ORLEV"), [](const QJsonObject& json) {
            return QJsonDocument(json[QStringLiteral("grid")].toArray()).toJson().contains("499999");
        });
        ASSERT_FALSE(counters.isEmpty()) << "the service never read the full hall's counters";
    }

    QTemporaryDir m_profile;
    QProcess m_service;
};

TEST_F(HallBrowserTest, EveryBoardRendersItsSeatsAndPanels)
{
    struct Case {
        int board;
        QStringList shown;
    };
    const std::vector<Case> cases = {
        {5, {"Seat Availability . . .", "First College of Orlev", "Computer Science", "Allotment Ranks", "0004 - Orlev"}},
        {6, {"Seat Availability (Orlev University)", "FIRST", "SECOND", "Computer Science", "Next Selection is at Orlev"}},
        {7, {"Seat Allotted (Orlev University)", "FIRST", "Mechanical"}},
        {8, {"Seat Availability (Orlev University)", "FIRST"}},
        {4, {"Program : CS - Computer Science", "First College of Orlev", "RK"}},
        {1, {"Program : CS - Computer Science"}},
        {0, {"Program : CS - Computer Science", "Welcome to the counselling hall"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        // The first page, pinned: the pages otherwise turn by the clock and a notice may stand.
        const QString dom = browse(kBase + QStringLiteral("/board/%1?page=0").arg(c.board),
                                   c.board == 5 || c.board == 6 ? QStringLiteral("board%1.png").arg(c.board) : QString());
        for (const QString& text : c.shown)
            EXPECT_TRUE(dom.contains(text.toHtmlEscaped())) << text.toStdString() << "\n" << dom.left(2000).toStdString();
        // The page ran its own poll and got an answer: no reconnecting mark.
        EXPECT_FALSE(dom.contains(QStringLiteral("id=\"mark\" class=\"on\""))) << dom.left(2000).toStdString();
    }
}

// A centre's counter seating board on a hall screen: its counters, each rank under its counter,
// the best rank marked, and the page's own poll answered.
TEST_F(HallBrowserTest, TheCounterBoardRendersACentresCounters)
{
    const QString dom = browse(kBase + QStringLiteral("/board/2?centre=ORLEV"), QStringLiteral("board2.png"));
    for (const char* text : {"Seat selection hall A", "Counter 1", "Counter 6", "Rank ends with 4 &amp; 9",
                             "Rank ends with 1 &amp; 6", "rank k00ff00\">4</td>", ">6</td>"})
        EXPECT_TRUE(dom.contains(QLatin1String(text))) << text << "\n" << dom.left(3000).toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("id=\"mark\" class=\"on\""))) << dom.left(2000).toStdString();
}

// A phone: the candidate types the rank on his rank card into the page's form; the page shows
// at once how many better ranks still wait, the counters' ranks and the free seats, and nothing
// of him; a rank nobody holds is told so.
TEST_F(HallBrowserTest, ACandidateSeesHisOwnTurnOnAPhone)
{
    struct Case {
        const char* name;
        const char* rank;
        QStringList shown;
        QString absent;
    };
    const std::vector<Case> cases = {
        {"held rank", "6",
         {"Rank : 6", "Candidates with a better rank still waiting : <b id=\"ahead\">1</b>", "Counters calling now",
          "Seats still free"},
         QStringLiteral("T1002")},
        {"unknown rank", "9999", {"No candidate of this round holds rank 9999"}, QStringLiteral("Counters calling now")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page of the test's own that fills the service's form and sends it, as a phone does.
        const QString file = m_profile.filePath(QStringLiteral("ask.html"));
        QFile page(file);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write(QStringLiteral("<form id=f method=get action=\"%1/candidate\"><input name=rank value=\"%2\">"
                                  "</form><script>document.getElementById('f').submit()</script>")
                       .arg(kBase, QLatin1String(c.rank))
                       .toUtf8());
        page.close();
        const QString dom = browse(QUrl::fromLocalFile(file).toString(),
                                   QStringLiteral("candidate-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-')),
                                   QStringLiteral("390,844"), 60'000);
        for (const QString& text : c.shown)
            EXPECT_TRUE(dom.contains(text)) << text.toStdString() << "\n" << dom.left(3000).toStdString();
        EXPECT_FALSE(dom.contains(c.absent)) << dom.left(3000).toStdString();
        EXPECT_FALSE(dom.contains(QStringLiteral("01/04/2005")));
    }
}

// A page whose service does not answer keeps its picture and shows the reconnecting mark.
TEST_F(HallBrowserTest, APageThatLosesTheServiceSaysReconnecting)
{
    QNetworkAccessManager net;
    const auto fetch = [&](const QString& path) {
        const test::HttpAnswer answer = test::httpAnswer(net, QNetworkRequest(QUrl(kBase + path)), kDeadlineMs);
        EXPECT_TRUE(answer.finished) << path.toStdString();
        return answer.body;
    };
    const QByteArray html = fetch(QStringLiteral("/board/6"));
    // The page's own script and style sheet, kept beside it: the service that served them goes.
    for (const char* name : {"hall.js", "hall.css"}) {
        QFile kept(m_profile.filePath(QLatin1String(name)));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write(fetch(QStringLiteral("/") + QLatin1String(name)));
    }
    m_service.terminate();
    ASSERT_TRUE(m_service.waitForFinished(kDeadlineMs));
    // The page as the screen last loaded it, now polling a service that is gone.
    const QString file = m_profile.filePath(QStringLiteral("board6.html"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(QByteArray(html)
                    .replace("src=\"/hall.js\"", "src=\"hall.js\"")
                    .replace("href=\"/hall.css\"", "href=\"hall.css\"")
                    .replace("data-url=\"/board/6?part=body\"",
                             QStringLiteral("data-url=\"%1/board/6?part=body\"").arg(kBase).toUtf8()));
    saved.close();
    const QString dom = browse(QUrl::fromLocalFile(file).toString(), QStringLiteral("board6-reconnecting.png"));
    EXPECT_TRUE(dom.contains(QStringLiteral("id=\"mark\" class=\"on\""))) << dom.left(2000).toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("First College of Orlev")) || dom.contains(QStringLiteral("FIRST")));
}

// A phone 412 px wide and a 1920 x 1080 TV in the hall: every page, the college blocks holding a
// college of seven categories beside another, fits its window without scrolling sideways, no
// line is cut by its box, every cell of the grids shows, and the text stays readable.
TEST_F(HallBrowserTest, EveryPageFitsAPhoneAndATv)
{
    seedAFullHall();
    PipedChromium chrome(m_profile.filePath(QStringLiteral("devtools")));
    ASSERT_TRUE(chrome.running());
    struct Screen {
        const char* name;
        int width;
        int height;
        double smallestText; // px
    };
    const std::vector<Screen> screens = {{"phone", 412, 915, 12}, {"tv", 1920, 1080, 20}};
    // `shown` is true once the page's answer stands.
    struct Case {
        QString name;
        QString path;
        QString shown = QStringLiteral("true");
    };
    const QString answer = QStringLiteral("((document.getElementById('answer')||{}).textContent||'')");
    std::vector<Case> cases = {
        {QStringLiteral("index"), QStringLiteral("/")},
        {QStringLiteral("board2"), QStringLiteral("/board/2?centre=ORLEV")},
        {QStringLiteral("centres"), QStringLiteral("/board/2")},
        {QStringLiteral("candidate-form"), QStringLiteral("/candidate")},
        {QStringLiteral("candidate-place"), QStringLiteral("/candidate?rank=6"),
         answer + QStringLiteral(".includes('Rank : 6')")},
        {QStringLiteral("candidate-unknown"), QStringLiteral("/candidate?rank=9999"),
         QStringLiteral("!!document.getElementById('unknown')")},
    };
    for (int board : {5, 6, 7, 8, 4, 1, 0})
        cases.insert(cases.begin() + 1, Case{QStringLiteral("board%1").arg(board), QStringLiteral("/board/%1?page=0").arg(board)});
    for (const Case& c : cases) {
        for (size_t at = 0; at < screens.size(); ++at) {
            const Screen& screen = screens[at];
            SCOPED_TRACE(c.name.toStdString() + " on the " + screen.name);
            const QString session = chrome.open(kBase + c.path, screen.width, screen.height);
            ASSERT_FALSE(session.isEmpty()) << chrome.lastError().toStdString();
            // Measured in the same step as the state is seen.
            const QJsonObject m = chrome.waitForValue(session, QStringLiteral("(%1)?%2:null").arg(c.shown, kMeasure), 30000)
                                      .toObject();
            // What the page shows instead names the step that never came: the service's answer, or
            // the reconnecting mark of a poll that failed.
            ASSERT_FALSE(m.isEmpty()) << "the page never showed its state; " << chrome.lastError().toStdString() << "\n"
                                      << chrome.evaluate(session, QStringLiteral(
                                                             "'mark: '+((document.getElementById('mark')||{}).className||'')"
                                                             "+', shows: '+document.body.innerText"))
                                             .toString()
                                             .toStdString();
            EXPECT_LE(m[QStringLiteral("scrollWidth")].toInt(), m[QStringLiteral("innerWidth")].toInt());
            EXPECT_EQ(m[QStringLiteral("innerWidth")].toInt(), screen.width);
            EXPECT_EQ(m[QStringLiteral("cut")].toString(), QString());
            EXPECT_EQ(m[QStringLiteral("hiddenCells")].toInt(), 0);
            EXPECT_GE(m[QStringLiteral("smallest")].toDouble(), screen.smallestText);
            EXPECT_TRUE(chrome.screenshot(session, QStringLiteral("%1/%2-%3.png")
                                                       .arg(QStringLiteral(COUNSEL_ARTEFACTS), QLatin1String(screen.name), c.name)));
            chrome.call(QStringLiteral("Page.close"), {}, session);
        }
    }
}

// A page whose service stops answering without closing (a host that hangs, a process stopped)
// gives its request up after its deadline and says "reconnecting" while it keeps its picture;
// once the service answers again the mark goes.
TEST_F(HallBrowserTest, APageWhoseServiceFallsSilentSaysReconnectingUntilItAnswers)
{
    PipedChromium chrome(m_profile.filePath(QStringLiteral("devtools")));
    ASSERT_TRUE(chrome.running());
    struct Case {
        const char* name;
        QString path;
        int periodMs; // how often the page asks
        QString kept; // what the picture shows
    };
    const std::vector<Case> cases = {
        {"board", QStringLiteral("/board/6?page=0"), 2000, QStringLiteral("Computer Science")},
        {"counter board", QStringLiteral("/board/2?centre=ORLEV"), 2000, QStringLiteral("Counter 6")},
        {"candidate", QStringLiteral("/candidate?rank=6"), 5000, QStringLiteral("Rank : 6")},
    };
    const QString mark = QStringLiteral("document.getElementById('mark').className");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString session = chrome.open(kBase + c.path, 412, 915);
        ASSERT_FALSE(session.isEmpty()) << chrome.lastError().toStdString();
        const QString kept = QStringLiteral("document.body.textContent.includes('%1')").arg(c.kept);
        // Answered: the picture and no mark.
        ASSERT_TRUE(chrome.waitFor(session, kept + QStringLiteral("&&") + mark + QStringLiteral("===''"), 30000));
        const qint64 bound = c.periodMs + kPollDeadlineMs + 1000;
        {
            ASSERT_EQ(::kill(pid_t(m_service.processId()), SIGSTOP), 0);
            const Resume resume{m_service.processId()};
            QElapsedTimer clock;
            clock.start();
            EXPECT_TRUE(chrome.waitFor(session, mark + QStringLiteral("==='on'"), bound + 5000));
            EXPECT_LE(clock.elapsed(), bound) << "the mark came late";
            EXPECT_EQ(chrome.evaluate(session, kept), QJsonValue(true)) << "the picture went";
        }
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(chrome.waitFor(session, kept + QStringLiteral("&&") + mark + QStringLiteral("===''"), bound + 5000));
        EXPECT_LE(clock.elapsed(), bound) << "the mark stayed after the service answered again";
        chrome.call(QStringLiteral("Page.close"), {}, session);
    }
}

} // namespace
} // namespace counsel
