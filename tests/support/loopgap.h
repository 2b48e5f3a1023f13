#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace counsel::test {

// Runs the thread's event loop for `span` with a probe ticking every 20 ms on it, and returns
// the longest time between two of the probe's ticks (or from the start to the first, or from
// the last to the end): how long at most a window on this thread could not draw or take a key.
// With an `action`, at the first tick at which `due` says so the action runs on the loop once,
// as an operator's key would: the time it holds the loop counts. The loop then ends a moment
// after the action, or at `span` if the action never came due.
inline std::chrono::milliseconds longestLoopGap(std::chrono::milliseconds span, const std::function<bool()>& due = {},
                                                const std::function<void()>& action = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    bool acted = false;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (action && !acted && due()) {
            acted = true;
            action();
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        }
    });
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    probe.start();
    loop.exec();
    longest = std::max(longest, clock.elapsed() - last);
    return std::chrono::milliseconds(longest);
}

// Measures on the thread's own event loop, whoever runs it, the largest gap between the ticks of
// a timer of its own: a window that waited on a stalled read on this thread would hold it for
// the read's whole time-out.
class TickProbe {
public:
    TickProbe()
    {
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_largest = std::max(m_largest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 largestGapMs() const { return std::max(m_largest, m_clock.elapsed() - m_last); }

private:
    static constexpr int kTickMs = 50;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_largest = 0;
};

// Runs the event loop until `condition` holds or the deadline passes (a print system's
// answers, a deferred box: whatever arrives through the loop); false when it never held.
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
