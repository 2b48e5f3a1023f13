#pragma once

#include "common/childform.h"

#include <QPointer>
#include <QString>

#include <optional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace counsel {

class MdiMainMenu;

// An administrator creates users and sets a user's section and menu permissions, edited in a
// check-box tree of the main menu and saved as the user's permission string.
class frmusers : public ChildForm {
    Q_OBJECT
public:
    frmusers(const FormContext& context, MdiMainMenu* mainWindow, QWidget* parent = nullptr);

    // The main menu's factory for the Security item.
    static QWidget* create(MdiMainMenu* window);

    // Rebuilds the permission tree from the main window's menu, everything unchecked.
    // False when a menu control could not be placed; the tree keeps the nodes built so far.
    bool AddItems();
    // Spreads the state the operator gave `node` to its descendants and ancestors.
    void NodeCheck(QTreeWidgetItem* node);

    // The operator chose entry `index` of the list ("New" or a user id).
    void chooseFromList(int index);
    // The focus left the Section box for `now`.
    void sectionLeft(QWidget* now);
    void save();
    void cancel();

    // The user whose stored permissions the tree holds; nothing when it holds none.
    const std::optional<QString>& treeUser() const { return m_treeUser; }
    // The permission string of the tree's checks, in node order.
    QString permissionString() const;

protected:
    void formActivate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillList();
    bool loadTree(const QString& userName);
    void showTree(const QString& userName, const QString& permission);
    QList<QTreeWidgetItem*> nodes() const;
    void showError(const std::exception& error);

    QPointer<MdiMainMenu> m_mainWindow;
    QGroupBox* m_frames[2] = {};
    QComboBox* m_list = nullptr;
    QLineEdit* m_userId = nullptr;
    QLineEdit* m_section = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    std::optional<QString> m_treeUser;
    // Set while the form itself changes the tree's checks, which must not spread again.
    bool m_quiet = false;
    bool m_inSectionLeft = false;
};

} // namespace counsel
