#include "common/documentbuilder.h"

#include "common/folderpath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QWidget>

// Only qpdf's std::shared_ptr interfaces are used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

// Saving a built document: the protected PDF in the document folder.
namespace counsel {

namespace {

DocumentError fileAccessError()
{
    return DocumentError(DocumentError::kFileAccess, QStringLiteral("Path/File access error"));
}

// A saved document is first written whole to a new file beside its name, created for its
// owner alone and flushed to the disk, so that nothing half written ever stands under a name.
void writePrivately(QTemporaryFile& file, const QByteArray& bytes)
{
    if (!file.open() || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw fileAccessError();
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw fileAccessError();
    file.close();
}

QString besideTemplate(const QString& path)
{
    const QFileInfo target(path);
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX");
}

// The written file is renamed over the name: a rename replaces a link planted under the name
// instead of writing through it to a file elsewhere, and a failed write leaves the earlier
// file whole.
void writeBesideAndRename(const QString& path, const QByteArray& bytes)
{
    QTemporaryFile file(besideTemplate(path));
    writePrivately(file, bytes);
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw fileAccessError();
    file.setAutoRemove(false);
}

// The mark beside a saved copy whose print never reached the paper.
QString unprintedMark(const QString& path)
{
    const QFileInfo copy(path);
    return copy.absolutePath() + QStringLiteral("/.") + copy.fileName() + QStringLiteral(".unprinted");
}

// Like writeBesideAndRename(), but a copy handed out is never replaced: the file is linked to
// the first of `paths` that does not exist yet (a link fails on any existing name, a planted
// link among them), or renamed over the first copy whose print never reached the paper, so
// that the first copy that prints takes the first name; that path is returned.
QString writeBesideAndKeep(const QStringList& paths, const QByteArray& bytes)
{
    QTemporaryFile file(besideTemplate(paths.front()));
    writePrivately(file, bytes);
    for (const QString& path : paths) {
        if (::link(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0) {
            QFile::remove(unprintedMark(path));
            return path;
        }
        if (errno != EEXIST)
            throw fileAccessError();
        if (QFileInfo(unprintedMark(path)).isFile() && !QFileInfo(path).isSymLink()) {
            if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
                throw fileAccessError();
            file.setAutoRemove(false);
            QFile::remove(unprintedMark(path));
            return path;
        }
    }
    throw fileAccessError();
}

void checkNamePart(const QString& part)
{
    if (part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')) || part.contains(QLatin1String(".."))
        || part.contains(QChar(u'\0')))
        throw DocumentError(DocumentError::kBadFileName, QStringLiteral("Bad file name or number"));
}

} // namespace

void DocumentBuilder::markUnprinted(const QString& savedPath)
{
    QFile mark(unprintedMark(savedPath));
    if (mark.open(QIODevice::WriteOnly))
        mark.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QString DocumentBuilder::documentFolder() const
{
    return documentFolderOf(m_setup);
}

QString DocumentBuilder::documentFolderOf(const DocumentSetup& setup)
{
    if (!setup.documentFolder.isEmpty())
        return setup.documentFolder;
    const QString installed = InstalledDataFolder(setup.programFolder);
    return QDir(installed.isEmpty() ? setup.programFolder : installed).filePath(QStringLiteral("Document"));
}

bool DocumentBuilder::keepCopyAs(const DocumentSetup& setup, const QString& prefix, const QString& appNo,
                                 const QString& testId, const QString& tag, QWidget* parent)
{
    try {
        for (const QString& part : {prefix, appNo, testId, tag})
            checkNamePart(part);
        const QString stem = QDir(documentFolderOf(setup)).filePath(prefix + appNo + QLatin1Char('-') + testId);
        const QString copy = stem + QStringLiteral(".pdf");
        const QFileInfo saved(copy);
        // Nothing saved at this terminal, or not a file of its own: nothing to keep.
        if (!saved.exists() || saved.isSymLink() || !saved.isFile())
            return true;
        const QString kept = stem + QLatin1Char('-') + tag + QStringLiteral(".pdf");
        if (::link(QFile::encodeName(copy).constData(), QFile::encodeName(kept).constData()) != 0 && errno != EEXIST)
            throw fileAccessError();
        return true;
    } catch (const std::exception& error) {
        showError(parent, error);
        return false;
    }
}

bool DocumentBuilder::save(const QString& prefix, const QString& appNo, const QString& testId,
                           Protection protection, QString* writtenPath, bool keepEarlier)
{
    BusyPointer busy;
    try {
        for (const QString& part : {prefix, appNo, testId})
            checkNamePart(part);
        const QString folder = documentFolder();
        // The operator's data folder of an installed client may not exist yet on a new PC.
        if (const QString installed = InstalledDataFolder(m_setup.programFolder);
            m_setup.documentFolder.isEmpty() && !installed.isEmpty())
            QDir().mkpath(installed);
        if (!QFileInfo(folder).isDir()
            && !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw DocumentError(DocumentError::kPathNotFound, QStringLiteral("Path not found"));
        const QString path = QDir(folder).filePath(prefix + appNo + QLatin1Char('-') + testId + QStringLiteral(".pdf"));
        if (QFileInfo(path).absoluteDir().canonicalPath() != QDir(folder).canonicalPath())
            throw DocumentError(DocumentError::kBadFileName, QStringLiteral("Bad file name or number"));

        // The unprotected document exists only in memory; the file holds the protected one alone.
        const QByteArray plain = renderPdf(false, DocumentError::kFileAccess);

        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", plain.constData(), size_t(plain.size()));
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        const std::string openPassword =
            protection == Protection::OpenAndWrite ? m_setup.openPassword.toStdString() : std::string();
        const std::string writePassword = m_setup.writePassword.toStdString();
        // Without the write password the file may be read, copied from and printed, not changed.
        writer.setR6EncryptionParameters(openPassword.c_str(), writePassword.c_str(), true, true, false, false,
                                         false, false, qpdf_r3p_full, true);
        writer.write();
        const std::shared_ptr<Buffer> protectedPdf = writer.getBufferSharedPointer();

        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(protectedPdf->getBuffer()),
                                                         qsizetype(protectedPdf->getSize()));
        QString written = path;
        if (keepEarlier) {
            QStringList names{path};
            const QString stem = path.chopped(4);
            // Far more copies than a candidate is ever handed; the bound only ends the search.
            for (int copy = 1; copy <= 999; ++copy)
                names.append(stem + QStringLiteral("-D%1.pdf").arg(copy));
            written = writeBesideAndKeep(names, bytes);
        } else {
            writeBesideAndRename(path, bytes);
        }
        if (writtenPath)
            *writtenPath = written;
        return true;
    } catch (const std::exception& error) {
        showError(m_parent, error);
        return false;
    }
}

} // namespace counsel
