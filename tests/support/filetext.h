#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace counsel::test {

// A file's bytes as they stand, empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file's text, read as UTF-8, empty when it cannot be read.
inline QString fileText(const QString& path)
{
    return QString::fromUtf8(fileBytes(path));
}

} // namespace counsel::test
