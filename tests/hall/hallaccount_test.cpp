// The hall's read-only accounts: the hall service's and the hall PCs' board account. Each is
// granted, column by column, the columns its statements read and nothing else; the guides grant
// exactly those, an account with the guides' grants runs every statement, and the service refuses
// at start-up an account that may read anything more.

#include "common/boardstore.h"
#include "common/db.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"
#include "support/filetext.h"
#include "support/guidegrants.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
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
#include <optional>

namespace counsel::test {
namespace {

const QString kHallGuide = QStringLiteral("docs/hall.md");
const QString kHallTemplate = QStringLiteral("dist/hall.ini");
const QString kInstallGuide = QStringLiteral("docs/install.md");
const QString kHallAccount = QStringLiteral("counsel_hall");
const QString kBoardAccount = QStringLiteral("counsel_board");

const QString kUser = QStringLiteral("hall_guide");
const QString kPassword = QStringLiteral("Hall#Guide9");
const char* const kHosts[] = {"localhost", "%"};
constexpr int kDeadlineMs = 30000;

// A privilege refused on a table or on a column.
bool refusedRight(const DbError& error)
{
    return error.nativeError() == 1142 || error.nativeError() == 1143;
}

// Runs each statement once; the number refused for want of a right (any other failure fails the
// test).
int runCounted(const std::vector<std::function<void()>>& statements)
{
    int refused = 0;
    for (const auto& statement : statements) {
        try {
            statement();
        } catch (const DbError& error) {
            EXPECT_TRUE(refusedRight(error)) << error.nativeError() << ' ' << error.text().toStdString();
            ++refused;
        }
    }
    return refused;
}

// Every statement of the boards, through their store, once each; the number refused for want of a
// right (any other failure fails the test).
int runBoardStatements(Db& db)
{
    BoardStore store(db);
    const QString sub = QStringLiteral("BTECH");
    const QString type = QStringLiteral("GEN");
    const std::vector<std::function<void()>> statements = {
        [&] { store.round(); },
        [&] { store.settings(); },
        [&] { store.counterSettings(); },
        [&] { store.colleges(sub); },
        [&] { store.collegeSeats(sub, QStringLiteral("5001")); },
        [&] { store.branchGroups(sub); },
        [&] { store.branchSeats(sub, QStringLiteral("CS"), QStringLiteral("1st Shift")); },
        [&] { store.lastAllotment(sub, type); },
        [&] { store.surrenderedSeat(sub, type, QStringLiteral("N001")); },
        [&] { store.waiting({sub, type, true, QString()}, 16); },
        [&] { store.waiting({sub, type, false, QString()}, 16); },
        [&] { store.waiting({sub, type, false, QStringLiteral("ORLEV")}, 100); },
        [&] { store.centres(); },
    };
    return runCounted(statements);
}

// Every statement of the hall service: its own and the boards'.
int runServiceStatements(Db& db)
{
    HallStore store(db);
    const std::vector<std::function<void()>> statements = {
        [&] { store.round(); },
        [&] { store.heldRanks(QStringLiteral("BTECH")); },
        [&] { store.waitingRanks(QStringLiteral("BTECH"), 10); },
        [&] { store.seatDigests(QStringLiteral("BTECH")); },
    };
    return runCounted(statements) + runBoardStatements(db);
}

// Columns table by table as lines "table: a, b, c", for a readable comparison.
std::string linesOf(const std::map<QString, QStringList>& tables)
{
    QStringList lines;
    for (const auto& [table, columns] : tables)
        lines << table + QStringLiteral(": ") + columns.join(QStringLiteral(", "));
    return lines.join(u'\n').toStdString();
}

class HallAccountTest : public DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
        exec("insert into control(fsubcode, fcountype, fcoundesc, fyear, fallotno, fdelay, fmessage)"
             " values ('BTECH', 'GEN', 'General', '2026', 10, 3, '')");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'GMR', 1)");
        exec("insert into college(fcollcode, fcollname, fshortname, ftown) values ('5001', 'First College', 'FIRST',"
             " 'Orlev')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('BTECH', 'CS', 'Computer Science', 1)");
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats) values ('BTECH', '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 4, 1, 3)");
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fname, fdob, fcatcode, fregister, fverify,"
             " fmobile) values ('A1', 'N001', 3, 'BTECH', 'FIRST', '2005-03-12', 'GM', 'T', 'T', '9000000001'),"
             " ('A2', 'N002', 4, 'BTECH', 'SECOND', '2005-04-12', 'GM', 'T', null, '9000000002')");
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
             " values ('A1', 'N001', 3, 'BTECH', 'GEN', '2026-07-01', 'ORLEV', '2026-07-01'),"
             " ('A2', 'N002', 4, 'BTECH', 'GEN', '2026-07-01', 'ORLEV', null)");
        dropAccount();
    }
    void TearDown() override { dropAccount(); }

    static void exec(const char* sql) { db().exec(QLatin1String(sql)); }
    static QString name() { return database().settings().database; }

    static void dropAccount()
    {
        for (const char* host : kHosts)
            db().exec(QStringLiteral("drop user if exists '%1'@'%2'").arg(kUser, QLatin1String(host)));
    }
    // An account with exactly these grants of a guide.
    static void createAccount(const GuideGrants& grants)
    {
        dropAccount();
        for (const char* host : kHosts) {
            db().exec(QStringLiteral("create user '%1'@'%2' identified by '%3'").arg(kUser, QLatin1String(host), kPassword));
            for (const GuideGrant& grant : grants.columnGrants)
                db().exec(grantOn(grant, name(), kUser, QLatin1String(host)));
        }
    }
    // Runs a statement for each host of the account, `HOST` standing for the host, `USER` for the
    // account and `DB` for the suite's database.
    static void forEachHost(const QStringList& statements)
    {
        for (QString sql : statements) {
            sql.replace(QLatin1String("`DB`"), QLatin1Char('`') + name() + QLatin1Char('`'));
            sql.replace(QLatin1String("USER"), kUser);
            if (!sql.contains(QLatin1String("HOST"))) {
                db().exec(sql);
                continue;
            }
            for (const char* host : kHosts)
                db().exec(QString(sql).replace(QLatin1String("HOST"), QLatin1String(host)));
        }
    }
    static ConnectionSettings account()
    {
        ConnectionSettings s = database().settings();
        s.user = kUser;
        s.password = kPassword;
        s.commitCheck = false;
        return s;
    }
};

// The guides and the settings template grant each account, table by table, exactly the columns
// its statements read: the service's (its own and the boards') in docs/hall.md and dist/hall.ini,
// the boards' in install.md's board account; every GRANT each gives the account is of that shape,
// and neither gives a candidate's contact details.
TEST(HallAccountGrants, TheGuidesGrantTheColumnsTheStatementsRead)
{
    struct Case {
        QString file;
        QString account;
        std::string read;
    };
    const Case cases[] = {
        {kHallGuide, kHallAccount, linesOf(columnsByTable(HallStore::readColumns()))},
        {kHallTemplate, kHallAccount, linesOf(columnsByTable(HallStore::readColumns()))},
        {kInstallGuide, kBoardAccount, linesOf(columnsByTable(BoardStore::readColumns()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const GuideGrants grants = guideGrants(c.file, c.account);
        EXPECT_EQ(grants.statements, int(grants.columnGrants.size())) << "a GRANT that is not column by column";
        EXPECT_EQ(linesOf(guideColumns(grants)), c.read);
        for (const auto& [table, columns] : guideColumns(grants)) {
            for (const char* contact : {"fmobile", "femail", "fmobiles", "femails", "fphone", "fadd1", "fpincode"})
                EXPECT_FALSE(columns.contains(QLatin1String(contact))) << table.toStdString() << '.' << contact;
        }
    }
    // No guide grants the date of birth: nothing the hall shows rests on it.
    const QString student = QStringLiteral("student");
    const QString birth = QStringLiteral("fdob");
    for (const Case& c : cases)
        EXPECT_FALSE(guideColumns(guideGrants(c.file, c.account))[student].contains(birth)) << c.file.toStdString();
}

// An account with exactly the grants of each guide runs every statement of the service (started on
// it: the account check at its first read, then every read) and of the boards.
TEST_F(HallAccountTest, AnAccountWithTheGuidesGrantsRunsEveryStatement)
{
    struct Case {
        QString file;
        QString account;
        bool service;
    };
    const Case cases[] = {
        {kHallGuide, kHallAccount, true},
        {kHallTemplate, kHallAccount, true},
        {kInstallGuide, kBoardAccount, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const GuideGrants grants = guideGrants(c.file, c.account);
        ASSERT_FALSE(grants.columnGrants.empty());
        createAccount(grants);
        Db reader;
        reader.open(account());
        if (c.service) {
            HallSnapshotReader service(reader, account());
            try {
                EXPECT_TRUE(service.readOnce());
            } catch (const AccountRefused& refused) {
                ADD_FAILURE() << refused.named.join(u'\n').toStdString();
            }
            ASSERT_TRUE(service.snapshot()->ready);
            EXPECT_TRUE(service.snapshot()->holdsRank(3));
            EXPECT_EQ(runServiceStatements(reader), 0);
        } else {
            EXPECT_EQ(runBoardStatements(reader), 0);
        }
    }
}

// Each column each list names is one its statements read: the account without it, every other
// column granted, is refused at least one statement. With the test above, the lists are the
// statements' columns, no fewer and no more.
TEST_F(HallAccountTest, EachColumnTheListsNameIsReadByAStatement)
{
    struct Case {
        const char* name;
        std::vector<StatementColumns> reads;
        std::function<int(Db&)> run;
        bool service;
    };
    const Case cases[] = {
        {"the service", HallStore::readColumns(), runServiceStatements, true},
        {"the boards", BoardStore::readColumns(), runBoardStatements, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tables = columnsByTable(c.reads);
        for (const auto& [table, columns] : tables) {
            for (const QString& left : columns) {
                SCOPED_TRACE((table + QLatin1Char('.') + left).toStdString());
                dropAccount();
                QStringList granted = columns;
                granted.removeAll(left);
                QStringList statements{QStringLiteral("create user 'USER'@'HOST' identified by '%1'").arg(kPassword)};
                for (const auto& [other, otherColumns] : tables) {
                    const QStringList names = other == table ? granted : otherColumns;
                    if (!names.isEmpty())
                        statements << QStringLiteral("grant select (%1) on `DB`.`%2` to 'USER'@'HOST'")
                                          .arg(names.join(u','), other);
                }
                forEachHost(statements);
                Db reader;
                reader.open(account());
                EXPECT_GT(c.run(reader), 0);
                // The start-up check names that column, and no other.
                if (c.service) {
                    const QStringList lacking = HallStore(reader).accountShortfall();
                    ASSERT_EQ(lacking.size(), 1) << lacking.join(u'\n').toStdString();
                    EXPECT_TRUE(lacking[0].startsWith(QStringLiteral("cannot read %1.%2, which ").arg(table, left)))
                        << lacking[0].toStdString();
                }
            }
        }
    }
}

// An account with the guide's grants and a single right more is refused at start-up, the right
// named; taken back, the same account is accepted. Each way to read more than the pages show: a
// column more, a whole table, a table the statements do not read, a view over the users' table,
// the list of databases, a table of another database and its users' table, a right that only
// shows a view's text, and a column more granted to PUBLIC (which the account's own SHOW GRANTS
// lists) or to a role it may set.
TEST_F(HallAccountTest, AnAccountThatMayReadMoreIsRefusedAtStartUp)
{
    const QString other = name() + QStringLiteral("_other");
    db().exec(QStringLiteral("drop database if exists `%1`").arg(other));
    db().exec(QStringLiteral("create database `%1`").arg(other));
    db().exec(QStringLiteral("create table `%1`.college (fcollcode varchar(4), fcollname varchar(200))").arg(other));
    db().exec(QStringLiteral("create table `%1`.masuser (fusername varchar(50), fpasswd varchar(255))").arg(other));
    db().exec(QStringLiteral("create or replace view `%1`.hall_users as select fusername, fpasswd from `%1`.masuser")
                  .arg(name()));
    const QString otherDb = QLatin1Char('`') + other + QLatin1Char('`');
    struct Case {
        const char* name;
        QStringList grant;
        QStringList revoke;
        QString named; // in the refused right's line
    };
    const std::vector<Case> cases = {
        {"a column more", {"grant select (fmobile) on `DB`.student to 'USER'@'HOST'"},
         {"revoke select (fmobile) on `DB`.student from 'USER'@'HOST'"}, "SELECT (fmobile) ON `DB`.`student`"},
        {"two columns more of another table",
         {"grant select (fcollcode, funivcollcode, ffee) on `DB`.college to 'USER'@'HOST'"},
         {"revoke select (funivcollcode, ffee) on `DB`.college from 'USER'@'HOST'"},
         "SELECT (ffee, funivcollcode) ON `DB`.`college`"},
        {"the whole table", {"grant select on `DB`.student to 'USER'@'HOST'"},
         {"revoke select on `DB`.student from 'USER'@'HOST'"}, "SELECT ON `DB`.`student`"},
        {"a table the statements do not read", {"grant select on `DB`.studfee to 'USER'@'HOST'"},
         {"revoke select on `DB`.studfee from 'USER'@'HOST'"}, "SELECT ON `DB`.`studfee`"},
        {"a column of a table the statements do not read", {"grant select (fregcode) on `DB`.studfee to 'USER'@'HOST'"},
         {"revoke select (fregcode) on `DB`.studfee from 'USER'@'HOST'"}, "SELECT (fregcode) ON `DB`.`studfee`"},
        {"a view over the users' table", {"grant select on `DB`.hall_users to 'USER'@'HOST'"},
         {"revoke select on `DB`.hall_users from 'USER'@'HOST'"}, "SELECT ON `DB`.`hall_users`"},
        {"the list of databases", {"grant show databases on *.* to 'USER'@'HOST'"},
         {"revoke show databases on *.* from 'USER'@'HOST'"}, "SHOW DATABASES ON *.*"},
        {"a table of another database", {"grant select on OTHER.college to 'USER'@'HOST'"},
         {"revoke select on OTHER.college from 'USER'@'HOST'"}, "SELECT ON OTHER.`college`"},
        {"a column of another database's table", {"grant select (fcollname) on OTHER.college to 'USER'@'HOST'"},
         {"revoke select (fcollname) on OTHER.college from 'USER'@'HOST'"}, "SELECT (fcollname) ON OTHER.`college`"},
        {"another database's users' table", {"grant select on OTHER.masuser to 'USER'@'HOST'"},
         {"revoke select on OTHER.masuser from 'USER'@'HOST'"}, "SELECT ON OTHER.`masuser`"},
        {"a view's text", {"grant show view on `DB`.college to 'USER'@'HOST'"},
         {"revoke show view on `DB`.college from 'USER'@'HOST'"}, "SHOW VIEW ON `DB`.`college`"},
        {"a column more for PUBLIC", {"grant select (femail) on `DB`.student to public"},
         {"revoke select (femail) on `DB`.student from public"}, "SELECT (femail) ON `DB`.`student` to PUBLIC"},
        {"a column more for a role it may set",
         {"create role if not exists hall_contacts", "grant select (fphone) on `DB`.student to hall_contacts",
          "grant hall_contacts to 'USER'@'HOST'"},
         {"drop role hall_contacts"}, "SELECT (fphone) ON `DB`.`student` to `hall_contacts`"},
    };
    const GuideGrants guide = guideGrants(kHallGuide, kHallAccount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createAccount(guide);
        const auto names = [&](QStringList statements) {
            for (QString& sql : statements)
                sql.replace(QLatin1String("OTHER"), otherDb);
            return statements;
        };
        forEachHost(names(c.grant));
        {
            Db reader;
            reader.open(account());
            HallSnapshotReader service(reader, account());
            try {
                service.readOnce();
                ADD_FAILURE() << "the account was taken";
            } catch (const AccountRefused& refused) {
                EXPECT_EQ(refused.kind, AccountRefused::Kind::Overreach);
                const QString named = QString(c.named)
                                          .replace(QLatin1String("`DB`"), QLatin1Char('`') + name() + QLatin1Char('`'))
                                          .replace(QLatin1String("OTHER"), otherDb);
                EXPECT_TRUE(refused.named.join(u'\n').contains(named))
                    << named.toStdString() << " not in:\n" << refused.named.join(u'\n').toStdString();
            }
            EXPECT_FALSE(service.snapshot()->ready);
        }
        // Taken back (which takes the guide's columns of a whole table with it) and the guide's
        // grants given again, the account is accepted.
        forEachHost(names(c.revoke));
        for (const char* host : kHosts) {
            for (const GuideGrant& grant : guide.columnGrants)
                db().exec(grantOn(grant, name(), kUser, QLatin1String(host)));
        }
        Db again;
        again.open(account());
        EXPECT_EQ(HallStore(again).accountOverreach(), QStringList());
        HallSnapshotReader accepted(again, account());
        EXPECT_TRUE(accepted.readOnce());
    }
    db().exec(QStringLiteral("drop view `%1`.hall_users").arg(name()));
    db().exec(QStringLiteral("drop database `%1`").arg(other));
}

// counsel-hall itself, its settings in an empty file and the account in the environment.
class HallServiceProcess {
public:
    explicit HallServiceProcess(const ConnectionSettings& account)
    {
        const QString settings = m_folder.filePath(QStringLiteral("hall.ini"));
        QFile(settings).open(QIODevice::WriteOnly);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("COUNSEL_SETTINGS"), settings);
        env.insert(QStringLiteral("COUNSEL_DB_SERVER"), account.server);
        env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(account.port));
        env.insert(QStringLiteral("COUNSEL_DB_NAME"), account.database);
        env.insert(QStringLiteral("COUNSEL_DB_TLS"), tlsName(account.tls));
        env.insert(QStringLiteral("COUNSEL_DB_CA"), account.ca);
        env.insert(QStringLiteral("COUNSEL_BOARD_USER"), account.user);
        env.insert(QStringLiteral("COUNSEL_BOARD_PASSWORD"), account.password);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(COUNSEL_HALL_BINARY),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(COUNSEL_HALL_ACCOUNT_PORT)});
        EXPECT_TRUE(m_process.waitForStarted(kDeadlineMs));
    }
    ~HallServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kDeadlineMs))
                m_process.kill();
            m_process.waitForFinished(kDeadlineMs);
        }
    }
    // Whether it ended within the deadline.
    bool ended() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(kDeadlineMs); }
    bool running() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }
    // All it wrote on its standard error so far: what waits in the pipe too, read until it has
    // been quiet for a moment (at most the deadline).
    QString errors()
    {
        QElapsedTimer clock;
        clock.start();
        while (m_process.waitForReadyRead(kQuietMs) && clock.elapsed() < kDeadlineMs)
            take();
        take();
        return m_said;
    }
    // Whether it wrote `words` on its standard error `times` times within `ms`.
    bool says(const QString& words, int times = 1, int ms = kDeadlineMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_said.count(words) < times && clock.elapsed() < ms && running()) {
            m_process.waitForReadyRead(100);
            take();
        }
        return errors().count(words) >= times;
    }
    // Whether a board answered as read from the database within the deadline, the service running.
    bool servesBoards()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kDeadlineMs && running()) {
            if (boardReady() == true)
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    // A board's "ready", asked once; none when no answer came within 2 s.
    std::optional<bool> boardReady()
    {
        QNetworkAccessManager net;
        QNetworkReply* reply = net.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/board/6.json").arg(COUNSEL_HALL_ACCOUNT_PORT))));
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        std::optional<bool> ready;
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
            ready = QJsonDocument::fromJson(reply->readAll()).object()[QStringLiteral("ready")].toBool();
        reply->abort();
        reply->deleteLater();
        return ready;
    }

private:
    static constexpr int kQuietMs = 300;
    void take() { m_said += QString::fromLocal8Bit(m_process.readAllStandardError()); }

    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_said;
};

// The service itself on the hall guide's account: it starts and serves its boards. With one column
// more it ends at once with 1, naming the right on its standard error, before any page is read.
TEST_F(HallAccountTest, TheServiceStartsOnTheGuidesAccountAndEndsOnOneColumnMore)
{
    createAccount(guideGrants(kHallGuide, kHallAccount));
    {
        HallServiceProcess service(account());
        EXPECT_TRUE(service.servesBoards()) << service.errors().toStdString();
    }
    // A contact column, and the date of birth: the service shows neither, so it may read neither.
    for (const char* column : {"fmobile", "fdob"}) {
        SCOPED_TRACE(column);
        createAccount(guideGrants(kHallGuide, kHallAccount));
        forEachHost({QStringLiteral("grant select (%1) on `DB`.student to 'USER'@'HOST'").arg(QLatin1String(column))});
        HallServiceProcess service(account());
        ASSERT_TRUE(service.ended());
        EXPECT_EQ(service.exitCode(), HallSnapshotReader::kExitAccountRefused);
        const QString errors = service.errors();
        EXPECT_TRUE(errors.contains(QStringLiteral("SELECT (%1) ON `%2`.`student`").arg(QLatin1String(column), name())))
            << errors.toStdString();
    }
}

// The words the service writes while the database refuses it, and once it reads again: the
// troubleshooting table's (docs/operating.md).
const QString kWaits = QStringLiteral("counsel-hall: the pages wait for the database: ");
const QString kAnswersAgain = QStringLiteral("counsel-hall: the database answers again: the pages show what it holds.");

// Started on an account that lacks a column its statements read (the hall guide's account
// without the rank), the service ends at once with 1,
// naming each column it cannot read and what needs it, before any page is read from the database.
TEST_F(HallAccountTest, TheServiceEndsNamingEachColumnItsAccountLacks)
{
    createAccount(guideGrants(kHallGuide, kHallAccount));
    forEachHost({QStringLiteral("revoke select (frank) on `DB`.student from 'USER'@'HOST'")});
    HallServiceProcess service(account());
    ASSERT_TRUE(service.ended());
    EXPECT_EQ(service.exitCode(), HallSnapshotReader::kExitAccountRefused);
    const QString errors = service.errors();
    EXPECT_TRUE(errors.contains(QStringLiteral("counsel-hall: the account %1 cannot read every column the hall's "
                                               "statements read; grant it the columns the hall's guide names "
                                               "(/usr/share/doc/counsel-hall/hall.md; docs/hall.md in the source "
                                               "tree), column by column:\n")
                                    .arg(kUser)))
        << errors.toStdString();
    QStringList named;
    for (const QString& line : errors.split(u'\n')) {
        if (line.startsWith(QLatin1String("counsel-hall:   cannot read ")))
            named << line;
    }
    EXPECT_EQ(named.join(u'\n').toStdString(),
              "counsel-hall:   cannot read student.frank, which the candidate page tells a rank nobody holds by");
    const QString table = test::fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/operating.md"));
    EXPECT_TRUE(table.contains(QStringLiteral("\"counsel-hall: the account <user> cannot read every column the hall's "
                                              "statements read; ...\" then each column on a line, for example "
                                              "\"cannot read student.frank, which the candidate page tells a rank nobody holds by\"")));
}

// Refused by the database server, the service goes on trying with its pages at "reconnecting",
// and says why on its standard error once, however often it tries: a server that offers no TLS
// (the private server without it, reached at verify-ca), and a wrong password.
TEST_F(HallAccountTest, TheServiceSaysOnceWhyTheDatabaseRefusesIt)
{
    createAccount(guideGrants(kHallGuide, kHallAccount));
    struct Case {
        const char* name;
        int serverPort;
        QString password;
        QString words; // after kWaits; RELAY: the address the service reaches the server by
    };
    const Case cases[] = {
        {"a server that offers no TLS", qEnvironmentVariableIntValue("COUNSEL_TEST_PLAIN_DB_PORT"), kPassword,
         QStringLiteral("The database server RELAY was refused: it offered no TLS, and database/tls verify-ca talks to "
                        "a server over TLS only; the account was not sent to it. ")},
        {"a wrong password", account().port, QStringLiteral("Not") + kPassword,
         QStringLiteral("Access denied for user '%1'@'").arg(kUser)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.serverPort, 0);
        test::TestRelay relay(c.serverPort);
        ConnectionSettings settings = account();
        settings.port = relay.port();
        settings.password = c.password;
        const QString words = kWaits + QString(c.words).replace(QLatin1String("RELAY"),
                                                                 QStringLiteral("127.0.0.1:%1").arg(relay.port()));
        HallServiceProcess service(settings);
        ASSERT_TRUE(service.says(words)) << service.errors().toStdString();
        // Each try makes a link of its own, and the third comes once the second was told.
        ASSERT_TRUE(test::waitUntil([&] { return relay.linksMade() >= 3; }));
        EXPECT_EQ(service.errors().count(kWaits), 1) << service.errors().toStdString();
        EXPECT_TRUE(service.running());
        EXPECT_EQ(service.boardReady(), std::optional<bool>(false));
    }
    const QString table = test::fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/operating.md"));
    EXPECT_TRUE(table.contains(QLatin1Char('"') + kWaits + QStringLiteral("<reason>\"")));
}

// Told again when what refuses it changes, and when it reads again: a wrong password put right on
// the server, then a column the boards read every time taken from the account while it runs, and
// given back. Each fault is told once while the service tries again (after 1 and 2 s).
TEST_F(HallAccountTest, TheServiceSaysWhenWhatRefusesItChanges)
{
    constexpr int kTriesMs = 4000;
    createAccount(guideGrants(kHallGuide, kHallAccount));
    ConnectionSettings settings = account();
    settings.password = QStringLiteral("Not") + kPassword;
    HallServiceProcess service(settings);
    ASSERT_TRUE(service.says(kWaits + QStringLiteral("Access denied for user '%1'@'").arg(kUser)))
        << service.errors().toStdString();

    forEachHost({QStringLiteral("alter user 'USER'@'HOST' identified by 'Not%1'").arg(kPassword)});
    ASSERT_TRUE(service.says(kAnswersAgain)) << service.errors().toStdString();
    EXPECT_TRUE(service.servesBoards());

    forEachHost({QStringLiteral("revoke select (fallotno) on `DB`.seatallot from 'USER'@'HOST'")});
    const QString denied = kWaits + QStringLiteral("SELECT command denied to user '%1'@'").arg(kUser);
    ASSERT_TRUE(service.says(denied)) << service.errors().toStdString();
    EXPECT_FALSE(service.says(kWaits, 3, kTriesMs)) << service.errors().toStdString();
    EXPECT_TRUE(service.errors().contains(QLatin1String("fallotno"))) << service.errors().toStdString();

    forEachHost({QStringLiteral("grant select (fallotno) on `DB`.seatallot to 'USER'@'HOST'")});
    ASSERT_TRUE(service.says(kAnswersAgain, 2)) << service.errors().toStdString();
    EXPECT_TRUE(service.servesBoards());
    EXPECT_EQ(service.errors().count(kWaits), 2) << service.errors().toStdString();
    EXPECT_TRUE(service.running());
}

} // namespace
} // namespace counsel::test
