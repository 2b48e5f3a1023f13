#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace counsel {

// A wait on the window's thread (for the database server, for the print system) during which the
// window draws and answers: it repaints, its timers tick, the window system finds it alive, while
// the operator's keys and clicks stay queued until the wait is over. Nothing that would hold the
// wait may start meanwhile: a box, or a statement of its own on a connection that is waiting in
// the middle of one. Such work checks `active` and skips its turn, or hands itself to `whenFree`.
// A wait on another thread is none of the window's and counts for nothing.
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
    // Handles the window's events that are due, but the operator's input, as one wait.
    static void answer();

private:
    bool m_counted;
};

} // namespace counsel
