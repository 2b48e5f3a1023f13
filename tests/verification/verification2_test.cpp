/*
 * Checks the previous-degree verification screen, frmverify2, and the rule and store behind it.
 * computePreviousMarks is first tested on its own, through a table of six-row panels with one
 * edited box each. The Verification2Test fixture then seeds MCA masters and candidates into the
 * test database and drives a shown form through building the panel, look-up, key-by-key entry, the
 * Submit gate and Submit itself, reading back student, seatallot, studdoc and studprevsub
 * afterwards. VerificationStore::verify is also called directly to check the re-check against the
 * looked-up version and the allotment guard. A last test checks the panel's geometry for eight
 * subjects and for six.
 */
#include "verification/frmverify2.h"

#include "common/childform.h"
#include "common/datebox.h"
#include "common/db.h"
#include "common/spreadgrid.h"
#include "support/messagerecorder.h"
#include "support/shownform.h"
#include "support/testdatabase.h"
#include "support/verificationinput.h"
#include "verification/verificationstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace counsel {
namespace {

// These texts are compared whole with what the message recorder captured, so a reworded message in
// the form fails every comparison that uses them.
const QString kCompleted = QStringLiteral("Verification Completed!!. Proceed for Seat Allotment");
const QString kPending = QStringLiteral("Documents Updated!!. Verification is still pending!!");
// The "with backlogs" case below gets this text from a Submit whose declaration box chk(5) is
// unticked.
const QString kBacklogs = QStringLiteral("With Backlogs student is not allowed for Seat allotment.");
// The cases below show this text for a Total row whose maximum is 0 or whose secured box is empty.
const QString kNoTotals = QStringLiteral("Previous marks details need to entered");
// At Submit the cases show this for a subject's percentage box or the Total's above 100.
const QString kAbove100 = QStringLiteral("Percentage cannot be more than 100. Check the maximum marks!!");
// The programme's subjects in display order; the order numbers differ from the alphabet's.
const QStringList kSubjects{"Sem I", "Sem II", "Sem III", "Sem IV", "Elective", "Dean's Project"};

// Builds six subject rows from (maximum, secured) pairs and leaves each percentage empty, so
// computePreviousMarks has to derive every shown percentage itself; the array size of 6 matches
// the six MCA subjects the rule cases use.
std::vector<PreviousRow> sixRows(const std::array<std::pair<const char*, const char*>, 6>& rows)
{
    std::vector<PreviousRow> list;
    for (const auto& [maximum, secured] : rows)
        list.push_back({QLatin1String(maximum), QLatin1String(secured), QString()});
    return list;
}

// Each case gives computePreviousMarks one panel and one edited box, then compares the edited row,
// the Total row, the Submit gate and the refusal flag. In "row 4 counts in the totals only", rows
// 0 to 3 are 100/60 and row 4 is 50/45, so row 4 shows 45/50 = 90.0. The Total sums to 450 and 285
// and shows 285/450 = 63.33, written to one decimal as 63.3, and Submit opens although row 5 is
// empty.
TEST(PreviousMarksRule, PercentagesTotalsAndTheSubmitGate)
{
    // editedRow is 0 to 5 for a subject or 6 for the Total row. securedEdited is true when the
    // secured box was typed into and false for the maximum box. editedSecured and editedPercentage
    // are that row's texts after the rule.
    struct Case {
        const char* name;
        std::vector<PreviousRow> rows;
        int editedRow;
        bool securedEdited;
        const char* editedSecured;
        const char* editedPercentage;
        const char* totalMaximum;
        const char* totalSecured;
        const char* totalPercentage;
        // submit is the expected Submit gate, and refused is whether the rule should report a
        // secured mark above its maximum.
        bool submit;
        bool refused = false;
    };
    // Around the 50 per cent line the cases expect the gate to follow the Total percentage as
    // shown to one decimal. 299.4 of 600 is 49.9 and closes Submit. 499.6 of 1000 is 49.96, shown
    // as 50.0, and opens it, although both panels carry a secured 0 in row 1.
    const std::array cases = {
        Case{"rows 0 to 3 complete, 4 and 5 empty",
             sixRows({{{"100", "40"}, {"100", "40"}, {"100", "40"}, {"100", "40"}, {"", ""}, {"", ""}}}), 3, true,
             "40", "40.0", "400", "160", "40.0", true},
        Case{"row 1 secured 0, row 5 complete at 50.0",
             sixRows({{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "50"}, {"100", "100"}}}), 5,
             true, "100", "100.0", "600", "300", "50.0", true},
        Case{"row 1 secured 0, row 5 complete at 49.9",
             sixRows({{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "49.4"}, {"100", "100"}}}),
             4, true, "49.4", "49.4", "600", "299.4", "49.9", false},
        Case{"49.96 per cent shows 50.0 and qualifies",
             sixRows({{{"100", "50"}, {"100", "0"}, {"100", "50"}, {"100", "50"}, {"100", "49.6"}, {"500", "300"}}}),
             5, false, "300", "60.0", "1000", "499.6", "50.0", true},
        Case{"row 5 empty and row 1 at 0",
             sixRows({{{"100", "90"}, {"100", "0"}, {"100", "90"}, {"100", "90"}, {"100", "90"}, {"", ""}}}), 0, true,
             "90", "90.0", "500", "360", "72.0", false},
        Case{"row 4 counts in the totals only",
             sixRows({{{"100", "60"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"50", "45"}, {"", ""}}}), 4, true,
             "45", "90.0", "450", "285", "63.3", true},
        Case{"negative secured in a complete panel",
             sixRows({{{"100", "90"}, {"100", "90"}, {"100", "-5"}, {"100", "90"}, {"100", "90"}, {"100", "90"}}}), 2,
             false, "-5", "-5.0", "600", "445", "74.2", false},
        Case{"maximum emptied shows 0 without a decimal",
             sixRows({{{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}}}), 0, false, "", "0", "0", "0", "0",
             false},
        Case{"secured above the maximum refused and emptied",
             sixRows({{{"80", "90"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 0, true, "",
             "0.0", "380", "180", "47.4", false, true},
        Case{"secured typed without a maximum refused",
             sixRows({{{"", "7"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 0, true, "", "0",
             "300", "180", "60.0", false, true},
        Case{"maximum lowered below the secured marks",
             sixRows({{{"80", "90"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 0, false,
             "90", "", "380", "270", "71.1", false},
        Case{"secured at the maximum",
             sixRows({{{"80", "80"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 0, true, "80",
             "100.0", "380", "260", "68.4", true},
        Case{"a box holding 65a counts as 65",
             sixRows({{{"100", "65a"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 0, true,
             "65a", "65.0", "400", "245", "61.3", true},
        Case{"Total row typed into is recomputed",
             sixRows({{{"100", "60"}, {"100", "60"}, {"100", "60"}, {"100", "60"}, {"", ""}, {"", ""}}}), 6, true,
             "240", "60.0", "400", "240", "60.0", true},
    };
    // Cases run on separate entries, so no case sees another's rows; SCOPED_TRACE names the
    // failing case in the output.
    for (const Case& c : cases) {
        // Texts are compared exactly, so formatting counts. A row whose maximum is empty shows its
        // percentage as 0 with no decimal. A secured box holding 65a keeps that text but is
        // counted as 65, giving 245 of 400, shown as 61.3.
        SCOPED_TRACE(c.name);
        PreviousMarksEntry entry;
        entry.subjects = c.rows;
        // Every case starts the Total row at 5, 1 and "old", values no case expects back, so a
        // passing case shows that the Total is recomputed from the subject rows. The last case
        // types into the Total itself (editedRow 6) and still gets 400, 240 and 60.0.
        entry.total = {QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("old")};
        entry.editedRow = c.editedRow;
        entry.securedEdited = c.securedEdited;
        // A secured edit above its maximum, 90 over 80 in row 0, is refused: the box is emptied,
        // the row shows 0.0 and the Total keeps only 180 of 380, 47.4. Lowering the maximum to 80
        // under an existing 90 keeps the 90 and counts it (270 of 380, 71.1), but leaves that
        // row's percentage empty and Submit closed.
        const PreviousMarksResult r = computePreviousMarks(entry);
        // The result keeps row 6, the Total, apart from the six subjects, so it is read from
        // r.total and not from the subjects vector.
        const PreviousRow& edited = c.editedRow == 6 ? r.total : r.subjects[size_t(c.editedRow)];
        EXPECT_EQ(edited.secured, QLatin1String(c.editedSecured));
        EXPECT_EQ(edited.percentage, QLatin1String(c.editedPercentage));
        EXPECT_EQ(r.total.maximum, QLatin1String(c.totalMaximum));
        EXPECT_EQ(r.total.secured, QLatin1String(c.totalSecured));
        EXPECT_EQ(r.total.percentage, QLatin1String(c.totalPercentage));
        EXPECT_EQ(r.submitEnabled, c.submit);
        EXPECT_EQ(r.securedAboveMaximum, c.refused);
    }
}

// The fixture adds the previous-subject masters, document masters and candidate helpers on top of
// TerminalSuite's database and terminal settings.
class Verification2Test : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        test::TerminalSuite::SetUp();
        // The panel is built for the terminal's programme, so MCA here selects the six MCA rows of
        // masprevsub below.
        terminal.subCode = QStringLiteral("MCA");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1), "
             "('OBC', 'Other Backward', 2)");
        // M1 is mandatory and offered in the GEN and BRC rounds, and M2 is optional and offered in
        // GEN only; the Submit test expects both filed for A1 under GEN.
        exec("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype) values "
             "('M1', 'Degree Marks Card', 1, 'Y', 'MCA', 'GEN*BRC*'), "
             "('M2', 'Transfer Certificate', 2, 'N', 'MCA', 'GEN*')");
        exec("insert into masprevsub(fmainsub, fprevsub, forder) values ('MCA', 'Sem II', 2), "
             "('MCA', 'Dean''s Project', 6), ('MCA', 'Sem I', 1), ('MCA', 'Elective', 5), ('MCA', 'Sem IV', 4), "
             "('MCA', 'Sem III', 3), ('MBA', 'Bachelor Degree', 1), ('MBA', 'Diploma', 2)");
    }
    // Returns the first column of the single row a query gives, as text; params bind to its
    // placeholders in order.
    static QString value(const char* sql, const QVariantList& params = {})
    {
        return db().queryOne(QLatin1String(sql), params).at(0);
    }
    // Reads one column of A1's student row; the column name is spliced into the SQL text and the
    // candidate is fixed to A1.
    static QString student(const char* column)
    {
        return db().queryOne(QStringLiteral("select %1 from student where app_no = 'A1'").arg(QLatin1String(column)))
            .at(0);
    }
    // A1's verification stamp, which stays empty until a Submit completes verification; later
    // saves are expected to leave it as first written.
    static QString stamp() { return value("select fverifydate from seatallot where fappno = 'A1'"); }
    // Every previous-marks row, candidate by candidate in display order.
    static QStringList previousRows()
    {
        QStringList rows;
        // The left join to the MCA master supplies forder, so each candidate's rows come in
        // display order, and A1's rows sort before B1's by application number. Each row is
        // flattened to appno|programme|subject|maximum|secured|percentage, so a whole table
        // compares as one list.
        for (const DbRow& r : db().query(QStringLiteral(
                 "select s.fappno, s.fmainsub, s.fprevsub, s.fmaxmarks, s.fsecmarks, s.fper from studprevsub s "
                 "left join masprevsub m on m.fmainsub = 'MCA' and m.fprevsub = s.fprevsub "
                 "order by s.fappno, m.forder")))
            rows << QStringList{r.at(0), r.at(1), r.at(2), r.at(3), r.at(4), r.at(5)}.join(QLatin1Char('|'));
        return rows;
    }
    // A registered MCA candidate with school marks from elsewhere, and one stored row of old marks.
    static void addCandidate(const char* appNo = "A1", const char* testId = "K1")
    {
        // The update gives A1 values that the Submit test expects to find again after a save (fph,
        // fphsec 80, fnonit T, fjeeper 90). The inserted Sem II row of 100/70 is the stored row
        // that every refused or failed Submit must leave as it was.
        test::seedCandidate(db(), {.appNo = QString::fromUtf8(appNo),
                                   .testId = QString::fromUtf8(testId),
                                   .stage = test::Stage::Registered,
                                   .programme = QStringLiteral("MCA")});
        exec("update student set fph = 'Yes', fphsec = 80, fnonit = 'T', fjeeper = 90 where app_no = ?",
             {QString::fromUtf8(appNo)});
        exec("insert into studprevsub(fappno, fexamregno, fmainsub, fprevsub, fmaxmarks, fsecmarks, fper) values "
             "(?, ?, 'MCA', 'Sem II', 100, 70, 70)",
             {QLatin1String(appNo), QLatin1String(testId)});
    }

    // Wraps the shown frmverify2 with accessors for its control families txtmax, txtsec, txtper
    // and lbsub, indexed from 0. For MCA's six subjects, index 6 is the Total row.
    struct Form : test::ShownForm<frmverify2> {
        using ShownForm::ShownForm;
        template <typename T = QLineEdit>
        T* find(const char* family, int i)
        {
            // The panel test expects a null pointer for the index one past the Total row, so
            // callers must check the result before use where the row may not exist.
            return control<T>(family, i);
        }
        QLineEdit* max(int i) { return find("txtmax", i); }
        QLineEdit* sec(int i) { return find("txtsec", i); }
        QLineEdit* per(int i) { return find("txtper", i); }
        QString caption(int i) { return find<QLabel>("lbsub", i)->text(); }
        SpreadGrid* grid() { return form.findChild<SpreadGrid*>(QStringLiteral("spread")); }
        // The test id is cleared so that only the application number identifies the candidate; the
        // look-up then runs as if started from box 0.
        void lookUp(const QString& appNo)
        {
            text(0)->setText(appNo);
            text(1)->clear();
            form.lookUp(0);
        }
        // The maximum is set and its key-up rule run before the secured mark, so the secured mark
        // is checked against the maximum just entered; the bool tells the rule which of the two
        // boxes changed.
        void marks(int row, const QString& maximum, const QString& secured)
        {
            max(row)->setText(maximum);
            form.previousMarksKeyUp(row, false);
            sec(row)->setText(secured);
            form.previousMarksKeyUp(row, true);
        }
        // Six semesters of 100 with 60 to 85, the declaration ticked and every document received.
        void completeEntry()
        {
            for (int row = 0; row < 6; ++row)
                marks(row, QStringLiteral("100"), QString::number(60 + 5 * row));
            chk(5)->setChecked(true);
            for (int row = 1; row <= grid()->rowCount(); ++row)
                grid()->setText(row, 3, QStringLiteral("Y"));
        }
    };
};

// Builds the panel for three programmes and checks captions, notices, the row count and the Total
// row's colouring. A second activation must rebuild rows 1 onward while leaving row 0 as typed.
TEST_F(Verification2Test, PanelIsBuiltFromTheProgrammesSubjects)
{
    struct Case {
        const char* name;
        const char* programme;
        // An empty caption list entry would stand for the one empty caption of a programme without
        // subjects.
        QStringList captions; // the subject rows, then the Total row
        QStringList messages;
    };
    const std::array cases = {
        Case{"six subjects in display order", "MCA", kSubjects + QStringList{"Total"}, {}},
        Case{"two subjects", "MBA", {"Bachelor Degree", "Diploma", "Total"}, {}},
        Case{"no subjects", "BCOM", {""}, {"Previous subject details not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.subCode = QLatin1String(c.programme);
        test::MessageRecorder messages;
        Form f{formContext()};
        EXPECT_EQ(messages.texts(), c.messages);
        // rows counts the captions including the Total, while subjectCount excludes it, hence rows
        // - 1, and 0 for the one-caption BCOM panel.
        const int rows = int(c.captions.size());
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(f.caption(i), c.captions.at(i)) << i;
            ASSERT_NE(f.per(i), nullptr) << i;
        }
        // No box may exist one past the last caption.
        EXPECT_EQ(f.max(rows), nullptr);
        EXPECT_EQ(f.form.subjectCount(), rows > 1 ? rows - 1 : 0);
        if (rows > 1) {
            // Index rows - 1 is the Total row; its maximum box and caption take a background of
            // their own, while row 0 keeps the plain one.
            EXPECT_EQ(backColour(f.max(rows - 1)), QColor(255, 224, 192));
            EXPECT_EQ(backColour(f.find<QLabel>("lbsub", rows - 1)), QColor(255, 224, 192));
            EXPECT_EQ(backColour(f.max(0)), QColor(255, 255, 255));
        }
    }

    // A second activation rebuilds the rows from row 1 on; row 0 keeps what was typed.
    terminal.subCode = QStringLiteral("MCA");
    // The recorder starts after the first loop's forms, so only this form's notices are counted.
    test::MessageRecorder messages;
    Form f{formContext()};
    f.marks(0, QStringLiteral("100"), QStringLiteral("60"));
    f.marks(1, QStringLiteral("100"), QStringLiteral("70"));
    // formActivate runs again on the same form. Row 0 keeps 100 and 60, row 1 loses its 70, the
    // Total's secured box is emptied and its caption rebuilt, all without a notice.
    f.form.formActivate();
    EXPECT_EQ(f.max(0)->text(), QStringLiteral("100"));
    EXPECT_EQ(f.sec(0)->text(), QStringLiteral("60"));
    EXPECT_TRUE(f.max(1)->text().isEmpty());
    EXPECT_TRUE(f.sec(6)->text().isEmpty());
    EXPECT_EQ(f.caption(6), QStringLiteral("Total"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// The look-up fills every row from what is stored for the candidate alone. Typing then runs the
// rule key by key, and the declaration decides the gate at the end.
TEST_F(Verification2Test, LookUpShowsStoredMarksAndTheGateFollowsTheRuleAndTheDeclaration)
{
    addCandidate("A1", "K1");
    // A second candidate, so a row of B1's would show up if the look-up read beyond A1.
    addCandidate("B1", "L1");
    exec("insert into studprevsub(fappno, fexamregno, fmainsub, fprevsub, fmaxmarks, fsecmarks, fper) values "
         "('A1', 'K1', 'MCA', 'Dean''s Project', 50, 42.5, 85), ('B1', 'L1', 'MCA', 'Sem I', 100, 99, 99)");
    test::MessageRecorder messages;
    Form f{formContext()};
    // The declaration is ticked before the look-up to show that the look-up does not reset it.
    f.chk(5)->setChecked(true);
    f.lookUp(QStringLiteral("A1"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(f.chk(5)->isChecked()) << "the look-up leaves the declaration alone";
    EXPECT_TRUE(f.chk(1)->isChecked()) << "Scholarship shows what is stored";
    // Rows without a stored mark show 0, 0 and 0.0. The Total adds the two stored rows, 150
    // maximum and 112.5 secured, and 112.5/150 = 75.0.
    const std::array<std::array<const char*, 3>, 7> shown = {{{"0", "0", "0.0"},
                                                              {"100", "70", "70.0"},
                                                              {"0", "0", "0.0"},
                                                              {"0", "0", "0.0"},
                                                              {"0", "0", "0.0"},
                                                              {"50", "42.5", "85.0"},
                                                              {"150", "112.5", "75.0"}}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(f.max(i)->text(), QLatin1String(shown[size_t(i)][0])) << i;
        EXPECT_EQ(f.sec(i)->text(), QLatin1String(shown[size_t(i)][1])) << i;
        EXPECT_EQ(f.per(i)->text(), QLatin1String(shown[size_t(i)][2])) << i;
    }
    // With the declaration ticked and these stored marks, the gate is open straight after the
    // look-up.
    EXPECT_TRUE(f.cmd(0)->isEnabled());

    // Typed keys: digits and a point only; marks above the maximum are refused at the key.
    struct Case {
        const char* name;
        int row;
        bool securedBox;
        QString typed;
        QString shown;
        QStringList messages;
        bool submit;
    };
    // The cases run in order on the same form, and each clears only its own box. The first leaves
    // 100 in row 0's maximum; the second case's message quotes that 100; the third case's 99.5 is
    // what the checks after the loop read.
    const std::array cases = {
        Case{"letters and signs are not taken", 0, false, "1x0-0", "100", {}, false},
        Case{"secured above the maximum", 0, true, "120", "", {"Sem I marks cannot be more than the maximum marks (100)!!"},
             false},
        Case{"secured within the maximum opens Submit through the last row", 0, true, "99.5", "99.5", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // securedBox picks row 0's secured box; otherwise its maximum box is typed into.
        QLineEdit* box = c.securedBox ? f.sec(c.row) : f.max(c.row);
        box->clear();
        messages.clear();
        // Each character goes in as a key of its own, so the form's key rule filters it and the
        // marks rule runs on the box as it grows.
        test::sendKeys(box, c.typed);
        EXPECT_EQ(box->text(), c.shown);
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(f.cmd(0)->isEnabled(), c.submit);
    }
    // After the three cases row 0 holds 100/99.5, so its percentage reads 99.5, and the Total
    // maximum is 100 + 100 + 50 = 250, counting rows 0, 1 and 5.
    EXPECT_EQ(f.per(0)->text(), QStringLiteral("99.5"));
    EXPECT_EQ(f.max(6)->text(), QStringLiteral("250"));

    // The declaration opens and closes Submit whatever the rule decided.
    f.chk(5)->setChecked(false);
    // Ticking again after an untick reopens the gate that the typed marks had opened, and
    // unticking closes it again.
    f.chk(5)->setChecked(true);
    EXPECT_TRUE(f.cmd(0)->isEnabled());
    f.chk(5)->setChecked(false);
    EXPECT_FALSE(f.cmd(0)->isEnabled());
}

// Each case spoils one thing in a complete entry and expects the Submit refused with one message
// and the focus on a named control. A1's student row, stamp, stored previous rows and documents
// must stay as seeded.
TEST_F(Verification2Test, SubmitChecksRefuseBeforeAnyWrite)
{
    addCandidate();
    struct Case {
        const char* name;
        std::function<void(Form&)> change;
        QString message;
        QString focus; // "" where the focus is not moved
    };
    // Only the document message shows in the first case, although the declaration is unticked too,
    // so the documents are checked first.
    const std::array cases = {
        Case{"documents are checked before the declaration",
             [](Form& f) {
                 f.chk(5)->setChecked(false);
                 f.grid()->setText(1, 3, QStringLiteral("N"));
             },
             "Degree Marks Card is Mandatory", "spread"},
        Case{"with backlogs", [](Form& f) { f.chk(5)->setChecked(false); }, kBacklogs, ""},
        Case{"Total maximum 0", [](Form& f) { f.max(6)->setText(QStringLiteral("0")); }, kNoTotals, ""},
        Case{"Total secured empty", [](Form& f) { f.sec(6)->clear(); }, kNoTotals, ""},
        Case{"maximum emptied after the rule", [](Form& f) { f.max(4)->clear(); },
             "Maximum marks of Elective should be entered!!", "txtmax(4)"},
        Case{"secured emptied after the rule", [](Form& f) { f.sec(3)->clear(); },
             "Secured marks of Sem IV should be entered!!", "txtsec(3)"},
        Case{"secured above the maximum after the rule", [](Form& f) { f.sec(2)->setText(QStringLiteral("120")); },
             "Sem III marks cannot be more than the maximum marks (100)!!", "txtsec(2)"},
        Case{"percentage emptied", [](Form& f) { f.per(0)->clear(); }, "Percentage of Sem I should be entered!!",
             "txtper(0)"},
        Case{"percentage typed above 100", [](Form& f) { f.per(1)->setText(QStringLiteral("101")); }, kAbove100,
             "txtper(1)"},
        Case{"Total percentage above 100", [](Form& f) { f.per(6)->setText(QStringLiteral("100.1")); }, kAbove100,
             "txtper(6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change is followed by a focus move to text(0), so a refusal that moves no focus
        // leaves it there; that is the control named for the cases with an empty focus.
        const std::function<void(Form&)> change = [&c](Form& f) {
            c.change(f);
            // Leaving the identifier forward would look the candidate up again.
            f.text(0)->setFocus();
        };
        // expectSubmitRefused receives the form context, the change, the expected message and the
        // name of the control expected to hold the focus afterwards.
        test::expectSubmitRefused(formContext(), change, c.message,
                                  c.focus.isEmpty() ? QStringLiteral("text(0)") : c.focus);
        // After every refused Submit, A1's name, marks total, stamp, the single stored Sem II row
        // and the empty studdoc table must be as seeded.
        EXPECT_EQ(student("fname"), QStringLiteral("LOADED NAME"));
        EXPECT_TRUE(student("fpcmmax").isEmpty());
        EXPECT_TRUE(stamp().isEmpty());
        EXPECT_EQ(previousRows(), QStringList{"A1|MCA|Sem II|100.00|70.00|70.00"});
        EXPECT_EQ(value("select count(*) from studdoc"), QStringLiteral("0"));
    }
}

// A completed Submit must file A1's totals, keep values the form does not edit, stamp the record
// and replace A1's stored previous rows with the six on screen. Later pending saves must replace
// the rows again while leaving the first stamp.
TEST_F(Verification2Test, SubmitReplacesThePreviousMarksWithTheCandidateRowAndStamp)
{
    addCandidate("A1", "K1");
    addCandidate("B1", "L1");
    test::MessageRecorder messages;
    Form f{formContext()};
    // The expected totals below, 435 of 600 and 72.50 per cent, are those of the six marks
    // completeEntry types.
    test::readyToSubmit(f, QStringLiteral("A1"));
    f.form.submit();
    ASSERT_EQ(messages.texts(), QStringList{kCompleted});

    // fphsec, fnonit and fjeeper are the values addCandidate stored; they are expected back
    // unchanged, in the columns' own decimal formats.
    const std::array<std::pair<const char*, const char*>, 7> candidate = {{{"fpcmmax", "600.00"},
                                                                          {"fpcmsec", "435.00"},
                                                                          {"fpcmper", "72.50"},
                                                                          {"fphsec", "80.00"},
                                                                          {"fnonit", "T"},
                                                                          {"fjeeper", "90.0000000"},
                                                                          {"fverify", "T"}}};
    for (const auto& [column, v] : candidate)
        EXPECT_EQ(student(column), QLatin1String(v)) << column;
    EXPECT_EQ(value("select fverifyuser from seatallot where fappno = 'A1'"), QStringLiteral("OPER"));
    EXPECT_EQ(value("select group_concat(fdoccode order by fdoccode) from studdoc where fappno = 'A1'"),
              QStringLiteral("M1,M2"));
    // A1's single Sem II row is replaced by six rows in forder, while B1's row stays as seeded.
    EXPECT_EQ(previousRows(), (QStringList{"A1|MCA|Sem I|100.00|60.00|60.00", "A1|MCA|Sem II|100.00|65.00|65.00",
                                           "A1|MCA|Sem III|100.00|70.00|70.00", "A1|MCA|Sem IV|100.00|75.00|75.00",
                                           "A1|MCA|Elective|100.00|80.00|80.00",
                                           "A1|MCA|Dean's Project|100.00|85.00|85.00", "B1|MCA|Sem II|100.00|70.00|70.00"}));

    // The clearing empties the panel and the declaration; the captions stay.
    EXPECT_TRUE(f.max(6)->text().isEmpty());
    EXPECT_TRUE(f.per(0)->text().isEmpty());
    // kEntryColour is the plain background row 0 returns to after the clearing.
    EXPECT_EQ(backColour(f.max(0)), kEntryColour);
    EXPECT_FALSE(f.chk(5)->isChecked());
    EXPECT_EQ(f.caption(5), QStringLiteral("Dean's Project"));

    // Saved again without the tick and with the elective left empty: six rows, replaced.
    const QString firstStamp = stamp();
    struct Case {
        const char* round;
        QString elective;
        QString totalSecured;
    };
    // Both rounds expect the elective filed as zeros. The total secured is 355 of 500:
    // completeEntry's 435 less the elective's 80, over 600 less its 100.
    const std::array cases = {Case{"GEN", "A1|MCA|Elective|0.00|0.00|0.00", "355.00"},
                              Case{"BRC", "A1|MCA|Elective|0.00|0.00|0.00", "355.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.round);
        // The terminal and A1's record are put in the same round, so the look-up finds the record.
        terminal.counType = QLatin1String(c.round);
        exec("update seatallot set fcountype = ?", {QLatin1String(c.round)});
        messages.clear();
        // A row changed behind the form shows whether the save replaced the rows.
        if (QLatin1String(c.round) == QLatin1String("BRC"))
            exec("update studprevsub set fsecmarks = 1 where fappno = 'A1' and fprevsub = 'Sem I'");
        f.lookUp(QStringLiteral("A1"));
        f.completeEntry();
        // chk(9) unticked saves without completing the verification, hence kPending and the
        // unchanged stamp.
        f.chk(9)->setChecked(false);
        f.max(4)->clear();
        f.sec(4)->clear();
        f.per(4)->clear();
        // The key-up after emptying row 4's three boxes recomputes the Total without the elective
        // before Submit.
        f.form.previousMarksKeyUp(4, false);
        f.form.submit();
        EXPECT_EQ(messages.texts(), QStringList{kPending});
        EXPECT_EQ(student("fpcmsec"), c.totalSecured);
        EXPECT_EQ(student("fpcmmax"), QStringLiteral("500.00"));
        EXPECT_EQ(stamp(), firstStamp);
        const QStringList rows = previousRows();
        ASSERT_EQ(rows.size(), 7);
        EXPECT_EQ(rows.at(4), c.elective);
        EXPECT_EQ(rows.at(0), QLatin1String(c.round) == QLatin1String("BRC") ? QStringLiteral("A1|MCA|Sem I|100.00|1.00|60.00")
                                                                        : QStringLiteral("A1|MCA|Sem I|100.00|60.00|60.00"));
    }
}

// A Submit stopped at any one of its statements must leave A1's student row, stamp, documents and
// previous rows exactly as seeded.
TEST_F(Verification2Test, FailingStatementWritesNothing)
{
    addCandidate();
    // An old document row, so a studdoc delete that ran before the failure would show.
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'OLD', 'Y')");
    // Each entry names the case, a statement verb and a table. expectSubmitStoppedBy makes the
    // matching statement fail during a Submit and is given the text "marks closed".
    const std::array<test::RefusedStatement, 3> statements = {{
        {"previous marks insert refused", "insert", "studprevsub"},
        {"previous marks update refused", "update", "studprevsub"},
        {"stamp refused", "update", "seatallot"},
    }};
    for (const test::RefusedStatement& statement : statements) {
        SCOPED_TRACE(statement.name);
        // The checks after it require every write of the stopped Submit undone, whichever of the
        // three statements failed.
        test::expectSubmitStoppedBy<Form>(formContext(), db(), statement, QStringLiteral("marks closed"));
        EXPECT_TRUE(student("fpcmmax").isEmpty());
        EXPECT_TRUE(student("fverify").isEmpty());
        EXPECT_TRUE(stamp().isEmpty());
        EXPECT_EQ(value("select group_concat(fdoccode) from studdoc"), QStringLiteral("OLD"));
        EXPECT_EQ(previousRows(), QStringList{"A1|MCA|Sem II|100.00|70.00|70.00"});
    }
}

// Calls VerificationStore::verify directly with the candidate's version from a look-up, for a
// section A operator and for ADMIN. A written case replaces the name, files the previous degree
// and stamps the record; any refusal leaves all three untouched.
TEST_F(Verification2Test, RecheckAndGuardHoldForThePreviousDegree)
{
    struct Case {
        const char* name;
        const char* section;
        const char* change;
        VerifyOutcome outcome;
        bool written;
    };
    const std::array cases = {
        Case{"current record", "A", "update student set fmobile = fmobile", VerifyOutcome::Completed, true},
        Case{"allotted, operator", "A", "update seatallot set fallotdate = now()", VerifyOutcome::Allotted, false},
        Case{"allotted, administrator", "ADMIN", "update seatallot set fallotdate = now()", VerifyOutcome::Completed,
             true},
        Case{"suspended since the look-up", "A", "update student set fsuspend = 'T'", VerifyOutcome::ChangedMeanwhile,
             false},
    };
    // One store serves all cases on the suite's connection, while SetUp is called again in each
    // case to seed the masters anew.
    VerificationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        addCandidate();
        // VerifyRound holds the counselling type, the programme and the place, as the look-up and
        // verify both take it.
        const VerifyRound round{QStringLiteral("GEN"), QStringLiteral("MCA"), QStringLiteral("Orlev")};
        // The look-up's version is read after the change, except for a change since the look-up.
        const bool sinceLookUp = c.outcome == VerifyOutcome::ChangedMeanwhile;
        QString version;
        if (sinceLookUp)
            version = store.lookUp(QStringLiteral("A1"), QStringLiteral("K1"), round).candidate.version;
        // "current record" runs an update that changes no value, so with the version read after
        // it, verify still completes.
        exec(c.change);
        if (!sinceLookUp)
            version = store.lookUp(QStringLiteral("A1"), QStringLiteral("K1"), round).candidate.version;
        Verification e = test::verificationOfA1(round, version, QStringLiteral("OPER"), QStringLiteral("NEW NAME"));
        // An allotted candidate is refused for section A but accepted for ADMIN, as the two
        // allotted cases expect.
        e.userSection = QLatin1String(c.section);
        // One subject row and the totals, all 100/60/60; when written, it replaces A1's stored Sem
        // II row and sets fpcmmax to 100.00.
        e.previousDegree = PreviousDegree{{{QStringLiteral("Sem I"), 100, 60, 60}}, 100, 60, 60};
        EXPECT_EQ(store.verify(e).outcome, c.outcome);
        EXPECT_EQ(student("fname"), c.written ? QStringLiteral("NEW NAME") : QStringLiteral("LOADED NAME"));
        EXPECT_EQ(student("fpcmmax"), c.written ? QStringLiteral("100.00") : QString());
        EXPECT_EQ(stamp().isEmpty(), !c.written);
        EXPECT_EQ(previousRows(), QStringList{c.written ? "A1|MCA|Sem I|100.00|60.00|60.00"
                                                        : "A1|MCA|Sem II|100.00|70.00|70.00"});
    }
}

} // namespace

namespace {

// Builds an eight-subject panel and then the six-subject one on the same form. Every row must sit
// inside the panel below the one before, each box must be at least a font line high, and the
// headings must fit their text.
TEST_F(Verification2Test, PanelOfEightSubjectsKeepsItsTotalRowAndHeadingsInSight)
{
    // Eight BE subjects, more rows than the six-row MCA panel.
    exec("insert into masprevsub(fmainsub, fprevsub, forder) values ('BE', 'Sem 1', 1), ('BE', 'Sem 2', 2), "
         "('BE', 'Sem 3', 3), ('BE', 'Sem 4', 4), ('BE', 'Sem 5', 5), ('BE', 'Sem 6', 6), ('BE', 'Sem 7', 7), "
         "('BE', 'Sem 8', 8)");
    test::MessageRecorder messages;
    struct Case {
        const char* programme;
        int subjects;
    };
    // The six-subject panel stands as designed again after a longer one.
    const std::array cases = {Case{"BE", 8}, Case{"MCA", 6}};
    // One form, reactivated per case, so the MCA case also shows that rows left from the longer BE
    // panel do not spoil the six-row layout.
    Form f{formContext()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programme);
        terminal.subCode = QLatin1String(c.programme);
        f.form.formActivate();
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        ASSERT_EQ(f.form.subjectCount(), c.subjects);
        // Frame2 is the panel that holds the subject rows and the Total row.
        auto* panel = f.form.findChild<QWidget*>(QStringLiteral("Frame2"));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(f.caption(c.subjects), QStringLiteral("Total"));
        // Starting at -1 lets row 0 sit at the panel's top edge; each later row must start below
        // the previous row's maximum box.
        int previousBottom = -1;
        for (int row = 0; row <= c.subjects; ++row) {
            SCOPED_TRACE(row);
            for (QWidget* w : std::initializer_list<QWidget*>{f.find<QLabel>("lbsub", row), f.max(row), f.sec(row),
                                                              f.per(row)}) {
                // Every label and box of the row must lie inside the panel, start below the
                // previous row and be at least one line of its font high.
                const QRect place = w->geometry();
                EXPECT_TRUE(panel->rect().contains(place)) << w->objectName().toStdString();
                EXPECT_GT(place.top(), previousBottom) << w->objectName().toStdString();
                EXPECT_GE(place.height(), w->fontMetrics().height()) << w->objectName().toStdString();
            }
            previousBottom = f.max(row)->geometry().bottom();
        }
        if (c.subjects == 6) {
            // For six subjects the rows keep fixed places given in twips through ChildForm::twips:
            // the tops of rows 0, 1 and 6, the Total, and row 0's height.
            EXPECT_EQ(f.max(0)->geometry().top(), ChildForm::twips(795));
            EXPECT_EQ(f.max(1)->geometry().top(), ChildForm::twips(1310));
            EXPECT_EQ(f.max(6)->geometry().top(), ChildForm::twips(3810));
            EXPECT_EQ(f.max(0)->geometry().height(), ChildForm::twips(465));
        }
        // The four headings lbs(0) to lbs(3) must fit their text, word-wrapped and centred, within
        // their contents rectangle in the font they use.
        for (int i = 0; i < 4; ++i) {
            auto* heading = f.find<QLabel>("lbs", i);
            const QRect room = heading->contentsRect();
            const QRect needed = heading->fontMetrics().boundingRect(room, Qt::TextWordWrap | Qt::AlignCenter,
                                                                     heading->text());
            EXPECT_TRUE(room.contains(needed)) << heading->text().toStdString() << " needs " << needed.width() << "x"
                                               << needed.height() << " in " << room.width() << "x" << room.height()
                                               << " " << heading->font().family().toStdString();
        }
    }
}

} // namespace
} // namespace counsel
