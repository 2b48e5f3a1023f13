// Enter, Up and Esc on the shell's small forms: the login, the terminal registration and the
// password change move the focus in their fixed order, and Esc closes none of them.

#include "common/sharedcontext.h"
#include "shell/frmclientreg.h"
#include "shell/frmpasswd.h"
#include "shell/frmsignup.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

using counsel::MdiMainMenu;
using counsel::test::MessageRecorder;

namespace {

void press(QWidget* target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

class KeysTest : public counsel::test::TerminalSuite {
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
            press(from, c.key);
            QApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), to);
            EXPECT_TRUE(stillOpen());
        }
    }
};

TEST_F(KeysTest, LoginMovesBetweenItsBoxesAndIgnoresEsc)
{
    MdiMainMenu window(QStringLiteral("/nonexistent"));
    counsel::FrmSignUp login(&window);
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
    press(password, Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"Enter User name"});
    EXPECT_EQ(QApplication::focusWidget(), login.findChild<QWidget*>(QStringLiteral("txtuser")));
    login.close();
}

TEST_F(KeysTest, TerminalRegistrationMovesThroughPlaceNameAndRegister)
{
    counsel::frmclientreg registration;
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
    MdiMainMenu window(QStringLiteral("/nonexistent"));
    bringUp(&window);
    auto* form = new counsel::frmpasswd;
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

} // namespace
