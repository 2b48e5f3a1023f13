#pragma once

#include "common/db.h"

#include <QString>

#include <stdexcept>

namespace counsel {

// A setting whose value cannot be read (a port or a time-out that is not a whole number in
// range), or a settings file that cannot be parsed. Start-up stops on it: a value taken for
// another (a port read as 0 reaches another server) is worse than no start.
class SettingsError : public std::runtime_error {
public:
    SettingsError(QString key, QString source, bool fromEnvironment = false);
    // A value that can be read but that another setting rules out: `why` says what is wrong and
    // what to set instead; it is told after the key and where the value came from.
    SettingsError(QString key, QString source, bool fromEnvironment, QString why);
    // The key, e.g. "database/port"; empty when the file as a whole cannot be read.
    const QString& key() const { return m_key; }
    // The settings file, or the environment variable the value came from.
    const QString& source() const { return m_source; }
    // What the operator is told.
    QString message() const;

private:
    QString m_key;
    QString m_source;
    bool m_fromEnvironment = false;
    QString m_why;
};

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
    // The print system's destination documents go to; empty: its default destination.
    QString printDestination;
    // How long a print job may take to complete before it is reported and taken off the queue.
    int printWaitSeconds = 60;

    // Throws SettingsError for a value that cannot be read.
    static Settings load();
    static QString filePath();
    // The settings file holds the database password and others than its owner may read it.
    static bool passwordFileExposed();
};

} // namespace counsel
