#pragma once

#include "hall/halllog.h"

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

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
    // The prefix length IPv6 clients are counted by (clientKey): 128, each address alone.
    int ipv6Prefix = 128;
    // The open-file limit, when it is what set `connections`; 0 when hall/connections did.
    unsigned long long openFiles = 0;
};

// The hall service's open connections: which are admitted, which make room for a newcomer, and
// which are dropped for being late. It bounds what one client may hold (its address's share)
// and what all hold together (the bound), and keeps a line of the connections waiting for a
// request (its head or its body still to come, or idle between requests), the longest waiting
// first, over all and for each address, and one of those in the middle of an answer, the oldest
// answer first: an answer its client has not taken within kAnswerTakenWithin counts as waiting
// from then on. At the bound, or at an address's share, the connection that has waited longest
// of all or of that address is closed for the newcomer, as a public web server closes its idle
// keep-alive connections, so that one laptop behind a hall's one address cannot shut the phones
// beside it out, however slowly it reads. Once a client has taken an answer late, its connection
// carries one more request and is closed after it, so that one that sends many at once
// (pipelined) and reads slowly holds no answers without end. Only when every
// connection it could close is in the middle of an answer under way is the newcomer refused:
// answered 503 when its head comes, at most
// kRefusalAnswersPerSecond a second (past them closed at once, so that answering costs less than
// the flood). A request not complete in time is dropped by the sweep. The IT staff read, at most
// once a minute for each address, that it reached its share or the bound. Memory is handed back
// once many connections have gone.
//
// The server calls it on its threads, one connection at a time each; every member is guarded
// by one lock held only for a few map operations. A flood that opens again every connection
// closed for its share takes it three times a connection, tens of thousands of times a second:
// it spins a moment before it sleeps, and the shutdowns that end connections run once it is let
// go, so that a phone's request behind it waits microseconds, not a thread's wake-up.
class HallConnections {
public:
    // `proxy`: the reverse proxy's address, whose own connections count against the bound only.
    HallConnections(ConnectionBounds bounds, QHostAddress proxy, HallLog& log);
    ~HallConnections();
    HallConnections(const HallConnections&) = delete;
    HallConnections& operator=(const HallConnections&) = delete;

    // Starts the sweep (every kSweepEvery) on a thread of its own; the destructor stops it.
    void startSweeping();

    // The key an address's connections are counted under; empty for the proxy's.
    QString keyOf(const QHostAddress& address) const;
    // Whether the address may open one more connection (checked again when it opens).
    bool admits(const QHostAddress& address);
    // A connection the server took: counted against its address and the bound, making room when
    // either is full, or refused.
    enum class Opened { Admitted, MadeRoom, Refused, Closed };
    Opened opened(MHD_Connection* connection, int socket, const QHostAddress& peer);
    void closed(MHD_Connection* connection);
    // The deadline for a request: it stops when the request is in whole (its head and body),
    // and starts again when the answer is sent on a connection kept open. The answer's own time
    // (kAnswerTakenWithin) starts when answerQueued says it is queued: the service's delay in
    // making it, on a busy machine, never counts against the phone that takes it.
    using Ticks = std::chrono::steady_clock::rep;
    struct Answering {
        bool last = false; // the last request its connection may carry: its answer closes it
        std::atomic<Ticks>* queuedAt = nullptr; // none for a connection not answered
    };
    Answering requestComplete(MHD_Connection* connection);
    // Without the lock: the connection's entry stays until the server closes it, on the thread
    // that answers it, and the other threads read the time as one atomic value.
    static void answerQueued(const Answering& answering);
    void requestAwaited(MHD_Connection* connection);
    // Why a connection was refused, for its 503; None for one admitted.
    enum class Refusal { None, Share, Bound };
    Refusal refusal(MHD_Connection* connection);
    // Drops the connections whose request head is late, and gives memory back once many
    // connections have gone.
    void sweep();

    static constexpr auto kSweepEvery = std::chrono::milliseconds(250);
    // Memory is given back once this many connections have closed since it last was, at most
    // once in kTrimEvery.
    static constexpr int kTrimAfterGone = 1000;
    static constexpr auto kTrimEvery = std::chrono::seconds(5);
    // Connections closing in one sweep's time below which they count as calmed (200 a second).
    static constexpr int kCalmClosesPerSweep = 50;
    // Whether a sweep gives memory back, closedSinceSweep of the closed having closed since the
    // sweep before.
    static bool trimDue(long long closedSinceTrim, long long closedSinceSweep, std::chrono::steady_clock::duration sinceTrimmed);
    // Refused connections answered 503 in a second at most; the others are closed at once.
    static constexpr int kRefusalAnswersPerSecond = 200;
    // A refused connection whose head has not come by then is closed unanswered.
    static constexpr auto kRefusedWait = std::chrono::seconds(2);
    // An answer its client has not taken this long after it was queued counts as waiting: its
    // connection may make room for a newcomer. A phone takes a page in a fraction of this; a
    // client that reads a few bytes now and then, or none, does not.
    static constexpr auto kAnswerTakenWithin = std::chrono::milliseconds(1500);

private:
    static constexpr Ticks kBeingMade = std::numeric_limits<Ticks>::max();
    // Whether the connection's answer was queued kAnswerTakenWithin ago and is still not taken;
    // `lateSince` gets when it became late.
    static bool late(const std::atomic<Ticks>& answerSince, std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::time_point* lateSince = nullptr);
    struct Connection {
        int socket = -1;
        QString from; // its address's key; empty when the address is not bounded (the proxy)
        std::chrono::steady_clock::time_point waitingSince;
        bool waiting = true;  // for a request; then it stands in m_line (and its share's line)
        bool answering = false; // its request is in whole; then it stands in m_answering (and its share's)
        // When its answer was queued; kBeingMade while the service still makes it.
        std::atomic<Ticks> answerSince = kBeingMade;
        bool tookLate = false; // its client took an answer late: the next answer is its last
        bool counted = false; // in m_open and m_from
        bool closing = false; // shut down by the service: the server closes it on its own thread
        // Its shutdown runs outside the lock: until it has, the server must not close its socket,
        // whose number a new connection could then take.
        std::atomic<bool> shutting = false;
        Refusal refused = Refusal::None; // to be answered 503 and closed; then in m_refused
        std::list<MHD_Connection*>::iterator inLine;
        std::list<MHD_Connection*>::iterator inShare;
        std::list<MHD_Connection*>::iterator inAnswering;
        std::list<MHD_Connection*>::iterator inShareAnswering;
        std::list<std::pair<std::chrono::steady_clock::time_point, MHD_Connection*>>::iterator inRefused;
    };
    // One address's connections: how many are counted, those waiting, the longest first, and
    // those in the middle of an answer, the oldest first.
    struct Share {
        int held = 0;
        std::list<MHD_Connection*> line;
        std::list<MHD_Connection*> answering;
    };
    // Puts the connection at the end of the lines it waits in (the caller holds m_mutex).
    void wait(MHD_Connection* connection, Connection& c);
    void stopWaiting(Connection& c);
    void answer(MHD_Connection* connection, Connection& c);
    void stopAnswering(Connection& c);
    // The connection that has waited longest among a line and the answers beside it (an answer
    // waits from the moment it is late); none when all are in the middle of an answer under way.
    MHD_Connection* longestWaiting(const std::list<MHD_Connection*>& line,
                                   const std::list<MHD_Connection*>& answering,
                                   std::chrono::steady_clock::time_point now);
    // Takes a connection out of the counts and ends it from the service's side, or (`end` false)
    // only takes it out of the counts (the caller holds m_mutex).
    void shut(Connection& c, bool end = true);
    // The newcomer finds no room: answered 503 when its head comes while the answers a second
    // last, else closed at once.
    void refuse(MHD_Connection* connection, Connection& c, Refusal why, std::chrono::steady_clock::time_point now);
    bool mayAnswerRefusal(std::chrono::steady_clock::time_point now);

    // The lock, held for a few map operations: it spins a moment before the thread sleeps, since
    // a sleep and a wake-up cost more than the wait, and far more on a busy machine.
    class BriefMutex {
    public:
        BriefMutex();
        ~BriefMutex();
        BriefMutex(const BriefMutex&) = delete;
        BriefMutex& operator=(const BriefMutex&) = delete;
        void lock() { pthread_mutex_lock(&m_mutex); }
        bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
        void unlock() { pthread_mutex_unlock(&m_mutex); }

    private:
        pthread_mutex_t m_mutex;
    };
    // Holds the lock for its scope, and once it has let it go ends the connections shut while it
    // was held.
    class Locked {
    public:
        explicit Locked(HallConnections& connections);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        HallConnections& m_connections;
    };
    struct Ending {
        int socket;
        std::atomic<bool>* shutting;
    };

    ConnectionBounds m_bounds;
    QHostAddress m_proxy;
    BriefMutex m_mutex;
    std::vector<Ending> m_ending; // shut while the lock is held, ended once it is let go
    std::unordered_map<MHD_Connection*, Connection> m_connections;
    // The connections waiting for a request's head, the longest waiting first.
    std::list<MHD_Connection*> m_line;
    // The connections in the middle of an answer, the oldest answer first.
    std::list<MHD_Connection*> m_answering;
    int m_open = 0;                   // connections counted against the bound
    QHash<QString, Share> m_from;     // address key -> its connections
    // Refused connections waiting for their head to be answered 503, the oldest first.
    std::list<std::pair<std::chrono::steady_clock::time_point, MHD_Connection*>> m_refused;
    std::chrono::steady_clock::time_point m_answersSecond;
    int m_answersLeft = 0;
    HallLog& m_log;
    long long m_closedSinceTrim = 0;  // connections closed since memory was last given back
    long long m_closedAtSweep = 0;    // of them, those closed by the sweep before
    std::chrono::steady_clock::time_point m_trimmed;

    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_quit = false;
    std::thread m_sweeper;
};

} // namespace counsel
