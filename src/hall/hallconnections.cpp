#include "hallconnections.h"

#include "hall/halladdress.h"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace counsel {

HallConnections::HallConnections(ConnectionBounds bounds, QHostAddress proxy)
    : m_bounds(bounds)
    , m_proxy(std::move(proxy))
{
}

HallConnections::~HallConnections()
{
    {
        const std::lock_guard lock(m_sweepMutex);
        m_quit = true;
    }
    m_sweepWake.notify_all();
    if (m_sweeper.joinable())
        m_sweeper.join();
}

void HallConnections::startSweeping()
{
    if (m_sweeper.joinable())
        return;
    m_sweeper = std::thread([this] {
        std::unique_lock lock(m_sweepMutex);
        while (!m_quit) {
            m_sweepWake.wait_for(lock, kSweepEvery);
            if (!m_quit)
                sweep();
        }
    });
}

QString HallConnections::keyOf(const QHostAddress& address) const
{
    // Behind the university's web server every phone comes from it: its own connections are
    // bounded by the total only.
    const bool proxy = !m_proxy.isNull() && sameHost(address, m_proxy);
    return proxy ? QString() : clientKey(address);
}

bool HallConnections::admits(const QHostAddress& address)
{
    const QString from = keyOf(address);
    const std::lock_guard lock(m_mutex);
    return from.isEmpty() || m_from.value(from) < std::max(1, m_bounds.perAddress);
}

void HallConnections::opened(MHD_Connection* connection, int socket, const QHostAddress& peer)
{
    const QString from = keyOf(peer);
    const std::lock_guard lock(m_mutex);
    Connection& c = m_connections[connection];
    c.socket = socket;
    c.from = from;
    c.waitingSince = std::chrono::steady_clock::now();
    c.waiting = true;
    c.inLine = m_line.insert(m_line.end(), connection);
    if (!from.isEmpty()) {
        int& held = m_from[from];
        if (held >= std::max(1, m_bounds.perAddress)) {
            shut(c);
            return;
        }
        ++held;
    }
    c.counted = true;
    ++m_open;
    // Over the bound: the connection that has waited longest for a request's head makes room, as
    // an idle one between requests does; the newcomer itself when every other is in the middle
    // of a request.
    if (m_open > std::max(1, m_bounds.connections))
        shut(m_connections[m_line.front()]);
}

void HallConnections::closed(MHD_Connection* connection)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    it->second.closing = true;
    shut(it->second);
    m_connections.erase(it);
    ++m_closedSinceTrim;
}

void HallConnections::shut(Connection& c)
{
    if (c.waiting) {
        m_line.erase(c.inLine);
        c.waiting = false;
    }
    if (c.counted) {
        c.counted = false;
        --m_open;
        if (!c.from.isEmpty()) {
            const auto held = m_from.find(c.from);
            if (held != m_from.end() && --*held <= 0)
                m_from.erase(held);
        }
    }
    if (!c.closing && c.socket >= 0) {
        // The server sees the connection end and closes it on its own thread; the entry goes
        // when it does. It keeps its socket open until then, so the number names no other.
        ::shutdown(c.socket, SHUT_RDWR);
    }
    c.closing = true;
}

void HallConnections::headComplete(MHD_Connection* connection)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(connection);
    if (it != m_connections.end() && it->second.waiting) {
        m_line.erase(it->second.inLine);
        it->second.waiting = false;
    }
}

void HallConnections::headAwaited(MHD_Connection* connection)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second.closing)
        return;
    Connection& c = it->second;
    if (c.waiting)
        m_line.erase(c.inLine);
    c.waiting = true;
    c.waitingSince = std::chrono::steady_clock::now();
    c.inLine = m_line.insert(m_line.end(), connection);
    c.badTarget = false;
}

void HallConnections::markBadTarget(MHD_Connection* connection)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(connection);
    if (it != m_connections.end())
        it->second.badTarget = true;
}

bool HallConnections::takeBadTarget(MHD_Connection* connection)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return false;
    return std::exchange(it->second.badTarget, false);
}

void HallConnections::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::seconds(std::max(1, m_bounds.headerSeconds));
    bool trim = false;
    {
        const std::lock_guard lock(m_mutex);
        // The line is in the order the connections began to wait: the late ones lead it.
        while (!m_line.empty()) {
            Connection& c = m_connections[m_line.front()];
            if (now - c.waitingSince < deadline)
                break;
            shut(c);
        }
        trim = m_closedSinceTrim >= kTrimAfterGone && now - m_trimmed >= kTrimEvery;
        if (trim) {
            m_closedSinceTrim = 0;
            m_trimmed = now;
        }
    }
    // The buffers of connections gone stay with the allocator's free lists, and those of many
    // (a flood, phones that came and went) are too scattered among the live ones to shrink the
    // heap: they are handed back to the system page by page.
    if (trim)
        malloc_trim(0);
}

} // namespace counsel
