#include "common/db.h"

#include "support/printers.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <array>

using counsel::ConnectionRetryFailed;
using counsel::Db;
using counsel::DbError;
using counsel::runWithRetry;

namespace {

class DbTest : public counsel::test::DatabaseSuite {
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
                                  terminal.exec(QStringLiteral("insert into masbank(fbankcode) values ('X')"));
                              }),
                 ConnectionRetryFailed);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(count(QStringLiteral("masbank")), 0);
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

TEST_F(DbTest, ConnectStringHasNoTrailingSeparatorAndQuotesValues)
{
    counsel::ConnectionSettings s;
    s.password = QStringLiteral("pa;ss}word");
    const QString text = s.connectString();
    EXPECT_FALSE(text.endsWith(QLatin1Char(';')));
    EXPECT_TRUE(text.contains(QStringLiteral("PWD={pa;ss}}word}")));
    EXPECT_TRUE(text.contains(QStringLiteral("OPTION=2")));
}

} // namespace
