/*
 * Lets an administrator set a user's section and menu permissions in a check-box tree built from
 * the main window's menu controls. The list offers "New" and the stored user names. Choosing a
 * name, or leaving Section with a typed id, rebuilds the tree and checks the keys found in that
 * user's stored permission string. m_treeUser records whose stored permissions the tree holds, and
 * save reloads the tree first when it belongs to anyone else, so one user's checks are never saved
 * under another. The operator's clicks spread through NodeCheck, while m_quiet keeps the form's
 * own check changes from spreading again.
 */
#include "frmusers.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTreeWidget>

#include <algorithm>
#include <stdexcept>

#include "common/formcommand.h"
#include "common/clearform.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "shell/mdimainmenu.h"
#include "shell/userstore.h"

namespace counsel {

namespace {
// Each tree node stores its menu control name as its key. Under the next role it stores the
// position in which AddItems added it, which nodes() sorts by.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kOrderRole = Qt::UserRole + 1;
constexpr int kMaxUserIdLength = 15;
constexpr int kMaxSectionLength = 10;
// The window list and everything after it in the menu carry no permission node.
constexpr auto kWindowList = "NWindow";
// Shown when save finds that the signed-in user may no longer administer users.
const QString kNoPermission = QStringLiteral("You have no permissions to use the Software, Contact Admin.");

// A null node gives an empty key.
QString keyOf(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kKeyRole).toString() : QString();
}

// Looks only at direct children, and a partially checked child does not count as checked.
bool anyChildChecked(const QTreeWidgetItem* node)
{
    for (int i = 0; i < node->childCount(); ++i) {
        if (node->child(i)->checkState(0) == Qt::Checked)
            return true;
    }
    return false;
}


// The label is owned by `parent` and placed at the given geometry.
QLabel* caption(QWidget* parent, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}
} // namespace

frmusers::frmusers(const FormContext& context, MdiMainMenu* mainWindow, QWidget* parent)
    : ChildForm(context, parent)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmusers"));
    setWindowTitle(QStringLiteral("Users . . ."));
    setFormSize(7800, 7500);

    m_frames[0] = new QGroupBox(QStringLiteral("User "), this);
    m_frames[0]->setObjectName(QStringLiteral("frame(0)"));
    m_frames[0]->setGeometry(twipsRect(120, 120, 7560, 1950));
    caption(m_frames[0], QStringLiteral("Select"), twipsRect(240, 400, 1500, 420));
    m_list = new QComboBox(m_frames[0]);
    m_list->setObjectName(QStringLiteral("cmb(0)"));
    m_list->setEditable(false);
    m_list->setGeometry(twipsRect(1800, 360, 3000, 450));
    caption(m_frames[0], QStringLiteral("User ID"), twipsRect(240, 900, 1500, 420));
    m_userId = new QLineEdit(m_frames[0]);
    m_userId->setObjectName(QStringLiteral("text(0)"));
    m_userId->setMaxLength(kMaxUserIdLength);
    m_userId->setGeometry(twipsRect(1800, 870, 3000, 420));
    caption(m_frames[0], QStringLiteral("Section"), twipsRect(240, 1400, 1500, 420));
    m_section = new QLineEdit(m_frames[0]);
    m_section->setObjectName(QStringLiteral("text(6)"));
    m_section->setMaxLength(kMaxSectionLength);
    m_section->setGeometry(twipsRect(1800, 1370, 3000, 420));
    for (QLineEdit* box : {m_userId, m_section}) {
        setBackColour(box, kEntryColour);
        applyUpperCase(box);
    }
    setBackColour(m_list, kEntryColour);

    m_frames[1] = new QGroupBox(QStringLiteral("Permission"), this);
    m_frames[1]->setObjectName(QStringLiteral("frame(1)"));
    m_frames[1]->setGeometry(twipsRect(120, 2160, 7560, 4800));
    m_tree = new QTreeWidget(m_frames[1]);
    m_tree->setObjectName(QStringLiteral("tvwoptions(0)"));
    m_tree->setToolTip(QStringLiteral("Menu Options"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setSortingEnabled(false);
    m_tree->setGeometry(twipsRect(180, 360, 5400, 4260));
    setBackColour(m_tree, kEntryColour);
    m_save = new QPushButton(QStringLiteral("&Save"), m_frames[1]);
    m_save->setObjectName(QStringLiteral("cmd(0)"));
    m_save->setGeometry(twipsRect(5820, 600, 1560, 500));
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), m_frames[1]);
    m_cancel->setObjectName(QStringLiteral("cmd(1)"));
    m_cancel->setGeometry(twipsRect(5820, 1260, 1560, 500));
    for (QPushButton* button : {m_save, m_cancel})
        setBackColour(button, kButtonColour);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setGeometry(twipsRect(0, 7080, 7800, 420));

    // The tab order runs list, User ID, Section, tree, Save, Cancel. sectionLeft compares tab
    // positions along it to tell a move back from Section.
    QWidget::setTabOrder(m_list, m_userId);
    QWidget::setTabOrder(m_userId, m_section);
    QWidget::setTabOrder(m_section, m_tree);
    QWidget::setTabOrder(m_tree, m_save);
    QWidget::setTabOrder(m_save, m_cancel);
    // Enter and Up in these three fields are handled by eventFilter.
    for (QWidget* field : {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_userId),
                           static_cast<QWidget*>(m_section)})
        field->installEventFilter(this);

    // activated comes only from the operator's choice, so fillList setting the index to -1 never
    // reaches chooseFromList.
    connect(m_list, &QComboBox::activated, this, &frmusers::chooseFromList);
    // itemChanged also fires for the form's own setCheckState calls. m_quiet lets only the
    // operator's clicks reach NodeCheck, which would otherwise recurse through every node it
    // changes.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node) {
        if (!m_quiet)
            NodeCheck(node);
    });
    connectCommand(m_save, this, &frmusers::save);
    connectCommand(m_cancel, this, &frmusers::cancel);
    // The focus signal is application-wide, so only a move away from Section matters, and
    // sectionLeft drops moves that leave this form.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old == m_section)
            sectionLeft(now);
    });
}

// The form is made without a parent, and the main window then shows it.
QWidget* frmusers::create(MdiMainMenu* window)
{
    return new frmusers(window->formContext(), window);
}

// A failed connection retry gets the network box; any other error gets a warning with its number
// and description.
void frmusers::showError(const std::exception& error)
{
    if (dynamic_cast<const ConnectionRetryFailed*>(&error)) {
        NetworkErrorBox(this);
        return;
    }
    Messages::warning(this,
                      QStringLiteral("Error Occurred : ") + QString::number(errorNumber(error))
                          + QStringLiteral(" . ") + errorDescription(error),
                      QStringLiteral("Message"));
}

// Refills the list on each call, so users saved meanwhile appear.
void frmusers::formActivate()
{
    m_frames[0]->show();
    m_frames[1]->show();
    fillList();
}

// "New" is always entry 0, so chooseFromList treats index 0 as a new user and the rest as user
// names. On a store error the list holds only "New".
void frmusers::fillList()
{
    m_list->clear();
    m_list->addItem(QStringLiteral("New"));
    try {
        m_list->addItems(UserStore(db()).userNames());
    } catch (const std::exception& error) {
        // The error box is modal and the form may be gone when it returns, so the list is touched
        // only if the form still exists.
        QPointer<frmusers> self(this);
        showError(error);
        if (!self)
            return;
    }
    // With no entry selected, even choosing the first entry emits activated.
    m_list->setCurrentIndex(-1);
}

bool frmusers::AddItems()
{
    // Clearing and adding nodes fire itemChanged, so the whole rebuild stays quiet, and m_quiet is
    // restored on every return.
    QScopedValueRollback quiet(m_quiet, true);
    m_tree->clear();
    // With the main window gone the tree stays empty and the rebuild counts as failed.
    if (!m_mainWindow)
        return false;
    QHash<QString, QTreeWidgetItem*> byKey;
    int order = 0;
    try {
        // A two-character name makes a root. A name of three to nine characters hangs under the
        // node whose key is that name less its last character, so "N2C" goes under "N2" and a
        // third level under "N2C". Other lengths are skipped, and the window list ends the walk.
        for (QAction* control : m_mainWindow->menuControls()) {
            const QString name = control->objectName();
            if (control->isSeparator() || control->text() == QLatin1String("-"))
                continue;
            if (name == QLatin1String(kWindowList))
                break;
            QTreeWidgetItem* node = nullptr;
            if (name.size() == 2) {
                node = new QTreeWidgetItem(m_tree);
            } else if (name.size() >= 3 && name.size() <= 9) {
                QTreeWidgetItem* parent = byKey.value(name.chopped(1));
                // A child met before its parent, or under a parent never added, ends the rebuild
                // with a message.
                if (!parent)
                    throw std::runtime_error("Element not found");
                node = new QTreeWidgetItem(parent);
            } else {
                continue;
            }
            if (byKey.contains(name)) {
                // The node is already attached to its parent or the tree; deleting it takes it out
                // again before the error is reported.
                delete node;
                throw std::runtime_error("Key is not unique in collection");
            }
            // Mnemonic markers are dropped, so "&Registration" shows as "Registration".
            node->setText(0, QString(control->text()).remove(QLatin1Char('&')));
            node->setData(0, kKeyRole, name);
            // order counts only added nodes, so nodes() can give back menu order.
            node->setData(0, kOrderRole, order++);
            node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
            node->setCheckState(0, Qt::Unchecked);
            byKey.insert(name, node);
        }
    } catch (const std::exception& error) {
        // Reported as a plain message. The tree keeps the nodes built so far and the caller sees
        // false.
        Messages::plain(this, QStringLiteral("Error Message ") + QString::number(errorNumber(error))
                                  + QStringLiteral(". ") + errorDescription(error));
        return false;
    }
    return true;
}

// The iterator walks depth first. The stable sort by added position gives menu order, which is
// also the order of the permission string.
QList<QTreeWidgetItem*> frmusers::nodes() const
{
    QList<QTreeWidgetItem*> all;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        all.append(*it);
    // Node order is the order in which the nodes were added, as the permission string lists them.
    std::stable_sort(all.begin(), all.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return a->data(0, kOrderRole).toInt() < b->data(0, kOrderRole).toInt();
    });
    return all;
}

void frmusers::NodeCheck(QTreeWidgetItem* node)
{
    if (!node)
        return;
    // Every check change made below would otherwise come back here through itemChanged.
    QScopedValueRollback quiet(m_quiet, true);
    // A partially checked node counts as unchecked.
    const Qt::CheckState state = node->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    const QString key = keyOf(node);
    const QList<QTreeWidgetItem*> all = nodes();
    // Descendants come after their ancestor in node order, so the scan starts just after `node`.
    // Checking "N2" sets "N21", "N2C" and every later key beginning "N2".
    for (qsizetype i = all.indexOf(node) + 1; i < all.size(); ++i) {
        if (keyOf(all.at(i)).startsWith(key))
            all.at(i)->setCheckState(0, state);
    }
    QTreeWidgetItem* parent = node->parent();
    // A root, with its two-character key, has no ancestor to update.
    if (key.size() < 3 || !parent)
        return;
    // A grandparent exists only when the parent is not itself a root: for "N2C1" it is "N2", and
    // for "N21" there is none.
    QTreeWidgetItem* grandparent = keyOf(parent).size() >= 3 ? parent->parent() : nullptr;
    // Checking a node checks its parent and grandparent, so the path to it stays open.
    if (state == Qt::Checked) {
        parent->setCheckState(0, Qt::Checked);
        if (grandparent)
            grandparent->setCheckState(0, Qt::Checked);
        return;
    }
    // Unchecking clears an ancestor only when none of its direct children is still checked.
    // Unchecking "N21" while "N2C" is checked leaves "N2" checked.
    if (!anyChildChecked(parent))
        parent->setCheckState(0, Qt::Unchecked);
    if (grandparent && !anyChildChecked(grandparent))
        grandparent->setCheckState(0, Qt::Unchecked);
}

// Gives each checked key followed by '*'. Checks on "N2", "N21" and "N23" give "N2*N21*N23*", and
// nothing checked gives an empty string.
QString frmusers::permissionString() const
{
    QString permission;
    for (const QTreeWidgetItem* node : nodes()) {
        if (node->checkState(0) == Qt::Checked)
            permission += keyOf(node) + QLatin1Char('*');
    }
    return permission;
}

void frmusers::showTree(const QString& userName, const QString& permission)
{
    // Cleared first, so a failed rebuild leaves the tree owned by no user.
    m_treeUser.reset();
    if (!AddItems())
        return;
    QScopedValueRollback quiet(m_quiet, true);
    // Checks are set quietly, so the stored string is shown exactly as stored, without spreading.
    // Each key is searched with its '*', so "N2" is not found inside "N21*".
    for (QTreeWidgetItem* node : nodes()) {
        if (permission.contains(keyOf(node) + QLatin1Char('*'), Qt::CaseSensitive))
            node->setCheckState(0, Qt::Checked);
    }
    m_treeUser = userName;
}

// True when the tree now holds the user's permissions. An id with no row loads an empty string,
// leaving every node unchecked, and still counts as loaded. Store errors are not caught here;
// sectionLeft and save catch them.
bool frmusers::loadTree(const QString& userName)
{
    m_treeUser.reset();
    const auto stored = UserStore(db()).user(userName);
    showTree(userName, stored ? stored->permission : QString());
    return m_treeUser.has_value();
}

void frmusers::chooseFromList(int index)
{
    if (index < 0)
        return;
    // For "New" the list stays disabled until save or cancel enables it again. The tree and
    // m_treeUser are kept, and save or leaving Section reloads them for the id typed.
    if (index == 0) {
        m_list->setEnabled(false);
        m_userId->clear();
        m_section->clear();
        m_userId->setFocus();
        return;
    }
    const QString userName = m_list->itemText(index);
    m_userId->setText(userName);
    try {
        const auto stored = UserStore(db()).user(userName);
        if (stored)
            m_section->setText(stored->section);
        // The tree follows the chosen user, so that a Save can never give one user's
        // permissions to another.
        showTree(userName, stored ? stored->permission : QString());
    } catch (const std::exception& error) {
        // After an error the tree is emptied and owned by no user, so a later save reloads it.
        m_treeUser.reset();
        m_tree->clear();
        showError(error);
    }
}

void frmusers::sectionLeft(QWidget* now)
{
    // Ignores focus moving to another window or to nothing. It also ignores moves made while a
    // load is under way, such as to an error box that the load opens.
    if (!now || !isAncestorOf(now) || m_inSectionLeft)
        return;
    // Moving back from an empty Section, to the list or User ID, loads nothing.
    if (tabPosition(now) < tabPosition(m_section) && m_section->text().trimmed().isEmpty())
        return;
    const QString userName = m_userId->text().trimmed();
    // Reloading the tree that already belongs to this user would throw away the operator's
    // unsaved checks.
    if (m_treeUser == userName)
        return;
    // Stays set until the load and any error box are done, and is reset on return.
    QScopedValueRollback guard(m_inSectionLeft, true);
    try {
        loadTree(userName);
    } catch (const std::exception& error) {
        m_tree->clear();
        showError(error);
    }
}

void frmusers::save()
{
    // Message boxes run their own event loop, so after one the form is touched only if it still
    // exists.
    QPointer<frmusers> self(this);
    const QString userName = m_userId->text().trimmed();
    if (userName.isEmpty()) {
        Messages::warning(this, QStringLiteral("Enter the User ID"));
        if (self)
            m_userId->setFocus();
        return;
    }
    try {
        UserStore store(db());
        // The menu item may have been enabled by permissions that have since been withdrawn.
        if (!store.mayAdministerUsers(terminal().user)) {
            Messages::warning(this, kNoPermission);
            return;
        }
        // A tree never loaded, or loaded for another user, would overwrite the stored permissions.
        if (m_treeUser != userName && !loadTree(userName))
            return;
        // The stored record holds the trimmed id, the trimmed section and the tree's permission
        // string.
        store.saveUser({userName, m_section->text().trimmed(), permissionString()});
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    if (!self)
        return;
    // After a save the form starts over: the tree belongs to no user, and the list is enabled
    // again and refilled with any new id.
    ClearForm(this);
    m_treeUser.reset();
    m_list->setEnabled(true);
    fillList();
}

// Undoes "New": the list is enabled again and the tree belongs to no user, so the next save
// reloads it.
void frmusers::cancel()
{
    m_list->setEnabled(true);
    ClearForm(this);
    m_treeUser.reset();
    m_list->setFocus();
}

bool frmusers::eventFilter(QObject* watched, QEvent* event)
{
    // Non-key events go to ChildForm's filter. Key presses with any modifier but the keypad one
    // pass on unhandled, so keypad Enter still counts.
    if (event->type() != QEvent::KeyPress)
        return ChildForm::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Enter moves forward, to Section or to the tree. Up moves back, from the list to User ID and
    // from Section to the list. A key is consumed only when it moved the focus.
    if (watched == m_list) {
        if (isEnterKey(key->key())) {
            m_section->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Up) {
            m_userId->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    } else if (watched == m_userId && isEnterKey(key->key())) {
        m_section->setFocus(Qt::TabFocusReason);
        return true;
    } else if (watched == m_section) {
        if (isEnterKey(key->key())) {
            m_tree->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Up) {
            m_list->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

} // namespace counsel
