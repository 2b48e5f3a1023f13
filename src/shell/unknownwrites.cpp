#include "shell/unknownwrites.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/runfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdio>

namespace counsel {

namespace {

// The start of the names of this machine's run files beside `file`.
QString runPrefix(const QString& file)
{
    return QFileInfo(file).fileName() + QLatin1Char('-');
}

QStringList linesOf(const QByteArray& text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

QString unknownWritesFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("counsel/unknown-writes"));
}

UnknownWritesList::UnknownWritesList(const QString& file)
    : m_base(file)
{
}

UnknownWritesList::~UnknownWritesList()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UnknownWritesList::keep(const QStringList& names)
{
    if (names.isEmpty()) {
        // Gone while still locked: a start that opened it meanwhile finds its name gone.
        if (m_fd >= 0) {
            QFile::remove(m_path);
            ::close(m_fd);
            m_fd = -1;
        }
        return true;
    }
    QByteArray text;
    for (const QString& what : names) {
        // One write, one line: a name never runs onto the next.
        QString line = what;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += line.toUtf8() + '\n';
    }
    const QString folder = QFileInfo(m_base).absolutePath();
    if (m_path.isEmpty() && QDir().mkpath(folder))
        m_path = RunFile::newName(folder, runPrefix(m_base), QString());
    const int fd = m_path.isEmpty() ? -1 : RunFile::replaceWith(m_path, text);
    if (fd < 0) {
        std::fprintf(stderr, "counsel: the list of writes whose fate is not known could not be kept in %s\n",
                     QFile::encodeName(folder).constData());
        std::fflush(stderr);
        return false;
    }
    // The old file's lock goes with it; its name already names the new one.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    return true;
}

void UnknownWritesList::follow(Db& db)
{
    db.setPendingObserver([this](const QStringList& names) { keep(names); });
    keep(db.pendingWriteNames());
}

QStringList keepUnknownWrites(const Db& db, UnknownWritesList& list)
{
    const QStringList names = db.pendingWriteNames();
    QStringList logged;
    for (const QString& what : names) {
        logged << QStringLiteral("the client ends without knowing whether %1 was saved: the server could not be asked "
                                 "after its COMMIT answer was lost; the next start on this PC tells the operator")
                      .arg(what);
        std::fprintf(stderr, "counsel: %s\n", logged.constLast().toLocal8Bit().constData());
    }
    std::fflush(stderr);
    list.keep(names);
    return logged;
}

QStringList keepUnknownWrites(const Db& db, const QString& file)
{
    UnknownWritesList list(file);
    return keepUnknownWrites(db, list);
}

QStringList tellUnknownWritesOfEarlierRun(QWidget* parent, const QString& file)
{
    QStringList names;
    // An older client's one list for every run, read and replaced whole at its end.
    QFile single(file);
    if (QFileInfo(file).isFile() && single.open(QIODevice::ReadOnly | QIODevice::Text)) {
        names << linesOf(single.readAll());
        single.close();
        QFile::remove(file);
    }
    const QDir dir(QFileInfo(file).absolutePath());
    const QString mine = runPrefix(file) + RunFile::machineName() + QLatin1Char('-');
    for (const QString& name : dir.entryList({mine + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const std::optional<RunFile::Taken> taken = RunFile::takeIfEnded(path);
        if (!taken)
            continue;
        // Staged by a run that ended before it replaced its list: the list itself holds what
        // was kept. An empty one may be one being made.
        if (name.endsWith(QLatin1String(".new"))) {
            if (!taken->text.isEmpty())
                QFile::remove(path);
            ::close(taken->fd);
            continue;
        }
        names << linesOf(taken->text);
        // Told once: the box is the operator's word of it, and the log holds it from the end before.
        QFile::remove(path);
        ::close(taken->fd);
    }
    if (!names.isEmpty())
        Messages::warning(parent, unknownAtLastEndMessage(names));
    return names;
}

} // namespace counsel
