#include "allotment/allotliststore.h"
#include "common/db.h"
#include "fees/paymentliststore.h"
#include "registration/registerliststore.h"
#include "verification/verifyliststore.h"

#include "support/filetext.h"
#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <vector>

#include <unistd.h>

namespace counsel {
namespace {

using test::fileText;
using test::runSqlScript;
using test::ScriptRun;
using test::testServerSettings;

constexpr int kUpgradeDeadlineMs = 300'000;

// One table's rows as text, every column and null told apart, in key order.
using TableRows = std::vector<QStringList>;
using Snapshot = std::map<QString, TableRows>;

QStringList rowsAsText(const DbRows& rows)
{
    QStringList lines;
    for (const DbRow& row : rows) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i)
            cells.append(row.isNullAt(i) ? QStringLiteral("<null>") : row.at(i));
        lines.append(cells.join(QLatin1Char('|')));
    }
    return lines;
}

// A database of its own on the test server, dropped when the test ends.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const QString& label)
    {
        m_name = QStringLiteral("%1_%2").arg(label).arg(QCoreApplication::applicationPid());
        m_admin.open(testServerSettings());
        m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
        m_admin.exec(
            QStringLiteral("create database `%1` character set utf8mb4 collate utf8mb4_uca1400_as_ci").arg(m_name));
        m_db.open(testServerSettings(m_name));
    }
    ~ScratchDatabase()
    {
        try {
            m_db.close();
            m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
        } catch (...) {
            // A server already gone leaves nothing to drop.
        }
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const QString& name() const { return m_name; }
    Db& db() { return m_db; }

private:
    QString m_name;
    Db m_admin;
    Db m_db;
};

// The layout of a database as information_schema describes it: its tables, every column with
// its type, nullability, default and generation, and every index column. Compared whole, so a
// table, column or index added to db/schema.sql without its upgrade statement is caught.
QStringList layoutOf(Db& db, const QString& database)
{
    QStringList layout;
    layout.append(QStringLiteral("tables:"));
    layout += rowsAsText(db.query(QStringLiteral("select table_name, engine, table_collation from information_schema.tables"
                                                 " where table_schema = ? order by table_name"),
                                  {database}));
    layout.append(QStringLiteral("columns:"));
    layout += rowsAsText(db.query(
        QStringLiteral("select table_name, column_name, ordinal_position, column_type, is_nullable, column_default,"
                       " character_set_name, collation_name, extra, is_generated, generation_expression"
                       " from information_schema.columns where table_schema = ? order by table_name, ordinal_position"),
        {database}));
    layout.append(QStringLiteral("indexes:"));
    layout += rowsAsText(db.query(QStringLiteral("select table_name, index_name, non_unique, seq_in_index, column_name,"
                                                 " sub_part, index_type from information_schema.statistics"
                                                 " where table_schema = ? order by table_name, index_name, seq_in_index"),
                                  {database}));
    return layout;
}

// Every row of every table, read through the columns the database had before the upgrade.
Snapshot rowsOf(Db& db, const QString& database, const std::map<QString, QStringList>& columns)
{
    Snapshot snapshot;
    for (const auto& [table, names] : columns) {
        QStringList quoted;
        for (const QString& name : names)
            quoted.append(QLatin1Char('`') + name + QLatin1Char('`'));
        const QString list = quoted.join(QStringLiteral(", "));
        const DbRows rows =
            db.query(QStringLiteral("select %1 from `%2`.`%3` order by %1").arg(list, database, table));
        const QStringList text = rowsAsText(rows);
        snapshot[table] = TableRows{};
        for (const QString& line : text)
            snapshot[table].push_back(line.split(QLatin1Char('|')));
    }
    return snapshot;
}

std::map<QString, QStringList> columnsOf(Db& db, const QString& database)
{
    std::map<QString, QStringList> columns;
    for (const DbRow& row : db.query(QStringLiteral("select table_name, column_name from information_schema.columns"
                                                    " where table_schema = ? order by table_name, ordinal_position"),
                                     {database}))
        columns[row.at(0)].append(row.at(1));
    return columns;
}

// An installation script on the test server's database `database`, as the account given or the
// test server's own.
ScriptRun runScript(const QString& script, const QStringList& arguments, const QString& database,
                    const QString& user = {}, const QString& password = {})
{
    ConnectionSettings server = testServerSettings(database);
    if (!user.isEmpty()) {
        server.user = user;
        server.password = password;
    }
    return test::runOfficeScript(script, arguments, server, kUpgradeDeadlineMs);
}

ScriptRun runUpgrade(const QString& database)
{
    return runScript(QStringLiteral("upgrade"), {}, database);
}

// A round in full swing: the control row and the masters, a legacy password, and candidates
// at every stage, from loaded to paid and cancelled, in two centres and two counselling types.
void seedRound(Db& db)
{
    runSqlScript(db, QStringLiteral(R"(
insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode, ffromrank, ftorank, fallotno, frecno)
  values ('BTECH', 'GEN', 'GENERAL COUNSELLING', '2025', '001', 1, 99999, 3, 2);
insert into mascategory(fcategory, fdescpn, forder, faltcat, frvltfee) values ('GM', 'General Merit', 1, 'GM', 1);
insert into masuser(fusername, fpasswd, fname, frole, fsection, fpermission)
  values ('ADMIN', 'QUJDREVG', 'Administrator', 'Admin', 'ADMIN', 'mnuRegister*');
insert into mascomp(fclientid, fhostname, fcompname, fcompplace, fsuspend) values ('0A:0B:0C:0D:0E:0F', 'PC1', 'COUNTER 1', 'Orlev', '');
insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank');
insert into college(fcollcode, fcollname, ftown, fshortname, funivcollcode) values ('5001', 'First College', 'Orlev', 'FIRST', 'U1');
insert into subject(fmainsub, fsubcode, fsubname, fsuborder, funivsubcode) values ('BTECH', 'CS', 'Computer Science', 1, 'UCS');
insert into seatmatrix values ('BTECH', '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 10, 3, 7, 0);
insert into coursefee values ('5001', 'BTECH', 'CS', 'GM', 65000.50);
insert into entoptions(fappno, fcollcode, fdegree, fpriority) values ('T0007', '5001', 'CS', 1);
insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode, fregister, fverify, fcollcode,
                    ffeepaid, fhold, fsuspend, fdob, fpcmper)
  values ('A1', 'T0001', 11, 'BTECH', 'LOADED ONLY', 'F1', 'GM', null, null, null, null, null, null, '2005-03-12', null),
         ('A2', 'T0002', 12, 'BTECH', 'REGISTERED', 'F2', 'GM', 'T', null, null, null, null, null, '2005-03-12', null),
         ('A3', 'T0003', 13, 'BTECH', 'VERIFIED', 'F3', 'GM', 'T', 'T', null, null, null, null, '2005-03-12', 81.25),
         ('A4', 'T0004', 14, 'BTECH', 'HELD', 'F4', 'GM', 'T', 'T', null, null, 'T', null, '2005-03-12', 70),
         ('A5', 'T0005', 15, 'BTECH', 'ALLOTTED', 'F5', 'GM', 'T', 'T', '5001', null, null, null, '2005-03-12', 90),
         ('A6', 'T0006', 16, 'BTECH', 'PAID', 'F6', 'GM', 'T', 'T', '5001', 'T', null, null, '2005-03-12', 91),
         ('A7', 'T0007', 17, 'BTECH', 'CANCELLED', 'F7', 'GM', null, null, null, null, null, 'T', '2005-03-12', 60),
         ('A8', 'T0008', 18, 'BTECH', 'OTHER CENTRE', 'F8', 'GM', 'T', 'T', null, null, null, null, '2005-03-12', 75);
insert into seatallot(fregcode, fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,
                      fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotno, fallotdate, frecno, frecdate,
                      frecamount, fcanceldate, fcancelremarks)
  values (1, 'A2', 'T0002', 12, 'BTECH', 'GEN', '2025-06-01 09:00:00', 'Orlev', null,
          null, null, null, null, null, null, null, null, null, null, null, null, null),
         (2, 'A3', 'T0003', 13, 'BTECH', 'GEN', '2025-06-01 09:01:00', 'Orlev', '2025-06-01 10:00:00',
          null, null, null, null, null, null, null, null, null, null, null, null, null),
         (3, 'A4', 'T0004', 14, 'BTECH', 'GEN', '2025-06-01 09:02:00', 'Orlev', '2025-06-01 10:01:00',
          null, null, null, null, null, null, null, null, null, null, null, null, null),
         (4, 'A5', 'T0005', 15, 'BTECH', 'GEN', '2025-06-01 09:03:00', 'Orlev', '2025-06-01 10:02:00',
          '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 2, '2025-06-01 11:00:00', null, null, null, null, null),
         (5, 'A6', 'T0006', 16, 'BTECH', 'GEN', '2025-06-01 09:04:00', 'Orlev', '2025-06-01 10:03:00',
          '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 3, '2025-06-01 11:01:00', '00002', '2025-06-01 12:00:00',
          65000.50, null, null),
         (6, 'A7', 'T0007', 17, 'BTECH', 'GEN', '2025-06-01 09:05:00', 'Orlev', '2025-06-01 10:04:00',
          '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 1, '2025-06-01 11:02:00', '00001', '2025-06-01 12:01:00',
          65000.50, '2025-06-01 13:00:00', 'a reason typed at the counter'),
         (7, 'A8', 'T0008', 18, 'BTECH', 'GEN', '2025-06-01 09:06:00', 'Daravuved', '2025-06-01 10:05:00',
          null, null, null, null, null, null, null, null, null, null, null, null, null);
insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount, fpaid)
  values (5, 'A6', 'T0006', 'D', '123456', '2025-05-30', 'SBI - State Bank', 'SBI', 65000.50, 'T'),
         (5, 'A6', 'T0006', 'U', '000000', '2025-05-30', 'UPI - UPI', 'UPI', 0, 'T');
insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) values ('A3', 'T0003', '01', 'Y', null);
insert into studprevsub(fappno, fexamregno, fmainsub, fprevsub, fmaxmarks, fsecmarks, fper)
  values ('A3', 'T0003', 'MCA', 'Maths', 100, 81.5, 81.5);
)"));
}

class UpgradeTest : public ::testing::Test {};

constexpr auto kCentreRows = "select fcentrecode, fcentrename, forder, finstitute from mascentre order by forder";
const QStringList kDefaultCentres{"ORLEV|Orlev|1|TOLV Institute of Technology, Orlev",
                                  "DARAVUVED|Daravuved|2|Orlev Kelandi Institute of Technology, Daravuved"};

// The office's own centres stand: an upgrade run again after a centre was added, renamed or
// removed puts no default centre back. A terminal registered at a centre the master lacks is
// named (the name compared as the clients compare it, without regard to case).
TEST_F(UpgradeTest, ARunAgainKeepsTheCentresTheOfficeChanged)
{
    ScratchDatabase old(QStringLiteral("upgrade_centres"));
    runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    seedRound(old.db());
    old.db().exec(QStringLiteral("insert into mascomp(fclientid, fhostname, fcompname, fcompplace)"
                                 " values ('0A:0B:0C:0D:0E:10', 'PC2', 'COUNTER 2', 'Kelmora'),"
                                 " ('0A:0B:0C:0D:0E:11', 'PC3', 'COUNTER 3', 'DARAVUVED')"));
    const QString unknownCentres = QStringLiteral("centres that mascentre does not hold");
    const ScriptRun first = runUpgrade(old.name());
    ASSERT_TRUE(first.finished) << "scripts/upgrade did not end within its deadline";
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.output);
    ASSERT_EQ(rowsAsText(old.db().query(QString::fromLatin1(kCentreRows))), kDefaultCentres);
    EXPECT_TRUE(first.output.contains(unknownCentres)) << qPrintable(first.output);
    EXPECT_TRUE(first.output.contains(QStringLiteral("\nKelmora"))) << qPrintable(first.output);
    EXPECT_FALSE(first.output.contains(QStringLiteral("DARAVUVED"))) << qPrintable(first.output);

    old.db().exec(QStringLiteral("delete from mascentre where fcentrecode = 'DARAVUVED'"));
    old.db().exec(QStringLiteral("update mascentre set finstitute = 'Orlev Campus' where fcentrecode = 'ORLEV'"));
    old.db().exec(QStringLiteral("insert into mascentre(fcentrecode, fcentrename, forder, finstitute)"
                                 " values ('KELMORA', 'Kelmora', 2, 'Kelmora Campus')"));
    const QStringList changed{"ORLEV|Orlev|1|Orlev Campus", "KELMORA|Kelmora|2|Kelmora Campus"};
    ASSERT_EQ(rowsAsText(old.db().query(QString::fromLatin1(kCentreRows))), changed);
    const ScriptRun again = runUpgrade(old.name());
    ASSERT_TRUE(again.finished) << "scripts/upgrade did not end within its deadline";
    ASSERT_EQ(again.exitCode, 0) << qPrintable(again.output);
    EXPECT_EQ(rowsAsText(old.db().query(QString::fromLatin1(kCentreRows))), changed);
    // Kelmora is known now; the terminal of the centre the office removed is named instead.
    EXPECT_FALSE(again.output.contains(QStringLiteral("Kelmora"))) << qPrintable(again.output);
    EXPECT_TRUE(again.output.contains(QStringLiteral("\nDARAVUVED"))) << qPrintable(again.output);
}

TEST_F(UpgradeTest, OriginalDatabaseComesUpToTheSchemaWithEveryRowAndASecondRunChangesNothing)
{
    ScratchDatabase fresh(QStringLiteral("upgrade_fresh"));
    runSqlScript(fresh.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
    ScratchDatabase old(QStringLiteral("upgrade_old"));
    const QString original = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql"));
    ASSERT_FALSE(original.isEmpty());
    runSqlScript(old.db(), original);
    seedRound(old.db());
    ASSERT_NE(layoutOf(old.db(), old.name()), layoutOf(fresh.db(), fresh.name()))
        << "the original layout already equals the schema: the test would prove nothing";

    const auto originalColumns = columnsOf(old.db(), old.name());
    const Snapshot before = rowsOf(old.db(), old.name(), originalColumns);

    const ScriptRun first = runUpgrade(old.name());
    ASSERT_TRUE(first.finished) << "scripts/upgrade did not end within its deadline";
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.output);
    EXPECT_TRUE(first.output.contains(QStringLiteral("upgraded in"))) << qPrintable(first.output);

    const QStringList upgraded = layoutOf(old.db(), old.name());
    EXPECT_EQ(upgraded, layoutOf(fresh.db(), fresh.name()));
    EXPECT_EQ(rowsOf(old.db(), old.name(), originalColumns), before);
    // The centres master comes with the two centres, as a database made from the schema has them.
    EXPECT_EQ(rowsAsText(old.db().query(QString::fromLatin1(kCentreRows))), kDefaultCentres);
    EXPECT_EQ(rowsAsText(fresh.db().query(QString::fromLatin1(kCentreRows))), kDefaultCentres);

    const Snapshot afterFirst = rowsOf(old.db(), old.name(), columnsOf(old.db(), old.name()));
    const ScriptRun second = runUpgrade(old.name());
    ASSERT_TRUE(second.finished) << "the second scripts/upgrade did not end within its deadline";
    ASSERT_EQ(second.exitCode, 0) << qPrintable(second.output);
    EXPECT_EQ(layoutOf(old.db(), old.name()), upgraded);
    EXPECT_EQ(rowsOf(old.db(), old.name(), columnsOf(old.db(), old.name())), afterFirst);
}

// The rights the header of scripts/upgrade tells the office to grant, read from the header
// itself, so that the test holds the text the office follows.
QStringList rightsTheUpgradeNames()
{
    QStringList comment;
    for (const QString& line : fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/upgrade")).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')))
            comment.append(line.mid(1).trimmed());
    }
    const QRegularExpression needs(QStringLiteral("The account needs ((?:[A-Z]+(?:, | and ))*[A-Z]+) on the database"));
    const QRegularExpressionMatch match = needs.match(comment.join(QLatin1Char(' ')));
    if (!match.hasMatch())
        return {};
    return match.captured(1).split(QRegularExpression(QStringLiteral(", | and ")));
}

// An account of the test server holding exactly `rights` on one database, dropped at the end.
class RestrictedAccount {
public:
    RestrictedAccount(const QString& database, const QStringList& rights)
    {
        m_admin.open(testServerSettings());
        m_admin.exec(QStringLiteral("drop user if exists '%1'@'127.0.0.1'").arg(m_user));
        m_admin.exec(QStringLiteral("create user '%1'@'127.0.0.1' identified by '%2'").arg(m_user, m_password));
        // The rights are keywords checked by the caller (capital letters only); the names are the test's own.
        m_admin.exec(QStringLiteral("grant %1 on `%2`.* to '%3'@'127.0.0.1'").arg(rights.join(QStringLiteral(", ")), database, m_user));
    }
    ~RestrictedAccount()
    {
        try {
            m_admin.exec(QStringLiteral("drop user if exists '%1'@'127.0.0.1'").arg(m_user));
        } catch (...) {
            // A server already gone leaves nothing to drop.
        }
    }
    RestrictedAccount(const RestrictedAccount&) = delete;
    RestrictedAccount& operator=(const RestrictedAccount&) = delete;

    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }

private:
    QString m_user = QStringLiteral("upgrader_%1").arg(QCoreApplication::applicationPid());
    QString m_password = QStringLiteral("Upgrade#Rights7");
    Db m_admin;
};

// The office grants what the header names and nothing more: with those rights the upgrade runs
// to its end (twice), and without any one of them it stops, so the list is neither short nor
// padded.
TEST_F(UpgradeTest, RunsWithExactlyTheRightsItsHeaderNames)
{
    const QStringList rights = rightsTheUpgradeNames();
    ASSERT_FALSE(rights.isEmpty()) << "scripts/upgrade names no rights";
    for (const QString& right : rights)
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]+$")).match(right).hasMatch()) << qPrintable(right);
    const QString original = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql"));
    ASSERT_FALSE(original.isEmpty());

    ScratchDatabase fresh(QStringLiteral("upgrade_rights_fresh"));
    runSqlScript(fresh.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
    {
        ScratchDatabase old(QStringLiteral("upgrade_rights"));
        runSqlScript(old.db(), original);
        seedRound(old.db());
        RestrictedAccount account(old.name(), rights);
        for (const char* run : {"first run", "second run"}) {
            SCOPED_TRACE(run);
            const ScriptRun upgrade = runScript(QStringLiteral("upgrade"), {}, old.name(), account.user(), account.password());
            ASSERT_TRUE(upgrade.finished) << "scripts/upgrade did not end within its deadline";
            ASSERT_EQ(upgrade.exitCode, 0) << qPrintable(upgrade.output);
            EXPECT_EQ(layoutOf(old.db(), old.name()), layoutOf(fresh.db(), fresh.name()));
        }
    }
    for (const QString& withheld : rights) {
        SCOPED_TRACE(qPrintable(QStringLiteral("without ") + withheld));
        ScratchDatabase old(QStringLiteral("upgrade_rights_short"));
        runSqlScript(old.db(), original);
        seedRound(old.db());
        QStringList fewer = rights;
        fewer.removeAll(withheld);
        if (fewer.isEmpty())
            fewer.append(QStringLiteral("USAGE"));
        RestrictedAccount account(old.name(), fewer);
        const QStringList layout = layoutOf(old.db(), old.name());
        const ScriptRun upgrade = runScript(QStringLiteral("upgrade"), {}, old.name(), account.user(), account.password());
        ASSERT_TRUE(upgrade.finished) << "scripts/upgrade did not end within its deadline";
        EXPECT_NE(upgrade.exitCode, 0) << "the upgrade needs no " << qPrintable(withheld);
        EXPECT_TRUE(upgrade.output.contains(QStringLiteral("denied"))) << qPrintable(upgrade.output);
        // The missing right is found before the first table is altered, not at the statement
        // that needs it.
        EXPECT_TRUE(upgrade.output.contains(QStringLiteral("is denied %1 on the database").arg(withheld)))
            << qPrintable(upgrade.output);
        EXPECT_TRUE(upgrade.output.contains(QStringLiteral("nothing was changed"))) << qPrintable(upgrade.output);
        EXPECT_EQ(layoutOf(old.db(), old.name()), layout);
    }
}

// The server computes the new columns for the rows already there, so each list shows at once
// the upgraded round's candidates at its stage and no other.
TEST_F(UpgradeTest, ListsOfAnUpgradedRoundShowTheRowsAlreadyThere)
{
    ScratchDatabase old(QStringLiteral("upgrade_lists"));
    runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    seedRound(old.db());
    // The candidate still to register has options too (the seed's options are the cancelled one's).
    old.db().exec(QStringLiteral("insert into entoptions(fappno, fcollcode, fdegree, fpriority) values ('T0001', '5001', 'CS', 1)"));
    const ScriptRun run = runUpgrade(old.name());
    ASSERT_TRUE(run.finished) << "scripts/upgrade did not end within its deadline";
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);

    Db& db = old.db();
    const QString from = QStringLiteral("00000");
    const QString to = QStringLiteral("99999");
    auto testIds = [](const auto& rows) {
        QStringList ids;
        for (const auto& row : rows)
            ids.append(row.testId);
        return ids;
    };
    RegisterListStore registration(db);
    EXPECT_EQ(testIds(registration.pendingBlock({from, to, QStringLiteral("BTECH"), QStringLiteral("GEN")},
                                                BlockSide::After, std::nullopt, 100)),
              QStringList{"T0001"});
    // The upgrade marks the candidates with options as the loader does, so the casual round lists
    // them at once.
    EXPECT_EQ(rowsAsText(db.query(QStringLiteral("select app_no from student where foptions = 'T' order by app_no"))),
              (QStringList{"A1", "A7"}));
    EXPECT_EQ(testIds(registration.pendingBlock({from, to, QStringLiteral("BTECH"), QStringLiteral("BRC")},
                                                BlockSide::After, std::nullopt, 100)),
              QStringList{"T0001"});
    VerifyListStore verification(db);
    EXPECT_EQ(testIds(verification.pendingBlock({QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"),
                                                 from, to},
                                                BlockSide::After, std::nullopt, 100)),
              QStringList{"T0002"});
    AllotListStore allotment(db);
    EXPECT_EQ(testIds(allotment.pendingBlock({QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"),
                                              from, to, true},
                                             BlockSide::After, std::nullopt, 100)),
              (QStringList{"T0003", "T0004"}));
    PaymentListStore payment(db);
    EXPECT_EQ(testIds(payment.pendingBlock({QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"),
                                            from, to},
                                           BlockSide::After, std::nullopt, 100)),
              QStringList{"T0005"});
    EXPECT_EQ(db.queryOne(QStringLiteral("select count(*) from student where fqueuesub = 'BTECH'")).at(0),
              QStringLiteral("2"));
}

// Two records holding one number would stop a unique index half-way: the upgrade names them
// and changes nothing.
TEST_F(UpgradeTest, SharedNumbersStopTheUpgradeBeforeAnyChange)
{
    struct Case {
        const char* name;
        const char* update;
        const char* reported;
    };
    const std::vector<Case> cases = {
        {"allotment number on two records", "update seatallot set fallotno = 2 where fregcode = 6",
         "allotment number 2: 2 records"},
        {"receipt number on two records", "update seatallot set frecno = '00002' where fregcode = 6",
         "receipt number 00002: 2 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDatabase old(QStringLiteral("upgrade_shared"));
        runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
        seedRound(old.db());
        old.db().exec(QLatin1String(c.update));
        const QStringList layout = layoutOf(old.db(), old.name());
        const ScriptRun run = runUpgrade(old.name());
        ASSERT_TRUE(run.finished) << "scripts/upgrade did not end within its deadline";
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.output.contains(QLatin1String(c.reported))) << qPrintable(run.output);
        EXPECT_EQ(layoutOf(old.db(), old.name()), layout);
    }
}

// A damaged database (a table or a column the upgrade works on gone) is refused before the first
// table is altered, in words that name the table and what is wrong; the server's raw error and
// the statement never reach the office. Without the check each stopped at its own table, the
// tables before it already altered.
TEST_F(UpgradeTest, ADamagedDatabaseIsRefusedBeforeAnyChangeNamingTheTable)
{
    struct Case {
        const char* damage;
        const char* reported;
    };
    const std::vector<Case> cases = {
        {"drop table studfee", "the table studfee is missing"},
        {"drop table entoptions", "the table entoptions is missing"},
        {"alter table seatallot drop column fcanceldate", "the table seatallot has no column fcanceldate"},
        {"alter table entoptions drop column fpriority", "the table entoptions has no column fpriority"},
        {"drop table mascomp", "the table mascomp is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ScratchDatabase old(QStringLiteral("upgrade_damaged"));
        runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
        seedRound(old.db());
        old.db().exec(QLatin1String(c.damage));
        const QStringList layout = layoutOf(old.db(), old.name());
        const ScriptRun run = runUpgrade(old.name());
        ASSERT_TRUE(run.finished) << "scripts/upgrade did not end within its deadline";
        EXPECT_NE(run.exitCode, 0);
        for (const QString& part : {QStringLiteral("not upgraded: "), QString::fromLatin1(c.reported),
                                    QStringLiteral("nothing was changed")})
            EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
        for (const QString& raw : {QStringLiteral("ERROR "), QStringLiteral("ALTER TABLE"), QStringLiteral("--------------")})
            EXPECT_FALSE(run.output.contains(raw)) << qPrintable(run.output);
        EXPECT_EQ(layoutOf(old.db(), old.name()), layout);
    }
}

// A fault no check foresees stops the upgrade at its table: the office is told which table, why,
// which tables were already brought up to the new layout and which were not changed, each table
// in one list only; once mended, a second run completes it. The faults: an instrument number kept
// in a column too wide for the new index (a table not altered before), a trigger that refuses
// the mark of the candidates with options entries (a table altered by the statement before), and
// a trigger that refuses the default centres in a centres table made before (a table whose only
// statement before the stop, its CREATE TABLE IF NOT EXISTS, found it there and changed nothing),
// and one that refuses the first receipt numbers after the centres went into such a table (a
// table whose layout was in place, changed by its rows).
TEST_F(UpgradeTest, AStopHalfWaySaysWhichTablesWereChanged)
{
    struct Case {
        const char* name;
        QStringList faults;
        const char* mend;
        const char* stoppedAt;
        const char* changed;
        const char* unchanged;
    };
    const std::vector<Case> cases = {
        {"a table not altered before", {"alter table studfee modify fddno text null"},
         "alter table studfee modify fddno varchar(30) null", "studfee",
         "changed already: the tables control, student, seatallot, seatmatrix were brought up to the new layout"
         " before it stopped\n",
         "not changed: the tables studfee, masuser, college, subject, coursefee, entoptions, recnumber, mascentre,"
         " recstart, recreplaced"},
        {"a table altered by the statement before",
         {"create trigger refuse_marks before update on student for each row"
          " signal sqlstate '45000' set message_text = 'no marks today'"},
         "drop trigger refuse_marks", "student",
         "changed already: the tables control, student were brought up to the new layout before it stopped"
         " (the table student by its statements before line ",
         "not changed: the tables seatallot, seatmatrix, studfee, masuser, college, subject, coursefee, entoptions,"
         " recnumber, mascentre, recstart, recreplaced"},
        {"a table its statement before found as it was",
         {"create table mascentre (fcentrecode varchar(10) not null, fcentrename varchar(50) not null,"
          " forder int not null default 99, finstitute varchar(200) null, primary key (fcentrecode),"
          " unique key mascentre_name (fcentrename), key mascentre_order (forder, fcentrename))"
          " default charset = utf8mb4 collate = utf8mb4_uca1400_as_ci",
          "create trigger refuse_centres before insert on mascentre for each row"
          " signal sqlstate '45000' set message_text = 'no centres today'"},
         "drop trigger refuse_centres", "mascentre",
         "changed already: the tables control, student, seatallot, seatmatrix, studfee, masuser, college, subject,"
         " coursefee, entoptions, recnumber were brought up to the new layout before it stopped\n",
         "not changed: the tables mascentre, recstart, recreplaced"},
        {"a table its statement before found empty and filled",
         {"create table mascentre (fcentrecode varchar(10) not null, fcentrename varchar(50) not null,"
          " forder int not null default 99, finstitute varchar(200) null, primary key (fcentrecode),"
          " unique key mascentre_name (fcentrename), key mascentre_order (forder, fcentrename))"
          " default charset = utf8mb4 collate = utf8mb4_uca1400_as_ci",
          "create table recstart (fregplace varchar(50) not null, fcollcode varchar(4) not null,"
          " ffirstrecno int not null, primary key (fregplace, fcollcode))"
          " default charset = utf8mb4 collate = utf8mb4_uca1400_as_ci",
          "create trigger refuse_starts before insert on recstart for each row"
          " signal sqlstate '45000' set message_text = 'no first numbers today'"},
         "drop trigger refuse_starts", "recstart",
         "changed already: the tables control, student, seatallot, seatmatrix, studfee, masuser, college, subject,"
         " coursefee, entoptions, recnumber, mascentre were brought up to the new layout before it stopped\n",
         "not changed: the tables recstart, recreplaced"},
    };
    ScratchDatabase fresh(QStringLiteral("upgrade_halfway_fresh"));
    runSqlScript(fresh.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDatabase old(QStringLiteral("upgrade_halfway"));
        runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
        seedRound(old.db());
        const QString stoppedAt = QLatin1String(c.stoppedAt);
        const auto tableLayout = [&] {
            return rowsAsText(old.db().query(
                QStringLiteral("select column_name, column_type from information_schema.columns where table_schema = ?"
                               " and table_name = ? union all select index_name, column_name"
                               " from information_schema.statistics where table_schema = ? and table_name = ?"),
                {old.name(), stoppedAt, old.name(), stoppedAt}));
        };
        for (const QString& fault : c.faults)
            old.db().exec(fault);
        const QStringList before = tableLayout();

        const ScriptRun stopped = runUpgrade(old.name());
        ASSERT_TRUE(stopped.finished) << "scripts/upgrade did not end within its deadline";
        EXPECT_NE(stopped.exitCode, 0);
        const QString output = stopped.output;
        for (const QString& part :
             {QStringLiteral("not upgraded: the upgrade stopped at the table %1 (db/upgrade.sql, line ").arg(stoppedAt),
              QString::fromLatin1(c.changed), QString::fromLatin1(c.unchanged), QStringLiteral("run the upgrade again")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        EXPECT_FALSE(output.contains(QStringLiteral("ERROR "))) << qPrintable(output);
        EXPECT_FALSE(output.contains(QStringLiteral("nothing was changed"))) << qPrintable(output);
        // No table is told both as changed and as not changed.
        const QRegularExpression changedList(QStringLiteral("changed already: the tables ([a-z, ]+) were"));
        const QRegularExpression unchangedList(QStringLiteral("not changed: the tables ([a-z, ]+)"));
        const QStringList changedTables = changedList.match(output).captured(1).split(QStringLiteral(", "));
        for (const QString& table : unchangedList.match(output).captured(1).split(QStringLiteral(", ")))
            EXPECT_FALSE(changedTables.contains(table)) << qPrintable(table) << " is told both ways:\n" << qPrintable(output);
        // What it says holds: seatallot has its new columns when it is told changed, and the table
        // it stopped at, when no statement before changed it, keeps its layout.
        EXPECT_EQ(old.db().queryOne(QStringLiteral("select count(*) from information_schema.columns where table_schema = ?"
                                                   " and table_name = 'seatallot' and column_name = 'ffeesub'"),
                                    {old.name()})
                      .at(0),
                  changedTables.contains(QStringLiteral("seatallot")) ? QStringLiteral("1") : QStringLiteral("0"));
        if (!changedTables.contains(stoppedAt)) {
            EXPECT_EQ(tableLayout(), before);
        }

        old.db().exec(QLatin1String(c.mend));
        const ScriptRun again = runUpgrade(old.name());
        ASSERT_TRUE(again.finished) << "scripts/upgrade did not end within its deadline";
        ASSERT_EQ(again.exitCode, 0) << qPrintable(again.output);
        EXPECT_EQ(layoutOf(old.db(), old.name()), layoutOf(fresh.db(), fresh.name()));
    }
}

// The round's control row gets a key that admits one row: a database holding a second control
// row is refused before the first table is altered, and is left as it was.
TEST_F(UpgradeTest, ASecondControlRowStopsTheUpgradeBeforeAnyChange)
{
    ScratchDatabase old(QStringLiteral("upgrade_control"));
    runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    seedRound(old.db());
    old.db().exec(QStringLiteral("insert into control(fsubcode, fcountype, fallotno, frecno) values ('MCA', 'GEN', 0, 0)"));
    const QStringList layout = layoutOf(old.db(), old.name());
    const ScriptRun run = runUpgrade(old.name());
    ASSERT_TRUE(run.finished) << "scripts/upgrade did not end within its deadline";
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QLatin1String("the table control holds 2 rows; a round has one control row")))
        << qPrintable(run.output);
    EXPECT_TRUE(run.output.contains(QLatin1String("nothing was changed"))) << qPrintable(run.output);
    EXPECT_EQ(layoutOf(old.db(), old.name()), layout);

    // With the second row gone the same upgrade goes through.
    old.db().exec(QStringLiteral("delete from control where fsubcode = 'MCA'"));
    const ScriptRun again = runUpgrade(old.name());
    ASSERT_TRUE(again.finished) << "scripts/upgrade did not end within its deadline";
    EXPECT_EQ(again.exitCode, 0) << qPrintable(again.output);
}

// A signal while the upgrade's ALTER of the candidates' table waits for that table, held by the
// test's own session: the upgrade ends its session on the server before it exits (128 and the
// signal's number), says which signal ended it, where it stopped and what the database holds;
// and nothing changes after it has ended, even once the table is free. Ctrl+C reaches the whole
// process group, as a terminal sends it. What the database holds is read on the connection the
// upgrade holds: a server that takes no new connection meanwhile (it serves the ones it has) is
// never told as one that did not answer.
TEST_F(UpgradeTest, ASignalEndsTheUpgradeAndNothingChangesAfterwards)
{
    struct Case {
        const char* name;
        int signal;
        bool toGroup;
        const char* words;
        bool newLinksHeld;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C at its terminal", SIGINT, true, "Ctrl+C (SIGINT)", false},
        {"a kill", SIGTERM, false, "a kill (SIGTERM)", false},
        {"its terminal closed", SIGHUP, false, "the closing of its terminal (SIGHUP)", false},
        {"a kill while the server takes no new connection", SIGTERM, false, "a kill (SIGTERM)", true},
    };
    constexpr int kEndDeadlineMs = 30'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDatabase old(QStringLiteral("upgrade_signal"));
        runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
        seedRound(old.db());
        const auto studentLayout = [&] {
            return rowsAsText(old.db().query(
                QStringLiteral("select column_name, column_type from information_schema.columns where table_schema = ?"
                               " and table_name = 'student' union all select index_name, column_name"
                               " from information_schema.statistics where table_schema = ? and table_name = 'student'"),
                {old.name(), old.name()}));
        };
        const QStringList before = studentLayout();
        Db holder;
        holder.open(testServerSettings(old.name()));
        holder.exec(QStringLiteral("lock tables student read"));

        // The upgrade reaches the server through a relay that can hold its new links.
        test::TestRelay relay(testServerSettings(old.name()).port);
        ConnectionSettings throughRelay = testServerSettings(old.name());
        throughRelay.port = relay.port();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, throughRelay);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (c.toGroup)
            process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/upgrade"));
        qulonglong session = 0;
        const bool waiting = test::waitUntil([&] {
            const std::optional<DbRow> row = old.db().queryRow(
                QStringLiteral("select id from information_schema.processlist where db = ?"
                               " and state like 'Waiting for table metadata lock%' and info like '%ALTER TABLE student%'"),
                {old.name()});
            session = row ? row->at(0).toULongLong() : 0;
            return session != 0 || process.state() == QProcess::NotRunning;
        });
        bool finished = false;
        bool sessionGone = false;
        if (waiting && session != 0) {
            if (c.newLinksHeld)
                relay.holdNewLinks();
            const pid_t pid = pid_t(process.processId());
            ::kill(c.toGroup ? -pid : pid, c.signal);
            finished = process.waitForFinished(kEndDeadlineMs);
            sessionGone = !old.db().queryRow(QStringLiteral("select id from information_schema.processlist where id = ?"),
                                             {session});
        }
        holder.exec(QStringLiteral("unlock tables"));
        if (!finished && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_NE(session, 0u) << "the upgrade never waited on the held table:\n" << qPrintable(output);
        ASSERT_TRUE(finished) << "the upgrade went on after the signal:\n" << qPrintable(output);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + c.signal) << qPrintable(output);
        EXPECT_TRUE(sessionGone) << "its session was still on the server when it had ended";
        for (const QString& part :
             {QStringLiteral("not upgraded: %1 ended it").arg(QLatin1String(c.words)),
              QStringLiteral("it stopped at the table student (db/upgrade.sql, line "),
              QStringLiteral("changed already: the tables control were brought up to the new layout before it stopped\n"),
              QStringLiteral("not changed: the tables student, seatallot, "),
              QStringLiteral("run the upgrade again: what is in place is kept, the rest is done")})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        for (const char* part : {"did not answer", "could not be read", "once the database answers"})
            EXPECT_FALSE(output.contains(QLatin1String(part))) << qPrintable(output);
        relay.releaseNewLinks();
        // The ALTER it sent is not carried out once the table is free.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(studentLayout(), before);
        EXPECT_EQ(old.db()
                      .queryOne(QStringLiteral("select count(*) from information_schema.statistics where table_schema = ?"
                                               " and table_name = 'student' and index_name = 'student_examregno'"),
                                {old.name()})
                      .at(0),
                  QStringLiteral("0"));
    }
}

// An option file of the PC (~/.my.cnf) that turns TLS off and names another account, server
// and sign-in plug-ins is not read: the upgrade reaches the server, account and TLS level its
// variables name, and brings the database up.
TEST_F(UpgradeTest, AnOptionFileOfThePcIsNotRead)
{
    const ConnectionSettings server = testServerSettings();
    ASSERT_NE(server.tls, DbTls::Off) << "the test server is reached in plain text: the case would prove nothing";
    ScratchDatabase old(QStringLiteral("upgrade_mycnf"));
    runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    seedRound(old.db());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile options(home.filePath(QStringLiteral(".my.cnf")));
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    const QByteArray section = "skip-ssl\nuser=someone_else\npassword=not-the-password\nhost=192.0.2.1\nport=1\n"
                               "plugin-dir=" + home.path().toUtf8() + "\ninit-command=select no_such_column from no_such_table\n";
    options.write("[client]\n" + section + "[mariadb-client]\n" + section);
    options.close();

    const ScriptRun run = test::runOfficeScript(QStringLiteral("upgrade"), {}, testServerSettings(old.name()),
                                                kUpgradeDeadlineMs, {{QStringLiteral("HOME"), home.path()}});
    ASSERT_TRUE(run.finished) << "scripts/upgrade did not end within its deadline";
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.output);
    EXPECT_FALSE(run.output.contains(QStringLiteral("someone_else"))) << qPrintable(run.output);
    EXPECT_EQ(old.db()
                  .queryOne(QStringLiteral("select count(*) from information_schema.statistics where table_schema = ?"
                                           " and table_name = 'student' and index_name = 'student_examregno'"),
                            {old.name()})
                  .at(0),
              QStringLiteral("1"));
}

// The upgrade runs the statements built into it and reads none from a file: a db/upgrade.sql of
// anyone's making, in the folder COUNSEL_DATA_DIR names (where they were once read from) and in
// the working folder, is not run, and the database comes up to this release's layout.
TEST_F(UpgradeTest, RunsOnlyTheStatementsBuiltIntoIt)
{
    QTemporaryDir planted;
    ASSERT_TRUE(planted.isValid());
    ASSERT_TRUE(QDir(planted.path()).mkpath(QStringLiteral("db")));
    QFile script(planted.filePath(QStringLiteral("db/upgrade.sql")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("CREATE TABLE evil (a INT);\n");
    script.close();
    ASSERT_TRUE(QFile::copy(script.fileName(), planted.filePath(QStringLiteral("upgrade.sql"))));

    ScratchDatabase fresh(QStringLiteral("upgrade_planted_fresh"));
    runSqlScript(fresh.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
    ScratchDatabase old(QStringLiteral("upgrade_planted"));
    runSqlScript(old.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/upgrade/original_schema.sql")));
    seedRound(old.db());

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, testServerSettings(old.name()));
    env.insert(QStringLiteral("COUNSEL_DATA_DIR"), planted.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(planted.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(COUNSEL_UPGRADE));
    const bool finished = process.waitForFinished(kUpgradeDeadlineMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(finished) << "counsel-upgrade did not end within its deadline:\n" << qPrintable(output);
    EXPECT_EQ(process.exitCode(), 0) << qPrintable(output);
    EXPECT_EQ(old.db()
                  .queryOne(QStringLiteral("select count(*) from information_schema.tables where table_schema = ?"
                                           " and table_name = 'evil'"),
                            {old.name()})
                  .at(0),
              QStringLiteral("0"))
        << "a planted db/upgrade.sql was run";
    EXPECT_EQ(layoutOf(old.db(), old.name()), layoutOf(fresh.db(), fresh.name()));
}

// scripts/load-round takes a round's files whole or not at all: a value that does not fit, a
// repeated key or a second control row leaves the database empty.
TEST_F(UpgradeTest, LoadRoundLoadsEveryFileOrNothing)
{
    const QByteArray control = "fsubcode,fcountype,fcoundesc,fyear,FUnivCode,FUnivAdd1,ffromrank,ftorank,fallotno,frecno\n"
                               "BTECH,GEN,General Counselling 2026,2026,001,\"Orlev University, Orlev\",1,99999,0,0\n";
    const QByteArray categories = "fcategory,fdescpn,forder\nGM,General Merit,1\n";
    const QByteArray students = "app_no,fexamregno,frank,fsubcode,fname,fdob,fcatcode,fhold\n"
                                "100001,KE0001,1,BTECH,\"D'Souza, Anil\",2005-03-12,GM,\\N\n"
                                "100002,KE0002,2,BTECH,MEERA,2005-01-02,GM,\\N\n";
    struct Case {
        const char* name;
        QByteArray controlTail;
        QByteArray studentTail;
        bool loaded;
    };
    const std::vector<Case> cases = {
        {"a whole round", {}, {}, true},
        {"a candidate's key repeated", {}, "100001,KE0001,5,BTECH,AGAIN,2005-03-12,GM,\\N\n", false},
        {"a rank that is no number", {}, "100003,KE0003,first,BTECH,RANKLESS,2005-03-12,GM,\\N\n", false},
        {"a name longer than its column", {}, "100003,KE0003,3,BTECH," + QByteArray(201, 'A') + ",2005-03-12,GM,\\N\n", false},
        {"a line short of fields", {}, "100003,KE0003,3\n", false},
        {"two control rows", "MCA,GEN,Second,2026,001,x,1,99999,0,0\n", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDatabase round(QStringLiteral("load_round"));
        runSqlScript(round.db(), fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql")));
        QTemporaryDir folder;
        const auto write = [&](const char* name, const QByteArray& text) {
            QFile file(folder.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        write("control.csv", control + c.controlTail);
        write("mascategory.csv", categories);
        write("student.csv", students + c.studentTail);
        const ScriptRun run = runScript(QStringLiteral("load-round"), {folder.path()}, round.name());
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        const DbRow counts = round.db().queryOne(QStringLiteral(
            "select (select count(*) from control), (select count(*) from mascategory), (select count(*) from student)"));
        if (c.loaded) {
            EXPECT_EQ(run.exitCode, 0) << qPrintable(run.output);
            EXPECT_EQ(counts.at(0), QStringLiteral("1"));
            EXPECT_EQ(counts.at(1), QStringLiteral("1"));
            EXPECT_EQ(counts.at(2), QStringLiteral("2"));
            const DbRow first = round.db().queryOne(
                QStringLiteral("select fname, fdob, fhold, fregsub from student where app_no = '100001'"));
            EXPECT_EQ(first.at(0), QStringLiteral("D'Souza, Anil"));
            EXPECT_EQ(first.at(1), QStringLiteral("2005-03-12"));
            EXPECT_TRUE(first.isNullAt(2)) << "\\N loads a null";
            EXPECT_EQ(first.at(3), QStringLiteral("BTECH")) << "the loaded candidate may register";
        } else {
            EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
            EXPECT_EQ(counts.at(0), QStringLiteral("0"));
            EXPECT_EQ(counts.at(1), QStringLiteral("0"));
            EXPECT_EQ(counts.at(2), QStringLiteral("0"));
        }
    }
}

} // namespace
} // namespace counsel
