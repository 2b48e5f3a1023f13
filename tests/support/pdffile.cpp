/*
 * Opens PDFs with qpdf to read their protection, page count and first page size, then rewrites
 * each in memory unencrypted and uncompressed and passes that copy to pdftotext for page text.
 * pdftoppm draws pages as grey images, and qpdf's command line reports whether a password is
 * needed. Each tool runs as a child process with a one-minute deadline.
 */
#include "support/pdffile.h"

#include "common/settings.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

// Only qpdf's std::shared_ptr interfaces are used.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

namespace counsel::test {

namespace {

// Returns only standard output. exitCode gets the tool's exit code, or -1 when the process crashed
// or was killed at the 60-second deadline.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// "-" sends the text to standard output, which is split on form feeds into one string per page;
// -layout keeps columns apart.
QStringList pageTexts(const QString& plainFile, bool layout)
{
    QStringList arguments;
    if (layout)
        arguments << QStringLiteral("-layout");
    arguments << plainFile << QStringLiteral("-");
    QStringList pages = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), arguments)).split(QLatin1Char('\f'));
    // pdftotext ends every page with a form feed, the last one included.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace

std::optional<PdfFile> openPdf(const QString& path, const QString& password)
{
    PdfFile file;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        const QByteArray secret = password.toUtf8();
        pdf.processFile(path.toLocal8Bit().constData(), secret.constData());
        file.userPasswordMatched = pdf.userPasswordMatched();
        file.ownerPasswordMatched = pdf.ownerPasswordMatched();
        file.mayModify = pdf.allowModifyOther();
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        file.pageCount = int(pages.size());
        if (!pages.empty()) {
            QPDFObjectHandle page = pages.front();
            QPDFObjectHandle box = page.getKey("/MediaBox");
            // A MediaBox is [llx lly urx ury], so [0 0 595 842] gives a page 595 by 842 points.
            if (box.isArray() && box.getArrayNItems() == 4) {
                file.firstPageSize = QSizeF(box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue(),
                                            box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue());
            }
        }
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Dropping encryption and uncompressing streams makes `plain` readable by the text tools
        // without the password, and its content bytes searchable.
        writer.setPreserveEncryption(false);
        writer.setStreamDataMode(qpdf_s_uncompress);
        writer.write();
        const auto buffer = writer.getBufferSharedPointer();
        file.plain = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password)
            return std::nullopt;
        throw;
    }
    // If the temporary file cannot be opened, pages and layoutPages stay empty while the other
    // fields are already filled.
    QTemporaryFile plainFile;
    if (plainFile.open()) {
        plainFile.write(file.plain);
        plainFile.flush();
        file.pages = pageTexts(plainFile.fileName(), false);
        file.layoutPages = pageTexts(plainFile.fileName(), true);
    }
    return file;
}

int requiresPasswordExit(const QString& path)
{
    int exitCode = -1;
    // exitCode stays -1 when qpdf crashed or overran its deadline.
    runTool(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), path}, &exitCode);
    return exitCode;
}

QList<QImage> pageImages(const QString& path, int dotsPerPoint)
{
    QList<QImage> images;
    QTemporaryDir folder;
    if (!folder.isValid())
        return images;
    int exitCode = -1;
    // The resolution is 72 times dotsPerPoint dots per inch, a point being 1/72 inch: 2 gives 144.
    // The images are written into a temporary folder that is removed on return, so they are loaded
    // into memory first.
    runTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-gray"), QStringLiteral("-png"), QStringLiteral("-r"), QString::number(72 * dotsPerPoint),
             path, folder.filePath(QStringLiteral("page"))},
            &exitCode);
    if (exitCode != 0)
        return images;
    // pdftoppm numbers the pages with as many digits as the last one needs: sorted by name
    // they stand in order.
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        images.append(QImage(folder.filePath(file)).convertToFormat(QImage::Format_Grayscale8));
    return images;
}

void useDocumentFolder(Settings& settings, const QTemporaryDir& folder, const char* openPassword,
                       const char* writePassword)
{
    // The path names the Document folder inside `folder`, and the passwords are read as Latin-1.
    settings.documentFolder = folder.filePath(QStringLiteral("Document"));
    settings.documentOpenPassword = QString::fromLatin1(openPassword);
    settings.documentWritePassword = QString::fromLatin1(writePassword);
}

} // namespace counsel::test
