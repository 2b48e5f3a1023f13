#pragma once

#include "common/dateformat.h"
#include "common/db.h"
#include "common/formcontext.h"
#include "common/openconnection.h"
#include "common/settings.h"
#include "common/terminalcontext.h"

#include <QString>

class QWidget;

namespace counsel {

// Process-wide values written once at start-up and login and read by every stage.
// Nothing reloads them while the client runs.
inline Settings gSettings;
inline Db gConnection;
inline TerminalContext gTerminal;

// The forms of the one terminal this process runs.
inline FormContext globalFormContext() { return {gTerminal, gSettings, gConnection}; }

inline QString& gUnivCode = gTerminal.univCode;
inline QString& gSubCode = gTerminal.subCode;
inline QString& gYear = gTerminal.year;
inline QString& gUnivName = gTerminal.univName;
inline QString& gUnivAdd1 = gTerminal.univAdd1;
inline QString& gUnivAdd2 = gTerminal.univAdd2;
inline QString& gCounType = gTerminal.counType;
inline QString& gCounDesc = gTerminal.counDesc;
inline QString& gInstallRoot = gTerminal.installRoot;
inline QString& gClientId = gTerminal.clientId;
inline QString& gHostName = gTerminal.hostName;
inline QString& gCompName = gTerminal.compName;
inline QString& gCompPlace = gTerminal.compPlace;
inline QString& gUser = gTerminal.user;
inline QString& gUserName = gTerminal.userName;
inline QString& gUserRole = gTerminal.userRole;
inline QString& gUserSection = gTerminal.userSection;

// OpenConnection on gConnection with gSettings, for the forms not yet handed a context.
bool OpenConnection(QWidget* parent = nullptr);

// Empties the values that login and start-up fill (tests start each case from nothing).
void ResetSharedContext();

} // namespace counsel
