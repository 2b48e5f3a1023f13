#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace counsel {

// What the hall's connections may hold.
struct ConnectionBounds {
    // Open connections at most.
    int connections = 20000;
    // Open connections from one address at most (the proxy's own are not counted).
    int perAddress = 8;
    // A request's head must be complete this long after its connection opened, or after the
    // answer before it on a connection kept open.
    int headerSeconds = 10;
};

// The hall service's open connections: which are admitted, which make room for a newcomer, and
// which are dropped for being late. It bounds what one client may hold (its address's share)
// and what all hold together (the bound), and keeps a line of the connections waiting for a
// request's head, the longest waiting first: at the bound that one is closed for the newcomer,
// as a public web server closes its idle keep-alive connections; a head not complete in time is
// dropped by the sweep. Memory is handed back once many connections have gone.
//
// The server calls it on its threads, one connection at a time each; every member is guarded
// by one lock held only for a few map operations.
class HallConnections {
public:
    // `proxy`: the reverse proxy's address, whose own connections count against the bound only.
    HallConnections(ConnectionBounds bounds, QHostAddress proxy);
    ~HallConnections();
    HallConnections(const HallConnections&) = delete;
    HallConnections& operator=(const HallConnections&) = delete;

    // Starts the sweep (every kSweepEvery) on a thread of its own; the destructor stops it.
    void startSweeping();

    // The key an address's connections are counted under; empty for the proxy's.
    QString keyOf(const QHostAddress& address) const;
    // Whether the address may open one more connection (checked again when it opens).
    bool admits(const QHostAddress& address);
    // A connection the server took: counted against its address and the bound, or closed.
    void opened(MHD_Connection* connection, int socket, const QHostAddress& peer);
    void closed(MHD_Connection* connection);
    // The deadline for a request's head: it stops when the head is in, and starts again when
    // the answer is sent on a connection kept open.
    void headComplete(MHD_Connection* connection);
    void headAwaited(MHD_Connection* connection);
    // Whether the request's target held an escaped NUL (noted while the server decoded it).
    void markBadTarget(MHD_Connection* connection);
    bool takeBadTarget(MHD_Connection* connection);
    // Drops the connections whose request head is late, and gives memory back once many
    // connections have gone.
    void sweep();

    static constexpr auto kSweepEvery = std::chrono::milliseconds(250);
    // Memory is given back once this many connections have closed since it last was, at most
    // once in kTrimEvery.
    static constexpr int kTrimAfterGone = 1000;
    static constexpr auto kTrimEvery = std::chrono::seconds(5);

private:
    struct Connection {
        int socket = -1;
        QString from; // its address's key; empty when the address is not bounded (the proxy)
        std::chrono::steady_clock::time_point waitingSince;
        bool waiting = true;  // for a request's head; then it stands in m_line
        bool counted = false; // in m_open and m_from
        bool closing = false; // shut down by the service: the server closes it on its own thread
        bool badTarget = false; // the request's target held an escaped NUL
        std::list<MHD_Connection*>::iterator inLine;
    };
    // Ends a connection from the service's side (the caller holds m_mutex).
    void shut(Connection& c);

    ConnectionBounds m_bounds;
    QHostAddress m_proxy;
    std::mutex m_mutex;
    std::unordered_map<MHD_Connection*, Connection> m_connections;
    // The connections waiting for a request's head, the longest waiting first.
    std::list<MHD_Connection*> m_line;
    int m_open = 0;                   // connections counted against the bound
    QHash<QString, int> m_from;       // address key -> its connections counted
    int m_closedSinceTrim = 0;        // connections closed since memory was last given back
    std::chrono::steady_clock::time_point m_trimmed;

    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_quit = false;
    std::thread m_sweeper;
};

} // namespace counsel
