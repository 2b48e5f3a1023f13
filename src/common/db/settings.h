#pragma once

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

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

// One effective setting and where it came from, as `counsel --settings` reports it.
struct SettingSource {
    QString key;    // e.g. "database/port"
    QString value;  // a secret's value is never held here, only a mask
    QString origin; // a settings file's path, "environment variable COUNSEL_...", or "default"
};

// A settings file holding a secret (the database password, the document passwords, the bulk
// allotment keyword) that more people may read than should.
struct ExposedSettingsFile {
    QString path;
    // The installation's file under /etc, meant for its owner and the operators' group; the
    // others (a user's own file, or the one COUNSEL_SETTINGS names) are meant for their owner.
    bool systemFile = false;
    // What of the secrets it holds, in words: "the database password and the document passwords".
    QString secrets;
};

// The installation's settings, in layers, the later winning key by key: the installation's file
// (/etc/counsel/counsel.ini; COUNSEL_SYSTEM_SETTINGS names another), then the user's
// (~/.config/counsel/counsel.ini), then the COUNSEL_* environment variables. COUNSEL_SETTINGS names
// one file that replaces both files. Secrets (the database password) are read here and never
// logged or shown.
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
    // The read-only account a hall PC started with --board signs in with, and the centre its
    // board serves (the terminal's centre of a signed-in client).
    QString boardUser;
    QString boardPassword;
    QString boardCentre;

    // Throws SettingsError for a value that cannot be read, for the file COUNSEL_SETTINGS names
    // when it is missing or cannot be read, and for a layer's file that exists but cannot be
    // read; a layer's file that is missing is skipped. `sources`, when given, receives every
    // setting with its origin, secrets masked.
    static Settings load(std::vector<SettingSource>* sources = nullptr);
    // The connection the COUNSEL_DB_* variables name, over the defaults, no file read: what the
    // office commands connect with, whatever settings files the PC holds. Throws SettingsError.
    static ConnectionSettings environmentConnection();
    // The files read, in order (later ones win), whether or not they exist.
    static QStringList filePaths();
    // The installation's file: COUNSEL_SYSTEM_SETTINGS, else /etc/counsel/counsel.ini.
    static QString systemFilePath();
    // The last file read: the user's own, or the one COUNSEL_SETTINGS names.
    static QString filePath();
    // A key's value from the files alone (the last file holding it), for settings read where
    // they are used; a file that cannot be read is passed over here, start-up has refused it.
    static QString fileValue(const QString& key);
    // The first settings file that holds a secret and that more people may read than it is
    // meant for.
    static std::optional<ExposedSettingsFile> exposedPasswordFile();
    static bool passwordFileExposed() { return exposedPasswordFile().has_value(); }
    // What `counsel --settings` prints: the files read and every effective value with its origin,
    // secrets masked. Throws SettingsError as load() does.
    static QString report();

private:
    static Settings load(std::vector<SettingSource>* sources, bool withFiles);
};

} // namespace counsel
