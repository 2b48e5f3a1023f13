#pragma once

#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

struct MHD_Connection;
struct MHD_Daemon;

namespace counsel {

// Counts the look-ups each client (by clientKey) made in the last minute that the snapshot could
// not answer at once: a first look-up, a wrong pair. Each counts when it arrives, so that a burst
// is stopped at the limit whatever the reads do; a look-up the read shows right is given back.
// A client at the limit gets no new look-up (right pair or wrong) until its oldest counted one
// is a minute old, so that ids cannot be walked; the pairs it already had confirmed are still
// answered (HallService).
class AttemptLimit {
public:
    explicit AttemptLimit(int perMinute) : m_perMinute(perMinute) {}
    bool refused(const QString& client, qint64 nowMs);
    void counted(const QString& client, qint64 nowMs);
    // The look-up counted at `countedMs` turned out right.
    void giveBack(const QString& client, qint64 countedMs);
    static constexpr qint64 kWindowMs = 60'000;
    // Clients remembered at most; the oldest are forgotten first when more come.
    static constexpr int kMostAddresses = 100'000;

private:
    void forgetOld(std::deque<qint64>& times, qint64 nowMs) const;
    int m_perMinute;
    QHash<QString, std::deque<qint64>> m_counted;
};

// Counts, for each KESTO Id., the dates of birth asked with it in the last minute that the
// snapshot could not confirm, whatever the clients that asked: once an id has had `perMinute`
// of them, a new date for it is refused (the right one too) until the oldest is a minute old, so
// that a candidate's date cannot be found by many addresses at once. A date the read shows right
// is given back.
class DateLimit {
public:
    explicit DateLimit(int perMinute) : m_perMinute(perMinute) {}
    // Whether a date not asked with this id within the minute is refused.
    bool refused(const QString& testId, const QString& birthDate, qint64 nowMs);
    void counted(const QString& testId, const QString& birthDate, qint64 nowMs);
    void giveBack(const QString& testId, const QString& birthDate);
    static constexpr qint64 kWindowMs = AttemptLimit::kWindowMs;
    static constexpr int kMostIds = 100'000;

private:
    struct Asked {
        QString birthDate;
        qint64 atMs = 0;
    };
    void forgetOld(std::deque<Asked>& dates, qint64 nowMs) const;
    int m_perMinute;
    QHash<QString, std::deque<Asked>> m_dates;
};

// The hall's read-only web service: the boards and a candidate's own page, from the snapshot.
struct HallServiceOptions {
    int attemptsPerMinute = 10;
    // The reverse proxy whose X-Forwarded-For names the phone; empty: the peer is the phone.
    QString proxy;
    // Dates of birth one KESTO Id. may be asked with in a minute, over every address, that the
    // snapshot could not confirm at once (DateLimit).
    int datesPerId = kDatesPerId;
    static constexpr int kDatesPerId = 3;
    // First look-ups one address may have waiting for the next read; one more is answered
    // "Looking you up..." without being queued, and is queued when its phone asks again.
    int pendingPerAddress = 20;
    // Open connections at most. A newcomer over the bound takes the place of the connection that
    // has waited longest for a request's head (a half-sent head, or one idle between requests);
    // when every connection is in the middle of a request the newcomer is closed at once.
    int connections = 20000;
    // Open connections from one address at most (the proxy's own are not counted): a phone's
    // browser opens a few to one server. One more is closed at once.
    int perAddress = 8;
    // The server's threads, each with its own share of the connections.
    int threads = 4;
    // A connection that passes nothing for this long is closed (a request's body, an answer
    // its phone does not take).
    int idleSeconds = 30;
    // A request whose head is not complete this long after its connection opened, or after
    // the answer before it, is dropped: a phone polling every few seconds keeps its
    // connection, one that trickles its head or sits idle does not.
    int headerSeconds = 10;
};

// A look-up of a pair the snapshot did not know, waiting for the reader's next read. It keeps
// the address that sent it: a pair the read shows wrong counts against that address.
struct PendingLookUp {
    QString address; // clientKey
    qint64 askedMs = 0; // when it was counted against its address
    QString testId;
    QString birthDate;     // "yyyy-MM-dd"
    qint64 generation = 0; // the first snapshot generation sure to have read it
    QString ticket;        // names it in the page's refresh without a script
};

// A ticket's pair, for the page that refreshes itself without a script: the refresh address
// carries the ticket, never the date of birth.
struct LookUpTicket {
    QString address;
    QString testId;
    QString birthDate;
    qint64 issuedMs = 0;
};

// The service never reaches the database itself: every answer comes from the reader's snapshot,
// a candidate's first look-up included, which waits for the reader's next read.
class HallService : public QObject {
    Q_OBJECT
public:
    HallService(HallSnapshotReader& reader, HallServiceOptions options, QObject* parent = nullptr);
    ~HallService() override;

    // Listens; false when the address cannot be taken. Port 0 takes a free one (port()).
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    // A request's body longer than this is refused before it is read: 413 when its length is
    // announced, the connection closed when it comes in chunks.
    static constexpr qsizetype kLongestBody = 4096;

    // A candidate's look-up as the page answers it (also used by the tests without HTTP). A pair
    // the snapshot does not confirm is answered Pending, whatever the id, and read with the
    // reader's next read; the same pair asked again from the same address then gets its answer.
    CandidateAnswer lookUp(const QString& address, const QString& testId, const QString& birthDate);
    // The pair a ticket of this address names; none when the ticket is unknown, from another
    // address or older than kTicketMs.
    std::optional<LookUpTicket> ticket(const QString& address, const QString& ticket);
    // The connections the server itself accepts at most: room above the bound for those the
    // service is closing (the open-file limit must fit them).
    static int acceptedAtMost(int connections) { return connections * 2; }
    // Requests served (for the load figures).
    qint64 requests() const { return m_requests; }
    // Look-ups waiting for the reader's next read.
    int pending() const;
    // The clock of the attempt limit, the wrong pairs kept and the tickets (a test's seam).
    void setClock(HallSnapshotReader::Clock clock) { m_clock = std::move(clock); }

    // Look-ups waiting at once, over every address; one beyond is answered Pending without being
    // queued, and is queued when its phone asks again.
    static constexpr int kMostPending = HallSnapshotReader::kMostAsked;
    // How long a pair the read showed wrong stays answered as unknown to the address that sent
    // it, without counting again; the attempt limit's minute.
    static constexpr qint64 kWrongKeptMs = AttemptLimit::kWindowMs;
    static constexpr int kMostWrongKept = 20'000;
    static constexpr qint64 kTicketMs = 60'000;
    static constexpr int kMostTickets = 20'000;
    // A pair the snapshot confirmed for an address is answered to it past the attempt limit
    // while its phone keeps asking (at least once in this long).
    static constexpr qint64 kConfirmedKeptMs = HallSnapshotReader::kForgetMs;
    static constexpr int kMostConfirmed = 20'000;

    struct Request;
    struct Reply;

private:
    struct Page;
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

    // The server's callbacks, on its threads.
    friend struct HallServiceCallbacks;
    Reply answer(const Request& request);
    Reply board(const Request& request, const QString& number, bool asJson, bool get);
    Reply candidate(const Request& request, bool asJson);
    Reply respond(const Request& request, const CandidateAnswer& result, const QString& id, const QString& dob,
                  bool asJson);
    // A page that depends on the snapshot (and on the second, for the boards that turn pages by
    // the clock) only: rendered once for each and then served as bytes.
    QByteArray cached(const std::string& key, const std::shared_ptr<const HallSnapshot>& snapshot, qint64 second,
                      const std::function<QByteArray()>& render);
    // The key an address's connections are counted under; empty for the proxy's.
    QString keyOf(const QHostAddress& address) const;
    // Whether the address may open one more connection (checked again when it opens).
    bool admits(const QHostAddress& address);
    // A connection the server took: counted against its address and the bound, or closed.
    void opened(MHD_Connection* connection);
    void closed(MHD_Connection* connection);
    // The deadline for a request's head: it stops when the head is in, and starts again when
    // the answer is sent on a connection kept open.
    void headComplete(MHD_Connection* connection);
    void headAwaited(MHD_Connection* connection);
    // Whether the request's target held an escaped NUL (noted while the server decoded it).
    void markBadTarget(MHD_Connection* connection);
    bool takeBadTarget(MHD_Connection* connection);
    // Ends a connection from the service's side (the caller holds m_connectionsMutex).
    void shut(Connection& c);
    // Drops the connections whose request head is late, and gives memory back once many
    // connections have gone.
    void sweep();

    QString addressOf(const Request& request) const;
    // Answers the look-ups the snapshot has read since they were asked (the caller holds m_mutex).
    void settle(const HallSnapshot& snapshot, qint64 nowMs);
    QString issueTicket(const PendingLookUp& entry, qint64 nowMs);

    HallSnapshotReader& m_reader;
    HallServiceOptions m_options;
    QByteArray m_index;
    QByteArray m_emptyForm;
    QByteArray m_stylesheet;
    QByteArray m_script;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_requests = 0;

    QHostAddress m_proxy;
    std::mutex m_connectionsMutex;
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

    std::mutex m_pagesMutex;
    std::unordered_map<std::string, std::shared_ptr<const Page>> m_pages;
    static constexpr size_t kMostPages = 512;

    // Guards every look-up's state below: the server's threads answer look-ups at once.
    mutable std::mutex m_mutex;
    AttemptLimit m_limit;
    DateLimit m_dates;
    QHash<QString, PendingLookUp> m_pending; // by lookUpKey
    QHash<QString, int> m_pendingFrom;       // address -> its pending look-ups
    QHash<QString, qint64> m_wrong;          // lookUpKey -> when the read showed it wrong, ms
    QHash<QString, LookUpTicket> m_tickets;
    QHash<QString, qint64> m_confirmed;      // lookUpKey -> last answered from the snapshot, ms
    qint64 m_settled = 0; // the snapshot generation last settled
    HallSnapshotReader::Clock m_clock = &QDateTime::currentMSecsSinceEpoch;
};

// "dd/mm/yyyy" (or "yyyy-mm-dd") as the database's date; empty when it is no date.
QString birthDateOf(const QString& typed);

} // namespace counsel
