/*
 * Tests the second registration form (frmregister2) against a seeded test database, driving it
 * through its widgets and checking both the widgets and the rows it writes. The fixture seeds a
 * control row, a category and a bank, and the nested Form wraps a shown frmregister2 with helpers
 * to reach the instrument grid, look up a candidate and type the candidate's details. Each test
 * sets the terminal's counselling type or programme before building or reactivating the form. A
 * MessageRecorder captures every message shown, so tests can require none or exactly one.
 */
#include "registration/frmregister2.h"

#include "common/datebox.h"
#include "common/db.h"
#include "common/instrumentgrid.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/registrationinput.h"
#include "support/rowcolumns.h"
#include "support/shownform.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>

namespace counsel::test {
namespace {

// Accented letter and apostrophe check that the typed name reaches fname unchanged on a full
// registration.
const QString kName = QStringLiteral("Rávi O'Brien");

class Registration2Test : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Control row for BTECH under GEN spanning ranks 1 to 1500; addStudent seeds rank 10,
        // inside that range.
        exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)");
        // Kept in its own helper so the caption test can delete the categories and add them back
        // per case.
        addCategories();
        // The registration test enters "SBI - State Bank of India" in the bank cell and expects
        // only the code SBI in studfee.
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank of India')");
    }

    // Returns the first column of the single row, as an int; used only with count(*) queries.
    static int count(const char* sql) { return db().queryOne(QLatin1String(sql)).at(0).toInt(); }
    static void addCategories()
    {
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
    }
    // A ranked candidate whose ITR, NTA score card and Non IT Only marks the second edition
    // neither shows nor writes.
    static void addStudent(const QString& appNo, const QString& programme)
    {
        // The 'LOADED' names, 'Male' and the three 'T' flags let tests tell what a save overwrote
        // from what it kept; K1 and rank 10 reappear in the seatallot record.
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fcatcode, fname, ffatname, fgender, fdob, "
             "fflag5, fflag6, fnonit) values (?, 'K1', 10, ?, 'GM', 'LOADED NAME', 'LOADED FATHER', 'Male', "
             "'2005-03-12', 'T', 'T', 'T')",
             {appNo, programme});
    }
    static DbRow student(const QString& appNo)
    {
        // Bound parameter, so app numbers holding an apostrophe such as A'1 match exactly.
        return db().queryOne(QStringLiteral("select * from student where app_no = ?"), {appNo});
    }

    struct Form : ShownForm<frmregister2> {
        using ShownForm::ShownForm;
        InstrumentGrid* grid() { return instrumentGrid(form); }
        void lookUp(const QString& appNo) { lookUpCandidate(form, appNo); }
        // Types over the loaded values: the date is entered as dd/MM/yyyy and saved as 2005-03-12,
        // and Female replaces the loaded Male. text(13) ends up as fmobiles; text(9), text(10) and
        // text(12) are filled but no test here reads them back.
        void fillDetails()
        {
            text(2)->setText(kName);
            form.findChild<DateBox*>(QStringLiteral("mskdt(0)"))->setText(QStringLiteral("12/03/2005"));
            auto* gender = form.findChild<QComboBox*>(QStringLiteral("cmb(1)"));
            gender->setCurrentIndex(gender->findText(QStringLiteral("Female")));
            text(4)->setText(QStringLiteral("Jo`seph D'Souza"));
            text(9)->setText(QStringLiteral("f@example.org"));
            text(10)->setText(QStringLiteral("9000000001"));
            text(12)->setText(QStringLiteral("s@example.org"));
            text(13)->setText(QStringLiteral("9000000002"));
        }
    };
};

TEST_F(Registration2Test, FourBoxesInTheSharedOrderWithNoCounsellingTypeRules)
{
    struct Box {
        int index;
        const char* caption; // nullptr: the edition has no such box
    };
    // Indices 2, 5 and 6 must have no box at all; the caption shown for index 3 is the one a
    // BTECH-style programme gives.
    const std::array boxes = {Box{0, "No DD"},        Box{1, "No 10th MC"}, Box{2, nullptr}, Box{3, "No 12th MC"},
                              Box{4, "No Appl. Form"}, Box{5, nullptr},      Box{6, nullptr}};
    // The same layout and captions are expected under all three counselling types, with every box
    // enabled.
    for (const char* counType : {"GEN", "TFW", "JEE"}) {
        SCOPED_TRACE(counType);
        terminal.counType = QLatin1String(counType);
        MessageRecorder messages;
        Form f{formContext()};
        EXPECT_EQ(f.form.objectName(), QStringLiteral("frmregister2"));
        EXPECT_EQ(f.form.windowTitle(), QStringLiteral("Registration . . ."));
        for (const Box& b : boxes) {
            SCOPED_TRACE(b.index);
            QCheckBox* box = f.chk(b.index);
            // Checks presence before text, so a missing or extra box fails here rather than
            // dereferencing null.
            ASSERT_EQ(box != nullptr, b.caption != nullptr);
            if (box) {
                EXPECT_EQ(box->text(), QLatin1String(b.caption));
                EXPECT_TRUE(box->isEnabled());
            }
        }
        QStringList order;
        // fieldOrder is walked as returned; the four boxes sit between the grid and the command
        // buttons, and text(8), text(11) and cmd(2) come last.
        for (const QWidget* w : f.form.fieldOrder())
            order << w->objectName();
        EXPECT_EQ(order, QStringList({"text(0)", "text(1)", "text(2)", "mskdt(0)", "cmb(1)", "cmb(0)", "text(4)",
                                      "text(3)", "text(9)", "text(10)", "text(12)", "text(13)", "spread", "chk(0)",
                                      "chk(1)", "chk(3)", "chk(4)", "cmd(0)", "cmd(1)", "cmd(3)", "text(8)",
                                      "text(11)", "cmd(2)"}));
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
}

TEST_F(Registration2Test, ThirdBoxCaptionFollowsTheProgrammeAtEveryActivation)
{
    struct Case {
        const char* name;
        QStringList programmes; // one activation each, in order
        bool categories;
        QString caption;
    };
    // MCA sets "No Degree MC", BTECH sets "No 12th MC", and any other programme leaves the
    // previous caption. With no categories the MCA caption is not applied and a message is shown
    // instead.
    const std::array cases = {
        Case{"engineering", {"BTECH"}, true, "No 12th MC"},
        Case{"computer applications", {"MCA"}, true, "No Degree MC"},
        Case{"other programme", {"MBA"}, true, "No 12th MC"},
        Case{"computer applications, then engineering", {"MCA", "BTECH"}, true, "No 12th MC"},
        Case{"other programme keeps the last caption", {"MCA", "MBA"}, true, "No Degree MC"},
        Case{"activation without categories", {"MCA"}, false, "No 12th MC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("delete from mascategory");
        if (c.categories)
            addCategories();
        MessageRecorder messages;
        // The first programme is read when the form is built; each later one only through an
        // explicit formActivate.
        terminal.subCode = c.programmes.front();
        Form f{formContext()};
        for (qsizetype i = 1; i < c.programmes.size(); ++i) {
            terminal.subCode = c.programmes.at(i);
            f.form.formActivate();
        }
        EXPECT_EQ(f.chk(3)->text(), c.caption);
        // Messages must be empty exactly when categories exist, so the no-categories case must
        // report something.
        EXPECT_EQ(messages.texts().isEmpty(), c.categories) << messages.texts().join('|').toStdString();
    }
}

TEST_F(Registration2Test, EnterWalksTheFourBoxesThenRegister)
{
    struct Case {
        const char* name;
        int from;
        bool registerEnabled;
        QString focus;
    };
    // Enter on chk(4) moves to Register only if it is enabled; otherwise focus stays on chk(4).
    const std::array cases = {
        Case{"No DD", 0, true, "chk(1)"},
        Case{"No 10th MC", 1, true, "chk(3)"},
        Case{"third box", 3, true, "chk(4)"},
        Case{"No Appl. Form", 4, true, "cmd(0)"},
        Case{"No Appl. Form while Register is disabled", 4, false, "chk(4)"},
    };
    addStudent(QStringLiteral("A1"), QStringLiteral("BTECH"));
    MessageRecorder messages;
    Form f{formContext()};
    // A candidate shown takes the focus off the identifier boxes, whose leaving looks one up.
    f.lookUp(QStringLiteral("A1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every case because the last case disables Register after earlier cases left it
        // enabled.
        f.cmd(0)->setEnabled(c.registerEnabled);
        f.chk(c.from)->setFocus(Qt::OtherFocusReason);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers the key press synchronously, so the focus can be read right after.
        QApplication::sendEvent(f.chk(c.from), &enter);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
        // Every box starts unticked after the look-up, so a tick here could only come from the
        // Enter key.
        EXPECT_FALSE(f.chk(c.from)->isChecked()) << "Enter moves on, it does not tick";
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(Registration2Test, DraftAmountFollowsTheProgramme)
{
    struct Case {
        const char* name;
        QString programme;
        QString counType;
        QString type;
        int row;
        int newRow;
        QString amountBefore;
        QString amount;
    };
    // For a draft: BTECH gives 140000 under GEN and 12000 under TFW, and MCA gives 240000 under
    // both types, overwriting 500. Other programmes keep the amount, empty or not. Moving up from
    // row 2 to row 1 leaves row 2's amount alone. A cheque or UPI sets the amount to 0.
    const std::array cases = {
        Case{"engineering", "BTECH", "GEN", "D", 1, 1, "", "140000"},
        Case{"engineering under TFW", "BTECH", "TFW", "D", 1, 1, "", "12000"},
        Case{"computer applications", "MCA", "GEN", "D", 1, 1, "", "240000"},
        Case{"computer applications under TFW", "MCA", "TFW", "D", 1, 1, "500", "240000"},
        Case{"other programme keeps the amount", "MBA", "GEN", "D", 1, 1, "777", "777"},
        Case{"other programme under TFW keeps an empty amount", "MBA", "TFW", "D", 1, 1, "", ""},
        Case{"draft left upwards", "MCA", "GEN", "D", 2, 1, "140000", "140000"},
        Case{"cheque under computer applications", "MCA", "GEN", "Q", 1, 1, "777", "0"},
        Case{"UPI under other programme", "MBA", "GEN", "U", 1, 1, "777", "0"},
    };
    addStudent(QStringLiteral("A1"), QStringLiteral("BTECH"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    InstrumentGrid* grid = f.grid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.subCode = c.programme;
        terminal.counType = c.counType;
        // Resets the grid rows so each case starts from its own type, number and amount.
        grid->prepareRows();
        grid->setText(c.row, InstrumentGrid::TypeCol, c.type);
        grid->setText(c.row, InstrumentGrid::NumberCol, QStringLiteral("123456"));
        grid->setText(c.row, InstrumentGrid::AmountCol, c.amountBefore);
        // The amount is filled when the cursor leaves the type cell for the number cell, not when
        // the type text is set.
        grid->activate(c.row, InstrumentGrid::TypeCol);
        grid->setActiveCell(c.newRow, InstrumentGrid::NumberCol);
        EXPECT_EQ(grid->text(c.row, InstrumentGrid::AmountCol), c.amount);
        // Only drafts must keep the instrument number.
        if (c.type == QLatin1String("D")) {
            EXPECT_EQ(grid->text(c.row, InstrumentGrid::NumberCol), QStringLiteral("123456"));
        }
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(Registration2Test, MissingDocumentsSaveWritesOnlyTheFourFlags)
{
    struct Case {
        const char* name;
        QString programme;
        std::array<bool, 4> ticked; // chk(0), chk(1), chk(3), chk(4)
        std::array<QString, 4> flags; // fflag .. fflag4
    };
    const std::array cases = {
        Case{"only the application form", "BTECH", {false, false, false, true}, {"", "", "", "T"}},
        Case{"draft and degree marks card", "MCA", {true, false, true, false}, {"T", "", "T", ""}},
        Case{"all four", "BTECH", {true, true, true, true}, {"T", "T", "T", "T"}},
    };
    // Positions match ticked and flags: chk(0) to fflag, chk(1) to fflag2, chk(3) to fflag3,
    // chk(4) to fflag4.
    const std::array<int, 4> boxes = {0, 1, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("delete from student");
        addStudent(QStringLiteral("A'1"), c.programme);
        // An earlier note the operator now clears.
        exec("update student set fflag2 = 'T'");
        terminal.subCode = c.programme;
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A'1"));
        // Confirms the look-up loaded the stored fflag2 before the cases overwrite the boxes.
        EXPECT_TRUE(f.chk(1)->isChecked()) << "the look-up shows fflag2";
        f.fillDetails();
        for (size_t i = 0; i < boxes.size(); ++i)
            f.chk(boxes[i])->setChecked(c.ticked[i]);
        // Called directly, with no instrument row filled.
        f.form.registerCandidate();

        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        // A successful save hides the form.
        EXPECT_FALSE(f.form.isVisible());
        const DbRow row = student(QStringLiteral("A'1"));
        const std::array<const char*, 4> columns = {"fflag", "fflag2", "fflag3", "fflag4"};
        for (size_t i = 0; i < columns.size(); ++i)
            EXPECT_EQ(row.value(QLatin1String(columns[i])), c.flags[i]) << columns[i];
        // Flags outside the four boxes stay as seeded on this path.
        for (const char* kept : {"fflag5", "fflag6", "fnonit"})
            EXPECT_EQ(row.value(QLatin1String(kept)), QStringLiteral("T")) << kept;
        // Place and user come from the terminal set up by the suite.
        EXPECT_EQ(row.value("fflagplace"), QStringLiteral("Orlev"));
        EXPECT_EQ(row.value("fflaguser"), QStringLiteral("OPER"));
        EXPECT_FALSE(row.isNull("fflagdate"));
        // Not registered, the typed name not saved, and no seatallot row: this path writes only
        // the flags and their place, user and date.
        EXPECT_EQ(row.value("fregister"), QString());
        EXPECT_EQ(row.value("fname"), QStringLiteral("LOADED NAME"));
        EXPECT_EQ(count("select count(*) from seatallot"), 0);
    }
}

TEST_F(Registration2Test, RegistrationWithOneInstrumentWritesCandidateRecordAndInstrument)
{
    addStudent(QStringLiteral("A'1"), QStringLiteral("BTECH"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A'1"));
    f.fillDetails();
    InstrumentGrid* grid = f.grid();
    grid->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
    grid->setText(1, InstrumentGrid::NumberCol, QStringLiteral("123456"));
    grid->setText(1, InstrumentGrid::DateCol, QStringLiteral("01/06/2024"));
    grid->setText(1, InstrumentGrid::BankCol, QStringLiteral("SBI - State Bank of India"));
    grid->setText(1, InstrumentGrid::AmountCol, QStringLiteral("140000"));
    // One draft row, with an amount matching what the grid fills for BTECH under GEN.
    f.cmd(0)->click();
    ASSERT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"})
        << "one instrument is enough under GEN";

    // The queue number is the key shared by the seatallot record and the studfee row.
    const qulonglong queue = f.form.lastQueueNumber();
    const DbRow record =
        db().queryOne(QStringLiteral("select * from seatallot where fregcode = ?"), {queue});
    expectColumns(record, {{"fappno", "A'1"}, {"fexamregno", "K1"}, {"frank", "10"}, {"fmainsub", "BTECH"},
                           {"fcountype", "GEN"}, {"fregplace", "Orlev"}, {"freguser", "OPER"},
                           {"fregterm", "COUNTER 1"}});
    EXPECT_EQ(count("select count(*) from seatallot"), 1);

    // A full registration saves the typed details, clears fflag5 while keeping fflag6 and fnonit,
    // and sets fregister.
    expectColumns(student(QStringLiteral("A'1")), {{"fname", kName},
                                                   {"fdob", "2005-03-12"},
                                                   {"fgender", "Female"},
                                                   {"ffatname", "Jo`seph D'Souza"},
                                                   {"fregister", "T"},
                                                   {"fflag5", ""},
                                                   {"fflag6", "T"},
                                                   {"fnonit", "T"},
                                                   {"fmobiles", "9000000002"}});

    const DbRows fees =
        db().query(QStringLiteral("select fregcode, fddtype, fddno, fdddate, fddbankcode, famount from studfee"));
    ASSERT_EQ(fees.size(), 1u);
    EXPECT_EQ(fees[0].value("fregcode"), QString::number(queue));
    EXPECT_EQ(fees[0].value("fddno"), QStringLiteral("123456"));
    // The dd/MM/yyyy date entered in the grid is stored as yyyy-MM-dd.
    EXPECT_EQ(fees[0].value("fdddate"), QStringLiteral("2024-06-01"));
    EXPECT_EQ(fees[0].value("fddbankcode"), QStringLiteral("SBI"));
    // Compared as a number, so the stored text format of the amount does not matter.
    EXPECT_EQ(fees[0].value("famount").toDouble(), 140000.0);
}

} // namespace
} // namespace counsel::test
