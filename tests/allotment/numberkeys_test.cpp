// The write that stores an issued number tells a number another terminal took (a duplicate on
// one of the operation's number keys) from every other failure: only the first runs the
// operation again with a fresh number.

#include "common/db.h"

#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace counsel {
namespace {

using test::TerminalSuite;

class NumberKeysTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Two records holding an allotment number and a receipt, and a third waiting for both.
        exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fallotno, frecno)"
             " values (1, 'A1', 'K1', 'BTECH', 'GEN', 157, '00120'), (2, 'A2', 'K2', 'BTECH', 'GEN', 158, '00121'),"
             " (3, 'A3', 'K3', 'BTECH', 'GEN', null, null)");
    }

    static qint64 count(const char* sql)
    {
        return db().queryOne(QLatin1String(sql)).at(0).toLongLong();
    }
};

enum class Expect { Runs, NumberTaken, OtherError };

TEST_F(NumberKeysTest, OnlyADuplicateOnTheOperationsNumberKeyIsANumberTaken)
{
    const QStringList allotKey{QStringLiteral("seatallot_allotno")};
    const QStringList bothKeys{QStringLiteral("seatallot_allotno"), QStringLiteral("seatallot_recno")};
    struct Case {
        const char* name;
        const char* sql;
        QVariantList params;
        QStringList keys;
        Expect expect;
        int serverError; // the server's number for an error that goes on as it is
    };
    const std::vector<Case> cases = {
        {"allotment number held by another record", "update seatallot set fallotno = ? where fregcode = 3", {157},
         allotKey, Expect::NumberTaken, 0},
        {"receipt number held, among the operation's keys", "update seatallot set frecno = ? where fregcode = 3",
         {QStringLiteral("00121")}, bothKeys, Expect::NumberTaken, 0},
        {"receipt number held, not the operation's key", "update seatallot set frecno = ? where fregcode = 3",
         {QStringLiteral("00121")}, allotKey, Expect::OtherError, 1062},
        {"a key named like the number key but shorter", "update seatallot set fallotno = ? where fregcode = 3", {158},
         {QStringLiteral("seatallot_allot")}, Expect::OtherError, 1062},
        {"no number key named", "update seatallot set fallotno = ? where fregcode = 3", {158}, {}, Expect::OtherError,
         1062},
        {"duplicate on the primary key", "insert into seatallot(fregcode, fappno, fexamregno) values (?, 'A9', 'K9')",
         {1}, bothKeys, Expect::OtherError, 1062},
        {"a value too long for its column", "update seatallot set frecno = ? where fregcode = 3",
         {QString(21, QLatin1Char('9'))}, bothKeys, Expect::OtherError, 1406},
        {"a free number", "update seatallot set fallotno = ? where fregcode = 3", {159}, bothKeys, Expect::Runs, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db::Transaction tx(db());
        std::optional<qint64> matched;
        Expect outcome = Expect::Runs;
        int serverError = 0;
        try {
            matched = execIssuingNumber(db(), QLatin1String(c.sql), c.params, c.keys);
        } catch (const NumberTaken& taken) {
            outcome = Expect::NumberTaken;
            EXPECT_EQ(taken.nativeError(), 1062) << "the server's own error travels with it";
            EXPECT_TRUE(dynamic_cast<const RunningNumbersBusy*>(&taken) != nullptr)
                << "every attempt finding its number taken tells the operator the numbers are busy";
        } catch (const DbError& error) {
            outcome = Expect::OtherError;
            serverError = error.nativeError();
        }
        EXPECT_EQ(outcome, c.expect);
        EXPECT_EQ(serverError, c.serverError);
        if (c.expect == Expect::Runs) {
            EXPECT_EQ(matched, std::optional<qint64>(1));
            EXPECT_EQ(count("select fallotno from seatallot where fregcode = 3"), 159);
        }
        // Whatever happened, the transaction goes on and rolls back as a whole.
    }
    EXPECT_EQ(count("select count(*) from seatallot where fregcode = 3 and fallotno is null and frecno is null"), 1);
}

// Inside runWithRetry a number found taken runs the whole operation again, each time with the
// counter read afresh; a duplicate on any other key is not run again.
TEST_F(NumberKeysTest, ANumberFoundTakenRunsTheOperationAgainWithTheNextNumber)
{
    exec("insert into control(fsubcode, fcountype, fallotno) values ('BTECH', 'GEN', 156)");
    int runs = 0;
    const qint64 issued = runWithRetry(db(), [&] {
        ++runs;
        Db::Transaction tx(db());
        const qint64 number =
            db().queryOne(QStringLiteral("select fallotno from control for update")).at(0).toLongLong() + 1;
        // The counter lags behind the numbers on record (as a node that has not yet seen the
        // others' counter move): it is moved on as far as this attempt got.
        db().exec(QStringLiteral("update control set fallotno = ?"), {number});
        const QVariantList params{number};
        try {
            execIssuingNumber(db(), QStringLiteral("update seatallot set fallotno = ? where fregcode = 3"), params,
                              {QStringLiteral("seatallot_allotno")});
        } catch (const NumberTaken&) {
            tx.commit();
            throw;
        }
        tx.commit();
        return number;
    });
    EXPECT_EQ(issued, 159);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(count("select fallotno from seatallot where fregcode = 3"), 159);

    runs = 0;
    EXPECT_THROW(runWithRetry(db(),
                              [&] {
                                  ++runs;
                                  return execIssuingNumber(
                                      db(), QStringLiteral("update seatallot set frecno = '00120' where fregcode = 3"),
                                      {}, {QStringLiteral("seatallot_allotno")});
                              }),
                 DbError);
    EXPECT_EQ(runs, 1) << "a duplicate on another key is not a conflict";
}

// The round has one control row: its key refuses a second.
TEST_F(NumberKeysTest, TheControlTableHoldsOneRow)
{
    exec("insert into control(fsubcode, fcountype, fallotno) values ('BTECH', 'GEN', 1)");
    try {
        exec("insert into control(fsubcode, fcountype, fallotno) values ('MCA', 'GEN', 1)");
        ADD_FAILURE() << "a second control row was taken";
    } catch (const DbError& error) {
        EXPECT_EQ(error.nativeError(), 1062);
    }
    // The key is invisible: a row read whole shows the columns it always had.
    const DbRow row = db().queryOne(QStringLiteral("select * from control"));
    EXPECT_FALSE(row.has(QStringLiteral("fcontrolid")));
    EXPECT_EQ(row.size(), 19);
}

} // namespace
} // namespace counsel
