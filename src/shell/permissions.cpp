/*
 * Decides which main-window menu controls the signed-in user may use. ApplyPermissions reads the
 * user's rights row through LoginStore, then walks every menu control. It skips separators and
 * exempt names and enables each of the rest by isPermitted.
 */
#include "permissions.h"

#include "common/codes.h"
#include "common/messages.h"
#include "shell/loginstore.h"
#include "shell/mdimainmenu.h"

#include <QAction>

namespace counsel {

namespace {
constexpr auto kExempt = "mnuFilemain*mnuAlt*mnuFile*mnuWindows*NWindow*MnuExit*";
} // namespace

bool isPermissionExempt(const QString& controlName)
{
    // The appended '*' means a name matches only where an entry of the list ends, so a prefix such
    // as "mnuWin" is not exempt while "mnuWindows" is.
    return QString::fromLatin1(kExempt).contains(controlName + QLatin1Char('*'));
}

bool isPermitted(const QString& controlName, const QString& permission, const QString& userName, const QString& mode)
{
    // Mode "M" ignores both the permission string and the ADMIN user.
    if (mode == QLatin1String("M"))
        return controlName.startsWith(QLatin1String("NB"));
    return permission.contains(controlName, Qt::CaseSensitive) || userName == codes::kAdminUser;
}

bool ApplyPermissions(MdiMainMenu& window, const QString& mode, QWidget* messageParent)
{
    const auto rights = LoginStore(window.db()).permissions(window.terminal().user);
    if (!rights) {
        Messages::critical(messageParent, QStringLiteral("You have no permissions to use the Software, Contact Admin."));
        return false;
    }
    for (QAction* control : window.menuControls()) {
        const QString name = control->objectName();
        if (control->isSeparator() || isPermissionExempt(name))
            continue;
        control->setEnabled(isPermitted(name, rights->permission, rights->storedName, mode));
    }
    return true;
}

} // namespace counsel
