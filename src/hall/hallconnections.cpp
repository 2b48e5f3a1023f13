#include "hallconnections.h"

#include "hall/halladdress.h"

#include <QDateTime>

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace counsel {

HallConnections::HallConnections(ConnectionBounds bounds, QHostAddress proxy, HallLog& log)
    : m_bounds(bounds)
    , m_proxy(std::move(proxy))
    , m_log(log)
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

HallConnections::BriefMutex::BriefMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

HallConnections::BriefMutex::~BriefMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

HallConnections::Locked::Locked(HallConnections& connections)
    : m_connections(connections)
{
    m_connections.m_mutex.lock();
}

HallConnections::Locked::~Locked()
{
    std::vector<Ending> ending;
    ending.swap(m_connections.m_ending);
    m_connections.m_mutex.unlock();
    // A shutdown wakes the client and, over loopback, runs its side of the close at once: no
    // other thread waits for that.
    for (const Ending& e : ending) {
        ::shutdown(e.socket, SHUT_RDWR);
        e.shutting->store(false, std::memory_order_release);
    }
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
    return proxy ? QString() : clientKey(address, m_bounds.ipv6Prefix);
}

bool HallConnections::admits(const QHostAddress& address)
{
    // Refused as the system hands it over, before the server spends anything on it: one whose
    // address holds its share, none of it waiting to make room, when no 503 may be answered.
    const QString from = keyOf(address);
    if (from.isEmpty())
        return true;
    // Admitted when another holds the lock: the connection is counted, and checked, when it opens.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    const auto share = m_from.constFind(from);
    if (share == m_from.constEnd() || share->held < std::max(1, m_bounds.perAddress) || !share->line.empty())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (!share->answering.empty() && late(m_connections[share->answering.front()].answerSince, now))
        return true;
    return m_answersLeft > 0 || now - m_answersSecond >= std::chrono::seconds(1);
}

void HallConnections::wait(MHD_Connection* connection, Connection& c)
{
    if (c.waiting)
        stopWaiting(c);
    c.waiting = true;
    c.waitingSince = std::chrono::steady_clock::now();
    c.inLine = m_line.insert(m_line.end(), connection);
    if (!c.from.isEmpty()) {
        Share& share = m_from[c.from];
        c.inShare = share.line.insert(share.line.end(), connection);
    }
}

void HallConnections::stopWaiting(Connection& c)
{
    if (!c.waiting)
        return;
    m_line.erase(c.inLine);
    if (!c.from.isEmpty()) {
        const auto share = m_from.find(c.from);
        if (share != m_from.end())
            share->line.erase(c.inShare);
    }
    c.waiting = false;
}

void HallConnections::answer(MHD_Connection* connection, Connection& c)
{
    stopWaiting(c);
    stopAnswering(c);
    c.answering = true;
    c.answerSince.store(kBeingMade, std::memory_order_relaxed);
    c.inAnswering = m_answering.insert(m_answering.end(), connection);
    if (!c.from.isEmpty()) {
        Share& share = m_from[c.from];
        c.inShareAnswering = share.answering.insert(share.answering.end(), connection);
    }
}

void HallConnections::stopAnswering(Connection& c)
{
    if (!c.answering)
        return;
    m_answering.erase(c.inAnswering);
    if (!c.from.isEmpty()) {
        const auto share = m_from.find(c.from);
        if (share != m_from.end())
            share->answering.erase(c.inShareAnswering);
    }
    c.answering = false;
}

MHD_Connection* HallConnections::longestWaiting(const std::list<MHD_Connection*>& line,
                                                const std::list<MHD_Connection*>& answering,
                                                std::chrono::steady_clock::time_point now)
{
    // Both lists are in the order their connections began: only their heads can lead.
    MHD_Connection* late = nullptr;
    std::chrono::steady_clock::time_point lateSince;
    if (!answering.empty()) {
        // In the order their requests came: one answer may have been queued a moment before
        // the one ahead of it, and is found late once that one is.
        if (HallConnections::late(m_connections[answering.front()].answerSince, now, &lateSince))
            late = answering.front();
    }
    if (line.empty())
        return late;
    if (late != nullptr && lateSince < m_connections[line.front()].waitingSince)
        return late;
    return line.front();
}

bool HallConnections::trimDue(long long closedSinceTrim, long long closedSinceSweep, std::chrono::steady_clock::duration sinceTrimmed)
{
    // Not while connections still come and go: the allocator reuses what they gave up, and a
    // trim holds the allocator's locks while it walks the heap, which stops every thread that
    // allocates (under a flood, for up to half a second every few seconds). Once they calm, it runs.
    return closedSinceSweep < kCalmClosesPerSweep && closedSinceTrim >= kTrimAfterGone && sinceTrimmed >= kTrimEvery;
}

HallConnections::Opened HallConnections::opened(MHD_Connection* connection, int socket, const QHostAddress& peer)
{
    const QString from = keyOf(peer);
    const auto now = std::chrono::steady_clock::now();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const Locked locked(*this);
    Connection& c = m_connections[connection];
    c.socket = socket;
    c.from = from;
    c.waiting = false;
    Opened outcome = Opened::Admitted;
    if (!from.isEmpty()) {
        Share& share = m_from[from];
        const int most = std::max(1, m_bounds.perAddress);
        if (share.held >= most) {
            // Its address holds its share: its connection that has waited longest for a request
            // makes room, as at the bound; the newcomer is refused when all are answering.
            const int busy = share.held - int(share.line.size());
            m_log.once(from, nowMs, [&] {
                return QStringLiteral("%1 holds its share of connections: %2 open, the most hall/per-address "
                                      "allows (%3 of them in the middle of a request; %4 open in all). A newcomer "
                                      "from it takes the place of its connection waiting longest, or is answered "
                                      "503 while all are busy. Phones behind one address (a hall's Wi-Fi) need "
                                      "hall/per-address raised to the connections they hold at once, six a phone.")
                    .arg(from)
                    .arg(share.held)
                    .arg(busy)
                    .arg(m_open);
            });
            MHD_Connection* room = longestWaiting(share.line, share.answering, now);
            if (room == nullptr) {
                refuse(connection, c, Refusal::Share, now);
                return c.refused == Refusal::None ? Opened::Closed : Opened::Refused;
            }
            shut(m_connections[room]);
            outcome = Opened::MadeRoom;
        }
        ++m_from[from].held;
    }
    c.counted = true;
    ++m_open;
    // Over the bound: the connection that has waited longest for a request makes room, as an
    // idle one between requests does; the newcomer is refused when every other is in the middle
    // of its answer.
    if (m_open > std::max(1, m_bounds.connections)) {
        m_log.once(QString(), nowMs, [&] {
            // Named by what set the bound: raising hall/connections does nothing under a lower limit.
            const QString setBy = m_bounds.openFiles == 0
                                      ? QStringLiteral("hall/connections")
                                      : QStringLiteral("the open-file limit (%1)").arg(m_bounds.openFiles);
            const QString raise = m_bounds.openFiles == 0
                                      ? QStringLiteral("Raise hall/connections (and the open-file limit with it)")
                                      : QStringLiteral("Raise the open-file limit (LimitNOFILE in the unit)");
            return QStringLiteral("all %1 connections %2 allows are open (%3 of them waiting for a request): a "
                                  "newcomer takes the place of the one waiting longest, or is answered 503 while "
                                  "all are busy. %4 for more phones at once.")
                .arg(std::max(1, m_bounds.connections))
                .arg(setBy)
                .arg(m_line.size())
                .arg(raise);
        });
        MHD_Connection* room = longestWaiting(m_line, m_answering, now);
        if (room == nullptr) {
            refuse(connection, c, Refusal::Bound, now);
            return c.refused == Refusal::None ? Opened::Closed : Opened::Refused;
        }
        shut(m_connections[room]);
        outcome = Opened::MadeRoom;
    }
    wait(connection, c);
    return outcome;
}

bool HallConnections::mayAnswerRefusal(std::chrono::steady_clock::time_point now)
{
    if (now - m_answersSecond >= std::chrono::seconds(1)) {
        m_answersSecond = now;
        m_answersLeft = kRefusalAnswersPerSecond;
    }
    if (m_answersLeft <= 0)
        return false;
    --m_answersLeft;
    return true;
}

void HallConnections::refuse(MHD_Connection* connection, Connection& c, Refusal why,
                             std::chrono::steady_clock::time_point now)
{
    // Out of the counts: the newcomer holds no place of its address or of the bound.
    shut(c, false);
    if (!mayAnswerRefusal(now)) {
        shut(c);
        return;
    }
    c.refused = why;
    c.inRefused = m_refused.insert(m_refused.end(), {now, connection});
}

HallConnections::Refusal HallConnections::refusal(MHD_Connection* connection)
{
    const Locked locked(*this);
    const auto it = m_connections.find(connection);
    return it == m_connections.end() ? Refusal::None : it->second.refused;
}

void HallConnections::closed(MHD_Connection* connection)
{
    std::optional<Locked> locked(std::in_place, *this);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    // The entry itself stays where it is while the lock is let go (only this thread, the one that
    // serves the connection, takes it out); the map's iterators may not.
    Connection& c = it->second;
    // A shutdown under way on another thread ends before the server closes the socket. It is
    // waited for without the lock, which that thread has let go and every other one needs.
    if (c.shutting.load(std::memory_order_acquire)) {
        locked.reset();
        while (c.shutting.load(std::memory_order_acquire))
            std::this_thread::yield();
        locked.emplace(*this);
    }
    c.closing = true;
    shut(c);
    m_connections.erase(connection);
    ++m_closedSinceTrim;
}

void HallConnections::shut(Connection& c, bool end)
{
    stopWaiting(c);
    stopAnswering(c);
    if (c.counted) {
        c.counted = false;
        --m_open;
        if (!c.from.isEmpty()) {
            const auto share = m_from.find(c.from);
            if (share != m_from.end() && --share->held <= 0 && share->line.empty() && share->answering.empty())
                m_from.erase(share);
        }
    }
    if (!end)
        return;
    if (c.refused != Refusal::None) {
        m_refused.erase(c.inRefused);
        c.refused = Refusal::None;
    }
    if (!c.closing && c.socket >= 0) {
        // The server sees the connection end and closes it on its own thread; the entry goes
        // when it does. It keeps its socket open until then, so the number names no other.
        c.shutting.store(true, std::memory_order_relaxed);
        m_ending.push_back({c.socket, &c.shutting});
    }
    c.closing = true;
}

bool HallConnections::late(const std::atomic<Ticks>& answerSince, std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point* lateSince)
{
    const Ticks queued = answerSince.load(std::memory_order_acquire);
    if (queued == kBeingMade)
        return false;
    const auto since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(queued));
    if (now - since < kAnswerTakenWithin)
        return false;
    if (lateSince != nullptr)
        *lateSince = since + kAnswerTakenWithin;
    return true;
}

HallConnections::Answering HallConnections::requestComplete(MHD_Connection* connection)
{
    const Locked locked(*this);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return {};
    Connection& c = it->second;
    if (c.closing || c.refused != Refusal::None) {
        stopWaiting(c);
        return {};
    }
    answer(connection, c);
    return Answering{c.tookLate, &c.answerSince};
}

void HallConnections::answerQueued(const Answering& answering)
{
    if (answering.queuedAt != nullptr)
        answering.queuedAt->store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
}

void HallConnections::requestAwaited(MHD_Connection* connection)
{
    const Locked locked(*this);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second.closing || it->second.refused != Refusal::None)
        return;
    Connection& c = it->second;
    if (c.answering && late(c.answerSince, std::chrono::steady_clock::now()))
        c.tookLate = true;
    stopAnswering(c);
    wait(connection, c);
}

void HallConnections::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::seconds(std::max(1, m_bounds.headerSeconds));
    bool trim = false;
    {
        const Locked locked(*this);
        // The line is in the order the connections began to wait: the late ones lead it.
        while (!m_line.empty()) {
            Connection& c = m_connections[m_line.front()];
            if (now - c.waitingSince < deadline)
                break;
            shut(c);
        }
        while (!m_refused.empty() && now - m_refused.front().first >= kRefusedWait)
            shut(m_connections[m_refused.front().second]);
        trim = trimDue(m_closedSinceTrim, m_closedSinceTrim - m_closedAtSweep, now - m_trimmed);
        m_closedAtSweep = m_closedSinceTrim;
        if (trim) {
            m_closedSinceTrim = 0;
            m_closedAtSweep = 0;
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
