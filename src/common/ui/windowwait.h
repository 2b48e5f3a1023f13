#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QEvent;

namespace counsel {

// A wait on the window's thread (for the database server, for the print system) during which the
// window draws and answers: it repaints, its timers tick, the window system finds it alive. The
// operator's keys and clicks meanwhile are taken and dropped, never kept for after the wait:
// there they would act on what the wait replaced (text typed into the boxes a look-up then
// fills, a second Submit after the first). The busy pointer and the status bar's count say that
// the window waits. Nothing that would hold the wait may start meanwhile: a box, or a statement
// of its own on a connection that is waiting in the middle of one. Such work checks `active` and
// skips its turn, or hands itself to `whenFree`. A wait on another thread is none of the
// window's and counts for nothing.
class WindowWait {
public:
    WindowWait();
    ~WindowWait();
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    // A wait is under way on the window's thread.
    static bool active();
    // Runs `work` at once when no wait is under way, and otherwise from the window's loop once the
    // last one has ended; never when `context` is gone by then.
    static void whenFree(QObject* context, std::function<void()> work);
    // Handles the window's events that are due as one wait, the operator's input dropped.
    static void answer();
    // Handles the window's events that are due as one wait that replaces nothing the operator sees
    // (the keep-alive's ping): the window draws and its timers tick, while the operator's keys
    // and clicks stay queued for after it, in their order, so that nothing he types is lost and
    // nothing he gives starts inside it.
    static void answerKeepingInput();

private:
    bool m_counted;
};

// What the operator gives by hand: a key, a click, the wheel, a touch, a context menu's request.
bool isOperatorInput(const QEvent* event);

} // namespace counsel
