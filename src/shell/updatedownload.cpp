/*
 * Fetches an update archive over https into the program's canonical folder, checks it against a
 * SHA-256 digest, and only then starts the updater found inside that folder and ends the client.
 * DownloadUpdates drives the whole path. DownloadFile writes the archive through QSaveFile,
 * expectedChecksum and sha256OfFile supply the two digests that are compared, and updaterInside
 * resolves the updater. UpdateEnvironment::installed binds the real folder, settings and process
 * calls, and a caller may pass its own environment instead. A static flag refuses a second run
 * while one is under way, and each failure warns the asking window if it still exists.
 */
#include "updatedownload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUrl>
#include <QWidget>

#include "common/busypointer.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/http.h"
#include "common/messages.h"
#include "common/settings.h"
#include "shell/application.h"

#include <optional>

namespace counsel {

namespace {

// The archive address is the base address with this path appended, and the archive is saved under
// kArchiveName in the program folder. The published checksum is looked for at the archive address
// with kChecksumSuffix added, so the path ends in kesto.rar.sha256.
constexpr auto kArchivePath = "/exes/kesto.rar";
constexpr auto kArchiveName = "kesto.rar";
constexpr auto kChecksumSuffix = ".sha256";
constexpr auto kUpdaterName = "updater";
// The number shown after kLaunchFailed is this fixed value; no error code is read from the
// process.
constexpr int kLaunchFailureCode = -1;

const QString kNotHttps = QStringLiteral(
    "The update address is not an https address, so no update was downloaded.");
const QString kDownloadFailed = QStringLiteral("Failed to download the update.");
const QString kNoChecksum = QStringLiteral(
    "No valid SHA-256 checksum of the update was found, so the update was deleted and the updater was not started.");
const QString kChecksumMismatch = QStringLiteral(
    "The update does not match its SHA-256 checksum, so it was deleted and the updater was not started.");
const QString kLaunchFailed = QStringLiteral("Failed to launch updater. Error code: ");

bool isSha256Hex(const QString& text)
{
    // Anchored at both ends, so only exactly 64 hex digits of either case pass; a longer, shorter
    // or padded string fails.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

// The published file is what sha256sum writes: the hex digest, then blanks and a file name.
std::optional<QString> expectedChecksum(const UpdateEnvironment& environment, const QUrl& archiveUrl)
{
    // A configured digest wins, and the published file is fetched only when the configured one is
    // empty after trimming.
    QString checksum = environment.expectedSha256.trimmed();
    if (checksum.isEmpty()) {
        const QUrl checksumUrl(archiveUrl.toString(QUrl::FullyEncoded) + QLatin1String(kChecksumSuffix),
                               QUrl::StrictMode);
        const Http::Result reply = Http::get(checksumUrl);
        // A transport failure or any status other than 200 gives no digest, which DownloadUpdates
        // reports as kNoChecksum.
        if (!reply.ok || reply.status != 200)
            return std::nullopt;
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Takes the first whitespace-separated word of the body. For a body of a digest, two
        // blanks and a file name, that word is the digest; an empty body gives an empty string,
        // which then fails the hex test.
        checksum = QString::fromUtf8(reply.body).split(blanks, Qt::SkipEmptyParts).value(0);
    }
    if (!isSha256Hex(checksum))
        return std::nullopt;
    // Lower-cased so it compares equal to sha256OfFile's result, which toHex writes in lower case.
    return checksum.toLower();
}

std::optional<QString> sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the whole device; a read failure gives no digest, and DownloadUpdates then
    // treats the archive as not matching.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// The updater runs with the operator's rights, so a link that leads out of the program
// folder is not followed.
QString updaterInside(const QString& folder)
{
    const QString resolved = PathInsideFolder(folder, QLatin1String(kUpdaterName));
    // An empty result means no regular file was found at the resolved place, and the caller
    // reports a launch failure.
    return QFileInfo(resolved).isFile() ? resolved : QString();
}

} // namespace

UpdateEnvironment UpdateEnvironment::installed(const Settings& settings)
{
    UpdateEnvironment environment;
    environment.programFolder = QCoreApplication::applicationDirPath();
    environment.baseAddress = settings.updateAddress;
    environment.expectedSha256 = settings.updateSha256;
    environment.startDetached = [](const QString& program, const QString& workingFolder) {
        // The updater is started with no arguments; DownloadUpdates passes the program folder as
        // its working folder.
        return QProcess::startDetached(program, {}, workingFolder);
    };
    environment.endClient = [] { EndClient(kExitNormal); };
    return environment;
}

bool DownloadFile(const QUrl& url, const QString& filePath)
{
    // The whole body is held in memory by Http::get before anything is written.
    const Http::Result reply = Http::get(url);
    if (!reply.ok || reply.status != 200)
        return false;
    // Written beside the target and renamed over it, so the target is either the earlier
    // file or the whole new one, never a mix or a stub.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // On a short write cancelWriting discards the temporary file, so the target keeps its earlier
    // content.
    if (file.write(reply.body) != reply.body.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void DownloadUpdates(QWidget* parent, const Settings& settings)
{
    DownloadUpdates(parent, UpdateEnvironment::installed(settings));
}

void DownloadUpdates(QWidget* parent, const UpdateEnvironment& environment)
{
    // The menu stays usable while the download waits; a second run would race the first
    // for the same archive.
    static bool running = false;
    if (running)
        return;
    running = true;
    // The guard clears the flag on every return below, so a failed run does not block the next
    // one.
    const auto done = qScopeGuard([] { running = false; });
    QPointer<QWidget> owner(parent);
    // True only when a parent was given and has since been destroyed; with a null parent nothing
    // counts as gone, and messages then go out with no owner.
    const auto ownerGone = [&] { return parent != nullptr && owner.isNull(); };

    // Parsed in strict mode, and refused unless it is https with a host and has no query or
    // fragment; an http address is refused before any request.
    const QUrl base(environment.baseAddress.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()
        || base.hasQuery() || base.hasFragment()) {
        Messages::warning(parent, kNotHttps);
        return;
    }
    // The trailing slash is stripped so that a base ending in a slash does not give a double slash
    // before the archive path.
    const QUrl archiveUrl(base.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash) + QLatin1String(kArchivePath),
                          QUrl::StrictMode);
    // canonicalPath is empty when the folder does not exist; that case is reported as a download
    // failure before any request.
    const QString folder = QDir(environment.programFolder).canonicalPath();
    const QString archivePath = QDir(folder).filePath(QLatin1String(kArchiveName));

    // Held in an optional so the busy pointer is dropped before any message box is shown.
    std::optional<BusyPointer> busy(std::in_place);
    if (folder.isEmpty() || !DownloadFile(archiveUrl, archivePath)) {
        busy.reset();
        if (!ownerGone())
            Messages::warning(owner, kDownloadFailed);
        return;
    }
    const std::optional<QString> expected = expectedChecksum(environment, archiveUrl);
    // The archive is hashed only when an expected digest exists; an unreadable archive gives no
    // digest and so does not equal the expected one.
    const std::optional<QString> actual = expected ? sha256OfFile(archivePath) : std::nullopt;
    busy.reset();
    if (!expected || actual != expected) {
        // An archive that cannot be vouched for must not stay where the updater looks for it.
        QFile::remove(archivePath);
        if (!ownerGone())
            Messages::warning(owner, expected ? kChecksumMismatch : kNoChecksum);
        return;
    }

    // The window may close during this pause, which the check below catches.
    WaitOneSecond();
    // The window that asked closed during the wait: the client is ending, start nothing.
    if (ownerGone())
        return;
    const QString updater = updaterInside(folder);
    // An environment passed by a caller may have no startDetached; that counts as a launch
    // failure, as does an updater that is missing or fails to start.
    if (updater.isEmpty() || !environment.startDetached || !environment.startDetached(updater, folder)) {
        Messages::critical(owner, kLaunchFailed + QString::number(kLaunchFailureCode));
        return;
    }
    // The client is ended only after the updater has started.
    if (environment.endClient)
        environment.endClient();
}

} // namespace counsel
