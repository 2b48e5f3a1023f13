/*
 * Checks that the database schema behaves the way the application's queries rely on. It covers the
 * set of tables, null-or-empty tests on stage dates, numeric rank bounds, ordering by the auto
 * key, unique running numbers, duplicate fee rows and the derived queue column. SchemaTest empties
 * every table before each test. Its helpers insert seat allotment rows and read back the first
 * column of a query as a list of strings.
 */
#include "common/db.h"

#include "support/printers.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <array>

namespace counsel {

namespace {

class SchemaTest : public test::DatabaseSuite {
protected:
    // Truncating before each test keeps rows and auto keys left by earlier tests out of the
    // expectations.
    void SetUp() override { database().truncateAll(); }
    // Collects the first column of every result row, in the order the query returns them; an empty
    // result gives an empty list.
    static QStringList column(const QString& sql, const QVariantList& params = {})
    {
        QStringList values;
        for (const auto& row : db().query(sql, params))
            values.append(row.at(0));
        return values;
    }
    // Inserts a seatallot row for appNo and builds its exam number from appNo. A cancelled row
    // gets the current time as its cancel date; any other row gets null. Returns the new auto key,
    // which later tests compare with fregcode.
    static qulonglong insertRecord(const QString& appNo, bool cancelled)
    {
        db().exec(QStringLiteral("insert into seatallot(fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate) "
                                 "values (?, ?, 'BTECH', 'GEN', now(), if(?, now(), null))"),
                  {appNo, QStringLiteral("KE") + appNo, cancelled ? 1 : 0});
        return db().lastInsertId();
    }
};

TEST_F(SchemaTest, EveryTableLoads)
{
    QStringList tables = column(QStringLiteral("select table_name from information_schema.tables "
                                               "where table_schema = database()"));
    // information_schema gives no fixed order, so both sides are compared sorted, and the expected
    // list must stay in sorted order.
    tables.sort();
    const QStringList expected = {"college", "control", "coursefee", "coursefee_gen", "entoptions", "masbank",
                                  "mascategory", "mascentre", "mascomp", "masdoc", "masprevsub", "masstate", "masuser",
                                  "recnumber", "recreplaced", "recstart", "seatallot", "seatmatrix", "smslog", "studdoc", "student", "studfee",
                                  "studprevsub", "subject"};
    EXPECT_EQ(tables, expected);
}

TEST_F(SchemaTest, EmptyStageDateCountsAsPending)
{
    insertRecord(QStringLiteral("1"), false);
    insertRecord(QStringLiteral("2"), true);
    // Record 1 has a null cancel date and record 2 a set one, so each of the two queries finds
    // exactly one record.
    EXPECT_EQ(column(QStringLiteral("select fappno from seatallot where ifnull(fcanceldate,'') = ''")),
              QStringList{"1"});
    EXPECT_EQ(column(QStringLiteral("select fappno from seatallot where ifnull(fcanceldate,'') <> ''")),
              QStringList{"2"});
    // Neither insert sets a verify date, so both records count as pending; the order by makes the
    // list deterministic.
    EXPECT_EQ(column(QStringLiteral("select fappno from seatallot where ifnull(fverifydate,'') = '' order by fappno")),
              (QStringList{"1", "2"}));
}

TEST_F(SchemaTest, RanksCompareAsNumbersWithQuotedBounds)
{
    for (int rank : {5, 50, 500, 5000, 50000})
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode) values (?, ?, ?, 'BTECH')"),
                  {QString::number(rank), QStringLiteral("KE%1").arg(rank), rank});
    struct Case {
        const char* name;
        QString from;
        QString to;
        QStringList ranks;
    };
    // The bounds are passed as text while the ranks were inserted as integers. A text comparison
    // would let rank 5 into the 40 to 6000 case, because '5' sorts after '40' and before '6000'.
    // The expected lists hold only the numeric matches.
    const std::array cases = {
        Case{"padded list bounds", "00005", "00500", {"5", "50", "500"}},
        Case{"unpadded control bounds", "40", "6000", {"50", "500", "5000"}},
        Case{"whole range", "00000", "99999", {"5", "50", "500", "5000", "50000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(column(QStringLiteral("select frank from student where frank >= ? and frank <= ? order by frank"),
                         {c.from, c.to}),
                  c.ranks);
    }
}

TEST_F(SchemaTest, LatestRecordIsTheHighestQueueNumber)
{
    const auto first = insertRecord(QStringLiteral("7"), true);
    const auto second = insertRecord(QStringLiteral("7"), false);
    // Both rows share application 7. The higher key, from the later insert, is the one the
    // descending limit-1 query must pick.
    EXPECT_GT(second, first);
    EXPECT_EQ(column(QStringLiteral("select fregcode from seatallot where fappno = ? order by fregcode desc limit 1"),
                     {QStringLiteral("7")}),
              QStringList{QString::number(second)});
}

TEST_F(SchemaTest, RunningNumbersAreUnique)
{
    const auto a = insertRecord(QStringLiteral("1"), false);
    const auto b = insertRecord(QStringLiteral("2"), false);
    db().exec(QStringLiteral("update seatallot set fallotno = '00001', frecno = '00001' where fregcode = ?"), {a});
    // Each column must reject the repeated value on its own, since each update of b touches only
    // one of them.
    EXPECT_THROW(db().exec(QStringLiteral("update seatallot set fallotno = '00001' where fregcode = ?"), {b}), DbError);
    EXPECT_THROW(db().exec(QStringLiteral("update seatallot set frecno = '00001' where fregcode = ?"), {b}), DbError);
    // a keeps its value after both failed updates, and it reads back as 1 with no leading zeros.
    EXPECT_EQ(column(QStringLiteral("select fallotno from seatallot where fregcode = ?"), {a}), QStringList{"1"});
}

TEST_F(SchemaTest, InsertIgnoreSkipsARepeatedInstrument)
{
    const QString insert = QStringLiteral(
        "insert ignore into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, "
        "famount, fpaid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, 'T'), (?, ?, ?, ?, ?, ?, ?, ?, ?, 'T')");
    const QVariantList row = {1, "100001", "KE1", "D", "123456", "2026-06-01", "SBI - State Bank", "SBI", 5000};
    // The same row sent twice in one statement yields one affected row; the repeat is silently
    // dropped rather than raising an error.
    EXPECT_EQ(db().exec(insert, row + row), 1);
    QVariantList upi = {1, "100001", "KE1", "U", "000000", "2026-06-01", "UPI - UPI", "UPI", 2000};
    QVariantList upi2 = upi;
    // Index 8 is famount, so the two UPI payments differ only in amount.
    upi2[8] = 3000;
    EXPECT_EQ(db().exec(insert, upi + upi2), 2) << "two UPI payments of one record are both kept";
}

TEST_F(SchemaTest, QueueColumnFollowsTheFlags)
{
    struct Case {
        const char* name;
        QVariant reg, verify, hold, suspend, coll;
        bool waiting;
    };
    const QVariant T = QStringLiteral("T");
    const QVariant null;
    const QVariant empty = QString();
    const std::array cases = {
        Case{"registered and verified", T, T, null, null, null, true},
        Case{"empty texts count as unset", T, T, empty, empty, empty, true},
        Case{"not verified", T, null, null, null, null, false},
        Case{"held", T, T, T, null, null, false},
        Case{"suspended", T, T, null, T, null, false},
        Case{"allotted", T, T, null, null, QStringLiteral("5001"), false},
    };
    // n gives each case its own application number and rank, 1 to 6 in case order.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString app = QString::number(++n);
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fregister, fverify, fhold, "
                                 "fsuspend, fcollcode) values (?, ?, ?, 'BTECH', ?, ?, ?, ?, ?)"),
                  {app, QStringLiteral("KE") + app, n, c.reg, c.verify, c.hold, c.suspend, c.coll});
        // ifnull turns a null queue value into '-', so both outcomes compare as one-element lists.
        EXPECT_EQ(column(QStringLiteral("select ifnull(fqueuesub, '-') from student where app_no = ?"), {app}),
                  QStringList{c.waiting ? "BTECH" : "-"});
    }
    // Clearing the college puts a candidate back in the queue without any write to the column.
    db().exec(QStringLiteral("update student set fcollcode = null where app_no = '6'"));
    // Application 6 is the allotted case, which was out of the queue before its college was
    // cleared.
    EXPECT_EQ(column(QStringLiteral("select fqueuesub from student where app_no = '6'")), QStringList{"BTECH"});
}

} // namespace
} // namespace counsel
