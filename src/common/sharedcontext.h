#pragma once

#include "common/db.h"
#include "common/settings.h"

#include <QString>

class QWidget;

namespace counsel {

// Process-wide values written once at start-up and login and read by every stage.
// Nothing reloads them while the client runs.
inline Settings gSettings;
inline Db gConnection;

inline QString gUnivCode;
inline QString gSubCode;
inline QString gYear;
inline QString gUnivName;
inline QString gUnivAdd1;
inline QString gUnivAdd2;
inline QString gCounType;
inline QString gCounDesc;
inline QString gInstallRoot;
inline QString gClientId;
inline QString gHostName;
inline QString gCompName;
inline QString gCompPlace;
inline QString gUser;
inline QString gUserName;
inline QString gUserRole;
inline QString gUserSection;

// The date form of the user interface and of documents: day before month.
inline const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

// Replaces gConnection with a newly opened one. On failure it shows the error's description,
// a blank and its number with the warning icon, and returns false; gConnection is then closed.
// When the previous connection's link had failed, the server session it left (and whatever it
// held locked) is ended once the new connection stands.
bool OpenConnection(QWidget* parent = nullptr);

// Dates are read and written day before month throughout the client. The system's own
// setting is left alone; the client formats with kDateFormat everywhere.
bool SetShortDateFormat();

// Empties the values that login and start-up fill (tests start each case from nothing).
void ResetSharedContext();

} // namespace counsel
