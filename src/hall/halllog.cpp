#include "halllog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace counsel {

struct HallLog::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    // Queues the total of the minute before `nowMs` when it is over (the caller holds mutex).
    void roll(qint64 nowMs)
    {
        lastNowMs = std::max(lastNowMs, nowMs);
        lastSteady = std::chrono::steady_clock::now();
        if (minuteMs < 0)
            minuteMs = nowMs;
        if (nowMs - minuteMs < kWindowMs)
            return;
        if (more > 0)
            queue(QStringLiteral("and %1%2 more addresses in the last minute for the reasons above, not written "
                                 "one by one.")
                      .arg(unstoredFull ? QStringLiteral("at least ") : QString())
                      .arg(more));
        more = 0;
        unstored.clear();
        unstoredFull = false;
        lines = 0;
        minuteMs = nowMs;
    }
    void queue(QString line)
    {
        waiting.push_back(std::move(line));
        ++queued;
        wake.notify_one();
    }
    // The caller's clock now, as far as the log can tell without being called.
    qint64 guessedNow() const
    {
        const auto since = std::chrono::steady_clock::now() - lastSteady;
        return lastNowMs + std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!waiting.empty()) {
                const QString line = std::move(waiting.front());
                waiting.pop_front();
                lock.unlock();
                sink(line);
                lock.lock();
                ++done;
                written.notify_all();
                continue;
            }
            if (stop)
                return;
            if (more > 0) {
                const qint64 left = minuteMs + kWindowMs - guessedNow();
                if (left <= 0)
                    roll(minuteMs + kWindowMs);
                else
                    wake.wait_for(lock, std::chrono::milliseconds(left));
                continue;
            }
            wake.wait(lock);
        }
    }

    Sink sink;
    std::mutex mutex;
    std::condition_variable wake;    // a line queued, or the log ends
    std::condition_variable written; // a line written
    AgingKeys<qint64> keys{kWindowMs, kMostKeys}; // key -> when its line was written
    std::deque<QString> waiting;
    quint64 queued = 0;
    quint64 done = 0;
    qint64 minuteMs = -1; // when the minute whose lines are counted began
    int lines = 0;        // lines queued in that minute
    int more = 0;         // keys past them in that minute
    // The keys counted in that minute that the full table could not keep, by their hash: one
    // that comes again is the same address, not one more. Past kMostKeys of them the count is
    // a floor.
    std::unordered_set<size_t> unstored;
    bool unstoredFull = false;
    qint64 lastNowMs = 0;
    std::chrono::steady_clock::time_point lastSteady = std::chrono::steady_clock::now();
    bool stop = false;
};

HallLog::HallLog(Sink sink)
{
    if (!sink) {
        sink = [](const QString& line) {
            std::fprintf(stderr, "counsel-hall: %s\n", qPrintable(line));
            std::fflush(stderr);
        };
    }
    m_state = std::make_shared<State>(std::move(sink));
    // The thread keeps the state: where the standard error blocks past the end's wait, it is let
    // go with it.
    std::thread([state = m_state] { state->run(); }).detach();
}

HallLog::~HallLog()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->roll(m_state->guessedNow());
        if (m_state->more > 0)
            m_state->roll(m_state->minuteMs + kWindowMs);
    }
    flush();
    const std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
    m_state->wake.notify_one();
}

void HallLog::once(const QString& key, qint64 nowMs, const std::function<QString()>& line)
{
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    s.roll(nowMs);
    s.keys.age(nowMs);
    if (const qint64* at = s.keys.find(key); at != nullptr && nowMs - *at < kWindowMs)
        return;
    qint64* at = s.keys.use(key, nowMs);
    if (at == nullptr || s.lines >= kLinesPerMinute || int(s.waiting.size()) >= kMostQueued) {
        // Counted once a minute for the key, as its line would have been.
        if (at != nullptr) {
            *at = nowMs;
        } else if (s.unstored.contains(qHash(key))) {
            return;
        } else if (int(s.unstored.size()) >= kMostKeys) {
            s.unstoredFull = true;
            return;
        } else {
            s.unstored.insert(qHash(key));
        }
        ++s.more;
        s.wake.notify_one();
        return;
    }
    *at = nowMs;
    ++s.lines;
    s.queue(line());
}

bool HallLog::flush(qint64 nowMs, int timeoutMs)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (nowMs >= 0)
        s.roll(nowMs);
    const quint64 target = s.queued;
    return s.written.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.done >= target; });
}

} // namespace counsel
