#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace counsel::test {

// The database password a settings file written by writeExposedSettings holds.
inline const QString kExposedPassword = QStringLiteral("Not-Shown#1");

// A settings file at `path` that holds the database password and that the group and others may
// read: the file start-up warns about.
inline void writeExposedSettings(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("[database]\npassword=" + kExposedPassword.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
}

} // namespace counsel::test
