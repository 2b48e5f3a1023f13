#include "shell/unknownwrites.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace counsel {

QString unknownWritesFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("counsel/unknown-writes"));
}

QStringList keepUnknownWrites(const Db& db, const QString& file)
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
    // An earlier run's list not yet told stays with this run's after it.
    QStringList kept;
    QFile earlier(file);
    if (earlier.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString& line : QString::fromUtf8(earlier.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            kept << line;
        earlier.close();
    }
    for (const QString& what : names) {
        // One write, one line: a name never runs onto the next.
        QString line = what;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        kept << line;
    }
    if (kept.isEmpty()) {
        QFile::remove(file);
        return logged;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)
        || out.write((kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "counsel: the list of writes whose fate is not known could not be kept in %s\n",
                     file.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    return logged;
}

QStringList tellUnknownWritesOfEarlierRun(QWidget* parent, const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QStringList names = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    in.close();
    // Told once: the box is the operator's word of it, and the log holds it from the end before.
    QFile::remove(file);
    if (!names.isEmpty())
        Messages::warning(parent, unknownAtLastEndMessage(names));
    return names;
}

} // namespace counsel
