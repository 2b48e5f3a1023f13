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

namespace counsel {

// Keys that go a window after they were last used, so that memory follows the last window's
// clients. Each key stands once in an order of use and is looked at when it leads it: forgetting
// costs a constant share of each use, never a sweep of every key under the caller's lock. A key
// used again is put back at the end of the order when it comes to lead it, so a key may stay up
// to two windows; past `most` keys the one that leads the order goes.
template<typename Value>
class AgingKeys {
public:
    AgingKeys(qint64 windowMs, int most) : m_windowMs(windowMs), m_most(most) {}
    Value* find(const QString& key)
    {
        const auto it = m_keys.find(key);
        return it == m_keys.end() ? nullptr : &it->value;
    }
    // The key's value, made when it has none; the key is kept at least a window from now.
    Value& use(const QString& key, qint64 nowMs)
    {
        age(nowMs);
        auto it = m_keys.find(key);
        if (it != m_keys.end()) {
            it->usedMs = std::max(it->usedMs, nowMs);
            return it->value;
        }
        while (int(m_keys.size()) >= m_most && !m_order.empty())
            forgetFirst();
        it = m_keys.insert(key, Entry{Value{}, nowMs, nowMs});
        m_order.emplace_back(nowMs, key);
        return it->value;
    }
    // Forgets the keys not used for a window.
    void age(qint64 nowMs)
    {
        while (!m_order.empty() && nowMs - m_order.front().first >= m_windowMs) {
            const auto it = m_keys.find(m_order.front().second);
            if (it != m_keys.end() && it->queuedMs == m_order.front().first && nowMs - it->usedMs < m_windowMs) {
                it->queuedMs = it->usedMs;
                m_order.emplace_back(it->usedMs, it.key());
                m_order.pop_front();
                continue;
            }
            forgetFirst();
        }
    }
    int size() const { return int(m_keys.size()); }

private:
    struct Entry {
        Value value;
        qint64 usedMs = 0;
        qint64 queuedMs = 0; // its place in m_order
    };
    void forgetFirst()
    {
        const auto it = m_keys.find(m_order.front().second);
        if (it != m_keys.end() && it->queuedMs == m_order.front().first)
            m_keys.erase(it);
        m_order.pop_front();
    }
    qint64 m_windowMs;
    int m_most;
    QHash<QString, Entry> m_keys;
    std::deque<std::pair<qint64, QString>> m_order;
};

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
    // The look-up counted at `countedMs` turned out right.
    void giveBack(const QString& client, qint64 countedMs);
    static constexpr qint64 kWindowMs = 60'000;
    // Clients remembered at most; the one counted longest ago is forgotten first when more come.
    static constexpr int kMostAddresses = 100'000;
    // Clients remembered: those counted in about the last minute.
    int clients() const { return m_counted.size(); }

private:
    static void forgetOld(std::deque<qint64>& times, qint64 nowMs);
    int m_perMinute;
    AgingKeys<std::deque<qint64>> m_counted;
};

// Counts, for each KESTO Id., the dates of birth asked with it in the last minute that the
// snapshot could not confirm, whatever the clients that asked: once an id has had `perMinute`
// of them, a new date for it is refused (the right one too) until the oldest is a minute old, so
// that a candidate's date cannot be found by many addresses at once. A date the read shows right
// is given back.
class DateLimit {
public:
    explicit DateLimit(int perMinute) : m_perMinute(perMinute), m_dates(kWindowMs, kMostIds) {}
    // Whether a date not asked with this id within the minute is refused.
    bool refused(const QString& testId, const QString& birthDate, qint64 nowMs);
    void counted(const QString& testId, const QString& birthDate, qint64 nowMs);
    void giveBack(const QString& testId, const QString& birthDate);
    static constexpr qint64 kWindowMs = AttemptLimit::kWindowMs;
    static constexpr int kMostIds = 100'000;
    // Ids remembered: those asked in about the last minute.
    int ids() const { return m_dates.size(); }

private:
    struct Asked {
        QString birthDate;
        qint64 atMs = 0;
    };
    static void forgetOld(std::deque<Asked>& dates, qint64 nowMs);
    int m_perMinute;
    AgingKeys<std::deque<Asked>> m_dates;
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
    QString issueTicket(const PendingLookUp& entry, qint64 nowMs);

    HallSnapshotReader& m_reader;
    LookUpBounds m_bounds;
    HallLog& m_log;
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

// A KESTO Id. as typed, as the look-ups key it: without the blanks around it, in capitals.
QString candidateIdOf(const QString& typed);
// "dd/mm/yyyy" (or "yyyy-mm-dd") as the database's date; empty when it is no date.
QString birthDateOf(const QString& typed);

} // namespace counsel
