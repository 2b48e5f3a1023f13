/*
 * Confines paths taken from data to a given folder, checked first on the cleaned text and then on
 * where links really lead, and picks the operator's data folder for a packaged install.
 */
#include "common/folderpath.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace counsel {

QString PathInsideFolder(const QString& folder, const QString& relative)
{
    if (folder.trimmed().isEmpty() || relative.trimmed().isEmpty())
        return {};
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    QString part = relative;
    part.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString resolved = QDir::cleanPath(QDir(root).absoluteFilePath(part));
    // The added "/" keeps a sibling such as "photos2" from passing for "photos", and refuses the
    // folder itself.
    if (!resolved.startsWith(root + QLatin1Char('/')))
        return {};
    // A link inside the folder may still lead out of it: compare where the file really is.
    const QString canonical = QFileInfo(resolved).canonicalFilePath();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (!canonical.isEmpty() && !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
        return {};
    // A file that does not exist yet has no canonical path and is returned as cleaned, checked by
    // its text only.
    return canonical.isEmpty() ? resolved : canonical;
}

QString CandidatePhotoPath(const QString& photoRoot, const QString& photoPath)
{
    return PathInsideFolder(photoRoot, photoPath.trimmed());
}

QString InstalledDataFolder(const QString& programFolder)
{
    const QString folder = QDir::cleanPath(programFolder);
    if (folder != QLatin1String("/usr/bin") && folder != QLatin1String("/usr/local/bin"))
        return {};
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("counsel"));
}

} // namespace counsel
