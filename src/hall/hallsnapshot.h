#pragma once

#include "common/boardstore.h"
#include "common/counterranks.h"
#include "common/db.h"
#include "hall/hallstore.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

class QTimer;

namespace counsel {

// Everything the hall's pages show, as one reader last found it. Requests only ever read a
// snapshot; they never reach the database, so that a thousand screens cost what one does.
struct HallSnapshot {
    HallRound round;
    BoardSettings settings;
    std::vector<Centre> centres; // in their order, which colours the Next list
    std::vector<BoardCollege> colleges;
    QHash<QString, std::vector<BoardSeat>> collegeSeats; // by college code
    std::vector<BoardSeat> branchGroups;
    QHash<QString, std::vector<BoardSeat>> branchSeats; // by branchGroupKey
    std::optional<LastAllotment> last;
    std::optional<SurrenderedSeat> surrendered; // of the last allotted candidate
    QDateTime surrenderedSince;                 // when he became the last one
    std::vector<WaitingCandidate> nextVerified; // best ranks first, at most kNextRows
    std::vector<WaitingCandidate> nextRegistered;
    // The ranks still waiting, best first, at most kWaitingCap: a candidate's place in the queue
    // is counted from them.
    std::vector<int> waitingRanks;
    // The counter seating board of each centre, by the centre's name as the master spells it, read
    // again when the best-ranked waiting candidate changes, as the desktop board is.
    CounterLayout counterLayout;
    QHash<QString, CounterRanks> counters;
    QString counterHead; // the best-ranked waiting candidate when the counters were read
    // Whether a candidate of the programme holds each rank (by rank; read with the round): a rank
    // page tells a rank nobody holds from one whose candidate waits no more.
    std::vector<bool> heldRanks;
    // Each college's seat digest as the seats above were read (HallStore::seatDigests): a college
    // whose digest changes is read again.
    QHash<QString, QString> seatDigests;
    // The read that found the picture as it is: a read that finds nothing new keeps the snapshot
    // it found, and this with it.
    QDateTime readAt;
    bool stale = false; // the last read failed: the pages keep this picture and say so
    bool ready = false; // at least one whole read succeeded
    // Counts the snapshots the reader has shown, so that what was made of a later one is never
    // replaced by what was made of an earlier one.
    quint64 generation = 0;
    // Whether the two show the same: everything read, not when or whether it is stale.
    bool samePicture(const HallSnapshot& other) const;

    static constexpr int kNextRows = 16;
    static constexpr int kWaitingCap = 1000;
    // How many still wait before this rank (kWaitingCap when at least that many do).
    int waitingBefore(int rank) const;
    bool holdsRank(int rank) const { return rank > 0 && size_t(rank) < heldRanks.size() && heldRanks[size_t(rank)]; }
    // The seats still free in each category over every college of the programme, in the boards'
    // order of categories, as counted when the seats were read.
    struct FreeSeats {
        QString categoryCode;
        int seats = 0;
    };
    std::vector<FreeSeats> freeByCategory;
    int freeSeats(const QString& categoryCode) const;
    // Counts them once a read, so that a phone's answer walks no college's seats (the reader
    // does, before the snapshot is shown).
    void countFreeSeats();
};

QString branchGroupKey(const QString& branchCode, const QString& shift);

// The account the service signed in with is not one it runs with: `kind` says why, and `named`
// lists what the account may do beyond the pages, or the columns it lacks and what needs each.
class AccountRefused : public std::runtime_error {
public:
    enum class Kind {
        // It may write, or read what the pages never show (the users' table, a whole database).
        Overreach,
        // It cannot read a column the statements read: a page would be refused at its first read.
        Shortfall,
    };
    AccountRefused(Kind why, QStringList lines)
        : std::runtime_error(why == Kind::Overreach
                                 ? "the database account may do more than read the hall's tables"
                                 : "the database account cannot read every column the hall's statements read")
        , kind(why)
        , named(std::move(lines))
    {}
    Kind kind;
    QStringList named;
};

// The one reader of the hall's service: every two seconds, as often as the pages ask, it reads
// the board statements and swaps in a new snapshot when what it read differs from the last one
// (a read that finds nothing new keeps the snapshot, and every page made of it). The last
// allotment is read every time, the Next lists after each allotment and every other read; the
// seat matrix's digest by college every time, and the seats of each college whose digest
// changed, with the branch groups its changed rows belong to, at once: a seat shows within one
// read whatever the number of colleges. Beside that one college or one branch group is read
// again every sixth read, in turn, for the masters' names, with the lists of colleges and groups
// read again at the start of each turn; the round and the settings every half minute, so that
// the service costs the database no more than one desktop board does. A failed read keeps the
// last snapshot, marked stale, and the next try comes after a growing pause.
//
// The reader runs on a thread of its own (HallReaderThread); requests on the server's threads
// take the current snapshot at any time, holding the reader's lock only for a copy of a pointer,
// never across a read.
class HallSnapshotReader : public QObject {
    Q_OBJECT
public:
    // What the first read checks of the account: the service refuses one that may write; a
    // test that seeds its rows through its own account reads with it unchecked.
    enum class Account { MustBeReadOnly, Unchecked };
    HallSnapshotReader(Db& db, ConnectionSettings connection, Account account = Account::MustBeReadOnly,
                       QObject* parent = nullptr);
    ~HallSnapshotReader() override;

    // Reads once now, then every kPeriodMs.
    void start();
    // One read; false when it failed (the snapshot is then marked stale). The first read that
    // reaches the server checks the account first and throws AccountRefused when it may do more
    // than read its tables, or cannot read a column they read.
    bool readOnce();
    // Why the last read failed, in the server's (or the database layer's) words; empty after a
    // read that succeeded.
    QString fault() const;
    // The last snapshot. Once the reader runs by itself (start()), a snapshot more than kLateMs
    // past its due time (kPeriodMs after the read that made it) is answered marked stale while
    // the read that should replace it still waits on the database: a stalled server is shown
    // within kPeriodMs + kLateMs, not only when its read time-out ends the read.
    std::shared_ptr<const HallSnapshot> snapshot() const;
    static constexpr qint64 kLateMs = 2500;
    // How many reads ran (for the load figures).
    qint64 reads() const { return m_reads; }
    // Runs on the reader's thread with each new snapshot before any request can take it (the
    // service makes its pages of it there); none: nothing. Set and cleared at any time: clearing
    // waits for a run under way.
    using Preparing = std::function<void(const std::shared_ptr<const HallSnapshot>&)>;
    void setPreparing(Preparing preparing);
    static constexpr int kPeriodMs = 2000;
    static constexpr int kLongestPauseSeconds = 30;
    // The exit code when the account may do more than read its tables, or cannot read what they
    // need: the client's code for a refused start.
    static constexpr int kExitAccountRefused = 1;

signals:
    // A read succeeded.
    void snapshotRead();

private:
    void tick();
    void read(HallSnapshot& next);
    void readHeldRanks(HallSnapshot& next);
    void readCounters(HallSnapshot& next);

    using SteadyClock = std::chrono::steady_clock;

    Db& m_db;
    ConnectionSettings m_connection;
    BoardStore m_boards;
    HallStore m_hall;
    QTimer* m_timer = nullptr;
    // Guards m_current and m_readAt: the server's threads reach them while a read runs.
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const HallSnapshot> m_current;
    std::shared_ptr<const HallSnapshot> m_previous; // the one before m_current (publish)
    SteadyClock::time_point m_readAt = SteadyClock::now(); // when m_current's read succeeded
    std::atomic<bool> m_started = false;
    size_t m_collegeTurn = 0;
    size_t m_groupTurn = 0;
    qint64 m_readCount = 0;
    bool m_accountChecked = false;
    // Why the last read failed (empty: it succeeded), and what the standard error was last told:
    // a fault is told once, and again when it changes, not at every try.
    QString m_fault;
    QString m_told;
    void tell();
    void publish(std::shared_ptr<const HallSnapshot> next, bool read, const QString& fault = {});
    static constexpr int kRoundEvery = 15;
    static constexpr int kNextEvery = 2;
    static constexpr int kWaitingEvery = 2;
    // Ranks above this are no rank a round holds: they are left out of the held ranks' bits.
    static constexpr int kHighestRank = 10'000'000;
    // The masters' names of the seats, a college or a branch group at a time: the seats' counts
    // come with the digests.
    static constexpr int kGridEvery = 6;
    void readSeats(HallSnapshot& next, bool whole);
    static constexpr int kCountersEvery = 2;
    qint64 m_countersReadAt = 0;
    int m_pauseSeconds = 1;
    std::atomic<qint64> m_reads = 0;
    mutable quint64 m_generation = 0; // under m_mutex
    std::mutex m_preparingMutex;
    Preparing m_preparing;
};

// The reader on a thread of its own with its own connection, so that no request ever waits for
// the database: requests are answered from the last snapshot while a read runs or stalls.
class HallReaderThread {
public:
    HallReaderThread(ConnectionSettings connection,
                     HallSnapshotReader::Account account = HallSnapshotReader::Account::MustBeReadOnly);
    // Ends the thread after the read under way, if any (at most the connection's read time-out).
    ~HallReaderThread();
    HallReaderThread(const HallReaderThread&) = delete;
    HallReaderThread& operator=(const HallReaderThread&) = delete;

    HallSnapshotReader& reader() { return *m_reader; }
    // Reads at once and then every kPeriodMs on the reader's thread.
    void start();

private:
    Db m_db;
    QThread m_thread;
    HallSnapshotReader* m_reader; // lives on m_thread, deleted when it ends
};

} // namespace counsel
