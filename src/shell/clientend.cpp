#include "clientend.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStringList>

#include "common/documentoutput.h"
#include "common/printjobrecord.h"
#include "shell/application.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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
    unsigned char byte = 0;
    if (::read(s_signalPipe[0], &byte, 1) != 1)
        return;
    if (m_ending)
        return;
    m_ending = true;
    // A second signal while the end runs (a take-off waiting on a print system that does not
    // answer) ends the process at once; the next start takes off what is left.
    setHandler(SIG_DFL);
    logLine(QStringLiteral("ended by the signal %1").arg(signalName(byte)));
    m_end(kExitSignalled + byte);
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

void takeOffPrintsOfEarlierRuns()
{
    for (const LeftJob& left : PrintJobRecord::takeOffJobsOfEarlierRuns()) {
        const QString line = PrintJobRecord::describe(left);
        if (!line.isEmpty())
            logLine(line);
    }
}

} // namespace counsel
