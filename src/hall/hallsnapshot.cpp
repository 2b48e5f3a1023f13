#include "hallsnapshot.h"

#include "common/boardrows.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <cstdio>

#include <algorithm>
#include <utility>

namespace counsel {

int HallSnapshot::freeSeats(const QString& categoryCode) const
{
    for (const FreeSeats& f : freeByCategory) {
        if (f.categoryCode == categoryCode)
            return f.seats;
    }
    return 0;
}

void HallSnapshot::countFreeSeats()
{
    std::vector<BoardSeat> all;
    QHash<QString, int> free;
    for (const auto& seats : collegeSeats) {
        all.insert(all.end(), seats.begin(), seats.end());
        for (const BoardSeat& s : seats)
            free[s.categoryCode] += std::max(0, s.pending);
    }
    freeByCategory.clear();
    for (const BoardCategory& c : categoriesOf(all))
        freeByCategory.push_back(FreeSeats{c.code, free.value(c.code)});
}

bool HallSnapshot::samePicture(const HallSnapshot& o) const
{
    return round == o.round && settings == o.settings && centres == o.centres && colleges == o.colleges
           && collegeSeats == o.collegeSeats && branchGroups == o.branchGroups && branchSeats == o.branchSeats
           && last == o.last && surrendered == o.surrendered && surrenderedSince == o.surrenderedSince
           && nextVerified == o.nextVerified && nextRegistered == o.nextRegistered && waitingRanks == o.waitingRanks
           && counterLayout == o.counterLayout && counters == o.counters && counterHead == o.counterHead
           && heldRanks == o.heldRanks && seatDigests == o.seatDigests && ready == o.ready;
}

int HallSnapshot::waitingBefore(int rank) const
{
    const auto before = std::lower_bound(waitingRanks.begin(), waitingRanks.end(), rank);
    if (before == waitingRanks.end() && int(waitingRanks.size()) >= kWaitingCap)
        return kWaitingCap;
    return int(before - waitingRanks.begin());
}

QString branchGroupKey(const QString& branchCode, const QString& shift)
{
    return branchCode + QLatin1Char('|') + shift;
}

HallSnapshotReader::HallSnapshotReader(Db& db, ConnectionSettings connection, Account account, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_connection(std::move(connection))
    , m_boards(db)
    , m_hall(db)
    , m_current(std::make_shared<HallSnapshot>())
    , m_accountChecked(account == Account::Unchecked)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HallSnapshotReader::tick);
}

HallSnapshotReader::~HallSnapshotReader() = default;

void HallSnapshotReader::start()
{
    m_started = true;
    tick();
}

std::shared_ptr<const HallSnapshot> HallSnapshotReader::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    if (m_started && m_current->ready && !m_current->stale
        && SteadyClock::now() - m_readAt > std::chrono::milliseconds(kPeriodMs + kLateMs)) {
        // Late: the same picture, marked, until a read succeeds again.
        auto late = std::make_shared<HallSnapshot>(*m_current);
        late->stale = true;
        late->generation = ++m_generation;
        m_current = std::move(late);
    }
    return m_current;
}

void HallSnapshotReader::readHeldRanks(HallSnapshot& next)
{
    // One bit a rank: a round of a hundred thousand ranks costs a snapshot a few kilobytes.
    std::vector<bool> held;
    for (const int rank : m_hall.heldRanks(next.round.subCode)) {
        if (rank <= 0 || rank > kHighestRank)
            continue;
        if (size_t(rank) >= held.size())
            held.resize(size_t(rank) + 1);
        held[size_t(rank)] = true;
    }
    next.heldRanks = std::move(held);
}

void HallSnapshotReader::readCounters(HallSnapshot& next)
{
    // Rebuilt when the head of the queue moves, as the desktop board is, so that a hall screen
    // and the board beside it call the same ranks; a centre new in the master is read at once.
    const QString head = next.nextRegistered.empty() ? QString() : next.nextRegistered.front().testId;
    const bool missing = std::any_of(next.centres.begin(), next.centres.end(),
                                     [&next](const Centre& c) { return !next.counters.contains(c.name); });
    const bool known = next.ready && !missing && next.counters.size() == qsizetype(next.centres.size());
    // While the counters allot the head moves on every read: the counters are read again at most
    // every kCountersEvery reads then, still more often than the desktop board checks.
    if (known && (head == next.counterHead || m_readCount - m_countersReadAt < kCountersEvery))
        return;
    QHash<QString, CounterRanks> counters;
    for (const Centre& c : next.centres)
        counters.insert(c.name, readCounterRanks(m_boards, next.round.subCode, next.round.counType, c.name));
    next.counters = std::move(counters);
    next.counterHead = head;
    m_countersReadAt = m_readCount;
}

void HallSnapshotReader::setPreparing(Preparing preparing)
{
    const std::lock_guard lock(m_preparingMutex);
    m_preparing = std::move(preparing);
}

QString HallSnapshotReader::fault() const
{
    const std::lock_guard lock(m_mutex);
    return m_fault;
}

void HallSnapshotReader::tell()
{
    const QString fault = this->fault();
    if (fault == m_told)
        return;
    // The server's number and text only, or the database layer's words for a refused link: the
    // account's password never reaches them.
    if (fault.isEmpty())
        std::fprintf(stderr, "counsel-hall: the database answers again: the pages show what it holds.\n");
    else
        std::fprintf(stderr, "counsel-hall: the pages wait for the database: %s\n", qPrintable(fault));
    m_told = fault;
}

void HallSnapshotReader::tick()
{
    bool read = false;
    try {
        read = readOnce();
    } catch (const AccountRefused& refused) {
        if (refused.kind == AccountRefused::Kind::Shortfall) {
            // A column it cannot read fails every read or look-up that needs it: refuse to run
            // rather than serve pages that never come.
            std::fprintf(stderr, "counsel-hall: the account %s cannot read every column the hall's statements read; "
                                 "grant it the columns the hall's guide names (/usr/share/doc/counsel-hall/hall.md; docs/hall.md in "
                                 "the source tree), column by column:\n",
                         qPrintable(m_connection.user));
        } else {
            // A page that could write would not be read-only whatever the code does: refuse to run.
            std::fprintf(stderr, "counsel-hall: the account %s may do more than read the columns the hall's statements "
                                 "read; give the service an account with SELECT on those columns only (the hall's guide: "
                                 "/usr/share/doc/counsel-hall/hall.md; docs/hall.md in the source tree):\n",
                         qPrintable(m_connection.user));
        }
        for (const QString& line : refused.named)
            std::fprintf(stderr, "counsel-hall:   %s\n", qPrintable(line));
        // From the reader's thread: the application's own thread ends it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(kExitAccountRefused); }, Qt::QueuedConnection);
        return;
    }
    tell();
    if (read) {
        m_pauseSeconds = 1;
        m_timer->start(kPeriodMs);
        return;
    }
    m_timer->start(m_pauseSeconds * 1000);
    m_pauseSeconds = std::min(m_pauseSeconds * 2, kLongestPauseSeconds);
}

bool HallSnapshotReader::readOnce()
{
    ++m_reads;
    // Each read starts from the last picture and replaces what it reads, so that the seats of
    // a college not read this time stay as they were last seen.
    std::shared_ptr<HallSnapshot> next;
    {
        const std::lock_guard lock(m_mutex);
        next = std::make_shared<HallSnapshot>(*m_current);
    }
    try {
        if (!m_db.isOpen())
            m_db.open(m_connection);
        if (!m_accountChecked) {
            const QStringList beyond = m_hall.accountOverreach();
            if (!beyond.isEmpty())
                throw AccountRefused(AccountRefused::Kind::Overreach, beyond);
            const QStringList lacking = m_hall.accountShortfall();
            if (!lacking.isEmpty())
                throw AccountRefused(AccountRefused::Kind::Shortfall, lacking);
            m_accountChecked = true;
        }
        read(*next);
        next->countFreeSeats();
        next->stale = false;
        next->ready = true;
        // Nothing new: the snapshot shown stays, with every page made of it. Compared outside the
        // lock, which the requests take for the snapshot (and the copy let go outside it too).
        std::shared_ptr<const HallSnapshot> shown;
        {
            const std::lock_guard lock(m_mutex);
            shown = m_current;
        }
        const bool unchanged = shown->ready && !shown->stale && next->samePicture(*shown);
        bool same = false;
        {
            const std::lock_guard lock(m_mutex);
            same = unchanged && m_current == shown;
            if (same) {
                m_readAt = SteadyClock::now();
                m_fault.clear();
            } else {
                next->generation = ++m_generation;
            }
        }
        if (same) {
            emit snapshotRead();
            return true;
        }
        next->readAt = QDateTime::currentDateTimeUtc();
        {
            // What the service makes of it is made here, before any request can take it.
            const std::lock_guard preparing(m_preparingMutex);
            if (m_preparing)
                m_preparing(next);
        }
        publish(std::move(next), true);
        emit snapshotRead();
        return true;
    } catch (const AccountRefused&) {
        publish(nullptr, false);
        throw;
    } catch (const std::exception& error) {
        // The reason stays out of the pages ("reconnecting"); the service's log gets it.
        publish(nullptr, false, QString::fromUtf8(error.what()));
        return false;
    }
}

void HallSnapshotReader::publish(std::shared_ptr<const HallSnapshot> next, bool read, const QString& fault)
{
    // The picture before the last is let go here, on the reader's thread and outside the lock:
    // freeing one takes a while, which no request should wait for. Kept one read longer, the last
    // is seldom let go by a request.
    std::shared_ptr<const HallSnapshot> gone;
    const std::lock_guard lock(m_mutex);
    gone = std::exchange(m_previous, m_current);
    m_fault = fault;
    if (read) {
        m_current = std::move(next);
        m_readAt = SteadyClock::now();
        return;
    }
    // Failed: the last picture stays, marked.
    auto stale = std::make_shared<HallSnapshot>(*m_current);
    stale->stale = true;
    stale->generation = ++m_generation;
    m_current = std::move(stale);
}

void HallSnapshotReader::read(HallSnapshot& next)
{
    // The round and the board settings change between rounds, not between seconds: read every
    // few reads.
    const bool whole = !next.ready;
    if (whole || m_readCount % kRoundEvery == 0) {
        const auto round = m_hall.round();
        if (!round)
            throw std::runtime_error("the control table has no row");
        if (round->subCode != next.round.subCode || round->counType != next.round.counType) {
            next.collegeSeats.clear();
            next.branchSeats.clear();
            next.colleges.clear();
            next.branchGroups.clear();
            next.seatDigests.clear();
            next.counters.clear();
            m_collegeTurn = 0;
            m_groupTurn = 0;
        }
        next.round = *round;
        next.settings = m_boards.settings().value_or(BoardSettings{});
        next.centres = m_boards.centres();
        next.counterLayout = counterLayout(m_boards.counterSettings());
        readHeldRanks(next);
    }
    const HallRound& round = next.round;
    ++m_readCount;

    const auto last = m_boards.lastAllotment(round.subCode, round.counType);
    const bool allotted = last.has_value() != next.last.has_value() || (last && next.last->testId != last->testId);
    if (last && allotted) {
        next.surrendered = m_boards.surrenderedSeat(round.subCode, round.counType, last->testId);
        next.surrenderedSince = QDateTime::currentDateTimeUtc();
    } else if (!last) {
        next.surrendered.reset();
    }
    next.last = last;
    // The Next lists move with each allotment, and otherwise only when a better rank registers
    // or is verified: read at once after an allotment, else every other read.
    if (whole || allotted || m_readCount % kNextEvery == 0) {
        next.nextVerified =
            m_boards.waiting(WaitingRound{round.subCode, round.counType, true, QString()}, HallSnapshot::kNextRows);
        next.nextRegistered =
            m_boards.waiting(WaitingRound{round.subCode, round.counType, false, QString()}, HallSnapshot::kNextRows);
    }

    readCounters(next);

    // The queue's best ranks in one statement: the candidate pages cost the database the same
    // however many phones ask. A phone asks every five seconds, so every other read serves them.
    if (whole || m_readCount % kWaitingEvery == 0)
        next.waitingRanks = m_hall.waitingRanks(round.subCode, HallSnapshot::kWaitingCap);

    readSeats(next, whole);
}

namespace {

// The branch groups whose rows differ between two reads of one college's seats.
QSet<QString> changedGroups(const std::vector<BoardSeat>& before, const std::vector<BoardSeat>& now)
{
    QSet<QString> changed;
    const auto missingFrom = [&changed](const std::vector<BoardSeat>& rows, const std::vector<BoardSeat>& other) {
        for (const BoardSeat& s : rows) {
            if (std::find(other.begin(), other.end(), s) == other.end())
                changed.insert(branchGroupKey(s.branchCode, s.shift));
        }
    };
    missingFrom(before, now);
    missingFrom(now, before);
    return changed;
}

} // namespace

void HallSnapshotReader::readSeats(HallSnapshot& next, bool whole)
{
    const HallRound& round = next.round;
    // Every read: which colleges' seats changed, in one statement; those are read again at once,
    // and the branch groups their changed rows belong to.
    const QHash<QString, QString> digests = m_hall.seatDigests(round.subCode);
    QSet<QString> groups;
    if (!whole && !next.colleges.empty() && !next.branchGroups.empty()) {
        bool listed = digests.size() == next.seatDigests.size();
        for (auto it = digests.begin(); it != digests.end(); ++it) {
            const auto before = next.seatDigests.constFind(it.key());
            listed = listed && before != next.seatDigests.constEnd();
            if (before != next.seatDigests.constEnd() && before.value() == it.value())
                continue;
            const auto seats = next.collegeSeats.constFind(it.key());
            std::vector<BoardSeat> now = m_boards.collegeSeats(round.subCode, it.key());
            groups.unite(changedGroups(seats == next.collegeSeats.constEnd() ? std::vector<BoardSeat>() : seats.value(), now));
            if (seats != next.collegeSeats.constEnd() || before == next.seatDigests.constEnd())
                next.collegeSeats.insert(it.key(), std::move(now));
        }
        for (auto it = next.seatDigests.begin(); it != next.seatDigests.end(); ++it) {
            if (digests.contains(it.key()))
                continue;
            // A college whose rows are gone.
            listed = false;
            const auto seats = next.collegeSeats.constFind(it.key());
            if (seats != next.collegeSeats.constEnd())
                groups.unite(changedGroups(seats.value(), {}));
            next.collegeSeats.remove(it.key());
        }
        if (!listed) {
            // A college come or gone: the lists again, and its seats kept only while it is listed.
            next.colleges = m_boards.colleges(round.subCode);
            QHash<QString, std::vector<BoardSeat>> collegeSeats;
            for (const BoardCollege& c : next.colleges)
                collegeSeats.insert(c.code, next.collegeSeats.contains(c.code) ? next.collegeSeats.value(c.code)
                                                                              : m_boards.collegeSeats(round.subCode, c.code));
            next.collegeSeats = std::move(collegeSeats);
        }
        bool grouped = listed;
        for (const QString& key : std::as_const(groups)) {
            grouped = grouped && std::any_of(next.branchGroups.begin(), next.branchGroups.end(), [&key](const BoardSeat& g) {
                          return branchGroupKey(g.branchCode, g.shift) == key;
                      });
        }
        if (!grouped)
            next.branchGroups = m_boards.branchGroups(round.subCode);
        QHash<QString, std::vector<BoardSeat>> branchSeats;
        for (const BoardSeat& g : next.branchGroups) {
            const QString key = branchGroupKey(g.branchCode, g.shift);
            if (groups.contains(key) || !next.branchSeats.contains(key))
                branchSeats.insert(key, m_boards.branchSeats(round.subCode, g.branchCode, g.shift));
            else
                branchSeats.insert(key, next.branchSeats.value(key));
        }
        next.branchSeats = std::move(branchSeats);
    }
    next.seatDigests = digests;

    // The whole matrix at the first read, so that the first page is whole; after that, every
    // sixth read, a college, the next time a branch group, in turn, each list read again when
    // its turn starts over: what the digests do not cover (the masters' names) comes that way.
    const bool gridTurn = m_readCount % kGridEvery == 0;
    const bool collegeTurn = (m_readCount / kGridEvery) % 2 == 0;
    const bool collegeRead = whole || next.colleges.empty() || (gridTurn && collegeTurn);
    const bool groupRead = whole || next.branchGroups.empty() || (gridTurn && !collegeTurn);
    if (collegeRead) {
        if (m_collegeTurn == 0 || next.colleges.empty())
            next.colleges = m_boards.colleges(round.subCode);
        QHash<QString, std::vector<BoardSeat>> collegeSeats;
        for (size_t i = 0; i < next.colleges.size(); ++i) {
            const QString& code = next.colleges[i].code;
            if (whole || i == m_collegeTurn || !next.collegeSeats.contains(code))
                collegeSeats.insert(code, m_boards.collegeSeats(round.subCode, code));
            else
                collegeSeats.insert(code, next.collegeSeats.value(code));
        }
        next.collegeSeats = std::move(collegeSeats);
        m_collegeTurn = next.colleges.empty() ? 0 : (m_collegeTurn + 1) % next.colleges.size();
    }
    if (groupRead) {
        if (m_groupTurn == 0 || next.branchGroups.empty())
            next.branchGroups = m_boards.branchGroups(round.subCode);
        QHash<QString, std::vector<BoardSeat>> branchSeats;
        for (size_t i = 0; i < next.branchGroups.size(); ++i) {
            const BoardSeat& g = next.branchGroups[i];
            const QString key = branchGroupKey(g.branchCode, g.shift);
            if (whole || i == m_groupTurn || !next.branchSeats.contains(key))
                branchSeats.insert(key, m_boards.branchSeats(round.subCode, g.branchCode, g.shift));
            else
                branchSeats.insert(key, next.branchSeats.value(key));
        }
        next.branchSeats = std::move(branchSeats);
        m_groupTurn = next.branchGroups.empty() ? 0 : (m_groupTurn + 1) % next.branchGroups.size();
    }
}

HallReaderThread::HallReaderThread(ConnectionSettings connection, HallSnapshotReader::Account account)
    : m_reader(new HallSnapshotReader(m_db, std::move(connection), account))
{
    m_thread.setObjectName(QStringLiteral("hall reader"));
    m_reader->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
}

HallReaderThread::~HallReaderThread()
{
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    } else {
        delete m_reader;
    }
}

void HallReaderThread::start()
{
    m_thread.start();
    QMetaObject::invokeMethod(m_reader, &HallSnapshotReader::start, Qt::QueuedConnection);
}

} // namespace counsel
