// What operators see of the shell's windows: titles as set, no toolkit logo, passwords masked
// with "*", a pick list that keeps its codes out of sight, and names in Indian scripts drawn
// with real glyphs.

#include "common/childform.h"
#include "common/codes.h"
#include "common/frmhelp.h"
#include "common/helpers.h"
#include "shell/application.h"
#include "shell/frmpasswd.h"
#include "shell/frmsignup.h"
#include "shell/mdimainmenu.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QStyle>
#include <QRawFont>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace counsel::test {
namespace {

// Test fixture for the shell's windows. The suite runs the base TerminalSuite setup first and then
// configureApplication, once for all its tests, so the application names read by the title test
// come from that call.
class AppearanceTest : public TerminalSuite {
protected:
    static void SetUpTestSuite()
    {
        TerminalSuite::SetUpTestSuite();
        configureApplication();
    }

    // QIcon has no pixel equality, so icons are compared by their 16x16 rendered images: two icons
    // drawing the same picture compare equal.
    static QImage imageOf(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }
};

TEST_F(AppearanceTest, TitlesStandAsEachWindowSetsThem)
{
    // A display name would be appended to every window and box title by the platform.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

TEST_F(AppearanceTest, ChildFormsCarryNoToolkitLogo)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.show();
    // The password form is opened through the main menu's code with no arguments. Its parent
    // widget is then expected to be the QMdiSubWindow frame that draws its title bar.
    QWidget* form = window.showChildForm(codes::kMenuPassword, {});
    ASSERT_NE(form, nullptr);
    // Pending events are handled before the frame is looked up and its icon read.
    QApplication::processEvents();
    auto* frame = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    ASSERT_NE(frame, nullptr);
    // The style's title-bar menu icon for this frame is the toolkit's logo. Neither window's icon
    // may render to the same image.
    const QIcon logo = frame->style()->standardIcon(QStyle::SP_TitleBarMenuButton, nullptr, frame);
    // Both the child's frame and the main window are checked, since each draws its own title bar.
    for (const QWidget* shown : {static_cast<const QWidget*>(frame), static_cast<const QWidget*>(&window)}) {
        SCOPED_TRACE(shown->objectName().toStdString());
        ASSERT_FALSE(shown->windowIcon().isNull()) << "a window without an icon shows the toolkit's logo";
        EXPECT_NE(imageOf(shown->windowIcon()), imageOf(logo));
    }
}

TEST_F(AppearanceTest, PasswordBoxesMaskEachCharacterWithAnAsterisk)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    FrmSignUp login(&window);
    QWidget* passwordForm = frmpasswd::create(&window);
    // This pointer deletes the password form when the test ends. Because it is declared after
    // window, it is destroyed before window.
    std::unique_ptr<QWidget> ownPasswordForm(passwordForm);
    struct Case {
        const char* name;
        QWidget* form;
        const char* box;
    };
    // The login form has one password box. The password form has three, each found by its object
    // name.
    const std::array cases = {
        Case{"login", &login, "Txtpass"},
        Case{"old password", passwordForm, "Text(0)"},
        Case{"new password", passwordForm, "Text(1)"},
        Case{"confirm password", passwordForm, "Text(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = c.form->findChild<QLineEdit*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr);
        // Four characters, a space and an ampersand among them, must show as exactly four
        // asterisks. This proves no character is shown or dropped.
        box->setText(QStringLiteral("a&1 "));
        EXPECT_EQ(box->displayText(), QStringLiteral("****"));
    }
}

TEST_F(AppearanceTest, PickListKeepsItsCodesOutOfSight)
{
    // The second bank's name is far wider than the list, so it is the row that would force
    // sideways scrolling.
    exec("insert into masbank(fbankcode, fbankname) values ('SBI01', 'STATE BANK OF INDIA'), "
         "('ZZ9', 'A BANK WHOSE NAME RUNS ON AND ON WELL PAST WHAT THE NARROW LIST CAN SHOW AT ONCE')");
    frmHelp form(connection, QStringLiteral("masbank"), QStringLiteral("fbankcode, fbankname"));
    form.show();
    QApplication::processEvents();
    auto* list = form.findChild<QListWidget*>(QStringLiteral("List1"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    // Forcing the layout makes the scroll range and the item rectangles current before they are
    // checked.
    list->doItemsLayout();
    QApplication::processEvents();

    // A maximum of 0 means the content is no wider than the viewport.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways to";
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (int row = 0; row < list->count(); ++row) {
        SCOPED_TRACE(row);
        QListWidgetItem* item = list->item(row);
        // Selecting and scrolling to each row must not move the view sideways. Even the long
        // name's row has to end inside the viewport.
        list->setCurrentItem(item);
        list->scrollToItem(item);
        EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
        EXPECT_LE(list->visualItemRect(item).right(), list->viewport()->rect().right());
    }
    // The codes are still read back from the items.
    EXPECT_EQ(CodeTail(list->item(0)->text(), frmHelp::kCodeLength), QStringLiteral("ZZ9"));
}

TEST_F(AppearanceTest, NamesInIndianScriptsHaveGlyphs)
{
    struct Case {
        const char* script;
        QFontDatabase::WritingSystem system;
        QString name;
    };
    const std::array cases = {
        Case{"Devanagari", QFontDatabase::Devanagari, QStringLiteral("\u0930\u093e\u092e \u0915\u0941\u092e\u093e\u0930")},
        Case{"Bengali", QFontDatabase::Bengali, QStringLiteral("\u09b0\u09be\u09ae \u0995\u09c1\u09ae\u09be\u09b0")},
        Case{"Gurmukhi", QFontDatabase::Gurmukhi, QStringLiteral("\u0a30\u0a3e\u0a2e \u0a15\u0a41\u0a2e\u0a3e\u0a30")},
        Case{"Gujarati", QFontDatabase::Gujarati, QStringLiteral("\u0ab0\u0abe\u0aae \u0a95\u0ac1\u0aae\u0abe\u0ab0")},
        Case{"Oriya", QFontDatabase::Oriya, QStringLiteral("\u0b30\u0b3e\u0b2e \u0b15\u0b41\u0b2e\u0b3e\u0b30")},
        Case{"Tamil", QFontDatabase::Tamil, QStringLiteral("\u0bb0\u0bbe\u0bae\u0bcd \u0b95\u0bc1\u0bae\u0bbe\u0bb0\u0bcd")},
        Case{"Telugu", QFontDatabase::Telugu, QStringLiteral("\u0c30\u0c3e\u0c2e\u0c4d \u0c15\u0c41\u0c2e\u0c3e\u0c30\u0c4d")},
        Case{"Kannada", QFontDatabase::Kannada, QStringLiteral("\u0cb0\u0cbe\u0cae\u0ccd \u0c95\u0cc1\u0cae\u0cbe\u0cb0\u0ccd")},
        Case{"Malayalam", QFontDatabase::Malayalam, QStringLiteral("\u0d30\u0d3e\u0d2e\u0d4d \u0d15\u0d41\u0d2e\u0d3e\u0d30\u0d4d")},
    };
    // The forms' own face has no Indian scripts; a name falls back to an installed font that
    // holds every character of it, or it is drawn as empty boxes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        QStringList covering;
        // Only families that the font database lists for this writing system are tried.
        for (const QString& family : QFontDatabase::families(c.system)) {
            // A raw font that cannot be loaded for the script counts as not covering the name.
            const QRawFont raw = QRawFont::fromFont(QFont(family), c.system);
            bool all = raw.isValid();
            for (const QChar ch : c.name)
                all = all && (ch.isSpace() || raw.supportsCharacter(ch));
            if (all)
                covering.append(family);
        }
        // The case passes if at least one installed family covers every letter of the name.
        EXPECT_FALSE(covering.isEmpty()) << "no installed font draws " << c.name.toStdString();
    }
}

} // namespace
} // namespace counsel::test
