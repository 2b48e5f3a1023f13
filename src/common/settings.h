#pragma once

#include "common/db.h"

#include <QString>

namespace counsel {

// The installation's settings: one INI file (COUNSEL_SETTINGS names it; else the user's
// configuration folder), each value overridable from the environment for tests and the demo.
// Secrets (the database password) are read here and never logged or shown.
struct Settings {
    ConnectionSettings connection;
    QString institutionName;
    QString institutionAddress[4];
    // Base folder of candidate photos; empty: derived from the program folder.
    QString photoRoot;
    // Folder of saved documents; empty: "Document" under the program folder.
    QString documentFolder;
    // Saved documents' passwords: the open one is asked before the file shows, the write one
    // before it may be changed.
    QString documentOpenPassword;
    QString documentWritePassword;
    // The word that opens the options-entry seat allotment.
    QString bulkAllotmentKeyword;
    QString erpAddress;
    QString updateAddress;
    // The SHA-256 the next update archive must have; empty: the checksum published beside it.
    QString updateSha256;
    // A PEM file of the installation's own certificate authority, trusted beside the system's.
    QString caCertificates;
    // The date by which an admitted candidate undertakes to submit pending documents, as the
    // admission undertaking prints it: one for the MCA programme, one for every other.
    QString documentsDueDate = QStringLiteral("30th July 2026");
    QString documentsDueDateMca = QStringLiteral("1st September 2026");
    // The institution's postal address line under "The Registrar" in the undertakings.
    QString postalLine = QStringLiteral("Dastrel - 560 001");

    static Settings load();
    static QString filePath();
};

} // namespace counsel
