#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace counsel {
struct Settings;
}

namespace counsel::test {

// A written PDF as a reader sees it once the password opened it.
struct PdfFile {
    bool userPasswordMatched = false;
    bool ownerPasswordMatched = false;
    bool mayModify = false;          // what the file allows without its owner password
    int pageCount = 0;
    QSizeF firstPageSize;            // in points
    QStringList pages;               // each page's text in reading order
    QStringList layoutPages;         // each page's text laid out as printed (columns kept apart)
    QByteArray plain;                // the file written out again without protection

    QString text() const { return pages.join(QLatin1Char('\f')); }
};

// Opens a PDF with a password (empty: none); nullopt when that password does not open it.
std::optional<PdfFile> openPdf(const QString& path, const QString& password = {});

// What "qpdf --requires-password" says of a file: 0 a password is needed to open it,
// 2 it is not encrypted, 3 it is encrypted but opens without one.
int requiresPasswordExit(const QString& path);

// The pages of an unprotected PDF as a printer draws them, `dotsPerPoint` pixels to a point, in
// grey; empty when the file could not be drawn within the tool's deadline.
QList<QImage> pageImages(const QString& path, int dotsPerPoint);

// The terminal of `settings` writes its documents to the folder Document of `folder`, each
// opened with `openPassword` and protected with `writePassword`.
void useDocumentFolder(Settings& settings, const QTemporaryDir& folder, const char* openPassword,
                       const char* writePassword);

} // namespace counsel::test
