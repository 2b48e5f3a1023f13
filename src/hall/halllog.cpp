#include "halllog.h"

#include <cstdio>
#include <utility>

namespace counsel {

HallLog::HallLog(Sink sink)
    : m_sink(std::move(sink))
{
    if (!m_sink) {
        m_sink = [](const QString& line) {
            std::fprintf(stderr, "counsel-hall: %s\n", qPrintable(line));
            std::fflush(stderr);
        };
    }
}

void HallLog::once(const QString& key, qint64 nowMs, const std::function<QString()>& line)
{
    {
        const std::lock_guard lock(m_mutex);
        // Keys a minute old go as they age: each is looked at once, when it leads the order.
        while (!m_order.empty()
               && (nowMs - m_order.front().first >= kWindowMs || int(m_order.size()) >= kMostKeys)) {
            const auto it = m_written.constFind(m_order.front().second);
            if (it != m_written.constEnd() && *it == m_order.front().first)
                m_written.erase(it);
            m_order.pop_front();
        }
        const auto it = m_written.constFind(key);
        if (it != m_written.constEnd() && nowMs - *it < kWindowMs)
            return;
        m_written.insert(key, nowMs);
        m_order.emplace_back(nowMs, key);
    }
    m_sink(line());
}

} // namespace counsel
