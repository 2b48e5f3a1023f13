#pragma once

#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace counsel {

struct Settings;

// What the update download works with: where the archive goes and the updater lives, the
// update server, and how the updater is started and the client ended. Tests replace the
// parts that would leave the process.
struct UpdateEnvironment {
    QString programFolder;  // holds the archive and the updater
    QString baseAddress;    // the update server; only an https address is used
    QString expectedSha256; // hex; empty: the checksum published beside the archive is used
    std::function<bool(const QString& program, const QString& workingFolder)> startDetached;
    std::function<void()> endClient;

    // The running installation's: the program's folder, the settings' update address, no
    // configured checksum, QProcess::startDetached and QCoreApplication::exit(0).
    static UpdateEnvironment installed(const Settings& settings);
};

// Fetches url with a GET and writes the body as the whole content of filePath. True only when
// the server answered 200 and every byte was written; otherwise an earlier file of that name
// is left as it was and no partial file remains.
bool DownloadFile(const QUrl& url, const QString& filePath);

// The "Download Updates" item: fetches the update archive into the program folder, checks it
// against its SHA-256 checksum, then starts the updater and ends the client. Every refusal or
// failure is told to the operator and leaves the client running; an archive that failed its
// check is deleted.
void DownloadUpdates(QWidget* parent, const Settings& settings);
void DownloadUpdates(QWidget* parent, const UpdateEnvironment& environment);

} // namespace counsel
