#pragma once

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>

namespace counsel {

// The service's log for the hall's IT staff: a line on the standard error, or wherever a test
// sends it. A reason that comes again and again (a flood, a walk of dates) is written at most
// once a minute for each key, so that the log stays readable and costs the flood nothing.
class HallLog {
public:
    using Sink = std::function<void(const QString& line)>;
    // An empty sink writes "counsel-hall: LINE" on the standard error.
    explicit HallLog(Sink sink = {});

    // Writes the line made by `line` unless one was written for `key` in the last minute.
    void once(const QString& key, qint64 nowMs, const std::function<QString()>& line);
    static constexpr qint64 kWindowMs = 60'000;
    // Keys remembered at most; past it the one written longest ago is forgotten.
    static constexpr int kMostKeys = 10'000;

private:
    Sink m_sink;
    std::mutex m_mutex;
    QHash<QString, qint64> m_written; // key -> when its line was written
    std::deque<std::pair<qint64, QString>> m_order; // the same, the oldest first
};

} // namespace counsel
