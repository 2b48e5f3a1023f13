#include "halllookups.h"

#include <QDate>
#include <QRandomGenerator>

#include <algorithm>
#include <malloc.h>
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

void AttemptLimit::forgetOld(std::vector<qint64>& times, qint64 nowMs)
{
    times.erase(times.begin(), std::find_if(times.begin(), times.end(), [&](qint64 at) { return nowMs - at < kWindowMs; }));
}

bool AttemptLimit::refused(const QString& client, qint64 nowMs)
{
    m_counted.age(nowMs);
    std::vector<qint64>* times = m_counted.find(client);
    // A client not yet counted while every one remembered is within its minute: not one of them
    // is forgotten to make room, so the newcomer waits until one has aged.
    if (times == nullptr)
        return m_counted.full();
    forgetOld(*times, nowMs);
    return int(times->size()) >= m_perMinute;
}

void AttemptLimit::counted(const QString& client, qint64 nowMs)
{
    std::vector<qint64>* times = m_counted.use(client, nowMs);
    if (times == nullptr)
        return;
    forgetOld(*times, nowMs);
    times->push_back(nowMs);
    // Whether the client is at the limit needs only its newest `perMinute` look-ups: a client
    // that keeps asking past it keeps no more.
    if (int(times->size()) > m_perMinute)
        times->erase(times->begin(), times->end() - m_perMinute);
}

void AttemptLimit::giveBack(const QString& client, qint64 countedMs)
{
    std::vector<qint64>* times = m_counted.find(client);
    if (times == nullptr)
        return;
    const auto at = std::find(times->rbegin(), times->rend(), countedMs);
    if (at != times->rend())
        times->erase(std::next(at).base());
}

DateLimit::DateLimit(int perMinute)
    : m_perMinute(std::max(1, perMinute))
    , m_share(std::max(1, perMinute - 1))
    , m_ids(kWindowMs, kMostIds)
{
}

void DateLimit::forgetOld(Turns& turns, qint64 nowMs)
{
    turns.dates.erase(std::remove_if(turns.dates.begin(), turns.dates.end(),
                                     [&](const Asked& a) { return nowMs - a.atMs >= kWindowMs; }),
                      turns.dates.end());
    // A phone that stopped asking gives its place up. The line is swept only when it is full;
    // serve() passes over the places given up as it goes, and only when a date is free.
    if (turns.waiting.size() >= kMostAddressesPerId) {
        for (auto it = turns.waiting.begin(); it != turns.waiting.end();)
            it = nowMs - it->lastMs >= kWaitingKeptMs ? turns.waiting.erase(it) : std::next(it);
    }
    if (turns.tried.size() >= kMostAddressesPerId) {
        for (auto it = turns.tried.begin(); it != turns.tried.end();)
            it = nowMs - it->lastMs >= kTriedKeptMs && !turns.waiting.contains(it.key()) ? turns.tried.erase(it)
                                                                                      : std::next(it);
    }
}

int DateLimit::held(const Turns& turns, const QString& address) const
{
    return int(std::count_if(turns.dates.cbegin(), turns.dates.cend(), [&](const Asked& a) { return a.address == address; }));
}

DateLimit::Ask DateLimit::ask(const QString& testId, const QString& address, const QString& birthDate, qint64 nowMs)
{
    Ask ask;
    Turns* turns = m_ids.use(testId, nowMs);
    if (turns == nullptr) {
        ask.turn = Ask::Turn::Full;
        return ask;
    }
    forgetOld(*turns, nowMs);
    auto waiting = turns->waiting.find(address);
    if (waiting != turns->waiting.end() && nowMs - waiting->lastMs >= kWaitingKeptMs) {
        turns->waiting.erase(waiting);
        waiting = turns->waiting.end();
    }
    // A date already tried with the id within the minute tells nothing new.
    if (std::any_of(turns->dates.cbegin(), turns->dates.cend(), [&](const Asked& a) { return a.birthDate == birthDate; })) {
        if (waiting != turns->waiting.end() && waiting->birthDate == birthDate)
            turns->waiting.erase(waiting);
        return ask;
    }
    // The same pair again keeps its place, and counts nothing more.
    if (waiting != turns->waiting.end() && waiting->birthDate == birthDate) {
        waiting->lastMs = nowMs;
        ask.turn = Ask::Turn::Waits;
        ask.waiting = &*waiting;
        return ask;
    }
    if (turns->dates.empty() && turns->waiting.isEmpty() && turns->tried.isEmpty()) {
        // The id's first date in its minute, the common case of a phone's first look-up: nothing
        // to share yet, and nothing kept of who asked it but the date itself.
        ask.fresh = true;
        return ask;
    }
    // Whoever tried the id's dates of the minute has tried them, counted from the first time the
    // id is shared.
    if (turns->tried.isEmpty()) {
        for (const Asked& a : turns->dates) {
            Tried& t = turns->tried[a.address];
            ++t.dates;
            t.lastMs = std::max(t.lastMs, a.atMs);
        }
    }
    auto tried = turns->tried.find(address);
    if (tried == turns->tried.end()) {
        if (turns->tried.size() >= kMostAddressesPerId) {
            ask.turn = Ask::Turn::Full;
            return ask;
        }
        tried = turns->tried.insert(address, Tried{});
    } else if (nowMs - tried->lastMs >= kTriedKeptMs) {
        tried->dates = 0;
    }
    ++tried->dates;
    tried->lastMs = nowMs;
    ask.fresh = true;
    const int mine = held(*turns, address);
    ask.walking = mine >= m_share || waiting != turns->waiting.end();
    if (int(turns->dates.size()) < m_perMinute && mine < m_share) {
        if (waiting != turns->waiting.end())
            turns->waiting.erase(waiting);
        return ask;
    }
    if (waiting == turns->waiting.end()) {
        if (turns->waiting.size() >= kMostAddressesPerId) {
            ask.turn = Ask::Turn::Full;
            return ask;
        }
        waiting = turns->waiting.insert(address, Waiting{});
    }
    // A new date takes the line's end: an address that changes its date loses its place.
    *waiting = Waiting{address, birthDate, nowMs, nowMs, 0, QString()};
    ask.turn = Ask::Turn::Waits;
    ask.waiting = &*waiting;
    return ask;
}

std::vector<DateLimit::Waiting> DateLimit::serve(const QString& testId, qint64 nowMs, int room)
{
    std::vector<Waiting> served;
    Turns* turns = m_ids.find(testId);
    if (turns == nullptr)
        return served;
    forgetOld(*turns, nowMs);
    while (room > 0 && int(turns->dates.size()) < m_perMinute && !turns->waiting.empty()) {
        // The address that tried the fewest dates of the id goes first, then the one waiting
        // longest: a walker, whatever its pace, comes after a phone asking its one date.
        auto next = turns->waiting.end();
        int fewest = 0;
        for (auto it = turns->waiting.begin(); it != turns->waiting.end();) {
            if (nowMs - it->lastMs >= kWaitingKeptMs) {
                it = turns->waiting.erase(it);
                continue;
            }
            if (held(*turns, it.key()) >= m_share) {
                ++it;
                continue;
            }
            const int dates = turns->tried.value(it.key()).dates;
            if (next == turns->waiting.end() || dates < fewest || (dates == fewest && it->sinceMs < next->sinceMs)) {
                next = it;
                fewest = dates;
            }
            ++it;
        }
        if (next == turns->waiting.end())
            break;
        turns->dates.push_back(Asked{next->birthDate, nowMs, next->address});
        served.push_back(*next);
        turns->waiting.erase(next);
        --room;
    }
    return served;
}

void DateLimit::counted(const QString& testId, const QString& address, const QString& birthDate, qint64 nowMs)
{
    Turns* turns = m_ids.use(testId, nowMs);
    if (turns == nullptr)
        return;
    forgetOld(*turns, nowMs);
    if (std::none_of(turns->dates.cbegin(), turns->dates.cend(), [&](const Asked& a) { return a.birthDate == birthDate; }))
        turns->dates.push_back(Asked{birthDate, nowMs, address});
}

void DateLimit::giveBack(const QString& testId, const QString& birthDate)
{
    Turns* turns = m_ids.find(testId);
    if (turns == nullptr)
        return;
    auto& dates = turns->dates;
    dates.erase(std::remove_if(dates.begin(), dates.end(), [&](const Asked& a) { return a.birthDate == birthDate; }),
                dates.end());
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
    bool gaveBack = false;
    {
        const std::lock_guard lock(m_mutex);
        const qint64 nowMs = m_clock();
        settle(*snapshot, nowMs);
        // What a flood left goes as it ages, whether or not anyone asks again.
        for (const bool squeezed : {m_limit.age(nowMs), m_dates.age(nowMs), m_wrong.age(nowMs), m_tickets.age(nowMs),
                                    m_confirmed.age(nowMs)})
            gaveBack = gaveBack || squeezed;
        if (m_pending.isEmpty() && m_pendingFrom.capacity() >= AgingKeys<int>::kSqueezeFrom) {
            m_pending.squeeze();
            m_pendingFrom.squeeze();
        }
    }
    // Freed tables go back to the system, not only to the allocator (outside the lock: it may take
    // a while).
    if (gaveBack)
        malloc_trim(0);
}

void CandidateLookUps::settle(const HallSnapshot& snapshot, qint64 nowMs)
{
    // A request may hold an older snapshot than one another request settled with already.
    if (snapshot.generation <= m_settled)
        return;
    m_settled = snapshot.generation;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (snapshot.generation < it->generation) {
            ++it;
            continue;
        }
        // Read: a pair whose id is missing or whose date differs is wrong, answered as unknown
        // when its address asks again; it counted when it came. A right one is given back, and
        // is its address's from now on: its phone is answered even once another device behind
        // the address has spent the address's look-ups.
        const auto found = snapshot.candidates.constFind(it->testId);
        if (found == snapshot.candidates.constEnd() || found->birthDate != it->birthDate) {
            if (qint64* at = m_wrong.use(it.key(), nowMs))
                *at = nowMs;
        } else {
            m_limit.giveBack(it->address, it->askedMs);
            m_dates.giveBack(it->testId, it->birthDate);
            if (qint64* at = m_confirmed.use(it.key(), nowMs))
                *at = nowMs;
        }
        auto from = m_pendingFrom.find(it->address);
        if (from != m_pendingFrom.end() && --*from <= 0)
            m_pendingFrom.erase(from);
        it = m_pending.erase(it);
    }
}

QString CandidateLookUps::issueTicket(const QString& address, const QString& testId, const QString& birthDate,
                                      qint64 nowMs)
{
    // Unguessable, and it names nothing: the pair stays in the service.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString ticket =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    LookUpTicket* kept = m_tickets.use(ticket, nowMs);
    if (kept == nullptr)
        return QString();
    *kept = LookUpTicket{address, testId, birthDate, nowMs};
    return ticket;
}

std::optional<LookUpTicket> CandidateLookUps::ticket(const QString& address, const QString& ticket)
{
    const std::lock_guard lock(m_mutex);
    const LookUpTicket* kept = m_tickets.find(ticket);
    if (kept == nullptr || kept->address != address || m_clock() - kept->issuedMs >= kTicketMs)
        return std::nullopt;
    return *kept;
}

void CandidateLookUps::serve(const QString& testId, const HallSnapshot& snapshot, qint64 nowMs)
{
    const int room = kMostPending - int(m_pending.size());
    for (const DateLimit::Waiting& turn : m_dates.serve(testId, nowMs, room)) {
        const QString key = lookUpKey(turn.address, testId, turn.birthDate);
        const auto followed = snapshot.candidates.constFind(testId);
        if (followed != snapshot.candidates.constEnd() && followed->birthDate == turn.birthDate) {
            // Right, and read already: its phone's next ask is answered from the snapshot.
            m_dates.giveBack(testId, turn.birthDate);
            if (turn.askedMs != 0)
                m_limit.giveBack(turn.address, turn.askedMs);
            if (qint64* at = m_confirmed.use(key, nowMs))
                *at = nowMs;
            continue;
        }
        const qint64 readBy = m_reader.ask(testId, turn.birthDate);
        if (readBy == 0) {
            m_dates.giveBack(testId, turn.birthDate);
            continue;
        }
        m_pending.insert(key, PendingLookUp{turn.address, turn.askedMs, testId, turn.birthDate, readBy, turn.ticket});
        ++m_pendingFrom[turn.address];
    }
}

CandidateAnswer CandidateLookUps::lookUp(const QString& address, const QString& testId, const QString& birthDate)
{
    const auto snapshot = m_reader.snapshot();
    CandidateAnswer answer = decide(*snapshot, address, testId, birthDate);
    if (answer.kind != CandidateAnswer::Kind::Found)
        return answer;
    // Outside the look-ups' lock: the rest comes from the snapshot, which nobody changes, and
    // every phone asking holds the lock in turn.
    m_reader.follow(candidateIdOf(testId));
    bool ranked = false;
    const int rank = answer.standing->rank.toInt(&ranked);
    if (answer.standing->waiting && ranked)
        answer.waitingAhead = snapshot->waitingBefore(rank);
    answer.freeSeats = snapshot->freeSeats(answer.standing->categoryCode);
    return answer;
}

CandidateAnswer CandidateLookUps::decide(const HallSnapshot& snapshot, const QString& address, const QString& testId,
                                         const QString& birthDate)
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock();
    settle(snapshot, nowMs);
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
    const qint64* wrong = m_wrong.find(key);
    if (wrong != nullptr && nowMs - *wrong < kWrongKeptMs) {
        answer.kind = CandidateAnswer::Kind::NoMatch;
        return answer;
    }
    // A pair this address already had confirmed is no attempt: the phones behind one address
    // keep their pages while another phone there walks ids into the limit.
    const qint64* confirmed = m_confirmed.find(key);
    bool known = confirmed != nullptr && nowMs - *confirmed < kConfirmedKeptMs;
    if (!known && m_limit.refused(address, nowMs)) {
        m_log.once(QStringLiteral("attempts ") + address, nowMs, [&] {
            return QStringLiteral("%1 made the look-ups an address may make in a minute (hall/attempts, %2): its new "
                                  "look-ups are refused until the oldest is a minute old; the pages its phones "
                                  "already follow are still answered. Phones behind one address share them: one "
                                  "device among them spends them for all. Put the service, or the proxy hall/proxy "
                                  "names, on the hall's side of the NAT, or raise hall/attempts.")
                .arg(address)
                .arg(std::max(1, m_bounds.attemptsPerMinute));
        });
        answer.kind = CandidateAnswer::Kind::TooManyTries;
        return answer;
    }
    if (id.isEmpty() || id.size() > kLongestId || date.isEmpty()) {
        m_limit.counted(address, nowMs);
        answer.kind = CandidateAnswer::Kind::BadInput;
        return answer;
    }
    if (!snapshot.ready) {
        answer.kind = CandidateAnswer::Kind::Unavailable;
        return answer;
    }
    if (!known) {
        // The dates of this id waiting their turn go first; this very pair may be among them.
        serve(id, snapshot, nowMs);
        const auto served = m_pending.constFind(key);
        if (served != m_pending.constEnd()) {
            answer.kind = CandidateAnswer::Kind::Pending;
            answer.ticket = served->ticket;
            return answer;
        }
        confirmed = m_confirmed.find(key);
        known = confirmed != nullptr && nowMs - *confirmed < kConfirmedKeptMs;
    }
    // An id takes a few unconfirmed dates a minute, from whatever address: many addresses cannot
    // try every date of a year between two reads. Past them a date waits its turn, answered as
    // any look-up waiting for the read, so that neither the answer nor its time tells a walker
    // whether the id is being walked; asked again it keeps its place and counts nothing more.
    if (!known) {
        const DateLimit::Ask ask = m_dates.ask(id, address, date, nowMs);
        if (ask.walking) {
            m_log.once(QStringLiteral("id ") + address, nowMs, [&] {
                return QStringLiteral("%1 asked one KESTO Id. with more dates of birth than an address may try of it "
                                      "in a minute (%2 of the %3 the id takes): the device at this address may be "
                                      "walking another candidate's id. Its dates wait their turn behind other "
                                      "addresses' and count against its own allowance (hall/attempts).")
                    .arg(address)
                    .arg(std::max(1, m_bounds.datesPerId - 1))
                    .arg(std::max(1, m_bounds.datesPerId));
            });
        }
        if (ask.turn == DateLimit::Ask::Turn::Full) {
            if (ask.fresh)
                m_limit.counted(address, nowMs);
            answer.kind = CandidateAnswer::Kind::TooManyTriesForId;
            return answer;
        }
        if (ask.turn == DateLimit::Ask::Turn::Waits) {
            if (ask.fresh) {
                m_limit.counted(address, nowMs);
                ask.waiting->askedMs = nowMs;
            }
            // A turn may take longer than a ticket lives: the page without a script refreshes by
            // a new one before its last is old.
            const LookUpTicket* held = m_tickets.find(ask.waiting->ticket);
            if (ask.fresh || held == nullptr || nowMs - held->issuedMs >= kTicketMs / 2)
                ask.waiting->ticket = issueTicket(address, id, date, nowMs);
            answer.kind = CandidateAnswer::Kind::Pending;
            answer.ticket = ask.waiting->ticket;
            return answer;
        }
    }
    // A pair the last read confirmed is answered from the snapshot. Any other pair, a wrong date
    // for a followed id too, waits for the next read as an unknown id does, so that neither the
    // answer nor its time tells them apart; it counts against its address and its id now.
    const auto followed = snapshot.candidates.constFind(id);
    if (followed == snapshot.candidates.constEnd() || followed->birthDate != date) {
        answer.kind = CandidateAnswer::Kind::Pending;
        if (!known) {
            m_limit.counted(address, nowMs);
            m_dates.counted(id, address, date, nowMs);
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
        entry.ticket = issueTicket(address, id, date, nowMs);
        m_pending.insert(key, entry);
        ++m_pendingFrom[address];
        answer.ticket = entry.ticket;
        return answer;
    }
    if (qint64* at = m_confirmed.use(key, nowMs))
        *at = nowMs;
    answer.standing = *followed;
    answer.kind = CandidateAnswer::Kind::Found;
    return answer;
}
} // namespace counsel
