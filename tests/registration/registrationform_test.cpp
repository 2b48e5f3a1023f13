/*
 * Drives the registration form and its second edition through Google Test cases against a test
 * database. The cases check focus movement, list selection, activation notices, Clear, Reset,
 * retries after a lost connection and refusals at Register. The fixture seeds a rank window, two
 * categories, a bank and student A1 before each test. Each test builds a Form helper, which shows
 * the form, makes it the active window and activates it once, then drives it by look-ups, key
 * events or clicks. A MessageRecorder made before the Form captures message boxes, and the
 * database is read back to see what was or was not written.
 */
#include "registration/frmregister.h"
#include "registration/frmregister2.h"

#include "common/datebox.h"
#include "common/db.h"
#include "common/instrumentgrid.h"
#include "support/connectionkiller.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/printers.h"
#include "support/registrationinput.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

namespace counsel::test {
namespace {

// The operator's typed name differs from the stored 'LOADED NAME', so reading fname back shows
// which of the two the form saved.
const QString kTypedName = QStringLiteral("TYPED AT THE DESK");
// Expected when an application number or tag leads to no eligible candidate, such as an unknown
// number, a rank outside the window, or a Register refused after the rank moved.
const QString kInvalid = QStringLiteral("Invalid Application / Register number.");

// The keyboard, lists, activation notices, Clear and a lost connection as the operator meets
// them on the registration form and its second edition.
class RegistrationFormTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // The BTECH/GEN window is ranks 1 to 1500; A1 at rank 10 lies inside it, while frank 1501
        // or a handed-over window of 11..20 falls outside.
        exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)");
        // Two categories, so the category list is expected to hold exactly 2 items; their
        // descriptions are matched by prefix against currentText.
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1), "
             "('OBC', 'Other Backward', 2)");
        // The bank the instrument rows choose; studfee is expected to record its code SBI.
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank of India')");
        // A1 is the default candidate: Male, OBC, rank 10, inside the window and not yet
        // registered.
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Male"), QStringLiteral("OBC"));
    }

    // Every student gets rank 10, BTECH, the same loaded name, father, birth date 2005-03-12 and
    // contacts; passing a default QVariant as gender stores a candidate without one.
    static void addStudent(const QString& appNo, const QString& testId, const QVariant& gender,
                           const QString& category)
    {
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fcatcode, fname, ffatname, fgender, fdob, "
             "femail, fmobile, femails, fmobiles) values (?, ?, 10, 'BTECH', ?, 'LOADED NAME', 'LOADED FATHER', ?, "
             "'2005-03-12', 'f@example.org', '9000000001', 's@example.org', '9000000002')",
             {appNo, testId, category, gender});
    }
    // The column name is spliced into the SQL with arg, so callers pass only fixed literals; the
    // first value of the single returned row is the result.
    static QString student(const QString& appNo, const char* column)
    {
        return db().queryOne(QStringLiteral("select %1 from student where app_no = ?").arg(QLatin1String(column)),
                             {appNo})
            .at(0);
    }

    // A form of either edition, shown and made the active window, then activated once.
    // Construct a MessageRecorder before it.
    struct Form {
        // Held through the base type so one helper drives both editions.
        std::unique_ptr<frmregister> owned;
        // Bound to *owned in the initializer list, which works only because owned is declared
        // first and so initialised first; swapping the two declarations would dereference an empty
        // pointer.
        frmregister& form;
        // secondEdition chooses frmregister2, and tag carries a hand-off such as 'K1,A1,1,1500'.
        explicit Form(const FormContext& context, bool secondEdition = false, const QString& tag = {})
            : owned(secondEdition ? std::make_unique<frmregister2>(context) : std::make_unique<frmregister>(context))
            , form(*owned)
        {
            // The tag must be set before activation, which reads it to hand a candidate over.
            form.setTag(tag);
            form.show();
            // Events are processed so the shown window settles before it is made active; the focus
            // checks in the tests depend on this window being active.
            QCoreApplication::processEvents();
            QApplication::setActiveWindow(&form);
            EXPECT_EQ(QApplication::activeWindow(), &form);
            // Activation runs once here; tests that call formActivate again check that it keeps
            // what was loaded.
            form.formActivate();
        }
        // Widgets are found by object name; an unknown name yields nullptr.
        QWidget* field(const QString& name) { return form.findChild<QWidget*>(name); }
        QLineEdit* text(int i) { return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i)); }
        QCheckBox* chk(int i) { return form.findChild<QCheckBox*>(QStringLiteral("chk(%1)").arg(i)); }
        QPushButton* cmd(int i) { return form.findChild<QPushButton*>(QStringLiteral("cmd(%1)").arg(i)); }
        // Gender is cmb(1) and category cmb(0).
        QComboBox* gender() { return form.findChild<QComboBox*>(QStringLiteral("cmb(1)")); }
        QComboBox* category() { return form.findChild<QComboBox*>(QStringLiteral("cmb(0)")); }
        DateBox* dob() { return form.findChild<DateBox*>(QStringLiteral("mskdt(0)")); }
        InstrumentGrid* grid() { return instrumentGrid(form); }
        QLabel* status() { return form.findChild<QLabel*>(QStringLiteral("lbstatus")); }
        void lookUp(const QString& appNo) { lookUpCandidate(form, appNo); }
        // Two rows, a draft and a cheque of 5000 each on the seeded bank, so Register gets past
        // the instruments.
        void instruments()
        {
            typeInstrumentRow(grid(), 1, "D", "123456", "SBI - State Bank of India", "5000");
            typeInstrumentRow(grid(), 2, "Q", "654321", "SBI - State Bank of India", "5000");
        }
    };
};

TEST_F(RegistrationFormTest, ListsStayUnselectedUntilALookUpOrTheOperatorSelects)
{
    // A2 has no stored gender and category GM, so the look-up should select General Merit and
    // leave gender unselected.
    addStudent(QStringLiteral("A2"), QStringLiteral("K2"), QVariant(), QStringLiteral("GM"));
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second edition" : "registration form");
        MessageRecorder messages;
        Form f(formContext(), second);
        // Three gender items with none chosen: activation fills the lists without defaulting to
        // index 0.
        EXPECT_EQ(f.gender()->count(), 3);
        EXPECT_EQ(f.gender()->currentIndex(), -1) << "activation selects no gender";
        EXPECT_EQ(f.category()->count(), 2);
        EXPECT_EQ(f.category()->currentIndex(), -1) << "activation selects no category";

        // A candidate stored without a gender is not registered as the first of the list.
        f.lookUp(QStringLiteral("A2"));
        EXPECT_EQ(f.gender()->currentIndex(), -1);
        // Only a prefix is compared, so whatever follows the description in the item text is
        // ignored.
        EXPECT_EQ(f.category()->currentText().left(13), QStringLiteral("General Merit"));
        f.instruments();
        // Register is called directly; with gender unset it must stop at the gender check, focus
        // the gender list and leave fregister empty.
        f.form.registerCandidate();
        EXPECT_EQ(messages.texts(), QStringList{"Student Gender should be selected!!"});
        EXPECT_EQ(QApplication::focusWidget(), f.gender());
        EXPECT_TRUE(student(QStringLiteral("A2"), "fregister").isEmpty());

        // Coming back from another window keeps what was loaded and what was chosen.
        messages.clear();
        f.lookUp(QStringLiteral("A1"));
        // Choosing Transgender and then activating again, as on return from another window, must
        // keep that choice and A1's OBC category without refilling the category list into
        // duplicates.
        f.gender()->setCurrentIndex(f.gender()->findText(QStringLiteral("Transgender")));
        f.form.formActivate();
        EXPECT_EQ(f.gender()->currentText(), QStringLiteral("Transgender"));
        EXPECT_EQ(f.category()->currentText().left(14), QStringLiteral("Other Backward"));
        EXPECT_EQ(f.category()->count(), 2);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
}

TEST_F(RegistrationFormTest, ACandidateWithoutGenderOrBirthDateGetsNoneOfThePreviousCandidate)
{
    // A2 stores 'm', which matches no gender item, and then loses its birth date.
    addStudent(QStringLiteral("A2"), QStringLiteral("K2"), QStringLiteral("m"), QStringLiteral("GM"));
    exec("update student set fdob = null where app_no = 'A2'");
    // A3 has no gender but keeps the default birth date.
    addStudent(QStringLiteral("A3"), QStringLiteral("K3"), QVariant(), QStringLiteral("GM"));
    struct Case {
        const char* name;
        QString first;
        QString second;
        // Optional step between the two look-ups; empty in most cases.
        std::function<void(Form&)> between;
        QString gender;
        QString dob;
    };
    // Look up first, optionally change the form, look up second, then expect the gender text and
    // masked date. An empty gender means nothing is selected and '__/__/____' is the blank mask.
    // For example, A1 (Male, 12/03/2005) followed by A2 must show neither Male nor A1's date.
    const std::array cases = {
        Case{"unrecognised gender and no date after another candidate", "A1", "A2", {}, {}, "__/__/____"},
        Case{"no gender after another candidate", "A1", "A3", {}, {}, "12/03/2005"},
        Case{"the operator's entry for the same candidate stays", "A2", "A2",
             [](Form& f) {
                 // Index 0 is expected to read Female, the gender this case expects to see.
                 f.gender()->setCurrentIndex(0);
                 f.dob()->setText(QStringLiteral("01/01/2005"));
             },
             "Female", "01/01/2005"},
        Case{"a stored gender replaces the one shown", "A3", "A1", {}, "Male", "12/03/2005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f(formContext());
        f.lookUp(c.first);
        if (c.between)
            c.between(f);
        f.lookUp(c.second);
        EXPECT_EQ(f.gender()->currentText(), c.gender);
        EXPECT_EQ(f.dob()->maskedText(), c.dob);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
}

TEST_F(RegistrationFormTest, ActivationWithoutCategoriesSaysSoAndGoesNoFurther)
{
    // With no categories at all, activation should show its notice and stop.
    exec("delete from mascategory");
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second edition" : "registration form");
        MessageRecorder messages;
        // The tag hands over A1, so a completed activation would have filled text(0).
        Form f(formContext(), second, QStringLiteral("K1,A1,1,1500"));
        // ASSERT guards the front() calls below, which need one recorded request.
        ASSERT_EQ(messages.texts(), QStringList{"Category details not found"});
        EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
        EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Information);
        EXPECT_TRUE(f.text(0)->text().isEmpty()) << "no hand-off after the notice";
        EXPECT_TRUE(f.category()->isEnabled()) << "the last step, disabling the list, did not run";
        EXPECT_EQ(f.gender()->currentIndex(), -1);
    }
}

TEST_F(RegistrationFormTest, EnterAndUpWalkTheFieldsAndEscDoesNothing)
{
    struct Case {
        const char* name;
        const char* from;
        int key;
        const char* to;
        // Runs after focus is placed and before the key is sent.
        std::function<void(Form&)> before = {};
    };
    // Returns a step that selects gender item index; -1 clears the selection.
    const auto genderAt = [](int index) { return [index](Form& f) { f.gender()->setCurrentIndex(index); }; };
    // Focus on 'from', press one key, expect focus on 'to'. Enter skips cmb(0), which activation
    // disables, and chk(2), the ITR box disabled under GEN. When 'to' equals 'from' the key is
    // absorbed, as with Up at the first field, Enter with Register disabled, or Esc.
    const std::array cases = {
        Case{"Enter from App. no.", "text(0)", Qt::Key_Return, "text(1)"},
        Case{"Enter from KESTO Id.", "text(1)", Qt::Key_Return, "text(2)"},
        Case{"Enter from the name", "text(2)", Qt::Key_Return, "mskdt(0)"},
        Case{"Enter from the date", "mskdt(0)", Qt::Key_Return, "cmb(1)"},
        Case{"Enter from gender passes the disabled category", "cmb(1)", Qt::Key_Return, "text(4)"},
        Case{"Enter from father name", "text(4)", Qt::Key_Return, "text(3)"},
        Case{"Enter from mother name", "text(3)", Qt::Key_Return, "text(9)"},
        Case{"Enter from father email", "text(9)", Qt::Key_Return, "text(10)"},
        Case{"Enter from father mobile", "text(10)", Qt::Key_Return, "text(12)"},
        Case{"Enter from student email", "text(12)", Qt::Key_Return, "text(13)"},
        Case{"Enter from student mobile", "text(13)", Qt::Key_Return, "spread"},
        Case{"Enter from No DD", "chk(0)", Qt::Key_Return, "chk(1)"},
        Case{"Enter from No 10th MC", "chk(1)", Qt::Key_Return, "chk(3)"},
        Case{"Enter from No 12th MC", "chk(3)", Qt::Key_Return, "chk(4)"},
        Case{"Enter from Appl. Form passes ITR, disabled under GEN", "chk(4)", Qt::Key_Return, "cmd(0)"},
        Case{"Enter from Appl. Form with Register disabled", "chk(4)", Qt::Key_Return, "chk(4)",
             [](Form& f) { f.cmd(0)->setEnabled(false); }},
        Case{"Enter from Non IT Only", "chk(2)", Qt::Key_Return, "chk(2)"},
        Case{"Up from App. no.", "text(0)", Qt::Key_Up, "text(0)"},
        Case{"Up from KESTO Id.", "text(1)", Qt::Key_Up, "text(0)"},
        Case{"Up from the name", "text(2)", Qt::Key_Up, "text(1)"},
        Case{"Up from the date", "mskdt(0)", Qt::Key_Up, "text(2)"},
        Case{"Up from gender at its first item", "cmb(1)", Qt::Key_Up, "mskdt(0)", genderAt(0)},
        Case{"Up from gender with nothing selected", "cmb(1)", Qt::Key_Up, "mskdt(0)", genderAt(-1)},
        Case{"Up from gender at its second item walks the list", "cmb(1)", Qt::Key_Up, "cmb(1)", genderAt(1)},
        Case{"Up from father name", "text(4)", Qt::Key_Up, "cmb(1)"},
        Case{"Up from mother name", "text(3)", Qt::Key_Up, "text(4)"},
        Case{"Up from father email", "text(9)", Qt::Key_Up, "text(3)"},
        Case{"Up from father mobile", "text(10)", Qt::Key_Up, "text(9)"},
        Case{"Up from student email", "text(12)", Qt::Key_Up, "text(10)"},
        Case{"Up from student mobile", "text(13)", Qt::Key_Up, "text(12)"},
        Case{"Up from No 10th MC", "chk(1)", Qt::Key_Up, "chk(1)"},
        Case{"Esc in the name", "text(2)", Qt::Key_Escape, "text(2)"},
        Case{"Esc in a check box", "chk(0)", Qt::Key_Escape, "chk(0)"},
    };
    // With an instrument on file the look-up leaves the focus where the key sent it.
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount) "
         "values (1, 'A1', 'K1', 'D', '123456', '2024-06-01', 'SBI - State Bank of India', 'SBI', 140000)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f(formContext());
        // The look-up fills the fields first, so the name check after the key shows that no key
        // cleared or reloaded them.
        f.lookUp(QStringLiteral("A1"));
        QWidget* from = f.field(QLatin1String(c.from));
        // Stops the case before a null dereference when the table names a missing widget.
        ASSERT_NE(from, nullptr);
        // Reaching a later field from App. no. looks the candidate up again, so the case's
        // own settings come after.
        from->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), from);
        if (c.before)
            c.before(f);
        sendKey(from, c.key);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // Compared by object name so the expected target reads as it does in the table.
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.to));
        EXPECT_TRUE(f.form.isVisible()) << "Esc never closes this form";
        EXPECT_EQ(f.text(2)->text(), QStringLiteral("LOADED NAME"));
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
    // Walking the list upwards selects its first item before Up leaves it.
    MessageRecorder messages;
    Form f(formContext());
    f.gender()->setCurrentIndex(1);
    f.gender()->setFocus(Qt::OtherFocusReason);
    sendKey(f.gender(), Qt::Key_Up);
    EXPECT_EQ(f.gender()->currentIndex(), 0);
}

TEST_F(RegistrationFormTest, LeavingAnIdentifierForAButtonLooksUpOnlyForRegister)
{
    terminal.userSection = QStringLiteral("ADMIN");
    struct Case {
        const char* name;
        const char* button;
        QStringList messages;
    };
    // Only leaving App. no. for Register should look up the unknown ZZ9 and report kInvalid;
    // Clear, View and Reset take focus silently.
    const std::array cases = {
        Case{"Clear", "cmd(1)", {}},
        Case{"View", "cmd(2)", {}},
        Case{"Reset", "cmd(3)", {}},
        Case{"Register", "cmd(0)", {kInvalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f(formContext());
        f.text(0)->setFocus(Qt::OtherFocusReason);
        f.text(0)->setText(QStringLiteral("ZZ9"));
        // A mouse focus reason stands for clicking the button, which moves focus out of text(0).
        f.field(QLatin1String(c.button))->setFocus(Qt::MouseFocusReason);
        EXPECT_EQ(messages.texts(), c.messages);
    }
}

// Reset that cancels nothing says why: the candidate went on to a later stage, or has no
// registration of this round.
TEST_F(RegistrationFormTest, ResetThatCancelsNothingSaysWhy)
{
    terminal.userSection = QStringLiteral("ADMIN");
    struct Case {
        const char* name;
        const char* candidate;
        QString message;
    };
    // Each case gives A1 an allotment row but a state Reset must refuse: verified, verified with a
    // college, or not registered this round.
    const std::array cases = {
        Case{"verified", "update student set fregister = 'T', fverify = 'T' where app_no = 'A1'",
             "Registration not cancelled: the candidate is already verified. Nothing changed!!"},
        Case{"holds a seat", "update student set fregister = 'T', fverify = 'T', fcollcode = 'C001' where app_no = 'A1'",
             "Registration not cancelled: the candidate already holds a seat. Nothing changed!!"},
        Case{"not registered", "update student set fregister = null where app_no = 'A1'",
             "No registration of this round to cancel. Nothing changed!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear the allotments and every candidate's state so one case cannot leak into the next.
        exec("delete from seatallot");
        exec("update student set fregister = null, fverify = null, fcollcode = null");
        exec(c.candidate);
        // The row has no cancel date, so fcanceldate still being null afterwards shows Reset
        // changed nothing.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
             " values ('A1', 'K1', 10, 'BTECH', 'GEN', now(), 'ORLEV', now())");
        MessageRecorder messages;
        Form f(formContext());
        f.text(0)->setText(QStringLiteral("A1"));
        f.text(1)->setText(QStringLiteral("K1"));
        // qobject_cast yields nullptr if cmd(3) were not a push button.
        qobject_cast<QPushButton*>(f.field(QStringLiteral("cmd(3)")))->click();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_TRUE(db().queryOne(QStringLiteral("select fcanceldate from seatallot")).isNull("fcanceldate"));
    }
}

TEST_F(RegistrationFormTest, ClearEmptiesEveryFieldAndWritesNothing)
{
    // A1 is registered with fflag2 set and has an allotment and a draft on file, so the look-up
    // fills the status and the grid.
    exec("update student set fregister = 'T', fflag2 = 'T' where app_no = 'A1'");
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace) "
         "values ('A1', 'K1', 10, 'BTECH', 'GEN', now(), 'ORLEV')");
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount) "
         "values (1, 'A1', 'K1', 'D', '123456', '2024-06-01', 'SBI - State Bank of India', 'SBI', 140000)");
    MessageRecorder messages;
    Form f(formContext());
    f.lookUp(QStringLiteral("A1"));
    // Asserted first, to prove there was something for Clear to empty.
    ASSERT_FALSE(f.status()->text().isEmpty());
    ASSERT_EQ(f.grid()->text(1, InstrumentGrid::NumberCol), QStringLiteral("123456"));
    // cmd(1) is Clear.
    f.cmd(1)->click();

    for (const int i : {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(f.text(i)->text().isEmpty());
    }
    EXPECT_TRUE(f.dob()->isBlank());
    EXPECT_EQ(f.dob()->maskedText(), QStringLiteral("__/__/____"));
    EXPECT_EQ(f.gender()->currentIndex(), -1);
    EXPECT_EQ(f.category()->currentIndex(), -1);
    EXPECT_FALSE(f.chk(1)->isChecked());
    EXPECT_TRUE(f.status()->text().isEmpty());
    // The grid goes back to a single empty row.
    EXPECT_EQ(f.grid()->rowCount(), 1);
    EXPECT_TRUE(f.grid()->text(1, InstrumentGrid::NumberCol).isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), f.text(0));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    // Clear leaves the stored name, fflag2 and the one studfee row untouched.
    EXPECT_EQ(student(QStringLiteral("A1"), "fname"), QStringLiteral("LOADED NAME"));
    EXPECT_EQ(student(QStringLiteral("A1"), "fflag2"), QStringLiteral("T"));
    EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from studfee")).at(0), QStringLiteral("1"));
}

TEST_F(RegistrationFormTest, RegisterAfterALostConnectionRepeatsTheRegistrationNotTheLookUp)
{
    MessageRecorder messages;
    Form f(formContext());
    f.lookUp(QStringLiteral("A1"));
    // Differs from the loaded name, so the final read of fname shows which one was saved.
    f.text(2)->setText(kTypedName);
    f.instruments();
    f.cmd(0)->setFocus(Qt::MouseFocusReason);
    // Both the attempt and its one retry lose the connection.
    ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("student"), 2,
                                                           [&] { f.cmd(0)->click(); }));
    // One notice only, and the typed name survives, so the failure did not reload the candidate.
    ASSERT_EQ(messages.texts(), QStringList{"Check for Network Connection!!"});
    EXPECT_EQ(f.text(2)->text(), kTypedName);

    // The network is back and the operator presses Register again.
    f.cmd(0)->setFocus(Qt::MouseFocusReason);
    // The second press must go straight to registration; repeating the look-up would overwrite
    // kTypedName with LOADED NAME.
    f.cmd(0)->click();
    EXPECT_EQ(messages.texts(), (QStringList{"Check for Network Connection!!",
                                             "Registration Completed!!. Proceed to Documents Verification"}));
    EXPECT_EQ(student(QStringLiteral("A1"), "fname"), kTypedName);
    EXPECT_EQ(student(QStringLiteral("A1"), "fregister"), QStringLiteral("T"));
}

TEST_F(RegistrationFormTest, ActivationNoticesOfAHandOff)
{
    addStudent(QStringLiteral("A3"), QStringLiteral("K3"), QStringLiteral("Male"), QStringLiteral("GM"));
    // A3 exists but is suspended.
    exec("update student set fsuspend = 'T' where app_no = 'A3'");
    struct Case {
        const char* name;
        QString tag;
        QStringList messages;
        QString shownAppNo;
        const char* focus;
    };
    // Each tag gives testId, appNo and a rank window; A1 at rank 10 fits 1..1500 but not 11..20. A
    // successful hand-off shows A1 and focuses the widget named spread, as A1 has no instruments.
    // Every refusal, and the empty tag meaning no hand-off, leaves text(0) empty and focused.
    const std::array cases = {
        Case{"candidate handed over, without instruments", "K1,A1,1,1500", {}, "A1", "spread"},
        Case{"rank outside the handed-over window", "K1,A1,11,20", {kInvalid}, {}, "text(0)"},
        Case{"unknown candidate", "K9,A9,1,1500", {kInvalid}, {}, "text(0)"},
        Case{"suspended candidate", "K3,A3,1,1500", {"Seat selection is suspended for the candidate!!"}, {}, "text(0)"},
        Case{"no hand-off", "", {}, {}, "text(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f(formContext(), false, c.tag);
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(f.text(0)->text(), c.shownAppNo);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.focus));
        // The category list ends disabled in every case, refusals included.
        EXPECT_FALSE(f.category()->isEnabled());
    }
}

// The form worked by keyboard alone: the application number, Enter through the fields into the
// instrument grid, a draft and a cheque typed cell by cell with Enter, Enter on the empty third row out to
// the check boxes and on to Register, and Enter there registers.
TEST_F(RegistrationFormTest, TheKeyboardAloneReachesRegister)
{
    MessageRecorder messages;
    Form f(formContext());
    // Name of the focused widget, or empty if none, used in failure messages.
    auto focusName = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    // Both act on whichever widget holds focus, so the test follows the form's own focus moves.
    const auto key = keyAtFocus;
    const auto type = typeAtFocus;
    // Enter until the focus is in `target` (or inside it), at most `presses` times.
    auto enterUntil = [&](const QWidget* target, int presses) {
        // Checks before each press, so a target that already has focus costs no key, then checks
        // once more after the last press.
        for (int i = 0; i < presses; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus == target || target->isAncestorOf(focus))
                return true;
            key(Qt::Key_Return);
        }
        QWidget* focus = QApplication::focusWidget();
        return focus == target || target->isAncestorOf(focus);
    };
    f.text(0)->setFocus(Qt::OtherFocusReason);
    type("A1");
    // At most 14 presses lead from text(0) into the grid; the loaded name below shows that the
    // look-up happened on the way.
    ASSERT_TRUE(enterUntil(f.grid(), 14)) << "stuck in " << focusName().toStdString();
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(f.text(2)->text(), QStringLiteral("LOADED NAME"));
    // Entry into the grid lands on row 1, type column.
    EXPECT_EQ(f.grid()->activeRow(), 1);
    EXPECT_EQ(f.grid()->activeCol(), int(InstrumentGrid::TypeCol));
    // Draft: type, number, date and bank typed as 'SBI-', each confirmed with Enter.
    for (const char* cell : {"D", "123456", "01/06/2024", "SBI-"}) {
        type(cell);
        key(Qt::Key_Return);
    }
    // The draft's amount, 140000, appears without being typed.
    EXPECT_EQ(f.grid()->text(1, InstrumentGrid::AmountCol), QStringLiteral("140000"));
    key(Qt::Key_Return); // the draft's amount stands; on to the second row
    // The general round asks for a second instrument: a cheque, its amount typed over the 0.
    for (const char* cell : {"Q", "654321", "01/06/2024", "SBI-", "5000"}) {
        type(cell);
        key(Qt::Key_Return);
    }
    key(Qt::Key_Return); // an empty type on the third row: the instruments end here
    EXPECT_EQ(focusName(), QStringLiteral("chk(0)"));
    // At most 6 presses through the check boxes to Register.
    ASSERT_TRUE(enterUntil(f.cmd(0), 6)) << "stuck in " << focusName().toStdString();
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"});
    EXPECT_EQ(student(QStringLiteral("A1"), "fregister"), QStringLiteral("T"));
    // Both instruments are stored, ordered by type with D before Q. 01/06/2024 is saved as
    // 2024-06-01, the bank as its code SBI, and the amounts with two decimals.
    EXPECT_EQ(db().queryOne(QStringLiteral("select group_concat(concat_ws('/', fddtype, fddno, fdddate, fddbankcode,"
                                           " famount) order by fddtype) from studfee where fappno = 'A1'"))
                  .at(0),
              QStringLiteral("D/123456/2024-06-01/SBI/140000.00,Q/654321/2024-06-01/SBI/5000.00"));
}

TEST_F(RegistrationFormTest, RegisterRefusesACandidateChangedSinceTheLookUp)
{
    struct Case {
        const char* name;
        const char* change;
        QString message;
        bool cleared;
    };
    // The change lands after the look-up and instruments but before Register, so Register must
    // check the candidate again. A rank outside the window keeps the fields, while the other
    // states clear them; each case returns focus to text(0) and writes no allotment or name.
    const std::array cases = {
        Case{"rank moved out of the window", "update student set frank = 1501", kInvalid, false},
        Case{"suspended meanwhile", "update student set fsuspend = 'T'",
             "Seat selection is suspended for the candidate!!", true},
        Case{"registered meanwhile", "update student set fregister = 'T'",
             "Registration already done for this candidate!!", true},
        Case{"verified meanwhile", "update student set fverify = 'T'",
             "Documents Verification is completed for this candidate!!", true},
        Case{"allotted meanwhile", "update student set fcollcode = '5001'",
             "Seat allottment is completed for this candidate!!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores A1's eligible state at the start of each case.
        exec("update student set frank = 10, fsuspend = null, fregister = null, fverify = null, fcollcode = null");
        MessageRecorder messages;
        Form f(formContext());
        f.lookUp(QStringLiteral("A1"));
        f.instruments();
        // The update has no where clause and so touches every student, A1 among them.
        exec(c.change);
        f.form.registerCandidate();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(f.text(0)->text().isEmpty(), c.cleared);
        EXPECT_EQ(QApplication::focusWidget(), f.text(0));
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from seatallot")).at(0), QStringLiteral("0"));
        EXPECT_EQ(student(QStringLiteral("A1"), "fname"), QStringLiteral("LOADED NAME"));
    }
}

} // namespace
} // namespace counsel::test
