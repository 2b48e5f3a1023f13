#include "common/windowwait.h"

#include <QCoreApplication>
#include <QEvent>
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

// Drops the operator's input, to whatever window it goes, while a wait is under way.
class InputDuringWait : public QObject {
public:
    static InputDuringWait& instance()
    {
        static auto* filter = new InputDuringWait;
        return *filter;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (t_depth == 0 || !isOperatorInput(event))
            return false;
        // Taken, so that it travels on to no parent and a key stands for no shortcut.
        event->accept();
        return true;
    }

private:
    InputDuringWait() = default;
};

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
    // Installed first of all filters, before the forms' own key rules (mnemonics) see a key.
    if (m_counted && t_depth++ == 0)
        QCoreApplication::instance()->installEventFilter(&InputDuringWait::instance());
}

WindowWait::~WindowWait()
{
    if (!m_counted || --t_depth > 0 || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->removeEventFilter(&InputDuringWait::instance());
    if (!t_deferred.empty())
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
    // The operator's input is taken off the queue too, and dropped by the wait's filter.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WindowWait::answerKeepingInput()
{
    if (!onWindowThread())
        return;
    const WindowWait wait;
    // The window system's input stays in its queue; the wait's filter drops only what would
    // reach a window by another road.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool isOperatorInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace counsel
