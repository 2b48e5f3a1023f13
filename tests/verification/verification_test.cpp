/*
 * Checks the candidate verification form, frmverify, and the VerificationStore behind it. boxValue
 * and computeMarks are tested on their own: the first reads a box's leading number, the second
 * derives totals, captions, the Submit gate, the scholarship tick and warnings from six secured
 * marks, six maxima, a percentile and the round. The VerificationTest fixture seeds categories,
 * boards and documents, registers candidates and drives a shown form through look-up, typing, the
 * documents grid, refusals and Submit, reading back student, seatallot and studdoc. Further tests
 * use second connections, lock waits found in the server's process list, killed sessions and lost
 * or cut commits to check that a Submit writes all or nothing, and once.
 */
#include "verification/frmverify.h"

#include "common/datebox.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/spreadgrid.h"
#include "support/connectionkiller.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/shownform.h"
#include "support/terminalthread.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"
#include "support/verificationinput.h"
#include "verification/verificationstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <vector>
#include <chrono>
#include <functional>
#include <thread>

namespace counsel {
namespace {

using test::MessageRecorder;
using test::TerminalSuite;

// The tests expect this answer, shown under the title Caution, for any look-up that finds no
// matching record and for a Submit of a candidate the form has not looked up.
const QString kInvalid = QStringLiteral("Invalid Application / Register number.");
// Shown after a Submit with Verified ticked, as an information message.
const QString kCompleted = QStringLiteral("Verification Completed!!. Proceed for Seat Allotment");
// Shown after a Submit without the Verified tick, with a warning icon.
const QString kUpdated = QStringLiteral("Documents Updated!!. Verification is still pending!!");
// The round the suite's terminal works in: the general BTECH counselling at Orlev.
const VerifyRound kRound{QStringLiteral("GEN"), QStringLiteral("BTECH"), QStringLiteral("Orlev")};

// Packs six texts in subject order: physics, chemistry, mathematics, biology, other and English.
// This is the order of marks boxes 12 to 17 and of maxima boxes 22 to 27.
std::array<QString, 6> six(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f)
{
    return {QLatin1String(a), QLatin1String(b), QLatin1String(c), QLatin1String(d), QLatin1String(e),
            QLatin1String(f)};
}

// boxValue reads the number a box starts with and ignores the rest. "1.2.3" gives 1.2, ".5" gives
// 0.5, a leading blank is skipped, and a text with no leading number gives 0.
TEST(MarksRules, BoxValueReadsTheLeadingNumber)
{
    const std::array<std::pair<const char*, double>, 7> cases = {
        {{"72.5x", 72.5}, {"1.2.3", 1.2}, {"", 0}, {"abc", 0}, {".5", 0.5}, {"100", 100}, {" 42", 42}}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(boxValue(QLatin1String(text)), value) << text;
}

// Runs computeMarks on one entry per case and compares every output: totals, captions, the gate,
// the scholarship, the warning and, where given, the edited box's text after the rule.
TEST(MarksRules, TotalsGateCaptionsAndScholarship)
{
    // edited is the index of the box typed into: 12 to 17 for marks, 20 for the entrance
    // percentile, 22 to 27 for maxima. editedAfter is that box's text after the rule, or "-" where
    // it is not checked.
    struct Case {
        const char* name;
        std::array<QString, 6> secured;
        std::array<QString, 6> maxima;
        const char* jee;
        const char* counType;
        int edited;
        const char* total;
        const char* totalMaximum;
        const char* percentage;
        const char* caption;
        bool submit;
        bool scholarship;
        MarksWarning warning = MarksWarning::None;
        QString editedAfter = QStringLiteral("-");
    };
    const auto hundreds = six("100", "100", "100", "100", "100", "100");
    // Physics 80, chemistry 70, mathematics 90 and English 60. The total takes only the three PCM
    // subjects, 240 of 300 = 80.00, leaving English out.
    const auto pcm = six("80", "70", "90", "", "", "60");
    // The gate and scholarship follow the round. At 80, GEN and INC open Submit and tick the
    // scholarship, TFW gives neither, and BRC opens Submit without the tick. Under JEE the tick
    // follows the percentile from 85 up. PCB at 50 opens Submit under GEN but not under INC. Four
    // subjects, or no marks at all, close Submit under GEN but not under 2ND.
    const std::array cases = {
        Case{"PCM 80 under GEN", pcm, hundreds, "", "GEN", 14, "240", "300", "80.00", " Total (PCM)", true, true},
        Case{"PCM 80 under TFW", pcm, hundreds, "", "TFW", 14, "240", "300", "80.00", " Total (PCM)", false, false},
        Case{"PCM 80 under INC", pcm, hundreds, "", "INC", 14, "240", "300", "80.00", " Total (PCM)", true, true},
        Case{"PCM 80 under BRC", pcm, hundreds, "", "BRC", 14, "240", "300", "80.00", " Total (PCM)", true, false},
        Case{"JEE percentile 84.99", pcm, hundreds, "84.99", "JEE", 20, "240", "300", "80.00", " Total (PCM)", true,
             false},
        Case{"JEE percentile 85", pcm, hundreds, "85", "JEE", 20, "240", "300", "80.00", " Total (PCM)", true, true},
        Case{"JEE percentile above 100", pcm, hundreds, "185", "JEE", 20, "240", "300", "80.00", " Total (PCM)", true,
             false, MarksWarning::PercentileAbove100, ""},
        Case{"PCB at the GEN minimum", six("50", "50", "", "50", "", "50"), hundreds, "", "GEN", 15, "150", "300",
             "50.00", " Total (PCB)", true, false},
        Case{"PCB under INC", six("50", "50", "", "50", "", "50"), hundreds, "", "INC", 15, "150", "300", "50.00",
             " Total (PCB)", false, false},
        Case{"PMO", six("60", "", "60", "", "60.5", "50"), hundreds, "", "GEN", 16, "180.5", "300", "60.17",
             " Total (PMO)", true, false},
        Case{"79.99 shown as 80.00", six("79.99", "80", "80", "", "", "50"), hundreds, "", "GEN", 12, "239.99", "300",
             "80.00", " Total (PCM)", true, true},
        Case{"four subjects under GEN", six("80", "80", "80", "80", "", "50"), hundreds, "", "GEN", 15, "", "", "",
             " Total (PCM)", false, true},
        Case{"four subjects under 2ND", six("80", "80", "80", "80", "", "50"), hundreds, "", "2ND", 15, "", "", "",
             " Total (PCM)", true, false},
        Case{"no marks under GEN", six("", "", "", "", "", ""), hundreds, "", "GEN", 12, "0", "0", "", " Total", false,
             false},
        Case{"no marks under 2ND", six("", "", "", "", "", ""), hundreds, "", "2ND", 12, "0", "0", "", " Total", true,
             false},
        Case{"physics above its maximum", six("101", "70", "90", "", "", "60"), hundreds, "", "GEN", 12, "160", "200",
             "80.00", " Total", true, false, MarksWarning::MarkAboveMaximum, ""},
        Case{"physics at its maximum", six("100", "70", "90", "", "", "60"), hundreds, "", "GEN", 12, "260", "300",
             "86.67", " Total (PCM)", true, true, MarksWarning::None, "100"},
        Case{"physics without a maximum", six("5", "", "", "", "", ""), six("", "", "", "", "", ""), "", "GEN", 12,
             "0", "0", "", " Total", false, false, MarksWarning::MarkAboveMaximum, ""},
        Case{"English above its maximum", six("80", "70", "90", "", "", "120"), hundreds, "", "GEN", 17, "240", "300",
             "80.00", " Total (PCM)", true, true, MarksWarning::MarkAboveMaximum, ""},
        Case{"maximum typed with a letter", six("", "", "", "", "", ""), six("10a", "", "", "", "", ""), "", "GEN",
             22, "0", "0", "", " Total", false, false, MarksWarning::None, ""},
        Case{"maxima lowered below the marks", six("90", "90", "90", "", "", "50"), six("50", "100", "100", "", "", "100"),
             "", "GEN", 22, "270", "250", "", " Total (PCM)", false, false, MarksWarning::None, "50"},
        Case{"mark typed over maxima that give above 100", six("90", "90", "90", "", "", "50"),
             six("50", "100", "100", "", "", "100"), "", "GEN", 14, "270", "250", "", " Total (PCM)", false, false,
             MarksWarning::PercentageAbove100, "90"},
        Case{"PCM maxima emptied", six("90", "90", "90", "", "", "50"), six("", "", "", "", "", "100"), "", "GEN", 27,
             "270", "0", "", " Total (PCM)", false, false},
    };
    // Percentages are written to two decimals, and the scholarship reads that figure. 79.99 + 80 +
    // 80 = 239.99 of 300 is 79.997, shown as 80.00 and enough for the tick. The PMO case gives 60
    // + 60 + 60.5 = 180.5 of 300, shown as 60.17.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MarksEntry takes the secured marks, the maxima, the percentile text, the round and the
        // edited box index, in that order.
        MarksEntry entry{c.secured, c.maxima, QLatin1String(c.jee), QLatin1String(c.counType), c.edited};
        // A mark above its maximum, or any mark without one, is emptied, left out of the total and
        // warned of: physics' 101 leaves 160 of 200. English above its maximum is emptied without
        // touching the PCM total. Lowering physics' maximum to 50 under 90 keeps both, giving 270
        // of 250 with no percentage and no warning, while typing a mark over those maxima warns
        // PercentageAbove100 and keeps the mark.
        const MarksResult r = computeMarks(entry);
        EXPECT_EQ(r.total, QLatin1String(c.total));
        EXPECT_EQ(r.totalMaximum, QLatin1String(c.totalMaximum));
        EXPECT_EQ(r.percentage, QLatin1String(c.percentage));
        EXPECT_EQ(r.totalCaption, QLatin1String(c.caption));
        // The percentage caption is the total caption with Total replaced by Per, so " Total
        // (PCM)" becomes " Per (PCM)".
        EXPECT_EQ(r.percentageCaption, QString(QLatin1String(c.caption)).replace(QStringLiteral("Total"),
                                                                                 QStringLiteral("Per")));
        EXPECT_EQ(r.submitEnabled, c.submit);
        EXPECT_EQ(r.scholarship, c.scholarship);
        EXPECT_EQ(r.warning, c.warning);
        if (c.editedAfter != QLatin1String("-")) {
            // Box 20 is read back from jeePercentile, boxes 22 to 27 from maxima[0..5] and boxes
            // 12 to 17 from secured[0..5].
            const QString after = c.edited == 20 ? r.jeePercentile
                : c.edited >= 22                 ? r.maxima[size_t(c.edited - 22)]
                                                 : r.secured[size_t(c.edited - 12)];
            EXPECT_EQ(after, c.editedAfter);
        }
    }
}

// Seeds categories, boards and document masters for BTECH, and offers helpers that register
// candidates, add payment instruments and read or set single columns of A1's rows.
class VerificationTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1), "
             "('OBC', 'Other Backward', 2), ('SC', 'Scholarship', 3)");
        // State Board gives each subject a maximum of 100, while Others has none, so its maxima
        // are typed by hand; forder sets the list order.
        exec("insert into masstate(fstatename, forder, fphmax, fchmax, fmtmax, fbimax, fotmax, fenmax) values "
             "('State Board', 1, 100, 100, 100, 100, 100, 100), ('Others', 2, null, null, null, null, null, null)");
        // fcountype lists the rounds a document is asked for, each followed by a star, and fmandat
        // Y marks it mandatory, with N or null optional. A BTECH candidate gets D1, D2 and D5
        // under GEN, D1 and D2 under BRC, and D3 only under TFW; M1 belongs to MCA.
        exec("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype) values "
             "('D1', '12th Marks Card', 1, 'Y', 'BTECH', 'GEN*TFW*BRC*'), "
             "('D2', 'Transfer Certificate', 2, null, 'BTECH', 'GEN*BRC*'), "
             "('D5', 'Study Certificate', 3, 'N', 'BTECH', 'GEN*'), "
             "('D3', 'Fee Waiver Letter', 4, 'Y', 'BTECH', 'TFW*'), "
             "('M1', 'Degree Marks Card', 1, 'Y', 'MCA', 'GEN*')");
    }

    static QString value(const char* sql, const QVariantList& params = {})
    {
        // Returns the first column of the single row the query gives, as text.
        return db().queryOne(QLatin1String(sql), params).at(0);
    }
    static int count(const char* sql) { return value(sql).toInt(); }
    static QString student(const char* appNo, const char* column)
    {
        // The column name is spliced into the SQL text, while the application number is bound as a
        // value.
        return db().queryOne(QStringLiteral("select %1 from student where app_no = ?").arg(QLatin1String(column)),
                             {QLatin1String(appNo)})
            .at(0);
    }
    static QString record(const char* appNo, const char* column)
    {
        return db().queryOne(QStringLiteral("select %1 from seatallot where fappno = ?").arg(QLatin1String(column)),
                             {QLatin1String(appNo)})
            .at(0);
    }
    // A1 as he was registered: the refused or failed Submit filed nothing, no stamp, no documents.
    static void expectNothingFiled()
    {
        EXPECT_EQ(student("A1", "fname"), QStringLiteral("LOADED NAME"));
        EXPECT_TRUE(student("A1", "fverify").isEmpty());
        EXPECT_TRUE(record("A1", "fverifydate").isEmpty());
        EXPECT_EQ(count("select count(*) from studdoc"), 0);
    }
    // What a Submit on A1 left: his verification flagged and stamped or neither, and the number
    // of his document rows on record.
    static void expectVerified(bool verified, int documents)
    {
        // The flag is T for a completed verification and empty otherwise; the stamp exists exactly
        // when the flag is set.
        EXPECT_EQ(student("A1", "fverify"), verified ? QStringLiteral("T") : QString());
        EXPECT_EQ(record("A1", "fverifydate").isEmpty(), !verified);
        EXPECT_EQ(count("select count(*) from studdoc"), documents);
    }
    // The column name is spliced into the text and the value bound; an invalid QVariant writes
    // null.
    static void setStudent(const char* appNo, const char* column, const QVariant& v)
    {
        db().exec(QStringLiteral("update student set %1 = ? where app_no = ?").arg(QLatin1String(column)),
                  {v, QLatin1String(appNo)});
    }
    static void setRecord(const char* appNo, const char* column, const QVariant& v)
    {
        db().exec(QStringLiteral("update seatallot set %1 = ? where fappno = ?").arg(QLatin1String(column)),
                  {v, QLatin1String(appNo)});
    }
    // A candidate registered with a counselling record, as registration leaves him. His own row
    // stays a BTECH one whatever programme the record names.
    static void addCandidate(const char* appNo, const char* testId, const char* place = "Orlev",
                             const char* counType = "GEN", const char* programme = "BTECH")
    {
        // seedCandidate gives the counselling record the chosen programme, round and place. The
        // student row's fsubcode is then forced to BTECH.
        test::seedCandidate(db(), {.appNo = QString::fromUtf8(appNo),
                                   .testId = QString::fromUtf8(testId),
                                   .stage = test::Stage::Registered,
                                   .programme = QString::fromUtf8(programme),
                                   .counType = QString::fromUtf8(counType),
                                   .place = QString::fromUtf8(place)});
        setStudent(appNo, "fsubcode", QStringLiteral("BTECH"));
    }
    // Each case starts again from the suite's empty tables and masters, with A1 registered.
    void freshCandidate()
    {
        SetUp();
        addCandidate("A1", "K1");
    }
    // The terminal works in the counselling type `counType`, and A1's record belongs to it.
    void inRound(const char* counType)
    {
        terminal.counType = QLatin1String(counType);
        setRecord("A1", "fcountype", QLatin1String(counType));
    }
    // Adds a payment row with a fixed fregcode of 1 and a fixed date. A look-up lists each such
    // row after the documents, under codes 30, 31 and so on.
    static void addInstrument(const char* appNo, const char* testId, const char* type, const char* number,
                              const char* bank, int amount)
    {
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount) "
             "values (1, ?, ?, ?, ?, '2024-06-01', ?, 'X', ?)",
             {QLatin1String(appNo), QLatin1String(testId), QLatin1String(type), QLatin1String(number),
              QLatin1String(bank), amount});
    }

    // Wraps the shown frmverify with helpers for the documents grid, the look-up and typed marks;
    // grid rows and columns count from 1, and column 3 holds the status.
    struct Form : test::ShownForm<frmverify> {
        using ShownForm::ShownForm;
        SpreadGrid* grid() { return form.findChild<SpreadGrid*>(QStringLiteral("spread")); }
        // The argument names the box the look-up starts from: 1, the test id, when no application
        // number is given, otherwise 0.
        void lookUp(const QString& appNo, const QString& testId = {})
        {
            text(0)->setText(appNo);
            text(1)->setText(testId);
            form.lookUp(appNo.isEmpty() ? 1 : 0);
        }
        // The grid of a candidate looked up whose documents fill more than one row.
        SpreadGrid* lookUpDocuments(const QString& appNo)
        {
            lookUp(appNo);
            EXPECT_GT(grid()->rowCount(), 1) << "a grid of one row has no first row apart from its last";
            return grid();
        }
        // Setting the text and then calling marksKeyUp runs the same rule a released key in that
        // box would.
        void marks(int index, const QString& value)
        {
            text(index)->setText(value);
            form.marksKeyUp(index);
        }
        // Marks of a PCM candidate and every document received.
        void completeEntry()
        {
            // Physics 85, chemistry 60 and mathematics 70 give 215 of 300, 71.67 per cent, a PCM
            // entry that opens the gate under GEN; English gets 55.
            marks(12, QStringLiteral("85"));
            marks(13, QStringLiteral("60"));
            marks(14, QStringLiteral("70"));
            marks(17, QStringLiteral("55"));
            for (int row = 1; row <= grid()->rowCount(); ++row)
                grid()->setText(row, 3, QStringLiteral("Y"));
        }
    };
};

// Looks candidates up whose records fail one condition each, checking the message, the status
// line, the Submit gate and what the application number box keeps.
TEST_F(VerificationTest, LookUpRefusesOrShowsTheStage)
{
    // A1 is the one sound candidate; the others each carry one fault: another centre, another
    // round, another programme, a cancelled record, a suspension, no registration date, a stamp,
    // an allotment, a fee receipt, an unknown category or no rank.
    addCandidate("A1", "K1");
    addCandidate("A2", "K2", "Daravuved");
    addCandidate("A3", "K3", "Orlev", "TFW");
    addCandidate("A4", "K4", "Orlev", "GEN", "MCA");
    addCandidate("A5", "K5");
    setRecord("A5", "fcanceldate", QStringLiteral("2024-06-01 10:00:00"));
    addCandidate("A6", "K6");
    setStudent("A6", "fsuspend", QStringLiteral("T"));
    addCandidate("A7", "K7");
    setRecord("A7", "fregdate", QVariant());
    addCandidate("A8", "K8");
    setRecord("A8", "fverifydate", QStringLiteral("2024-06-01 10:00:00"));
    addCandidate("A9", "K9");
    setRecord("A9", "fallotdate", QStringLiteral("2024-06-02 10:00:00"));
    addCandidate("B1", "L1");
    setRecord("B1", "fverifydate", QStringLiteral("2024-06-01 10:00:00"));
    setRecord("B1", "fallotdate", QStringLiteral("2024-06-02 10:00:00"));
    setRecord("B1", "frecdate", QStringLiteral("2024-06-03 10:00:00"));
    addCandidate("B2", "L2");
    setStudent("B2", "fcatcode", QStringLiteral("ZZ"));
    addCandidate("B3", "L3");
    setStudent("B3", "frank", QVariant());

    struct Case {
        const char* name;
        QString appNo;
        QString testId;
        QString section;
        QStringList messages;
        QString status;
        bool submitEnabled;
        QString shownAppNo;
    };
    const QString suspended = QStringLiteral("Seat selection is suspended for the candidate!!");
    const QString otherCentre = QStringLiteral("This candidate is registered at the other centre. Send the candidate there!!");
    const QString categoryMissing = QStringLiteral(
        "The category of this candidate is missing from the category master. Ask the administrator to add it!!");
    const QString noRank =
        QStringLiteral("This candidate has no rank or KESTO Id. on record. Ask the administrator to correct it!!");
    // Suspended and unregistered candidates clear the application number box. An allotted or paid
    // candidate closes Submit for a section A operator, but the paid one stays open for ADMIN.
    // Identifiers of two different candidates, A1 and K2, count as invalid.
    const std::array cases = {
        Case{"registered here, by application number", "A1", {}, "A", {}, {}, true, "A1"},
        Case{"registered here, by test id", {}, "K1", "A", {}, {}, true, "A1"},
        Case{"unknown id", "ZZ9", {}, "A", {kInvalid}, {}, true, "ZZ9"},
        Case{"identifiers of two candidates", "A1", "K2", "A", {kInvalid}, {}, true, "A1"},
        Case{"registered at the other centre", "A2", {}, "A", {otherCentre}, {}, true, "A2"},
        Case{"record of another counselling type", "A3", {}, "A", {kInvalid}, {}, true, "A3"},
        Case{"record of another programme", "A4", {}, "A", {kInvalid}, {}, true, "A4"},
        Case{"record cancelled", "A5", {}, "A", {kInvalid}, {}, true, "A5"},
        Case{"category without a master row", "B2", {}, "A", {categoryMissing}, {}, true, "B2"},
        Case{"no rank", "B3", {}, "A", {noRank}, {}, true, "B3"},
        Case{"suspended", "A6", {}, "A", {suspended}, {}, true, {}},
        Case{"record without registration date", "A7", {}, "A", {"Registration not done!!"}, {}, true, {}},
        Case{"already verified", "A8", {}, "A", {}, "Verification already Completed", true, "A8"},
        Case{"allotted, operator", "A9", {}, "A", {}, "Seat already allotted!!", false, "A9"},
        Case{"allotted and paid, operator", "B1", {}, "A", {}, "Fee already received!!", false, "B1"},
        Case{"allotted and paid, administrator", "B1", {}, "ADMIN", {}, "Fee already received!!", true, "B1"},
        Case{"both boxes empty", {}, {}, "A", {"Application / KESTO Id. should be entered"}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.userSection = c.section;
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(c.appNo, c.testId);
        EXPECT_EQ(messages.texts(), c.messages);
        // Only the kInvalid refusals are checked for their Caution title.
        if (c.messages.value(0) == kInvalid) {
            EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
        }
        EXPECT_EQ(f.status(), c.status);
        EXPECT_EQ(f.cmd(0)->isEnabled(), c.submitEnabled);
        EXPECT_EQ(f.text(0)->text(), c.shownAppNo);
    }
}

// Checks that a look-up fills details, stored marks and the documents grid, with stored statuses
// and the payment rows, under GEN and under BRC.
TEST_F(VerificationTest, LookUpFillsDetailsMarksAndTheDocumentsGrid)
{
    addCandidate("A1", "K1");
    setStudent("A1", "fgender", QStringLiteral("Transgender"));
    setStudent("A1", "fph", QStringLiteral("Yes"));
    setStudent("A1", "flowincome", QStringLiteral("Yes"));
    setStudent("A1", "fnonit", QStringLiteral("T"));
    setStudent("A1", "fphsec", 80);
    setStudent("A1", "fchsec", 70);
    setStudent("A1", "fmtsec", 90.5);
    setStudent("A1", "fensec", 60);
    // Two instruments, a U one of 500 and a D one of 140000; the grid lists the D row first
    // although it was added second.
    addInstrument("A1", "K1", "U", "000000", "UPI - UPI", 500);
    addInstrument("A1", "K1", "D", "123456", "SBI - State Bank", 140000);
    // A stored status of N with remarks for D2, which the grid must show.
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) values "
         "('A1', 'K1', 'D2', 'N', 'to follow')");

    for (const char* round : {"GEN", "BRC"}) {
        SCOPED_TRACE(round);
        inRound(round);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A1"));
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
        EXPECT_EQ(f.combo(1)->currentText(), QStringLiteral("Transgender"));
        // The category list item starts with the description, so only its first 13 characters are
        // compared.
        EXPECT_EQ(f.combo(0)->currentText().left(13), QStringLiteral("General Merit"));
        EXPECT_EQ(f.dob()->text(), QStringLiteral("12/03/2005"));
        EXPECT_TRUE(f.chk(0)->isChecked());
        EXPECT_TRUE(f.chk(5)->isChecked());
        EXPECT_EQ(f.text(14)->text(), QStringLiteral("90.5"));
        // The recomputation replaces the stored marker with the rule's.
        EXPECT_EQ(f.text(18)->text(), QStringLiteral("240.5"));
        // The PCM total is 80 + 70 + 90.5 = 240.5 of 300, shown as 80.17; English's 60 is not
        // counted.
        EXPECT_EQ(f.text(19)->text(), QStringLiteral("80.17"));
        // The same marks tick the scholarship under GEN but not under BRC.
        EXPECT_EQ(f.chk(1)->isChecked(), QLatin1String(round) == QLatin1String("GEN"));

        const bool casual = QLatin1String(round) == QLatin1String("BRC");
        // Under BRC, D5, a GEN-only document, is left out. The instruments follow the documents
        // under codes 30 and 31.
        const QStringList codes = casual ? QStringList{"D1", "D2", "30", "31"}
                                         : QStringList{"D1", "D2", "D5", "30", "31"};
        ASSERT_EQ(f.grid()->rowCount(), codes.size());
        for (int row = 1; row <= codes.size(); ++row)
            EXPECT_EQ(f.grid()->text(row, 1), codes.at(row - 1)) << row;
        // Column 2 holds the description, padded with blanks, then the mandatory flag; D2's null
        // flag reads N.
        EXPECT_TRUE(f.grid()->text(1, 2).startsWith(QStringLiteral("12th Marks Card   ")));
        EXPECT_TRUE(f.grid()->text(1, 2).endsWith(QStringLiteral(" Y")));
        EXPECT_TRUE(f.grid()->text(2, 2).endsWith(QStringLiteral(" N"))) << "a null flag reads as N";
        EXPECT_EQ(f.grid()->text(2, 3), QStringLiteral("N"));
        EXPECT_EQ(f.grid()->text(2, 4), QStringLiteral("to follow"));
        // The D instrument is the second-last row. Its description lists type, number, the date
        // day first, bank and amount, and under BRC its status comes preset to Y.
        const int draft = int(codes.size()) - 1;
        EXPECT_EQ(f.grid()->text(draft, 2), QStringLiteral("D, 123456, 01/06/2024, SBI - State Bank, 140000"));
        EXPECT_EQ(f.grid()->text(draft + 1, 2), QStringLiteral("U, 000000, 01/06/2024, UPI - UPI, 500"));
        EXPECT_EQ(f.grid()->text(draft, 3), casual ? QStringLiteral("Y") : QString());
    }
}

// Covers the candidate handed over through the form's tag, key filtering in each kind of box,
// marks checked at key release, and the View button's handler.
TEST_F(VerificationTest, HandOffTypingFiltersAndMarksKeys)
{
    addCandidate("A1", "K1");
    inRound("TFW");
    MessageRecorder messages;
    Form f{formContext()};
    // The tag carries the test id, then the application number, separated by a comma; activation
    // looks that candidate up.
    f.form.setTag(QStringLiteral("K1,A1"));
    f.form.formActivate();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    EXPECT_EQ(f.text(2)->text(), QStringLiteral("LOADED NAME"));
    // A fuller description is the reason text that goes with the assertion.
    EXPECT_FALSE(f.combo(0)->isEnabled()) << "the category stays as registered under TFW";
    EXPECT_EQ(f.combo(0)->currentText().left(13), QStringLiteral("General Merit"));

    // A tag with neither identifier gives the enter-an-identifier notice on activation.
    f.form.setTag(QStringLiteral(","));
    f.form.formActivate();
    EXPECT_EQ(messages.texts().value(0), QStringLiteral("Application / KESTO Id. should be entered"));
    messages.clear();

    struct Case {
        const char* name;
        int board;
        int box;
        QString typed;
        bool release;
        QString shown;
    };
    // The application number is upper-cased, and apostrophes become backticks there and in the
    // name. Marks and percentile boxes drop letters and signs. A board's maximum box is read-only,
    // so a typed 5 leaves 100. Under Others a maximum keeps "9a" until the key is released, when a
    // box ending in a letter is emptied.
    const std::array cases = {
        Case{"application number upper-cased", 0, 0, "ab1'", true, "AB1`"},
        Case{"name keeps its case, apostrophe replaced", 0, 2, "d'souza", true, "d`souza"},
        Case{"marks take digits and a point", 0, 12, "7x8-.5", true, "78.5"},
        Case{"percentile takes digits and a point", 0, 20, "9a9.1", true, "99.1"},
        Case{"maximum of a board is locked", 0, 22, "5", true, "100"},
        Case{"maximum under Others takes a letter", 1, 22, "9a", false, "9a"},
        Case{"maximum ending in a letter emptied at the key release", 1, 22, "9a", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.combo(2)->setCurrentIndex(c.board);
        // Under Others every box starts empty; under a board the maximum box 22 keeps the board's
        // 100, which the locked case expects to see unchanged.
        if (c.board == 1)
            f.text(c.box)->clear();
        else if (c.box != 22)
            f.text(c.box)->clear();
        test::sendKeys(f.text(c.box), c.typed, c.release);
        EXPECT_EQ(f.text(c.box)->text(), c.shown);
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    // A key typed into the application number box empties the test id, so a stale test id cannot
    // pair with a new number.
    f.text(1)->setText(QStringLiteral("K1"));
    test::sendKeys(f.text(0), QStringLiteral("Z"));
    EXPECT_TRUE(f.text(1)->text().isEmpty()) << "typing into the application number empties the test id";

    // Released keys run the rules: 101 against a maximum of 100 is refused at the third key.
    f.combo(2)->setCurrentIndex(0);
    EXPECT_TRUE(f.text(22)->isReadOnly());
    f.text(12)->clear();
    messages.clear();
    // After 1 and 10 the mark is within 100. The third key makes 101, which is refused, emptied
    // and reported once.
    test::sendKeys(f.text(12), QStringLiteral("101"));
    EXPECT_TRUE(f.text(12)->text().isEmpty());
    EXPECT_EQ(messages.texts(), QStringList{"Physics marks cannot be more than the maximum marks (100)!!"});
    test::sendKeys(f.text(12), QStringLiteral("95"));
    test::sendKeys(f.text(13), QStringLiteral("95"));
    test::sendKeys(f.text(14), QStringLiteral("95"));
    // 95 in each PCM box gives 285 of 300 = 95.00.
    EXPECT_EQ(f.text(19)->text(), QStringLiteral("95.00"));
    EXPECT_TRUE(f.cmd(0)->isEnabled()) << "95 passes the TFW minimum of 90";
    EXPECT_FALSE(f.chk(1)->isChecked()) << "no scholarship under TFW";

    QString viewed;
    // The first click comes before onView is set. The second, with A1 and K1 in the boxes, hands
    // both to the handler.
    f.cmd(2)->click();
    f.form.onView = [&](const QString& appNo, const QString& testId) { viewed = appNo + QLatin1Char('|') + testId; };
    f.text(0)->setText(QStringLiteral("A1"));
    f.text(1)->setText(QStringLiteral("K1"));
    f.cmd(2)->click();
    EXPECT_EQ(viewed, QStringLiteral("A1|K1"));
}

// A status cell is checked as the cursor leaves it. A refusal empties the cell and puts the cursor
// back on that row's status column.
TEST_F(VerificationTest, GridStatusIsCheckedOnLeavingTheCell)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    struct Case {
        const char* name;
        QString typed;
        int row;
        int col;
        int newRow;
        int newCol;
        bool refused;
    };
    // Y, N or empty pass a move down. A lower-case y is refused going down but let through going
    // up. Any value but an empty one is refused going right; "N " is refused for its blank; the
    // remarks column takes anything.
    const std::array cases = {
        Case{"Y moving down", "Y", 1, 3, 2, 3, false},
        Case{"empty moving down", "", 1, 3, 2, 3, false},
        Case{"lower-case y moving down", "y", 1, 3, 2, 3, true},
        Case{"lower-case y moving up", "y", 2, 3, 1, 3, false},
        Case{"invalid moving right", "X", 2, 3, 2, 4, true},
        Case{"N with a blank", "N ", 2, 3, 3, 3, true},
        Case{"remarks column is free", "x", 2, 4, 3, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.grid()->setActiveCell(c.row, c.col);
        f.grid()->setText(c.row, c.col, c.typed);
        // Cleared after the typing so that only the move's message is counted.
        messages.clear();
        f.grid()->setActiveCell(c.newRow, c.newCol);
        EXPECT_EQ(messages.texts(),
                  c.refused ? QStringList{"Invalid Status. Enter Y or N"} : QStringList{});
        if (c.refused) {
            EXPECT_TRUE(f.grid()->text(c.row, c.col).isEmpty());
            EXPECT_EQ(f.grid()->activeRow(), c.row);
            EXPECT_EQ(f.grid()->activeCol(), 3);
        }
    }
}

// After a look-up the statuses are typed straight into the grid's current cell, whatever box the
// look-up was started from.
TEST_F(VerificationTest, AfterALookUpTheStatusesAreTypedIntoTheGrid)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    for (const int from : {0, 1}) {
        SCOPED_TRACE(from == 0 ? "from App. no." : "from KESTO Id.");
        // Clear runs between the two starting boxes so that each look-up starts from an empty
        // form.
        f.form.clear();
        f.text(from)->setFocus(Qt::OtherFocusReason);
        f.text(0)->setText(QStringLiteral("A1"));
        f.form.lookUp(from);
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        EXPECT_EQ(QApplication::focusWidget(), f.grid());
        EXPECT_EQ(f.grid()->activeRow(), 1);
        EXPECT_EQ(f.grid()->activeCol(), 3);
        // The key goes to whatever widget holds the focus, so a status typed elsewhere fails the
        // check that follows.
        test::typeKeys(QApplication::focusWidget(), QStringLiteral("N"));
        test::pressKey(QApplication::focusWidget(), Qt::Key_Return);
        // The cell takes in its editor's text once the key is handled.
        EXPECT_TRUE(test::waitFor([&] { return f.grid()->text(1, 3) == QLatin1String("N"); }))
            << "the status typed went elsewhere";
        // The look-up fills in the test id although it was started from the application number.
        EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    }
}

// Submit's key pressed while a status is still being typed files what the cell shows, after the
// cell's own check.
TEST_F(VerificationTest, SubmitsKeyInsideAStatusCellFilesWhatTheCellShows)
{
    struct Case {
        const char* name;
        const char* typed;
        QStringList messages;
        const char* filed; // the document's status on record, or nullptr when nothing is filed
    };
    const std::array cases = {
        Case{"status changed", "N", {kCompleted}, "N"},
        Case{"status that is none", "X", {"Invalid Status. Enter Y or N"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh A1, because the first one files documents and a stamp.
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        test::readyToSubmit(f, QStringLiteral("A1"));
        SpreadGrid* grid = f.grid();
        grid->setFocus(Qt::OtherFocusReason);
        grid->setActiveCell(2, 3);
        // The model counts rows and columns from 0, so index(1, 2) is the grid's row 2, column 3,
        // D2's status, the same cell setActiveCell(2, 3) names.
        grid->edit(grid->model()->index(1, 2));
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(1, 2)));
        ASSERT_NE(editor, nullptr);
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
        test::typeKeys(editor, QLatin1String(c.typed));
        // Alt+S in the open editor runs the cell's own check first, so an X refuses with the
        // status message and files nothing, leaving the cursor on the cell.
        test::pressKey(editor, Qt::Key_S, Qt::AltModifier);
        // waitFor polls until a message has been recorded, and fails when none comes.
        ASSERT_TRUE(test::waitFor([&] { return !messages.texts().isEmpty(); })) << "Submit never ran";
        EXPECT_EQ(messages.texts(), c.messages);
        if (c.filed) {
            EXPECT_EQ(value("select fstatus from studdoc where fdoccode = 'D2'"), QLatin1String(c.filed));
        } else {
            EXPECT_EQ(count("select count(*) from studdoc"), 0);
            EXPECT_TRUE(record("A1", "fverifydate").isEmpty());
            EXPECT_EQ(grid->activeRow(), 2);
            EXPECT_EQ(grid->activeCol(), 3);
        }
    }
}

namespace {

// Collects every Qt log text while keepQtMessage is installed, so a test can require that none
// were logged.
QStringList g_qtMessages;

// Appends the text and ignores the message type and context.
void keepQtMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_qtMessages << text;
}

} // namespace

// Enter in a status cell takes the status in at once, also on the last row, where Enter leaves
// the grid for the marks: the editor is closed once, and never again by a late commit.
TEST_F(VerificationTest, EnterInAStatusCellTakesItInOnce)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    SpreadGrid* grid = f.lookUpDocuments(QStringLiteral("A1"));
    // rowCount is the number of the last row, since rows count from 1.
    const int last = grid->rowCount();
    struct Case {
        const char* name;
        int row;
        const char* focus; // where the focus is afterwards
    };
    // Enter on the first row keeps the focus in the grid; on the last row it moves on to the
    // physics box, text(12).
    const std::array cases = {Case{"first row", 1, "spread"}, Case{"last row", last, "text(12)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grid->setFocus(Qt::OtherFocusReason);
        grid->setActiveCell(c.row, 3);
        g_qtMessages.clear();
        // The handler in place before is kept and restored once the events have run.
        const QtMessageHandler previous = qInstallMessageHandler(keepQtMessage);
        test::typeKeys(grid, QStringLiteral("N"));
        test::pressKey(QApplication::focusWidget(), Qt::Key_Return);
        // Read straight after Enter, before any event is processed, to show that the status is
        // taken in at once; the two processEvents calls then let any late commit run, which must
        // neither change the cell nor log a message.
        const QString taken = grid->text(c.row, 3);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous);
        EXPECT_EQ(taken, QStringLiteral("N"));
        EXPECT_EQ(grid->text(c.row, 3), QStringLiteral("N"));
        EXPECT_TRUE(g_qtMessages.isEmpty()) << g_qtMessages.join(u'|').toStdString();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.focus));
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

// A status typed and then a move past the grid's edge (Down on the last row, Up on the first):
// the cursor stays, but the typing ends as any move ends it, so the next key starts the cell
// afresh instead of being added to the status; going down the status is checked as a move down
// checks it.
TEST_F(VerificationTest, AMovePastTheGridsEdgeEndsTheStatusTyped)
{
    const QString invalid = QStringLiteral("Invalid Status. Enter Y or N");
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    SpreadGrid* grid = f.lookUpDocuments(QStringLiteral("A1"));
    struct Case {
        const char* name;
        int row;
        int key;
        const char* typed;
        QStringList messages; // on the move
        const char* kept;     // the cell's text after the move
    };
    const std::array cases = {
        Case{"Down on the last row", grid->rowCount(), Qt::Key_Down, "Y", {}, "Y"},
        Case{"Page Down on the last row", grid->rowCount(), Qt::Key_PageDown, "N", {}, "N"},
        Case{"Down on the last row after a status that is none", grid->rowCount(), Qt::Key_Down, "y", {invalid}, ""},
        Case{"Up on the first row", 1, Qt::Key_Up, "Y", {}, "Y"},
    };
    // A cell is being edited while an index widget exists at model row row - 1, column 2, the
    // 0-based address of its status.
    const auto editing = [&](int row) { return grid->indexWidget(grid->model()->index(row - 1, 2)) != nullptr; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first, so the kept text comes from this case alone.
        grid->setText(c.row, 3, QString());
        grid->setFocus(Qt::OtherFocusReason);
        grid->setActiveCell(c.row, 3);
        messages.clear();
        // The first key opens the cell's editor, which takes the keys after it.
        test::typeAtFocus(c.typed);
        ASSERT_TRUE(editing(c.row)) << "typing opened no editor";
        // keyAtFocus sends the move key to whatever holds the focus, the cell's editor here.
        test::keyAtFocus(c.key);
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_FALSE(editing(c.row)) << "the cell is still being typed in";
        EXPECT_EQ(grid->text(c.row, 3), QLatin1String(c.kept));
        EXPECT_EQ(grid->activeRow(), c.row);
        EXPECT_EQ(grid->activeCol(), 3);

        // The next key is a status of its own.
        messages.clear();
        test::typeAtFocus("N");
        test::keyAtFocus(c.key);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        EXPECT_FALSE(editing(c.row));
        EXPECT_EQ(grid->text(c.row, 3), QStringLiteral("N"));
    }
}

// Each case spoils one thing in a complete entry and expects a refusal with its message and focus,
// and nothing filed. A last Submit shows which omissions are allowed.
TEST_F(VerificationTest, SubmitChecksRefuseBeforeAnyWrite)
{
    addCandidate("A1", "K1");
    // The grid lists D1, D2 and D5, then this D instrument as row 4 and the U instrument as row 5.
    addInstrument("A1", "K1", "D", "123456", "SBI - State Bank", 140000);
    addInstrument("A1", "K1", "U", "000000", "UPI - UPI", 500);
    struct Case {
        const char* name;
        std::function<void(Form&)> change;
        QString message;
        QString focus;
    };
    const QString combination = QStringLiteral(
        "Only Chemistry & Mathematics or Chemistry & Biology or Mathematics & Others marks need to be entered!!");
    const QString status = QStringLiteral("Status Should be Y - Documents Received, N - Not Received");
    // A physics or chemistry mark of 0.5 counts as missing, and four subjects break the
    // combination rule. A status must be Y or N in upper case. D1 and the first instrument, row 4,
    // are mandatory. In "rows tested in order", row 1's mandatory N is reported before row 2's
    // empty status.
    const std::array cases = {
        Case{"no identifiers", [](Form& f) { f.text(0)->clear(); f.text(1)->clear(); },
             "Enter Application / KESTO Id. for Verification", "text(0)"},
        Case{"blank name", [](Form& f) { f.text(2)->setText("  "); }, "Student name should be entered", "text(2)"},
        Case{"no father", [](Form& f) { f.text(4)->clear(); }, "Father name should be entered", "text(4)"},
        Case{"untouched date", [](Form& f) { f.dob()->clear(); }, "Date of birth should be entered", "mskdt(0)"},
        Case{"date typed in part", [](Form& f) { f.dob()->setText("12/0"); }, "Invalid date format", "mskdt(0)"},
        Case{"31 February", [](Form& f) { f.dob()->setText("31/02/2005"); }, "Invalid date format", "mskdt(0)"},
        Case{"year 1900", [](Form& f) { f.dob()->setText("01/01/1900"); }, "Invalid date format", "mskdt(0)"},
        Case{"no gender", [](Form& f) { f.combo(1)->setCurrentIndex(-1); }, "Gender should be selected", "cmb(1)"},
        Case{"no category", [](Form& f) { f.combo(0)->setCurrentIndex(-1); }, "Category should be selected", "cmb(0)"},
        Case{"physics 0.5", [](Form& f) { f.marks(12, "0.5"); }, "Physics marks is mandatory!!", "text(12)"},
        Case{"physics alone", [](Form& f) { f.marks(13, ""); f.marks(14, ""); },
             "Chemistry / Mathematics / Biology / Other Subject marks is mandatory!!", "text(14)"},
        Case{"chemistry 0.5 and other", [](Form& f) { f.marks(14, ""); f.marks(13, "0.5"); f.marks(16, "40"); },
             combination, "text(13)"},
        Case{"four subjects", [](Form& f) { f.marks(15, "50"); }, combination, "text(13)"},
        Case{"English 0", [](Form& f) { f.marks(17, "0"); }, "English Marks is Mandatory!!", "text(17)"},
        Case{"board changed after the marks",
             [](Form& f) {
                 // Others with a physics maximum of 80, under the 85 completeEntry typed.
                 f.combo(2)->setCurrentIndex(1);
                 f.text(22)->setText("80");
             },
             "Physics marks cannot be more than the maximum marks (80)!!", "text(12)"},
        Case{"document status empty", [](Form& f) { f.grid()->setText(2, 3, ""); }, status, "spread"},
        Case{"document status lower case", [](Form& f) { f.grid()->setText(2, 3, "y"); }, status, "spread"},
        Case{"mandatory document not received", [](Form& f) { f.grid()->setText(1, 3, "N"); },
             "12th Marks Card is Mandatory", "spread"},
        Case{"first instrument not received", [](Form& f) { f.grid()->setText(4, 3, "N"); }, "DD is Mandatory",
             "spread"},
        Case{"rows tested in order", [](Form& f) { f.grid()->setText(1, 3, "N"); f.grid()->setText(2, 3, ""); },
             "12th Marks Card is Mandatory", "spread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // expectSubmitRefused applies the change, runs Submit and checks the message and focused
        // control; expectNothingFiled then checks A1's rows.
        test::expectSubmitRefused(formContext(), c.change, c.message, c.focus);
        expectNothingFiled();
    }
    // The second instrument (row 5) and the optional D2 (row 2) marked N, with Verified unticked,
    // still file, as pending.
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.completeEntry();
    f.grid()->setText(5, 3, QStringLiteral("N"));
    f.grid()->setText(2, 3, QStringLiteral("N"));
    f.form.submit();
    EXPECT_EQ(messages.texts(), QStringList{kUpdated})
        << "a second instrument and an optional document may be missing";
}

// Files a full Submit for a candidate whose identifiers hold a quote and a backslash, then checks
// each student column, the stamp, the documents and the cleared form. Two later saves by another
// user must keep the first stamp.
TEST_F(VerificationTest, SubmitFilesCandidateStampAndDocuments)
{
    // The SQL literals below double the quote and the backslash to store A'1 and K\1, the same
    // texts the form sends bound as values.
    addCandidate("A'1", "K\\1");
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, famount) values "
         "(1, 'A''1', 'K\\\\1', 'D', '123456', '2024-06-01', 'SBI', 140000), "
         "(1, 'A''1', 'K\\\\1', 'U', '000000', '2024-06-01', 'UPI - UPI', 500)");
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A''1', 'K\\\\1', 'OLD', 'Y')");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A'1"));
    // Five rows: D1, D2, D5 and the two instruments.
    ASSERT_EQ(f.grid()->rowCount(), 5);
    f.text(2)->setText(QStringLiteral("Rávi O`Brien"));
    f.text(3)->setText(QStringLiteral("Méra"));
    // The blanks around the address are expected trimmed when filed.
    f.text(5)->setText(QStringLiteral("  f@example.org "));
    f.text(6)->setText(QStringLiteral("9000000001"));
    // The category is chosen by its text, and the code OBC is expected filed.
    f.combo(0)->setCurrentIndex(f.combo(0)->findText(QStringLiteral("Other Backward"), Qt::MatchStartsWith));
    f.completeEntry();
    // Mathematics 72.5 gives PCM 85 + 60 + 72.5 = 217.5 of 300, filed as 217.50 and 72.50.
    f.marks(14, QStringLiteral("72.5"));
    f.grid()->setText(2, 3, QStringLiteral("N"));
    f.grid()->setText(2, 4, QStringLiteral(" O'Neil's letter "));
    f.chk(0)->setChecked(true);
    // chk(0) is Staff Category and chk(9) is Verified.
    f.chk(9)->setChecked(true);
    f.form.submit();
    ASSERT_EQ(messages.texts(), QStringList{kCompleted});
    EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Information);

    const DbRow row = db().queryOne(QStringLiteral("select * from student where app_no = 'A''1'"));
    // Biology and other subjects have no marks, so their maxima are filed as 0.00 although the
    // board gives 100. Unticked Non IT Only is the empty text, and the percentile 0.
    const std::array<std::pair<const char*, QString>, 26> expected = {{
        {"fname", "Rávi O`Brien"}, {"fmotname", "Méra"},   {"fgender", "Male"},    {"fdob", "2005-03-12"},
        {"fcatcode", "OBC"},       {"fph", "No"},          {"flowincome", "Yes"},  {"femail", "f@example.org"},
        {"fmobile", "9000000001"}, {"fphmax", "100.00"},   {"fchmax", "100.00"},   {"fmtmax", "100.00"},
        {"fbimax", "0.00"},        {"fotmax", "0.00"},     {"fenmax", "100.00"},   {"fphsec", "85.00"},
        {"fchsec", "60.00"},       {"fmtsec", "72.50"},    {"fbisec", "0.00"},     {"fensec", "55.00"},
        {"fpcmsec", "217.50"},     {"fpcmper", "72.50"},   {"fnonit", ""},         {"fjeeper", "0.0000000"},
        {"fverify", "T"},          {"fregister", "T"},
    }};
    for (const auto& [column, v] : expected)
        EXPECT_EQ(row.value(QLatin1String(column)), v) << column;
    EXPECT_FALSE(row.isNull("fnonit")) << "Non IT Only unticked is the empty text";
    EXPECT_FALSE(record("A'1", "fverifydate").isEmpty());
    EXPECT_EQ(record("A'1", "fverifyuser"), QStringLiteral("OPER"));
    // The stamp names the terminal's user and terminal.
    EXPECT_EQ(record("A'1", "fverifyterm"), QStringLiteral("COUNTER 1"));

    const DbRows docs = db().query(
        QStringLiteral("select fappno, fexamregno, fdoccode, fstatus, fdocremarks from studdoc order by fdoccode"));
    // The old OLD row is gone; the five grid rows are filed, instruments under codes 30 and 31,
    // with D2's remarks trimmed.
    ASSERT_EQ(docs.size(), 5u) << "the old rows are replaced by the grid's five";
    const std::array<std::array<const char*, 3>, 5> rows = {{{"30", "Y", ""},
                                                             {"31", "Y", ""},
                                                             {"D1", "Y", ""},
                                                             {"D2", "N", "O'Neil's letter"},
                                                             {"D5", "Y", ""}}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(docs[i].value("fappno"), QStringLiteral("A'1"));
        EXPECT_EQ(docs[i].value("fexamregno"), QStringLiteral("K\\1"));
        EXPECT_EQ(docs[i].value("fdoccode"), QLatin1String(rows[i][0]));
        EXPECT_EQ(docs[i].value("fstatus"), QLatin1String(rows[i][1]));
        EXPECT_EQ(docs[i].value("fdocremarks"), QLatin1String(rows[i][2]));
    }

    // After the completion the identifier box is empty, Verified unticked, the grid back to one
    // row and the focus in the application number box.
    EXPECT_TRUE(f.text(0)->text().isEmpty());
    EXPECT_FALSE(f.chk(9)->isChecked());
    EXPECT_EQ(f.grid()->rowCount(), 1);
    EXPECT_EQ(QApplication::focusWidget(), f.text(0));

    // Saved again, verified or not, by another user: the first stamp stays.
    const QString firstStamp = record("A'1", "fverifydate");
    terminal.user = QStringLiteral("SECOND");
    // A save with Verified unticked after a completed one still shows kUpdated but leaves fverify
    // at T.
    for (const bool verified : {true, false}) {
        SCOPED_TRACE(verified);
        messages.clear();
        // A completed Submit leaves no board chosen; the operator picks it again.
        f.combo(2)->setCurrentIndex(0);
        f.lookUp(QStringLiteral("A'1"));
        EXPECT_EQ(f.status(), QStringLiteral("Verification already Completed"));
        f.completeEntry();
        f.chk(9)->setChecked(verified);
        f.form.submit();
        EXPECT_EQ(messages.texts(),
                  QStringList{verified ? kCompleted : kUpdated});
        EXPECT_EQ(record("A'1", "fverifyuser"), QStringLiteral("OPER"));
        EXPECT_EQ(record("A'1", "fverifydate"), firstStamp);
        EXPECT_EQ(student("A'1", "fverify"), QStringLiteral("T"));
    }
}

// Marks filed against a board with maxima of 200 must come back as filed after the first board
// returns to the screen, survive key releases and a second Submit, and be measured against the
// board on screen only once changed.
TEST_F(VerificationTest, FiledMarksComeBackAsFiledAndASecondSubmitKeepsThem)
{
    // A board giving every subject a maximum of 200, third in the list, index 2.
    exec("insert into masstate(fstatename, forder, fphmax, fchmax, fmtmax, fbimax, fotmax, fenmax) values "
         "('Central Board', 3, 200, 200, 200, 200, 200, 200)");
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.combo(2)->setCurrentIndex(2);
    // 180 in each PCM box against 200 gives 540 of 600 = 90.00; English gets 150.
    for (const int box : {12, 13, 14})
        test::sendKeys(f.text(box), QStringLiteral("180"));
    test::sendKeys(f.text(17), QStringLiteral("150"));
    for (int row = 1; row <= f.grid()->rowCount(); ++row)
        f.grid()->setText(row, 3, QStringLiteral("Y"));
    f.chk(9)->setChecked(true);
    f.form.submit();
    ASSERT_EQ(messages.texts(), QStringList{kCompleted});
    ASSERT_EQ(student("A1", "fpcmper"), QStringLiteral("90.00"));
    ASSERT_EQ(student("A1", "fph"), QStringLiteral("Yes"));

    // Another activation puts the first board (maxima 100) on screen; the filed marks are not
    // measured against it, nor against the stored 100s that only say a subject has marks.
    f.form.formActivate();
    messages.clear();
    f.lookUp(QStringLiteral("A1"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.status(), QStringLiteral("Verification already Completed"));
    // Biology and other show 0; the total is 540, and the percentage reads 90.00 as filed.
    const std::array<const char*, 6> secured = {"180", "180", "180", "0", "0", "150"};
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(f.text(12 + s)->text(), QLatin1String(secured[size_t(s)])) << s;
    EXPECT_EQ(f.text(18)->text(), QStringLiteral("540"));
    EXPECT_EQ(f.text(19)->text(), QStringLiteral("90.00"));
    EXPECT_TRUE(f.text(28)->text().isEmpty()) << "the maxima the marks were filed against are not known";
    EXPECT_EQ(f.form.findChild<QLabel*>(QStringLiteral("lbs(5)"))->text(), QStringLiteral(" Total (PCM)"));
    EXPECT_TRUE(f.cmd(0)->isEnabled()) << "90.00 passes the GEN minimum of 50";
    EXPECT_TRUE(f.chk(1)->isChecked());

    // Moving through the marks boxes changes nothing and warns of nothing.
    for (const int box : {22, 12, 23, 13, 24, 14, 25, 15, 26, 16, 27, 17, 20}) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(f.text(box), &up);
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.text(12)->text(), QStringLiteral("180"));
    EXPECT_EQ(f.text(19)->text(), QStringLiteral("90.00"));

    // Saved again as shown, nothing the operator left alone changes.
    f.form.submit();
    EXPECT_EQ(messages.texts(), QStringList{kCompleted});
    EXPECT_EQ(student("A1", "fpcmper"), QStringLiteral("90.00"));
    EXPECT_EQ(student("A1", "fpcmsec"), QStringLiteral("540.00"));
    EXPECT_EQ(student("A1", "fph"), QStringLiteral("Yes"));
    EXPECT_EQ(student("A1", "fphsec"), QStringLiteral("180.00"));

    // A changed mark is measured against the board on screen again.
    f.lookUp(QStringLiteral("A1"));
    messages.clear();
    f.combo(2)->setCurrentIndex(0);
    // The box still holds 180, so the key 5 makes 1805, above board 0's 100, which is emptied and
    // reported.
    test::sendKeys(f.text(12), QStringLiteral("5"));
    EXPECT_TRUE(f.text(12)->text().isEmpty());
    EXPECT_EQ(messages.texts(), QStringList{"Physics marks cannot be more than the maximum marks (100)!!"});
    // Back on the board of 200s, 190 typed into the emptied physics box gives 190 + 180 + 180 =
    // 550 of 600 = 91.67.
    f.combo(2)->setCurrentIndex(2);
    messages.clear();
    test::sendKeys(f.text(12), QStringLiteral("190"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.text(19)->text(), QStringLiteral("91.67"));
}

// A look-up with no board chosen and no maxima keeps the stored marks but gives no percentage and
// a closed gate; choosing a board and releasing a key opens it.
TEST_F(VerificationTest, LookUpOfMarksWithoutMaximaKeepsThemAndSubmitClosed)
{
    addCandidate("A1", "K1");
    setStudent("A1", "fphsec", 80);
    setStudent("A1", "fchsec", 70);
    setStudent("A1", "fmtsec", 90);
    setStudent("A1", "fensec", 60);
    MessageRecorder messages;
    Form f{formContext()};
    f.form.clear();
    // Clear leaves the first board chosen; a list without a board chosen gives no maxima.
    EXPECT_EQ(f.combo(2)->currentIndex(), 0);
    // No board chosen and the maxima emptied by hand, so the look-up finds nothing to measure
    // against.
    f.combo(2)->setCurrentIndex(-1);
    for (int box = 22; box <= 27; ++box)
        f.text(box)->clear();
    f.lookUp(QStringLiteral("A1"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.text(12)->text(), QStringLiteral("80")) << "a loaded mark is not emptied";
    EXPECT_EQ(f.text(17)->text(), QStringLiteral("60"));
    EXPECT_TRUE(f.text(22)->text().isEmpty());
    // The total is 80 + 70 + 90 = 240 and its maximum 0, so no percentage is shown.
    EXPECT_EQ(f.text(18)->text(), QStringLiteral("240"));
    EXPECT_EQ(f.text(28)->text(), QStringLiteral("0"));
    EXPECT_TRUE(f.text(19)->text().isEmpty());
    EXPECT_FALSE(f.cmd(0)->isEnabled()) << "no maxima, so no percentage and nothing to file";
    EXPECT_FALSE(f.chk(1)->isChecked());

    // A board chosen and a key released in a marks box open it again.
    f.combo(2)->setCurrentIndex(0);
    // Board 0 gives maxima of 100, and the release in the English box recomputes: 240 of 300 =
    // 80.00.
    f.form.marksKeyUp(17);
    EXPECT_EQ(f.text(19)->text(), QStringLiteral("80.00"));
    EXPECT_TRUE(f.cmd(0)->isEnabled());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// A Submit without the Verified tick, under GEN and then under BRC, files marks but neither flag
// nor stamp.
TEST_F(VerificationTest, PendingSaveAndCasualRound)
{
    addCandidate("A1", "K1");
    // An old document row, which the GEN save is expected to replace.
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'OLD', 'Y')");
    // Both rounds use the same candidate: the GEN save replaces OLD with D1, D2 and D5, and the
    // BRC save must leave those rows alone.
    for (const char* round : {"GEN", "BRC"}) {
        SCOPED_TRACE(round);
        inRound(round);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A1"));
        f.completeEntry();
        f.form.submit();
        // completeEntry does not tick Verified, so each save is pending, shown with a warning
        // icon.
        EXPECT_EQ(messages.texts(), QStringList{kUpdated});
        EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
        EXPECT_EQ(student("A1", "fphsec"), QStringLiteral("85.00"));
        EXPECT_TRUE(student("A1", "fverify").isEmpty());
        EXPECT_TRUE(record("A1", "fverifydate").isEmpty());
    }
    EXPECT_EQ(value("select group_concat(fdoccode order by fdoccode) from studdoc"), QStringLiteral("D1,D2,D5"))
        << "the casual round left the GEN save's documents alone";
}

// Calls VerificationStore::verify after changes made before or after the look-up that read the
// candidate's version, then shows on a form that ADMIN gets both notices before the writes.
TEST_F(VerificationTest, RecheckRefusalsAndTheAdministratorsException)
{
    struct Case {
        const char* name;
        const char* section;
        std::function<void()> change;
        VerifyOutcome outcome;
        // written says whether verify should file the name and documents; allotted and feeReceived
        // are the flags expected in its result.
        bool written;
        bool allotted = false;
        bool feeReceived = false;
        // The change is made after the look-up read the candidate's version, not before it.
        bool sinceLookUp = false;
        // false when verify is to run with no looked-up version at all.
        bool lookedUp = true;
    };
    // Takes a copy of the case with the change moved to after the look-up.
    const auto since = [](Case c) {
        c.sinceLookUp = true;
        return c;
    };
    // Marks A1 verified and stamped by another user.
    const auto stamp = [] {
        setRecord("A1", "fverifydate", "2024-06-02 10:00:00");
        setRecord("A1", "fverifyuser", "OTHER");
        setStudent("A1", "fverify", "T");
    };
    // Changes before the look-up are part of the version; of those, another centre gives NotFound,
    // a cleared registered flag NotRegistered, and an allotment or fee receipt refuses operators.
    // Changes after the look-up to the stamp, marks, documents, instruments or suspension give
    // ChangedMeanwhile, but a hold flag does not. A section of lower-case admin is refused as an
    // operator's.
    const std::array cases = {
        Case{"current record", "A", [] {}, VerifyOutcome::Completed, true},
        Case{"never looked up", "A", [] {}, VerifyOutcome::ChangedMeanwhile, false, false, false, false, false},
        Case{"verified before the look-up", "A", stamp, VerifyOutcome::Completed, true},
        since({"verified at another terminal since", "A", stamp, VerifyOutcome::ChangedMeanwhile, false}),
        since({"marks filed at another terminal since", "A", [] { setStudent("A1", "fphsec", 90); },
               VerifyOutcome::ChangedMeanwhile, false}),
        since({"documents filed at another terminal since", "A",
               [] { exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'D1', 'N')"); },
               VerifyOutcome::ChangedMeanwhile, false}),
        since({"instrument added since", "A", [] { addInstrument("A1", "K1", "Q", "777", "SBI - State Bank", 10); },
               VerifyOutcome::ChangedMeanwhile, false}),
        since({"held at the pending list since", "A", [] { setStudent("A1", "fhold", "T"); },
               VerifyOutcome::Completed, true}),
        Case{"registered at the other centre", "A", [] { setRecord("A1", "fregplace", "Daravuved"); },
             VerifyOutcome::NotFound, false},
        Case{"registered flag cleared", "A", [] { setStudent("A1", "fregister", QVariant()); },
             VerifyOutcome::NotRegistered, false},
        Case{"allotted, operator", "A", [] { setRecord("A1", "fallotdate", "2024-06-02"); }, VerifyOutcome::Allotted,
             false, true},
        Case{"paid, operator", "A", [] { setRecord("A1", "frecdate", "2024-06-02"); }, VerifyOutcome::FeeReceived,
             false, false, true},
        Case{"paid, section admin in lower case", "admin", [] { setRecord("A1", "frecdate", "2024-06-02"); },
             VerifyOutcome::FeeReceived, false, false, true},
        Case{"allotted and paid, administrator", "ADMIN",
             [] {
                 setRecord("A1", "fallotdate", "2024-06-02");
                 setRecord("A1", "frecdate", "2024-06-03");
             },
             VerifyOutcome::Completed, true, true, true},
        since({"suspended since the look-up", "A", [] { setStudent("A1", "fsuspend", "T"); },
               VerifyOutcome::ChangedMeanwhile, false}),
    };
    VerificationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        // Reads the version a look-up would show, or gives the empty text for a case that was
        // never looked up.
        auto version = [&] { return c.lookedUp ? store.lookUp("A1", "K1", kRound).candidate.version : QString(); };
        QString lookedUp;
        if (c.sinceLookUp)
            lookedUp = version();
        c.change();
        if (!c.sinceLookUp)
            lookedUp = version();
        Verification e = test::verificationOfA1(kRound, lookedUp, QStringLiteral("OPER"), QStringLiteral("NEW NAME"));
        e.userSection = QLatin1String(c.section);
        // One document, D1 with Y; a written case leaves exactly D1Y in studdoc.
        e.documents = {{QStringLiteral("D1"), QStringLiteral("Y"), QString()}};
        // Read before verify: a written save keeps a user who stamped before, OTHER in "verified
        // before the look-up", and writes OPER only where there was none.
        const QString stampedBy = record("A1", "fverifyuser");
        const char* documents = "select ifnull(group_concat(concat(fdoccode, fstatus) order by fdoccode), '') from studdoc";
        const QString documentsBefore = value(documents);
        const VerifyResult result = store.verify(e);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.allotted, c.allotted);
        EXPECT_EQ(result.feeReceived, c.feeReceived);
        EXPECT_EQ(student("A1", "fname"), c.written ? QStringLiteral("NEW NAME") : QStringLiteral("LOADED NAME"));
        EXPECT_EQ(record("A1", "fverifyuser"), c.written && stampedBy.isEmpty() ? QStringLiteral("OPER") : stampedBy);
        EXPECT_EQ(value(documents), c.written ? QStringLiteral("D1Y") : documentsBefore);
    }

    // The administrator sees both notices, then the closing message.
    freshCandidate();
    setRecord("A1", "fallotdate", QStringLiteral("2024-06-02"));
    setRecord("A1", "frecdate", QStringLiteral("2024-06-03"));
    terminal.userSection = QStringLiteral("ADMIN");
    MessageRecorder recorder;
    Form f{formContext()};
    test::readyToSubmit(f, QStringLiteral("A1"));
    // What the database held when each message was shown: the warnings come before the writes.
    QStringList seen;
    // Each message is recorded with fverify as it stood then: both warnings while still empty, the
    // completion message after it is T.
    Messages::setHandler([&seen](QWidget*, const Messages::Request& request) {
        seen << request.text + QLatin1Char('|') + student("A1", "fverify");
        return Messages::Reply{};
    });
    f.form.submit();
    EXPECT_EQ(seen, (QStringList{"Seat allottment is already done!!|", "Fee already received!!|", kCompleted + "|T"}));
    EXPECT_EQ(student("A1", "fverify"), QStringLiteral("T"));
}

// A Submit stopped by a failing documents insert or a failing stamp must leave A1's marks, flag,
// stamp and old document as seeded.
TEST_F(VerificationTest, FailingStatementWritesNothing)
{
    addCandidate("A1", "K1");
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'OLD', 'Y')");
    const std::array<test::RefusedStatement, 2> statements = {{
        {"documents insert refused", "insert", "studdoc"},
        {"stamp refused", "update", "seatallot"},
    }};
    for (const test::RefusedStatement& statement : statements) {
        SCOPED_TRACE(statement.name);
        test::expectSubmitStoppedBy<Form>(formContext(), db(), statement, QStringLiteral("documents closed"));
        EXPECT_EQ(student("A1", "fphsec"), QString());
        EXPECT_TRUE(student("A1", "fverify").isEmpty());
        EXPECT_TRUE(record("A1", "fverifydate").isEmpty());
        EXPECT_EQ(value("select group_concat(fdoccode) from studdoc"), QStringLiteral("OLD"));
    }
}

// The server's id of a session that waits for a row lock, once one does; empty when none comes.
// The races below are ordered by that wait, not by a guessed delay.
QString lockWaiter(Db& watcher, const QString& except = QStringLiteral("0"),
                   const QString& statement = QStringLiteral("%for update"))
{
    // Polls up to 800 times, 25 ms apart, about 20 seconds, before giving up empty. except
    // excludes a session already handled, and statement is a LIKE pattern, by default any
    // statement ending in "for update".
    for (int tries = 0; tries < 800; ++tries) {
        // A locking statement that has not come back after a tenth of a second waits for a lock.
        const DbRows rows = watcher.query(
            QStringLiteral("select id from information_schema.processlist where db = database() and id <> ?"
                           " and id <> connection_id() and info like ? and time_ms > 100"),
            {except, statement});
        // Several waiters return the first the process list gives.
        if (!rows.empty())
            return rows.front().at(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
}

// A cancellation committed at another connection, either before Submit or while Submit waits for
// the record, must make the Submit refuse with kInvalid and file nothing.
TEST_F(VerificationTest, CancelledAtAnotherTerminalMeanwhileWritesNothing)
{
    addCandidate("A1", "K1");
    struct Case {
        const char* name;
        bool whileSubmitting;
    };
    const std::array cases = {
        Case{"before Submit", false},
        Case{"while Submit waits for the record", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared at the start of each case, because the first case leaves A1 cancelled.
        setRecord("A1", "fcanceldate", QVariant());
        MessageRecorder messages;
        Form f{formContext()};
        test::readyToSubmit(f, QStringLiteral("A1"));

        // Another connection holds an uncommitted cancellation, so it holds A1's seatallot row
        // locked.
        Db otherTerminal;
        otherTerminal.open(database().settings());
        otherTerminal.begin();
        otherTerminal.exec(QStringLiteral("update seatallot set fcanceldate = now(), fcancelremarks = "
                                          "'Registration Cancel' where fappno = 'A1'"));
        std::thread committer;
        QString waiter;
        if (c.whileSubmitting) {
            // Submit takes the record before it re-checks it, so it waits for the cancellation
            // and then finds the record cancelled.
            committer = std::thread([&] {
                Db watcher;
                watcher.open(database().settings());
                waiter = lockWaiter(watcher);
                otherTerminal.commit();
            });
        } else {
            // Committed at once, so Submit finds the record already cancelled.
            otherTerminal.commit();
        }
        f.form.submit();
        // Joined before the checks, so waiter is set and the commit has happened.
        if (committer.joinable())
            committer.join();
        if (c.whileSubmitting) {
            EXPECT_FALSE(waiter.isEmpty()) << "Submit never waited for the record";
        }
        EXPECT_EQ(messages.texts(), QStringList{kInvalid});
        expectNothingFiled();
    }
}

} // namespace

namespace {

// A connection lost once while Submit waits must run the whole Submit again and complete. Lost
// twice, it must show the network message and file nothing.
TEST_F(VerificationTest, LostConnectionRunsTheWholeSubmitOnceMore)
{
    struct Case {
        const char* name;
        int kills;
        QStringList messages;
        bool written;
    };
    const std::array cases = {
        Case{"lost once", 1, {kCompleted}, true},
        Case{"lost twice", 2, {"Check for Network Connection!!"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        test::readyToSubmit(f, QStringLiteral("A1"));

        // Holding the counselling record keeps Submit waiting for it, where the connection is
        // then killed from outside.
        Db holder;
        holder.open(database().settings());
        holder.begin();
        holder.exec(QStringLiteral("update seatallot set fcancelremarks = 'held' where fappno = 'A1'"));
        QString failure;
        // The thread finds the waiting Submit and kills its session; for two kills it waits for
        // the retry's session, skipping the killed id, and kills that too. It then rolls back the
        // holder so the last attempt can go on, and any failure is kept in failure with the holder
        // still released.
        std::thread killer([&] {
            try {
                Db admin;
                admin.open(database().settings());
                QString killed = QStringLiteral("0");
                for (int k = 0; k < c.kills; ++k) {
                    const QString id = lockWaiter(admin, killed);
                    if (id.isEmpty())
                        throw std::runtime_error("Submit never waited for the record");
                    admin.exec(QStringLiteral("kill ") + id);
                    killed = id;
                }
                holder.rollback();
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
                holder.rollback();
            }
        });
        f.form.submit();
        killer.join();
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(messages.texts(), c.messages);
        // A completed Submit files D1, D2 and D5, A1's three documents under GEN.
        expectVerified(c.written, c.written ? 3 : 0);
        // The box is cleared after success, and kept after the network message so the operator can
        // submit again.
        EXPECT_EQ(f.text(0)->text(), c.written ? QString() : QStringLiteral("A1"));
    }
}

} // namespace

namespace {

// The link breaks at Submit's commit, after the server kept it (its answer lost) or before the
// commit reached it (rolled back): the operator sees the ordinary message and the verification
// stands once, never a lost-connection box over a write that was kept.
TEST_F(VerificationTest, ACommitWhoseAnswerWasLostShowsWhatTheServerKept)
{
    // kept means the server committed and only the answer was lost; otherwise the link is cut
    // before the commit reaches it.
    struct Case {
        const char* name;
        bool kept;
        bool verified;
        QStringList messages;
    };
    const std::array cases = {
        Case{"verified, kept", true, true, {kCompleted}},
        Case{"verified, rolled back", false, true, {kCompleted}},
        Case{"documents only, kept", true, false, {kUpdated}},
        Case{"documents only, rolled back", false, false, {kUpdated}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        // The third argument is the Verified tick, so the documents-only cases file without it.
        test::readyToSubmit(f, QStringLiteral("A1"), c.verified);
        // In all four cases the operator sees the ordinary message and the verification stands
        // once, with three documents.
        if (c.kept)
            connection.loseNextCommitAnswer();
        else
            connection.cutLinkBeforeNextCommit();
        f.form.submit();
        EXPECT_EQ(messages.texts(), c.messages);
        expectVerified(c.verified, 3);
    }
}

// The server kept the verification, its answer was lost, and before this terminal has reconnected
// to ask, another counter takes the candidate's next step: he seats him (he was waiting on the
// lock the verification let go at its commit), or, after a Submit of the documents only, takes
// his registration back or suspends him. The Submit was made: the operator is told so.
TEST_F(VerificationTest, AVerificationFollowedAtOnceByTheNextStageIsReportedKeptAfterALostCommitAnswer)
{
    // meanwhile holds the statements the other counter runs before this terminal reconnects.
    struct Case {
        const char* name;
        bool verified;
        std::vector<const char*> meanwhile;
    };
    const std::array cases = {
        Case{"seated",
             true,
             {"update seatallot set fallotdate = now(), fcollcode = 'C001' where fappno = 'A1'",
              "update student set fcollcode = 'C001' where app_no = 'A1'"}},
        Case{"seated and paid",
             true,
             {"update seatallot set fallotdate = now(), fcollcode = 'C001', frecdate = now(), frecno = '9'"
              " where fappno = 'A1'",
              "update student set fcollcode = 'C001', ffeepaid = 'T' where app_no = 'A1'"}},
        Case{"documents only, registration taken back",
             false,
             {"update student set fregister = null where app_no = 'A1'",
              "update seatallot set fcanceldate = now(), fcanceluser = 'ADMIN', fcancelterm = 'T9',"
              " fcancelremarks = 'Registration Cancel' where fappno = 'A1'"}},
        Case{"documents only, suspended", false, {"update student set fsuspend = 'T' where app_no = 'A1'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        test::readyToSubmit(f, QStringLiteral("A1"), c.verified);
        {
            // The next step lands at the reconnect's first statement.
            const test::LostCommitAnswer nextStep(connection, [&] {
                for (const char* sql : c.meanwhile)
                    exec(sql);
            });
            f.form.submit();
            // ran shows the next stage really happened before the Submit finished.
            ASSERT_TRUE(nextStep.ran());
        }
        EXPECT_EQ(messages.texts(), QStringList{c.verified ? kCompleted : kUpdated});
        expectVerified(c.verified, 3);
    }
}

// After a refused look-up the grid's status check must still run, so a lower-case y left behind is
// refused on leaving the cell.
TEST_F(VerificationTest, GridStatusIsCheckedAgainAfterARefusedLookUp)
{
    addCandidate("A1", "K1");
    addCandidate("A6", "K6");
    setStudent("A6", "fsuspend", QStringLiteral("T"));
    struct Case {
        const char* name;
        QString appNo;
    };
    const std::array cases = {
        Case{"unknown id", "ZZ9"},
        Case{"suspended candidate", "A6"},
        Case{"no identifiers", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        // The first look-up fills the grid, and clearing the test id lets the second look-up go by
        // the application number alone.
        f.lookUp(QStringLiteral("A1"));
        f.text(1)->clear();
        f.lookUp(c.appNo);
        // Each refused look-up shows exactly one message.
        ASSERT_EQ(messages.texts().size(), 1);
        messages.clear();
        f.grid()->setActiveCell(1, 3);
        f.grid()->setText(1, 3, QStringLiteral("y"));
        f.grid()->setActiveCell(1, 4);
        // The check puts the focus in the grid, which leaves the identifier box forward and
        // looks the refused candidate up once more.
        EXPECT_EQ(messages.texts().value(0), QStringLiteral("Invalid Status. Enter Y or N"));
    }
}

// A marks warning is shown once for the change that caused it, not again for the key releases of
// the message box, and again for a new change.
TEST_F(VerificationTest, AMarksWarningShowsOncePerChange)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    // Under Others the maxima are typed: 100 each for physics, chemistry, mathematics and English.
    f.combo(2)->setCurrentIndex(1); // Others: the maxima are typed
    for (const int box : {22, 23, 24, 27})
        test::sendKeys(f.text(box), QStringLiteral("100"));
    test::sendKeys(f.text(17), QStringLiteral("50"));
    test::sendKeys(f.text(12), QStringLiteral("90"));
    test::sendKeys(f.text(13), QStringLiteral("90"));
    // Physics' maximum lowered to 50 under its mark of 90 warns of nothing yet.
    f.text(22)->clear();
    test::sendKeys(f.text(22), QStringLiteral("50"));
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    const QString above100 = QStringLiteral("Percentage cannot be more than 100. Check the maximum marks!!");
    // Mathematics 90 makes 270 of 250, above 100, which gives one warning.
    test::sendKeys(f.text(14), QStringLiteral("90"));
    EXPECT_EQ(messages.texts(), QStringList{above100});
    // The Enter or Esc that closes the box is released in the marks box again.
    for (const int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(f.text(14), &up);
    }
    EXPECT_EQ(messages.texts(), QStringList{above100});
    // The gate stays closed while the percentage is above 100.
    EXPECT_FALSE(f.cmd(0)->isEnabled());
    // A new change warns again.
    f.text(14)->clear();
    // A new change, 95, warns again: 275 of 250.
    test::sendKeys(f.text(14), QStringLiteral("95"));
    EXPECT_EQ(messages.texts(), (QStringList{above100, above100}));

    // The same for a mark above its maximum, which is emptied.
    messages.clear();
    f.text(13)->clear();
    // Chemistry 101 over its maximum of 100 is emptied with one message, and the next Return
    // release does not repeat it.
    test::sendKeys(f.text(13), QStringLiteral("101"));
    EXPECT_EQ(messages.texts(), QStringList{"Chemistry marks cannot be more than the maximum marks (100)!!"});
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(f.text(13), &up);
    EXPECT_EQ(messages.texts().size(), 1);
}

// A look-up that finds no document masters empties the grid and closes the gate; a Submit still
// files nothing for that candidate.
TEST_F(VerificationTest, DocumentDetailsNotFoundEmptiesTheGridAndFilesNothing)
{
    addCandidate("A1", "K1");
    addCandidate("A2", "K2");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    // A1's grid holds D1, D2 and D5, with no instruments.
    ASSERT_EQ(f.grid()->rowCount(), 3);
    f.completeEntry();
    // The masters are removed before A2 is looked up, so A2's look-up finds no documents.
    exec("delete from masdoc");
    f.lookUp(QStringLiteral("A2"));
    EXPECT_EQ(messages.texts(), QStringList{"Document details not found"});
    EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
    EXPECT_EQ(f.grid()->rowCount(), 1);
    for (int col = 1; col <= 4; ++col)
        EXPECT_TRUE(f.grid()->text(1, col).isEmpty()) << col;
    EXPECT_FALSE(f.cmd(0)->isEnabled());

    // A key released in a marks box opens the gate again; the Submit still files nothing.
    f.completeEntry();
    ASSERT_TRUE(f.cmd(0)->isEnabled());
    messages.clear();
    f.form.submit();
    // The Submit is refused with kInvalid, and A2's name and the documents table stay as they
    // were.
    EXPECT_EQ(messages.texts(), QStringList{kInvalid});
    EXPECT_EQ(student("A2", "fname"), QStringLiteral("LOADED NAME"));
    EXPECT_EQ(count("select count(*) from studdoc"), 0);
}

// The board and category lists show their texts only, in forder. The category code is kept in the
// item data and filed from there.
TEST_F(VerificationTest, ListsShowTheirTextsAndKeepTheCodesOutOfSight)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    const std::array<std::pair<int, QStringList>, 2> lists = {
        {{2, {"State Board", "Others"}}, {0, {"General Merit", "Other Backward"}}}};
    for (const auto& [index, texts] : lists) {
        SCOPED_TRACE(index);
        QComboBox* list = f.combo(index);
        ASSERT_EQ(list->count(), texts.size());
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(list->itemText(i), texts.at(i));
    }
    // CodeTail with 10 takes the code back out of the item's data, OBC for the second item.
    EXPECT_EQ(CodeTail(f.combo(0)->itemData(1).toString(), 10), QStringLiteral("OBC"));
    f.lookUp(QStringLiteral("A1"));
    EXPECT_EQ(f.combo(0)->currentText(), QStringLiteral("General Merit"));
    f.combo(0)->setCurrentIndex(1);
    f.completeEntry();
    f.form.submit();
    // The code, not the text, is filed.
    EXPECT_EQ(student("A1", "fcatcode"), QStringLiteral("OBC"));
}

// Gender and category stay unselected, index -1, through activations until something selects them.
// A candidate without a stored gender clears the one shown before.
TEST_F(VerificationTest, GenderAndCategoryStayUnselectedUntilAValueSelectsThem)
{
    addCandidate("A1", "K1");
    addCandidate("A2", "K2");
    setStudent("A2", "fgender", QVariant());
    MessageRecorder messages;
    Form f{formContext()};
    EXPECT_EQ(f.combo(1)->currentIndex(), -1);
    EXPECT_EQ(f.combo(0)->currentIndex(), -1);
    f.form.formActivate();
    EXPECT_EQ(f.combo(1)->currentIndex(), -1) << "another activation selects nothing";
    EXPECT_EQ(f.combo(0)->currentIndex(), -1);

    // Index 2 is Transgender and index 1 Other Backward, and another activation must keep both.
    f.combo(1)->setCurrentIndex(2);
    f.combo(0)->setCurrentIndex(1);
    f.form.formActivate();
    EXPECT_EQ(f.combo(1)->currentText(), QStringLiteral("Transgender")) << "a chosen value stays";
    EXPECT_EQ(f.combo(0)->currentText(), QStringLiteral("Other Backward"));

    f.lookUp(QStringLiteral("A1"));
    EXPECT_EQ(f.combo(1)->currentText(), QStringLiteral("Male"));
    f.text(1)->clear();
    // A2 after A1: the gender goes back to unselected, so Submit is refused for it.
    f.lookUp(QStringLiteral("A2"));
    EXPECT_EQ(f.combo(1)->currentIndex(), -1) << "no gender of the candidate before";
    f.completeEntry();
    messages.clear();
    f.form.submit();
    EXPECT_EQ(messages.texts(), QStringList{"Gender should be selected"});
}

// A save through another connection after this form's look-up, whether a completed verification or
// a pending one, makes this form's Submit refuse and leaves the other save in place.
TEST_F(VerificationTest, ASecondTerminalsSubmitSinceTheLookUpRefusesThisOne)
{
    struct Case {
        const char* name;
        bool verified;
    };
    const std::array cases = {Case{"verified there", true}, Case{"saved there, still pending", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        test::readyToSubmit(f, QStringLiteral("A1"));

        Db otherConnection;
        otherConnection.open(database().settings());
        VerificationStore other(otherConnection);
        // The other connection looks A1 up after the form did and files at once, so its version is
        // current, while the form's is not.
        Verification e = test::verificationOfA1(kRound, other.lookUp("A1", "K1", kRound).candidate.version,
                                                QStringLiteral("OTHER"), QStringLiteral("OTHER NAME"));
        // Secured marks in subject order; physics 90 is what the checks below find filed.
        e.secured = {90, 90, 90, 0, 0, 60};
        e.verified = c.verified;
        e.documents = {{QStringLiteral("D1"), QStringLiteral("Y"), QString()}};
        ASSERT_EQ(other.verify(e).outcome, c.verified ? VerifyOutcome::Completed : VerifyOutcome::DocumentsUpdated);

        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{"The candidate was changed at another terminal. Nothing saved!!"});
        EXPECT_EQ(student("A1", "fname"), QStringLiteral("OTHER NAME"));
        EXPECT_EQ(student("A1", "fphsec"), QStringLiteral("90.00"));
        EXPECT_EQ(record("A1", "fverifyuser"), c.verified ? QStringLiteral("OTHER") : QString());
        EXPECT_EQ(value("select group_concat(fdoccode) from studdoc"), QStringLiteral("D1"));
        // The identifier is cleared, so the operator must look the candidate up again.
        EXPECT_TRUE(f.text(0)->text().isEmpty()) << "the operator looks the candidate up again";
    }
}

// Each identifier and contact box allows no more characters than its student column holds, and
// remarks up to 255 characters are filed while longer ones are refused.
TEST_F(VerificationTest, BoxesAndRemarksFitTheirColumns)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    struct Box {
        int index;
        const char* column;
    };
    // Box indexes with the student columns they are filed to.
    const std::array boxes = {Box{0, "app_no"},   Box{1, "fexamregno"}, Box{2, "fname"},   Box{4, "ffatname"},
                              Box{3, "fmotname"}, Box{5, "femail"},     Box{6, "fmobile"}, Box{7, "femails"},
                              Box{9, "fmobiles"}};
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.column);
        // The width comes from information_schema for the test database.
        const int width = value("select character_maximum_length from information_schema.columns where "
                                "table_schema = database() and table_name = 'student' and column_name = ?",
                                {QLatin1String(b.column)})
                              .toInt();
        ASSERT_GT(width, 0);
        EXPECT_LE(f.text(b.index)->maxLength(), width);
    }

    f.lookUp(QStringLiteral("A1"));
    // setCurrentCell and item count from 0, so (0, 3) is row 1's remarks column.
    f.grid()->setCurrentCell(0, 3);
    f.grid()->editItem(f.grid()->item(0, 3));
    auto* editor = f.grid()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 255);

    struct Case {
        int length;
        bool filed;
    };
    // Lengths around 255: 254 and 255 are filed, while 256 and 300 are refused, with the cursor
    // put on row 2, column 4, and nothing filed.
    const std::array cases = {Case{254, true}, Case{255, true}, Case{256, false}, Case{300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The stamp is cleared and the documents deleted in each round, so every Submit is a
        // pending one and the count starts at 0.
        setRecord("A1", "fverifydate", QVariant());
        exec("delete from studdoc");
        messages.clear();
        f.lookUp(QStringLiteral("A1"));
        f.completeEntry();
        f.grid()->setText(2, 4, QString(c.length, QLatin1Char('r')));
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{c.filed ? kUpdated
                                                        : QStringLiteral("Remarks cannot be more than 255 characters!!")});
        EXPECT_EQ(count("select count(*) from studdoc"), c.filed ? 3 : 0);
        if (!c.filed) {
            EXPECT_EQ(f.grid()->activeRow(), 2);
            EXPECT_EQ(f.grid()->activeCol(), 4);
        }
    }
}

// A registered name longer than the old 100-character boxes is shown whole, and a Submit that
// did not touch it files it unchanged.
TEST_F(VerificationTest, NamesAreShownAndFiledWhole)
{
    // Lengths around 100 and 200 characters.
    const std::array<int, 4> lengths = {100, 101, 199, 200};
    for (const int length : lengths) {
        SCOPED_TRACE(length);
        database().truncateAll();
        freshCandidate();
        // The last character differs from the rest, so a shortened text would lose it and fail the
        // comparison.
        const QString name = QString(length - 1, QLatin1Char('N')) + QLatin1Char('E');
        const QString father = QString(length - 1, QLatin1Char('F')) + QLatin1Char('R');
        const QString mother = QString(length - 1, QLatin1Char('M')) + QLatin1Char('O');
        setStudent("A1", "fname", name);
        setStudent("A1", "ffatname", father);
        setStudent("A1", "fmotname", mother);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A1"));
        EXPECT_EQ(f.text(2)->text(), name);
        EXPECT_EQ(f.text(4)->text(), father);
        EXPECT_EQ(f.text(3)->text(), mother);
        f.completeEntry();
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{kUpdated});
        EXPECT_EQ(student("A1", "fname"), name);
        EXPECT_EQ(student("A1", "ffatname"), father);
        EXPECT_EQ(student("A1", "fmotname"), mother);
    }
}

// A mark is digits with one decimal point at most: typing cannot make another, and a box that
// holds one anyway is refused at Submit instead of filing the number its start makes.
TEST_F(VerificationTest, AMalformedMarkIsRefused)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.text(12)->clear();
    // The second point is refused at its key, leaving 70.5.
    test::sendKeys(f.text(12), QStringLiteral("70..5"));
    EXPECT_EQ(f.text(12)->text(), QStringLiteral("70.5"));

    struct Case {
        const char* marks;
        bool filed;
    };
    // Set directly, two points or points alone are refused with "Marks should be a number!!" and
    // the focus goes to physics. "70." is filed as 70 and "70.25" as 70.25.
    const std::array cases = {Case{"70..5", false}, Case{"7.0.5", false}, Case{"..", false},
                              Case{"70.5", true},   Case{"70.", true},    Case{"70.25", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks);
        messages.clear();
        // Nulled in each round, so a refused case can show that nothing was filed.
        setStudent("A1", "fphsec", QVariant());
        f.lookUp(QStringLiteral("A1"));
        f.completeEntry();
        // As a paste or a stored value would put it, past the typing rules.
        f.text(12)->setText(QLatin1String(c.marks));
        f.form.submit();
        if (c.filed) {
            EXPECT_EQ(messages.texts(),
                      QStringList{kUpdated});
            EXPECT_EQ(student("A1", "fphsec").toDouble(), QString::fromLatin1(c.marks).toDouble());
        } else {
            EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Marks should be a number!!")});
            EXPECT_TRUE(student("A1", "fphsec").isEmpty());
            EXPECT_EQ(QApplication::focusWidget(), f.text(12));
        }
    }
}

// The next candidate after Clear finds the first board chosen, as after activation.
TEST_F(VerificationTest, TheBoardListIsReadyForTheNextCandidateAfterClear)
{
    addCandidate("A1", "K1");
    addCandidate("A2", "K2");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    ASSERT_EQ(f.combo(2)->currentIndex(), 0);
    // cmd(1) is Clear.
    f.cmd(1)->click();
    f.lookUp(QStringLiteral("A2"));
    EXPECT_EQ(f.combo(2)->currentIndex(), 0);
    EXPECT_TRUE(f.combo(2)->currentText().startsWith(QStringLiteral("State Board")));
    // Board 0 gives physics a maximum of 100, which is filed as 100.00.
    EXPECT_EQ(f.text(22)->text(), QStringLiteral("100"));
    f.completeEntry();
    f.form.submit();
    EXPECT_EQ(messages.texts(), QStringList{kUpdated});
    EXPECT_EQ(student("A2", "fphmax"), QStringLiteral("100.00"));
}

// Captions and headings in the form's bold font are read whole.
TEST_F(VerificationTest, CaptionsAndHeadingsShowWhole)
{
    MessageRecorder messages;
    Form f{formContext()};
    // The indexes of the lbs captions; each caption's text, measured in its own font, must fit
    // within its contents width.
    for (const int index : {7, 8, 10, 11, 12, 0, 1, 2, 9, 3, 4, 5, 6}) {
        auto* caption = f.form.findChild<QLabel*>(QStringLiteral("lbs(%1)").arg(index));
        ASSERT_NE(caption, nullptr) << index;
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->contentsRect().width())
            << caption->text().toStdString();
    }
    auto* headings = f.grid()->horizontalHeader();
    // Each grid column must be at least as wide as its heading's size hint.
    for (int col = 0; col < f.grid()->columnCount(); ++col)
        EXPECT_GE(f.grid()->columnWidth(col), headings->sectionSizeHint(col))
            << f.grid()->horizontalHeaderItem(col)->text().toStdString();
}

// Sends Enter, Up or Esc to one control after a look-up and checks where the focus goes, or that
// the form closes.
TEST_F(VerificationTest, EnterUpAndEscChains)
{
    addCandidate("A1", "K1");
    struct Case {
        const char* name;
        QString from;
        int key;
        QString to; // empty: the form closes
        std::function<void(Form&)> before = {};
    };
    // Enter from the name skips the board and goes to the date. Up leaves the gender list only
    // from its first item. Enter in English stays there. Esc closes the form from a text box or a
    // button, and is ignored in a list, the date box and the grid.
    const std::array cases = {
        Case{"test id Up", "text(1)", Qt::Key_Up, "text(0)"},
        Case{"name Enter skips the board", "text(2)", Qt::Key_Return, "mskdt(0)"},
        Case{"name Up", "text(2)", Qt::Key_Up, "text(1)"},
        Case{"date Enter", "mskdt(0)", Qt::Key_Return, "cmb(1)"},
        Case{"date Up", "mskdt(0)", Qt::Key_Up, "text(2)"},
        Case{"gender Enter", "cmb(1)", Qt::Key_Return, "cmb(0)"},
        Case{"gender Up on the first item", "cmb(1)", Qt::Key_Up, "mskdt(0)",
             [](Form& f) { f.combo(1)->setCurrentIndex(0); }},
        Case{"gender Up on another item moves in the list", "cmb(1)", Qt::Key_Up, "cmb(1)",
             [](Form& f) { f.combo(1)->setCurrentIndex(2); }},
        Case{"category Enter", "cmb(0)", Qt::Key_Return, "text(4)"},
        Case{"father Up", "text(4)", Qt::Key_Up, "cmb(0)"},
        Case{"father Enter", "text(4)", Qt::Key_Return, "text(3)"},
        Case{"mobile (S) Enter to the grid", "text(9)", Qt::Key_Return, "spread"},
        Case{"grid Enter on the last row", "spread", Qt::Key_Return, "text(12)",
             [](Form& f) { f.grid()->setActiveCell(f.grid()->rowCount(), 3); }},
        Case{"physics Up to the grid", "text(12)", Qt::Key_Up, "spread"},
        Case{"chemistry Enter", "text(13)", Qt::Key_Return, "text(14)"},
        Case{"English Enter stays", "text(17)", Qt::Key_Return, "text(17)"},
        Case{"English Up", "text(17)", Qt::Key_Up, "text(16)"},
        Case{"board Enter", "cmb(2)", Qt::Key_Return, "mskdt(0)"},
        Case{"Scholarship Enter", "chk(1)", Qt::Key_Return, "chk(0)"},
        Case{"Staff Category Enter", "chk(0)", Qt::Key_Return, "chk(9)"},
        Case{"Esc in a text box closes", "text(4)", Qt::Key_Escape, ""},
        Case{"Esc on a button closes", "cmd(1)", Qt::Key_Escape, ""},
        Case{"Esc in a list is ignored", "cmb(1)", Qt::Key_Escape, "cmb(1)"},
        Case{"Esc in the date box is ignored", "mskdt(0)", Qt::Key_Escape, "mskdt(0)"},
        Case{"Esc in the grid is ignored", "spread", Qt::Key_Escape, "spread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A1"));
        auto* from = f.form.findChild<QWidget*>(c.from);
        ASSERT_NE(from, nullptr);
        // Leaving the application-number box forward looks the candidate up again first.
        from->setFocus(Qt::OtherFocusReason);
        if (c.before)
            c.before(f);
        // A single key press sent straight to the control, without a release.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        if (c.to.isEmpty()) {
            EXPECT_FALSE(f.form.isVisible());
            continue;
        }
        EXPECT_TRUE(f.form.isVisible());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.to);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
}

// The form worked by keyboard alone: the application number, Enter through the fields into the
// documents grid, "Y" and Enter on each row with Down between them (Enter on the last row goes on
// to the marks), the marks with Enter between them, then Alt+V ticks Verified and Alt+S submits.
TEST_F(VerificationTest, TheKeyboardAloneReachesSubmit)
{
    addCandidate("A1", "K1");
    MessageRecorder messages;
    Form f{formContext()};
    // Gives the focused widget's object name, or empty when nothing has the focus.
    auto focusName = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    // A grid cell's editor commits Enter once the key is handled, from the event loop.
    auto key = [](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(code), modifiers);
        QCoreApplication::processEvents();
    };
    // Each key goes where the focus is then, as a keyboard's does: the first key typed on a grid
    // cell opens its editor, which takes the rest.
    auto type = [](const QString& text) {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    };
    // Enter until the focus is in the named control, at most `presses` times.
    auto enterUntil = [&](const QString& name, int presses) {
        // Stops as soon as the named control has the focus, and reports whether it got there
        // within presses Enters.
        for (int i = 0; i < presses && focusName() != name; ++i)
            key(Qt::Key_Return);
        return focusName() == name;
    };
    f.text(0)->setFocus(Qt::OtherFocusReason);
    type(QStringLiteral("A1"));
    // Up to twelve Enters take the focus from the application number through the fields into the
    // grid, looking the candidate up on the way.
    ASSERT_TRUE(enterUntil(QStringLiteral("spread"), 12)) << "stuck in " << focusName().toStdString();
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    SpreadGrid* grid = f.grid();
    const int rows = grid->rowCount();
    ASSERT_GE(rows, 1);
    // Down moves to each row after the first, and Y with Enter takes in its status.
    for (int row = 1; row <= rows; ++row) {
        SCOPED_TRACE(row);
        if (row > 1)
            key(Qt::Key_Down);
        ASSERT_EQ(grid->activeRow(), row);
        type(QStringLiteral("Y"));
        key(Qt::Key_Return);
        EXPECT_EQ(grid->text(row, 3), QStringLiteral("Y"));
    }
    // That Enter on the last row went on to the marks.
    const std::array<std::pair<int, const char*>, 4> marks = {{{12, "85"}, {13, "60"}, {14, "70"}, {17, "55"}}};
    for (const auto& [box, value] : marks) {
        SCOPED_TRACE(box);
        // Up to five Enters reach each marks box from wherever the focus is.
        ASSERT_TRUE(enterUntil(QStringLiteral("text(%1)").arg(box), 5)) << "stuck in " << focusName().toStdString();
        type(QLatin1String(value));
    }
    EXPECT_FALSE(f.chk(9)->isChecked());
    // Alt+V ticks Verified, so the Submit that follows completes the verification.
    key(Qt::Key_V, Qt::AltModifier);
    EXPECT_TRUE(f.chk(9)->isChecked()) << "Alt+V ticks Verified";
    key(Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(messages.texts(), QStringList{kCompleted});
    EXPECT_EQ(record("A1", "fverifyuser"), QStringLiteral("OPER"));
}

// Clear must empty every field, unselect gender and category, reset the grid and status, and leave
// the board list and the gate as they were. Typing everything back by hand without a look-up must
// file nothing.
TEST_F(VerificationTest, ClearEmptiesTheFormAndForgetsTheCandidate)
{
    addCandidate("A1", "K1");
    // A stamped record, so the status line shows a text that Clear must remove.
    setRecord("A1", "fverifydate", QStringLiteral("2024-06-01 10:00:00"));
    MessageRecorder messages;
    Form f{formContext()};
    test::readyToSubmit(f, QStringLiteral("A1"));
    // The gate is left as it was by Clear, as the check below expects.
    const bool submitEnabled = f.cmd(0)->isEnabled();
    f.cmd(1)->click();
    for (const int box : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 17, 18, 19, 20})
        EXPECT_TRUE(f.text(box)->text().isEmpty()) << box;
    EXPECT_EQ(f.dob()->maskedText(), QStringLiteral("__/__/____"));
    for (const int list : {0, 1})
        EXPECT_EQ(f.combo(list)->currentIndex(), -1) << list;
    // The board list is left as activation leaves it, for the next candidate.
    EXPECT_EQ(f.combo(2)->currentIndex(), 0);
    EXPECT_EQ(f.text(22)->text(), QStringLiteral("100"));
    EXPECT_FALSE(f.chk(9)->isChecked());
    EXPECT_EQ(f.grid()->rowCount(), 1);
    EXPECT_TRUE(f.status().isEmpty());
    EXPECT_EQ(f.cmd(0)->isEnabled(), submitEnabled);
    EXPECT_EQ(QApplication::focusWidget(), f.text(0));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    // Everything typed again by hand, without a look-up: nothing is filed.
    f.text(0)->setText(QStringLiteral("A1"));
    f.text(1)->setText(QStringLiteral("K1"));
    f.text(2)->setText(QStringLiteral("TYPED"));
    f.text(4)->setText(QStringLiteral("TYPED"));
    f.dob()->setText(QStringLiteral("12/03/2005"));
    f.combo(1)->setCurrentIndex(0);
    f.combo(0)->setCurrentIndex(0);
    f.combo(2)->setCurrentIndex(0);
    // One empty grid row, as after Clear, before completeEntry fills the status.
    f.grid()->setRowCount(1);
    f.completeEntry();
    f.form.submit();
    // Without a look-up the Submit is refused as invalid and the stored name stays.
    EXPECT_EQ(messages.texts(), QStringList{kInvalid});
    EXPECT_EQ(student("A1", "fname"), QStringLiteral("LOADED NAME"));
}

// An empty board or category master stops activation with a notice; the candidate handed over in
// the tag is not looked up.
TEST_F(VerificationTest, ActivationNoticesStopTheActivation)
{
    struct Case {
        const char* name;
        const char* emptied;
        QString notice;
    };
    const std::array cases = {
        Case{"no boards", "delete from masstate", "State details not found"},
        Case{"no categories", "delete from mascategory", "Category details not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCandidate();
        MessageRecorder messages;
        Form f{formContext()};
        ASSERT_TRUE(messages.texts().isEmpty());
        // The master is emptied after the form was built, so the notice comes from this
        // activation.
        exec(c.emptied);
        f.form.setTag(QStringLiteral("K1,A1"));
        f.form.formActivate();
        EXPECT_EQ(messages.texts(), QStringList{c.notice});
        EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Information);
        EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
        EXPECT_TRUE(f.text(2)->text().isEmpty()) << "the handed-over candidate waits for the next activation";
    }
}

} // namespace

namespace {

// A Submit for A2 must complete while another terminal's Submit for A1 is stopped in the middle of
// its documents, its locks held.
TEST_F(VerificationTest, TerminalsVerifyingOtherCandidatesDoNotWaitForEachOther)
{
    addCandidate("A1", "K1");
    addCandidate("A2", "K2");
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'OLD', 'Y'), "
         "('A2', 'K2', 'OLD', 'Y')");
    // The first terminal's Submit stops in the middle of its documents, its locks held, until
    // the test lets it go.
    exec("create table pause (id int primary key)");
    exec("insert into pause values (1)");
    // An insert of an A1 document row selects the pause row for update, so it blocks while holder
    // holds that row.
    exec("create trigger hold before insert on studdoc for each row begin if new.fappno = 'A1' then "
         "select id into @held from pause where id = 1 for update; end if; end");
    Db holder;
    holder.open(database().settings());
    holder.begin();
    // holder takes the pause row's lock first, so the first terminal will stop at its first A1
    // document.
    holder.query(QStringLiteral("select id from pause where id = 1 for update"));

    // The first terminal runs verify for A1 on its own connection, in a thread of its own.
    test::TerminalThread<VerifyOutcome> firstTerminal([&] {
        Db connection;
        connection.open(database().settings());
        VerificationStore store(connection);
        Verification e = test::verificationOfA1(kRound, store.lookUp("A1", "K1", kRound).candidate.version,
                                                QStringLiteral("FIRST"), QStringLiteral("FIRST NAME"));
        e.documents = {{QStringLiteral("D1"), QStringLiteral("Y"), QString()}};
        return store.verify(e).outcome;
    });
    Db watcher;
    watcher.open(database().settings());
    // Waits until the first terminal's trigger statement is waiting on the pause row.
    const QString paused = lockWaiter(watcher, QStringLiteral("0"), QStringLiteral("select id into @held%"));
    EXPECT_FALSE(paused.isEmpty()) << "the first terminal never reached its documents";

    MessageRecorder recorder;
    Form f{formContext()};
    test::readyToSubmit(f, QStringLiteral("A2"));
    QStringList seen;
    // Each message is tagged with whether the first terminal had finished by then.
    Messages::setHandler([&](QWidget*, const Messages::Request& request) {
        seen << request.text + (firstTerminal.done() ? QStringLiteral(" after the first") : QStringLiteral(" while it waits"));
        return Messages::Reply{};
    });
    f.form.submit();
    // Releasing the pause row lets the first terminal complete.
    holder.rollback();
    firstTerminal.join();
    EXPECT_EQ(seen, QStringList{kCompleted + QStringLiteral(" while it waits")});
    EXPECT_EQ(firstTerminal.failure(), QString());
    EXPECT_EQ(firstTerminal.outcome(), VerifyOutcome::Completed);
    // A1's old row is replaced by D1 alone, and A2's by D1, D2 and D5.
    EXPECT_EQ(value("select group_concat(concat(fappno, fdoccode) order by fappno, fdoccode) from studdoc"),
              QStringLiteral("A1D1,A2D1,A2D2,A2D5"));
    // The trigger and table are removed, so no later test inherits them.
    exec("drop trigger hold");
    exec("drop table pause");
}

// Submit whose COMMIT was lost while the session that sent it still runs: the operator is told
// in words that it is not known whether the verification was saved, and to look the candidate up
// before doing it again, never the bare lost connection.
TEST_F(VerificationTest, AVerificationWhoseSaveIsNotKnownIsSaidInWords)
{
    freshCandidate();
    MessageRecorder messages;
    Form f{formContext()};
    test::readyToSubmit(f, QStringLiteral("A1"));
    {
        // UnconfirmedCommit cuts the commit on the suite's connection while its session still
        // runs; cut() confirms that it did.
        const test::UnconfirmedCommit unconfirmed(connection);
        f.form.submit();
        ASSERT_TRUE(unconfirmed.cut());
    }
    // The expected text is kUnconfirmedMessage with a suffix, and the identifier stays so the
    // candidate can be looked up again.
    EXPECT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1"));
    // Nothing of the Submit is seen filed: no flag, no stamp and no documents.
    expectVerified(false, 0);
}

// A maximum the board gives is no Tab stop: Tab goes from one subject's marks to the next.
// Under "Others" the maxima are typed, and each is a stop before its subject's marks.
TEST_F(VerificationTest, TabGoesFromMarksToMarksPastTheBoardsMaxima)
{
    struct Case {
        const char* name;
        int board;
        std::vector<int> walk; // the boxes the focus goes through, in order
    };
    const std::array cases = {
        Case{"a board's maxima", 0, {12, 13, 14, 15, 16, 17}},
        Case{"maxima typed under Others", 1, {22, 12, 23, 13, 24, 14, 25, 15, 26, 16, 27, 17}},
    };
    freshCandidate();
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.combo(2)->setCurrentIndex(c.board);
        // The walk starts in the first box of each case, and every Tab must reach the next box
        // listed.
        f.text(c.walk.front())->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), f.text(c.walk.front()));
        for (size_t i = 1; i < c.walk.size(); ++i) {
            test::keyAtFocus(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            EXPECT_EQ(focus ? focus->objectName() : QString(), f.text(c.walk[i])->objectName())
                << "after box " << c.walk[i - 1];
        }
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

} // namespace
} // namespace counsel
