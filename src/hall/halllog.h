#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace counsel {

// Keys that go a window after they were last used, so that memory follows the last window's
// clients. Each key stands once in an order of use and is looked at when it leads it: forgetting
// costs a constant share of each use, never a sweep of every key under the caller's lock. A key
// used again is put back at the end of the order when it comes to lead it, so a key may stay up
// to two windows. A key used within its window is never forgotten to make room: past `most` live
// keys a newcomer is not taken (use() gives none), so that what a key counts holds for its whole
// window whatever else comes. Once most keys have gone, the table hands its room back.
template<typename Value>
class AgingKeys {
public:
    AgingKeys(qint64 windowMs, int most) : m_windowMs(windowMs), m_most(most) {}
    Value* find(const QString& key)
    {
        const auto it = m_keys.find(key);
        return it == m_keys.end() ? nullptr : &it->value;
    }
    // The key's value, made when it has none; the key is kept at least a window from now. None
    // when `most` keys are all still within their window.
    Value* use(const QString& key, qint64 nowMs)
    {
        age(nowMs);
        auto it = m_keys.find(key);
        if (it != m_keys.end()) {
            it->usedMs = std::max(it->usedMs, nowMs);
            return &it->value;
        }
        if (int(m_keys.size()) >= m_most)
            return nullptr;
        it = m_keys.insert(key, Entry{Value{}, nowMs, nowMs});
        m_order.emplace_back(nowMs, key);
        m_peak = std::max(m_peak, int(m_keys.size()));
        return &it->value;
    }
    // Forgets the keys not used for a window; whether the table gave its room back.
    bool age(qint64 nowMs)
    {
        while (!m_order.empty() && nowMs - m_order.front().first >= m_windowMs) {
            const auto it = m_keys.find(m_order.front().second);
            if (it != m_keys.end() && it->queuedMs == m_order.front().first && nowMs - it->usedMs < m_windowMs) {
                it->queuedMs = it->usedMs;
                m_order.emplace_back(it->usedMs, it.key());
                m_order.pop_front();
                continue;
            }
            if (it != m_keys.end() && it->queuedMs == m_order.front().first)
                m_keys.erase(it);
            m_order.pop_front();
        }
        // A flood that went leaves a table sized for it: give the room back once it is mostly empty.
        if (m_peak >= kSqueezeFrom && int(m_keys.size()) < m_peak / 8) {
            m_keys.squeeze();
            m_order.shrink_to_fit();
            m_peak = int(m_keys.size());
            return true;
        }
        return false;
    }
    int size() const { return int(m_keys.size()); }
    // The keys the table has room for without growing.
    int capacity() const { return int(m_keys.capacity()); }
    bool full() const { return int(m_keys.size()) >= m_most; }
    static constexpr int kSqueezeFrom = 1024;

private:
    struct Entry {
        Value value;
        qint64 usedMs = 0;
        qint64 queuedMs = 0; // its place in m_order
    };
    qint64 m_windowMs;
    int m_most;
    int m_peak = 0; // the most keys held since the table last gave its room back
    QHash<QString, Entry> m_keys;
    std::deque<std::pair<qint64, QString>> m_order;
};

// The service's log for the hall's IT staff: a line on the standard error, or wherever a test
// sends it. A reason that comes again and again (a flood, a walk of dates) is written at most
// once a minute for each key, and at most kLinesPerMinute lines a minute in all: past them the
// keys are counted and their number written when the minute is over ("and N more addresses").
// The lines are written by a thread of the log's own, so that a caller may ask for one under its
// lock and a standard error that blocks stalls no request.
class HallLog {
public:
    using Sink = std::function<void(const QString& line)>;
    // An empty sink writes "counsel-hall: LINE" on the standard error.
    explicit HallLog(Sink sink = {});
    // Writes what is queued, waiting for it a bounded time.
    ~HallLog();
    HallLog(const HallLog&) = delete;
    HallLog& operator=(const HallLog&) = delete;

    // Queues the line made by `line` unless one was written for `key` in the last minute. `line`
    // runs at once, in the caller, and should only put a text together.
    void once(const QString& key, qint64 nowMs, const std::function<QString()>& line);
    // Waits until every line queued before it (and the count of the minute before `nowMs`, when
    // given) has been written, at most `timeoutMs`; whether they were.
    bool flush(qint64 nowMs = -1, int timeoutMs = 5000);

    static constexpr qint64 kWindowMs = 60'000;
    // Keys remembered at most: past them, while all are within their minute, a new key's line is
    // counted, not written.
    static constexpr int kMostKeys = 10'000;
    static constexpr int kLinesPerMinute = 20;
    // Lines waiting to be written at most; past them they are counted.
    static constexpr int kMostQueued = 1'000;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace counsel
