#pragma once

#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;

namespace counsel {

// Counts the wrong KESTO Id. and date-of-birth pairs each address sent in the last minute. An
// address that reached the limit gets no look-up at all (right pair or wrong) until its oldest
// wrong pair is a minute old, so that ids cannot be walked. Its look-ups still waiting for a
// read count as wrong until the read shows them right.
class AttemptLimit {
public:
    explicit AttemptLimit(int perMinute) : m_perMinute(perMinute) {}
    bool refused(const QString& address, qint64 nowMs, int pending = 0);
    void wrongPair(const QString& address, qint64 nowMs);
    static constexpr qint64 kWindowMs = 60'000;
    // Addresses remembered at most; the oldest are forgotten first when more come.
    static constexpr int kMostAddresses = 100'000;

private:
    void forgetOld(std::deque<qint64>& times, qint64 nowMs) const;
    int m_perMinute;
    QHash<QString, std::deque<qint64>> m_wrong;
};

// The hall's read-only web service: the boards and a candidate's own page, from the snapshot.
struct HallServiceOptions {
    int attemptsPerMinute = 10;
    // The reverse proxy whose X-Forwarded-For names the phone; empty: the peer is the phone.
    QString proxy;
};

// A look-up of a pair the snapshot did not know, waiting for the reader's next read. It keeps
// the address that sent it: a pair the read shows wrong counts against that address.
struct PendingLookUp {
    QString address;
    QString testId;
    QString birthDate;     // "yyyy-MM-dd"
    qint64 generation = 0; // the snapshot's when asked: any later snapshot has read it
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

    // Listens; false when the address cannot be taken.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;

    // A candidate's look-up as the page answers it (also used by the tests without HTTP). A pair
    // the snapshot does not confirm is answered Pending, whatever the id, and read with the
    // reader's next read; the same pair asked again from the same address then gets its answer.
    CandidateAnswer lookUp(const QString& address, const QString& testId, const QString& birthDate);
    // The pair a ticket of this address names; none when the ticket is unknown, from another
    // address or older than kTicketMs.
    std::optional<LookUpTicket> ticket(const QString& address, const QString& ticket);
    // Requests served (for the load figures).
    qint64 requests() const { return m_requests; }
    // Look-ups waiting for the reader's next read.
    int pending() const { return int(m_pending.size()); }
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

private:
    QString addressOf(const QHttpServerRequest& request) const;
    void addRoutes();
    // Answers the look-ups the snapshot has read since they were asked.
    void settle(const HallSnapshot& snapshot, qint64 nowMs);
    QString issueTicket(const PendingLookUp& entry, qint64 nowMs);

    HallSnapshotReader& m_reader;
    HallServiceOptions m_options;
    AttemptLimit m_limit;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    qint64 m_requests = 0;
    QHash<QString, PendingLookUp> m_pending; // by lookUpKey
    QHash<QString, int> m_pendingFrom;       // address -> its pending look-ups
    QHash<QString, qint64> m_wrong;          // lookUpKey -> when the read showed it wrong, ms
    QHash<QString, LookUpTicket> m_tickets;
    qint64 m_settled = 0; // the snapshot generation last settled
    HallSnapshotReader::Clock m_clock = &QDateTime::currentMSecsSinceEpoch;
};

// "dd/mm/yyyy" (or "yyyy-mm-dd") as the database's date; empty when it is no date.
QString birthDateOf(const QString& typed);

} // namespace counsel
