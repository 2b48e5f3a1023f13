// Enter, Up and Esc on the shell's small forms: the login, the terminal registration and the
// password change move the focus in their fixed order, and Esc closes none of them. Alt and a
// letter in any form the main window opens presses that form's own control, never the menu.

#include "common/childform.h"
#include "common/helpers.h"
#include "shell/frmclientreg.h"
#include "shell/frmpasswd.h"
#include "shell/frmsignup.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/keystrokes.h"
#include "support/previews.h"
#include "support/testdatabase.h"
#include "support/loopgap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <map>
#include <functional>
#include <memory>

namespace counsel::test {
namespace {

class KeysTest : public TerminalSuite {
protected:
    // A shown window whose boxes can take the focus.
    static void bringUp(QWidget* window)
    {
        window->show();
        window->activateWindow();
        QApplication::processEvents();
    }

    struct Case {
        const char* name;
        const char* from;
        int key;
        const char* to; // the control that has the focus afterwards
    };

    static void runChain(QWidget* form, const std::function<bool()>& stillOpen, const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto* from = form->findChild<QWidget*>(QLatin1String(c.from));
            auto* to = form->findChild<QWidget*>(QLatin1String(c.to));
            ASSERT_NE(from, nullptr);
            ASSERT_NE(to, nullptr);
            from->setFocus(Qt::OtherFocusReason);
            QApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), from);
            sendKey(from, c.key);
            QApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), to);
            EXPECT_TRUE(stillOpen());
        }
    }
};

TEST_F(KeysTest, LoginMovesBetweenItsBoxesAndIgnoresEsc)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    FrmSignUp login(&window);
    bringUp(&login);
    MessageRecorder messages;
    runChain(&login, [&] { return login.isVisible(); },
             {
                 Case{"enter in the user name", "txtuser", Qt::Key_Return, "Txtpass"},
                 Case{"keypad enter in the user name", "txtuser", Qt::Key_Enter, "Txtpass"},
                 Case{"up in the password", "Txtpass", Qt::Key_Up, "txtuser"},
                 Case{"esc in the user name", "txtuser", Qt::Key_Escape, "txtuser"},
                 Case{"esc in the password", "Txtpass", Qt::Key_Escape, "Txtpass"},
             });
    EXPECT_TRUE(messages.texts().isEmpty());

    // Enter in the password box runs the login: with an empty user name it asks for one.
    login.findChild<QLineEdit*>(QStringLiteral("txtuser"))->clear();
    auto* password = login.findChild<QLineEdit*>(QStringLiteral("Txtpass"));
    password->setFocus(Qt::OtherFocusReason);
    sendKey(password, Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"Enter User name"});
    EXPECT_EQ(QApplication::focusWidget(), login.findChild<QWidget*>(QStringLiteral("txtuser")));
    login.close();
}

TEST_F(KeysTest, TerminalRegistrationMovesThroughPlaceNameAndRegister)
{
    frmclientreg registration(formContext());
    bringUp(&registration);
    runChain(&registration, [&] { return registration.isVisible(); },
             {
                 Case{"enter in the place", "cmb(0)", Qt::Key_Return, "text(0)"},
                 Case{"enter in the name", "text(0)", Qt::Key_Return, "cmdok"},
                 Case{"up in the name", "text(0)", Qt::Key_Up, "cmb(0)"},
             });
    registration.close();
}

TEST_F(KeysTest, PasswordChangeMovesDownToOkAndBackUp)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    bringUp(&window);
    auto* form = new frmpasswd(formContext());
    form->showIn(window.mdiArea());
    QApplication::processEvents();
    QPointer<QWidget> alive(form);
    runChain(form, [&] { return alive && alive->isVisible(); },
             {
                 Case{"enter in the old password", "Text(0)", Qt::Key_Return, "Text(1)"},
                 Case{"enter in the new password", "Text(1)", Qt::Key_Return, "Text(2)"},
                 Case{"enter in the confirmation", "Text(2)", Qt::Key_Return, "cmdok"},
                 Case{"up in the confirmation", "Text(2)", Qt::Key_Up, "Text(1)"},
                 Case{"up in the new password", "Text(1)", Qt::Key_Up, "Text(0)"},
                 Case{"esc does nothing", "Text(1)", Qt::Key_Escape, "Text(1)"},
             });
}

// Every form the menu opens as a child, with Alt and each letter its shown controls carry:
// the control acts (a button is pressed, a check box toggled) and no menu of the main window
// opens, also for the letters the menu bar uses (Alt+R Reports, Alt+U Utilities, ...). No two
// shown controls of a form share a letter.
TEST_F(KeysTest, EveryFormsOwnMnemonicsWinOverTheMenuBar)
{
    const std::array forms = {"N2C", "N21", "N27", "N22", "N28", "N23", "N29", "N25", "N2A", "N2I", "N24",
                              "N2B", "N2K", "N2L", "N31", "N32", "N33", "N34", "N35", "N42", "N43", "NB1"};
    exec("insert into control(fsubcode, fcountype, fallotno, frecno) values ('BTECH', 'GEN', 0, 0)");
    terminal.userSection = QStringLiteral("ADMIN");
    terminal.user = QStringLiteral("ADMIN");
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    bringUp(&window);
    int pressedForms = 0;
    for (const char* name : forms) {
        SCOPED_TRACE(name);
        QPointer<QWidget> opened(window.showChildForm(QLatin1String(name), {}));
        QApplication::processEvents();
        auto* form = qobject_cast<ChildForm*>(opened.data());
        ASSERT_NE(form, nullptr);
        std::map<QString, QPointer<QAbstractButton>> owners;
        for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
            const QKeySequence key = QKeySequence::mnemonic(button->text());
            if (key.isEmpty() || !button->isVisible() || !button->isEnabled())
                continue;
            EXPECT_EQ(owners.count(key.toString()), 0U)
                << button->text().toStdString() << " shares its letter with "
                << owners[key.toString()]->text().toStdString();
            owners[key.toString()] = button;
            // The button's own action is not the point here; that it is pressed is.
            QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            QObject::disconnect(button, &QAbstractButton::toggled, nullptr, nullptr);
        }
        pressedForms += owners.empty() ? 0 : 1;
        if (owners.empty())
            std::cout << name << " shows no caption with a letter\n";
        for (const auto& [letter, button] : owners) {
            SCOPED_TRACE(letter.toStdString());
            ASSERT_TRUE(button);
            const QList<QWidget*> fields = form->fieldOrder();
            QWidget* start = fields.isEmpty() ? form : fields.front();
            start->setFocus(Qt::OtherFocusReason);
            QApplication::processEvents();
            int presses = 0;
            const bool wasChecked = button->isChecked();
            const auto counted = QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            const QKeyCombination key = QKeySequence(letter)[0];
            QTest::keyClick(focus, key.key(), key.keyboardModifiers());
            QApplication::processEvents();
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu opened";
            EXPECT_EQ(window.menuBar()->activeAction(), nullptr) << "the menu bar took the key";
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            ASSERT_TRUE(button);
            EXPECT_EQ(presses, 1) << button->text().toStdString();
            if (button->isCheckable()) {
                EXPECT_NE(button->isChecked(), wasChecked) << button->text().toStdString();
            }
            QObject::disconnect(counted);
        }
        if (opened)
            qobject_cast<ChildForm*>(opened.data())->closeForm();
        QApplication::processEvents();
    }
    // Only the registration pending list shows no caption with a letter.
    EXPECT_EQ(pressedForms, int(forms.size()) - 1);
}

// A form chosen from the menu while it is open puts the focus in its first input, wherever the
// operator left it: when it is already in front and when another form stood in front of it.
TEST_F(KeysTest, AFormChosenAgainFromTheMenuStartsAtItsFirstInput)
{
    exec("insert into control(fsubcode, fcountype, fallotno, frecno, ffromrank, ftorank) values "
         "('BTECH', 'GEN', 0, 0, 1, 1500)");
    exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    bringUp(&window);
    struct Case {
        const char* name;
        const char* inFront; // the form shown after the fee form, or nullptr
    };
    const std::array cases = {Case{"already in front", nullptr}, Case{"behind the registration form", "N21"}};
    QWidget* fee = window.showChildForm(QStringLiteral("N25"), {});
    ASSERT_NE(fee, nullptr);
    QApplication::processEvents();
    auto* appNo = fee->findChild<QLineEdit*>(QStringLiteral("text(0)"));
    auto* dob = fee->findChild<QWidget*>(QStringLiteral("mskdt(0)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offscreen platform leaves the closed menu as the active window.
        bringUp(&window);
        dob->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), dob);
        if (c.inFront) {
            ASSERT_NE(window.showChildForm(QLatin1String(c.inFront), {}), nullptr);
            QApplication::processEvents();
            ASSERT_NE(window.mdiArea()->activeSubWindow()->widget(), fee);
        }
        // Transactions, then Payment Collection, by their letters.
        pressKey(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; })) << "the menu did not open";
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_P);
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; })) << "the menu stayed open";
        EXPECT_EQ(window.mdiArea()->activeSubWindow()->widget(), fee);
        EXPECT_EQ(QApplication::focusWidget(), appNo);
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// F2 opens the instrument grid's cell in the registration form, though the menu's alternate
// keys name F2 too.
TEST_F(KeysTest, AGridsOwnEditKeyWinsOverTheMenu)
{
    exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)");
    exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    bringUp(&window);
    QWidget* form = window.showChildForm(QStringLiteral("N21"), {});
    QApplication::processEvents();
    ASSERT_NE(form, nullptr);
    auto* grid = form->findChild<QTableWidget*>(QStringLiteral("spread"));
    ASSERT_NE(grid, nullptr);
    // A candidate looked up by the keyboard puts the cursor in his empty instrument grid.
    seedCandidate(db(), {.appNo = QStringLiteral("A1"), .testId = QStringLiteral("K1")});
    auto* appNo = form->findChild<QLineEdit*>(QStringLiteral("text(0)"));
    appNo->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(appNo, QStringLiteral("A1"));
    QTest::keyClick(appNo, Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    grid->setFocus(Qt::OtherFocusReason);
    grid->setCurrentCell(0, 1);
    ASSERT_EQ(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_F2);
    EXPECT_NE(grid->indexWidget(grid->model()->index(0, 1)), nullptr) << "F2 opened no editor";
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// A command pressed again while it still runs, here while its document's output waits the second
// it ends with (the window's loop running, as during a print's or a preview's wait), by its letter
// (Alt and the letter, as an operator presses again when a step seems stuck) and by Enter on its
// button: no second command starts inside the first, on each stage's form with a document.
TEST_F(KeysTest, ACommandPressedAgainWhileItRunsStartsNoSecond)
{
    struct Case {
        const char* name;
        const char* form;
        const char* button;
        Stage stage;
        const char* appNo;
    };
    const std::array cases = {
        Case{"the registration's View", "N21", "&View", Stage::Registered, "A1"},
        Case{"the verification's View", "N22", "V&iew", Stage::Verified, "A2"},
        Case{"the student details' verification sheet", "N2L", "Verification &Sheet", Stage::Verified, "A3"},
    };
    exec("insert into control(fsubcode, fcountype, fallotno, frecno, ffromrank, ftorank) values "
         "('BTECH', 'GEN', 0, 0, 1, 1500)");
    exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
    exec("insert into masstate(fstatename, forder, fphmax, fchmax, fmtmax, fbimax, fotmax, fenmax) values "
         "('State Board', 1, 100, 100, 100, 100, 100, 100)");
    exec("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype) values "
         "('D1', '12th Marks Card', 1, 'Y', 'BTECH', 'GEN*')");
    terminal.userSection = QStringLiteral("ADMIN");
    MessageRecorder messages;
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    bringUp(&window);

    // The output's one-second wait: the first runs the window's loop while the keys come.
    static std::function<void()> s_during;
    static int s_waits = 0;
    struct OwnSecond {
        OneSecondWait suites = SetOneSecondWait([] {
            if (++s_waits == 1 && s_during)
                s_during();
            QCoreApplication::processEvents();
        });
        ~OwnSecond()
        {
            SetOneSecondWait(suites);
            s_during = {};
        }
    } ownSecond;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString appNo = QLatin1String(c.appNo);
        const QString testId = QStringLiteral("K") + appNo.mid(1);
        seedCandidate(db(), {.appNo = appNo, .testId = testId, .stage = c.stage});
        deletePreviews();
        // The window a preview took the activation from, so that its forms' letters act again.
        bringUp(&window);
        QPointer<QWidget> form(window.showChildForm(QLatin1String(c.form), {}));
        QApplication::processEvents();
        ASSERT_TRUE(form);
        auto* boxAppNo = form->findChild<QLineEdit*>(QStringLiteral("text(0)"));
        auto* boxTestId = form->findChild<QLineEdit*>(QStringLiteral("text(1)"));
        QAbstractButton* button = nullptr;
        for (QAbstractButton* each : form->findChildren<QAbstractButton*>()) {
            if (each->text() == QLatin1String(c.button))
                button = each;
        }
        ASSERT_NE(boxAppNo, nullptr);
        ASSERT_NE(boxTestId, nullptr);
        ASSERT_NE(button, nullptr);
        boxAppNo->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(boxAppNo, appNo);
        QTest::keyClick(boxAppNo, Qt::Key_Return);
        if (boxTestId->text().isEmpty()) {
            // A form whose look-up takes both identifiers: the KESTO Id. too.
            boxTestId->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(boxTestId, testId);
            QTest::keyClick(boxTestId, Qt::Key_Return);
        }
        ASSERT_EQ(boxTestId->text(), testId) << "the look-up did not run: " << messages.texts().join(u'|').toStdString();
        const int boxesBefore = int(messages.texts().size());

        const QKeyCombination letter = QKeySequence::mnemonic(button->text())[0];
        int pressedAgain = 0;
        s_waits = 0;
        s_during = [&] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                QWidget* at = form ? form->focusWidget() : nullptr;
                if (!at || !button)
                    return;
                ++pressedAgain;
                QTest::keyClick(at, letter.key(), letter.keyboardModifiers());
                QTest::keyClick(button, Qt::Key_Return);
            });
            // Long enough for whatever the keys start to have started.
            QTimer::singleShot(400, &loop, &QEventLoop::quit);
            loop.exec();
        };
        QWidget* focus = form->focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, letter.key(), letter.keyboardModifiers());
        EXPECT_TRUE(waitFor([] { return s_waits > 0; })) << "the command made no document";
        (void)processEventsUntil([] { return false; }, 500);
        s_during = {};
        EXPECT_EQ(pressedAgain, 1) << "the second press never came";
        EXPECT_EQ(s_waits, 1) << "a second command ran inside the first";
        EXPECT_EQ(openPreviews().size(), 1) << "previews shown";
        EXPECT_EQ(int(messages.texts().size()), boxesBefore) << messages.texts().join(u'|').toStdString();
        deletePreviews();
        if (form)
            qobject_cast<ChildForm*>(form.data())->closeForm();
        QApplication::processEvents();
    }
}

} // namespace
} // namespace counsel::test
