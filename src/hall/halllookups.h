#pragma once

#include "hall/halllog.h"
#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace counsel {

// Counts the look-ups each client (by clientKey) made in the last minute that the snapshot could
// not answer at once: a first look-up, a wrong pair. Each counts when it arrives, so that a burst
// is stopped at the limit whatever the reads do; a look-up the read shows right is given back.
// A client at the limit gets no new look-up (right pair or wrong) until its oldest counted one
// is a minute old, so that ids cannot be walked; the pairs it already had confirmed are still
// answered (CandidateLookUps).
class AttemptLimit {
public:
    explicit AttemptLimit(int perMinute) : m_perMinute(perMinute), m_counted(kWindowMs, kMostAddresses) {}
    bool refused(const QString& client, qint64 nowMs);
    void counted(const QString& client, qint64 nowMs);
    // Forgets the clients not counted for a minute; whether memory was given back.
    bool age(qint64 nowMs) { return m_counted.age(nowMs); }
    // The look-up counted at `countedMs` turned out right.
    void giveBack(const QString& client, qint64 countedMs);
    static constexpr qint64 kWindowMs = 60'000;
    // Clients remembered at most; past them, while every one was counted within the minute, a new
    // client is refused until one has aged.
    static constexpr int kMostAddresses = 100'000;
    // Clients remembered: those counted in about the last minute.
    int clients() const { return m_counted.size(); }

private:
    static void forgetOld(std::vector<qint64>& times, qint64 nowMs);
    int m_perMinute;
    // A few at most (its newest `perMinute`): a vector costs a client far less than a deque.
    AgingKeys<std::vector<qint64>> m_counted;
};

// Counts, for each KESTO Id., the dates of birth tried with it in the last minute that the
// snapshot could not confirm, whatever the clients that asked: an id takes at most `perMinute`
// of them, so that a candidate's date cannot be found by many addresses at once. A date the read
// shows right is given back. Past the id's dates a new one is not refused: it waits its turn, and
// the id's dates are served in turn among the addresses asking, the address that tried the fewest
// dates of the id first. One address holds at most `perMinute - 1` of an id's dates, so that one
// device walking an id leaves a date free for the candidate's own phone, and a walk from many
// addresses only delays him to the next date the minute frees.
class DateLimit {
public:
    explicit DateLimit(int perMinute);

    struct Waiting {
        QString address;
        QString birthDate;
        qint64 sinceMs = 0;  // when it took its place in the line
        qint64 lastMs = 0;   // when its phone last asked
        qint64 askedMs = 0;  // when it counted against its address; 0 for none
        QString ticket;
    };
    // An ask of a date not confirmed to its address.
    struct Ask {
        enum class Turn { Now, Waits, Full };
        Turn turn = Turn::Now;
        bool fresh = false;          // a date this address had not asked of the id within the minute
        bool walking = false;        // the address asks more dates of the id than it may hold
        Waiting* waiting = nullptr;  // Waits: the address's place in the id's line
    };
    // Whether a date is tried with the id now, waits its turn, or finds no room (too many ids or
    // addresses at once). Waiting, the address takes the id's line with this date, in the place
    // of one it waited with before.
    Ask ask(const QString& testId, const QString& address, const QString& birthDate, qint64 nowMs);
    // The waiting dates whose turn has come, now counted, at most `room` of them.
    std::vector<Waiting> serve(const QString& testId, qint64 nowMs, int room);
    void counted(const QString& testId, const QString& address, const QString& birthDate, qint64 nowMs);
    void giveBack(const QString& testId, const QString& birthDate);
    bool age(qint64 nowMs) { return m_ids.age(nowMs); }
    static constexpr qint64 kWindowMs = AttemptLimit::kWindowMs;
    static constexpr int kMostIds = 100'000;
    // Addresses one id keeps at once (in its line, or with the dates they tried).
    static constexpr int kMostAddressesPerId = 1'000;
    // A place in the line is kept while its phone asks again within this (it asks every few seconds).
    static constexpr qint64 kWaitingKeptMs = 20'000;
    // How long an address's dates of an id count for its place in the id's line.
    static constexpr qint64 kTriedKeptMs = 10 * 60'000;
    // Ids remembered: those asked in about the last minute.
    int ids() const { return m_ids.size(); }

private:
    struct Asked {
        QString birthDate;
        qint64 atMs = 0;
        QString address;
    };
    struct Tried {
        int dates = 0;
        qint64 lastMs = 0;
    };
    struct Turns {
        // A few at most (the id's dates a minute): a vector costs an id far less than a deque.
        std::vector<Asked> dates;
        QHash<QString, Waiting> waiting; // by address
        QHash<QString, Tried> tried;     // by address
    };
    static void forgetOld(Turns& turns, qint64 nowMs);
    int held(const Turns& turns, const QString& address) const;
    int m_perMinute;
    int m_share;
    AgingKeys<Turns> m_ids;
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
    CandidateLookUps(HallSnapshotReader& reader, LookUpBounds bounds, HallLog& log);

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
    QString issueTicket(const QString& address, const QString& testId, const QString& birthDate, qint64 nowMs);
    // Queues for the next read the dates of an id whose turn has come (the caller holds m_mutex).
    void serve(const QString& testId, const HallSnapshot& snapshot, qint64 nowMs);
    // What a look-up is answered, under m_mutex; a found candidate's figures are the caller's.
    CandidateAnswer decide(const HallSnapshot& snapshot, const QString& address, const QString& testId,
                           const QString& birthDate);

    HallSnapshotReader& m_reader;
    LookUpBounds m_bounds;
    HallLog& m_log;
    // Guards every look-up's state below: the server's threads answer look-ups at once.
    mutable std::mutex m_mutex;
    AttemptLimit m_limit;
    DateLimit m_dates;
    QHash<QString, PendingLookUp> m_pending; // by lookUpKey
    QHash<QString, int> m_pendingFrom;       // address -> its pending look-ups
    AgingKeys<qint64> m_wrong{kWrongKeptMs, kMostWrongKept}; // lookUpKey -> when the read showed it wrong, ms
    AgingKeys<LookUpTicket> m_tickets{kTicketMs, kMostTickets};
    AgingKeys<qint64> m_confirmed{kConfirmedKeptMs, kMostConfirmed}; // lookUpKey -> last answered, ms
    qint64 m_settled = 0; // the snapshot generation last settled
    HallSnapshotReader::Clock m_clock = &QDateTime::currentMSecsSinceEpoch;
};

// A KESTO Id. as typed, as the look-ups key it: without the blanks around it, in capitals.
QString candidateIdOf(const QString& typed);
// "dd/mm/yyyy" (or "yyyy-mm-dd") as the database's date; empty when it is no date.
QString birthDateOf(const QString& typed);

} // namespace counsel
