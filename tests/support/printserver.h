#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace counsel::test {

// The private print scheduler ctest runs for the tests that print (scripts/printserver), reached
// through CUPS_SERVER. Its queues:
inline const QString kPrintingQueue = QStringLiteral("counsel-printer"); // prints; the default
inline const QString kRefusingQueue = QStringLiteral("counsel-refusing"); // not accepting jobs
inline const QString kStoppedQueue = QStringLiteral("counsel-stopped");   // keeps jobs waiting

// The folder where the printing queue keeps each job as "<job id>-<job name>.pdf".
inline QString printedPagesFolder()
{
    return QDir(qEnvironmentVariable("COUNSEL_TEST_PRINT_DIR")).filePath(QStringLiteral("pages"));
}

// The jobs printed so far under `jobName`, as their files' paths, oldest first.
inline QStringList printedJobs(const QString& jobName)
{
    QStringList paths;
    const QDir folder(printedPagesFolder());
    QStringList names;
    for (const QString& name : folder.entryList(QDir::Files)) {
        if (name.endsWith(QLatin1Char('-') + jobName + QStringLiteral(".pdf")))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('-'), 0, 0).toInt() < b.section(QLatin1Char('-'), 0, 0).toInt();
    });
    for (const QString& name : names)
        paths.append(folder.filePath(name));
    return paths;
}

// Runs the event loop until `condition` holds or the deadline passes (the print system's answers
// arrive through timers); false when it never held.
template <typename Condition>
bool processEventsUntil(Condition condition, int deadlineMs = 30000)
{
    const QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace counsel::test
