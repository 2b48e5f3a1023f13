#include "common/windowwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <utility>
#include <vector>

namespace counsel {

namespace {

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> work;
};

// The window's thread alone reads and writes these.
int t_depth = 0;
std::vector<Deferred> t_deferred;

bool onWindowThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void runDeferred()
{
    // Work handed over again by a wait that began meanwhile stays for that wait's end.
    std::vector<Deferred> due = std::exchange(t_deferred, {});
    for (Deferred& each : due) {
        if (each.context)
            WindowWait::whenFree(each.context.data(), std::move(each.work));
    }
}

} // namespace

WindowWait::WindowWait()
    : m_counted(onWindowThread())
{
    if (m_counted)
        ++t_depth;
}

WindowWait::~WindowWait()
{
    if (m_counted && --t_depth == 0 && !t_deferred.empty() && QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), &runDeferred);
}

bool WindowWait::active()
{
    return onWindowThread() && t_depth > 0;
}

void WindowWait::whenFree(QObject* context, std::function<void()> work)
{
    if (!active()) {
        work();
        return;
    }
    t_deferred.push_back({context, std::move(work)});
}

void WindowWait::answer()
{
    if (!onWindowThread())
        return;
    const WindowWait wait;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace counsel
