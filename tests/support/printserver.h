#pragma once

#include "common/printjob.h"
#include "support/loopgap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cups/cups.h>
#include <gtest/gtest.h>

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

// The jobs of this test program (its print user, CUPS_USER, which ctest names for it) that the
// scheduler holds as not done yet, as "<job name> at <queue>".
inline QStringList jobsStillWaiting()
{
    QStringList waiting;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < count; ++i)
        waiting << QStringLiteral("%1 at %2").arg(QString::fromUtf8(jobs[i].title), QString::fromUtf8(jobs[i].dest));
    cupsFreeJobs(count, jobs);
    return waiting;
}

// Waits, within the deadline, until every job a case of a printing test started has ended at the
// print system and its object is gone (a job that ended deletes itself from the event loop), so
// that the next case begins with none: on a busy machine the last job's deletion may otherwise
// still be pending when the next case counts the jobs it follows. Nothing is taken off here.
inline ::testing::AssertionResult printJobsGone(int deadlineMs = 30000)
{
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto following = QCoreApplication::instance()
            ? QCoreApplication::instance()->findChildren<PrintJob*>(Qt::FindDirectChildrenOnly).size()
            : 0;
        const QStringList waiting = jobsStillWaiting();
        if (following == 0 && waiting.isEmpty())
            return ::testing::AssertionSuccess();
        if (deadline.hasExpired())
            return ::testing::AssertionFailure() << "after " << deadlineMs << " ms the client still follows " << following
                                                 << " print jobs, and waiting at the print system: "
                                                 << waiting.join(QStringLiteral(", ")).toStdString();
        QThread::msleep(20);
    }
}

// Ends what a printing test left at the print system, so that the next test starts with none of
// this program's jobs waiting: the jobs the client still follows are taken off as the client's
// end takes them off (their objects go), then any job of this program still not done is
// cancelled, and the scheduler is asked again until it holds none, within the deadline.
inline ::testing::AssertionResult printJobsEnded(int deadlineMs = 30000)
{
    if (QCoreApplication::instance()) {
        for (PrintJob* job : QCoreApplication::instance()->findChildren<PrintJob*>(Qt::FindDirectChildrenOnly))
            delete job;
    }
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ACTIVE);
        for (int i = 0; i < count; ++i)
            cupsCancelJob2(CUPS_HTTP_DEFAULT, jobs[i].dest, jobs[i].id, 0);
        cupsFreeJobs(count, jobs);
        if (count == 0)
            return ::testing::AssertionSuccess();
        if (deadline.hasExpired())
            return ::testing::AssertionFailure()
                << "still waiting at the print system after " << deadlineMs << " ms: "
                << jobsStillWaiting().join(QStringLiteral(", ")).toStdString();
        QThread::msleep(50);
    }
}

} // namespace counsel::test
