#pragma once

#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>

namespace counsel {

// Counts the look-ups each client (by clientKey) made in the last minute that the snapshot could
// not answer at once: a first look-up, a wrong pair. Each counts when it arrives, so that a burst
// is stopped at the limit whatever the reads do; a look-up the read shows right is given back.
// A client at the limit gets no new look-up (right pair or wrong) until its oldest counted one
// is a minute old, so that ids cannot be walked; the pairs it already had confirmed are still
// answered (CandidateLookUps).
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

// What the candidate look-ups allow.
struct LookUpBounds {
    // Look-ups one address may make in a minute that the snapshot cannot answer at once.
    int attemptsPerMinute = 10;
    // Dates of birth one KESTO Id. may be asked with in a minute, over every address.
    int datesPerId = 3;
    // First look-ups one address may have waiting for the next read.
    int pendingPerAddress = 20;
};

// A candidate's look-up and the limits it applies: it bounds what one address may try (its
// attempts a minute and its look-ups waiting for a read), what may be tried of one KESTO Id.
// over every address, and what it keeps of the last minute (wrong pairs, tickets, confirmed
// pairs). It never reaches the database: a pair the snapshot does not confirm waits for the
// reader's next read. The server's threads call it at once; one lock guards it.
class CandidateLookUps {
public:
    CandidateLookUps(HallSnapshotReader& reader, LookUpBounds bounds);

    // A pair the snapshot does not confirm is answered Pending, whatever the id, and read with
    // the reader's next read; the same pair asked again from the same address then gets its
    // answer.
    CandidateAnswer lookUp(const QString& address, const QString& testId, const QString& birthDate);
    // The pair a ticket of this address names; none when the ticket is unknown, from another
    // address or older than kTicketMs.
    std::optional<LookUpTicket> ticket(const QString& address, const QString& ticket);
    // Answers the look-ups the reader's last read has read.
    void settleRead();
    // Look-ups waiting for the reader's next read.
    int pending() const;
    // The clock of the attempt limit, the wrong pairs kept and the tickets (a test's seam).
    void setClock(HallSnapshotReader::Clock clock);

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

private:
    // Answers the look-ups the snapshot has read since they were asked (the caller holds m_mutex).
    void settle(const HallSnapshot& snapshot, qint64 nowMs);
    QString issueTicket(const PendingLookUp& entry, qint64 nowMs);

    HallSnapshotReader& m_reader;
    LookUpBounds m_bounds;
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
