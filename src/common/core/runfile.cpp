#include "common/runfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace counsel::RunFile {

namespace {

bool writeAll(int fd, const QByteArray& text)
{
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::pwrite(fd, text.constData() + written, size_t(text.size() - written), off_t(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return ::fdatasync(fd) == 0;
}

// The name a file is staged under while it is written, before it replaces the file.
QByteArray stagingName(const QByteArray& path)
{
    return path + ".new";
}

} // namespace

QString machineName()
{
    QString name = QSysInfo::machineHostName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("unnamed") : name;
}

QString newName(const QString& folder, const QString& prefix, const QString& suffix)
{
    static std::atomic<int> made{0};
    return QDir(folder).filePath(QStringLiteral("%1%2-%3-%4-%5%6")
                                     .arg(prefix, machineName())
                                     .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(++made, 4, 10, QLatin1Char('0'))
                                     .arg(suffix));
}

int replaceWith(const QString& path, const QByteArray& text)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray staging = stagingName(target);
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    ::unlink(staging.constData());
    // Unnamed until it holds the whole text and its lock.
    int fd = ::open(folderName.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::flock(fd, LOCK_EX) != 0 || !writeAll(fd, text)
            || ::linkat(AT_FDCWD, self, AT_FDCWD, staging.constData(), AT_SYMLINK_FOLLOW) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        // A file system without unnamed files: the staged file is seen empty until it is written,
        // and a sweeping start leaves an empty file alone.
        fd = ::open(staging.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX) != 0 || !writeAll(fd, text)) {
            ::unlink(staging.constData());
            ::close(fd);
            return -1;
        }
    }
    if (::rename(staging.constData(), target.constData()) != 0) {
        ::unlink(staging.constData());
        ::close(fd);
        return -1;
    }
    // The rename itself reaches the disk before the caller goes on.
    if (const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return fd;
}

std::optional<Taken> takeIfEnded(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // A run that still holds its file is alive. One that replaced or removed it since this start
    // opened it is alive as well, and another start that took it first has unlinked it.
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || ::stat(encoded.constData(), &named) != 0
        || opened.st_ino != named.st_ino) {
        ::close(fd);
        return std::nullopt;
    }
    Taken taken{fd, {}};
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        taken.text = file.readAll();
    file.close();
    return taken;
}

} // namespace counsel::RunFile
