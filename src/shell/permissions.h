#pragma once

#include <QString>

class QWidget;

namespace counsel {

class MdiMainMenu;

// Menu controls that keep their design state whatever the permission string says.
bool isPermissionExempt(const QString& controlName);

// Whether a menu control is enabled for a user: its name occurs in the permission string
// (a case-sensitive substring test, so permitting N21 also enables its menu N2), or the
// user is ADMIN. With the mode "M" exactly the controls whose names begin with "NB" are.
bool isPermitted(const QString& controlName, const QString& permission, const QString& userName,
                 const QString& mode = {});

// Enables the main window's menu controls for the user signed in at its terminal. False when
// he has no row: the caller has told the operator and ends the client.
bool ApplyPermissions(MdiMainMenu& window, const QString& mode, QWidget* messageParent = nullptr);

} // namespace counsel
