/*
 * Exercises the fee stage end to end: FeeStore's collectFee, payableFee and deleteReceipt run
 * against a freshly seeded database, then the frmpayment form and the frmpaymentlist pending list
 * are driven through their widgets, keys and message boxes. FeeTest lays down the base rows in
 * SetUp. Its helpers seed allotted candidates, build instruments and rounds, and read results back
 * as single-line text, so each expectation is one string comparison. Most tests loop over case
 * tables and restart from SetUp for each case, so rows and counters do not carry over between
 * cases. Connection tests hang relays, lose commit answers, kill sessions or hold the control
 * counter's row lock, and check that a fee is written once and reported as the server kept it.
 */
#include "fees/feestore.h"
#include "fees/frmpayment.h"
#include "fees/frmpaymentlist.h"

#include "common/blocklist.h"
#include "common/errorbox.h"
#include "common/candidatehandoff.h"
#include "common/instrumentgrid.h"
#include "common/spreadgrid.h"
#include "common/messages.h"
#include "common/busystep.h"
#include "common/openconnection.h"
#include "common/refusals.h"
#include "support/formuses.h"
#include "support/heldlocks.h"
#include "support/keystrokes.h"
#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/ownterminal.h"

#include "common/db.h"
#include "support/connectionkiller.h"
#include "support/stoppedterminal.h"
#include "support/unconfirmedcommit.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <array>
#include <set>
#include <thread>
#include <vector>

namespace counsel {
namespace {

using test::MessageRecorder;
using test::TerminalSuite;

// Builds one payment row for collectFee. Callers vary only the type, number, amount and bank; the
// date is fixed, so the stored instrument date is predictable. The bank text has the "CODE - Name"
// form, and TheBankIsStoredAsTheMastersCodeAndName shows that only the code part before the dash
// is matched against masbank.
Instrument instrument(const char* type, const char* number, qint64 amount, const char* bank = "SBI - State Bank")
{
    Instrument i;
    // The text is kept as the caller gave it, spaces included, so a test can pass a padded number
    // such as " 777 " and then check that the store trims it.
    i.type = QLatin1String(type);
    i.number = QLatin1String(number);
    // One fixed, valid date for every instrument. Tests that need an empty or typed date clear
    // this field and set dateText instead.
    i.date = QDate(2026, 7, 1);
    i.bank = QLatin1String(bank);
    i.amount = amount;
    return i;
}

// Fixture for the store tests and, through its subclasses, for the form and list tests. Case loops
// call SetUp again, so each case starts from these base rows and its own seeds alone.
class FeeTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        // The suite's setup runs before the inserts below, which go through its connection.
        TerminalSuite::SetUp();
        // A counter of 120 is why receipts under the counter numbering expect 00121, with
        // control.frecno at 121 afterwards: the next number is the counter plus one, padded to
        // five digits.
        exec("insert into control(fsubcode, fcountype, frecno, fallotno, FUnivCode) values ('BTECH', 'GEN', 120, 500,"
             " '123')");
        // Three categories with different fees below let PayableFee see which category's fee was
        // charged. A seat category that has no row here is refused at look-up and kept off the
        // pending list.
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1),"
             " ('OB', 'Other Backward', 2), ('SC', 'Scholarship', 3)");
        // Colleges 5001 and 5003 share the centre Orlev. ReceiptNumbering puts a high receipt on a
        // 5003 record to show that another college of the same centre does not raise the next
        // number. funivcollcode comes back as r.record.univCollCode.
        exec("insert into college(fcollcode, fcollname, ftown, funivcollcode) values ('5001', 'First College',"
             " 'Orlev', 'U5001'), ('5002', 'Second College', 'Daravuved', 'U5002'), ('5003', 'Third College',"
             " 'Orlev', 'U5003')");
        // Every seeded record takes this branch. Its funivsubcode comes back as
        // r.record.univSubCode.
        exec("insert into subject(fmainsub, fsubcode, fsubname, funivsubcode) values"
             " ('BTECH', 'CS', 'Computer Science', 'UCS')");
        // At college 5001 the BTECH CS fees are 120000, 100000 and 80000 for GM, OB and SC. The
        // MCA row of 60000 at the same college and branch is the lowest fee there, which is what
        // the staff case of PayableFee expects. College 5002 has only a GM fee, so an OB seat
        // there has no course fee.
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values"
             " ('5001', 'BTECH', 'CS', 'GM', 120000), ('5001', 'BTECH', 'CS', 'OB', 100000),"
             " ('5001', 'BTECH', 'CS', 'SC', 80000), ('5001', 'MCA', 'CS', 'GM', 60000),"
             " ('5002', 'BTECH', 'CS', 'GM', 120000), ('5003', 'BTECH', 'CS', 'GM', 120000)");
        // Only these two bank codes are in the master. Any other code is refused as
        // InstrumentFault::Bank by the store and as "Invalid Code" by the grid.
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank'), ('CAN', 'Canara Bank')");
    }

    // A candidate allotted a seat of the programme group, not yet paid.
    static void allotted(const QString& appNo, const QString& testId, const char* college = "5001",
                         const char* place = "Orlev", const char* category = "GM")
    {
        // Seeds both the student row and a verified, allotted record, so collecting 120000 for a
        // default candidate saves. The defaults are college 5001, centre Orlev and category GM,
        // whose fee is 120000.
        test::seedCandidate(db(), allottedSeed(appNo, testId, college, place, category));
    }

    // A further record of the candidate (or one without his row), allotted a seat of branch CS.
    static void record(const QString& appNo, const QString& testId, const char* college, const char* place,
                       const char* category, const char* counType = "GEN")
    {
        // Adds only a record. A test can use it to give an existing candidate a second record, or
        // to seed a holder whose receipt number it then sets by hand.
        test::seedRecord(db(), allottedSeed(appNo, testId, college, place, category, counType));
    }

    // Both seeders share this description. The record is verified and carries an allotment date
    // from the server clock and branch CS. fph and flowincome are "No", which keeps the payable
    // fee at the plain category fee until PayableFee changes them. Each call takes the next
    // allotment number.
    static test::CandidateSeed allottedSeed(const QString& appNo, const QString& testId, const char* college,
                                            const char* place, const char* category, const char* counType = "GEN")
    {
        return {.appNo = appNo,
                .testId = testId,
                .stage = test::Stage::Verified,
                .category = QLatin1String(category),
                .counType = QLatin1String(counType),
                .place = QLatin1String(place),
                .student = {{"fname", "NAME"}, {"ffatname", "FATHER"}, {"fcollcode", college}, {"fph", "No"},
                            {"flowincome", "No"}},
                .record = {{"fcollcode", college}, {"fsubcode", "CS"}, {"fquota", "GEN"}, {"fcatcode", category},
                           {"freserve", "G"}, {"fshift", "1st Shift"}, {"fallotno", ++s_allotNo},
                           {"fallotdate", test::serverNow(db())}}};
    }

    // Counts across every seed of the process and is not reset by SetUp, so allotment numbers keep
    // rising from case to case; no expectation here reads them.
    static inline int s_allotNo = 0;

    // Starts a case of a table afresh: the suite's rows and A1 allotted a seat, not yet paid.
    void restartWithA1Allotted()
    {
        // Calls the fixture's own SetUp, not just the suite's, so the base rows come back before
        // A1 is seeded.
        SetUp();
        allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    }

    static QString value(const char* sql, const QVariantList& params = {})
    {
        // Returns the first column of the single row queryOne gives back. Callers cast or
        // concatenate numeric columns in SQL so the compared text has a fixed form; for example,
        // "cast(frecamount as signed)" reads "120000" rather than a decimal.
        return db().queryOne(QLatin1String(sql), params).at(0);
    }

    static FeeRound round(const char* univCode = "123", const char* section = "A")
    {
        // The programme BTECH, the user OPER and the terminal COUNTER 1 are fixed. The cases show
        // that univCode "123" numbers receipts from control.frecno, that "049" numbers them per
        // college and centre, and that " 049" with a leading space falls back to the counter.
        // Section "ADMIN" is an administrator; "Admin" and "admin" are not.
        return FeeRound{QStringLiteral("BTECH"), QLatin1String(univCode), QStringLiteral("OPER"),
                        QStringLiteral("COUNTER 1"), QLatin1String(section)};
    }

    static FeeResult collect(const QString& appNo, const QString& testId, std::vector<Instrument> instruments,
                             const FeeRound& r = round())
    {
        // Each call gets a new FeeStore on the suite connection, so nothing held by one collect
        // can reach the next.
        FeeStore store(db());
        return store.collectFee(FeeEntry{appNo, testId, std::move(instruments)}, r);
    }

    // What Submit leaves in every table for a candidate, in one line.
    static QString written(const char* appNo)
    {
        // Returns text of the form flag|counter|records with a receipt|instruments, with '-'
        // standing for null. For example, "-|120|0|0" is an unpaid candidate with the counter
        // untouched and no instruments. "T|121|1|1" is one receipt taken at counter 121 and backed
        // by one instrument. control holds a single row, so the join yields one line.
        return value("select concat(ifnull(s.ffeepaid,'-'), '|', ifnull(c.frecno,'-'), '|',"
                     " (select count(*) from seatallot a where a.fappno = s.app_no and a.frecno is not null), '|',"
                     " (select count(*) from studfee f where f.fappno = s.app_no))"
                     " from student s, control c where s.app_no = ?",
                     {QLatin1String(appNo)});
    }
};

TEST_F(FeeTest, SubmitWritesTheFlagTheReceiptTheCounterAndTheInstruments)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // The current record's registration code. The receipt is expected on this record, and it comes
    // back as r.record.regCode.
    const QString current = value("select fregcode from seatallot where fappno = 'A1'");
    // A draft registration filed under this record is replaced; one of an earlier, cancelled
    // record stays.
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fcanceldate)"
         " values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Orlev', now())");
    // The cancelled record just inserted. Its instruments must survive this Submit because they
    // belong to an earlier record.
    const QString earlier = value("select fregcode from seatallot where fappno = 'A1' and fcanceldate is not null");
    // Inserts a draft of 1000 on the current record and one of 500 on the cancelled record. This
    // Submit replaces the first and leaves the second, and together they make the paidBefore of
    // 1500 expected below.
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount)"
         " values (?, 'A1', 'K1', 'D', '900', '2026-06-01', 'SBI - State Bank', 'SBI', 1000),"
         " (?, 'A1', 'K1', 'D', '901', '2026-06-01', 'SBI - State Bank', 'SBI', 500)",
         {current, earlier});

    // The number is padded with spaces here. The type is then replaced by a padded " U ", so the
    // stored "U" and "777" show that both fields are trimmed before they are written.
    Instrument upi = instrument("u", " 777 ", 20000, "CAN - Canara Bank");
    upi.type = QStringLiteral(" U ");
    // The empty Instrument between two rows is left out. The total is 100000 plus 20000, exactly
    // the GM fee, hence a balance of 0 and no UPI shortfall.
    const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"),
                                {instrument("D", "123456", 100000), Instrument{}, upi});
    ASSERT_EQ(r.outcome, FeeOutcome::Saved);
    // The counter's 120 plus one, padded to five digits.
    EXPECT_EQ(r.receiptNo, QStringLiteral("00121"));
    EXPECT_EQ(r.total, 120000);
    EXPECT_EQ(r.balance, 0.0);
    // The instruments of both earlier records: 1000 plus 500.
    EXPECT_EQ(r.paidBefore, QStringLiteral("1500"));
    EXPECT_FALSE(r.upiShortfall);
    EXPECT_EQ(r.record.regCode, current);
    EXPECT_EQ(r.record.univCollCode, QStringLiteral("U5001"));
    EXPECT_EQ(r.record.univSubCode, QStringLiteral("UCS"));

    EXPECT_EQ(value("select ffeepaid from student where app_no = 'A1'"), QStringLiteral("T"));
    // The receipt fields are the number, user, terminal, amount and refund. The refund is the fee
    // minus the total, here 0. The last field checks that a receipt date was set.
    EXPECT_EQ(value("select concat(frecno, '|', frecuser, '|', frecterm, '|', cast(frecamount as signed), '|', cast(frefamount as signed),"
                    " '|', frecdate is not null) from seatallot where fregcode = ?",
                    {current}),
              QStringLiteral("00121|OPER|COUNTER 1|120000|0|1"));
    // The counter is stored unpadded, as the number just issued.
    EXPECT_EQ(value("select frecno from control"), QStringLiteral("121"));
    // Rows are ordered by number as text: "123456", "777", "901". The first field is 1 for rows of
    // the current record. The current record's draft "900" is gone, while the cancelled record's
    // "901" stays, marked 0 and not paid.
    EXPECT_EQ(value("select group_concat(concat(fregcode = ?, ':', fddtype, ':', fddno, ':', ifnull(fdddate,''), ':',"
                    " fddbank, ':', fddbankcode, ':', cast(famount as signed), ':', ifnull(fpaid,'')) order by fddno)"
                    " from studfee where fappno = 'A1'",
                    {current}),
              QStringLiteral("1:D:123456:2026-07-01:SBI - State Bank:SBI:100000:T,"
                             "1:U:777:2026-07-01:CAN - Canara Bank:CAN:20000:T,"
                             "0:D:901:2026-06-01:SBI - State Bank:SBI:500:"));
}

TEST_F(FeeTest, ReceiptNumbering)
{
    // One row of the numbering table. counter is control.frecno before Submit, with nullptr for
    // null; held lists receipts put on other records of the same centre and college.
    struct Case {
        const char* name;
        const char* univCode;
        const char* counter; // control.frecno
        const char* place;
        const char* college;
        std::vector<const char*> held; // receipts already on records of the same centre and college
        const char* expected;
        // control.frecno after Submit. In the "049" cases it takes the issued number, unpadded.
        const char* counterAfter;
    };
    // A worked case is "highest by number, not text", which holds 9999 and 10070: compared as text
    // 9999 sorts last, compared as numbers 10070 is highest, so 10071 is expected. A held 1 is
    // ignored in favour of the pair's first number, while a held 2 gives 00003, padded as under
    // the counter.
    const std::array cases = {
        Case{"counter", "123", "120", "Orlev", "5002", {}, "00121", "121"},
        Case{"counter never used", "123", nullptr, "Orlev", "5002", {}, "00001", "1"},
        Case{"counter past five digits", "123", "99999", "Orlev", "5002", {}, "100000", "100000"},
        Case{"code compared exactly", " 049", "120", "Orlev", "5002", {"20017"}, "00121", "121"},
        Case{"first of the pair", "049", "120", "Orlev", "5002", {}, "20003", "20003"},
        Case{"first of another pair", "049", "120", "Daravuved", "5001", {}, "30001", "30001"},
        Case{"centre in any case", "049", "120", "orlev", "5001", {}, "10069", "10069"},
        Case{"highest of the pair", "049", "120", "Orlev", "5002", {"20017", "20004"}, "20018", "20018"},
        Case{"highest by number, not text", "049", "120", "Orlev", "5001", {"9999", "10070"}, "10071", "10071"},
        Case{"highest of 1 counts as none", "049", "120", "Orlev", "5002", {"1"}, "20003", "20003"},
        Case{"highest of 2 counts", "049", "120", "Orlev", "5002", {"2"}, "00003", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the base rows alone.
        SetUp();
        // The counter is written as text or as null; starting from null, "counter never used"
        // expects 00001.
        db().exec(QStringLiteral("update control set frecno = ?"),
                  {c.counter ? QVariant(QLatin1String(c.counter)) : QVariant()});
        int n = 0;
        for (const char* held : c.held) {
            // Holders get the application numbers H1, H2, ... and use them as test ids too.
            const QString appNo = QStringLiteral("H%1").arg(++n);
            record(appNo, appNo, c.college, c.place, "GM");
            db().exec(QStringLiteral("update seatallot set frecno = ? where fappno = ?"), {QLatin1String(held), appNo});
        }
        // A receipt of another college of the centre does not count.
        record(QStringLiteral("OTHER"), QStringLiteral("OTHER"), "5003", c.place, "GM");
        // 29999 is above every number this table expects, so any case that counted it would show
        // it.
        exec("update seatallot set frecno = '29999' where fappno = 'OTHER'");
        // A1 is seeded last, at the case's college and centre, and is the candidate who pays.
        allotted(QStringLiteral("A1"), QStringLiteral("K1"), c.college, c.place);

        const FeeResult r =
            collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}, round(c.univCode));
        EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        EXPECT_EQ(r.receiptNo, QLatin1String(c.expected));
        // The receipt lands on A1's record as well as in the result.
        EXPECT_EQ(value("select frecno from seatallot where fappno = 'A1'"), QLatin1String(c.expected));
        EXPECT_EQ(value("select frecno from control"), QLatin1String(c.counterAfter));
    }
}

TEST_F(FeeTest, RefusalsWriteNothing)
{
    struct Case {
        const char* name;
        const char* setUp;
        const char* univCode;
        const char* section;
        FeeOutcome outcome;
    };
    // Each case breaks A1 in one way. In "number already on a record", B1 is given 00121, the
    // number the counter would issue next, and the store refuses with NumberInUse rather than
    // moving on.
    const std::array cases = {
        Case{"no seat", "update seatallot set fcollcode = null, fsubcode = null where fappno = 'A1'", "123", "A", FeeOutcome::NotFound},
        Case{"seat cancelled", "update seatallot set fcanceldate = now() where fappno = 'A1'", "123", "A", FeeOutcome::NotFound},
        Case{"no course fee", "delete from coursefee where fcatcode = 'GM'", "123", "A", FeeOutcome::NotFound},
        Case{"not registered", "update student set fregister = null where app_no = 'A1'", "123", "A", FeeOutcome::NotRegistered},
        Case{"not verified", "update seatallot set fverifydate = null where fappno = 'A1'", "123", "A", FeeOutcome::NotVerified},
        Case{"not allotted", "update seatallot set fallotdate = null where fappno = 'A1'", "123", "A", FeeOutcome::NotAllotted},
        Case{"already received", "update seatallot set frecdate = now(), frecno = '00007' where fappno = 'A1'", "123", "A",
             FeeOutcome::AlreadyReceived},
        Case{"already received, section in another case", "update seatallot set frecdate = now(), frecno = '00007' where fappno = 'A1'",
             "123", "admin", FeeOutcome::AlreadyReceived},
        Case{"number already on a record", "update seatallot set frecno = '00121' where fappno = 'B1'", "123", "A",
             FeeOutcome::NumberInUse},
        Case{"centre and college without a first number", "update seatallot set fcollcode = '5003'", "049", "A",
             FeeOutcome::NoStartNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        // B1 is seeded beside A1 so that one case has another record to put 00121 on.
        allotted(QStringLiteral("B1"), QStringLiteral("K2"));
        exec(c.setUp);
        // Only the first-number case also moves every student to 5003, so the student rows agree
        // with the seats its setUp moved there.
        if (c.outcome == FeeOutcome::NoStartNumber)
            exec("update student set fcollcode = '5003'");
        // The one-line summary before the call; it is compared afterwards to show that nothing
        // changed.
        const QString before = written("A1");
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)},
                                    round(c.univCode, c.section));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(written("A1"), before);
        // No refusal leaves an instrument row behind.
        EXPECT_EQ(value("select count(*) from studfee"), QStringLiteral("0"));
    }
}

// The first numbers per centre and college are the office's data: a centre added to the master
// numbers from its own rows, and a pair whose row is removed has none.
TEST_F(FeeTest, FirstReceiptNumbersComeFromTheData)
{
    // The centre is stored in capitals while the seed below uses "Keshet", so receiving 50001
    // shows that the centre is matched regardless of case.
    exec("insert into recstart(fregplace, fcollcode, ffirstrecno) values ('KESHET', '5001', 50001)");
    // Orlev with 5002 loses its first number, so B1 is refused below.
    exec("delete from recstart where fregplace = 'Orlev' and fcollcode = '5002'");
    allotted(QStringLiteral("A1"), QStringLiteral("K1"), "5001", "Keshet");
    allotted(QStringLiteral("B1"), QStringLiteral("K2"), "5002", "Orlev");
    const FeeResult keshet = collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)},
                                     round("049"));
    EXPECT_EQ(keshet.outcome, FeeOutcome::Saved);
    EXPECT_EQ(keshet.receiptNo, QStringLiteral("50001"));
    EXPECT_EQ(collect(QStringLiteral("B1"), QStringLiteral("K2"), {instrument("D", "2", 120000)}, round("049")).outcome,
              FeeOutcome::NoStartNumber);
    // The refused candidate's record gets no receipt.
    EXPECT_EQ(value("select ifnull(frecno, '-') from seatallot where fappno = 'B1'"), QStringLiteral("-"));
}

TEST_F(FeeTest, AnAdministratorSavesAPaidCandidateAgainUnderANewNumber)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // The first, ordinary save issues 00121.
    ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
              FeeOutcome::Saved);
    FeeStore store(db());
    // The fourth FeeEntry field is the receipt the administrator's look-up showed. It matches the
    // standing receipt, so the store re-saves under a new number.
    const FeeResult r = store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"),
                                                  {instrument("D", "2", 60000), instrument("Q", "3", 60000)},
                                                  QStringLiteral("00121")},
                                         round("123", "ADMIN"));
    EXPECT_EQ(r.outcome, FeeOutcome::Saved);
    EXPECT_TRUE(r.reSaved);
    // The counter's 121 plus one.
    EXPECT_EQ(r.receiptNo, QStringLiteral("00122"));
    // The first receipt's instruments came to 120000.
    EXPECT_EQ(r.paidBefore, QStringLiteral("120000"));
    // The counter is at 122, one record holds a receipt, and there are two instruments: the new
    // draft and cheque have replaced the first draft.
    EXPECT_EQ(written("A1"), QStringLiteral("T|122|1|2"));
    // The receipt handed out first stays on record as it was, marked replaced by the new one.
    EXPECT_EQ(r.replacedReceipt, QStringLiteral("00121"));
    // The last two fields check that the replaced row belongs to the same record and that its
    // replacement time is not before its receipt time.
    EXPECT_EQ(value("select concat(r.frecno, '|', r.freplacedby, '|', cast(r.frecamount as signed), '|', r.frecuser, '|',"
                    " r.frecterm, '|', r.freplaceduser, '|', r.freplacedterm, '|', r.fappno, '|', r.fexamregno, '|',"
                    " r.fregcode = a.fregcode, '|', r.freplaceddate >= r.frecdate)"
                    " from recreplaced r, seatallot a where a.fappno = 'A1'"),
              QStringLiteral("00121|00122|120000|OPER|COUNTER 1|OPER|COUNTER 1|A1|K1|1|1"));
}

// An administrator saves again only the receipt his look-up showed; any other receipt on the
// record was taken at another terminal since, and is named instead of replaced.
TEST_F(FeeTest, AnAdministratorsReSaveReplacesOnlyTheReceiptHeSaw)
{
    struct Case {
        const char* name;
        const char* seen;        // the receipt the look-up showed
        bool deletedAndSavedAgain; // meanwhile another terminal deleted it and saved a new one
        FeeOutcome outcome;
        const char* standing;    // the receipt on the record afterwards
    };
    // In "looked up unpaid", an empty seen receipt meets the standing 00121 and is refused as
    // SavedElsewhere. In "looked up as paid", 00121 still stands, so the re-save goes through as
    // 00123, because the counter was moved to 122. In the third case, a deletion and a new save at
    // COUNTER 2 leave 00122 standing, which is not the 00121 that was seen.
    const std::array cases = {
        Case{"looked up unpaid", "", false, FeeOutcome::SavedElsewhere, "00121"},
        Case{"looked up as paid", "00121", false, FeeOutcome::Saved, "00123"},
        Case{"saw one receipt, another stands", "00121", true, FeeOutcome::SavedElsewhere, "00122"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        // The other terminal is an administrator too, so it may delete its receipt. Its terminal
        // name comes back as savedAt.
        FeeRound second = round("123", "ADMIN");
        second.terminal = QStringLiteral("COUNTER 2");
        FeeStore other(db());
        ASSERT_EQ(other.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}},
                                   second)
                      .outcome,
                  FeeOutcome::Saved);
        if (c.deletedAndSavedAgain) {
            // Deleting and saving again issues 00122: the counter numbering does not reuse a
            // deleted number.
            ASSERT_EQ(other.deleteReceipt(QStringLiteral("A1"), QStringLiteral("K1"), second), DeleteOutcome::Deleted);
            ASSERT_EQ(other.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"),
                                                {instrument("D", "2", 120000)}},
                                       second)
                          .outcome,
                      FeeOutcome::Saved);
        } else {
            // The counter moves on as other candidates pay.
            exec("update control set frecno = 122");
        }
        // The standing receipt's number and terminal, which a refusal must leave as they were.
        const QString before = value("select concat(frecno, frecterm) from seatallot where fappno = 'A1'");
        FeeStore store(db());
        const FeeResult r = store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"),
                                                      {instrument("D", "9", 120000)}, QLatin1String(c.seen)},
                                             round("123", "ADMIN"));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(value("select frecno from seatallot where fappno = 'A1'"), QLatin1String(c.standing));
        if (c.outcome == FeeOutcome::SavedElsewhere) {
            EXPECT_EQ(r.receiptNo, QLatin1String(c.standing));
            EXPECT_EQ(r.savedAt, QStringLiteral("COUNTER 2"));
            EXPECT_EQ(value("select concat(frecno, frecterm) from seatallot where fappno = 'A1'"), before);
            // A refused re-save does not store its draft "9".
            EXPECT_NE(value("select count(*) from studfee where fddno = '9'"), QStringLiteral("1"));
        }
        EXPECT_EQ(value("select ifnull(group_concat(concat(frecno, '>', freplacedby)), '-') from recreplaced"),
                  c.outcome == FeeOutcome::Saved ? QStringLiteral("00121>00123") : QStringLiteral("-"))
            << "a receipt is marked replaced only by the re-save that replaced it";
    }
}

TEST_F(FeeTest, InstrumentsAreCheckedAgainAndExactlyTheCountedRowsAreWritten)
{
    // rows are the instruments passed, fault is the fault expected, and row is the 1-based row
    // reported for it, 0 when nothing is refused.
    struct Case {
        const char* name;
        std::vector<Instrument> rows;
        InstrumentFault fault;
        int row;
    };
    // A draft with no date; it is stored with an empty date rather than refused.
    Instrument noDate = instrument("D", "5", 120000);
    noDate.date = QDate();
    // In "zero amount" and "negative amount" the rows add up to the fee exactly (120000 + 0 and
    // 120001 - 1), so only the per-row amount check can refuse them. "number repeated across
    // types" refuses a draft and a cheque with the same number inside one entry.
    const std::vector<Case> cases = {
        {"unknown type", {instrument("D", "1", 60000), instrument("X", "2", 60000)}, InstrumentFault::Type, 2},
        {"empty type", {instrument("", "1", 120000)}, InstrumentFault::Type, 1},
        {"number repeated across types", {instrument("D", "1", 60000), instrument("Q", "1", 60000)},
         InstrumentFault::RepeatedNumber, 2},
        {"bank not in the master", {instrument("D", "1", 120000, "XYZ - Nobody")}, InstrumentFault::Bank, 1},
        {"bank without a code", {instrument("D", "1", 120000, "State Bank")}, InstrumentFault::Bank, 1},
        {"bank starting with the dash", {instrument("D", "1", 120000, " - State Bank")}, InstrumentFault::Bank, 1},
        {"zero amount", {instrument("D", "1", 120000), instrument("D", "2", 0)}, InstrumentFault::Amount, 2},
        {"negative amount", {instrument("D", "1", 120001), instrument("D", "2", -1)}, InstrumentFault::Amount, 2},
        {"an empty row between two is left out",
         {instrument("D", "1", 60000), Instrument{}, instrument("D", "2", 60000)},
         InstrumentFault::None,
         0},
        {"a row without a date is stored without one", {noDate}, InstrumentFault::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"), c.rows);
        EXPECT_EQ(r.instrumentFault, c.fault);
        EXPECT_EQ(r.row, c.row);
        if (c.fault == InstrumentFault::None) {
            EXPECT_EQ(r.outcome, FeeOutcome::Saved);
            // The stored instruments add up to the receipt's amount, so exactly the rows that
            // counted were written.
            EXPECT_EQ(value("select sum(famount) + 0 from studfee"),
                      value("select frecamount + 0 from seatallot where fappno = 'A1'"));
        } else {
            EXPECT_EQ(r.outcome, FeeOutcome::InvalidInstrument);
            // A refused entry leaves the counter at 120 and writes nothing.
            EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
        }
    }
}

TEST_F(FeeTest, TotalAgainstThePayableFee)
{
    struct Case {
        const char* name;
        std::vector<Instrument> rows;
        FeeOutcome outcome;
        bool upiShortfall;
        // frefamount as stored, or nullptr when the entry is refused.
        const char* refund; // frefamount as stored
    };
    // The stored refund is the payable fee minus the total: 120000 - 120001 gives -1, and 120000 -
    // 140000 gives -20000. A total short by 1 is refused when it has no UPI row. With a UPI row it
    // is saved, with upiShortfall set and a refund of 1 stored. A UPI row that pays the whole fee
    // is no shortfall.
    const std::vector<Case> cases = {
        {"one below", {instrument("D", "1", 119999)}, FeeOutcome::AmountMismatch, false, nullptr},
        {"nothing paid", {}, FeeOutcome::AmountMismatch, false, nullptr},
        {"exactly the fee", {instrument("D", "1", 120000)}, FeeOutcome::Saved, false, "0"},
        {"one above", {instrument("D", "1", 120001)}, FeeOutcome::Saved, false, "-1"},
        {"an advance", {instrument("D", "1", 140000)}, FeeOutcome::Saved, false, "-20000"},
        {"short with a UPI payment", {instrument("D", "1", 100000), instrument("U", "2", 19999)}, FeeOutcome::Saved,
         true, "1"},
        {"UPI pays all", {instrument("U", "2", 120000)}, FeeOutcome::Saved, false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"), c.rows);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.upiShortfall, c.upiShortfall);
        // The payable fee is reported even when the total is refused.
        EXPECT_EQ(r.payable, 120000);
        if (c.refund) {
            EXPECT_EQ(value("select cast(frefamount as signed) from seatallot where fappno = 'A1'"), QLatin1String(c.refund));
        } else {
            EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
        }
    }
}

// The date cell is read again inside the write: a day that does not exist, or a text that is
// no date, refuses the row and saves nothing; an empty date stays empty.
TEST_F(FeeTest, EveryDateIsCheckedAgainAndAnImpossibleDayIsRefused)
{
    struct Case {
        const char* typed;
        bool saved;
        // fdddate as stored, with "-" standing for null.
        const char* stored; // fdddate as stored
    };
    // Each limit of the accepted range is tried one day inside and one day outside. A leap day is
    // tried in a leap year and in a common year, and so are a day past the month's end, a date
    // without leading zeros and letters. An empty text saves with no date.
    const std::array cases = {
        Case{"31/02/2026", false, nullptr},  Case{"29/02/2026", false, nullptr}, Case{"29/02/2028", true, "2028-02-29"},
        Case{"31/12/1989", false, nullptr},  Case{"01/01/1990", true, "1990-01-01"}, Case{"31/12/2100", true, "2100-12-31"},
        Case{"01/01/2101", false, nullptr},  Case{"1/7/2026", false, nullptr},   Case{"ab/cd/efgh", false, nullptr},
        Case{"", true, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        restartWithA1Allotted();
        Instrument second = instrument("D", "2", 60000);
        // The date is cleared, so dateText is the only date left to check.
        second.date = QDate();
        second.dateText = QLatin1String(c.typed);
        // The first row pays half the fee and the second row, with the typed date, pays the other
        // half, so a refusal names row 2.
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 60000), second});
        if (c.saved) {
            EXPECT_EQ(r.outcome, FeeOutcome::Saved);
            EXPECT_EQ(value("select ifnull(fdddate,'-') from studfee where fddno = '2'"), QLatin1String(c.stored));
        } else {
            EXPECT_EQ(r.outcome, FeeOutcome::InvalidInstrument);
            EXPECT_EQ(r.instrumentFault, InstrumentFault::Date);
            EXPECT_EQ(r.row, 2);
            EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
        }
    }
}

// A draft, cheque or UPI payment already filed for another candidate is refused, and the
// refusal names him; the same number of another kind or bank is another instrument.
TEST_F(FeeTest, AnInstrumentAnotherCandidateHoldsIsRefused)
{
    struct Case {
        const char* name;
        const char* type;
        const char* number;
        const char* bank;
        // holder is the application number the refusal must name, or nullptr when the row is
        // saved.
        const char* holder; // nullptr: saved
    };
    // A draft or cheque counts as held only when its type, number and bank all match. A UPI
    // reference counts as held whatever bank is given. The reference "000000" and A1's own
    // registration draft are on record, yet neither is refused.
    const std::array cases = {
        Case{"the same draft", "D", "111111", "SBI - State Bank", "A2"},
        Case{"the same cheque", "Q", "222222", "CAN - Canara Bank", "A2"},
        Case{"the same UPI reference", "U", "333333", "SBI - State Bank", "A2"},
        Case{"the UPI reference at another bank", "U", "333333", "CAN - Canara Bank", "A2"},
        Case{"the draft's number at another bank", "D", "111111", "CAN - Canara Bank", nullptr},
        Case{"the draft's number as a cheque", "Q", "111111", "SBI - State Bank", nullptr},
        Case{"the registration's UPI placeholder", "U", "000000", "SBI - State Bank", nullptr},
        Case{"his own draft filed at registration", "D", "444444", "SBI - State Bank", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        allotted(QStringLiteral("A2"), QStringLiteral("K2"));
        // A2's draft, cheque and UPI payment, a zero UPI row numbered "000000", and a draft of A1
        // under an earlier registration code.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fddbank, fddbankcode, famount) values"
             " (900, 'A2', 'K2', 'D', '111111', 'SBI - State Bank', 'SBI', 1), (900, 'A2', 'K2', 'Q', '222222',"
             " 'CAN - Canara Bank', 'CAN', 1), (900, 'A2', 'K2', 'U', '333333', 'SBI - State Bank', 'SBI', 1),"
             " (900, 'A2', 'K2', 'U', '000000', 'UPI - UPI', 'UPI', 0),"
             " (901, 'A1', 'K1', 'D', '444444', 'SBI - State Bank', 'SBI', 1)");
        // The first row is a draft nobody holds, so any refusal names row 2.
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"),
                                    {instrument("D", "9", 60000), instrument(c.type, c.number, 60000, c.bank)});
        if (c.holder) {
            EXPECT_EQ(r.outcome, FeeOutcome::InvalidInstrument);
            EXPECT_EQ(r.instrumentFault, InstrumentFault::Recorded);
            EXPECT_EQ(r.heldBy, QLatin1String(c.holder));
            EXPECT_EQ(r.row, 2);
            // A refused entry leaves A1 without a receipt.
            EXPECT_EQ(value("select ifnull(frecno,'-') from seatallot where fappno = 'A1'"), QStringLiteral("-"));
        } else {
            EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        }
    }
}

// Whatever the operator typed after the code, the master's name is stored and printed.
TEST_F(FeeTest, TheBankIsStoredAsTheMastersCodeAndName)
{
    // The typed texts agree only in the code before the dash; whatever follows it is ignored.
    for (const char* typed : {"SBI-", "SBI - State Bank", " SBI -whatever", "SBI-CNRB"}) {
        SCOPED_TRACE(typed);
        restartWithA1Allotted();
        ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000, typed)}).outcome,
                  FeeOutcome::Saved);
        // The stored name is the master's, not the typed text.
        EXPECT_EQ(value("select concat(fddbank, '|', fddbankcode) from studfee"), QStringLiteral("SBI - State Bank|SBI"));
    }
}

TEST_F(FeeTest, PayableFee)
{
    struct Case {
        const char* name;
        const char* category;
        // scholarship is written to fph and staff to flowincome.
        const char* scholarship;
        const char* staff;
        double fee;
    };
    // An OB seat pays the OB fee of 100000, and a scholarship pays the SC fee of 80000. Staff pay
    // 60000, the lowest fee of college 5001 and branch CS across programmes, which is the MCA row.
    // With both set, the staff fee wins.
    const std::array cases = {
        Case{"seat category", "OB", "No", "No", 100000},
        Case{"scholarship pays the SC fee", "OB", "Yes", "No", 80000},
        Case{"staff pays the lowest of college and branch", "GM", "No", "Yes", 60000},
        Case{"staff before scholarship", "GM", "Yes", "Yes", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        allotted(QStringLiteral("A1"), QStringLiteral("K1"), "5001", "Orlev", c.category);
        db().exec(QStringLiteral("update student set fph = ?, flowincome = ?"),
                  {QLatin1String(c.scholarship), QLatin1String(c.staff)});
        FeeStore store(db());
        // Looked up for programme BTECH, before a collect that is expected to charge the same
        // amount.
        const auto payable = store.payableFee(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("BTECH"));
        EXPECT_TRUE(payable.found);
        EXPECT_EQ(payable.fee, c.fee);
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"),
                                    {instrument("D", "1", qint64(c.fee))});
        EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        EXPECT_EQ(r.payable, c.fee);
    }
}

TEST_F(FeeTest, TheReceiptGoesToTheCurrentRecordOnly)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // A second record at 5002 in round TFW. It is seeded after the first, so its registration code
    // is the higher one.
    record(QStringLiteral("A1"), QStringLiteral("K1"), "5002", "Orlev", "GM", "TFW");
    const QString newest = value("select max(fregcode) from seatallot where fappno = 'A1'");
    ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
              FeeOutcome::Saved);
    // Only the newest record, flagged 1, gets the receipt; the older record stays without one.
    EXPECT_EQ(value("select group_concat(concat(fregcode = ?, ':', ifnull(frecno,'-')) order by fregcode)"
                    " from seatallot where fappno = 'A1'",
                    {newest}),
              QStringLiteral("0:-,1:00121"));
}

TEST_F(FeeTest, DeleteTakesTheReceiptBackForAnAdministratorOnly)
{
    struct Case {
        const char* name;
        const char* section;
        bool paid;
        DeleteOutcome outcome;
        // after is the written summary once deleteReceipt has returned.
        const char* after;
    };
    // The paid summary T|121|1|2 counts the new draft and the instrument 999 of an earlier record.
    // An administrator's deletion removes the flag, the receipt and both instruments, and leaves
    // the counter at 121. With no receipt, the 999 row stays: -|120|0|1.
    const std::array cases = {
        Case{"administrator", "ADMIN", true, DeleteOutcome::Deleted, "-|121|0|0"},
        Case{"other section", "A", true, DeleteOutcome::NotAdministrator, "T|121|1|2"},
        Case{"section in another case", "Admin", true, DeleteOutcome::NotAdministrator, "T|121|1|2"},
        Case{"no receipt", "ADMIN", false, DeleteOutcome::NoReceipt, "-|120|0|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        // A registration instrument of an earlier record goes with the receipt.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, famount) values (999, 'A1', 'K1',"
             " 'D', '9', 10)");
        if (c.paid) {
            ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
                      FeeOutcome::Saved);
            // The SAN and the university receipt number are set after the save, so the deletion
            // can be seen to keep them.
            exec("update seatallot set fsan = 'SAN1', funivrecno = 'R1' where fappno = 'A1'");
        }
        FeeStore store(db());
        EXPECT_EQ(store.deleteReceipt(QStringLiteral("A1"), QStringLiteral("K1"), round("123", c.section)), c.outcome);
        EXPECT_EQ(written("A1"), QLatin1String(c.after));
        if (c.outcome == DeleteOutcome::Deleted) {
            // The five receipt fields become null, one '-' each, while fsan and funivrecno stay.
            EXPECT_EQ(value("select concat(ifnull(frecdate,'-'), ifnull(frecuser,'-'), ifnull(frecterm,'-'),"
                            " ifnull(frecamount,'-'), ifnull(frefamount,'-'), fsan, funivrecno) from seatallot"),
                      QStringLiteral("-----SAN1R1"));
        }
    }
}

TEST_F(FeeTest, AfterDeleteTheNextReceiptFollowsTheScheme)
{
    struct Case {
        const char* univCode;
        const char* first;
        const char* again;
    };
    // Under the numbering per college and centre the deleted receipt's number is not issued again.
    const std::array cases = {Case{"123", "00121", "00122"}, Case{"049", "10069", "10070"}};
    // Under "123" the deleted 00121 is followed by 00122. Under "049" the first number 10069 of
    // Orlev and 5001 is followed by 10070.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.univCode);
        restartWithA1Allotted();
        // One administrator round serves both saves and the deletion between them.
        const FeeRound r = round(c.univCode, "ADMIN");
        EXPECT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}, r).receiptNo,
                  QLatin1String(c.first));
        FeeStore store(db());
        ASSERT_EQ(store.deleteReceipt(QStringLiteral("A1"), QStringLiteral("K1"), r), DeleteOutcome::Deleted);
        EXPECT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}, r).receiptNo,
                  QLatin1String(c.again));
    }
}

TEST_F(FeeTest, ALostConnectionRunsSubmitOnceMoreWithoutASecondNumber)
{
    struct Case {
        const char* name;
        int losses;
        bool saved;
    };
    // One lost connection is retried and the fee saves; a second loss ends the retry and leaves
    // nothing written.
    const std::array cases = {Case{"lost once", 1, true}, Case{"lost twice", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        // A connection of the test's own, so the session that is killed is not the suite's, which
        // written() uses afterwards.
        Db own;
        own.open(database().settings());
        FeeStore store(own);
        // Submit holds the candidate and his records when it reaches the counter, and loses
        // its connection there.
        const bool retryFailed = test::ConnectionKiller::retryFailedDuring(
            database().settings(), QStringLiteral("control"), c.losses, [&] {
                const FeeResult r = store.collectFee(
                    FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}}, round());
                EXPECT_EQ(r.outcome, FeeOutcome::Saved);
                // After the retry the receipt is still 00121, one above the counter, so the lost
                // attempt used up no number.
                EXPECT_EQ(r.receiptNo, QStringLiteral("00121"));
            });
        // ConnectionKiller reports whether the retry itself failed; only two losses should cause
        // that.
        EXPECT_EQ(retryFailed, !c.saved);
        // Saved means counter 121, one receipt and one instrument; otherwise the base summary
        // stands.
        EXPECT_EQ(written("A1"), c.saved ? QStringLiteral("T|121|1|1") : QStringLiteral("-|120|0|0"));
    }
}

// A receipt number handed out on paper is never issued again, also after its receipt was
// deleted: the last number of each college and centre is kept apart from the records.
TEST_F(FeeTest, AReceiptNumberIsNeverIssuedAgainUnderTheNumberingPerCollegeAndCentre)
{
    struct Case {
        const char* name;
        const char* lastKept;      // recnumber's last number of ORLEV / 5001, null: none yet
        const char* highestHeld;   // highest receipt still on a record of the pair, null: none
        const char* expected;
    };
    // With no kept number and no receipt, the first number 10069 is issued. A kept 10150 with a
    // record at 10100 gives 10151. A record at 10160, ahead of the kept 10150, gives 10161: the
    // higher of the two, plus one. A kept 1 is ignored, and a kept 2 gives 00003.
    const std::array cases = {
        Case{"first receipt of the pair", nullptr, nullptr, "10069"},
        Case{"round begun before the last number was kept", nullptr, "10100", "10101"},
        Case{"highest receipt deleted", "10150", "10100", "10151"},
        Case{"a record ahead of the kept number", "10150", "10160", "10161"},
        Case{"kept number 1 counts as none", "1", nullptr, "10069"},
        Case{"kept number 2 counts", "2", nullptr, "00003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.lastKept)
            db().exec(QStringLiteral("insert into recnumber(fcollcode, fregplace, flastrecno) values ('5001', 'Orlev', ?)"),
                      {QLatin1String(c.lastKept)});
        if (c.highestHeld) {
            record(QStringLiteral("H1"), QStringLiteral("H1"), "5001", "Orlev", "GM");
            db().exec(QStringLiteral("update seatallot set frecno = ? where fappno = 'H1'"), {QLatin1String(c.highestHeld)});
        }
        allotted(QStringLiteral("A1"), QStringLiteral("K1"), "5001", "Orlev");
        const FeeResult r = collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)},
                                    round("049"));
        EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        EXPECT_EQ(r.receiptNo, QLatin1String(c.expected));
        // recnumber keeps the issued number as an integer, so "00003" is compared as "3".
        EXPECT_EQ(value("select flastrecno from recnumber where fcollcode = '5001' and fregplace = 'Orlev'"),
                  QString::number(QString::fromLatin1(c.expected).toLongLong()));
    }

    // Issue, delete, issue to another candidate: the second number is higher.
    SetUp();
    // Two candidates of the same college and centre; the second pays after the first's receipt is
    // deleted.
    allotted(QStringLiteral("A1"), QStringLiteral("K1"), "5002", "Orlev");
    allotted(QStringLiteral("A2"), QStringLiteral("K2"), "5002", "Orlev");
    const FeeRound admin = round("049", "ADMIN");
    const QString first =
        collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}, admin).receiptNo;
    // College 5002 at Orlev starts at 20003.
    EXPECT_EQ(first, QStringLiteral("20003"));
    FeeStore store(db());
    ASSERT_EQ(store.deleteReceipt(QStringLiteral("A1"), QStringLiteral("K1"), admin), DeleteOutcome::Deleted);
    const QString second =
        collect(QStringLiteral("A2"), QStringLiteral("K2"), {instrument("D", "2", 120000)}, admin).receiptNo;
    // The second number is 20004, not 20003 again, because recnumber still keeps 20003.
    EXPECT_EQ(second, QStringLiteral("20004"));
    EXPECT_GT(second.toLongLong(), first.toLongLong());
}

// A terminal stopped right after it locked the round's numbers holds no fee for long.
TEST_F(FeeTest, ATerminalStoppedHoldingTheRoundsNumbersHoldsNoFeeForLong)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    Db stopped;
    // Another session takes the lock on the control counter with the same statement the store
    // uses, and is then stopped.
    test::stopHolding(stopped, database().settings(), 1,
                      QStringLiteral("Select ifnull(frecno,0) as frecno from control for update"));

    Db own;
    // This connection waits at most the number of seconds given for a lock, so the collect below
    // must get the counter within that bound.
    test::openWaitingAtMost(own, database().settings(), 5);
    FeeStore store(own);
    const FeeResult r =
        store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}}, round());
    EXPECT_EQ(r.outcome, FeeOutcome::Saved);
    EXPECT_EQ(r.receiptNo, QStringLiteral("00121"));
    // Counter 121 and one receipt: the stopped holder left nothing behind.
    EXPECT_EQ(written("A1"), QStringLiteral("T|121|1|1"));
}

// A terminal stopped inside a real fee, right after it took the round's numbers, has already
// written the fee-paid flag, the receipt and the instruments: the server ends it after the idle
// time-out all the same, and the next fee is saved then, with the receipt the stopped one never
// committed.
TEST_F(FeeTest, AFeeStoppedAfterTakingTheRoundsNumbersHoldsTheNextOneNoLongerThanTheIdleTimeOut)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // A1 is the stopped fee's candidate; A2 is the one saved in the meantime.
    allotted(QStringLiteral("A2"), QStringLiteral("K2"));
    Db stopped;
    // A session the server ends once it has been idle for the time given.
    test::openEndedWhenIdle(stopped, database().settings(), 2);
    FeeStore stoppedStore(stopped);
    // StoppedTerminal runs A1's fee on that session and halts it right after the statement that
    // locks the counter.
    test::StoppedTerminal terminal(stopped, QStringLiteral("Select ifnull(frecno,0) as frecno from control for update"),
                                   [&] {
                                       stoppedStore.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"),
                                                                        {instrument("D", "1", 120000)}},
                                                               round());
                                   });
    // Without the stop, the save below would not be waiting on a held lock.
    ASSERT_TRUE(terminal.waitUntilStopped()) << "the fee never took the numbers";

    Db own;
    test::openWaitingAtMost(own, database().settings(), 6);
    FeeStore store(own);
    const FeeResult r =
        store.collectFee(FeeEntry{QStringLiteral("A2"), QStringLiteral("K2"), {instrument("D", "2", 120000)}}, round());
    EXPECT_EQ(r.outcome, FeeOutcome::Saved);
    // 00121 again: A1's uncommitted number never reached the counter.
    EXPECT_EQ(r.receiptNo, QStringLiteral("00121"));
    EXPECT_EQ(written("A2"), QStringLiteral("T|121|1|1"));
    // Counter 121 comes from A2's save; A1 has no flag, no receipt and no instrument.
    EXPECT_EQ(written("A1"), QStringLiteral("-|121|0|0")) << "the stopped fee was rolled back";
    EXPECT_TRUE(terminal.letGo()) << "the stopped terminal stood where it was stopped until let go";
}

// The round's numbers held past the lock wait: the operator is told so, and nothing is saved.
TEST_F(FeeTest, RunningNumbersHeldPastTheLockWaitAreNamedAndNothingIsSaved)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    Db holder;
    holder.open(database().settings());
    // The transaction keeps the row lock on control until the test ends.
    Db::Transaction held(holder);
    holder.query(QStringLiteral("select frecno from control for update"));
    Db own;
    // A lock wait shorter than the holder's hold, so the store's wait runs out.
    test::openWaitingAtMost(own, database().settings(), 1);
    FeeStore store(own);
    // The store throws RunningNumbersBusy instead of returning an outcome.
    EXPECT_THROW(
        store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}}, round()),
        RunningNumbersBusy);
    EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
}

// The network drops after the server committed the fee: it is reported saved with its receipt,
// and the receipt is not issued twice.
TEST_F(FeeTest, ACommitWhoseAnswerWasLostReportsTheFeeTheServerKept)
{
    struct Case {
        const char* name;
        const char* section;
        bool paidBefore; // an administrator saves a paid candidate again under a new number
        const char* receipt;
        const char* after;
    };
    // A first receipt expects 00121. The re-save expects 00122 and marks 00121 as replaced.
    const std::array cases = {
        Case{"first receipt", "A", false, "00121", "T|121|1|1"},
        Case{"saved again by an administrator", "ADMIN", true, "00122", "T|122|1|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        if (c.paidBefore) {
            ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).receiptNo,
                      QStringLiteral("00121"));
        }
        Db own;
        own.open(database().settings());
        FeeStore store(own);
        // The server commits the next transaction, but its answer does not reach this connection.
        own.loseNextCommitAnswer();
        const FeeResult r = store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"),
                                                      {instrument("D", "7", 120000)},
                                                      c.paidBefore ? QStringLiteral("00121") : QString()},
                                             round("123", c.section));
        EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        EXPECT_EQ(r.receiptNo, QLatin1String(c.receipt));
        EXPECT_EQ(r.total, 120000);
        // One receipt and one instrument: the fee was not written twice after the lost answer.
        EXPECT_EQ(written("A1"), QLatin1String(c.after));
        // That instrument is the new draft; under the re-save the earlier draft "1" was replaced.
        EXPECT_EQ(value("select fddno from studfee where fappno = 'A1'"), QStringLiteral("7"));
        EXPECT_EQ(value("select ifnull(group_concat(concat(frecno, '>', freplacedby)), '-') from recreplaced"),
                  c.paidBefore ? QStringLiteral("00121>00122") : QStringLiteral("-"));
    }
}

// The server kept the fee, its answer was lost, and before this terminal has reconnected to ask
// an administrator cancels the seat (he was waiting on the candidate's lock the fee let go at its
// commit). The fee was taken: it is reported saved with its receipt, never taken again.
TEST_F(FeeTest, AFeeKeptBeforeItsSeatWasCancelledIsReportedSavedAfterALostCommitAnswer)
{
    struct Case {
        const char* name;
        std::vector<const char*> meanwhile;
    };
    // The seat cancellation alone, or the cancellation together with the candidate reset and
    // suspended.
    const std::array cases = {
        Case{"record cancelled",
             {"update seatallot set fcanceldate = now(), fcanceluser = 'ADMIN', fcancelterm = 'ADMIN TERMINAL',"
              " fcancelremarks = 'SEAT CANCELLED' where fappno = 'A1'"}},
        Case{"record cancelled and the candidate suspended",
             {"update seatallot set fcanceldate = now(), fcanceluser = 'ADMIN', fcancelterm = 'ADMIN TERMINAL',"
              " fcancelremarks = 'SEAT CANCELLED' where fappno = 'A1'",
              "update student set fcollcode = null, fregister = null, fverify = null, ffeepaid = null,"
              " fsuspend = 'T' where app_no = 'A1'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        Db own;
        own.open(database().settings());
        FeeStore store(own);
        // The cancellation lands at the reconnect's first statement.
        const test::LostCommitAnswer cancelled(own, [&] {
            for (const char* sql : c.meanwhile)
                exec(sql);
        });
        const FeeResult r = store.collectFee(
            FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "7", 120000)}}, round());
        // ran() shows that the cancellation happened before the result was settled.
        ASSERT_TRUE(cancelled.ran());
        EXPECT_EQ(r.outcome, FeeOutcome::Saved);
        EXPECT_EQ(r.receiptNo, QStringLiteral("00121"));
        EXPECT_EQ(r.total, 120000);
        // One receipt on the candidate's records: the fee was not taken a second time.
        EXPECT_EQ(value("select group_concat(frecno) from seatallot where fappno = 'A1'"), QStringLiteral("00121"));
        // The counter moved once.
        EXPECT_EQ(value("select frecno from control"), QStringLiteral("121"));
        EXPECT_EQ(value("select group_concat(fddno) from studfee where fappno = 'A1'"), QStringLiteral("7"));
    }
}

// The link breaks at the commit of a receipt's deletion, after the server kept it (its answer
// lost) or before the commit reached it: the deletion is reported done and done once.
TEST_F(FeeTest, ADeletionWhoseCommitAnswerWasLostReportsWhatTheServerKept)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        restartWithA1Allotted();
        ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
                  FeeOutcome::Saved);
        Db own;
        own.open(database().settings());
        FeeStore store(own);
        // In the kept case, the server commits and the answer is lost. Otherwise the link breaks
        // before the commit reaches the server, so the deletion has to run again.
        if (kept)
            own.loseNextCommitAnswer();
        else
            own.cutLinkBeforeNextCommit();
        EXPECT_EQ(store.deleteReceipt(QStringLiteral("A1"), QStringLiteral("K1"), round("123", "ADMIN")),
                  DeleteOutcome::Deleted);
        // Either way the summary shows a single deletion, with the counter left at 121.
        EXPECT_EQ(written("A1"), QStringLiteral("-|121|0|0"));
    }
}

TEST_F(FeeTest, TwentyTerminalsSubmittingAtOnceNeverIssueAReceiptTwice)
{
    struct Case {
        const char* univCode;
        int first;
    };
    // The counter numbering starts at 121; the numbering per college and centre starts at 10069
    // for Orlev and 5001.
    const std::array cases = {Case{"123", 121}, Case{"049", 10069}};
    constexpr int kTerminals = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.univCode);
        SetUp();
        for (int i = 0; i < kTerminals; ++i)
            allotted(QStringLiteral("A%1").arg(i), QStringLiteral("K%1").arg(i));

        // Each thread writes only its own slot, so the vectors need no lock.
        std::vector<FeeResult> results(kTerminals);
        std::vector<std::string> failures(kTerminals);
        std::vector<std::thread> terminals;
        for (int i = 0; i < kTerminals; ++i) {
            // i is captured by value, so each thread keeps its own index.
            terminals.emplace_back([&, i] {
                try {
                    // Each thread opens its own connection, as each terminal has its own session.
                    Db own;
                    own.open(database().settings());
                    FeeStore store(own);
                    // Each candidate pays with his own draft and UPI payment: one instrument
                    // never pays for two candidates.
                    const QByteArray draft = QByteArray::number(100 + i);
                    // Drafts are numbered 100 to 119 and UPI payments 200 to 219, so no number
                    // repeats within or across entries.
                    const QByteArray upi = QByteArray::number(200 + i);
                    results[size_t(i)] = store.collectFee(
                        FeeEntry{QStringLiteral("A%1").arg(i), QStringLiteral("K%1").arg(i),
                                 {instrument("D", draft.constData(), 100000), instrument("U", upi.constData(), 20000)}},
                        round(c.univCode));
                } catch (const std::exception& e) {
                    failures[size_t(i)] = e.what();
                }
            });
        }
        for (std::thread& t : terminals)
            t.join();

        // An ordered set: a repeated number would leave it with fewer than 20 members.
        std::set<QString> numbers;
        for (int i = 0; i < kTerminals; ++i) {
            EXPECT_EQ(failures[size_t(i)], "");
            EXPECT_EQ(results[size_t(i)].outcome, FeeOutcome::Saved);
            numbers.insert(results[size_t(i)].receiptNo);
        }
        EXPECT_EQ(int(numbers.size()), kTerminals);
        // 121 padded to a width of 5 gives "00121"; 10069 is already five digits.
        EXPECT_EQ(*numbers.begin(), QStringLiteral("%1").arg(c.first, 5, 10, QLatin1Char('0')));
        // With 20 distinct numbers, the highest being the first plus 19 means the numbers run
        // without a gap.
        EXPECT_EQ(*numbers.rbegin(), QStringLiteral("%1").arg(c.first + kTerminals - 1, 5, 10, QLatin1Char('0')));
        EXPECT_EQ(value("select count(distinct frecno) from seatallot where frecno is not null"),
                  QString::number(kTerminals));
        EXPECT_EQ(value("select count(*) from student where ffeepaid = 'T'"), QString::number(kTerminals));
        // Every receipt's amount is the amount of its stored instruments.
        EXPECT_EQ(value("select count(*) from seatallot a where a.frecamount <>"
                        " (select sum(f.famount) from studfee f where f.fregcode = a.fregcode)"),
                  QStringLiteral("0"));
    }
}

class FeeFormTest : public FeeTest {
protected:
    // Wraps a shown and activated frmpayment and keeps each receipt handed to output.
    struct Form {
        frmpayment form;
        std::vector<std::pair<QString, bool>> receipts;
        explicit Form(const FormContext& context) : form(context)
        {
            // Replaces the receipt output, so a test sees each receipt's application number and
            // whether it was to be printed.
            form.receiptOutput = [this](QWidget*, const QString& appNo, const QString&, bool print) {
                receipts.emplace_back(appNo, print);
            };
            form.show();
            // formActivate runs the form's activation work; TheHandOffIsTakenOnce uses the same
            // call to pass a candidate in.
            form.formActivate();
        }
        // Widgets are found by object name, such as "text(0)". The tests use text(0) for the
        // application number, text(1) for the test id, text(9) for the payable fee, text(10) for
        // the total and text(12) for the balance.
        QLineEdit* text(int i) { return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i)); }
        // In these tests cmd(0) is Submit and cmd(3) is Delete.
        QPushButton* cmd(int i) { return form.findChild<QPushButton*>(QStringLiteral("cmd(%1)").arg(i)); }
        InstrumentGrid* grid() { return form.findChild<InstrumentGrid*>(QStringLiteral("spread")); }
        // Makes the form the active window now: the activation the platform reports later is
        // delivered here, not while a cell is typed.
        void makeActive()
        {
            QCoreApplication::processEvents();
            QApplication::setActiveWindow(&form);
        }
        // lbreg(14) reads "Balance" or "Refund".
        QString balanceCaption() { return form.findChild<QLabel*>(QStringLiteral("lbreg(14)"))->text(); }
        // Fills both identifiers and looks the candidate up; an empty testId leaves only the
        // application number.
        void lookUp(const char* appNo, const char* testId = "")
        {
            text(0)->setText(QLatin1String(appNo));
            text(1)->setText(QLatin1String(testId));
            form.lookUp();
        }
        // Fills a whole grid row with a fixed, valid date. Rows and columns count from 1 in the
        // grid's own calls.
        void row(int r, const char* type, const char* number, const char* bank, const char* amount)
        {
            grid()->setText(r, InstrumentGrid::TypeCol, QLatin1String(type));
            grid()->setText(r, InstrumentGrid::NumberCol, QLatin1String(number));
            grid()->setText(r, InstrumentGrid::DateCol, QStringLiteral("01/07/2026"));
            grid()->setText(r, InstrumentGrid::BankCol, QLatin1String(bank));
            grid()->setText(r, InstrumentGrid::AmountCol, QLatin1String(amount));
        }
    };

    // The terminal's connection opened through `link`, a relay the test can hang, with the
    // waits given (the connect's left as the settings have it when none is given).
    void openThrough(const test::TestRelay& link, int readSeconds, std::optional<int> connectSeconds = 1)
    {
        // The suite's database settings with the relay's port, so every statement of the terminal
        // passes through the relay.
        settings.connection = database().settings();
        settings.connection.port = link.port();
        settings.connection.readTimeoutSeconds = readSeconds;
        // std::nullopt keeps the connect wait the settings already have.
        if (connectSeconds)
            settings.connection.connectTimeoutSeconds = *connectSeconds;
        // Reopens the suite's connection, the one the forms use.
        connection.open(settings.connection);
    }
};

TEST_F(FeeFormTest, LookUpRefusalsForgetTheCandidate)
{
    struct Case {
        const char* name;
        const char* setUp;
        QString message;
        bool cleared;
    };
    // Refusal texts are stored as UTF-8 bytes.
    const auto said = [](const Refusal& refusal) { return QString::fromUtf8(refusal.text); };
    // cleared says whether text(2) is emptied. The suspended cases with no fee, or with other
    // steps pending, show that a suspension is reported before the other refusals.
    const std::array cases = {
        Case{"no record of the programme group", "update seatallot set fmainsub = 'MCA' where fappno = 'A2'",
             "Invalid Application / Register number", false},
        Case{"only a cancelled record", "update seatallot set fcanceldate = now() where fappno = 'A2'",
             "Invalid Application / Register number", false},
        Case{"no rank", "update student set frank = null where app_no = 'A2'", said(refusals::kNoRank), false},
        Case{"no seat allotted", "update seatallot set fcollcode = null where fappno = 'A2'",
             said(refusals::kNoSeat), false},
        Case{"no seat, nor verified", "update seatallot set fcollcode = null, fverifydate = null where fappno = 'A2'",
             said(refusals::kNoSeat), false},
        Case{"seat category missing from its master", "update seatallot set fcatcode = 'ZZ' where fappno = 'A2'",
             said(refusals::kSeatCategoryMissing), false},
        Case{"no course fee for the seat",
             "update seatallot set fcollcode = '5002', fcatcode = 'OB' where fappno = 'A2'",
             said(refusals::kNoSeatFee), false},
        Case{"suspended said before a seat without a fee",
             "update student s, seatallot a set s.fsuspend = 'T', a.fcollcode = '5002', a.fcatcode = 'OB'"
             " where s.app_no = 'A2' and a.fappno = 'A2'",
             "Seat selection is suspended for the candidate!!", true},
        Case{"suspended", "update student set fsuspend = 'T' where app_no = 'A2'",
             "Seat selection is suspended for the candidate!!", true},
        Case{"suspended before all else",
             "update student s, seatallot a set s.fsuspend = 'T', a.fverifydate = null, a.frecdate = now()"
             " where s.app_no = 'A2' and a.fappno = 'A2'",
             "Seat selection is suspended for the candidate!!", true},
        Case{"not registered", "update seatallot set fregdate = null where fappno = 'A2'", "Registration not done!!",
             true},
        Case{"not verified", "update seatallot set fverifydate = null where fappno = 'A2'",
             "Document verification pending!!", true},
        Case{"not allotted", "update seatallot set fallotdate = null where fappno = 'A2'", "Seat allottment pending!!",
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        allotted(QStringLiteral("A2"), QStringLiteral("K2"));
        exec(c.setUp);
        MessageRecorder messages;
        Form f{formContext()};
        // A1 is looked up cleanly first, so the form has a candidate to forget.
        f.lookUp("A1");
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        f.lookUp("A2");
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(f.text(2)->text().isEmpty(), c.cleared);
        messages.clear();
        // Submit never saves the candidate shown before the failed look-up.
        f.text(0)->setText(QStringLiteral("A1"));
        f.text(1)->setText(QStringLiteral("K1"));
        f.row(1, "D", "1", "SBI - State Bank", "120000");
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{"Invalid Application / Register number."});
        // A1 stays unpaid.
        EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
    }
}

TEST_F(FeeFormTest, LookUpShowsTheCandidateThePayableFeeAndTheInstrumentsOnRecord)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // Staff pay the lowest fee of their college and branch, 60000.
    exec("update student set flowincome = 'Yes'");
    const QString current = value("select fregcode from seatallot where fappno = 'A1'");
    // U 77 on the current record, and D 55 under an earlier registration code, 998.
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount)"
         " values (?, 'A1', 'K1', 'U', '77', '2026-06-01', 'SBI - State Bank', 'SBI', 1000),"
         " (998, 'A1', 'K1', 'D', '55', '2026-06-01', 'SBI - State Bank', 'SBI', 500)",
         {current});
    MessageRecorder messages;
    Form f{formContext()};
    // Looked up by test id alone; the application number comes back in text(0).
    f.lookUp("", "K1");
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    EXPECT_EQ(f.text(9)->text(), QStringLiteral("60000"));
    EXPECT_EQ(f.text(5)->text(), QStringLiteral("5001 - First College"));
    // Each instrument on record, from either record, as type-number followed by '*'.
    EXPECT_EQ(f.form.loadedInstruments(), QStringLiteral("D-55*U-77*"));
    // The grid's second row holds the current record's UPI amount.
    EXPECT_EQ(f.grid()->text(2, InstrumentGrid::AmountCol), QStringLiteral("1000"));
}

TEST_F(FeeFormTest, TotalsAndTheRefundCaption)
{
    struct Case {
        const char* amount;
        const char* balance;
        const char* caption;
    };
    // The balance is shown as a magnitude: 119999 leaves 1 to pay, 120001 leaves 1 to refund, and
    // 121000 leaves a refund of 1000.
    const std::array cases = {Case{"119999", "1", "Balance"}, Case{"120000", "0", "Balance"},
                              Case{"120001", "1", "Refund"}, Case{"121000", "1000", "Refund"}};
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        f.row(1, "D", "1", "SBI - State Bank", c.amount);
        // An amount in a row without a type does not count (Submit refuses such a row).
        f.row(3, "", "2", "SBI - State Bank", "5");
        // The rows were set without leaving a cell, so the totals are recomputed directly.
        f.form.recomputeTotals();
        EXPECT_EQ(f.text(10)->text(), QLatin1String(c.amount));
        EXPECT_EQ(f.text(12)->text(), QLatin1String(c.balance));
        EXPECT_EQ(f.balanceCaption(), QLatin1String(c.caption));
    }
}

TEST_F(FeeFormTest, SubmitSavesPrintsAndClears)
{
    struct Case {
        const char* name;
        const char* upiAmount;
        QStringList messages;
        bool saved;
    };
    const QString done = QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?\n\n");
    const QString upi = QStringLiteral("System will allow to save with difference amount to make the UPI payment.\n"
                                       "Contact Admin to update UPI details once payment is made through SAN No.");
    // The draft pays 100000 and the UPI payment 20000 or 19999. When the total is short by 1, the
    // UPI notice comes first and the save question after it.
    const std::array cases = {
        Case{"paid in full", "20000", {done}, true},
        Case{"short, UPI to follow", "19999", {upi, done}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        f.row(1, "D", "1", "SBI - State Bank", "100000");
        f.row(2, "U", "2", "CAN - Canara Bank", c.upiAmount);
        // Every box takes the next answer; the print question is the last one.
        for (qsizetype i = 0; i < c.messages.size(); ++i)
            messages.answerNext(Messages::Answer::Yes);
        // Every box is answered Yes, so the receipt is printed.
        f.form.submit();
        EXPECT_EQ(messages.texts(), c.messages);
        // Counter 121, one receipt and two instruments.
        EXPECT_EQ(written("A1"), QStringLiteral("T|121|1|2"));
        ASSERT_EQ(f.receipts.size(), 1u);
        EXPECT_EQ(f.receipts[0], std::make_pair(QStringLiteral("A1"), true));
        // The form empties for the next candidate.
        EXPECT_EQ(f.text(0)->text(), QString());
    }
}

// The form worked by keyboard alone: the identifiers with Enter into the grid, one draft typed
// cell by cell with Enter, Enter on the empty second row out to Submit, and Enter there saves.
TEST_F(FeeFormTest, TheKeyboardAloneReachesSubmit)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    // Key events go to the focus widget, so the form has to be the active window.
    QApplication::setActiveWindow(&f.form);
    const auto key = test::keyAtFocus;
    const auto type = test::typeAtFocus;
    f.text(0)->setFocus(Qt::OtherFocusReason);
    type("A1");
    // After these two Enters the look-up has filled K1, and the focus is on the first instrument's
    // type cell.
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    ASSERT_TRUE(f.grid()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == f.grid());
    EXPECT_EQ(f.grid()->activeRow(), 1);
    EXPECT_EQ(f.grid()->activeCol(), int(InstrumentGrid::TypeCol));
    // Type, number, date, bank code and amount are entered, each followed by Enter.
    for (const char* cell : {"D", "1", "01/07/2026", "SBI-", "120000"}) {
        type(cell);
        key(Qt::Key_Return);
    }
    // "SBI-" was rewritten to the master's code and name when its cell was left.
    EXPECT_EQ(f.grid()->text(1, InstrumentGrid::BankCol), QStringLiteral("SBI - State Bank"));
    key(Qt::Key_Return); // an empty type on the second row: the instruments end here
    ASSERT_EQ(QApplication::focusWidget(), f.cmd(0));
    // No to the print question.
    messages.answerNext(Messages::Answer::No);
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts(),
              QStringList{"Fee details updated successfully. Do you want to print the Receipt?\n\n"});
    EXPECT_EQ(value("select ffeepaid from student where app_no = 'A1'"), QStringLiteral("T"));
    // The amount column is stored with two decimals.
    EXPECT_EQ(value("select concat_ws('/', fddtype, fddno, fddbankcode, famount) from studfee where fappno = 'A1'"),
              QStringLiteral("D/1/SBI/120000.00"));
}

TEST_F(FeeFormTest, LeavingATypeCellFillsNothingInAndRecomputesTheTotals)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    for (const char* type : {"D", "Q", "U"}) {
        SCOPED_TRACE(type);
        f.grid()->setText(1, InstrumentGrid::TypeCol, QLatin1String(type));
        f.grid()->setText(2, InstrumentGrid::TypeCol, QStringLiteral("D"));
        f.grid()->setText(2, InstrumentGrid::AmountCol, QStringLiteral("500"));
        // Reports a move from row 1's type cell to its number cell, as the grid does when that
        // cell is left.
        emit f.grid()->leaveCell(InstrumentGrid::TypeCol, 1, InstrumentGrid::NumberCol, 1);
        for (int col : {InstrumentGrid::NumberCol, InstrumentGrid::DateCol, InstrumentGrid::BankCol,
                        InstrumentGrid::AmountCol})
            EXPECT_EQ(f.grid()->text(1, col), QString()) << col;
        // Row 1 has no amount, so only row 2's 500 counts, leaving a balance of 120000 - 500 =
        // 119500.
        EXPECT_EQ(f.text(10)->text(), QStringLiteral("500"));
        EXPECT_EQ(f.text(12)->text(), QStringLiteral("119500"));
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// With an empty row between filled rows the Total shown is the amount Submit saves.
TEST_F(FeeFormTest, TheTotalShownIsTheAmountSaved)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    f.row(1, "D", "1", "SBI - State Bank", "30000");
    f.row(3, "D", "3", "SBI - State Bank", "24000");
    f.row(4, "Q", "4", "CAN - Canara Bank", "66000");
    // Leaving row 4's amount for row 5's type recomputes the totals: 30000 + 24000 + 66000 =
    // 120000, with the empty row 2 counting nothing.
    emit f.grid()->leaveCell(InstrumentGrid::AmountCol, 4, InstrumentGrid::TypeCol, 5);
    EXPECT_EQ(f.text(10)->text(), QStringLiteral("120000"));
    EXPECT_EQ(f.text(12)->text(), QStringLiteral("0"));
    messages.answerNext(Messages::Answer::No);
    f.form.submit();
    EXPECT_EQ(value("select cast(frecamount as signed) from seatallot where fappno = 'A1'"), QStringLiteral("120000"));
    EXPECT_EQ(value("select cast(sum(famount) as signed) from studfee"), QStringLiteral("120000"));
}

TEST_F(FeeFormTest, TheFirstColumnIsHeadedInstrType)
{
    MessageRecorder messages;
    Form f{formContext()};
    const QStringList expected{"Instr. Type", "Instr. No.", "Instr. Date", "Bank Name", "Amount"};
    QStringList headings;
    // Header items count from 0, unlike the grid's cell calls.
    for (int c = 0; c < f.grid()->columnCount(); ++c)
        headings << f.grid()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headings, expected);
}

namespace {

// Sends the press and the release straight to target with sendEvent, whatever has the focus, and
// returns once both have been handled.
void press(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}


// The grid counts rows and columns from 1 and the model from 0. The result is null when the cell
// has no editor open.
QLineEdit* editorAt(InstrumentGrid* grid, int row, int col)
{
    return qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row - 1, col - 1)));
}

} // namespace

// The bank cell is checked however the operator leaves it along its row or downwards, and a
// known code is rewritten as the master's code and name; moving up checks nothing.
TEST_F(FeeFormTest, TheBankCellIsCheckedWhenLeftInAnyForwardDirection)
{
    struct Move {
        const char* name;
        int key;
        int fromRow;
        bool checked;
    };
    // Enter, Tab, right and down leave row 1's bank cell going forward; up starts from row 2.
    const std::array moves = {Move{"Enter to the amount", Qt::Key_Return, 1, true},
                              Move{"Tab", Qt::Key_Tab, 1, true}, Move{"arrow right", Qt::Key_Right, 1, true},
                              Move{"arrow down", Qt::Key_Down, 1, true}, Move{"arrow up", Qt::Key_Up, 2, false}};
    struct Text {
        const char* typed;
        const char* message; // nullptr: accepted
        const char* cell;    // the cell afterwards
    };
    // A null message means accepted. An empty cell and a text that starts with the dash get two
    // different "Select Bank" texts; a code not in the master gets "Invalid Code".
    const std::array texts = {Text{"", "Select Bank. Press F1", ""}, Text{"CNRB", "Invalid Code", "CNRB"},
                              Text{" - State", "Select Bank. Press F1 for list", " - State"},
                              Text{"XYZ-", "Invalid Code", "XYZ-"}, Text{"SBI-", nullptr, "SBI - State Bank"},
                              Text{"CAN-anything", nullptr, "CAN - Canara Bank"}};
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    InstrumentGrid* grid = f.grid();
    for (const Move& m : moves) {
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(m.name) + " from \"" + t.typed + "\"");
            messages.clear();
            grid->setText(m.fromRow, InstrumentGrid::TypeCol, QStringLiteral("D"));
            grid->setText(m.fromRow, InstrumentGrid::BankCol, QLatin1String(t.typed));
            // The bank cell is made active with no editor open, so the pressed key goes to the
            // grid itself.
            grid->activate(m.fromRow, InstrumentGrid::BankCol);
            press(grid, m.key);
            if (m.checked && t.message) {
                EXPECT_EQ(messages.texts(), QStringList{t.message});
                // A refused cell keeps the active position on itself.
                EXPECT_EQ(grid->activeRow(), m.fromRow);
                EXPECT_EQ(grid->activeCol(), int(InstrumentGrid::BankCol));
            } else {
                EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
            }
            // Moving up leaves the text as typed, unchecked.
            EXPECT_EQ(grid->text(m.fromRow, InstrumentGrid::BankCol),
                      m.checked ? QLatin1String(t.cell) : QLatin1String(t.typed));
            // Queued editor and focus work is flushed before the next pair.
            QApplication::processEvents();
        }
    }
}

// After a refused cell the operator's next keystrokes go to that cell, its text selected,
// never to the cell he was moving to.
TEST_F(FeeFormTest, ARefusedCellTakesTheNextKeystrokes)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    InstrumentGrid* grid = f.grid();
    grid->activate(1, InstrumentGrid::TypeCol);
    // Model index (0, 0) is the grid's row 1, type column.
    grid->edit(grid->model()->index(0, 0));
    QLineEdit* typed = editorAt(grid, 1, InstrumentGrid::TypeCol);
    ASSERT_NE(typed, nullptr);
    typed->setText(QStringLiteral("X"));
    // Tab goes to the open editor, leaving the cell as an operator would.
    press(typed, Qt::Key_Tab);
    EXPECT_EQ(messages.texts(), QStringList{"Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI"});
    // The editor comes back on the type cell, and none opens on the number cell the move was
    // heading for.
    ASSERT_TRUE(test::waitFor([&] {
        return editorAt(grid, 1, InstrumentGrid::TypeCol) && !editorAt(grid, 1, InstrumentGrid::NumberCol);
    })) << "the refused cell's editor did not come back";
    QLineEdit* again = editorAt(grid, 1, InstrumentGrid::TypeCol);
    EXPECT_EQ(again->selectedText(), QStringLiteral("X"));
    EXPECT_EQ(QApplication::focusWidget(), again);
    // A lower-case d is stored as "D".
    press(again, Qt::Key_D, QStringLiteral("d"));
    press(again, Qt::Key_Return);
    EXPECT_EQ(grid->text(1, InstrumentGrid::TypeCol), QStringLiteral("D"));
    // Return accepts the type without writing anything into the number cell.
    EXPECT_EQ(grid->text(1, InstrumentGrid::NumberCol), QString());
}

// Submit's key pressed while a cell is still being typed in acts on what the cell shows: the
// typing is taken in and checked as leaving the cell checks it, and a value the cell cannot hold
// whole is refused by name with nothing saved, the cell open again with the text as typed.
TEST_F(FeeFormTest, SubmitsKeyInsideACellActsOnWhatTheCellShows)
{
    struct Case {
        const char* name;
        int col;
        const char* typed;
        const char* saved;    // what the saved value reads, or nullptr when refused
        const char* expected; // the saved value, or the refusal
    };
    // For a saved case, saved is the query read after the save and expected is its result; for a
    // refused case, expected is the refusal text.
    const std::array cases = {
        Case{"amount", InstrumentGrid::AmountCol, "120001",
             "select concat(cast(frecamount as signed), '|', cast(frefamount as signed)) from seatallot", "120001|-1"},
        Case{"number", InstrumentGrid::NumberCol, "654321", "select fddno from studfee", "654321"},
        Case{"date", InstrumentGrid::DateCol, "02/07/2026", "select fdddate from studfee", "2026-07-02"},
        Case{"bank", InstrumentGrid::BankCol, "CAN-", "select fddbank from studfee", "CAN - Canara Bank"},
        Case{"amount with a decimal", InstrumentGrid::AmountCol, "53999.5", nullptr,
             "Invalid Amount!! The Amount of row 1, \"53999.5\", is not a whole number of rupees from 0 to 999999."},
        Case{"amount longer than the cell", InstrumentGrid::AmountCol, "1234567890", nullptr,
             "Invalid Amount!! The Amount of row 1, \"1234567890\", is not a whole number of rupees from 0 to 999999."},
        Case{"number longer than the cell", InstrumentGrid::NumberCol, "1234567", nullptr,
             "Invalid Instr. No.!! The Instr. No. of row 1, \"1234567\", is not a number of at most 6 digits."},
        Case{"type that is no instrument", InstrumentGrid::TypeCol, "X", nullptr,
             "Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI"},
    };
    const QString done = QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?\n\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        MessageRecorder messages;
        Form f{formContext()};
        // The form is activated now, so a late activation does not close the editor the test
        // opens.
        f.makeActive();
        f.lookUp("A1");
        f.row(1, "D", "1", "SBI - State Bank", "120000");
        InstrumentGrid* grid = f.grid();
        grid->activate(1, c.col);
        // The model column is the grid column minus 1.
        grid->edit(grid->model()->index(0, c.col - 1));
        QLineEdit* editor = editorAt(grid, 1, c.col);
        ASSERT_NE(editor, nullptr);
        editor->setFocus(Qt::OtherFocusReason);
        // Selecting everything lets the typed text replace the row's value.
        editor->selectAll();
        test::typeKeys(editor, QLatin1String(c.typed));
        ASSERT_EQ(editor->text(), QLatin1String(c.typed)) << "the editor took every key as typed";
        // No to the print question, in case the save reaches it.
        messages.answerNext(Messages::Answer::No);
        // Alt+S pressed inside the editor, as Submit's shortcut.
        test::pressKey(editor, Qt::Key_S, Qt::AltModifier);
        ASSERT_TRUE(test::waitFor([&] { return !messages.texts().isEmpty(); })) << "Submit never ran";
        if (c.saved) {
            EXPECT_EQ(messages.texts(), QStringList{done});
            EXPECT_EQ(value(c.saved), QLatin1String(c.expected));
            continue;
        }
        EXPECT_EQ(messages.texts(), QStringList{QLatin1String(c.expected)});
        EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
        EXPECT_EQ(grid->text(1, c.col), QLatin1String(c.typed)) << "nothing is altered silently";
        // The editor may be reopened through the event queue, so the test waits for it.
        ASSERT_TRUE(test::waitFor([&] { return editorAt(grid, 1, c.col) != nullptr; })) << "the refused cell is not open";
        EXPECT_EQ(QApplication::focusWidget(), editorAt(grid, 1, c.col));
    }
}

// An amount typed key by key into its cell keeps every key until the cell is left; what is not
// a whole amount the cell can hold is refused then and again at Submit by its row and value,
// and it never counts in the Total, the Balance or the Refund, nor in a saved receipt.
TEST_F(FeeFormTest, AnAmountTheCellCannotHoldIsRefusedByRowAndValueAndCountsForNothing)
{
    struct Case {
        const char* typed;
        int row;             // row 2 follows a first row that pays the fee exactly
        const char* total;   // what the form shows once the cell is refused
        const char* balance;
    };
    // "2e4" is typed in row 2 after a row paying 120000, so once it is refused the total is 120000
    // and the balance 0. In row 1, every refused amount leaves 0 and 120000. Exponents, letters, a
    // minus sign and a fraction are all refused.
    const std::array cases = {
        Case{"2e4", 2, "120000", "0"}, Case{"1e5", 1, "0", "120000"},     Case{"abc", 1, "0", "120000"},
        Case{"-5", 1, "0", "120000"},  Case{"53999.5", 1, "0", "120000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        restartWithA1Allotted();
        MessageRecorder messages;
        Form f{formContext()};
        f.makeActive();
        f.lookUp("A1");
        if (c.row == 2)
            f.row(1, "D", "1", "SBI - State Bank", "120000");
        // The amount starts empty, so the typed text is all the cell holds.
        f.row(c.row, "Q", "2", "SBI - State Bank", "");
        InstrumentGrid* grid = f.grid();
        grid->activate(c.row, InstrumentGrid::AmountCol);
        // The first key opens the cell's editor, which takes the rest.
        test::typeAtFocus(c.typed);
        QLineEdit* editor = editorAt(grid, c.row, InstrumentGrid::AmountCol);
        ASSERT_NE(editor, nullptr) << "typing opened no editor";
        EXPECT_EQ(editor->text(), QLatin1String(c.typed)) << "a key was dropped while typing";
        const QString refusal = QStringLiteral("Invalid Amount!! The Amount of row %1, \"%2\", is not a whole number of "
                                               "rupees from 0 to 999999.")
                                    .arg(c.row)
                                    .arg(QLatin1String(c.typed));
        // Tab leaves the cell, which checks it.
        test::keyAtFocus(Qt::Key_Tab);
        EXPECT_EQ(messages.texts(), QStringList{refusal});
        EXPECT_EQ(grid->text(c.row, InstrumentGrid::AmountCol), QLatin1String(c.typed));
        EXPECT_EQ(f.text(10)->text(), QLatin1String(c.total));
        EXPECT_EQ(f.text(12)->text(), QLatin1String(c.balance));
        // The refused amount adds nothing, so no refund caption appears.
        EXPECT_EQ(f.balanceCaption(), QStringLiteral("Balance"));
        ASSERT_TRUE(test::waitFor([&] { return editorAt(grid, c.row, InstrumentGrid::AmountCol) != nullptr; }))
            << "the refused cell is not open again";

        messages.clear();
        // No, in case Submit reaches the print question.
        messages.answerNext(Messages::Answer::No);
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{refusal});
        EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0")) << "a receipt was saved";
        EXPECT_EQ(f.text(10)->text(), QLatin1String(c.total));
        EXPECT_EQ(f.text(12)->text(), QLatin1String(c.balance));
    }
}

// Submit whose COMMIT was lost while the session that sent it still runs: the operator is told
// in words that it is not known whether the fee was saved, and to look the candidate up first,
// never the bare lost connection; the candidate stays on the form, nothing is asked further.
TEST_F(FeeFormTest, AFeeWhoseSaveIsNotKnownIsSaidInWords)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    f.row(1, "D", "1", "SBI - State Bank", "120000");
    {
        // Armed around the one Submit, so only its commit is affected; cut() reports whether it
        // fired.
        const test::UnconfirmedCommit unconfirmed(connection);
        f.form.submit();
        ASSERT_TRUE(unconfirmed.cut());
    }
    // The text is kUnconfirmedMessage followed by a number the form appends.
    EXPECT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    EXPECT_TRUE(f.receipts.empty()) << "a receipt was printed for a fee not known to be saved";
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    // The session ended without its COMMIT: the fee is not there, and a second Submit saves it.
    EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
}

// The server stops with the fee's COMMIT on its way and is still stopped when the store tries to
// reconnect: the operator is told of the network and that it is not known whether the fee was
// saved, and no receipt is printed. The server comes back and runs the COMMIT it held; at the
// Re-Connect that follows the operator learns that the fee was saved, under its receipt.
TEST_F(FeeFormTest, AFeeWhoseCommitMetAStoppedServerIsToldAsSavedAtTheNextReconnect)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // A relay in front of the test server's port, opened with a read wait of 1 second.
    test::TestRelay link(database().settings().port);
    openThrough(link, 1);
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    f.row(1, "D", "1", "SBI - State Bank", "120000");
    // The relay hangs just before the fee's commit is sent.
    connection.beforeNextCommit([&] { link.hang(); });
    f.form.submit();
    EXPECT_EQ(messages.texts(), (QStringList{kNetworkMessage, kUnconfirmedMessage + QStringLiteral(" 40002")}));
    EXPECT_TRUE(f.receipts.empty()) << "a receipt was printed for a fee not known to be saved";
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));

    link.wake();
    // Polls through the suite's connection until the held commit has run.
    ASSERT_TRUE(test::waitUntil([&] { return written("A1") == QLatin1String("T|121|1|1"); }))
        << "the server never ran the COMMIT it held: " << written("A1").toStdString();
    messages.clear();
    // OpenConnection is the Re-Connect; it finds the fee saved and goes on to the print question.
    ASSERT_TRUE(OpenConnection(connection, settings.connection, &f.form));
    EXPECT_EQ(messages.texts(),
              (QStringList{"It is known now: the fee of candidate A1 (receipt 00121) was saved. Do not do it again!!",
                           "Fee details updated successfully. Do you want to print the Receipt?\n\n"}));
    EXPECT_EQ(written("A1"), QStringLiteral("T|121|1|1"));
}

// The fee's COMMIT meets a stopped server, and the reconnect fails: the form is left without a
// connection and the fee's fate unknown, while the server, once it serves again, takes a while
// to end the session that sent it (it rolls a large write back). The look-up the operator makes
// next connects as Re-Connect does: it says that the fee's fate is not known yet and asks with the
// window drawing until that session has gone, then says what became of the fee and shows the
// candidate. Before, the look-up's own reconnect waited on the window's thread for the session
// (10 s), without a word, and settled nothing.
TEST_F(FeeFormTest, ALookUpAfterALostFeeWaitsForItsSessionWithTheWindowDrawingAndSaysWhatBecameOfIt)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // A scratch InnoDB table, filled inside the fee's transaction so that rolling it back keeps
    // that session busy.
    db().exec(QStringLiteral("create table if not exists slowsession (n int not null primary key) engine = InnoDB"));
    db().exec(QStringLiteral("delete from slowsession"));
    test::TestRelay link(database().settings().port);
    settings.connection = database().settings();
    settings.connection.port = link.port();
    settings.connection.readTimeoutSeconds = 1;
    settings.connection.connectTimeoutSeconds = 1;
    // The rollback's length is the machine's; this test is about the words and the window.
    settings.connection.unknownWriteWaitSeconds = 600;
    connection.open(settings.connection);
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    f.row(1, "D", "1", "SBI - State Bank", "120000");
    // Inside the fee's transaction, enough rows that rolling them back keeps its session busy well
    // past the look-up's connect.
    bool filled = false;
    // The observer sees every statement; the first one inside a transaction triggers the fill.
    connection.setStatementObserver([&](const QString&) {
        // filled makes the fill run only once, and the transaction check keeps it away from
        // look-up statements.
        if (filled || !connection.inTransaction())
            return;
        filled = true;
        // seq_1_to_1000000 is a MariaDB sequence table with a million rows.
        connection.exec(QStringLiteral("insert into slowsession(n) select seq from seq_1_to_1000000"), {},
                        StatementLength::Long);
    });
    connection.beforeNextCommit([&] { link.hang(); });
    f.form.submit();
    // The observer is removed at once, so the look-up below runs no fill.
    connection.setStatementObserver({});
    ASSERT_TRUE(filled);
    ASSERT_EQ(messages.texts(), (QStringList{kNetworkMessage, kUnconfirmedMessage + QStringLiteral(" 40002")}));
    ASSERT_FALSE(connection.isOpen()) << "the reconnect was to fail";
    // The fee is left as one write whose fate is unknown.
    ASSERT_EQ(connection.pendingWrites(), 1);
    // Its name, which the wait and settled messages quote.
    const QStringList what = connection.pendingWriteNames();

    // The server serves again; the link that carried the COMMIT stays cut.
    link.resume();
    messages.clear();
    // TickProbe measures the largest gap between event-loop ticks while the look-up waits.
    test::TickProbe probe;
    f.lookUp("A1");
    EXPECT_LT(probe.largestGapMs(), 500) << "the window stopped while the look-up waited";
    EXPECT_EQ(messages.texts(), (QStringList{unknownWriteWaitMessage(what, settings.connection.unknownWriteWaitSeconds),
                                             settledWriteMessage({what.value(0), false})}));
    EXPECT_EQ(connection.pendingWrites(), 0);
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    EXPECT_TRUE(f.cmd(0)->isEnabled()) << "the candidate shown to pay, his fee not saved";
    EXPECT_NE(value("select ffeepaid from student where app_no = 'A1'"), QStringLiteral("T")) << "the fee was not to be kept";
    // Closed before the scratch table is dropped.
    connection.close();
    db().exec(QStringLiteral("drop table slowsession"));
}

// A fee whose COMMIT met a stopped server, typed and submitted by keys, is found saved at the
// Re-Connect once the server is back: it goes on as a fee saved at once does, with the SAN
// request under the "049" numbering and the receipt question, and Yes prints that receipt.
TEST_F(FeeFormTest, AFeeFoundSavedAtTheReConnectOffersItsSanRequestAndPrintsItsReceipt)
{
    struct Case {
        const char* name;
        const char* univCode;
        const char* receipt;
        QStringList questions; // after the known-saved notice
    };
    const QString print = QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?\n");
    // Under "049" the SAN question comes first, and the print question ends with the texts
    // erpRequest returned.
    const std::array cases = {
        Case{"receipts numbered by the counter", "123", "00121", {print + QLatin1Char('\n')}},
        Case{"receipts numbered per college and centre", "049", "10069",
             {QStringLiteral("Do you want to get SAN No.?"), print + QStringLiteral("SAN 77\nERP 88")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        // The terminal's code selects the numbering.
        terminal.univCode = QLatin1String(c.univCode);
        test::TestRelay link(database().settings().port);
        openThrough(link, 1);
        MessageRecorder messages;
        Form f{formContext()};
        std::vector<QString> sanAskedFor;
        // Stands in for the SAN request: it records which fee asked and returns fixed texts.
        f.form.erpRequest = [&](QWidget*, const FeeEntry& entry, const FeeResult& saved) {
            sanAskedFor.push_back(entry.appNo + QLatin1Char('/') + saved.receiptNo);
            return std::optional<frmpayment::ErpTexts>({QStringLiteral("SAN 77"), QStringLiteral("ERP 88")});
        };
        QApplication::setActiveWindow(&f.form);
        f.text(0)->setFocus(Qt::OtherFocusReason);
        test::typeAtFocus("A1");
        test::keyAtFocus(Qt::Key_Return);
        test::keyAtFocus(Qt::Key_Return);
        for (const char* cell : {"D", "1", "01/07/2026", "SBI-", "120000"}) {
            test::typeAtFocus(cell);
            test::keyAtFocus(Qt::Key_Return);
        }
        // Enter on the empty second row moves to Submit.
        test::keyAtFocus(Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), f.cmd(0));
        // The relay hangs just before the commit.
        connection.beforeNextCommit([&] { link.hang(); });
        test::keyAtFocus(Qt::Key_Return);
        EXPECT_EQ(messages.texts(), (QStringList{kNetworkMessage, kUnconfirmedMessage + QStringLiteral(" 40002")}));
        EXPECT_TRUE(f.receipts.empty()) << "a receipt was printed for a fee not known to be saved";

        link.wake();
        ASSERT_TRUE(test::waitUntil([&] { return value("select ffeepaid from student where app_no = 'A1'") == "T"; }))
            << "the server never ran the COMMIT it held";
        messages.clear();
        // Ok for the known-saved notice, then Yes for each question after it.
        messages.answerNext(Messages::Answer::Ok);
        for (qsizetype i = 0; i < c.questions.size(); ++i)
            messages.answerNext(Messages::Answer::Yes);
        ASSERT_TRUE(OpenConnection(connection, settings.connection, &f.form));
        QStringList expected{QStringLiteral("It is known now: the fee of candidate A1 (receipt %1) was saved. Do not do "
                                            "it again!!")
                                 .arg(QLatin1String(c.receipt))};
        expected += c.questions;
        EXPECT_EQ(messages.texts(), expected);
        // The SAN request is made only under "049", naming A1 and its receipt.
        EXPECT_EQ(sanAskedFor, c.questions.size() > 1 ? std::vector<QString>{QStringLiteral("A1/") + c.receipt}
                                                      : std::vector<QString>{});
        ASSERT_EQ(f.receipts.size(), 1u);
        EXPECT_EQ(f.receipts[0], std::make_pair(QStringLiteral("A1"), true));
        EXPECT_EQ(value("select frecno from seatallot where fappno = 'A1'"), QLatin1String(c.receipt));
        EXPECT_EQ(f.text(0)->text(), QString()) << "the form still holds the paid candidate";
        // Closed before the relay goes out of scope.
        connection.close();
    }
}

// Alt+S pressed again while the first Submit is under way, as an operator presses it when a
// Submit seems stuck: while its COMMIT waits for a stalled server (which comes back, or does not),
// or while the box it ends with is shown. The second press is dropped: no second Submit runs after
// the first one's wait ("Fee already received" on top of its success) nor inside its box while
// the fee's fate is unknown. Meanwhile the form shows it is busy: the busy pointer and the count.
TEST_F(FeeFormTest, ASubmitPressedAgainWhileTheFirstIsUnderWayIsDropped)
{
    struct Case {
        const char* name;
        bool pressedInTheWait; // otherwise while the first box the Submit shows is open
        bool serverComesBack;  // during the wait, right after the press
        QStringList messages;
        const char* written;
    };
    const QString done = QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?\n\n");
    const QStringList unknown{kNetworkMessage, kUnconfirmedMessage + QStringLiteral(" 40002")};
    // The success-box case lets the commit through and presses while the save question is shown.
    // The network-box case hangs the relay and presses while the network message is shown. The two
    // wait cases press 500 ms into the hung commit.
    const std::array cases = {
        Case{"pressed while the network box is shown", false, false, unknown, "-|120|0|0"},
        Case{"pressed while the success box is shown", false, true, {done}, "T|121|1|1"},
        Case{"pressed in the wait, the server comes back", true, true, {done}, "T|121|1|1"},
        Case{"pressed in the wait, the server stays silent", true, false, unknown, "-|120|0|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        test::TestRelay link(database().settings().port);
        openThrough(link, 1);
        QStatusBar bar;
        const DatabaseWaitDisplay display(connection, &bar);
        MessageRecorder messages;
        Form f{formContext()};
        f.makeActive();
        f.lookUp("A1");
        f.row(1, "D", "1", "SBI - State Bank", "120000");
        f.grid()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();

        int pressed = 0;
        bool busyShown = false;
        // Counts the press, notes whether the busy pointer is set at that moment, and sends Alt+S
        // to whatever has the focus.
        const auto pressAgain = [&] {
            ++pressed;
            const QCursor* pointer = QGuiApplication::overrideCursor();
            busyShown = pointer && pointer->shape() == Qt::WaitCursor;
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            test::pressKey(focus, Qt::Key_S, Qt::AltModifier);
        };
        // The relay is left alone only in the success-box case, where the commit must go through
        // at once.
        if (c.pressedInTheWait || !c.serverComesBack) {
            connection.beforeNextCommit([&] {
                link.hang();
                if (!c.pressedInTheWait)
                    return;
                // Queued on the form's thread, so it runs only while the first Submit keeps events
                // flowing during its wait.
                QTimer::singleShot(500, &f.form, [&] {
                    pressAgain();
                    if (c.serverComesBack)
                        link.wake();
                });
            });
        }
        if (!c.pressedInTheWait) {
            messages.whileShown([&](const Messages::Request& request) {
                // The pressed counter keeps it to one second press.
                if (!pressed && (request.text == kNetworkMessage || request.text == done))
                    pressAgain();
            });
        }
        // The first Submit.
        test::pressKey(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
        EXPECT_EQ(pressed, 1) << "the second press never came";
        if (c.pressedInTheWait) {
            EXPECT_TRUE(busyShown) << "the form did not show that it waits";
        }
        EXPECT_EQ(messages.texts().join(u'|').toStdString(), c.messages.join(u'|').toStdString());
        EXPECT_EQ(written("A1"), QLatin1String(c.written));
        // No answer is queued, and no case hands out a receipt.
        EXPECT_TRUE(f.receipts.empty());
        // The relay is woken in every case before the connection closes.
        link.wake();
        connection.close();
    }
}

// Text typed while a look-up waits for a stalled server is dropped, neither put into the form
// while it waits nor into what the look-up then fills in: the identifiers stay as the look-up
// found them and the first instrument's cell, which takes the focus, stays empty.
TEST_F(FeeFormTest, TextTypedWhileALookUpWaitsIsDropped)
{
    struct Case {
        const char* name;
        // The box typed into, by name; empty: whichever widget has the focus.
        const char* box;
        const char* typed;
    };
    const std::array cases = {
        Case{"into the KESTO Id. box", "text(1)", "ZQ7"},
        Case{"into the application number box", "text(0)", "7"},
        Case{"at the focus", "", "55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        test::TestRelay link(database().settings().port);
        // A read wait of 5 seconds, so the look-up is still waiting when the timer types at 500
        // ms.
        openThrough(link, 5, std::nullopt);
        QStatusBar bar;
        const DatabaseWaitDisplay display(connection, &bar);
        MessageRecorder messages;
        Form f{formContext()};
        f.makeActive();
        f.text(0)->setFocus(Qt::OtherFocusReason);
        test::typeAtFocus("A1");
        test::keyAtFocus(Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), f.text(1));

        // What the form shows: the identifiers, the first instrument's type and the box being
        // edited, if any.
        const auto shown = [&] {
            // The application number, the test id, the first type cell, and the focused line
            // edit's name and text.
            QStringList boxes{f.text(0)->text(), f.text(1)->text(), f.grid()->text(1, InstrumentGrid::TypeCol)};
            if (const auto* edited = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
                boxes.append(edited->objectName() + QLatin1Char('=') + edited->text());
            return boxes.join(QLatin1Char('|'));
        };
        std::optional<QString> beforeTyping;
        QString afterTyping;
        bool busyShown = false;
        // Runs 500 ms into the hung look-up: checks the busy pointer, types, compares what is
        // shown, then wakes the relay.
        QTimer::singleShot(500, &f.form, [&] {
            const QCursor* pointer = QGuiApplication::overrideCursor();
            busyShown = pointer && pointer->shape() == Qt::WaitCursor;
            // An empty box name types at the focus.
            QWidget* target = *c.box ? f.form.findChild<QWidget*>(QLatin1String(c.box)) : QApplication::focusWidget();
            beforeTyping = shown();
            if (target)
                test::typeKeys(target, QLatin1String(c.typed));
            afterTyping = shown();
            link.wake();
        });
        // The relay hangs before the Enter that starts the look-up, so the look-up's first
        // statement stalls.
        link.hang();
        test::keyAtFocus(Qt::Key_Return);
        ASSERT_TRUE(beforeTyping.has_value()) << "the look-up never waited";
        EXPECT_TRUE(busyShown) << "the form did not show that it waits";
        EXPECT_EQ(afterTyping.toStdString(), beforeTyping->toStdString()) << "the keys reached the form in the wait";
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
        EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
        EXPECT_EQ(f.grid()->text(1, InstrumentGrid::TypeCol), QString());
        // Whatever the keys left queued runs now.
        (void)test::processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(f.grid()->text(1, InstrumentGrid::TypeCol), QString()) << "a typed key reached the grid";
        EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
        connection.close();
    }
}

// An administrator whose look-up came before another terminal's save is refused and told whose
// receipt stands; the fee taken at the other counter stays as it was saved there.
TEST_F(FeeFormTest, AFeeSavedAtAnotherTerminalAfterTheLookUpIsNotReplaced)
{
    // The terminal is an administrator, so only the check on the receipt it saw stands between
    // this Submit and a replacement.
    terminal.userSection = QStringLiteral("ADMIN");
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp("A1");
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    {
        Db other;
        other.open(database().settings());
        FeeStore store(other);
        // An ordinary section at COUNTER 2 saves first.
        FeeRound second = round("123", "A");
        second.terminal = QStringLiteral("COUNTER 2");
        ASSERT_EQ(store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "700109", 120000)}},
                                   second)
                      .outcome,
                  FeeOutcome::Saved);
    }
    // A different draft number, so the refused save can be told apart from the stored one.
    f.row(1, "D", "700209", "SBI - State Bank", "120000");
    f.form.submit();
    EXPECT_EQ(messages.texts(),
              QStringList{"Fee already received!! Receipt 00121 was saved at terminal COUNTER 2 after this look-up. "
                          "Look the candidate up again to see it. Nothing was saved!!"});
    EXPECT_EQ(value("select concat(frecno, '|', frecterm) from seatallot where fappno = 'A1'"),
              QStringLiteral("00121|COUNTER 2"));
    // Only the other counter's draft is stored.
    EXPECT_EQ(value("select group_concat(fddno) from studfee"), QStringLiteral("700109"));
    EXPECT_EQ(written("A1"), QStringLiteral("T|121|1|1"));

    // Looked up again, the administrator sees the fee as paid and may save it again on purpose.
    messages.clear();
    // Looked up again, the form now knows receipt 00121, so the re-save replaces it.
    f.lookUp("A1");
    f.row(1, "D", "700209", "SBI - State Bank", "120000");
    messages.answerNext(Messages::Answer::No);
    f.form.submit();
    EXPECT_EQ(messages.texts().last(), QStringLiteral("Fee details updated successfully. Do you want to print the "
                                                      "Receipt?\n\n"));
    // The counter gives 00122, saved under this terminal's name.
    EXPECT_EQ(value("select concat(frecno, '|', frecterm) from seatallot where fappno = 'A1'"),
              QStringLiteral("00122|COUNTER 1"));
}

// After a save, and after each refusal that empties the form, the next keystroke is the next
// candidate's application number.
TEST_F(FeeFormTest, AfterASaveTheFocusIsInTheApplicationNumber)
{
    for (const Messages::Answer print : {Messages::Answer::No, Messages::Answer::Yes}) {
        SCOPED_TRACE(print == Messages::Answer::Yes ? "printed" : "not printed");
        restartWithA1Allotted();
        MessageRecorder messages;
        Form f{formContext()};
        f.makeActive();
        f.lookUp("A1");
        f.row(1, "D", "1", "SBI - State Bank", "120000");
        // Row 2 of the grid is active, so the focus has to move from the grid back to text(0).
        f.grid()->activate(2, InstrumentGrid::TypeCol);
        messages.answerNext(print);
        f.form.submit();
        ASSERT_EQ(written("A1"), QStringLiteral("T|121|1|1"));
        EXPECT_EQ(QApplication::focusWidget(), f.text(0));
        // The keys typed straight away land in the application number.
        test::typeKeys(QApplication::focusWidget(), QStringLiteral("A2"));
        EXPECT_EQ(f.text(0)->text(), QStringLiteral("A2"));
        EXPECT_EQ(f.grid()->text(1, InstrumentGrid::TypeCol), QString());
    }
}

// Submit's refusals save nothing and keep the candidate on the form; a refused instrument's cell
// is made active again: a draft another candidate holds (named by his application number), an
// impossible date, and a short total without UPI.
TEST_F(FeeFormTest, SubmitRefusalsSaveNothingAndPointAtTheRefusedCell)
{
    struct Row {
        const char* number;
        const char* amount;
    };
    struct Cell {
        int row;
        int col;
    };
    struct Case {
        const char* name;
        bool draftOfA2;            // A2, allotted too, has the draft 123456 on record
        std::vector<Row> rows;
        const char* secondRowDate; // typed over the second row's date when given
        QString message;
        std::optional<Cell> active;
    };
    // A2's draft "123456" refuses row 1's number cell, and an impossible day refuses row 2's date.
    // A total one short without UPI is refused without pointing at a cell.
    const std::array cases = {
        Case{"a draft another candidate holds", true, {{"123456", "120000"}}, nullptr,
             "This instrument is already recorded for Application No. A2!!", Cell{1, InstrumentGrid::NumberCol}},
        Case{"an impossible date", false, {{"1", "60000"}, {"2", "60000"}}, "31/02/2026",
             "Invalid Instr. Date!!. Enter the date as dd/mm/yyyy", Cell{2, InstrumentGrid::DateCol}},
        Case{"a short total without UPI", false, {{"1", "119999"}}, nullptr,
             "Total amount is not matching with the payable amount", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        if (c.draftOfA2) {
            allotted(QStringLiteral("A2"), QStringLiteral("K2"));
            exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fddbank, fddbankcode, famount)"
                 " values (900, 'A2', 'K2', 'D', '123456', 'SBI - State Bank', 'SBI', 120000)");
        }
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        for (size_t r = 0; r < c.rows.size(); ++r)
            f.row(int(r) + 1, "D", c.rows[r].number, "SBI - State Bank", c.rows[r].amount);
        // Only the second row's date is replaced.
        if (c.secondRowDate)
            f.grid()->setText(2, InstrumentGrid::DateCol, QLatin1String(c.secondRowDate));
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        if (c.active) {
            EXPECT_EQ(f.grid()->activeRow(), c.active->row);
            EXPECT_EQ(f.grid()->activeCol(), c.active->col);
        }
        EXPECT_EQ(written("A1"), QStringLiteral("-|120|0|0"));
        EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    }
}

TEST_F(FeeFormTest, APaidCandidateIsShownForViewingAndOnlyAnAdministratorDeletes)
{
    struct Case {
        const char* section;
        bool submitEnabled;
        bool deleteVisible;
    };
    // An ordinary section may only view a paid candidate; ADMIN may submit again and delete.
    const std::array cases = {Case{"A", false, false}, Case{"ADMIN", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        SetUp();
        terminal.userSection = QLatin1String(c.section);
        allotted(QStringLiteral("A1"), QStringLiteral("K1"));
        ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
                  FeeOutcome::Saved);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp("A1");
        EXPECT_EQ(messages.texts(), QStringList{"Fee already received!!. Continue for view"});
        EXPECT_EQ(f.cmd(0)->isEnabled(), c.submitEnabled);
        EXPECT_EQ(f.cmd(3)->isVisibleTo(&f.form), c.deleteVisible);
        messages.clear();
        // Yes to the delete question.
        messages.answerNext(Messages::Answer::Yes);
        f.form.remove();
        // remove() runs for every section, but only for ADMIN does the summary show the receipt
        // gone.
        EXPECT_EQ(written("A1"), c.deleteVisible ? QStringLiteral("-|121|0|0") : QStringLiteral("T|121|1|1"));
        // view() hands the receipt out once in both cases.
        f.form.view();
        EXPECT_EQ(f.receipts.size(), 1u);
    }
}

// An administrator re-saving a receipt types a new amount and presses Submit without leaving the
// cell: while "Fee already received!!" is shown, the Total and the Balance already follow what the
// grid shows, not the amount of the look-up.
TEST_F(FeeFormTest, AnAdministratorsReSaveShowsTheGridsTotalsWithItsWarning)
{
    struct Case {
        const char* name;
        std::function<void(Form&)> press;
    };
    // Two ways of pressing Submit while the amount cell is still being edited.
    const std::array cases = {
        Case{"Submit's key inside the cell",
             [](Form&) { test::pressKey(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier); }},
        Case{"Submit clicked", [](Form& f) { QTest::mouseClick(f.cmd(0), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        terminal.userSection = QStringLiteral("ADMIN");
        ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "1", 120000)}).outcome,
                  FeeOutcome::Saved);
        MessageRecorder messages;
        Form f{formContext()};
        f.makeActive();
        f.lookUp("A1");
        ASSERT_EQ(messages.texts(), QStringList{"Fee already received!!. Continue for view"});
        ASSERT_EQ(f.grid()->text(1, InstrumentGrid::AmountCol), QStringLiteral("120000"));
        QString totals;
        // Captures the totals at the moment "Fee already received!!" is shown.
        messages.whileShown([&](const Messages::Request& request) {
            if (request.text == QLatin1String("Fee already received!!"))
                totals = f.text(10)->text() + QLatin1Char('|') + f.text(12)->text() + QLatin1Char('|')
                    + f.balanceCaption();
        });
        messages.clear();
        f.grid()->activate(1, InstrumentGrid::AmountCol);
        // The first key opens the cell's editor, which takes the rest in place of the amount.
        test::typeAtFocus("125000");
        ASSERT_NE(editorAt(f.grid(), 1, InstrumentGrid::AmountCol), nullptr) << "typing opened no editor";
        c.press(f);
        ASSERT_TRUE(test::waitFor([&] { return !messages.texts().isEmpty(); })) << "Submit never ran";
        EXPECT_EQ(messages.texts().value(0), QStringLiteral("Fee already received!!"));
        // 125000 typed against a fee of 120000 gives a total of 125000 and a refund of 5000.
        EXPECT_EQ(totals.toStdString(), "125000|5000|Refund") << "Total, Balance and its caption";
    }
}

TEST_F(FeeFormTest, TheHandOffIsTakenOnce)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    MessageRecorder messages;
    Form f{formContext()};
    // The tag is the test id and the application number, separated by a comma; the activation
    // below reads it.
    f.form.setTag(QStringLiteral("K1,A1"));
    f.form.formActivate();
    // The candidate was looked up, so his fee shows.
    EXPECT_EQ(f.text(9)->text(), QStringLiteral("120000"));
    f.row(1, "D", "1", "SBI - State Bank", "120000");
    // Coming back from another window keeps what is being typed.
    f.form.formActivate();
    EXPECT_EQ(f.grid()->text(1, InstrumentGrid::NumberCol), QStringLiteral("1"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

class PaymentListTest : public FeeTest {
protected:
    // A hand-off that records each menu item and tag and accepts every one.
    struct HandOffs : CandidateHandOff {
        QStringList seen;
        bool handOff(const QString& menuItem, const QString& tag) override
        {
            seen << menuItem + QLatin1Char(':') + tag;
            return true;
        }
    };
    // Column 2 is the application number and column 5 the rank, giving "A1/10".
    static QStringList listed(frmpaymentlist& list)
    {
        auto* grid = list.findChild<SpreadGrid*>(QStringLiteral("spread"));
        QStringList rows;
        for (int r = 1; r <= grid->rowCount(); ++r)
            rows << grid->text(r, 2) + QLatin1Char('/') + grid->text(r, 5);
        return rows;
    }
};

// `count` allotted candidates at Orlev, `perRank` of them on each rank, in the order of their
// application numbers "00001", "00002", ...; every `paidEvery`th has paid (0: nobody).
class PaymentListBlockTest : public PaymentListTest {
protected:
    // The number of rows read per block.
    static constexpr int kBlock = BlockList::kBlockRows;

    static void addMany(int count, int perRank, int paidEvery)
    {
        // Application numbers are the sequence number padded to five digits, and test ids are "T"
        // followed by that. The rank is 1 + (seq - 1) div perRank, so with perRank 7, sequences 1
        // to 7 get rank 1 and 8 to 14 get rank 2.
        const QString candidates = QStringLiteral(
            "insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode, fregister, fverify)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH',"
            " concat('NAME ', seq), concat('FATHER ', seq), 'GM', 'T', 'T' from seq_1_to_%1");
        // A record is paid when paidEvery is above 0 and seq is a multiple of it; with paidEvery
        // 4, every fourth record gets a receipt date.
        const QString records = QStringLiteral(
            "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
            " fallotdate, frecdate)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH', 'GEN',"
            " '2026-06-01 09:00:00', 'Orlev', '2026-06-01 10:00:00', '2026-06-01 11:00:00',"
            " if(? > 0 and seq mod ? = 0, '2026-06-01 12:00:00', null) from seq_1_to_%1");
        db().exec(candidates.arg(count), {perRank});
        db().exec(records.arg(count), {perRank, paidEvery, paidEvery});
    }
    // The same paid rule in C++, giving the test ids the list should hold, in order.
    static QStringList unpaidIds(int count, int paidEvery)
    {
        QStringList ids;
        for (int n = 1; n <= count; ++n)
            if (paidEvery == 0 || n % paidEvery != 0)
                ids.append(QStringLiteral("T%1").arg(n, 5, 10, QLatin1Char('0')));
        return ids;
    }
    static SpreadGrid* grid(frmpaymentlist& list)
    {
        return list.findChild<SpreadGrid*>(QStringLiteral("spread"));
    }
    // The test ids of the grid rows from..to (counted from 1).
    static QStringList rows(SpreadGrid* spread, int from, int to)
    {
        // Column 1 holds the test id.
        QStringList ids;
        for (int row = from; row <= to; ++row)
            ids.append(spread->text(row, 1));
        return ids;
    }
};

TEST_F(PaymentListBlockTest, LongListIsReadABlockAtATimeAndEveryRowShowsOnceEachWay)
{
    struct Case {
        const char* name;
        int count;
        int perRank;
        int paidEvery;
    };
    // Block edges are probed with seven candidates a rank, with one rank longer than two blocks,
    // and with counts one below, at and one above a block.
    const std::vector<Case> cases = {
        {"2,000 candidates, one a rank", 2000, 1, 0},
        {"seven a rank: equal ranks straddle every block's edge", 2000, 7, 0},
        {"paid candidates between the unpaid ones", 2000, 3, 4},
        {"one rank for more than two blocks", 2 * kBlock + 50, 2 * kBlock + 50, 0},
        {"one row short of a block", kBlock - 1, 3, 0},
        {"exactly one block", kBlock, 1, 0},
        {"one row past a block", kBlock + 1, 3, 0},
    };
    HandOffs handOffs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        addMany(c.count, c.perRank, c.paidEvery);
        const QStringList expected = unpaidIds(c.count, c.paidEvery);
        const int listed = int(expected.size());
        MessageRecorder messages;
        frmpaymentlist list(formContext(), &handOffs);
        list.refresh();
        SpreadGrid* spread = grid(list);
        BlockList& blocks = list.blocks();

        // Opening the list reads its first block only.
        ASSERT_EQ(spread->rowCount(), std::min(listed, kBlock));
        EXPECT_EQ(blocks.rowsRead(), std::min(listed, kBlock));
        QStringList down = rows(spread, 1, spread->rowCount());
        int maxRows = spread->rowCount();
        while (blocks.readAfter()) {
            const int shown = spread->rowCount();
            // rowsRead counts every row read so far and down already holds the earlier rows, so
            // the difference is what the last read appended.
            const int added = int(blocks.rowsRead()) - int(down.size());
            ASSERT_GT(added, 0);
            // The grid may have dropped rows at its top, so the new rows are taken from its end.
            down += rows(spread, shown - added + 1, shown);
            ASSERT_LE(down.size(), qsizetype(expected.size())) << "more rows read scrolling down than the list holds: the reads would never end";
            maxRows = std::max(maxRows, shown);
        }
        EXPECT_EQ(down, expected) << "every row once, in rank order, scrolling down";
        EXPECT_LE(maxRows, BlockList::kMaxRows) << "the grid holds a few blocks, not the list";

        // Starts from what the grid holds at the bottom of the list.
        QStringList up = rows(spread, 1, spread->rowCount());
        while (true) {
            const long long before = blocks.rowsRead();
            if (!blocks.readBefore())
                break;
            // A read before puts its rows at the top, so rows 1 up to the number just read are the
            // new ones.
            up = rows(spread, 1, int(blocks.rowsRead() - before)) + up;
            ASSERT_LE(up.size(), qsizetype(expected.size())) << "more rows read scrolling up than the list holds: the reads would never end";
            maxRows = std::max(maxRows, spread->rowCount());
        }
        EXPECT_EQ(up, expected) << "every row once, in rank order, scrolling back up";
        // Back at the top of the list.
        EXPECT_EQ(blocks.firstPosition(), 0);
        EXPECT_LE(maxRows, BlockList::kMaxRows);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

TEST_F(PaymentListBlockTest, PayNowInALaterBlockHandsOverThatRowsCandidate)
{
    // 1000 candidates, three a rank, none of them paid.
    addMany(1000, 3, 0);
    HandOffs handOffs;
    frmpaymentlist list(formContext(), &handOffs);
    list.refresh();
    SpreadGrid* spread = grid(list);
    BlockList& blocks = list.blocks();
    // Down until the first block has left the grid.
    while (blocks.firstPosition() == 0)
        ASSERT_TRUE(blocks.readAfter());
    ASSERT_GT(blocks.firstPosition(), 0);

    struct Case {
        const char* name;
        int row;
    };
    const std::vector<Case> cases = {
        {"first row held", 1},
        {"last row of a block", kBlock},
        {"first row of the next block", kBlock + 1},
        {"last row shown", spread->rowCount()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handOffs.seen.clear();
        // Grid row r shows list position firstPosition + r, which here is also the candidate's
        // sequence number.
        const int n = blocks.firstPosition() + c.row;
        const QString appNo = QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
        list.payNow(c.row);
        // The tag is the test id followed by the application number.
        EXPECT_EQ(handOffs.seen, QStringList{QStringLiteral("N25:T") + appNo + QLatin1Char(',') + appNo});
    }
    // Past the rows shown nothing is handed over.
    handOffs.seen.clear();
    list.payNow(spread->rowCount() + 1);
    EXPECT_TRUE(handOffs.seen.isEmpty());
}

TEST_F(PaymentListTest, ListsThisCentresAllottedUnpaidCandidatesInRankOrder)
{
    struct Case {
        const char* name;
        const char* change; // applied to B1
        bool listed;
    };
    // "select 1" changes nothing, so B1 stays listed.
    const std::array cases = {
        Case{"pending", "select 1", true},
        Case{"paid", "update seatallot set frecdate = now() where fappno = 'B1'", false},
        Case{"cancelled", "update seatallot set fcanceldate = now() where fappno = 'B1'", false},
        Case{"suspended", "update student set fsuspend = 'T' where app_no = 'B1'", false},
        Case{"other centre", "update seatallot set fregplace = 'Daravuved' where fappno = 'B1'", false},
        Case{"other round", "update seatallot set fcountype = 'TFW' where fappno = 'B1'", false},
        Case{"not allotted", "update seatallot set fallotdate = null where fappno = 'B1'", false},
        Case{"category without master row", "update student set fcatcode = 'ZZ' where app_no = 'B1'", false},
    };
    HandOffs handOffs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithA1Allotted();
        allotted(QStringLiteral("B1"), QStringLiteral("K2"));
        // Rank 5 in both tables puts B1 ahead of A1's rank 10.
        exec("update student set frank = 5 where app_no = 'B1'");
        exec("update seatallot set frank = 5 where fappno = 'B1'");
        exec(c.change);
        frmpaymentlist list(formContext(), &handOffs);
        list.refresh();
        EXPECT_EQ(listed(list), c.listed ? QStringList({"B1/5", "A1/10"}) : QStringList{"A1/10"});
    }
}

TEST_F(PaymentListTest, PayNowHandsTheRowOverAndAPaidCandidateLeavesTheList)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    allotted(QStringLiteral("B1"), QStringLiteral("K2"));
    // Rank 20 puts B1 in row 2, after A1.
    exec("update seatallot set frank = 20 where fappno = 'B1'");
    HandOffs handOffs;
    frmpaymentlist list(formContext(), &handOffs);
    list.refresh();
    list.payNow(2);
    // The tag is B1's test id and application number.
    EXPECT_EQ(handOffs.seen, QStringList{"N25:K2,B1"});
    ASSERT_EQ(collect(QStringLiteral("B1"), QStringLiteral("K2"), {instrument("D", "1", 120000)}).outcome,
              FeeOutcome::Saved);
    list.refresh();
    EXPECT_EQ(listed(list), QStringList{"A1/10"});
    // An empty list keeps one empty row.
    ASSERT_EQ(collect(QStringLiteral("A1"), QStringLiteral("K1"), {instrument("D", "2", 120000)}).outcome,
              FeeOutcome::Saved);
    list.refresh();
    // With nobody left unpaid the grid keeps one empty row, read as "/".
    EXPECT_EQ(listed(list), QStringList{"/"});
}

// Each form of the stage works for the terminal it is handed and on that terminal's connection:
// with the suite's terminal emptied and its connection closed, the fee form and the pending list
// still find the candidate through a context and a connection of the test's own.
TEST_F(FeeTest, EachFormWorksForTheTerminalAndConnectionItIsHanded)
{
    allotted(QStringLiteral("A1"), QStringLiteral("K1"));
    // From here on, the forms can reach the candidate only through own's context and connection.
    leaveSuiteTerminal();
    test::OwnTerminal own(database().settings());
    // The counter numbering, as under the suite's terminal.
    own.terminal.univCode = QStringLiteral("123");
    const FormContext context = own.context();

    // Each use is a name, a function returning what the form shows, and the text expected.
    const std::vector<test::FormUse> uses = {
        {"fee form: the look-up by test id and the fee payable",
         [&] {
             frmpayment form(context);
             form.show();
             form.formActivate();
             form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->setText(QStringLiteral("K1"));
             form.lookUp();
             return form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->text() + QLatin1Char('/')
                    + form.findChild<QLineEdit*>(QStringLiteral("text(9)"))->text();
         },
         "A1/120000"},
        {"fee pending list",
         [&] {
             frmpaymentlist list(context, nullptr);
             list.refresh();
             auto* grid = list.findChild<SpreadGrid*>(QStringLiteral("spread"));
             QStringList rows;
             for (int r = 1; r <= grid->rowCount(); ++r)
                 rows << grid->text(r, 2) + QLatin1Char('/') + grid->text(r, 5);
             return rows.join(u',');
         },
         "A1/10"},
    };
    // Runs each use and compares what it shows with its expected text.
    test::expectEachUseShows(uses);
}

} // namespace
} // namespace counsel
