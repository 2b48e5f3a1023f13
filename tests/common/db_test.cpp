#include "common/db.h"
#include "common/errorbox.h"
#include "common/busystep.h"
#include "common/openconnection.h"
#include "common/settings.h"

#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace counsel {

using test::TestRelay;
using test::waitUntil;

namespace {

// A text of exactly `bytes` UTF-8 bytes whose three-byte letters straddle every multiple of
// 1000 bytes, with a NUL now and then.
QByteArray patternText(int bytes, int seed)
{
    QByteArray text;
    const QByteArray letter = QStringLiteral("ಕ").toUtf8();
    int i = seed;
    while (text.size() < bytes) {
        if (text.size() % 1000 >= 998 && bytes - text.size() >= 3)
            text += letter;
        else if (++i % 97 == 0)
            text += '\0';
        else
            text += char('A' + i % 26);
    }
    text.truncate(bytes);
    // Never end on a partial letter.
    while (!text.isEmpty() && QString::fromUtf8(text).toUtf8() != text)
        text.chop(1);
    return text;
}

class DbTest : public test::DatabaseSuite {
protected:
    void SetUp() override
    {
        db().exec(QStringLiteral("delete from masbank"));
        db().exec(QStringLiteral("delete from studfee"));
    }
    static qint64 count(const QString& table)
    {
        return db().queryOne(QStringLiteral("select count(*) as n from ") + table).value(QStringLiteral("n")).toLongLong();
    }
    // Kills connection `id` from a second session, as a dropped network link would.
    static void killConnection(const QString& id)
    {
        Db other;
        other.open(database().settings());
        other.exec(QStringLiteral("kill connection ") + QString::number(id.toLongLong()));
    }
    static QString connectionId(Db& d)
    {
        return d.queryOne(QStringLiteral("select connection_id() as id")).value(QStringLiteral("id"));
    }
};

TEST_F(DbTest, BoundTextIsStoredAndComparedExactly)
{
    struct Case {
        const char* name;
        QString value;
    };
    const std::array cases = {
        Case{"apostrophe", QStringLiteral("D'SOUZA")},
        Case{"backslash", QStringLiteral("A\\B\\\\C")},
        Case{"non-ASCII letters", QStringLiteral("Zoë Ñandú ಕನ್ನಡ")},
        Case{"statement text", QStringLiteral("x'); drop table masbank; --")},
        Case{"empty text", QString()},
        Case{"trailing blanks", QStringLiteral("AB  ")},
        Case{"NUL inside", QString::fromUtf8("AB\0CD", 5)},
    };
    int code = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("K%1").arg(++code);
        ASSERT_EQ(db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, ?)"), {key, c.value}), 1);
        const auto row = db().queryOne(QStringLiteral("select fbankname, hex(fbankname) as h, length(fbankname) as n "
                                                      "from masbank where fbankcode = ?"),
                                       {key});
        EXPECT_EQ(row.value(QStringLiteral("fbankname")), c.value);
        // No trailing NUL or other byte added by the driver.
        EXPECT_EQ(row.value(QStringLiteral("h")), QString::fromLatin1(c.value.toUtf8().toHex().toUpper()));
        EXPECT_EQ(row.value(QStringLiteral("n")).toInt(), c.value.toUtf8().size());
        EXPECT_EQ(db().query(QStringLiteral("select fbankcode from masbank where fbankname = ? and fbankcode = ?"),
                             {c.value, key})
                      .size(),
                  1u);
    }
    EXPECT_EQ(count(QStringLiteral("masbank")), qint64(cases.size()));
}

TEST_F(DbTest, LongTextIsReadBackWhole)
{
    // Longer than the driver's read buffer, with letters of more than one byte at the joins.
    QString text;
    while (text.size() < 990)
        text += QStringLiteral("ಕನ್ನಡ Zoë ");
    text.truncate(990);
    db().exec(QStringLiteral("delete from control"));
    db().exec(QStringLiteral("insert into control(fmessage) values (?)"), {text});
    EXPECT_EQ(db().queryOne(QStringLiteral("select fmessage from control")).value(QStringLiteral("fmessage")), text);
}

TEST_F(DbTest, NullAndNumbersRoundTrip)
{
    db().exec(QStringLiteral("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, famount, fpaid) "
                             "values (?, ?, ?, ?, ?, ?, ?)"),
              {7, QStringLiteral("100001"), QStringLiteral("KE1"), QStringLiteral("D"), QStringLiteral("123456"),
               1250.5, QVariant()});
    const auto row = db().queryOne(QStringLiteral("select fregcode, famount, fpaid, fdddate from studfee"));
    EXPECT_EQ(row.value(QStringLiteral("fregcode")), QStringLiteral("7"));
    EXPECT_EQ(row.value(QStringLiteral("famount")), QStringLiteral("1250.50"));
    EXPECT_EQ(row.value(QStringLiteral("fpaid")), QString());
    EXPECT_TRUE(row.isNull(QStringLiteral("fpaid")));
    EXPECT_TRUE(row.isNull(QStringLiteral("fdddate")));
    EXPECT_EQ(row.value(QStringLiteral("FAMOUNT")), QStringLiteral("1250.50")) << "columns are found whatever their case";
}

TEST_F(DbTest, ARowReadSaysWhetherARowCameBack)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('A', 'X'), ('B', null), ('C', 'Z')"));
    const QString read =
        QStringLiteral("select fbankcode, fbankname from masbank where fbankcode like ? order by fbankcode");
    struct Case {
        const char* name;
        QString code;
        bool found;
        QString firstCode; // the row handed back: the first of the result
        bool nullName;
    };
    const std::array cases = {
        Case{"a row", QStringLiteral("A"), true, QStringLiteral("A"), false},
        Case{"no row", QStringLiteral("none"), false, QString(), false},
        // A null reads as "" like a missing row's column would: only the optional tells them apart.
        Case{"a null column in a found row", QStringLiteral("B"), true, QStringLiteral("B"), true},
        Case{"several rows: the first", QStringLiteral("%"), true, QStringLiteral("A"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DbRow> row = db().queryRow(read, {c.code});
        ASSERT_EQ(row.has_value(), c.found);
        bool found = !c.found;
        const DbRow one = db().queryOne(read, {c.code}, &found);
        EXPECT_EQ(found, c.found) << "the empty-row read agrees";
        EXPECT_EQ(one.value(QStringLiteral("fbankcode")), c.firstCode);
        if (!row)
            continue;
        EXPECT_EQ(row->value(QStringLiteral("fbankcode")), c.firstCode);
        EXPECT_EQ(row->isNull(QStringLiteral("fbankname")), c.nullName);
        EXPECT_EQ(row->value(QStringLiteral("fbankname")).isEmpty(), c.nullName);
    }
    // Reading only the first row leaves nothing of the result behind on the connection.
    EXPECT_EQ(db().queryRow(QStringLiteral("select count(*) as n from masbank"))->value(QStringLiteral("n")),
              QStringLiteral("3"));
}

TEST_F(DbTest, UpdateCountsMatchedRowsNotChangedRows)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('A', 'X'), ('B', 'X'), ('C', 'Y')"));
    EXPECT_EQ(db().exec(QStringLiteral("update masbank set fbankname = 'X' where fbankname = ?"), {QStringLiteral("X")}), 2);
    EXPECT_EQ(db().exec(QStringLiteral("update masbank set fbankname = 'Z' where fbankcode = ?"), {QStringLiteral("none")}), 0);
}

TEST_F(DbTest, ErrorsCarryServerNumberAndState)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('A', 'X')"));
    try {
        db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, ?)"),
                  {QStringLiteral("A"), QStringLiteral("secret value")});
        FAIL() << "duplicate key accepted";
    } catch (const DbError& error) {
        EXPECT_EQ(error.nativeError(), 1062);
        EXPECT_EQ(error.sqlState(), QStringLiteral("23000"));
        EXPECT_EQ(error.number(), 1062);
        EXPECT_FALSE(error.isConnectionLost());
    }
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted)
{
    {
        Db::Transaction tx(db());
        db().exec(QStringLiteral("insert into masbank(fbankcode) values ('A')"));
    }
    EXPECT_EQ(count(QStringLiteral("masbank")), 0);

    // A failing second statement takes the first one back with it.
    EXPECT_THROW(runWithRetry(db(), [&] {
                     Db::Transaction tx(db());
                     db().exec(QStringLiteral("insert into masbank(fbankcode) values ('B')"));
                     db().exec(QStringLiteral("insert into masbank(fbankcode) values ('B')"));
                     tx.commit();
                 }),
                 DbError);
    EXPECT_EQ(count(QStringLiteral("masbank")), 0);

    {
        Db::Transaction tx(db());
        db().exec(QStringLiteral("insert into masbank(fbankcode) values ('C')"));
        tx.commit();
    }
    EXPECT_EQ(count(QStringLiteral("masbank")), 1);
}

TEST_F(DbTest, LostConnectionRetriesTheWholeOperationOnce)
{
    Db terminal;
    terminal.open(database().settings());
    int attempts = 0;
    runWithRetry(terminal, [&] {
        ++attempts;
        Db::Transaction tx(terminal);
        terminal.exec(QStringLiteral("insert into masbank(fbankcode) values ('FIRST')"));
        if (attempts == 1)
            killConnection(connectionId(terminal));
        terminal.exec(QStringLiteral("insert into masbank(fbankcode) values ('SECOND')"));
        tx.commit();
    });
    EXPECT_EQ(attempts, 2);
    // The first attempt's insert died with its connection; the retry wrote each row once.
    EXPECT_EQ(count(QStringLiteral("masbank")), 2);
    EXPECT_TRUE(terminal.isOpen());
}

TEST_F(DbTest, SecondLostConnectionGivesUp)
{
    Db terminal;
    terminal.open(database().settings());
    int attempts = 0;
    EXPECT_THROW(runWithRetry(terminal,
                              [&] {
                                  ++attempts;
                                  killConnection(connectionId(terminal));
                                  // Inside a transaction: a write on its own whose link is
                                  // lost is looked up, never run again blind.
                                  Db::Transaction tx(terminal);
                                  terminal.exec(QStringLiteral("insert into masbank(fbankcode) values ('X')"));
                                  tx.commit();
                              }),
                 ConnectionRetryFailed);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(count(QStringLiteral("masbank")), 0);
}

// A cluster node that no longer serves says so in three ways: 1047 to any statement once it has
// left the primary component, 1180 to a COMMIT it could not send to the others, and a causality
// wait that runs out (which the server reports as the lock wait 1205). Each is a failed node:
// the operation goes on at the next server, the operator is never told the candidate is busy.
// A COMMIT the node refused unrun (1047) runs again; one it ran (1180) may have reached the
// others, so only the landed check settles it, and without one it is never run again blindly.
TEST_F(DbTest, ANodeThatNoLongerServesHandsTheOperationOnAndAnUnknownCommitIsNeverRunAgainBlindly)
{
    const DbError lockWait(QStringLiteral("HY000"), 1205, QStringLiteral("Lock wait timeout exceeded; try restarting transaction"),
                           QStringLiteral("update seatmatrix set fpendseats = fpendseats - 1"));
    const DbError causalityWait = DbError::nodeFailure(
        DbError(QStringLiteral("HY000"), 1205, QStringLiteral("Lock wait timeout exceeded; try restarting transaction"),
                QStringLiteral("set statement wsrep_sync_wait = 3 for update counsel_transaction_mark")));
    const DbError notReady(QStringLiteral("08S01"), 1047, QStringLiteral("WSREP has not yet prepared node for application use"),
                           QStringLiteral("select fpendseats from seatmatrix"));
    const DbError commitRefused(QStringLiteral("08S01"), 1047,
                                QStringLiteral("WSREP has not yet prepared node for application use"), QStringLiteral("commit"));
    const DbError commitOnOneServer(QStringLiteral("HY000"), 1180, QStringLiteral("Got error 28 during COMMIT"),
                                    QStringLiteral("commit"));
    const DbError commitNotSent = DbError::nodeFailure(DbError(
        QStringLiteral("HY000"), 1180,
        QStringLiteral("Error while appending streaming replication fragment(provider status: Not connected to Primary Component)"),
        QStringLiteral("commit")));

    struct Kind {
        const char* name;
        const DbError& error;
        bool busy;
        bool lost;
        bool notCommitted;
    };
    const std::array kinds = {
        Kind{"a lock wait", lockWait, true, false, false},
        Kind{"a causality wait that ran out", causalityWait, false, true, false},
        Kind{"a node outside the primary component", notReady, false, true, true},
        Kind{"a COMMIT the node refused", commitRefused, false, true, true},
        Kind{"an error during COMMIT on one server", commitOnOneServer, false, false, false},
        Kind{"a COMMIT the node could not send", commitNotSent, false, true, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.error.isBusy(), k.busy);
        EXPECT_EQ(k.error.isConnectionLost(), k.lost);
        EXPECT_EQ(k.error.number(), k.lost ? DbError::kConnectionLostNumber : k.error.nativeError());
        if (k.lost) {
            EXPECT_EQ(k.error.provesNotCommitted(), k.notCommitted);
        }
    }

    enum class Landed { NoCheck, NotKept, Kept };
    struct Case {
        const char* name;
        const DbError& error;
        Landed landed;
        int attempts;
        int landedChecks;
        bool succeeds;
    };
    const std::array cases = {
        Case{"causality wait at the start of a write", causalityWait, Landed::NoCheck, 2, 0, true},
        Case{"a statement on a node outside the primary component", notReady, Landed::NoCheck, 2, 0, true},
        Case{"a COMMIT the node refused, no landed check", commitRefused, Landed::NoCheck, 2, 0, true},
        Case{"a COMMIT the node refused, with a landed check", commitRefused, Landed::NotKept, 2, 0, true},
        Case{"a COMMIT the node could not send, no landed check", commitNotSent, Landed::NoCheck, 1, 0, false},
        Case{"a COMMIT the node could not send, not kept", commitNotSent, Landed::NotKept, 2, 1, true},
        Case{"a COMMIT the node could not send, kept all the same", commitNotSent, Landed::Kept, 1, 1, true},
        Case{"a real lock wait", lockWait, Landed::NoCheck, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db terminal;
        terminal.open(database().settings());
        int attempts = 0;
        int landedChecks = 0;
        auto operation = [&] {
            if (++attempts == 1)
                throw c.error;
            return QStringLiteral("written");
        };
        std::optional<QString> outcome;
        try {
            if (c.landed == Landed::NoCheck) {
                outcome = runWithRetry(terminal, operation);
            } else {
                outcome = runWithRetry(terminal, operation, [&]() -> std::optional<QString> {
                    ++landedChecks;
                    if (c.landed == Landed::Kept)
                        return QStringLiteral("found written");
                    return std::nullopt;
                });
            }
        } catch (const DbError& error) {
            EXPECT_FALSE(c.succeeds) << error.text().toStdString();
            EXPECT_EQ(error.isBusy(), c.error.isBusy());
        }
        EXPECT_EQ(outcome.has_value(), c.succeeds);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(landedChecks, c.landedChecks);
        EXPECT_TRUE(terminal.isOpen());
    }
}

TEST_F(DbTest, DeadlockRetriesOnceOnTheSameConnection)
{
    int attempts = 0;
    QString firstId;
    QString secondId;
    runWithRetry(db(), [&] {
        ++attempts;
        Db::Transaction tx(db());
        db().exec(QStringLiteral("insert into masbank(fbankcode) values ('D')"));
        if (attempts == 1) {
            firstId = connectionId(db());
            db().exec(QStringLiteral("signal sqlstate '40001' set mysql_errno = 1213, message_text = 'Deadlock found'"));
        }
        secondId = connectionId(db());
        tx.commit();
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(firstId, secondId);
    EXPECT_EQ(count(QStringLiteral("masbank")), 1);
}

TEST_F(DbTest, ConnectFailuresAreTold)
{
    auto settings = database().settings();
    settings.password = QStringLiteral("wrong password");
    Db d;
    try {
        d.open(settings);
        FAIL() << "wrong password accepted";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isLoginRefused());
        EXPECT_FALSE(error.text().contains(QLatin1String("wrong password")));
    }
    settings = database().settings();
    settings.port = 1; // nothing listens there
    try {
        d.open(settings);
        FAIL() << "connected to a closed port";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost());
        EXPECT_EQ(error.number(), DbError::kConnectionLostNumber);
    }
    EXPECT_FALSE(d.isOpen());
}

TEST_F(DbTest, SessionRunsReadCommittedStrictAndWaitsForLocksLessThanItsReadTimeout)
{
    struct Case {
        const char* name;
        int readTimeout;
        int lockWait;
        int sessionLockWait;
    };
    const std::array cases = {
        Case{"lock wait well below the read time-out", 15, 10, 10},
        Case{"lock wait just below the read time-out", 11, 10, 10},
        Case{"lock wait equal to the read time-out", 10, 10, 9},
        Case{"lock wait above the read time-out", 9, 10, 8},
        Case{"shortest read time-out", 1, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = database().settings();
        settings.readTimeoutSeconds = c.readTimeout;
        settings.lockWaitTimeoutSeconds = c.lockWait;
        settings.idleTransactionTimeoutSeconds = 42;
        settings.idleAnyTransactionTimeoutSeconds = 17;
        Db terminal;
        terminal.open(settings);
        const DbRow row = terminal.queryOne(QStringLiteral(
            "select @@session.tx_isolation as iso, @@session.sql_mode as mode, @@session.innodb_lock_wait_timeout as lw,"
            " @@session.lock_wait_timeout as mdl, @@session.idle_write_transaction_timeout as idle,"
            " @@session.max_statement_time as st, @@session.idle_transaction_timeout as idleany"));
        EXPECT_EQ(row.value(QStringLiteral("iso")), QStringLiteral("READ-COMMITTED"));
        const QStringList modes = row.value(QStringLiteral("mode")).split(QLatin1Char(','));
        EXPECT_TRUE(modes.contains(QStringLiteral("STRICT_ALL_TABLES"))) << row.value(QStringLiteral("mode")).toStdString();
        EXPECT_TRUE(modes.contains(QStringLiteral("NO_ENGINE_SUBSTITUTION")));
        EXPECT_EQ(row.value(QStringLiteral("lw")).toInt(), c.sessionLockWait);
        EXPECT_EQ(row.value(QStringLiteral("mdl")).toInt(), c.sessionLockWait);
        EXPECT_LT(c.sessionLockWait, std::max(2, c.readTimeout));
        // The server takes the write time-out for a transaction that has written: never longer.
        EXPECT_EQ(row.value(QStringLiteral("idle")).toInt(), 17);
        EXPECT_EQ(row.value(QStringLiteral("idleany")).toInt(), 17);
        EXPECT_EQ(row.value(QStringLiteral("st")).toDouble(), double(c.readTimeout));
    }
}

// The load program and the tests stop a terminal right after a named statement of a real store:
// the observer hears each statement that ran, by name, and none that failed; one that throws
// abandons the operation and leaves the connection as the statement left it.
TEST_F(DbTest, AStatementObserverHearsEachStatementThatRanAndNoOther)
{
    Db terminal;
    terminal.open(database().settings());
    QStringList heard;
    bool stop = false;
    struct Stopped {};
    terminal.setStatementObserver([&](const QString& name) {
        heard << name;
        if (stop)
            throw Stopped{};
    });
    const QString read = QStringLiteral("select ? as one");
    const QString failing = QStringLiteral("update no_such_table set x = 1");
    EXPECT_EQ(terminal.queryOne(read, {1}).at(0), QStringLiteral("1"));
    EXPECT_THROW(terminal.exec(failing), DbError);
    stop = true;
    EXPECT_THROW(terminal.queryOne(read, {2}), Stopped);
    stop = false;
    EXPECT_EQ(terminal.queryOne(read, {3}).at(0), QStringLiteral("3")) << "the connection is still usable";
    EXPECT_EQ(heard, (QStringList{statementName(read), statementName(read), statementName(read)}));
    terminal.setStatementObserver({});
    terminal.queryOne(read, {4});
    EXPECT_EQ(heard.size(), 3);
}

// A transaction that has written is ended after the write time-out in place of the general one:
// the session's write time-out is the setting, never longer than the general one.
TEST_F(DbTest, TheSessionsIdleWriteTimeOutIsNeverLongerThanTheGeneralOne)
{
    struct Case {
        const char* name;
        int write;
        int any;
        int sessionWrite;
    };
    const std::array cases = {
        Case{"write one below", 19, 20, 19},
        Case{"write equal", 20, 20, 20},
        Case{"write one above", 21, 20, 20},
        Case{"write the old 60 s", 60, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = database().settings();
        settings.idleTransactionTimeoutSeconds = c.write;
        settings.idleAnyTransactionTimeoutSeconds = c.any;
        Db terminal;
        terminal.open(settings);
        const DbRow row = terminal.queryOne(QStringLiteral(
            "select @@session.idle_write_transaction_timeout as idle, @@session.idle_transaction_timeout as idleany"));
        EXPECT_EQ(row.value(QStringLiteral("idle")).toInt(), c.sessionWrite);
        EXPECT_EQ(row.value(QStringLiteral("idleany")).toInt(), c.any);
    }
}

TEST_F(DbTest, OverLongValueIsRefusedNeverCut)
{
    // A table the server cannot roll back: only a strict mode for every table stops the
    // second row of an insert from being cut and kept.
    db().exec(QStringLiteral("create temporary table loose(fvalue varchar(5)) engine = MyISAM"));
    struct Case {
        const char* name;
        QString value;
        bool refused;
    };
    const std::array cases = {
        Case{"one below the width", QStringLiteral("abcd"), false},
        Case{"at the width", QStringLiteral("abcde"), false},
        Case{"one above the width", QStringLiteral("abcdef"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from loose"));
        bool refused = false;
        try {
            db().exec(QStringLiteral("insert into loose(fvalue) values (?), (?)"), {QStringLiteral("ok"), c.value});
        } catch (const DbError& error) {
            refused = true;
            EXPECT_EQ(error.nativeError(), 1406) << error.text().toStdString();
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(db().query(QStringLiteral("select fvalue from loose where fvalue = ?"), {c.value.left(5)}).size(),
                  c.refused ? 0u : 1u)
            << "never a cut value";
        // The same on the client's own tables.
        db().exec(QStringLiteral("delete from masbank"));
        bool refusedHere = false;
        try {
            db().exec(QStringLiteral("insert into masbank(fbankcode) values (?), (?)"),
                      {QStringLiteral("OK"), c.value + QStringLiteral("12345")});
        } catch (const DbError& error) {
            refusedHere = true;
            EXPECT_EQ(error.nativeError(), 1406);
        }
        EXPECT_EQ(refusedHere, c.refused);
        EXPECT_EQ(count(QStringLiteral("masbank")), c.refused ? 0 : 2);
    }
    db().exec(QStringLiteral("drop temporary table loose"));
}

TEST_F(DbTest, DeadlocksAreRetriedUpToTheLimitOnTheSameConnection)
{
    struct Case {
        const char* name;
        int deadlocks;
        int attempts;
        bool succeeds;
    };
    // Twenty runs in all, written as a number: a limit changed by mistake fails here.
    const std::array cases = {
        Case{"one below the limit", 19, 20, true},
        Case{"at the limit", 20, 20, false},
        Case{"above the limit", 21, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from masbank"));
        const qulonglong session = db().connectionId();
        int attempts = 0;
        bool succeeded = true;
        try {
            runWithRetry(db(), [&] {
                ++attempts;
                Db::Transaction tx(db());
                db().exec(QStringLiteral("insert into masbank(fbankcode) values ('D')"));
                if (attempts <= c.deadlocks)
                    db().exec(QStringLiteral("signal sqlstate '40001' set mysql_errno = 1213, message_text = 'Deadlock found'"));
                tx.commit();
            });
        } catch (const DbError& error) {
            succeeded = false;
            EXPECT_TRUE(error.isBusy());
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(succeeded, c.succeeds);
        EXPECT_EQ(count(QStringLiteral("masbank")), c.succeeds ? 1 : 0);
        EXPECT_EQ(db().connectionId(), session) << "never reconnected for a deadlock";
    }
}

// On a cluster the loser of a conflict between nodes is told at COMMIT, and a running number
// another node issued a moment before is refused by its unique key: both are rolled back whole
// and run again. A lock wait, or a COMMIT whose answer never came, is not.
TEST_F(DbTest, ConflictsAtCommitAndNumbersTakenRunAgainOtherFailuresDoNot)
{
    db().exec(QStringLiteral("create temporary table issued (n int primary key, other int, unique key issued_other (other))"));
    struct Case {
        const char* name;
        std::function<void(int attempt)> fail;
        int attempts;
        bool succeeds;
    };
    const DbError conflictAtCommit(QStringLiteral("40001"), 1213, QStringLiteral("Deadlock found"),
                                   QStringLiteral("commit"));
    const DbError lockWaitAtCommit(QStringLiteral("HY000"), 1205, QStringLiteral("Lock wait timeout exceeded"),
                                   QStringLiteral("commit"));
    const DbError lostAtCommit(QStringLiteral("HY000"), 2013, QStringLiteral("Lost connection"), QStringLiteral("commit"));
    auto duplicateOn = [&](const QStringList& numberKeys) {
        return [&, numberKeys](int attempt) {
            if (attempt == 1)
                execIssuingNumber(db(), QStringLiteral("insert into issued values (?, ?)"), {1, 1}, numberKeys);
        };
    };
    const std::vector<Case> cases = {
        {"a certification conflict at COMMIT", [&](int a) { if (a == 1) throw conflictAtCommit; }, 2, true},
        {"conflicts at COMMIT to the limit", [&](int) { throw conflictAtCommit; }, 20, false},
        {"a number found taken", duplicateOn({QStringLiteral("PRIMARY")}), 2, true},
        {"a duplicate on another key", duplicateOn({QStringLiteral("issued_other_x")}), 1, false},
        {"a lock wait at COMMIT", [&](int a) { if (a == 1) throw lockWaitAtCommit; }, 1, false},
        {"a COMMIT whose answer was lost", [&](int a) { if (a == 1) throw lostAtCommit; }, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from issued"));
        db().exec(QStringLiteral("insert into issued values (1, 0)"));
        int attempts = 0;
        bool succeeded = true;
        try {
            runWithRetry(db(), [&] {
                ++attempts;
                c.fail(attempts);
            });
        } catch (const DbError&) {
            succeeded = false;
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(succeeded, c.succeeds);
    }
    db().exec(QStringLiteral("drop temporary table issued"));
}

TEST(ConnectionSettingsTest, AServerListIsReadEntryByEntry)
{
    struct Case {
        const char* server;
        QStringList endpoints;
    };
    const std::array cases = {
        Case{"db1", {QStringLiteral("db1:3306")}},
        Case{"10.0.0.5:3407", {QStringLiteral("10.0.0.5:3407")}},
        Case{" a:1 , b , c:65535", {QStringLiteral("a:1"), QStringLiteral("b:3306"), QStringLiteral("c:65535")}},
        Case{"a:0", {}},
        Case{"a:65536", {}},
        Case{"a:12x", {}},
        Case{"fd00::5", {QStringLiteral("fd00::5:3306")}},
        Case{"a:1,,b:2", {}},
        Case{"a:1,", {}},
        Case{"", {}},
        Case{":3306", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ConnectionSettings settings;
        settings.server = QString::fromLatin1(c.server);
        settings.port = 3306;
        QStringList read;
        for (const auto& endpoint : settings.endpoints())
            read.append(endpoint.name());
        EXPECT_EQ(read, c.endpoints);
    }
}

TEST_F(DbTest, DeadlockBetweenTwoTerminalsIsRetriedAndNeverShown)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values "
                             "('X', ''), ('Y', ''), ('H1', ''), ('H2', ''), ('H3', ''), ('H4', '')"));
    Db first;
    Db second;
    Db watcher;
    first.open(database().settings());
    second.open(database().settings());
    watcher.open(database().settings());
    // The second terminal has sent its write of X (held by the first): it waits, or is about to.
    auto secondWaitsForX = [&] {
        bool found = false;
        watcher.queryOne(QStringLiteral("select id from information_schema.processlist where id = ? and info like ?"),
                         {second.connectionId(), QStringLiteral("%fbankcode = 'X'%")}, &found);
        return found;
    };

    std::atomic<bool> firstHoldsX = false;
    std::atomic<bool> secondFailed = false;
    // The second terminal writes more rows, so the server picks the first to break the cycle.
    std::thread secondTerminal([&] {
        try {
            waitUntil([&] { return firstHoldsX.load(); });
            Db::Transaction tx(second);
            second.exec(QStringLiteral("update masbank set fbankname = 'second' where fbankcode in ('H1','H2','H3','H4','Y')"));
            second.exec(QStringLiteral("update masbank set fbankname = 'second' where fbankcode = 'X'"));
            tx.commit();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            secondFailed = true;
        }
    });

    test::MessageRecorder messages;
    int attempts = 0;
    try {
        runWithRetry(first, [&] {
            ++attempts;
            Db::Transaction tx(first);
            first.exec(QStringLiteral("update masbank set fbankname = 'first' where fbankcode = 'X'"));
            if (attempts == 1) {
                firstHoldsX = true;
                ASSERT_TRUE(waitUntil([&] { return secondWaitsForX(); })) << "the second terminal never asked for X";
            }
            first.exec(QStringLiteral("update masbank set fbankname = 'first' where fbankcode = 'Y'"));
            tx.commit();
        });
    } catch (const std::exception& error) {
        ErrorBox(nullptr, error);
    }
    secondTerminal.join();
    EXPECT_FALSE(secondFailed);
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    // The retry came after the second terminal's commit, so its writes stand last.
    EXPECT_EQ(db().queryOne(QStringLiteral("select fbankname from masbank where fbankcode = 'X'")).value(QStringLiteral("fbankname")),
              QStringLiteral("first"));
    EXPECT_EQ(db().queryOne(QStringLiteral("select fbankname from masbank where fbankcode = 'H1'")).value(QStringLiteral("fbankname")),
              QStringLiteral("second"));
}

TEST_F(DbTest, LockWaitTellsTheCandidateIsBusyAndIsNotRetried)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('L', '')"));
    Db holder;
    holder.open(database().settings());
    // Another terminal's transaction, begun on its own: a Db::Transaction here would count as this
    // terminal's own, which no box may be shown inside.
    holder.begin();
    holder.exec(QStringLiteral("update masbank set fbankname = 'held' where fbankcode = 'L'"));

    auto settings = database().settings();
    settings.readTimeoutSeconds = 3;
    settings.lockWaitTimeoutSeconds = 1;
    Db terminal;
    terminal.open(settings);
    test::MessageRecorder messages;
    int attempts = 0;
    try {
        runWithRetry(terminal, [&] {
            ++attempts;
            terminal.exec(QStringLiteral("update masbank set fbankname = 'other' where fbankcode = ?"), {QStringLiteral("L")});
        });
        ADD_FAILURE() << "a held row was written";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isLockWait());
        EXPECT_FALSE(error.isConnectionLost());
        ErrorBox(nullptr, error);
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(messages.texts(), QStringList{kCandidateBusyMessage});
    EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
    holder.rollback();
}

TEST_F(DbTest, ErrorBoxTellsEachKindOfFailure)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        QStringList messages;
    };
    const std::array cases = {
        Case{"lock wait", [] { throw DbError(QStringLiteral("HY000"), 1205, QStringLiteral("Lock wait timeout exceeded")); },
             {kCandidateBusyMessage}},
        Case{"deadlocks past the retries",
             [] { throw DbError(QStringLiteral("40001"), 1213, QStringLiteral("Deadlock found")); },
             {kCandidateBusyMessage}},
        Case{"certification conflict", [] { throw DbError(QStringLiteral("40001"), 0, QStringLiteral("Conflict")); },
             {kCandidateBusyMessage}},
        Case{"duplicate key", [] { throw DbError(QStringLiteral("23000"), 1062, QStringLiteral("Duplicate entry")); },
             {QStringLiteral("Duplicate entry 1062")}},
        Case{"connection lost twice", [] { throw ConnectionRetryFailed(); },
             {QStringLiteral("Check for Network Connection!!")}},
        // The step is never left to read as not done.
        Case{"connection lost at a COMMIT and not made again", [] { throw ConnectionLostAtCommit(); },
             {QStringLiteral("Check for Network Connection!!"), kUnconfirmedMessage + QStringLiteral(" 40002")}},
        Case{"running numbers held past the lock wait",
             [] {
                 throw RunningNumbersBusy(
                     DbError(QStringLiteral("HY000"), 1205, QStringLiteral("Lock wait timeout exceeded")));
             },
             {kRunningNumbersBusyMessage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MessageRecorder messages;
        try {
            c.raise();
        } catch (const std::exception& error) {
            ErrorBox(nullptr, error);
        }
        EXPECT_EQ(messages.texts(), c.messages);
    }
}

TEST_F(DbTest, TimeOutIsNeverTakenForALostConnection)
{
    auto settings = database().settings();
    settings.readTimeoutSeconds = 1;
    Db terminal;
    terminal.open(settings);
    const qulonglong session = terminal.connectionId();
    int attempts = 0;
    try {
        runWithRetry(terminal, [&] {
            ++attempts;
            terminal.query(QStringLiteral("select sleep(?) as s"), {3});
        });
        ADD_FAILURE() << "a statement ran past its time-out";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isTimeout()) << error.text().toStdString() << " " << error.nativeError() << " "
                                       << error.sqlState().toStdString();
        EXPECT_FALSE(error.isConnectionLost());
        EXPECT_NE(error.number(), DbError::kConnectionLostNumber);
    }
    EXPECT_EQ(attempts, 1) << "a time-out is never run again";
    EXPECT_EQ(terminal.connectionId(), session);
    EXPECT_EQ(terminal.queryOne(QStringLiteral("select 7 as n")).value(QStringLiteral("n")), QStringLiteral("7"));
}

TEST_F(DbTest, LongStatementHasItsOwnTimeOut)
{
    auto settings = database().settings();
    settings.readTimeoutSeconds = 1;
    settings.longStatementTimeoutSeconds = 30;
    Db terminal;
    terminal.open(settings);
    // Longer than the read time-out and than the socket's own wait for an ordinary statement.
    const DbRows rows = terminal.query(QStringLiteral("select sleep(?) as s"), {7}, StatementLength::Long);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().value(QStringLiteral("s")), QStringLiteral("0"));
    int streamed = 0;
    terminal.stream(QStringLiteral("select sleep(2) as s"), {}, [&](const DbRow&) { return ++streamed > 0; });
    EXPECT_EQ(streamed, 1);
    // Ordinary statements keep the short time-out afterwards.
    EXPECT_THROW(terminal.query(QStringLiteral("select sleep(?) as s"), {3}), DbError);
}

// A statement on a link that stalls (a paused server, a hung host) runs out on the layer's own
// wait, on a plain link and over TLS, an ordinary statement and a long one (a report's) alike:
// never before its time-out and the 5 s margin, and not seconds after it in the system's socket
// time-out. It says that the server stopped answering, not a TLS error that reads like a
// certificate fault.
TEST_F(DbTest, AStatementOnAStalledLinkRunsOutOnTheLayersOwnWaitOnEveryLink)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool tls;
        StatementLength length;
        milliseconds bound; // the time-out below and the 5 s margin
    };
    const std::array cases = {
        Case{"plain link, ordinary statement (read time-out 1 s)", false, StatementLength::Ordinary, milliseconds(6000)},
        Case{"plain link, long statement (long time-out 2 s)", false, StatementLength::Long, milliseconds(7000)},
        Case{"TLS link, ordinary statement (read time-out 1 s)", true, StatementLength::Ordinary, milliseconds(6000)},
        Case{"TLS link, long statement (long time-out 2 s)", true, StatementLength::Long, milliseconds(7000)},
    };
    // The suite's server takes TCP only with TLS; its socket file takes a plain link.
    const std::string socketFile =
        QDir(qEnvironmentVariable("COUNSEL_TEST_DB_DIR")).absoluteFilePath(QStringLiteral("mysqld.sock")).toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TestRelay> link =
            c.tls ? std::make_unique<TestRelay>(database().settings().port) : std::make_unique<TestRelay>(socketFile);
        auto settings = database().settings();
        settings.port = link->port();
        if (!c.tls)
            settings.tls = DbTls::Off;
        settings.readTimeoutSeconds = 1;
        settings.longStatementTimeoutSeconds = 2;
        Db terminal;
        terminal.open(settings);
        EXPECT_EQ(!terminal.queryOne(QStringLiteral("show session status like 'Ssl_cipher'")).at(1).isEmpty(), c.tls);
        link->hang();
        const auto began = std::chrono::steady_clock::now();
        try {
            terminal.query(QStringLiteral("select 1"), {}, c.length);
            ADD_FAILURE() << "a stalled link answered";
        } catch (const DbError& error) {
            EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
            EXPECT_TRUE(error.text().contains(QStringLiteral("stopped answering"))) << error.text().toStdString();
            EXPECT_FALSE(error.text().contains(QStringLiteral("TLS"))) << error.text().toStdString();
        }
        const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
        std::printf("%s: ran out after %lld ms (bound %lld ms)\n", c.name, static_cast<long long>(waited.count()),
                    static_cast<long long>(c.bound.count()));
        EXPECT_GE(waited, c.bound) << "ran out before its time-out";
        EXPECT_LE(waited, c.bound + milliseconds(1000)) << "waited on past its time-out";
    }
}

TEST_F(DbTest, PreviousSessionIsEndedAfterReconnectSoItsLocksGo)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('R', '')"));
    TestRelay link(database().settings().port);
    auto settings = database().settings();
    settings.port = link.port();
    settings.readTimeoutSeconds = 1;
    Db terminal;
    terminal.open(settings);
    const qulonglong cutSession = terminal.connectionId();

    int attempts = 0;
    runWithRetry(terminal, [&] {
        ++attempts;
        Db::Transaction tx(terminal);
        terminal.exec(QStringLiteral("update masbank set fbankname = ? where fbankcode = 'R'"),
                      {QStringLiteral("attempt %1").arg(attempts)});
        // The link goes dead while the row is locked; the server still holds the session.
        if (attempts == 1)
            link.freeze();
        terminal.exec(QStringLiteral("update masbank set fbankname = concat(fbankname, '.') where fbankcode = 'R'"));
        tx.commit();
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_NE(terminal.connectionId(), cutSession);
    EXPECT_EQ(db().query(QStringLiteral("select id from information_schema.processlist where id = ?"), {cutSession}).size(),
              0u)
        << "the cut session was ended";

    // Another terminal writes the row at once.
    Db other;
    auto quick = database().settings();
    quick.readTimeoutSeconds = 2;
    quick.lockWaitTimeoutSeconds = 1;
    other.open(quick);
    EXPECT_EQ(other.exec(QStringLiteral("update masbank set fbankname = 'other' where fbankcode = 'R'")), 1);
}

TEST_F(DbTest, OpenConnectionAfterALostLinkEndsTheSessionItLeft)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('S', '')"));
    TestRelay link(database().settings().port);
    Settings settings;
    settings.connection = database().settings();
    settings.connection.port = link.port();
    settings.connection.readTimeoutSeconds = 1;
    Db connection;
    test::MessageRecorder messages;
    ASSERT_TRUE(OpenConnection(connection, settings));
    const qulonglong cutSession = connection.connectionId();
    connection.begin();
    connection.exec(QStringLiteral("update masbank set fbankname = 'held' where fbankcode = 'S'"));
    link.freeze();
    // The keep-alive finds the link dead; the operator chooses Re-Connect.
    try {
        connection.exec(QStringLiteral("select 1"));
        ADD_FAILURE() << "a frozen link answered";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
    }
    ASSERT_TRUE(OpenConnection(connection, settings));
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_NE(connection.connectionId(), cutSession);
    EXPECT_EQ(db().query(QStringLiteral("select id from information_schema.processlist where id = ?"), {cutSession}).size(),
              0u);
    Db other;
    auto quick = database().settings();
    quick.readTimeoutSeconds = 2;
    quick.lockWaitTimeoutSeconds = 1;
    other.open(quick);
    EXPECT_EQ(other.exec(QStringLiteral("update masbank set fbankname = 'other' where fbankcode = 'S'")), 1);
    connection.close();
}

TEST_F(DbTest, ReconnectLeavesOtherSessionsAlone)
{
    Db terminal;
    terminal.open(database().settings());
    Db bystander;
    bystander.open(database().settings());
    terminal.reopen();
    terminal.close();
    terminal.open(database().settings());
    EXPECT_EQ(bystander.queryOne(QStringLiteral("select 1 as n")).value(QStringLiteral("n")), QStringLiteral("1"));
}

TEST_F(DbTest, RowsComeBackExactlyWhateverTheirSize)
{
    db().exec(QStringLiteral("create temporary table wide(fid int primary key, ftext mediumtext, fcode varchar(20),"
                             " famount decimal(12,2), fday date, fbig bigint, fat datetime)"));
    // Texts around the size of the bound read buffer, with letters of three bytes at the joins.
    const std::array sizes = {0, 1, 8191, 8192, 8193, 8194, 20000};
    constexpr int kRows = 1500;
    struct Expected {
        QByteArray text;
        bool textNull;
        QString code;
        QString amount;
        QString day;
        QString big;
    };
    std::vector<Expected> expected;
    QString insert;
    QVariantList values;
    auto flush = [&] {
        if (values.isEmpty())
            return;
        db().exec(QStringLiteral("insert into wide values ") + insert, values);
        insert.clear();
        values.clear();
    };
    for (int id = 1; id <= kRows; ++id) {
        Expected e;
        e.textNull = id % 7 == 0;
        e.text = e.textNull ? QByteArray() : patternText(sizes[size_t(id) % sizes.size()], id);
        e.code = id % 11 == 0 ? QString() : QStringLiteral("C%1").arg(id);
        e.amount = QString::number(id * 1.25, 'f', 2);
        e.day = QDate(2024, 1, 1).addDays(id).toString(QStringLiteral("yyyy-MM-dd"));
        e.big = QString::number(qint64(id) * 1000000000000LL + id);
        insert += QLatin1String(insert.isEmpty() ? "" : ",") + QLatin1String("(?, ?, ?, ?, ?, ?, ?)");
        values << id << (e.textNull ? QVariant() : QVariant(e.text)) << (e.code.isEmpty() ? QVariant() : QVariant(e.code))
               << QVariant(e.amount) << QDate::fromString(e.day, QStringLiteral("yyyy-MM-dd")) << e.big.toLongLong()
               << QVariant();
        expected.push_back(e);
        if (id % 100 == 0)
            flush();
    }
    flush();

    auto check = [&](const DbRow& row) {
        const int id = row.value(QStringLiteral("fid")).toInt();
        if (id < 1 || id > kRows) {
            ADD_FAILURE() << "unknown row " << id;
            return;
        }
        const Expected& e = expected[size_t(id - 1)];
        EXPECT_EQ(row.isNull(QStringLiteral("ftext")), e.textNull) << id;
        EXPECT_EQ(row.bytesAt(1), e.text) << id;
        EXPECT_EQ(row.value(QStringLiteral("ftext")), QString::fromUtf8(e.text)) << id;
        EXPECT_EQ(row.isNull(QStringLiteral("fcode")), e.code.isEmpty()) << id;
        EXPECT_EQ(row.value(QStringLiteral("fcode")), e.code) << id;
        EXPECT_EQ(row.value(QStringLiteral("famount")), e.amount) << id;
        EXPECT_EQ(row.value(QStringLiteral("fday")), e.day) << id;
        EXPECT_EQ(row.value(QStringLiteral("fbig")), e.big) << id;
        EXPECT_TRUE(row.isNull(QStringLiteral("fat"))) << id;
        EXPECT_EQ(row.size(), 7);
    };
    struct Read {
        const char* name;
        QString sql;
        QVariantList params;
    };
    const std::array reads = {
        Read{"without values", QStringLiteral("select * from wide order by fid"), {}},
        Read{"with bound values", QStringLiteral("select * from wide where fid > ? order by fid"), {0}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        const DbRows rows = db().query(r.sql, r.params);
        ASSERT_EQ(rows.size(), size_t(kRows));
        for (const DbRow& row : rows)
            check(row);
        int streamed = 0;
        db().stream(r.sql, r.params, [&](const DbRow& row) {
            ++streamed;
            check(row);
            return true;
        });
        EXPECT_EQ(streamed, kRows);
    }
    db().exec(QStringLiteral("drop temporary table wide"));
}

TEST_F(DbTest, StreamStopsWhenAskedAndKeepsTheConnectionUsable)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode) values ('A'), ('B'), ('C'), ('D')"));
    struct Case {
        const char* name;
        QVariantList params;
    };
    const std::array cases = {Case{"without values", {}}, Case{"with bound values", {QStringLiteral("")}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList seen;
        bool refused = false;
        db().stream(QStringLiteral("select fbankcode from masbank where fbankcode > ") + (c.params.isEmpty() ? QStringLiteral("''") : QStringLiteral("?"))
                        + QStringLiteral(" order by fbankcode"),
                    c.params, [&](const DbRow& row) {
                        seen << row.value(QStringLiteral("fbankcode"));
                        // The connection is still reading: another statement on it is refused.
                        try {
                            db().query(QStringLiteral("select 1"));
                        } catch (const DbError& error) {
                            refused = error.sqlState() == QLatin1String("HY010");
                        }
                        return seen.size() < 2;
                    });
        EXPECT_EQ(seen, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        EXPECT_TRUE(refused);
        EXPECT_EQ(count(QStringLiteral("masbank")), 4);
    }
}

} // namespace

namespace {

// How many statements this session has prepared on the server so far.
qint64 preparedSoFar(Db& d)
{
    return d.queryOne(QStringLiteral("show session status like 'Com_stmt_prepare'")).at(1).toLongLong();
}

} // namespace

TEST_F(DbTest, AStatementIsPreparedOnceAndRunAgainWithNewValues)
{
    Db terminal;
    terminal.open(database().settings());
    const qint64 before = preparedSoFar(terminal);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(terminal.queryOne(QStringLiteral("select ? + 1 as n"), {i}).value(QStringLiteral("n")),
                  QString::number(i + 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(terminal.queryOne(QStringLiteral("select ? as t"), {QStringLiteral("v%1").arg(i)}).at(0),
                  QStringLiteral("v%1").arg(i));
    EXPECT_EQ(preparedSoFar(terminal) - before, 2);
    EXPECT_EQ(terminal.preparedStatementCount(), 2);
}

TEST_F(DbTest, TheStatementCacheKeepsTheMostRecentlyUsedUpToItsSize)
{
    constexpr int size = Db::kStatementCacheSize;
    struct Case {
        const char* name;
        int distinct;     // statements run once each, the first of them first
        bool firstKept;   // the first is still prepared after the others
    };
    const std::array cases = {
        Case{"one below the size", size - 1, true},
        Case{"at the size", size, true},
        Case{"one above the size", size + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db terminal;
        terminal.open(database().settings());
        for (int i = 0; i < c.distinct; ++i)
            terminal.queryOne(QStringLiteral("select ? + %1 as n").arg(i), {1});
        EXPECT_EQ(terminal.preparedStatementCount(), std::min(c.distinct, size));
        const qint64 before = preparedSoFar(terminal);
        EXPECT_EQ(terminal.queryOne(QStringLiteral("select ? + %1 as n").arg(0), {1}).at(0), QStringLiteral("1"));
        EXPECT_EQ(preparedSoFar(terminal) - before, c.firstKept ? 0 : 1);
        EXPECT_LE(terminal.preparedStatementCount(), size);
    }
}

TEST_F(DbTest, AFailedRunOfAKeptStatementStillReportsItsErrorAndTheNextRunWorks)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('K1', 'kept')"));
    Db terminal;
    terminal.open(database().settings());
    const QString insert = QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, ?)");
    struct Case {
        const char* name;
        const char* code;
        int error; // 0: written
    };
    const std::array cases = {
        Case{"new code", "K2", 0},
        Case{"code already there", "K1", 1062},
        Case{"over-long code", "K123456789012345678901234567890", 1406},
        Case{"new code after the failures", "K3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(terminal.exec(insert, {QLatin1String(c.code), QStringLiteral("x")}), 1);
            EXPECT_EQ(c.error, 0) << "written though it should fail";
        } catch (const DbError& error) {
            EXPECT_EQ(error.nativeError(), c.error) << error.text().toStdString();
        }
    }
    EXPECT_EQ(count(QStringLiteral("masbank")), 3);
}

TEST_F(DbTest, AKeptStatementIsPreparedAfreshOnTheNewConnectionAfterALostOne)
{
    Db terminal;
    terminal.open(database().settings());
    const QString read = QStringLiteral("select ? + 1 as n");
    EXPECT_EQ(terminal.queryOne(read, {1}).at(0), QStringLiteral("2"));
    killConnection(connectionId(terminal));
    // The loss is reported, not hidden behind the kept statement.
    try {
        terminal.queryOne(read, {2});
        ADD_FAILURE() << "a statement ran on a killed connection";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
    }
    terminal.reopen();
    const qint64 before = preparedSoFar(terminal);
    EXPECT_EQ(terminal.queryOne(read, {3}).at(0), QStringLiteral("4"));
    EXPECT_EQ(preparedSoFar(terminal) - before, 1);
}

TEST_F(DbTest, ATransactionLeftIdleAfterOnlyLockingARowLetsGoOfIt)
{
    db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('L', '')"));
    auto stopped = database().settings();
    stopped.idleAnyTransactionTimeoutSeconds = 1;
    Db holder;
    holder.open(stopped);
    holder.begin();
    // A locking read only: the write-only idle time-out would never end this one.
    holder.query(QStringLiteral("select fbankname from masbank where fbankcode = ? for update"), {QStringLiteral("L")});

    auto settings = database().settings();
    settings.lockWaitTimeoutSeconds = 5;
    Db terminal;
    terminal.open(settings);
    EXPECT_EQ(terminal.exec(QStringLiteral("update masbank set fbankname = 'served' where fbankcode = ?"),
                            {QStringLiteral("L")}),
              1);
    // The stopped terminal's session is gone; it learns so at its next statement.
    try {
        holder.query(QStringLiteral("select 1"));
        ADD_FAILURE() << "the idle session was kept";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
    }
}

// A write on its own, outside a transaction, commits as it runs: its lost answer is a lost
// COMMIT's, looked up or left unknown, never run again blind.
TEST_F(DbTest, ACommitWhoseAnswerWasLostIsReportedByWhatTheServerKept)
{
    struct Case {
        const char* name;
        bool onItsOwn;  // a write outside a transaction, else a transaction's COMMIT
        bool checked;   // the operation says how to find its write
        bool reported;  // the caller is told it was kept
    };
    const std::array cases = {
        Case{"a COMMIT, with a look-up of the write", false, true, true},
        Case{"a COMMIT, without one", false, false, false},
        Case{"a write on its own, with a look-up", true, true, true},
        Case{"a write on its own, without one", true, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("C%1").arg(++n);
        Db terminal;
        terminal.open(database().settings());
        int runs = 0;
        const QString insert = QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, 'new')");
        const auto write = [&] {
            ++runs;
            if (c.onItsOwn) {
                terminal.loseNextWriteAnswer();
                terminal.exec(insert, {code});
                return QStringLiteral("written");
            }
            Db::Transaction tx(terminal);
            terminal.exec(insert, {code});
            terminal.loseNextCommitAnswer();
            tx.commit();
            return QStringLiteral("written");
        };
        const auto landed = [&]() -> std::optional<QString> {
            bool found = false;
            terminal.queryOne(QStringLiteral("select fbankcode from masbank where fbankcode = ?"), {code}, &found);
            return found ? std::optional<QString>(QStringLiteral("kept")) : std::nullopt;
        };
        QString outcome;
        try {
            outcome = c.checked ? runWithRetry(terminal, write, landed) : runWithRetry(terminal, write);
        } catch (const DbError& error) {
            EXPECT_TRUE(error.isConnectionLost());
            EXPECT_TRUE(error.leavesWriteUnknown());
            EXPECT_TRUE(isUnconfirmedWrite(error)) << "told as a write not known to be saved";
            if (!c.onItsOwn) {
                EXPECT_EQ(error.statement(), QStringLiteral("commit"));
            }
        }
        EXPECT_EQ(outcome, c.reported ? QStringLiteral("kept") : QString());
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from masbank where fbankcode = ?"), {code}).at(0),
                  QStringLiteral("1"));
    }
}


// A temporary table is the session's own and dies with it: a statement that makes or drops one
// (the bulk allotment's), whose answer was lost with its link, left nothing behind, is never told
// as a write of unknown fate, and runs again on the new connection.
TEST_F(DbTest, AStatementOnTheSessionsOwnTemporaryTableRunsAgainAfterALostAnswer)
{
    const std::array statements = {
        QStringLiteral("drop temporary table if exists session_own"),
        QStringLiteral("create temporary table session_own (n int not null)"),
        QStringLiteral("set statement max_statement_time = 5 for create temporary table session_own (n int not null)"),
    };
    for (const QString& statement : statements) {
        SCOPED_TRACE(statement.toStdString());
        Db terminal;
        terminal.open(database().settings());
        int runs = 0;
        try {
            runWithRetry(terminal, [&] {
                if (++runs == 1)
                    terminal.loseNextWriteAnswer();
                terminal.exec(statement);
                return 0;
            });
        } catch (const DbError& error) {
            ADD_FAILURE() << "told as " << (error.leavesWriteUnknown() ? "a write of unknown fate: " : "")
                          << error.text().toStdString();
        } catch (const ConnectionRetryFailed& failed) {
            ADD_FAILURE() << failed.what();
        }
        EXPECT_EQ(runs, 2) << "not run again on the new connection";
        if (statement.contains(QLatin1String("create"))) {
            EXPECT_NO_THROW(terminal.exec(QStringLiteral("insert into session_own values (1)")));
        }
    }
}

// A write with a stamp is on the list the next start reads from the moment its COMMIT goes out
// until its fate is known here: a client killed while it waits for the answer leaves the write
// behind as not known. Answered, or looked up after a lost answer, it is off the list again.
TEST_F(DbTest, AWriteIsOnTheNextStartsListFromTheMomentItsCommitGoesOut)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "its answer lost and looked up" : "answered");
        const QString code = lost ? QStringLiteral("W2") : QStringLiteral("W1");
        const QString what = QStringLiteral("the bank %1").arg(code);
        Db terminal;
        terminal.open(database().settings());
        QStringList listed;
        terminal.setPendingObserver([&](const QStringList& names) { listed = names; });
        QStringList listedAtCommit;
        const auto write = [&] {
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, 'new')"), {code});
            terminal.beforeNextCommit([&] { listedAtCommit = listed; });
            if (lost)
                terminal.loseNextCommitAnswer();
            tx.commit();
            return QStringLiteral("written");
        };
        const QString find = QStringLiteral("select fbankcode from masbank where fbankcode = ?");
        const auto landed = [&]() -> std::optional<QString> {
            return terminal.queryRow(find, {code}) ? std::optional<QString>(QStringLiteral("kept")) : std::nullopt;
        };
        const auto stamp = [&]() -> std::optional<WriteStamp> { return WriteStamp{what, find, {code}}; };
        EXPECT_EQ(runWithRetry(terminal, write, landed, stamp),
                  lost ? QStringLiteral("kept") : QStringLiteral("written"));
        EXPECT_EQ(listedAtCommit, QStringList{what}) << "not on the list while its answer was awaited";
        EXPECT_TRUE(listed.isEmpty()) << qPrintable(listed.join(QLatin1String("; ")));
    }
}

// The server stalls with a write's COMMIT on its way and stays stalled through the reconnect: the
// write is neither reported kept nor run again, and the caller learns that its fate is not known.
// The next connect, once the server answers again, looks it up by its own stamp and says what
// became of it: kept when the server came back and ran the COMMIT it held, not kept when the
// session was ended before the COMMIT reached the server.
TEST_F(DbTest, ACommitCaughtByAStalledServerIsSettledAtTheNextConnect)
{
    struct Case {
        const char* name;
        bool serverComesBack; // else the server ends the session with the COMMIT still on its way
    };
    const std::array cases = {
        Case{"the server comes back and runs the COMMIT it held", true},
        Case{"the server ends the session before the COMMIT reached it", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("Z%1").arg(++n);
        TestRelay link(database().settings().port);
        Settings settings;
        settings.connection = database().settings();
        settings.connection.port = link.port();
        settings.connection.readTimeoutSeconds = 1;
        settings.connection.connectTimeoutSeconds = 1;
        Db terminal;
        terminal.open(settings.connection);
        const qulonglong sender = terminal.connectionId();
        int runs = 0;
        int asked = 0;
        const auto write = [&] {
            ++runs;
            Db::Transaction tx(terminal);
            terminal.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, 'stalled')"), {code});
            terminal.beforeNextCommit([&] { link.hang(); });
            tx.commit();
            return QStringLiteral("written");
        };
        const auto stamp = [&]() -> std::optional<WriteStamp> {
            return WriteStamp{QStringLiteral("bank %1").arg(code),
                              QStringLiteral("select fbankcode from masbank where fbankcode = ? and fbankname = 'stalled'"),
                              {code}};
        };
        const auto landed = [&]() -> std::optional<QString> {
            ++asked;
            return std::nullopt;
        };
        EXPECT_THROW(runWithRetry(terminal, write, landed, stamp), ConnectionLostAtCommit);
        EXPECT_EQ(runs, 1) << "run again blindly";
        EXPECT_EQ(asked, 0) << "looked up while the server could not answer";
        EXPECT_EQ(terminal.pendingWrites(), 1);
        EXPECT_TRUE(terminal.takeSettledWrites().empty());

        if (c.serverComesBack) {
            link.wake();
            EXPECT_TRUE(waitUntil([&] {
                return db().queryOne(QStringLiteral("select count(*) from masbank where fbankcode = ?"), {code}).at(0)
                    == QLatin1String("1");
            })) << "the server never ran the COMMIT it held";
        } else {
            // As a server restarted: the session goes, and its transaction is rolled back.
            db().exec(QStringLiteral("kill connection %1").arg(sender));
            link.resume();
        }
        // Re-Connect: the operator is told what became of the write, once.
        test::MessageRecorder messages;
        ASSERT_TRUE(OpenConnection(terminal, settings));
        EXPECT_EQ(messages.texts(), QStringList{settledWriteMessage({QStringLiteral("bank %1").arg(code), c.serverComesBack})});
        EXPECT_EQ(terminal.pendingWrites(), 0);
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from masbank where fbankcode = ?"), {code}).at(0),
                  c.serverComesBack ? QStringLiteral("1") : QStringLiteral("0"));
        messages.clear();
        ASSERT_TRUE(OpenConnection(terminal, settings));
        EXPECT_TRUE(messages.texts().isEmpty()) << "told twice";
        EXPECT_EQ(runs, 1);
        terminal.close();
    }
}

// The link breaks at the COMMIT of a large write: the server is left to roll the session back,
// which takes a while. Its write is looked up only once that session has gone (a session still
// running may yet keep a COMMIT it was sent after any look-up); when the wait for it runs out
// first, the write is reported neither kept nor not kept, and never run again.
TEST_F(DbTest, ALostCommitIsLookedUpOnlyOnceTheSessionThatSentItHasGone)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> wait; // the reconnect's wait for the old session
        bool unconfirmed;
        int runs;
        int asked;
    };
    const std::array cases = {
        Case{"the wait runs out while the session still rolls back", std::chrono::milliseconds(0), true, 1, 0},
        Case{"the session goes within the wait", std::nullopt, false, 2, 1},
    };
    db().exec(QStringLiteral("create table if not exists lostcommit (n int not null primary key) engine = InnoDB"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("delete from lostcommit"));
        Db terminal;
        terminal.open(database().settings());
        if (c.wait)
            terminal.setLeftSessionWait(*c.wait);
        int runs = 0;
        int asked = 0;
        qulonglong sender = 0;
        bool senderGoneWhenAsked = false;
        const auto write = [&] {
            ++runs;
            Db::Transaction tx(terminal);
            // Enough rows that rolling them back keeps the session busy well past the wait.
            terminal.exec(QStringLiteral("insert into lostcommit(n) select seq from seq_1_to_150000"));
            if (runs == 1) {
                sender = terminal.connectionId();
                terminal.cutLinkBeforeNextCommit();
            }
            tx.commit();
            return QStringLiteral("written");
        };
        const auto landed = [&]() -> std::optional<QString> {
            ++asked;
            senderGoneWhenAsked = db().queryOne(QStringLiteral("select count(*) from information_schema.processlist"
                                                               " where id = ?"),
                                                {sender})
                                      .at(0)
                                  == QLatin1String("0");
            bool found = false;
            terminal.queryOne(QStringLiteral("select n from lostcommit limit 1"), {}, &found);
            return found ? std::optional<QString>(QStringLiteral("kept")) : std::nullopt;
        };
        QString outcome;
        try {
            outcome = runWithRetry(terminal, write, landed);
            EXPECT_FALSE(c.unconfirmed) << "reported " << outcome.toStdString();
        } catch (const CommitUnconfirmed& error) {
            EXPECT_TRUE(c.unconfirmed);
            EXPECT_TRUE(error.isConnectionLost());
            EXPECT_EQ(error.statement(), QStringLiteral("commit"));
            EXPECT_FALSE(terminal.leftSessionsEnded());
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(asked, c.asked);
        if (asked > 0) {
            EXPECT_TRUE(senderGoneWhenAsked);
            EXPECT_EQ(outcome, QStringLiteral("written"));
        }
        // The session ends in the end: the next connect finds it gone and nothing was kept of it.
        EXPECT_TRUE(waitUntil([&] {
            terminal.reopen();
            return terminal.leftSessionsEnded();
        }));
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from lostcommit")).at(0),
                  c.runs == 2 ? QStringLiteral("150000") : QStringLiteral("0"));
    }
    db().exec(QStringLiteral("drop table lostcommit"));
}

// The operator's Re-Connect comes while the session that sent a lost COMMIT is still being rolled
// back (a busy or recovering server): the connect itself cannot look the write up yet. The
// Re-Connect says so, keeps asking with the window's loop running, and once that session has
// gone looks the write up and says what became of it, without waiting for another failure. With
// the connect's own wait for that session as shipped, the window draws all along too. A link lost
// during the wait is told as the lost link it is, and the Re-Connect does not stand.
TEST_F(DbTest, AReConnectWhileTheSessionThatSentALostCommitStillRunsSaysSoAndAsksUntilItKnows)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> wait; // the connect's wait for the old session
        bool linkLostDuringTheWait;
    };
    const Case cases[] = {
        {"no wait in the connect", std::chrono::milliseconds(0), false},
        {"the connect's wait as shipped", std::nullopt, false},
        {"the link lost during the wait", std::nullopt, true},
    };
    db().exec(QStringLiteral("create table if not exists slowsession (n int not null primary key) engine = InnoDB"));
    for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(QStringLiteral("delete from slowsession"));
    ConnectionSettings settings = database().settings();
    // The rollback's length is the machine's: on a busy one it outlasts the default bound, and
    // this test is about the order of the words, not the bound.
    settings.unknownWriteWaitSeconds = 600;
    Db terminal;
    terminal.open(settings);
    // The write's own reconnect does not wait for the session: its fate stays unknown.
    terminal.setLeftSessionWait(std::chrono::milliseconds(0));
    qulonglong sender = 0;
    int runs = 0;
    const auto write = [&] {
        ++runs;
        Db::Transaction tx(terminal);
        terminal.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('Y1', 'slow')"));
        // Enough rows that rolling them back keeps the session busy well past the Re-Connect.
        terminal.exec(QStringLiteral("insert into slowsession(n) select seq from seq_1_to_1000000"));
        sender = terminal.connectionId();
        terminal.cutLinkBeforeNextCommit();
        tx.commit();
        return true;
    };
    const QString what = QStringLiteral("bank Y1");
    const QString lookUp = QStringLiteral("select fbankcode from masbank where fbankcode = 'Y1' and fbankname = 'slow'");
    const auto stamp = [&]() -> std::optional<WriteStamp> { return WriteStamp{what, lookUp, {}}; };
    const auto landed = [&]() -> std::optional<bool> { return std::nullopt; };
    EXPECT_THROW(runWithRetry(terminal, write, landed, stamp), CommitUnconfirmed);
    ASSERT_EQ(terminal.pendingWrites(), 1);
    terminal.setLeftSessionWait(c.wait);
    const auto senderAlive = [&] {
        return db().queryOne(QStringLiteral("select count(*) from information_schema.processlist where id = ?"), {sender})
                   .at(0)
            == QLatin1String("1");
    };
    QWidget window;
    window.show();
    // Whether the session had gone when the write was looked up.
    std::optional<bool> goneWhenLookedUp;
    bool cut = false;
    terminal.setStatementObserver([&](const QString& name) {
        if (name == statementName(lookUp) && !goneWhenLookedUp)
            goneWhenLookedUp = !senderAlive();
        // The network drops while the Re-Connect asks after the old session.
        if (c.linkLostDuringTheWait && !cut && BusyStep::isBusy(&window)) {
            cut = true;
            db().exec(QStringLiteral("kill connection ") + QString::number(terminal.connectionId()));
        }
    });

    test::MessageRecorder messages;
    test::TickProbe probe;
    const auto reconnect = std::chrono::steady_clock::now();
    ASSERT_TRUE(senderAlive()) << "the session went before the Re-Connect: nothing to wait for";
    const bool connected = OpenConnection(terminal, settings, &window);
    const auto took = std::chrono::steady_clock::now() - reconnect;
    terminal.setStatementObserver({});
    // The wait ran on the window's loop: it drew all along, however long the server took.
    EXPECT_LT(probe.largestGapMs(), 250);

    if (c.linkLostDuringTheWait) {
        EXPECT_TRUE(cut) << "the link was never cut during the wait";
        EXPECT_FALSE(connected) << "a Re-Connect on a dead link told as done";
        EXPECT_FALSE(terminal.isOpen());
        EXPECT_EQ(messages.texts(), (QStringList{unknownWriteWaitMessage({what}, settings.unknownWriteWaitSeconds),
                                                 unknownWriteLinkLostMessage({what})}));
        EXPECT_EQ(terminal.pendingWrites(), 1) << "still to be asked after";
        // The next Re-Connect, on a link that holds, says what became of it.
        ASSERT_TRUE(test::waitUntil([&] { return !senderAlive(); })) << "the old session never went";
        messages.clear();
        ASSERT_TRUE(OpenConnection(terminal, settings, &window));
        EXPECT_EQ(messages.texts(), QStringList{settledWriteMessage({what, false})});
        EXPECT_EQ(terminal.pendingWrites(), 0);
        continue;
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(messages.texts(), (QStringList{unknownWriteWaitMessage({what}, settings.unknownWriteWaitSeconds),
                                             settledWriteMessage({what, false})}));
    ASSERT_TRUE(goneWhenLookedUp.has_value()) << "the write was never looked up";
    EXPECT_TRUE(*goneWhenLookedUp) << "looked up while the session that sent it still ran";
    EXPECT_EQ(terminal.pendingWrites(), 0);
    EXPECT_TRUE(terminal.leftSessionsEnded());
    EXPECT_EQ(runs, 1) << "run again blindly";
    EXPECT_EQ(count(QStringLiteral("masbank where fbankcode = 'Y1'")), 0);
    ASSERT_GE(took, std::chrono::milliseconds(500)) << "the session went too soon for the wait to tell";
    }
    db().exec(QStringLiteral("drop table slowsession"));
}

// The reconnect after a lost COMMIT waits for the session that sent it to go (rolling back a large
// write takes it a while), asking the server after it soon and then less and less often: over that
// time the asks are the few that pauses doubling from the first to the longest leave room for,
// not one every few milliseconds from every terminal waiting.
TEST_F(DbTest, TheWaitForASessionLeftBehindAsksLessAndLessOften)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const QString ask = statementName(QStringLiteral("select id from information_schema.processlist where id = ?"));
    db().exec(QStringLiteral("create table if not exists heldsession (n int not null primary key) engine = InnoDB"));
    Db terminal;
    terminal.open(database().settings());
    const milliseconds wait(1000);
    terminal.setLeftSessionWait(wait);
    std::vector<steady_clock::time_point> asks;
    terminal.setStatementObserver([&](const QString& name) {
        if (name == ask)
            asks.push_back(steady_clock::now());
    });
    const qulonglong sender = terminal.connectionId();
    terminal.begin();
    // Enough rows that rolling them back keeps the session busy for most of a second or longer.
    terminal.exec(QStringLiteral("insert into heldsession(n) select seq from seq_1_to_1000000"));
    terminal.cutLinkBeforeNextCommit();
    EXPECT_THROW(terminal.commit(), DbError);
    const steady_clock::time_point reconnect = steady_clock::now();
    terminal.reopen();
    const auto waited = steady_clock::now() - reconnect;
    const bool outlasted = !terminal.leftSessionsEnded();
    terminal.setStatementObserver({});
    // The session ends in the end, its rows with it.
    EXPECT_TRUE(waitUntil([&] {
        return db().queryOne(QStringLiteral("select count(*) from information_schema.processlist where id = ?"),
                             {sender})
                   .at(0)
            == QLatin1String("0");
    }));
    db().exec(QStringLiteral("drop table heldsession"));

    if (outlasted) {
        EXPECT_GE(waited, wait) << "the wait was cut short";
    }
    ASSERT_GE(asks.size(), 2u);
    const auto held = asks.back() - asks.front();
    // Long enough that asking every 10 ms would have asked at least a dozen times.
    ASSERT_GE(held, milliseconds(300)) << "the session went too soon for the asks to tell";
    // Pauses of 10, 20, 40, 80 ms ... fit five asks into the first 300 ms and nine into the
    // first second (the last on the wait's end); a steady 10 ms would fit thirty and a hundred.
    struct Window {
        milliseconds length;
        std::size_t most;
    };
    for (const Window window : {Window{milliseconds(300), 6}, Window{milliseconds(1000), 10}}) {
        const auto asked = std::size_t(std::count_if(asks.begin(), asks.end(), [&](steady_clock::time_point at) {
            return at - asks.front() < window.length;
        }));
        EXPECT_LE(asked, window.most) << "asked " << asked << " times in the first " << window.length.count()
                                      << " ms";
    }
}

TEST_F(DbTest, WithoutAStatementCacheEveryRunPreparesAndClosesItsStatement)
{
    auto settings = database().settings();
    settings.statementCacheSize = 0;
    Db terminal;
    terminal.open(settings);
    const qint64 before = preparedSoFar(terminal);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(terminal.queryOne(QStringLiteral("select ? + 1 as n"), {i}).at(0), QString::number(i + 1));
    EXPECT_EQ(preparedSoFar(terminal) - before, 3);
    EXPECT_EQ(terminal.preparedStatementCount(), 0);
}

} // namespace counsel
