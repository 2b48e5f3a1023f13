#include "halllookups.h"

#include <QDate>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace counsel {

namespace {

constexpr qsizetype kLongestId = 15; // student.fexamregno

// One address's look-up of one pair. An address (a peer or a header value) holds no NUL and the
// date is of fixed form, so the parts cannot run into each other.
QString lookUpKey(const QString& address, const QString& testId, const QString& birthDate)
{
    return address + QChar(0) + birthDate + QChar(0) + testId;
}

template<typename Map, typename Time>
void forgetOlder(Map& map, qint64 nowMs, qint64 keptMs, Time timeOf)
{
    for (auto it = map.begin(); it != map.end();)
        it = nowMs - timeOf(it.value()) >= keptMs ? map.erase(it) : std::next(it);
}

} // namespace

QString candidateIdOf(const QString& typed)
{
    return typed.trimmed().toUpper();
}

QString birthDateOf(const QString& typed)
{
    const QString text = typed.trimmed();
    for (const QString& format : {QStringLiteral("dd/MM/yyyy"), QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QDate::fromString(text, format);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return QString();
}

void AttemptLimit::forgetOld(std::deque<qint64>& times, qint64 nowMs)
{
    while (!times.empty() && nowMs - times.front() >= kWindowMs)
        times.pop_front();
}

bool AttemptLimit::refused(const QString& client, qint64 nowMs)
{
    m_counted.age(nowMs);
    std::deque<qint64>* times = m_counted.find(client);
    if (times == nullptr)
        return false;
    forgetOld(*times, nowMs);
    return int(times->size()) >= m_perMinute;
}

void AttemptLimit::counted(const QString& client, qint64 nowMs)
{
    std::deque<qint64>& times = m_counted.use(client, nowMs);
    forgetOld(times, nowMs);
    times.push_back(nowMs);
    // Whether the client is at the limit needs only its newest `perMinute` look-ups: a client
    // that keeps asking past it keeps no more.
    while (int(times.size()) > m_perMinute)
        times.pop_front();
}

void AttemptLimit::giveBack(const QString& client, qint64 countedMs)
{
    std::deque<qint64>* times = m_counted.find(client);
    if (times == nullptr)
        return;
    const auto at = std::find(times->rbegin(), times->rend(), countedMs);
    if (at != times->rend())
        times->erase(std::next(at).base());
}

void DateLimit::forgetOld(std::deque<Asked>& dates, qint64 nowMs)
{
    while (!dates.empty() && nowMs - dates.front().atMs >= kWindowMs)
        dates.pop_front();
}

bool DateLimit::refused(const QString& testId, const QString& birthDate, qint64 nowMs)
{
    m_dates.age(nowMs);
    std::deque<Asked>* dates = m_dates.find(testId);
    if (dates == nullptr)
        return false;
    forgetOld(*dates, nowMs);
    // A date already counted within the minute tells nothing new.
    const bool asked =
        std::any_of(dates->cbegin(), dates->cend(), [&](const Asked& a) { return a.birthDate == birthDate; });
    return !asked && int(dates->size()) >= m_perMinute;
}

void DateLimit::counted(const QString& testId, const QString& birthDate, qint64 nowMs)
{
    std::deque<Asked>& dates = m_dates.use(testId, nowMs);
    forgetOld(dates, nowMs);
    if (std::none_of(dates.cbegin(), dates.cend(), [&](const Asked& a) { return a.birthDate == birthDate; }))
        dates.push_back(Asked{birthDate, nowMs});
}

void DateLimit::giveBack(const QString& testId, const QString& birthDate)
{
    std::deque<Asked>* dates = m_dates.find(testId);
    if (dates == nullptr)
        return;
    dates->erase(std::remove_if(dates->begin(), dates->end(), [&](const Asked& a) { return a.birthDate == birthDate; }),
                 dates->end());
}

CandidateLookUps::CandidateLookUps(HallSnapshotReader& reader, LookUpBounds bounds, HallLog& log)
    : m_reader(reader)
    , m_bounds(bounds)
    , m_log(log)
    , m_limit(std::max(1, bounds.attemptsPerMinute))
    , m_dates(std::max(1, bounds.datesPerId))
{
}

void CandidateLookUps::setClock(HallSnapshotReader::Clock clock)
{
    const std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

int CandidateLookUps::pending() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

void CandidateLookUps::settleRead()
{
    const auto snapshot = m_reader.snapshot();
    const std::lock_guard lock(m_mutex);
    settle(*snapshot, m_clock());
}

void CandidateLookUps::settle(const HallSnapshot& snapshot, qint64 nowMs)
{
    // A request may hold an older snapshot than one another request settled with already.
    if (snapshot.generation <= m_settled)
        return;
    m_settled = snapshot.generation;
    if (m_wrong.size() >= kMostWrongKept)
        forgetOlder(m_wrong, nowMs, kWrongKeptMs, [](qint64 at) { return at; });
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (snapshot.generation < it->generation) {
            ++it;
            continue;
        }
        // Read: a pair whose id is missing or whose date differs is wrong, answered as unknown
        // when its address asks again; it counted when it came. A right one is given back.
        const auto found = snapshot.candidates.constFind(it->testId);
        if (found == snapshot.candidates.constEnd() || found->birthDate != it->birthDate) {
            if (m_wrong.size() < kMostWrongKept)
                m_wrong.insert(it.key(), nowMs);
        } else {
            m_limit.giveBack(it->address, it->askedMs);
            m_dates.giveBack(it->testId, it->birthDate);
        }
        auto from = m_pendingFrom.find(it->address);
        if (from != m_pendingFrom.end() && --*from <= 0)
            m_pendingFrom.erase(from);
        it = m_pending.erase(it);
    }
}

QString CandidateLookUps::issueTicket(const PendingLookUp& entry, qint64 nowMs)
{
    if (m_tickets.size() >= kMostTickets)
        forgetOlder(m_tickets, nowMs, kTicketMs, [](const LookUpTicket& t) { return t.issuedMs; });
    if (m_tickets.size() >= kMostTickets)
        return QString();
    // Unguessable, and it names nothing: the pair stays in the service.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString ticket =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    m_tickets.insert(ticket, LookUpTicket{entry.address, entry.testId, entry.birthDate, nowMs});
    return ticket;
}

std::optional<LookUpTicket> CandidateLookUps::ticket(const QString& address, const QString& ticket)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_tickets.constFind(ticket);
    if (it == m_tickets.constEnd() || it->address != address
        || m_clock() - it->issuedMs >= kTicketMs)
        return std::nullopt;
    return *it;
}

CandidateAnswer CandidateLookUps::lookUp(const QString& address, const QString& testId, const QString& birthDate)
{
    const auto snapshot = m_reader.snapshot();
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock();
    settle(*snapshot, nowMs);
    CandidateAnswer answer;
    // Ids are matched whatever their case and the blanks around them, as the database matches them.
    const QString id = candidateIdOf(testId);
    const QString date = birthDateOf(birthDate);
    const QString key = lookUpKey(address, id, date);
    // The same phone asking again while its look-up waits for the read: no new attempt.
    const auto waiting = m_pending.constFind(key);
    if (waiting != m_pending.constEnd()) {
        answer.kind = CandidateAnswer::Kind::Pending;
        answer.ticket = waiting->ticket;
        return answer;
    }
    // A pair the read showed wrong is answered so to the address that asked, as the answer to
    // that look-up: no new attempt, and nothing it did not learn by asking.
    const auto wrong = m_wrong.constFind(key);
    if (wrong != m_wrong.constEnd() && nowMs - *wrong < kWrongKeptMs) {
        answer.kind = CandidateAnswer::Kind::NoMatch;
        return answer;
    }
    // A pair this address already had confirmed is no attempt: the phones behind one address
    // keep their pages while another phone there walks ids into the limit.
    const auto confirmed = m_confirmed.constFind(key);
    const bool known = confirmed != m_confirmed.constEnd() && nowMs - *confirmed < kConfirmedKeptMs;
    if (!known && m_limit.refused(address, nowMs)) {
        answer.kind = CandidateAnswer::Kind::TooManyTries;
        return answer;
    }
    if (id.isEmpty() || id.size() > kLongestId || date.isEmpty()) {
        m_limit.counted(address, nowMs);
        answer.kind = CandidateAnswer::Kind::BadInput;
        return answer;
    }
    if (!snapshot->ready) {
        answer.kind = CandidateAnswer::Kind::Unavailable;
        return answer;
    }
    // An id that had its share of unconfirmed dates this minute takes no new one, the right one
    // neither, from whatever address: many addresses cannot try every date of a year between two
    // reads.
    // Refused, the try still counts against its address like any other: an address that keeps
    // an id at its limit spends its own allowance and then stops, and the id's own owner gets
    // his turn within the minute.
    if (!known && m_dates.refused(id, date, nowMs)) {
        m_limit.counted(address, nowMs);
        m_log.once(QStringLiteral("id ") + address, nowMs, [&] {
            return QStringLiteral("%1 spent the tries one KESTO Id. takes in a minute (%2) and went on trying "
                                  "dates of birth for it: the device at this address may be walking another "
                                  "candidate's id. Its tries count against its own allowance (hall/attempts).")
                .arg(address)
                .arg(std::max(1, m_bounds.datesPerId));
        });
        answer.kind = CandidateAnswer::Kind::TooManyTriesForId;
        return answer;
    }
    // A pair the last read confirmed is answered from the snapshot. Any other pair, a wrong date
    // for a followed id too, waits for the next read as an unknown id does, so that neither the
    // answer nor its time tells them apart; it counts against its address and its id now.
    const auto followed = snapshot->candidates.constFind(id);
    if (followed == snapshot->candidates.constEnd() || followed->birthDate != date) {
        answer.kind = CandidateAnswer::Kind::Pending;
        if (!known) {
            m_limit.counted(address, nowMs);
            m_dates.counted(id, date, nowMs);
        }
        // Full, over all addresses or for this one: not queued; the phone's next ask tries again
        // and counts again.
        if (m_pending.size() >= kMostPending
            || (!known && m_pendingFrom.value(address) >= std::max(1, m_bounds.pendingPerAddress)))
            return answer;
        const qint64 readBy = m_reader.ask(id, date);
        if (readBy == 0)
            return answer;
        PendingLookUp entry{address, known ? 0 : nowMs, id, date, readBy, QString()};
        entry.ticket = issueTicket(entry, nowMs);
        m_pending.insert(key, entry);
        ++m_pendingFrom[address];
        answer.ticket = entry.ticket;
        return answer;
    }
    if (m_confirmed.size() >= kMostConfirmed && !known)
        forgetOlder(m_confirmed, nowMs, kConfirmedKeptMs, [](qint64 at) { return at; });
    if (m_confirmed.size() < kMostConfirmed || known)
        m_confirmed.insert(key, nowMs);
    answer.standing = *followed;
    m_reader.follow(id);
    answer.kind = CandidateAnswer::Kind::Found;
    bool ranked = false;
    const int rank = answer.standing->rank.toInt(&ranked);
    if (answer.standing->waiting && ranked)
        answer.waitingAhead = snapshot->waitingBefore(rank);
    answer.freeSeats = snapshot->freeSeats(answer.standing->categoryCode);
    return answer;
}
} // namespace counsel
