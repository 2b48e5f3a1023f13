// The hall's pages in a real browser: headless Chromium opens the running service's boards and a
// candidate's page, the test reads the rendered text, and the screenshots are kept as artefacts.

#include "common/db.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

namespace counsel {
namespace {

constexpr int kDeadlineMs = 60000;
const QString kBase = QStringLiteral("http://127.0.0.1:%1").arg(COUNSEL_HALL_PORT);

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
        for (const char* host : {"localhost", "%"}) {
            db().exec(QStringLiteral("drop user if exists 'hall_reader'@'%1'").arg(QLatin1String(host)));
            db().exec(QStringLiteral("create user 'hall_reader'@'%1' identified by 'Hall#Reader9'").arg(QLatin1String(host)));
            for (const char* table : {"control", "college", "subject", "mascategory", "seatmatrix", "seatallot", "student", "mascentre"})
                db().exec(QStringLiteral("grant select on `%1`.`%2` to 'hall_reader'@'%3'")
                              .arg(name, QLatin1String(table), QLatin1String(host)));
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
                             "Rank ends with 1 &amp; 6", "background:#00ff00\">4</td>", ">6</td>"})
        EXPECT_TRUE(dom.contains(QLatin1String(text))) << text << "\n" << dom.left(3000).toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("id=\"mark\" class=\"on\""))) << dom.left(2000).toStdString();
}

// A phone: the candidate types his id and birth date; the service answers that it is looking
// him up (nobody follows him yet), and the page, asking again by itself, shows his standing once
// the service's next read has him, or that nothing matches.
TEST_F(HallBrowserTest, ACandidateSeesHisOwnTurnOnAPhone)
{
    struct Case {
        const char* name;
        const char* id;
        const char* dob;
        QStringList shown;
        QString absent;
    };
    const std::vector<Case> cases = {
        {"right pair", "T1002", "01/04/2005",
         {"Rank : 6", "Verified, waiting for a seat", "Candidates before you still waiting : <b>1</b>",
          "Seats still free in your category : <b>12</b>"},
         QStringLiteral("T1001")},
        {"wrong date", "T1002", "02/04/2005", {"No candidate matches this KESTO Id. and date of birth."},
         QStringLiteral("Rank : 6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page of the test's own that fills the service's form and sends it, as a phone does.
        const QString file = m_profile.filePath(QStringLiteral("ask.html"));
        QFile page(file);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write(QStringLiteral("<form id=f method=post action=\"%1/candidate\"><input name=id value=\"%2\">"
                                  "<input name=dob value=\"%3\"></form><script>document.getElementById('f').submit()"
                                  "</script>")
                       .arg(kBase, QLatin1String(c.id), QLatin1String(c.dob))
                       .toUtf8());
        page.close();
        // The page's first answer is the pending one; it asks again every second of its own time
        // until the service's read (every two seconds of real time) has the pair: a budget of
        // twenty minutes of the page's time covers over a thousand asks.
        const QString dom = browse(QUrl::fromLocalFile(file).toString(),
                                   QStringLiteral("candidate-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-')),
                                   QStringLiteral("390,844"), 1'200'000);
        EXPECT_FALSE(dom.contains(QStringLiteral("Looking you up"))) << dom.left(3000).toStdString();
        for (const QString& text : c.shown)
            EXPECT_TRUE(dom.contains(text)) << text.toStdString() << "\n" << dom.left(3000).toStdString();
        EXPECT_FALSE(dom.contains(c.absent)) << dom.left(3000).toStdString();
    }
}

// A page whose service does not answer keeps its picture and shows the reconnecting mark.
TEST_F(HallBrowserTest, APageThatLosesTheServiceSaysReconnecting)
{
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(kBase + QStringLiteral("/board/6"))));
    QEventLoop loop;
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(reply->isFinished());
    const QByteArray html = reply->readAll();
    reply->deleteLater();
    m_service.terminate();
    ASSERT_TRUE(m_service.waitForFinished(kDeadlineMs));
    // The page as the screen last loaded it, now polling a service that is gone.
    const QString file = m_profile.filePath(QStringLiteral("board6.html"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(QByteArray(html).replace("fetch('/board/6?part=body'",
                                         QStringLiteral("fetch('%1/board/6?part=body'").arg(kBase).toUtf8()));
    saved.close();
    const QString dom = browse(QUrl::fromLocalFile(file).toString(), QStringLiteral("board6-reconnecting.png"));
    EXPECT_TRUE(dom.contains(QStringLiteral("id=\"mark\" class=\"on\""))) << dom.left(2000).toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("First College of Orlev")) || dom.contains(QStringLiteral("FIRST")));
}

} // namespace
} // namespace counsel
