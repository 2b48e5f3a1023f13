/*
 * Tests the fee rule and checks that one candidate's fee stays the same from seat choice to
 * admission letter. payableFee picks a seat's fee from course fee rows by programme and seat
 * category, with scholarship and staff overrides. ReceiptMoney::settle splits a received sum into
 * fee and advance. OneFeeTest seeds one college, branch, two fee rows and a GM seat. Its test then
 * runs the seat panel, the payment form, FeeStore::collectFee, the receipt query and layout, and
 * the admission letter, in that order, since each stage reads what the one before it wrote.
 */
#include "common/feerule.h"

#include "admission/admissionletters.h"
#include "admission/admissionstore.h"
#include "allotment/frmseatallot.h"
#include "allotment/frmwait.h"
#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "fees/feestore.h"
#include "fees/frmpayment.h"
#include "fees/receiptdocument.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace counsel {

using test::MessageRecorder;
using test::TerminalSuite;

namespace {

// The course fees of college 5001, branch CS, as the rule reads them.
std::vector<CourseFeeRow> courseFees()
{
    // Only BTECH has OB and SC rows, and the NA row has no amount. MCA has GM and ST, so the
    // lowest amount over both programmes is BTECH SC at 24000.
    return {
        {QStringLiteral("BTECH"), QStringLiteral("GM"), 48000},
        {QStringLiteral("BTECH"), QStringLiteral("OB"), 40000},
        {QStringLiteral("BTECH"), QStringLiteral("SC"), 24000},
        {QStringLiteral("BTECH"), QStringLiteral("NA"), std::nullopt},
        {QStringLiteral("MCA"), QStringLiteral("GM"), 30000},
        {QStringLiteral("MCA"), QStringLiteral("ST"), 26000},
    };
}

TEST(FeeRule, ThePayableFeeOfASeat)
{
    // A fee of nullopt means payableFee finds no fee at all, which is distinct from a fee of 0.
    struct Case {
        const char* name;
        const char* programme;
        const char* seatCategory;
        const char* scholarship;
        const char* staff;
        std::optional<double> fee;
    };
    // Worked examples: MCA GM with staff Yes gives 24000 from the BTECH SC row, below MCA's 26000
    // and 30000. MCA GM with a scholarship gives nothing, because MCA has no SC row even though
    // BTECH does. A lowercase "yes" counts as no scholarship, so the fee stays at 48000.
    const std::array cases = {
        Case{"the seat category's fee", "BTECH", "GM", "No", "No", 48000},
        Case{"the seat's category, not the candidate's own", "BTECH", "OB", "No", "No", 40000},
        Case{"a scholarship holder pays the SC fee", "BTECH", "GM", "Yes", "No", 24000},
        Case{"the scholarship marker is matched whole", "BTECH", "GM", "yes", "No", 48000},
        Case{"staff pays the lowest fee of the college and branch, any programme", "BTECH", "GM", "No", "Yes", 24000},
        Case{"staff with a scholarship still pays the lowest", "BTECH", "OB", "Yes", "Yes", 24000},
        Case{"a seat category without a fee row has no fee", "BTECH", "ST", "No", "No", std::nullopt},
        Case{"staff too needs the row of his seat", "BTECH", "ST", "No", "Yes", std::nullopt},
        Case{"another programme's row is not the seat's", "MCA", "OB", "No", "No", std::nullopt},
        Case{"a scholarship without an SC row of the programme has no fee", "MCA", "GM", "Yes", "No", std::nullopt},
        Case{"a row without an amount is 0", "BTECH", "NA", "No", "No", 0},
        Case{"staff of another programme pays the lowest over both", "MCA", "GM", "No", "Yes", 24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses college 5001 and branch CS, so only the programme and seat category
        // vary.
        const FeeSeat seat{QStringLiteral("5001"), QLatin1String(c.programme), QStringLiteral("CS"),
                           QLatin1String(c.seatCategory)};
        // The braced pair is the scholarship marker, then the staff marker.
        EXPECT_EQ(payableFee(seat, {QLatin1String(c.scholarship), QLatin1String(c.staff)}, courseFees()), c.fee);
    }
    // A staff candidate of a college whose rows hold no amount pays 0, not nothing.
    const FeeSeat seat{QStringLiteral("5001"), QStringLiteral("BTECH"), QStringLiteral("CS"), QStringLiteral("NA")};
    // Here the only row has no amount, so the staff minimum is taken over empty amounts and must
    // come out as 0.0 rather than nullopt.
    EXPECT_EQ(payableFee(seat, {QStringLiteral("No"), QStringLiteral("Yes")},
                         {{QStringLiteral("BTECH"), QStringLiteral("NA"), std::nullopt}}),
              0.0);
}

// An advance is only the excess over the fee; a shortfall gives no negative advance.
TEST(FeeRule, AnAdvanceIsWhatWasReceivedBeyondTheFee)
{
    struct Case {
        const char* name;
        double received;
        double advance;
    };
    // The fee is 24000.
    const std::array cases = {
        Case{"one short", 23999, 0},
        Case{"exactly the fee", 24000, 0},
        Case{"one over", 24001, 1},
        Case{"the issue's draft", 145000, 121000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For example, settle(24000, 145000) keeps received at 145000, fee() at 24000 and
        // advance() at 121000. For 23999, fee() is still 24000 and advance() is 0.
        const ReceiptMoney money = ReceiptMoney::settle(24000, c.received);
        EXPECT_EQ(money.received, c.received);
        EXPECT_EQ(money.fee(), 24000);
        EXPECT_EQ(money.advance(), c.advance);
    }
}

// One candidate taken from the seat panel to the admission letter: every stage must show the
// one fee he pays.
class OneFeeTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // The university code '123' here is the same code the test's FeeRound carries.
        exec("insert into control(fsubcode, fcountype, frecno, fallotno, FUnivCode) values ('BTECH', 'GEN', 120, 42,"
             " '123')");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1),"
             " ('SC', 'Scholarship', 2)");
        exec("insert into college(fcollcode, fcollname, ftown, funivcollcode) values ('5001', 'First College',"
             " 'Orlev', 'U5001')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, funivsubcode) values"
             " ('BTECH', 'CS', 'Computer Science', 'UCS')");
        // The GM seat costs 48000, and the SC row of 24000 is what a scholarship holder pays
        // instead.
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values"
             " ('5001', 'BTECH', 'CS', 'GM', 48000), ('5001', 'BTECH', 'CS', 'SC', 24000)");
        // A single GEN quota GM seat row with five pending seats, which the seat panel offers.
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats, fcanseats) values ('BTECH', '5001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 5, 0,"
             " 5, 0)");
        // The bank the drafts name, written as code then name in draft().
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank')");
    }

    // Builds a demand draft ("D") on the SBI bank with a fixed date, so only the number and amount
    // vary.
    static Instrument draft(const char* number, qint64 amount)
    {
        Instrument i;
        i.type = QStringLiteral("D");
        i.number = QLatin1String(number);
        i.date = QDate(2026, 7, 1);
        i.bank = QStringLiteral("SBI - State Bank");
        i.amount = amount;
        return i;
    }
};

TEST_F(OneFeeTest, TheSeatPanelTheFeeFormTheReceiptAndTheLetterShowOneFee)
{
    struct Case {
        const char* name;
        const char* scholarship;
        qint64 paid;
        // An instrument of an earlier, cancelled round that its own receipt counted.
        qint64 earlierPaid;
        const char* fee;
        const char* letterRun;
    };
    // In the advance case, 145000 paid on a 24000 fee leaves an advance of 121000, and the letter
    // names the sum as 24000. In the third case, a cancelled TFW allotment with its own paid
    // 121000 draft is on file, and the letter must still name only this round's 24000 draft.
    const std::array cases = {
        Case{"an ordinary candidate paying the fee", "No", 48000, 0, "48000", "A Demand Draft of Rs. 48000 has/have"},
        Case{"a scholarship holder paying an advance", "Yes", 145000, 0, "24000", "sum of Rs. 24000 has/have"},
        Case{"a scholarship holder with a draft of an earlier round on file", "Yes", 24000, 121000, "24000",
             "A Demand Draft of Rs. 24000 has/have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case before that case's student is inserted.
        SetUp();
        // The fph column is bound to the case's scholarship marker; the candidate's own category
        // is GM.
        exec("insert into student(app_no, fexamregno, frank, fname, ffatname, fgender, fcatcode, fsubcode, fregister,"
             " fverify, fph, flowincome) values ('A1', 'K1', 10, 'NAME', 'FATHER', 'Male', 'GM', 'BTECH', 'T', 'T',"
             " ?, 'No')",
             {QLatin1String(c.scholarship)});
        // The earlier round is a seatallot row carrying a cancel date and a receipt amount equal
        // to its draft.
        if (c.earlierPaid > 0) {
            exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace,"
                 " fverifydate, fcollcode, fsubcode, fcatcode, fallotno, fallotdate, frecno, frecdate, frecamount,"
                 " frefamount, fcanceldate) values ('A1', 'K1', 10, 'BTECH', 'TFW', now(), 'Orlev', now(), '5001',"
                 " 'CS', 'GM', '00001', now(), '00007', now(), ?, 0, now())",
                 {c.earlierPaid});
            // last_insert_id() ties this instrument to the cancelled seatallot row, so this insert
            // must come right after that one.
            exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode,"
                 " famount, fpaid) values (last_insert_id(), 'A1', 'K1', 'D', '900', '2026-06-01', 'SBI - State Bank',"
                 " 'SBI', ?, 'T')",
                 {c.earlierPaid});
        }
        // The current round's registration, with no college, category or receipt yet.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
             " values ('A1', 'K1', 10, 'BTECH', 'GEN', now(), 'Orlev', now())");
        MessageRecorder messages;

        // The seat panel, for the general merit seat he chooses.
        {
            frmseatallot form(formContext());
            // Shortens the wait dialog's intervals so the allotment does not stall the test.
            form.configureWait = [](frmwait& wait) { wait.setIntervals(5, 1); };
            form.show();
            form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("A1"));
            form.lookUp(0);
            auto* branch = form.findChild<QComboBox*>(QStringLiteral("cmb(0)"));
            branch->setCurrentIndex(branch->findData(QStringLiteral("CS")));
            form.search();
            // Double-clicking row 1, column 2 of the search grid chooses the CS seat and fills the
            // final details, including the fee label checked below.
            form.gridDoubleClicked(1, 2);
            ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
            EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblfinal(5)"))->text().toStdString(),
                      std::string("Fee : ") + c.fee);
            // Answers Yes to the confirmation that allot() asks before it saves the seat.
            messages.answerNext(Messages::Answer::Yes);
            form.allot();
            ASSERT_EQ(messages.texts().last(), QStringLiteral("Seat Allotment Completed. Proceed to Fee Payment"));
            messages.clear();
        }

        // The fee form's Payable.
        {
            frmpayment form(formContext());
            // Replaces receipt output with a no-op, so the form produces nothing outside the test.
            form.receiptOutput = [](QWidget*, const QString&, const QString&, bool) {};
            form.show();
            form.formActivate();
            form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("A1"));
            form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->setText(QStringLiteral("K1"));
            form.lookUp();
            // text(9) is the Payable box, which must show the fee rather than the amount to be
            // paid.
            EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(9)"))->text().toStdString(), c.fee);
            messages.clear();
        }

        // The fee is recorded with the instruments of this round.
        FeeStore store(db());
        const FeeRound round{QStringLiteral("BTECH"), QStringLiteral("123"), QStringLiteral("OPER"),
                             QStringLiteral("COUNTER 1"), QStringLiteral("A")};
        const auto saved = store.collectFee(FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), {draft("1", c.paid)}},
                                            round);
        ASSERT_EQ(saved.outcome, FeeOutcome::Saved);
        // payable is the fee, even when the draft paid is larger.
        EXPECT_EQ(saved.payable, QString::fromLatin1(c.fee).toDouble());

        // The receipt: what it says was received, less the advance it names, is the fee.
        const std::vector<FeeReceipt> receipts =
            FeeReceiptQuery(db()).receipts(QStringLiteral("BTECH"), QStringLiteral("A1"), QStringLiteral("K1"));
        // One receipt only: the cancelled round's receipt must not appear here.
        ASSERT_EQ(receipts.size(), 1u);
        EXPECT_EQ(receipts[0].money.fee(), QString::fromLatin1(c.fee).toDouble());
        DocumentBuilder receipt(feeReceiptMargins(), documentSetup(TerminalContext{}, Settings{}));
        layFeeReceipt(receipt, receipts[0], terminal.compPlace, QDate(2026, 7, 2));
        const QStringList lines = receipt.content().lines();
        // For example, 145000 - 24000 = 121000. The other cases give 0, and then the advance
        // sentence must be absent from the receipt.
        const qint64 advance = c.paid - QString::fromLatin1(c.fee).toLongLong();
        EXPECT_TRUE(lines.contains(QStringLiteral("Received the amount of Rs ")
                                   + AmountInWords(QString::number(c.paid)) + QStringLiteral(" only.")))
            << lines.join(u'|').toStdString();
        EXPECT_EQ(lines.contains(QStringLiteral("An Advance amount of Rs. ")
                                 + FormatIndianAmount(QString::number(advance))
                                 + QStringLiteral("/- is Received. The Advance amount can be")),
                  advance > 0)
            << lines.join(u'|').toStdString();

        // The admission letter of the paid record.
        AdmissionLetterStore letters(db());
        const std::vector<LetterRecord> records = letters.letterRecords(QStringLiteral("A1"), QStringLiteral("K1"));
        ASSERT_EQ(records.size(), 1u);
        AdmissionLetter letter;
        letter.record = records[0];
        // The instrument summary is read for this record only, so the earlier round's draft stays
        // out of the letter.
        letter.instrumentSummary = letters.instrumentSummary(QStringLiteral("A1"), QStringLiteral("K1"), records[0].record);
        letter.branchName = QStringLiteral("Computer Science");
        letter.branchFound = true;
        letter.subCode = QStringLiteral("BTECH");
        letter.counType = QStringLiteral("GEN");
        letter.year = QStringLiteral("2026");
        letter.today = QDate(2026, 7, 9);
        DocumentBuilder builder(admissionLetterMargins(), documentSetup(TerminalContext{}, Settings{}));
        layAdmissionLetter(builder, letter);
        // The Candidate Copy's wording is the second row of its frame.
        const QList<Table> frames = builder.content().tables();
        ASSERT_FALSE(frames.isEmpty());
        // Cell (1, 0) of the first frame holds the Candidate Copy's wording.
        const TableCell* wording = frames[0].cellAt(1, 0);
        ASSERT_NE(wording, nullptr);
        const QString body = wording->lines.join(u'\n');
        EXPECT_TRUE(body.contains(QLatin1String(c.letterRun))) << body.toStdString();
        // No stage from the payment form onward may raise a message.
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

} // namespace
} // namespace counsel
