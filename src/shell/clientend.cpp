#include "clientend.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QPointer>

#include "common/documentoutput.h"
#include "common/messages.h"
#include "common/printjobrecord.h"
#include "common/windowwait.h"
#include "shell/application.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace counsel {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The socket pair between the signal handler (the write end) and the event loop (the read end).
int s_signalPipe[2] = {-1, -1};

extern "C" void onEndSignal(int number)
{
    // Only what is safe in a handler: one byte to the event loop, errno left as it was.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndSignals)
        ::sigaction(number, &action, nullptr);
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM: return QStringLiteral("TERM");
    case SIGHUP: return QStringLiteral("HUP");
    case SIGINT: return QStringLiteral("INT");
    default: break;
    }
    return QString::number(number);
}

void logLine(const QString& line)
{
    std::fprintf(stderr, "counsel: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

ClientEnd::ClientEnd(std::function<void(int)> end, QObject* parent)
    : QObject(parent)
    , m_end(std::move(end))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_signalPipe) == 0) {
        m_notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ClientEnd::signalArrived);
        setHandler(onEndSignal);
    } else {
        logLine(QStringLiteral("TERM, HUP and INT end the client at once: no socket pair for them (%1)")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // A session manager asks for the clients' work as the session ends (and on an explicit save of
    // the session, which a counselling terminal has no use for): ending there is the side on
    // which no letter prints unrecorded.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { sessionEnds(); });
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ClientEnd::takeOffPrints);
}

ClientEnd::~ClientEnd()
{
    if (s_signalPipe[0] < 0)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(s_signalPipe[0]);
    ::close(s_signalPipe[1]);
    s_signalPipe[0] = s_signalPipe[1] = -1;
}

void ClientEnd::signalArrived()
{
    if (noteSignal())
        m_end(m_signalCode);
}

bool ClientEnd::noteSignal()
{
    unsigned char byte = 0;
    if (s_signalPipe[0] < 0 || ::read(s_signalPipe[0], &byte, 1) != 1)
        return false;
    if (m_ending)
        return false;
    m_ending = true;
    // A second signal while the end runs (a take-off waiting on a print system that does not
    // answer) ends the process at once; the next start takes off what is left.
    setHandler(SIG_DFL);
    logLine(QStringLiteral("ended by the signal %1").arg(signalName(byte)));
    m_signalled = true;
    m_signalCode = kExitSignalled + byte;
    return true;
}

int ClientEnd::exitCode(int loopCode)
{
    if (!m_signalled)
        noteSignal();
    return m_signalled ? m_signalCode : loopCode;
}

void ClientEnd::sessionEnds()
{
    if (m_ending)
        return;
    m_ending = true;
    logLine(QStringLiteral("ended with the desktop session"));
    takeOffPrints();
    m_end(kExitNormal);
}

void ClientEnd::takeOffPrints()
{
    for (const QString& line : withdrawPrintsUnderWay())
        logLine(line);
}

QString leftPrintNotice(const LeftJob& left, bool atStart)
{
    const QString letter = left.job.candidate.isEmpty()
        ? QStringLiteral("The letter \"%1\"").arg(left.job.name)
        : QStringLiteral("The letter of candidate %1 (\"%2\")").arg(left.job.candidate, left.job.name);
    const QString printer = left.job.destination;
    const QString lookUp = left.job.candidate.isEmpty() ? QStringLiteral("look its candidate up")
                                                        : QStringLiteral("look candidate %1 up").arg(left.job.candidate);
    switch (left.fate) {
    case LeftJobFate::Unreachable:
    case LeftJobFate::NotTakenOff:
        if (!atStart)
            return {};
        return QStringLiteral("%1 was left waiting at the printer %2 by a run of the client that ended without taking "
                              "it off, and it could not be taken off now: %3. It may still print, and what waits for "
                              "it (an admission order) is then not recorded. If it comes out, keep it apart and %4 "
                              "under Admission Order before printing the letter again. The client keeps trying to "
                              "take it off and tells you when it has.")
            .arg(letter, printer,
                 left.fate == LeftJobFate::Unreachable
                     ? QStringLiteral("the print system does not answer")
                     : QStringLiteral("the print system answered \"%1\"").arg(left.detail),
                 lookUp);
    case LeftJobFate::TakenOff:
        return QStringLiteral("%1, left waiting at the printer %2, has been taken off its queue: it will not print. "
                              "Print the letter again when it is wanted.")
            .arg(letter, printer);
    case LeftJobFate::Printed:
        return QStringLiteral("%1 printed at the printer %2 after the run of the client that sent it had ended: its "
                              "admission order was not recorded. Keep the paper apart and %3 under Admission Order.")
            .arg(letter, printer, lookUp);
    case LeftJobFate::Ended:
    case LeftJobFate::NotOurs:
        if (atStart)
            return {};
        return QStringLiteral("%1 no longer waits at the printer %2: it was cancelled there, or the print system no "
                              "longer knows it. If it came out, keep it apart and %3 under Admission Order.")
            .arg(letter, printer, lookUp);
    }
    return {};
}

LeftPrintWatch::LeftPrintWatch(int retryMilliseconds, QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(retryMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &LeftPrintWatch::retry);
    // A print of this run tries first (PrintJob::start); its outcomes are told from the loop, not
    // inside the print.
    QPointer<LeftPrintWatch> self(this);
    PrintJobRecord::setLeftJobListener([self](const LeftJob& left) {
        if (self)
            QTimer::singleShot(0, self.data(), [self, left] {
                if (self)
                    self->report(left);
            });
    });
}

LeftPrintWatch::~LeftPrintWatch()
{
    PrintJobRecord::setLeftJobListener({});
    // Bounded by the print system's connect and request time-outs.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void LeftPrintWatch::start()
{
    std::vector<QString> boxes;
    for (const LeftJob& left : PrintJobRecord::takeOffJobsOfEarlierRuns()) {
        const QString line = PrintJobRecord::describe(left);
        if (!line.isEmpty())
            logLine(line);
        const QString notice = leftPrintNotice(left, true);
        // One taken off needs no word: nothing printed, and nothing was recorded.
        if (!notice.isEmpty() && left.fate != LeftJobFate::TakenOff)
            boxes.push_back(notice);
    }
    if (trying())
        m_timer->start();
    QPointer<LeftPrintWatch> self(this);
    for (const QString& notice : boxes) {
        Messages::warning(nullptr, notice);
        if (!self)
            return;
    }
}

bool LeftPrintWatch::trying() const
{
    return !PrintJobRecord::leftJobs().empty();
}

void LeftPrintWatch::retry()
{
    if (m_worker)
        return;
    const std::vector<RecordedJob> jobs = PrintJobRecord::leftJobs();
    if (jobs.empty()) {
        m_timer->stop();
        return;
    }
    auto outcomes = std::make_shared<std::vector<LeftJob>>();
    m_worker = QThread::create([jobs, outcomes] {
        for (const RecordedJob& job : jobs)
            outcomes->push_back(PrintJobRecord::settle(job));
    });
    connect(m_worker, &QThread::finished, this, [this, outcomes] {
        m_worker->deleteLater();
        m_worker = nullptr;
        for (const LeftJob& left : *outcomes) {
            if (PrintJobRecord::forget(left))
                report(left);
        }
        if (!trying())
            m_timer->stop();
    });
    m_worker->start();
}

void LeftPrintWatch::report(const LeftJob& left)
{
    if (PrintJobRecord::triedAgain(left.fate))
        return;
    const QString line = PrintJobRecord::describe(left);
    if (!line.isEmpty())
        logLine(line);
    const QString notice = leftPrintNotice(left, false);
    if (notice.isEmpty())
        return;
    // A box inside a wait (a print's own, an operation's on the database) would hold it until
    // the operator answers the box: it is shown once the wait is over.
    WindowWait::whenFree(this, [notice, takenOff = left.fate == LeftJobFate::TakenOff] {
        if (takenOff)
            Messages::information(nullptr, notice);
        else
            Messages::warning(nullptr, notice);
    });
}

} // namespace counsel
