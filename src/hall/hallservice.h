#pragma once

#include "hall/hallconnections.h"
#include "hall/halllog.h"
#include "hall/halllookups.h"
#include "hall/halloptions.h"
#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

struct MHD_Connection;
struct MHD_Daemon;

namespace counsel {

// The hall's read-only web service: the boards and a candidate's own page, from the snapshot.
struct HallServiceOptions {
    int attemptsPerMinute = 10;
    // The reverse proxy whose X-Forwarded-For names the phone; empty: the peer is the phone.
    QString proxy;
    // Dates of birth one KESTO Id. may be asked with in a minute, over every address, that the
    // snapshot could not confirm at once (DateLimit).
    int datesPerId = kDatesPerId;
    static constexpr int kDatesPerId = LookUpBounds{}.datesPerId;
    // First look-ups one address may have waiting for the next read; one more is answered
    // "Looking you up..." without being queued, and is queued when its phone asks again.
    int pendingPerAddress = 20;
    // Open connections at most. A newcomer over the bound takes the place of the connection that
    // has waited longest for a request's head (a half-sent head, or one idle between requests);
    // when every connection is in the middle of a request the newcomer is closed at once.
    int connections = 20000;
    // The open-file limit, when it is what set `connections` (lower than hall/connections asks);
    // 0 when hall/connections did.
    unsigned long long openFiles = 0;
    // Open connections from one address at most (the proxy's own are not counted): a phone's
    // browser opens a few to one server. One more is closed at once.
    int perAddress = 8;
    // The server's threads, each with its own share of the connections.
    int threads = 4;
    // A connection that passes nothing for this long is closed (a request's body, an answer
    // its phone does not take).
    int idleSeconds = 30;
    // A request whose head and body are not complete this long after its connection opened, or
    // after the answer before it, is dropped: a phone polling every few seconds keeps its
    // connection, one that trickles its head or its body, or sits idle, does not.
    int headerSeconds = 10;
    // The prefix length by which IPv6 clients are counted, for the connection share and the
    // attempt limit alike: 128, each address alone, as on the hall's own network; 64 where the
    // service faces wider networks that give each household or phone a whole /64.
    int ipv6Prefix = 128;
    // Where the service's lines for the IT staff go (a test's seam); none: the standard error.
    HallLog::Sink log = {};
};

// The service never reaches the database itself: every answer comes from the reader's snapshot,
// a candidate's first look-up included, which waits for the reader's next read. It holds the
// routes (the boards, the candidate page and their replies) and the server; the connections
// (HallConnections) and the look-ups with their limits (CandidateLookUps) are rooms of their own.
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

    // A candidate's look-up as the page answers it (also used by the tests without HTTP):
    // CandidateLookUps::lookUp.
    CandidateAnswer lookUp(const QString& address, const QString& testId, const QString& birthDate);
    // The pair a ticket of this address names; none when the ticket is unknown, from another
    // address or older than kTicketMs.
    std::optional<LookUpTicket> ticket(const QString& address, const QString& ticket);
    // Requests served (for the load figures).
    qint64 requests() const { return m_requests; }
    // Look-ups waiting for the reader's next read.
    int pending() const { return m_lookUps.pending(); }
    // The clock of the attempt limit, the wrong pairs kept and the tickets (a test's seam).
    void setClock(HallSnapshotReader::Clock clock) { m_lookUps.setClock(std::move(clock)); }
    // Waits, a bounded time, for the log's queued lines (and, given the clock, the count of the
    // minute before it) to be written; whether they were.
    bool flushLog(qint64 nowMs = -1) { return m_log.flush(nowMs); }

    static constexpr int kMostPending = CandidateLookUps::kMostPending;
    static constexpr qint64 kWrongKeptMs = CandidateLookUps::kWrongKeptMs;

    struct Request;
    struct Reply;

private:
    struct Page;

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
    // The client a request counts against: the phone behind the proxy, else the peer.
    QString addressOf(const Request& request) const;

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
    HallLog m_log;
    HallConnections m_connections;
    CandidateLookUps m_lookUps;

    std::mutex m_pagesMutex;
    std::unordered_map<std::string, std::shared_ptr<const Page>> m_pages;
    static constexpr size_t kMostPages = 512;
};

} // namespace counsel
