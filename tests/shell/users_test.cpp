/*
 * Drives the user-maintenance form (frmusers), the password-change form (frmpasswd) and the
 * UserStore and AdminAccountStore classes against the suite's database, and checks both what the
 * widgets show and what lands in the masuser table. UsersTest seeds three users, signs in as ADMIN
 * and opens an MdiMainMenu; its helpers find child widgets by object name, tick tree nodes, pick
 * list entries and move focus the way an operator would, then read rows back with plain queries.
 * Most tests are tables of cases under SCOPED_TRACE, and a case that opens a form closes it and
 * processes events before the next one starts. The password tests also open second Db connections
 * to break a commit or to change a row from "another terminal".
 */
#include "shell/frmpasswd.h"
#include "shell/frmusers.h"

#include "common/db.h"
#include "common/passwordhash.h"
#include "shell/adminaccount.h"
#include "shell/mdimainmenu.h"
#include "shell/userstore.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace counsel::test {
namespace {

// Permission string the form builds when the Transactions root N2 is checked: the root key and
// then its 19 item keys, each ended by a star, in the order the form writes them.
const QString kAllTransactions = QStringLiteral(
    "N2*N2C*N21*N27*N22*N28*N23*N2F*N29*N25*N2A*N2I*N24*N2B*N2G*N2M*N2H*N2J*N2K*N2L*");

// Fixture shared by the users and password tests; every test starts from the same three rows and a
// shown, active main window.
class UsersTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Signs in as the user ADMIN in the ADMIN section, which the save-permission cases show is
        // enough to save users.
        terminal.user = QStringLiteral("ADMIN");
        terminal.userSection = QStringLiteral("ADMIN");
        // ADMIN gets an empty permission string, so its right to save comes from its name or
        // section, not from checked nodes.
        addUser(QStringLiteral("ADMIN"), HashPassword(QStringLiteral("ADMIN")), QStringLiteral("ADMIN"), {});
        // OPER's stored hash is kept in a static so later tests can check that saving leaves this
        // exact text untouched.
        addUser(QStringLiteral("OPER"), kOperPassword, QStringLiteral("COUNTER"), QStringLiteral("N2*N21*N22*"));
        addUser(QStringLiteral("CLERK"), HashPassword(QStringLiteral("Clerk1")), QStringLiteral("FEES"),
                QStringLiteral("N3*N31*"));

        // The window is built on the suite's terminal, settings and connection, so forms opened in
        // it read and write the same database the helpers query.
        window = std::make_unique<MdiMainMenu>(terminal, settings, connection, QStringLiteral("/nonexistent"));
        window->resize(1200, 900);
        // Showing the window and making it active is needed for focus(): QApplication::focusWidget
        // only reports a widget in the active window, and leaving the Section box only fires on a
        // real focus change.
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override
    {
        // Destroys the window, and with it the forms shown in its MDI area, before the suite's own
        // teardown runs.
        window.reset();
        TerminalSuite::TearDown();
    }

    // Inserts a row directly with bound values, in the column order fusername, fpasswd, fsection,
    // fpermission; the password must already be in its stored form.
    static void addUser(const QString& name, const QString& stored, const QVariant& section, const QString& permission)
    {
        db().exec(QStringLiteral("insert into masuser(fusername, fpasswd, fsection, fpermission) "
                                 "values (?, ?, ?, ?)"),
                  {name, stored, section, permission});
    }
    // Reads a user through UserStore; the tests expect an empty optional when no row has that
    // name, including the empty name.
    static std::optional<UserRecord> row(const QString& name)
    {
        return UserStore(db()).user(name);
    }
    // Reads fpasswd raw, so tests can compare the stored text exactly or check it with the hash
    // functions.
    static QString storedPassword(const QString& name)
    {
        return db().queryOne(QStringLiteral("select fpasswd from masuser where fusername = ?"), {name})
            .value(QStringLiteral("fpasswd"));
    }
    // Counts every user row; with the three seeded rows an unchanged table gives 3.
    static qint64 userCount()
    {
        return db().queryOne(QStringLiteral("select count(*) as n from masuser")).value(QStringLiteral("n")).toLongLong();
    }

    // Opens the users form in the main window, which fills its list.
    frmusers* openUsers()
    {
        // The form is parented to the main window. processEvents flushes pending show and
        // activation events before the test starts driving widgets.
        auto* form = new frmusers(formContext(), window.get());
        form->showIn(window->mdiArea());
        QApplication::processEvents();
        return form;
    }
    frmpasswd* openPassword()
    {
        // This form gets no parent here; showIn places it in the MDI area.
        auto* form = new frmpasswd(formContext());
        form->showIn(window->mdiArea());
        QApplication::processEvents();
        return form;
    }
    template <typename T>
    static T* control(QWidget* form, const char* name)
    {
        // EXPECT rather than ASSERT because GoogleTest's fatal asserts only compile in functions
        // returning void; a missing widget is reported and nullptr is returned.
        auto* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QTreeWidgetItem* node(frmusers* form, const QString& key)
    {
        // QTreeWidgetItemIterator walks every item, roots and children, in pre-order; nodes are
        // matched by the key held in Qt::UserRole, not by their caption.
        for (QTreeWidgetItemIterator it(control<QTreeWidget>(form, "tvwoptions(0)")); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole).toString() == key)
                return *it;
        }
        // A missing key is a non-fatal failure; click() then does nothing for it.
        ADD_FAILURE() << "no node " << key.toStdString();
        return nullptr;
    }
    // What the operator's click on a node's check box does.
    static void click(frmusers* form, const QString& key, Qt::CheckState state)
    {
        // setCheckState makes the tree emit itemChanged, the same signal a click on the box gives,
        // so whatever the form does on a check also runs here.
        if (QTreeWidgetItem* item = node(form, key))
            item->setCheckState(0, state);
    }
    static void choose(frmusers* form, const QString& entry)
    {
        // "cmb(0)" is the user list; choose() picks entries by their text, such as "New" or a user
        // name.
        auto* list = control<QComboBox>(form, "cmb(0)");
        const int index = list->findText(entry);
        // A fatal assert here only leaves this helper, not the calling test, so a missing entry is
        // reported and nothing is chosen.
        ASSERT_GE(index, 0) << entry.toStdString();
        list->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for operator choices,
        // so the signal is emitted by hand to run the form's handler.
        emit list->activated(index);
    }
    static void focus(QWidget* widget)
    {
        // Moving focus runs the focus-out handling of the widget that had it, which is how the
        // tests trigger the Section box's load of the typed user.
        widget->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget) << widget->objectName().toStdString();
    }

    // Hashed once for the whole suite, so the value seeded in SetUp and the value compared later
    // are the same text.
    static inline const QString kOperPassword = HashPassword(QStringLiteral("Secret1"));
    std::unique_ptr<MdiMainMenu> window;
};

TEST_F(UsersTest, PermissionTreeFollowsTheMenuUpToTheWindowList)
{
    frmusers* form = openUsers();
    // AddItems rebuilds the tree and reports success; here it fills a tree with nothing checked.
    ASSERT_TRUE(form->AddItems());
    auto* tree = control<QTreeWidget>(form, "tvwoptions(0)");

    struct Root {
        const char* key;
        const char* text;
        int children;
        const char* first;
        const char* last;
    };
    // Expected roots in tree order, with each root's child count and first and last captions;
    // Masters has no items.
    const std::array roots = {
        Root{"N1", "Masters", 0, "", ""},
        Root{"N2", "Transactions", 19, "Registration Pending", "Student Details"},
        Root{"N3", "Reports", 6, "Candidate List", "Options Entry Seat Allotment"},
        Root{"N4", "Utilities", 4, "Control", "Download Updates"},
    };
    ASSERT_EQ(tree->topLevelItemCount(), int(roots.size()));
    for (int i = 0; i < int(roots.size()); ++i) {
        const Root& r = roots[i];
        SCOPED_TRACE(r.key);
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        EXPECT_EQ(item->data(0, Qt::UserRole).toString(), QLatin1String(r.key));
        EXPECT_EQ(item->text(0), QLatin1String(r.text));
        ASSERT_EQ(item->childCount(), r.children);
        if (r.children > 0) {
            EXPECT_EQ(item->child(0)->text(0), QLatin1String(r.first));
            EXPECT_EQ(item->child(r.children - 1)->text(0), QLatin1String(r.last));
        }
    }
    QStringList texts;
    QTreeWidgetItem* last = nullptr;
    // The pre-order walk also checks that every node starts unchecked and has a user-checkable
    // box.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        texts.append((*it)->text(0));
        EXPECT_EQ((*it)->checkState(0), Qt::Unchecked);
        EXPECT_TRUE((*it)->flags() & Qt::ItemIsUserCheckable);
        last = *it;
    }
    // Captions come from the menu, where & marks a shortcut letter; no caption in the tree may
    // still hold one.
    EXPECT_EQ(texts.filter(QStringLiteral("&")), QStringList());
    ASSERT_NE(last, nullptr);
    // The last node in pre-order is the last item of the last root: N44, Download Updates under
    // Utilities.
    EXPECT_EQ(last->data(0, Qt::UserRole).toString(), QStringLiteral("N44"));
    EXPECT_EQ(last->text(0), QStringLiteral("Download Updates"));
    // Security is the third Utilities item; GUARD's permission "N4*N43*" in the save-rights test
    // is what grants it.
    EXPECT_EQ(tree->topLevelItem(3)->child(2)->text(0), QStringLiteral("Security"));
}

// A checked root checks all its items, a checked item checks its root, and a root is unchecked
// only when its last checked item is. Example: N31 and N35 give "N3*N31*N35*", unchecking N35
// gives "N3*N31*", and unchecking N31 gives "".
TEST_F(UsersTest, CheckingANodeSpreadsToItsItemsAndItsRoot)
{
    struct Click {
        const char* key;
        Qt::CheckState state;
    };
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        QString permission;
    };
    const std::array cases = {
        Case{"checking a root checks all its items", {{"N2", Qt::Checked}}, kAllTransactions},
        Case{"unchecking a root unchecks all its items", {{"N3", Qt::Checked}, {"N3", Qt::Unchecked}}, {}},
        Case{"checking an item checks its root", {{"N22", Qt::Checked}}, QStringLiteral("N2*N22*")},
        Case{"unchecking an item keeps the root while a sibling is checked",
             {{"N21", Qt::Checked}, {"N22", Qt::Checked}, {"N22", Qt::Unchecked}}, QStringLiteral("N2*N21*")},
        Case{"unchecking the last checked item unchecks the root",
             {{"N31", Qt::Checked}, {"N35", Qt::Checked}, {"N35", Qt::Unchecked}, {"N31", Qt::Unchecked}}, {}},
        Case{"Utilities stays while Download Updates is checked",
             {{"N41", Qt::Checked}, {"N42", Qt::Checked}, {"N44", Qt::Checked}, {"N41", Qt::Unchecked},
              {"N42", Qt::Unchecked}},
             QStringLiteral("N4*N44*")},
        Case{"unchecking Download Updates last unchecks Utilities",
             {{"N41", Qt::Checked}, {"N44", Qt::Checked}, {"N41", Qt::Unchecked}, {"N44", Qt::Unchecked}}, {}},
        Case{"an item of another root is left alone",
             {{"N21", Qt::Checked}, {"N31", Qt::Checked}, {"N31", Qt::Unchecked}}, QStringLiteral("N2*N21*")},
        Case{"unchecking one item of a checked root keeps the others",
             {{"N4", Qt::Checked}, {"N43", Qt::Unchecked}}, QStringLiteral("N4*N41*N42*N44*")},
    };
    // One form serves all cases, so AddItems is called again before each case to clear the
    // previous case's checks.
    frmusers* form = openUsers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(form->AddItems());
        for (const Click& k : c.clicks)
            click(form, QLatin1String(k.key), k.state);
        EXPECT_EQ(form->permissionString(), c.permission);
    }
}

// When a user is chosen, its id, its section and the checks named in its stored permission string
// all appear on the form.
TEST_F(UsersTest, ChoosingAUserLoadsItsSectionAndChecks)
{
    struct Case {
        const char* name;
        QString stored;
        QString checked;
    };
    const std::array cases = {
        Case{"names in the stored string", QStringLiteral("N2*N21*N22*"), QStringLiteral("N2*N21*N22*")},
        Case{"order of the stored string does not matter", QStringLiteral("N44*N4*N2*N21*"),
             QStringLiteral("N2*N21*N4*N44*")},
        Case{"the test is case-sensitive", QStringLiteral("n2*n21*n22*"), QString()},
        Case{"a name without its star is not a check", QStringLiteral("N2N21"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is changed before the form opens, so each case's form loads the new string.
        db().exec(QStringLiteral("update masuser set fpermission = ? where fusername = 'OPER'"), {c.stored});
        frmusers* form = openUsers();
        choose(form, QStringLiteral("OPER"));
        EXPECT_EQ(control<QLineEdit>(form, "text(0)")->text(), QStringLiteral("OPER"));
        EXPECT_EQ(control<QLineEdit>(form, "text(6)")->text(), QStringLiteral("COUNTER"));
        EXPECT_EQ(form->permissionString(), c.checked);
        // treeUser names the user whose permissions the tree now holds.
        EXPECT_EQ(form->treeUser(), std::optional(QStringLiteral("OPER")));
        // processEvents lets the close finish before the next case opens another form.
        form->closeForm();
        QApplication::processEvents();
    }
}

// A new user is saved with the chosen section and checks, and its password is stored as a hash of
// its own user id.
TEST_F(UsersTest, SavingANewUserStoresItWithItsIdAsHashedPassword)
{
    struct Case {
        const char* name;
        QString userName;
        QString section;
        const char* check;
        QString permission;
    };
    const std::array cases = {
        Case{"nothing checked, empty section", QStringLiteral("NEWBIE"), QString(), nullptr, QString()},
        Case{"one report", QStringLiteral("CASHIER"), QStringLiteral("FEES"), "N35", QStringLiteral("N3*N35*")},
        Case{"apostrophe and backslash", QStringLiteral("O'NE\\IL"), QStringLiteral("SE'C\\"), "N2",
             kAllTransactions},
        Case{"letters outside ASCII", QStringLiteral("ÇAĞRI"), QStringLiteral("ÖĞRENCİ"), "N44",
             QStringLiteral("N4*N44*")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        frmusers* form = openUsers();
        auto* list = control<QComboBox>(form, "cmb(0)");
        // Choosing "New" locks the list until the entry is saved.
        choose(form, QStringLiteral("New"));
        EXPECT_FALSE(list->isEnabled());
        control<QLineEdit>(form, "text(0)")->setText(c.userName);
        // Focus passes through the Section box to the tree, as with Tab, which loads the typed
        // user; for a name without a row the tree comes back unchecked.
        focus(control<QLineEdit>(form, "text(6)"));
        control<QLineEdit>(form, "text(6)")->setText(c.section);
        focus(control<QTreeWidget>(form, "tvwoptions(0)"));
        if (c.check)
            click(form, QLatin1String(c.check), Qt::Checked);
        control<QPushButton>(form, "cmd(0)")->click();

        EXPECT_EQ(messages.texts(), QStringList());
        const auto saved = row(c.userName);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->userName, c.userName);
        EXPECT_EQ(saved->section, c.section);
        EXPECT_EQ(saved->permission, c.permission);
        const QString password = storedPassword(c.userName);
        EXPECT_TRUE(IsPasswordHash(password));
        // The new user's first password is its own id, checked against the stored hash.
        EXPECT_TRUE(VerifyPasswordHash(password, c.userName));
        EXPECT_TRUE(list->isEnabled());
        // After a save the form is reset: list enabled, id cleared, tree emptied, and the list
        // refilled with the new name past its first entry.
        EXPECT_TRUE(control<QLineEdit>(form, "text(0)")->text().isEmpty());
        EXPECT_EQ(control<QTreeWidget>(form, "tvwoptions(0)")->topLevelItemCount(), 0);
        EXPECT_GE(list->findText(c.userName), 1) << "the list is filled again";
        form->closeForm();
        QApplication::processEvents();
    }
}

// Saving a chosen user writes its section and checks but keeps the password hash and adds no row:
// "N2*N21*N22*" minus N22 plus N31 becomes "N2*N21*N3*N31*".
TEST_F(UsersTest, SavingAnExistingUserLeavesThePasswordAlone)
{
    MessageRecorder messages;
    frmusers* form = openUsers();
    choose(form, QStringLiteral("OPER"));
    focus(control<QLineEdit>(form, "text(6)"));
    control<QLineEdit>(form, "text(6)")->setText(QStringLiteral("DESK"));
    click(form, QStringLiteral("N22"), Qt::Unchecked);
    click(form, QStringLiteral("N31"), Qt::Checked);
    control<QPushButton>(form, "cmd(0)")->click();

    EXPECT_EQ(messages.texts(), QStringList());
    const auto saved = row(QStringLiteral("OPER"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->section, QStringLiteral("DESK"));
    EXPECT_EQ(saved->permission, QStringLiteral("N2*N21*N3*N31*"));
    EXPECT_EQ(storedPassword(QStringLiteral("OPER")), kOperPassword);
    EXPECT_EQ(userCount(), 3);
}

// Save writes the checks only to the user the tree was loaded for, and never writes one user's
// tree to another. In each case OPER and CLERK must end with their seeded strings unless the case
// edits OPER's own tree.
TEST_F(UsersTest, SaveKeepsEachUsersPermissionsWhateverTheTreeLastShowed)
{
    const QString oper = QStringLiteral("N2*N21*N22*");
    const QString clerk = QStringLiteral("N3*N31*");
    struct Case {
        const char* name;
        std::function<void(frmusers*)> steps;
        QString operPermission;
        QString clerkPermission;
    };
    // Typing an id and saving without leaving the Section box never loads the tree, and OPER must
    // not lose its stored checks.
    const std::array cases = {
        Case{"user id typed and saved without passing the Section box",
             [](frmusers* form) {
                 control<QLineEdit>(form, "text(0)")->setText(QStringLiteral("OPER"));
                 form->save();
             },
             oper, clerk},
        Case{"chosen user saved straight away",
             [](frmusers* form) {
                 choose(form, QStringLiteral("OPER"));
                 form->save();
             },
             oper, clerk},
        Case{"another user chosen after the tree was loaded",
             [](frmusers* form) {
                 choose(form, QStringLiteral("OPER"));
                 choose(form, QStringLiteral("CLERK"));
                 form->save();
             },
             oper, clerk},
        Case{"user id retyped after the tree was loaded",
             [](frmusers* form) {
                 choose(form, QStringLiteral("CLERK"));
                 click(form, QStringLiteral("N44"), Qt::Checked);
                 control<QLineEdit>(form, "text(0)")->setText(QStringLiteral("OPER"));
                 form->save();
             },
             oper, clerk},
        Case{"New, then an existing user's id with a check added",
             [](frmusers* form) {
                 choose(form, QStringLiteral("CLERK"));
                 choose(form, QStringLiteral("New"));
                 control<QLineEdit>(form, "text(0)")->setText(QStringLiteral("OPER"));
                 focus(control<QLineEdit>(form, "text(6)"));
                 focus(control<QTreeWidget>(form, "tvwoptions(0)"));
                 click(form, QStringLiteral("N35"), Qt::Checked);
                 form->save();
             },
             oper + QStringLiteral("N3*N35*"), clerk},
        Case{"edits survive leaving the Section box for Save",
             [](frmusers* form) {
                 choose(form, QStringLiteral("OPER"));
                 click(form, QStringLiteral("N21"), Qt::Unchecked);
                 focus(control<QLineEdit>(form, "text(6)"));
                 control<QPushButton>(form, "cmd(0)")->setFocus(Qt::MouseFocusReason);
                 form->save();
             },
             QStringLiteral("N2*N22*"), clerk},
        Case{"Cancel drops the edits",
             [](frmusers* form) {
                 choose(form, QStringLiteral("OPER"));
                 click(form, QStringLiteral("N2"), Qt::Unchecked);
                 form->cancel();
                 control<QLineEdit>(form, "text(0)")->setText(QStringLiteral("OPER"));
                 form->save();
             },
             oper, clerk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows are reset before each case because earlier cases write them.
        db().exec(QStringLiteral("update masuser set fpermission = ? where fusername = 'OPER'"), {oper});
        db().exec(QStringLiteral("update masuser set fpermission = ? where fusername = 'CLERK'"), {clerk});
        MessageRecorder messages;
        frmusers* form = openUsers();
        c.steps(form);
        EXPECT_EQ(messages.texts(), QStringList());
        EXPECT_EQ(row(QStringLiteral("OPER"))->permission, c.operPermission);
        EXPECT_EQ(row(QStringLiteral("CLERK"))->permission, c.clerkPermission);
        EXPECT_EQ(storedPassword(QStringLiteral("OPER")), kOperPassword);
        EXPECT_EQ(userCount(), 3);
        form->closeForm();
        QApplication::processEvents();
    }
}

// Leaving the Section box loads the typed user into the tree, except when focus goes back to the
// User ID box with a section that is blank or only spaces.
TEST_F(UsersTest, LeavingTheSectionBoxLoadsTheTypedUser)
{
    struct Case {
        const char* name;
        QString userId;
        QString section;
        const char* to;
        std::optional<QString> treeUser;
    };
    const std::array cases = {
        Case{"forward to the tree", QStringLiteral("OPER"), QString(), "tvwoptions(0)", QStringLiteral("OPER")},
        Case{"back to the User ID box with an empty section", QStringLiteral("OPER"), QStringLiteral("  "), "text(0)",
             std::nullopt},
        Case{"back to the User ID box with a section", QStringLiteral("OPER"), QStringLiteral("X"), "text(0)",
             QStringLiteral("OPER")},
        Case{"forward for a user without a row", QStringLiteral("NOBODY"), QString(), "cmd(1)",
             QStringLiteral("NOBODY")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frmusers* form = openUsers();
        control<QLineEdit>(form, "text(0)")->setText(c.userId);
        focus(control<QLineEdit>(form, "text(6)"));
        control<QLineEdit>(form, "text(6)")->setText(c.section);
        focus(control<QWidget>(form, c.to));
        EXPECT_EQ(form->treeUser(), c.treeUser);
        if (c.treeUser) {
            const auto stored = row(*c.treeUser);
            // The tree must match the stored permission string, or be empty when no row exists.
            EXPECT_EQ(form->permissionString(), stored ? stored->permission : QString());
        }
        form->closeForm();
        QApplication::processEvents();
    }
}

// Enter and Up keys move focus between fields; Enter from the list skips the User ID box.
TEST_F(UsersTest, EnterAndUpMoveBetweenTheFields)
{
    struct Case {
        const char* name;
        const char* from;
        int key;
        const char* to;
    };
    const std::array cases = {
        Case{"enter from the list skips to the Section box", "cmb(0)", Qt::Key_Return, "text(6)"},
        Case{"up from the list goes to the User ID box", "cmb(0)", Qt::Key_Up, "text(0)"},
        Case{"enter from the User ID box", "text(0)", Qt::Key_Return, "text(6)"},
        Case{"enter from the Section box", "text(6)", Qt::Key_Return, "tvwoptions(0)"},
        Case{"up from the Section box", "text(6)", Qt::Key_Up, "cmb(0)"},
    };
    // All cases share one form; each first puts focus on its own starting widget.
    frmusers* form = openUsers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* from = control<QWidget>(form, c.from);
        focus(from);
        sendKeyDown(from, c.key);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(form, c.to));
    }
}

// Save needs a non-blank user id, and the signed-in user must be ADMIN, be in the ADMIN section,
// or hold Security in its permission string, going by the row as it stands now.
TEST_F(UsersTest, SaveNeedsAUserIdAndAnAdministrator)
{
    addUser(QStringLiteral("GUARD"), HashPassword(QStringLiteral("g")), QStringLiteral("DESK"),
            QStringLiteral("N4*N43*"));
    addUser(QStringLiteral("BOSS"), HashPassword(QStringLiteral("b")), QStringLiteral("ADMIN"), QString());
    struct Case {
        const char* name;
        QString signedIn;
        QString sectionAtLogin;
        QString userId;
        QStringList messages;
        bool saved;
    };
    const QString refused = QStringLiteral("You have no permissions to use the Software, Contact Admin.");
    const std::array cases = {
        Case{"empty user id", QStringLiteral("ADMIN"), QStringLiteral("ADMIN"), QStringLiteral("   "),
             {"Enter the User ID"}, false},
        Case{"operator without Security", QStringLiteral("OPER"), QStringLiteral("COUNTER"), QStringLiteral("NEWBIE"),
             {refused}, false},
        Case{"section withdrawn since login", QStringLiteral("CLERK"), QStringLiteral("ADMIN"),
             QStringLiteral("NEWBIE"), {refused}, false},
        Case{"signed-in user removed", QStringLiteral("GONE"), QStringLiteral("ADMIN"), QStringLiteral("NEWBIE"),
             {refused}, false},
        Case{"Security in the permission string", QStringLiteral("GUARD"), QStringLiteral("DESK"),
             QStringLiteral("NEWBIE"), {}, true},
        Case{"administrators' section", QStringLiteral("BOSS"), QStringLiteral("ADMIN"), QStringLiteral("NEWBIE"), {},
             true},
        Case{"the user ADMIN", QStringLiteral("ADMIN"), QStringLiteral("ADMIN"), QStringLiteral("NEWBIE"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NEWBIE is removed before each case so "saved" reflects only that case.
        db().exec(QStringLiteral("delete from masuser where fusername = 'NEWBIE'"));
        terminal.user = c.signedIn;
        terminal.userSection = c.sectionAtLogin;
        MessageRecorder messages;
        frmusers* form = openUsers();
        control<QLineEdit>(form, "text(0)")->setText(c.userId);
        form->save();
        EXPECT_EQ(messages.texts(), c.messages);
        // Every message in these cases is a warning.
        for (const Messages::Request& request : messages.requests())
            EXPECT_EQ(request.icon, Messages::Icon::Warning);
        EXPECT_EQ(row(QStringLiteral("NEWBIE")).has_value(), c.saved);
        // A refused or blank-id save must not leave a row with an empty name.
        EXPECT_FALSE(row(QString()).has_value());
        form->closeForm();
        QApplication::processEvents();
    }
}

// A save that fails in the database shows the server's error as one warning, keeps the form's
// entry and leaves the row as it was.
TEST_F(UsersTest, DatabaseFailureIsShownAndWritesNothing)
{
    frmusers* form = openUsers();
    choose(form, QStringLiteral("OPER"));
    // Renaming the table makes the save fail; it is renamed back before any read, so row() and the
    // later tests work.
    db().exec(QStringLiteral("rename table masuser to masuser_away"));
    // Recording starts after the choice, so only the save's messages are counted.
    MessageRecorder messages;
    form->save();
    db().exec(QStringLiteral("rename table masuser_away to masuser"));

    ASSERT_EQ(messages.requests().size(), 1);
    const Messages::Request& shown = messages.requests().front();
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Error Occurred : 1146 . "))) << shown.text.toStdString();
    EXPECT_EQ(shown.title, QStringLiteral("Message"));
    EXPECT_EQ(shown.icon, Messages::Icon::Warning);
    EXPECT_EQ(control<QLineEdit>(form, "text(0)")->text(), QStringLiteral("OPER")) << "the entry stays";
    EXPECT_EQ(row(QStringLiteral("OPER"))->permission, QStringLiteral("N2*N21*N22*"));
}

// Same fixture as UsersTest, named apart for the password tests.
class PasswordTest : public UsersTest {};

// Each check of the password form runs in a fixed order, and each failure shows its message and
// puts focus back on the box to correct; on success the stored value becomes a hash of the new
// password.
TEST_F(PasswordTest, ChangeChecksTheBoxesAndTheOldPassword)
{
    // Stored value in the older form, accepted as an old password and replaced by a hash on
    // change.
    const QString oldLegacy = EncodePassword(QStringLiteral("Old1"));
    struct Case {
        const char* name;
        QString stored;
        QString oldPassword;
        QString newPassword;
        QString confirm;
        QString message;
        Messages::Icon icon;
        const char* focus;
        QString passwordAfter; // empty: the stored value is unchanged
    };
    const std::array cases = {
        Case{"old password empty", kOperPassword, QString(), QStringLiteral("New1"), QStringLiteral("New1"),
             QStringLiteral("Information Should be Entered"), Messages::Icon::Warning, "Text(0)", {}},
        Case{"new password blank", kOperPassword, QStringLiteral("Secret1"), QStringLiteral("   "),
             QStringLiteral("New1"), QStringLiteral("Information Should be Entered"), Messages::Icon::Warning,
             "Text(1)", {}},
        Case{"confirmation empty", kOperPassword, QStringLiteral("Secret1"), QStringLiteral("New1"), QString(),
             QStringLiteral("Information Should be Entered"), Messages::Icon::Warning, "Text(2)", {}},
        Case{"wrong old password", kOperPassword, QStringLiteral("secret1"), QStringLiteral("New1"),
             QStringLiteral("New1"), QStringLiteral("Invalid Password"), Messages::Icon::Warning, "Text(0)", {}},
        Case{"old password the older form cannot hold", oldLegacy, QStringLiteral("\u0C95\u0C95"),
             QStringLiteral("New1"), QStringLiteral("New1"), QStringLiteral("Invalid Password"),
             Messages::Icon::Warning, "Text(0)", {}},
        Case{"older form compared exactly", oldLegacy, QStringLiteral("OLD1"), QStringLiteral("New1"),
             QStringLiteral("New1"), QStringLiteral("Invalid Password"), Messages::Icon::Warning, "Text(0)", {}},
        Case{"confirmation differs in one character", kOperPassword, QStringLiteral("Secret1"),
             QStringLiteral("New1"), QStringLiteral("New2"), QStringLiteral("Mismatch - Confirm New Password"),
             Messages::Icon::Warning, "Text(1)", {}},
        Case{"new password the user name in other letters", kOperPassword, QStringLiteral("Secret1"),
             QStringLiteral(" oper"), QStringLiteral(" oper"), QStringLiteral("The new password must not be your user name."),
             Messages::Icon::Warning, "Text(1)", {}},
        Case{"right old password", kOperPassword, QStringLiteral("Secret1"), QStringLiteral("New'1\\"),
             QStringLiteral("New'1\\"), QStringLiteral("Password has been changed Successfully"),
             Messages::Icon::Information, "cmdcancel", QStringLiteral("New'1\\")},
        Case{"row still holding the older form", oldLegacy, QStringLiteral("Old1"), QStringLiteral("New1"),
             QStringLiteral("New1"), QStringLiteral("Password has been changed Successfully"),
             Messages::Icon::Information, "cmdcancel", QStringLiteral("New1")},
    };
    // The password form changes the password of the signed-in user, here OPER.
    terminal.user = QStringLiteral("OPER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OPER's stored value is reset each case, to a hash or to the older form.
        db().exec(QStringLiteral("update masuser set fpasswd = ? where fusername = 'OPER'"), {c.stored});
        MessageRecorder messages;
        frmpasswd* form = openPassword();
        control<QLineEdit>(form, "Text(0)")->setText(c.oldPassword);
        control<QLineEdit>(form, "Text(1)")->setText(c.newPassword);
        control<QLineEdit>(form, "Text(2)")->setText(c.confirm);
        control<QPushButton>(form, "cmdok")->click();

        EXPECT_EQ(messages.texts(), QStringList{c.message});
        // value(0) gives a default request when nothing was shown, so a missing message fails on
        // the text check above rather than crashing.
        EXPECT_EQ(messages.requests().value(0).icon, c.icon);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(form, c.focus));
        const QString stored = storedPassword(QStringLiteral("OPER"));
        // An empty passwordAfter means the stored text must be unchanged; otherwise it must verify
        // against the new password and the old and confirm boxes are cleared.
        if (c.passwordAfter.isEmpty()) {
            EXPECT_EQ(stored, c.stored);
        } else {
            EXPECT_TRUE(VerifyPasswordHash(stored, c.passwordAfter));
            EXPECT_TRUE(control<QLineEdit>(form, "Text(0)")->text().isEmpty());
            EXPECT_TRUE(control<QLineEdit>(form, "Text(2)")->text().isEmpty());
        }
        form->closeForm();
        QApplication::processEvents();
    }
}

// Each password box shows its hint in the form's status bar when it gets focus.
TEST_F(PasswordTest, FocusShowsTheHintInTheStatusBar)
{
    frmpasswd* form = openPassword();
    const std::array<std::pair<const char*, QString>, 3> cases = {{
        {"Text(0)", QStringLiteral("Enter Old Password Max 10 characters")},
        {"Text(1)", QStringLiteral("Enter New Password Max 10 characters")},
        {"Text(2)", QStringLiteral("Enter New Password Max 10 characters")},
    }};
    // The hint is read from the first label inside the status bar widget.
    auto* panel = form->findChild<QWidget*>(QStringLiteral("StatusBar1"))->findChild<QLabel*>();
    ASSERT_NE(panel, nullptr);
    for (const auto& [box, hint] : cases) {
        SCOPED_TRACE(box);
        focus(control<QWidget>(form, box));
        EXPECT_EQ(panel->text(), hint);
    }
}

// The link breaks at the commit of each write of users and passwords, after the server kept it
// (its answer lost) or before the commit reached it: each is reported as the database holds it,
// and written once.
TEST_F(PasswordTest, ACommitWhoseAnswerWasLostReportsWhatTheServerKept)
{
    // Each write runs once with the commit kept but its answer lost, and once with the link cut
    // before the commit; both must end reporting the stored outcome.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        // NEW1 and ADMIN are removed so the insert and the first-administrator creation start from
        // no row.
        db().exec(QStringLiteral("delete from masuser where fusername in ('NEW1', 'ADMIN')"));
        // A separate connection carries the broken commits, while the helpers read through db()
        // and see only what was committed.
        Db own;
        own.open(database().settings());
        const auto breakCommit = [&] {
            if (kept)
                own.loseNextCommitAnswer();
            else
                own.cutLinkBeforeNextCommit();
        };
        UserStore store(own);

        breakCommit();
        EXPECT_EQ(store.saveUser({QStringLiteral("NEW1"), QStringLiteral("FEES"), QStringLiteral("N3*")}),
                  UserSaved::Inserted);
        // A new user's password is its own id, as the form's save also stores it.
        EXPECT_TRUE(VerifyPasswordHash(storedPassword(QStringLiteral("NEW1")), QStringLiteral("NEW1")));
        breakCommit();
        EXPECT_EQ(store.saveUser({QStringLiteral("NEW1"), QStringLiteral("COUNTER"), QStringLiteral("N2*")}),
                  UserSaved::Updated);
        EXPECT_EQ(row(QStringLiteral("NEW1"))->section, QStringLiteral("COUNTER"));
        EXPECT_EQ(row(QStringLiteral("NEW1"))->permission, QStringLiteral("N2*"));

        // matchPassword returns what was read with the matching password; replacePassword needs it
        // to spot changes made after that read.
        const auto read = store.matchPassword(QStringLiteral("NEW1"), QStringLiteral("NEW1"));
        ASSERT_TRUE(read);
        breakCommit();
        EXPECT_EQ(store.replacePassword(QStringLiteral("NEW1"), *read, QStringLiteral("Fresh1")),
                  PasswordChange::Changed);
        EXPECT_TRUE(VerifyPasswordHash(storedPassword(QStringLiteral("NEW1")), QStringLiteral("Fresh1")));

        breakCommit();
        EXPECT_EQ(AdminAccountStore(own).createFirstAdministrator(QStringLiteral("First#Admin1")),
                  AdminCreated::Created);
        EXPECT_TRUE(VerifyPasswordHash(storedPassword(QStringLiteral("ADMIN")), QStringLiteral("First#Admin1")));
        // OPER, CLERK, NEW1 and the new ADMIN give 4 rows, so no write was repeated.
        EXPECT_EQ(userCount(), 4);
    }
}

// Two connections read the same password; the first replace wins and the second, holding a stale
// read, gets ChangedElsewhere and writes nothing.
TEST_F(PasswordTest, ChangeMadeMeanwhileElsewhereIsNotOverwritten)
{
    Db otherTerminal;
    otherTerminal.open(database().settings());
    UserStore here(connection);
    UserStore there(otherTerminal);

    const auto readHere = here.matchPassword(QStringLiteral("OPER"), QStringLiteral("Secret1"));
    const auto readThere = there.matchPassword(QStringLiteral("OPER"), QStringLiteral("Secret1"));
    ASSERT_TRUE(readHere && readThere);

    EXPECT_EQ(there.replacePassword(QStringLiteral("OPER"), *readThere, QStringLiteral("There1")),
              PasswordChange::Changed);
    EXPECT_EQ(here.replacePassword(QStringLiteral("OPER"), *readHere, QStringLiteral("Here1")),
              PasswordChange::ChangedElsewhere);

    const QString stored = storedPassword(QStringLiteral("OPER"));
    EXPECT_TRUE(VerifyPasswordHash(stored, QStringLiteral("There1")));
    EXPECT_FALSE(VerifyPasswordHash(stored, QStringLiteral("Here1")));
}

TEST_F(PasswordTest, FormWarnsWhenThePasswordChangedMeanwhile)
{
    // The other terminal has changed the row but not yet committed when this form checks the
    // old password; it commits while this form's update waits for the row.
    Db otherTerminal;
    // The open transaction keeps the other terminal's change uncommitted, so this form's check of
    // "Secret1" still passes.
    otherTerminal.open(database().settings());
    otherTerminal.begin();
    otherTerminal.exec(QStringLiteral("update masuser set fpasswd = ? where fusername = 'OPER'"),
                       {HashPassword(QStringLiteral("There1"))});
    terminal.user = QStringLiteral("OPER");
    MessageRecorder messages;
    frmpasswd* form = openPassword();
    control<QLineEdit>(form, "Text(0)")->setText(QStringLiteral("Secret1"));
    control<QLineEdit>(form, "Text(1)")->setText(QStringLiteral("Here1"));
    control<QLineEdit>(form, "Text(2)")->setText(QStringLiteral("Here1"));
    // The delay keeps the commit after the form's read; the click blocks until the form's update
    // finishes.
    std::thread commitLater([&otherTerminal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        otherTerminal.commit();
    });
    control<QPushButton>(form, "cmdok")->click();
    // Joined before otherTerminal leaves scope, so the thread never uses a destroyed connection.
    commitLater.join();

    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("The password was changed meanwhile at another terminal "
                                                           "and has not been changed here. Enter the current "
                                                           "password again.")});
    EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
    // The other terminal's password stays; this form's "Here1" was not written.
    EXPECT_TRUE(VerifyPasswordHash(storedPassword(QStringLiteral("OPER")), QStringLiteral("There1")));
}

} // namespace
} // namespace counsel::test
