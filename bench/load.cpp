// counsel-load: many simulated counters register, verify and seat candidates at once through
// the client's own stores, each on its own connection, some on purpose on the same candidates
// and the same last seats, while connections are killed and the server is restarted midway, or
// while counters stop inside the stores' own writes (an allotment, a fee, a cancellation, an
// admission order, a verification) and hold their locks until the server ends their sessions.
// On a cluster (--node) the counters are spread over the nodes, each given the others to follow
// to, while a node is stopped and rejoined midway, one is cut off from the others for a while and
// one is paused. Afterwards it checks the database (every node of a cluster, and the nodes
// against each other) against what every counter says it committed and prints the throughput;
// the last line reads "violations: N". Sized by TERMINALS and OPERATIONS, paced by LOAD_PACE; run
// by scripts/load.

#include "loadcluster.h"
#include "loadinvariants.h"
#include "loadroads.h"

#include "common/db.h"
#include "common/settings.h"
#include "registration/registrationstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace counsel;
using namespace counsel::load;
using Clock = std::chrono::steady_clock;

constexpr int kLockWaitTimeout = 1205;
constexpr int kDuplicateKey = 1062;
// How many counters take up each contested candidate at the same moment.
constexpr int kRacers = 4;
// The simulated operator presses Re-Connect until the server answers again, for at most about
// half a minute, and then leaves the counter.
constexpr int kReconnectTries = 150;
constexpr auto kReconnectPause = std::chrono::milliseconds(200);
// A stopped counter's session is watched this much longer than the bound before it counts as
// never released (and the counter is let go).
constexpr int kStopWatchMarginSeconds = 5;
// How long each server is given to answer a look at the cluster, how often one is taken while a
// node is out, and how long a stopped node may take to be seen gone.
constexpr int kViewSeconds = 2;
// A node that answers nothing this long while a disruption is held is seen out (NodeWatch).
constexpr auto kSilence = std::chrono::milliseconds(1000);
constexpr auto kViewPause = std::chrono::milliseconds(250);
constexpr int kSeenGoneSeconds = 30;
// The check's bound on each of its statements, and how much longer its connection waits for an
// answer, so that the server ends an overlong statement (and says so) before the wait runs out.
constexpr int kCheckSeconds = 600;
constexpr int kCheckReadMarginSeconds = 30;

// The kinds of write a counter may be stopped inside, in FreezeAt's order.
constexpr size_t kFreezeKinds = 5;
constexpr std::array<FreezeAt, kFreezeKinds> kFreezeKindsInOrder = {
    FreezeAt::Allotment, FreezeAt::Fee, FreezeAt::Cancellation, FreezeAt::Admission, FreezeAt::Verification};
// Per kind, the option that asks for the stop.
constexpr std::array<const char*, kFreezeKinds> kFreezeOptions = {
    "freeze-allotment-at", "freeze-fee-at", "freeze-cancellation-at", "freeze-admission-at", "freeze-verification-at"};

struct Options {
    int terminals = 50;
    qint64 operations = 5000;
    int contestedPercent = 25;
    double killAt = 1.0 / 3;
    double killShare = 0.5;
    double restartAt = 2.0 / 3;
    QString restartCommand;
    // No operation starts after this many seconds; those left are reported as not run.
    int timeLimitSeconds = 900;
    // Operations per counter per second; 0: each counter starts the next as soon as one ends.
    double pace = 0;
    // A counter stops inside a write of each kind (FreezeAt) at these shares of the run; below
    // 0: never.
    std::array<double, kFreezeKinds> freezeAt{-1, -1, -1, -1, -1};
    // The stopped counter's session sets the server's idle time-outs itself (seconds; 0: the
    // database layer's own session settings only).
    int freezeIdleTimeout = 0;

    bool freezing() const
    {
        return std::any_of(freezeAt.begin(), freezeAt.end(), [](double at) { return at >= 0; });
    }
    // Every database the counters work in, each a round of its own; the first is the settings' one.
    QStringList databases;
    // The nodes of a cluster, in order (empty: one server, the settings' one). Counter k is sent
    // to node k mod n first and given the others after it, so that the counters of a node that
    // goes down follow to the rest; `spreadOne` puts the first node first in every list.
    std::vector<Node> nodes;
    bool spreadOne = false;
    // A node is stopped at once (as a crashed server) at one share of the run and started again
    // at another, while the counters go on.
    QString nodeKillCommand;
    double nodeKillAt = 1.0 / 3;
    QString nodeRejoinCommand;
    double nodeRejoinAt = 2.0 / 3;
    // A node is cut off from the others (it runs on and takes statements, but serves no more) for
    // a while, and one is paused (its process stopped: it takes connections and answers nothing)
    // for longer than the counters' read time-out; each is let back and waited for until synced.
    QString nodeIsolateCommand;
    QString nodeReconnectCommand;
    double nodeIsolateAt = 0.1;
    int nodeIsolateSeconds = 10;
    QString nodePauseCommand;
    QString nodeResumeCommand;
    double nodePauseAt = 0.8;
    int nodePauseSeconds = 25;
    // How long the nodes may take to agree once the counters have stopped.
    int syncSeconds = 180;

    bool cluster() const { return !nodes.empty(); }
};

void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

struct RoadStats {
    qint64 done = 0;
    qint64 refused = 0;
    qint64 invalid = 0;
    qint64 errors = 0;
    std::vector<double> milliseconds;
};

// One disruption a run's settings name, in the order they come.
enum class WaveKind { Kill, Restart, Freeze, NodeKill, NodeRejoin, NodeIsolate, NodePause };
struct Wave {
    double at;
    WaveKind kind;
    size_t freeze = 0; // which stop, for WaveKind::Freeze
};

// When a named disruption began and ended (seconds into the run; -1: never), and at which
// operation it began.
struct WaveRecord {
    std::atomic<double> begun = -1;
    std::atomic<double> ended = -1;
    std::atomic<qint64> atOperation = 0;
    // Why the database did not show the disruption (empty: it did, or it is not asked): a command
    // that exits 0 has not thereby stopped, cut off or restarted anything. Written by the one
    // who disrupts, read once it has ended.
    QString unseen;
};

// Shared between the counters and the one who disrupts them.
struct Disruption {
    // Connections killed, the server restarted, a node of the cluster stopped and started again,
    // one cut off and let back, one paused and resumed, and the counters stopped inside writes.
    static constexpr int kWaves = 16;
    std::atomic<bool> underway = false;
    // Every disruption the settings name, and what became of each.
    std::vector<Wave> plan;
    std::array<WaveRecord, kWaves> records{};
    // The wave started last (-1: none yet), and the lost connections operators saw around each.
    std::atomic<int> current = -1;
    std::array<std::atomic<qint64>, kWaves> shown{};
    // No counter starts an operation numbered above this until the next named disruption has
    // begun: a disruption that comes late (the one before it took long) still finds the counters
    // at work, never a run already over.
    std::atomic<qint64> gate = std::numeric_limits<qint64>::max();
    std::atomic<int> ended = 0;
    std::atomic<int> killed = 0;
    std::atomic<int> restarts = 0;
    std::atomic<bool> restartFailed = false;
    std::atomic<bool> nodeKilled = false;
    std::atomic<bool> nodeRejoined = false;
    std::atomic<bool> nodeCommandFailed = false;
    // Every node's conflict counters just before a node went down: its own start again at zero.
    std::vector<ConflictFigures> statusBeforeNodeKill;
    Clock::time_point nodeKilledAt;
    QStringList notes;
};

// A counter that stops inside a store's write, and how long the server let it hold its locks.
struct Freeze {
    enum State { Waiting, Requested, Holding, Released };
    FreezeAt at = FreezeAt::Allotment;
    // The statement after which it stops (freezePoint).
    QString point;
    std::atomic<int> state = Waiting;
    std::atomic<qulonglong> session = 0;
    std::atomic<int> terminal = 0;
    qint64 operation = 0;
    QString database;
    double begun = -1; // seconds into the run
    double ended = -1; // -1: never released
};

// One database the counters work in: its round and the candidates several counters take up at once.
struct RoundRun {
    ConnectionSettings settings;
    LoadRound round;
    std::vector<int> contested;
    std::atomic<qint64> contestedCursor = 0;
    SeatingAtStart seating;
};

struct Shared {
    explicit Shared(const Options& o) : options(o) {}

    const Options& options;
    std::atomic<qint64> nextOperation = 1;
    std::atomic<qint64> started = 0;
    Disruption disruption;
    Clock::time_point begun = Clock::now();
    // A stopped counter holds its locks until the server has ended its session (or the bound
    // below and a margin have passed).
    std::array<Freeze, kFreezeKinds> freezes;
    // Stops asked for and not yet taken up: while none is, a statement costs a counter one read.
    std::atomic<int> freezesRequested = 0;
    std::atomic<int> freezesHolding = 0;
    std::mutex freezeMutex;
    // The longest a stopped counter may hold the others: the server's idle time-out for a
    // transaction that only locked rows, plus one lock wait.
    int freezeBoundSeconds = 0;

    double secondsSince(Clock::time_point t) const { return std::chrono::duration<double>(t - begun).count(); }
};

// What one counter saw, merged after the run.
struct TerminalLog {
    std::map<QString, RoadStats> roads;
    ErrorsShown errors;
    // Lock waits shown while a stopped counter held its locks: what it costs the others.
    qint64 lockWaitsAroundFreeze = 0;
    // Of those, the ones the operator is told another terminal is completing an allotment or a
    // fee (the round's numbers or a seat row), not that his candidate is served elsewhere.
    qint64 numbersBusyAroundFreeze = 0;
    // Every operation's start and end, in seconds into the run; the operation this counter was
    // stopped in is not among them.
    std::vector<std::pair<double, double>> spans;
    bool frozen = false;
    // The road under way and its operation, for the statement observer (the counter's own thread).
    bool underway = false;
    Writes road = Writes::Read;
    qint64 operation = 0;
    qint64 expectedNetwork = 0;
    // What those lost connections interrupted, a few of them.
    QStringList expectedExamples;
    qint64 uncertain = 0;
    qint64 reconnects = 0;
    // The roads of writes whose COMMIT's fate was left for a later connect to look up (the
    // connection's pending writes, oldest first), and what those look-ups found: a write found
    // saved counts as done on its road, as the operator is then told.
    std::deque<QString> unsettled;
    qint64 settledSaved = 0;
    qint64 settledNotSaved = 0;
    qint64 run = 0;
    // The server never came back: the counter stopped taking candidates.
    bool leftCounter = false;
    // A number or key another counter (on a cluster, another node) had taken, and a lost
    // connection that came back lost again ("Check for Network Connection!!").
    qint64 duplicates = 0;
    qint64 retryFailed = 0;
};

void example(QStringList& examples, const QString& road, const QString& text)
{
    if (examples.size() < 5)
        examples << QStringLiteral("%1: %2").arg(road, text);
}

// Notes the road of each write the operation left pending on the connection.
void notePending(Terminal& t, TerminalLog& log, const QString& road)
{
    while (qint64(log.unsettled.size()) < t.db().pendingWrites())
        log.unsettled.push_back(road);
}

bool reconnect(Terminal& t, TerminalLog& log)
{
    for (int attempt = 0; attempt < kReconnectTries; ++attempt) {
        try {
            t.db().reopen();
            // As Re-Connect does: the writes whose fate was not known are looked up and told.
            t.db().settlePendingWrites();
            for (const SettledWrite& write : t.db().takeSettledWrites()) {
                const QString road = log.unsettled.empty() ? QString() : log.unsettled.front();
                if (!log.unsettled.empty())
                    log.unsettled.pop_front();
                // Filed again as what the look-up found, and checked against the rows as such.
                if (!t.settled(write)) {
                    ++log.errors.other;
                    example(log.errors.otherExamples, road,
                            QStringLiteral("%1 was looked up, but no filing of this counter is that write").arg(write.what));
                }
                if (write.saved) {
                    ++log.settledSaved;
                    if (!road.isEmpty())
                        ++log.roads[road].done;
                } else {
                    ++log.settledNotSaved;
                }
            }
            t.pendingLookedUp();
            ++log.reconnects;
            return true;
        } catch (const DbError&) {
            std::this_thread::sleep_for(kReconnectPause);
        }
    }
    log.leftCounter = true;
    return false;
}

// Thrown out of a stopped counter's statement observer once the server has ended its session:
// the operation is abandoned where it stood, as on a terminal that froze. Not a std::exception,
// so that nothing on the way takes it for an error shown to the operator.
struct CounterWalkedAway {};

constexpr auto kStoppedIdleTimeouts = "set session idle_transaction_timeout = ?, idle_write_transaction_timeout = ?";

// The counter's connection stops right after the statement a stop asked for, inside a write of
// the stop's road, and holds every lock the write took up to there: nothing more is sent on it
// until the server has ended the session.
void holdStopped(Terminal& t, RoundRun& run, Shared& shared, TerminalLog& log, Freeze& f)
{
    {
        const std::lock_guard lock(shared.freezeMutex);
        f.begun = shared.secondsSince(Clock::now());
        f.operation = log.operation;
        f.database = run.settings.database;
    }
    f.terminal = t.index();
    f.session = t.db().connectionId();
    ++shared.freezesHolding;
    log.frozen = true;
    if (shared.options.freezeIdleTimeout > 0)
        t.db().exec(QLatin1String(kStoppedIdleTimeouts), {shared.options.freezeIdleTimeout, shared.options.freezeIdleTimeout});
    // The watcher releases it once the session is gone, or after the bound and a margin.
    while (f.state != Freeze::Released)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw CounterWalkedAway{};
}

// Every counter's connection watches its statements for a stop the disruptor asked for; the
// first counter to run the stop's statement inside its road's write takes it up.
void watchForStops(Terminal& t, RoundRun& run, Shared& shared, TerminalLog& log)
{
    t.db().setStatementObserver([&t, &run, &shared, &log](const QString& name) {
        if (shared.freezesRequested == 0 || !log.underway)
            return;
        for (Freeze& f : shared.freezes) {
            if (f.state != Freeze::Requested || freezeRoad(f.at) != log.road || name != f.point)
                continue;
            int requested = Freeze::Requested;
            if (!f.state.compare_exchange_strong(requested, Freeze::Holding))
                continue;
            --shared.freezesRequested;
            holdStopped(t, run, shared, log, f);
        }
    });
}

void runTerminal(Terminal& t, std::vector<int> own, RoundRun& run, Shared& shared, TerminalLog& log, Clock::time_point deadline)
{
    const qint64 total = shared.options.operations;
    const std::vector<int>& contested = run.contested;
    size_t ownCursor = 0;
    int previousWaves = 0;
    // A paced counter starts its operations a fixed time apart, each counter at its own moment.
    const auto interval = shared.options.pace > 0
        ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / shared.options.pace))
        : Clock::duration::zero();
    Clock::time_point next = shared.begun + interval * int(t.random()() % 1000) / 1000;
    for (qint64 operation = shared.nextOperation++; operation <= total; operation = shared.nextOperation++) {
        if (interval.count() > 0) {
            std::this_thread::sleep_until(std::min(next, deadline));
            next = std::max(next + interval, Clock::now());
        }
        while (operation > shared.disruption.gate && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (log.leftCounter || Clock::now() > deadline)
            break;
        ++shared.started;
        ++log.run;
        // Each own candidate gets three turns (registration, verification, then the queue wait
        // and the seat); a contested candidate is taken up by kRacers counters at once.
        const bool takeContested = t.percent() < shared.options.contestedPercent || ownCursor / 3 >= own.size();
        const int candidate = takeContested
            ? contested[size_t(run.contestedCursor++ / kRacers) % contested.size()]
            : own[ownCursor++ / 3];

        const int waves = shared.disruption.ended;
        const bool underwayAtStart = shared.disruption.underway;
        const bool freezeAtStart = shared.freezesHolding > 0;
        QString roadName = QStringLiteral("nothing to do");
        Step step = Step::Skipped;
        bool walkedAway = false;
        t.dropFiling();
        log.operation = operation;
        const auto begun = Clock::now();
        try {
            int roll = t.percent();
            for (const Road& road : roads()) {
                if (road.sharePercent == 0)
                    continue;
                if (roll < road.sharePercent) {
                    roadName = QLatin1String(road.name);
                    log.road = road.writes;
                    log.underway = true;
                    step = road.run(t, candidate, operation);
                    break;
                }
                roll -= road.sharePercent;
            }
            for (const Road& road : roads()) {
                if (step != Step::Skipped)
                    break;
                if (road.sharePercent != 0)
                    continue;
                roadName = QLatin1String(road.name);
                log.road = road.writes;
                log.underway = true;
                step = road.run(t, candidate, operation);
            }
            log.underway = false;
            if (step == Step::Skipped)
                roadName = QStringLiteral("nothing to do");
            RoadStats& stats = log.roads[roadName];
            if (step == Step::Done)
                ++stats.done;
            else if (step == Step::Refused)
                ++stats.refused;
            else if (step == Step::Invalid)
                ++stats.invalid;
        } catch (const CounterWalkedAway&) {
            // The server ended the stopped session and rolled its write back; the operator comes
            // back, presses Re-Connect and takes the next candidate.
            walkedAway = true;
            t.dropFiling();
            if (!reconnect(t, log))
                example(log.errors.otherExamples, roadName, QStringLiteral("the server did not come back; the counter stopped"));
        } catch (const DbError& error) {
            ++log.roads[roadName].errors;
            if (error.nativeError() == kDuplicateKey)
                ++log.duplicates;
            const bool network = error.isConnectionLost();
            if (network && error.statement() == QLatin1String("commit")) {
                t.commitUnanswered();
                ++log.uncertain;
            } else {
                t.dropFiling();
            }
            if (error.isDeadlock()) {
                ++log.errors.deadlocks;
                example(log.errors.lockExamples, roadName, QStringLiteral("deadlock shown: %1").arg(error.text()));
            } else if (error.nativeError() == kLockWaitTimeout && (freezeAtStart || shared.freezesHolding > 0)) {
                ++log.lockWaitsAroundFreeze;
                if (dynamic_cast<const RunningNumbersBusy*>(&error))
                    ++log.numbersBusyAroundFreeze;
            } else if (error.nativeError() == kLockWaitTimeout) {
                ++log.errors.lockWaits;
                example(log.errors.lockExamples, roadName, QStringLiteral("lock wait shown: %1").arg(error.text()));
            } else if (network) {
                const bool expected = underwayAtStart || shared.disruption.underway || waves != shared.disruption.ended
                    || waves != previousWaves;
                if (expected) {
                    ++log.expectedNetwork;
                    example(log.expectedExamples, roadName, QStringLiteral("%1 in %2").arg(error.text(), error.statement().left(80)));
                    ++shared.disruption.shown[size_t(std::clamp(shared.disruption.current.load(), 0, Disruption::kWaves - 1))];
                } else {
                    ++log.errors.unexpectedNetwork;
                    example(log.errors.otherExamples, roadName, QStringLiteral("lost connection shown (%1) in %2").arg(error.text(), error.statement()));
                }
                notePending(t, log, roadName);
                if (!reconnect(t, log))
                    example(log.errors.otherExamples, roadName, QStringLiteral("the server did not come back; the counter stopped"));
            } else {
                ++log.errors.other;
                example(log.errors.otherExamples, roadName, QStringLiteral("error %1 (SQLSTATE %2) shown: %3 [%4]")
                                           .arg(error.number())
                                           .arg(error.sqlState(), error.text(), error.statement().left(80)));
            }
        } catch (const ConnectionRetryFailed& gaveUp) {
            ++log.roads[roadName].errors;
            ++log.retryFailed;
            // Lost at its COMMIT: the operator is told its fate is not known, and the next
            // reconnect looks it up.
            if (dynamic_cast<const ConnectionLostAtCommit*>(&gaveUp)) {
                t.commitUnanswered();
                ++log.uncertain;
                notePending(t, log, roadName);
            } else {
                t.retryGaveUp();
            }
            // On a cluster the operation runs again on another node: the operator is never told
            // the network is gone while one node still answers.
            const bool expected = !shared.options.cluster()
                && (underwayAtStart || shared.disruption.underway || waves != shared.disruption.ended
                    || waves != previousWaves);
            if (expected) {
                ++log.expectedNetwork;
                example(log.expectedExamples, roadName, QStringLiteral("\"Check for Network Connection!!\""));
                ++shared.disruption.shown[size_t(std::clamp(shared.disruption.current.load(), 0, Disruption::kWaves - 1))];
            } else {
                ++log.errors.unexpectedNetwork;
                example(log.errors.otherExamples, roadName,
                        shared.options.cluster()
                            ? QStringLiteral("\"Check for Network Connection!!\" shown although the other nodes answered")
                            : QStringLiteral("\"Check for Network Connection!!\" shown"));
            }
            if (!reconnect(t, log))
                example(log.errors.otherExamples, roadName, QStringLiteral("the server did not come back; the counter stopped"));
        } catch (const std::exception& error) {
            ++log.roads[roadName].errors;
            t.dropFiling();
            ++log.errors.other;
            example(log.errors.otherExamples, roadName, QStringLiteral("error shown: %1").arg(QString::fromLocal8Bit(error.what())));
        }
        log.underway = false;
        const auto ended = Clock::now();
        if (!walkedAway) {
            log.roads[roadName].milliseconds.push_back(std::chrono::duration<double, std::milli>(ended - begun).count());
            log.spans.emplace_back(shared.secondsSince(begun), shared.secondsSince(ended));
        }
        previousWaves = waves;
    }
}

// An administrator's connection to one server, in no database, so that it is never taken for
// a counter's.
ConnectionSettings adminSettings(const ConnectionSettings& settings)
{
    ConnectionSettings admin = settings;
    admin.database.clear();
    return admin;
}

// Each server the counters' sessions may live on, reached on its own: every node of the cluster,
// else the one server.
std::vector<ConnectionSettings> serversOf(const ConnectionSettings& settings, const Options& o)
{
    if (!o.cluster())
        return {adminSettings(settings)};
    std::vector<ConnectionSettings> servers;
    for (const Node& node : o.nodes) {
        ConnectionSettings s = adminSettings(settings);
        s.server = node.host;
        s.port = node.port;
        servers.push_back(s);
    }
    return servers;
}

// Kills a share of the counters' connections from an administrator's connection on each server
// (on a cluster each session lives on one node and only that node can end it), in whatever
// statement or transaction each is. A server that does not answer (a node down) is passed over.
void killConnections(const std::vector<ConnectionSettings>& servers, const QStringList& databases, double share,
                     Disruption& d)
{
    const int every = share > 0 ? std::max(1, int(1 / share + 0.5)) : 0;
    int killed = 0;
    qsizetype found = 0;
    QStringList unreached;
    for (const ConnectionSettings& server : servers) {
        Db admin;
        DbRows rows;
        try {
            admin.open(server);
            for (const QString& database : databases) {
                // The replication's own threads may stand in a database too: only clients' sessions.
                for (DbRow& row : admin.query(QStringLiteral("select id from information_schema.processlist"
                                                             " where db = ? and id <> connection_id()"
                                                             " and command <> 'Daemon' and user <> 'system user' order by id"),
                                              {database}))
                    rows.push_back(std::move(row));
            }
        } catch (const DbError&) {
            unreached << QStringLiteral("%1:%2").arg(server.server).arg(server.port);
            continue;
        }
        found += qsizetype(rows.size());
        for (size_t i = 0; every > 0 && i < rows.size(); i += size_t(every)) {
            try {
                // The id is the server's own number, read back as a number.
                admin.exec(QStringLiteral("kill connection ") + QString::number(rows[i].value(QStringLiteral("id")).toLongLong()));
                ++killed;
            } catch (const DbError&) {
                // The connection ended by itself meanwhile.
            }
        }
    }
    d.killed += killed;
    d.notes << QStringLiteral("killed %1 of %2 counters' connections%3")
                   .arg(killed)
                   .arg(found)
                   .arg(unreached.isEmpty() ? QString() : QStringLiteral(" (not reached: %1)").arg(unreached.join(QStringLiteral(", "))));
}

// Runs a shell command that stops or starts a node of the cluster; the counters go on meanwhile.
bool runNodeCommand(const QString& command, const QString& what, Disruption& d)
{
    const auto begun = Clock::now();
    const int status = std::system(command.toLocal8Bit().constData());
    if (status != 0)
        d.nodeCommandFailed = true;
    d.notes << QStringLiteral("%1 in %2 s%3")
                   .arg(what)
                   .arg(std::chrono::duration<double>(Clock::now() - begun).count(), 0, 'f', 1)
                   .arg(status == 0 ? QString() : QStringLiteral(" (the command failed)"));
    return status == 0;
}

// Looks at the cluster until `seen` holds of a view or `seconds` have passed; whether it held,
// and the last view in a line.
std::pair<bool, QString> watchCluster(const std::vector<ConnectionSettings>& servers, size_t nodes, int seconds,
                                      bool (*seen)(const std::vector<NodeStatus>&, size_t))
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::vector<NodeStatus> view = clusterView(servers, kViewSeconds);
        if (seen(view, nodes))
            return {true, describeView(view)};
        if (Clock::now() >= deadline)
            return {false, describeView(view)};
        std::this_thread::sleep_for(kViewPause);
    }
}

// Takes a node out of service by `down` (cut off, paused) for `seconds` while the counters go on,
// then brings it back by `up`, also when the run ended meanwhile: a node is never left out. The
// nodes are watched meanwhile: the disruption happened only when one was seen out (answering
// nothing, or outside the primary component, or the others counting one member fewer) and the
// whole cluster was seen back after. Why not, when it did not.
QString holdNodeOut(const QString& down, const QString& up, int seconds, const QString& what,
                    const std::vector<ConnectionSettings>& servers, size_t nodes, int syncSeconds, Disruption& d)
{
    // Held in full also when the counters end meanwhile: the disruption named is the one that happens.
    // Watched from before the command, each node on its own (NodeWatch): a command that holds the
    // node out itself for an exact time (scripts/cluster pause-for) has let it back by the time it
    // returns, and a hang of a few seconds is over before a look at the whole cluster, which waits
    // on the healthy nodes too, comes round to the hung one.
    NodeWatch watch(servers, nodes, kSilence);
    const auto begun = Clock::now();
    const int downStatus = std::system(down.toLocal8Bit().constData());
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    const auto until = begun + std::chrono::seconds(seconds);
    while (downStatus == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.stop();
    const std::pair<bool, QString> out{watch.seenOut(), watch.seen()};
    const double heldFor = std::chrono::duration<double>(Clock::now() - begun).count();
    const auto back = Clock::now();
    const int upStatus = std::system(up.toLocal8Bit().constData());
    if (downStatus != 0 || upStatus != 0)
        d.nodeCommandFailed = true;
    const auto whole = watchCluster(servers, nodes, syncSeconds, wholeIn);
    d.notes << QStringLiteral("%1 in %2 s, held %3 s, back and synced in %4 s%5; seen: %6")
                   .arg(what)
                   .arg(took, 0, 'f', 1)
                   .arg(heldFor, 0, 'f', 1)
                   .arg(std::chrono::duration<double>(Clock::now() - back).count(), 0, 'f', 1)
                   .arg(downStatus == 0 && upStatus == 0 ? QString() : QStringLiteral(" (a command failed)"))
                   .arg(out.second);
    if (!out.first)
        return QStringLiteral("no node was seen out while it was held (%1)").arg(out.second);
    if (!whole.first)
        return QStringLiteral("the cluster was not seen whole again within %1 s (%2)").arg(syncSeconds).arg(whole.second);
    return {};
}

// The server's uptime in seconds; -1 when it does not answer.
qint64 uptimeOf(Db& admin)
{
    try {
        return admin
            .queryOne(QStringLiteral("select variable_value from information_schema.global_status"
                                     " where variable_name = 'UPTIME'"))
            .at(0)
            .toLongLong();
    } catch (const DbError&) {
        return -1;
    }
}

// Restarts the server by `command`; why the server does not show a restart, when it does not
// (its uptime goes on from before the command).
QString restartServer(Db& admin, const QString& command, Disruption& d)
{
    const qint64 uptimeBefore = uptimeOf(admin);
    const auto begun = Clock::now();
    const int status = std::system(command.toLocal8Bit().constData());
    if (status != 0)
        d.restartFailed = true;
    for (int attempt = 0; attempt < kReconnectTries; ++attempt) {
        try {
            admin.reopen();
            break;
        } catch (const DbError&) {
            std::this_thread::sleep_for(kReconnectPause);
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    const qint64 uptimeAfter = uptimeOf(admin);
    ++d.restarts;
    d.notes << QStringLiteral("server restarted in %1 s%2")
                   .arg(took, 0, 'f', 1)
                   .arg(status == 0 ? QString() : QStringLiteral(" (the restart command failed)"));
    // A server that went on counts its uptime from before the command (a second either way for
    // the rounding); one started again counts from within it.
    if (uptimeAfter < 0)
        return QStringLiteral("the server did not answer after the restart");
    if (uptimeBefore >= 0 && double(uptimeAfter) + 2 > double(uptimeBefore) + took)
        return QStringLiteral("the server's uptime went on from %1 s to %2 s: it was not restarted").arg(uptimeBefore).arg(uptimeAfter);
    return {};
}

// Asks a counter to stop inside a write and waits until the server has ended the stopped
// session (or the run is over).
void freezeCounter(Db& admin, Shared& shared, Freeze& f, const std::atomic<bool>& finished)
{
    f.state = Freeze::Requested;
    ++shared.freezesRequested;
    while (!finished && f.state != Freeze::Holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int requested = Freeze::Requested;
    if (f.state.compare_exchange_strong(requested, Freeze::Waiting)) {
        --shared.freezesRequested; // nobody ran the stop's statement before the run ended
        return;
    }
    // Watched until the server ends the session, also after the other counters have finished (a
    // short run may end before the idle time-out), but no longer than the bound and a margin.
    const auto limit = Clock::now() + std::chrono::seconds(shared.freezeBoundSeconds + kStopWatchMarginSeconds);
    bool present = true;
    while (present && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        admin.queryOne(QStringLiteral("select id from information_schema.processlist where id = ?"), {f.session.load()}, &present);
    }
    if (!present) {
        const std::lock_guard lock(shared.freezeMutex);
        f.ended = shared.secondsSince(Clock::now());
    }
    f.state = Freeze::Released;
    --shared.freezesHolding;
}

// Every disruption the settings name, in the order they come.
std::vector<Wave> plannedWaves(const Options& o)
{
    std::vector<Wave> waves;
    if (o.killShare > 0)
        waves.push_back({o.killAt, WaveKind::Kill});
    if (!o.restartCommand.isEmpty())
        waves.push_back({o.restartAt, WaveKind::Restart});
    for (size_t k = 0; k < kFreezeKinds; ++k) {
        if (o.freezeAt[k] >= 0)
            waves.push_back({o.freezeAt[k], WaveKind::Freeze, k});
    }
    if (!o.nodeKillCommand.isEmpty())
        waves.push_back({o.nodeKillAt, WaveKind::NodeKill});
    if (!o.nodeRejoinCommand.isEmpty())
        waves.push_back({o.nodeRejoinAt, WaveKind::NodeRejoin});
    if (!o.nodeIsolateCommand.isEmpty())
        waves.push_back({o.nodeIsolateAt, WaveKind::NodeIsolate});
    if (!o.nodePauseCommand.isEmpty())
        waves.push_back({o.nodePauseAt, WaveKind::NodePause});
    std::stable_sort(waves.begin(), waves.end(), [](const Wave& a, const Wave& b) { return a.at < b.at; });
    return waves;
}

QString waveName(const Wave& wave)
{
    switch (wave.kind) {
    case WaveKind::Kill:
        return QStringLiteral("counters' connections killed");
    case WaveKind::Restart:
        return QStringLiteral("server restarted");
    case WaveKind::Freeze:
        return QStringLiteral("a counter stopped %1").arg(QLatin1String(freezeName(kFreezeKindsInOrder[wave.freeze])));
    case WaveKind::NodeKill:
        return QStringLiteral("node stopped at once");
    case WaveKind::NodeRejoin:
        return QStringLiteral("stopped node rejoined");
    case WaveKind::NodeIsolate:
        return QStringLiteral("node cut off from the others");
    case WaveKind::NodePause:
        return QStringLiteral("node paused");
    }
    return {};
}

// The operation after which a wave is due.
qint64 waveDue(const Wave& wave, const Options& o)
{
    return qint64(wave.at * double(o.operations));
}

// Counters may start operations up to a little past the next wave's due point, so that the
// wave finds them inside their operations; past it they wait for the wave to begin.
void openGate(Shared& shared, size_t next)
{
    const Disruption& d = shared.disruption;
    shared.disruption.gate = next < d.plan.size()
        ? waveDue(d.plan[next], shared.options) + std::max(1, shared.options.terminals)
        : std::numeric_limits<qint64>::max();
}

void disrupt(const ConnectionSettings& settings, Shared& shared, const std::atomic<bool>& finished)
{
    const Options& o = shared.options;
    Disruption& d = shared.disruption;
    const std::vector<Wave>& waves = d.plan;

    const std::vector<ConnectionSettings> servers = serversOf(settings, o);
    Db admin;
    admin.open(adminSettings(settings));
    std::vector<std::thread> watchers;
    for (size_t w = 0; w < waves.size(); ++w) {
        const Wave& wave = waves[w];
        WaveRecord& record = d.records[w];
        const qint64 due = waveDue(wave, o);
        while (!finished && shared.started < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (finished)
            break;
        record.atOperation = shared.started.load();
        record.begun = shared.secondsSince(Clock::now());
        d.current = int(w);
        if (wave.kind == WaveKind::Freeze) {
            // Not a lost connection for anybody: the other counters only wait. Each stop is
            // watched on a connection of its own, so that a later stop need not wait for an
            // earlier one to be released. Its own figures are the stop's (when it took hold and
            // when the server let it go); here it is asked for.
            Freeze& f = shared.freezes[wave.freeze];
            watchers.emplace_back([&settings, &shared, &f, &finished, &record] {
                try {
                    Db watcher;
                    watcher.open(settings);
                    freezeCounter(watcher, shared, f, finished);
                } catch (const DbError& error) {
                    const std::lock_guard lock(shared.freezeMutex);
                    shared.disruption.notes << QStringLiteral("watching the stopped counter failed: %1").arg(error.text());
                }
                record.ended = shared.secondsSince(Clock::now());
            });
            openGate(shared, w + 1);
            continue;
        }
        openGate(shared, w + 1);
        if (wave.kind == WaveKind::NodeRejoin) {
            // Not a disruption for any counter: the node comes back while they work on the
            // others, and none of them is sent to it until its own connection is lost.
            const qint64 at = shared.started;
            if (d.nodeKilled) {
                d.nodeRejoined = runNodeCommand(o.nodeRejoinCommand, QStringLiteral("node rejoined and synced"), d);
                const auto whole = watchCluster(servers, o.nodes.size(), o.syncSeconds, wholeIn);
                if (!whole.first)
                    record.unseen = QStringLiteral("the cluster was not seen whole again within %1 s (%2)")
                                        .arg(o.syncSeconds)
                                        .arg(whole.second);
            } else {
                d.notes << QStringLiteral("no node to rejoin");
                record.unseen = QStringLiteral("no node had been stopped");
            }
            record.ended = shared.secondsSince(Clock::now());
            const std::lock_guard lock(shared.freezeMutex);
            d.notes.last().prepend(QStringLiteral("at operation %1: ").arg(at));
            continue;
        }
        if (wave.kind == WaveKind::NodeKill) {
            // Each node's conflict figures start again with its server: those it had go in now.
            d.statusBeforeNodeKill.clear();
            for (const ConnectionSettings& server : servers)
                d.statusBeforeNodeKill.push_back(conflictFigures(nodeStatus(server)));
            d.nodeKilledAt = Clock::now();
        }
        d.underway = true;
        try {
            if (wave.kind == WaveKind::Restart) {
                record.unseen = restartServer(admin, o.restartCommand, d);
            } else if (wave.kind == WaveKind::NodeIsolate) {
                record.unseen = holdNodeOut(o.nodeIsolateCommand, o.nodeReconnectCommand, o.nodeIsolateSeconds,
                                            QStringLiteral("node cut off from the others"), servers, o.nodes.size(),
                                            o.syncSeconds, d);
            } else if (wave.kind == WaveKind::NodePause) {
                record.unseen = holdNodeOut(o.nodePauseCommand, o.nodeResumeCommand, o.nodePauseSeconds,
                                            QStringLiteral("node paused"), servers, o.nodes.size(), o.syncSeconds, d);
            } else if (wave.kind == WaveKind::NodeKill) {
                // Rejoined later whenever the command ran, seen gone or not: a node is never left down.
                d.nodeKilled = runNodeCommand(o.nodeKillCommand, QStringLiteral("node stopped at once"), d);
                const auto gone = watchCluster(servers, o.nodes.size(), kSeenGoneSeconds, nodeOutIn);
                if (!gone.first)
                    record.unseen = QStringLiteral("no node was seen gone within %1 s (%2)").arg(kSeenGoneSeconds).arg(gone.second);
            } else {
                const int before = d.killed;
                killConnections(servers, o.databases, o.killShare, d);
                if (d.killed == before)
                    record.unseen = QStringLiteral("no counter's connection was ended");
            }
        } catch (const DbError& error) {
            d.notes << QStringLiteral("disruption failed: %1").arg(error.text());
            record.unseen = QStringLiteral("it failed: %1").arg(error.text());
        }
        record.ended = shared.secondsSince(Clock::now());
        {
            const std::lock_guard lock(shared.freezeMutex);
            d.notes.last().prepend(QStringLiteral("at operation %1: ").arg(shared.started.load()));
        }
        d.underway = false;
        ++d.ended;
    }
    // Whatever did not come, the counters are never held for it.
    openGate(shared, waves.size());
    for (std::thread& watcher : watchers)
        watcher.join();
    // A node stopped is never left down, also when the run ended before its turn came.
    if (d.nodeKilled && !d.nodeRejoined && !o.nodeRejoinCommand.isEmpty()) {
        d.nodeRejoined = runNodeCommand(o.nodeRejoinCommand, QStringLiteral("node rejoined after the run"), d);
    }
}

double percentile(std::vector<double>& values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

QString latencyColumns(std::vector<double>& values)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(percentile(values, 0.5), 8, 'f', 1)
        .arg(percentile(values, 0.9), 8, 'f', 1)
        .arg(percentile(values, 0.99), 8, 'f', 1)
        .arg(values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()), 8, 'f', 1);
}

LoadRound readRound(Db& db, qint64 wanted)
{
    LoadRound round;
    const DbRow control = db.queryOne(QStringLiteral("select fsubcode, fcountype, FUnivCode from control"));
    round.univCode = control.value(QStringLiteral("FUnivCode")).trimmed();
    round.subCode = control.value(QStringLiteral("fsubcode"));
    round.counType = control.value(QStringLiteral("fcountype"));
    round.place = QStringLiteral("Orlev");
    RegistrationStore store(db);
    round.window = store.rankWindow().value_or(RankWindow{QStringLiteral("0"), QStringLiteral("99999")});
    for (const DbRow& row : db.query(QStringLiteral("select fbankcode, fbankname from masbank order by fbankcode"))) {
        const Bank bank{row.value(QStringLiteral("fbankcode")), row.value(QStringLiteral("fbankname"))};
        if (bank.code == QLatin1String("UPI"))
            round.upiBank = bank;
        else if (round.bank.code.isEmpty())
            round.bank = bank;
    }
    if (round.upiBank.code.isEmpty())
        round.upiBank = round.bank;
    bool found = false;
    const DbRow scarce = db.queryOne(QStringLiteral("select fsubcode, fshift from seatmatrix where fmainsub = ? and fquota = 'GEN'"
                                                    " and fcatcode = 'GM' and freserve = 'G' and fpendseats > 0"
                                                    " order by fpendseats, fsubcode, fcollcode limit 1"),
                                     {round.subCode}, &found);
    if (found) {
        round.scarceBranch = scarce.value(QStringLiteral("fsubcode"));
        round.scarceShift = scarce.value(QStringLiteral("fshift"));
    }
    // Candidates nobody has touched yet, so that every row the check finds was filed here.
    const DbRows rows = db.query(
        QStringLiteral("select s.app_no, s.fexamregno, s.frank from student s where s.fsubcode = ?"
                       " and ifnull(s.frank,'') <> '' and s.frank between ? and ?"
                       " and ifnull(s.fregister,'') <> 'T' and ifnull(s.fverify,'') <> 'T'"
                       " and ifnull(s.fsuspend,'') <> 'T' and ifnull(s.fcollcode,'') = '' and s.fjeeper is null"
                       " and not exists (select 1 from seatallot a where a.fappno = s.app_no and a.fexamregno = s.fexamregno)"
                       " and not exists (select 1 from studfee f where f.fappno = s.app_no and f.fexamregno = s.fexamregno)"
                       " and not exists (select 1 from studdoc d where d.fappno = s.app_no and d.fexamregno = s.fexamregno)"
                       " order by s.app_no limit ?"),
        {round.subCode, round.window.lowest, round.window.highest, wanted});
    for (const DbRow& row : rows)
        round.candidates.push_back({row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno")),
                                    row.value(QStringLiteral("frank"))});
    return round;
}

Options readOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated counters register, verify and seat candidates at once; TERMINALS and OPERATIONS size the run."));
    parser.addHelpOption();
    const QCommandLineOption restartCommand(QStringLiteral("restart-command"),
                                            QStringLiteral("Shell command that restarts the database server midway."),
                                            QStringLiteral("command"));
    const QCommandLineOption restartAt(QStringLiteral("restart-at"),
                                       QStringLiteral("Share of the operations after which the server restarts (0.67)."),
                                       QStringLiteral("share"));
    const QCommandLineOption killAt(QStringLiteral("kill-at"),
                                    QStringLiteral("Share of the operations after which connections are killed (0.33)."),
                                    QStringLiteral("share"));
    const QCommandLineOption killShare(QStringLiteral("kill-share"),
                                       QStringLiteral("Share of the counters whose connection is killed (0.5; 0: none)."),
                                       QStringLiteral("share"));
    const QCommandLineOption timeLimit(QStringLiteral("time-limit"),
                                       QStringLiteral("Seconds after which no operation starts (900)."),
                                       QStringLiteral("seconds"));
    const QCommandLineOption contested(QStringLiteral("contested"),
                                       QStringLiteral("Per hundred operations, those on a candidate several counters take up at once (25)."),
                                       QStringLiteral("percent"));
    std::vector<QCommandLineOption> freezes;
    for (size_t k = 0; k < kFreezeKinds; ++k)
        freezes.emplace_back(QLatin1String(kFreezeOptions[k]),
                             QStringLiteral("Share of the operations after which a counter stops %1.")
                                 .arg(QLatin1String(freezeName(kFreezeKindsInOrder[k]))),
                             QStringLiteral("share"));
    const QCommandLineOption freezeIdle(QStringLiteral("freeze-idle-timeout"),
                                        QStringLiteral("Seconds: the stopped counter's session sets the server's idle transaction time-outs itself."),
                                        QStringLiteral("seconds"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("A further database the counters work in, as a round of its own (repeatable)."),
                                      QStringLiteral("name"));
    const QCommandLineOption node(QStringLiteral("node"),
                                  QStringLiteral("host:port of a node of the cluster, in order (repeatable); the counters are spread over them."),
                                  QStringLiteral("address"));
    const QCommandLineOption spread(QStringLiteral("spread"),
                                    QStringLiteral("rotate (counter k starts at node k mod n) or one (every counter starts at the first node)."),
                                    QStringLiteral("how"));
    const QCommandLineOption nodeKillCommand(QStringLiteral("node-kill-command"),
                                             QStringLiteral("Shell command that stops a node of the cluster at once."),
                                             QStringLiteral("command"));
    const QCommandLineOption nodeKillAt(QStringLiteral("node-kill-at"),
                                        QStringLiteral("Share of the operations after which the node stops (0.33)."),
                                        QStringLiteral("share"));
    const QCommandLineOption nodeRejoinCommand(QStringLiteral("node-rejoin-command"),
                                               QStringLiteral("Shell command that starts the stopped node again and waits until it is synced."),
                                               QStringLiteral("command"));
    const QCommandLineOption nodeRejoinAt(QStringLiteral("node-rejoin-at"),
                                          QStringLiteral("Share of the operations after which the node rejoins (0.67)."),
                                          QStringLiteral("share"));
    const QCommandLineOption nodeIsolateCommand(QStringLiteral("node-isolate-command"),
                                                QStringLiteral("Shell command that cuts a node off from the others (it keeps running)."),
                                                QStringLiteral("command"));
    const QCommandLineOption nodeReconnectCommand(QStringLiteral("node-reconnect-command"),
                                                  QStringLiteral("Shell command that lets the cut-off node back and waits until it is synced."),
                                                  QStringLiteral("command"));
    const QCommandLineOption nodeIsolateAt(QStringLiteral("node-isolate-at"),
                                           QStringLiteral("Share of the operations after which the node is cut off (0.1)."),
                                           QStringLiteral("share"));
    const QCommandLineOption nodeIsolateFor(QStringLiteral("node-isolate-for"),
                                            QStringLiteral("Seconds the node stays cut off (10)."), QStringLiteral("seconds"));
    const QCommandLineOption nodePauseCommand(QStringLiteral("node-pause-command"),
                                              QStringLiteral("Shell command that pauses a node's server process."),
                                              QStringLiteral("command"));
    const QCommandLineOption nodeResumeCommand(QStringLiteral("node-resume-command"),
                                               QStringLiteral("Shell command that lets the paused node run again and waits until it is synced."),
                                               QStringLiteral("command"));
    const QCommandLineOption nodePauseAt(QStringLiteral("node-pause-at"),
                                         QStringLiteral("Share of the operations after which the node is paused (0.8)."),
                                         QStringLiteral("share"));
    const QCommandLineOption nodePauseFor(QStringLiteral("node-pause-for"),
                                          QStringLiteral("Seconds the node stays paused (25: past the counters' read time-out)."),
                                          QStringLiteral("seconds"));
    const QCommandLineOption syncSeconds(QStringLiteral("sync-seconds"),
                                         QStringLiteral("Seconds the nodes may take to agree after the run (180)."),
                                         QStringLiteral("seconds"));
    parser.addOptions({restartCommand, restartAt, killAt, killShare, contested, timeLimit, freezeIdle, database, node,
                       spread, nodeKillCommand, nodeKillAt, nodeRejoinCommand, nodeRejoinAt, nodeIsolateCommand,
                       nodeReconnectCommand, nodeIsolateAt, nodeIsolateFor, nodePauseCommand, nodeResumeCommand,
                       nodePauseAt, nodePauseFor, syncSeconds});
    for (const QCommandLineOption& option : freezes)
        parser.addOption(option);
    parser.process(app);

    // A value that cannot be read is refused with its option's name, never taken for another.
    const auto refuse = [](const QString& text) {
        print(QStringLiteral("counsel-load: %1").arg(text));
        std::exit(2);
    };
    const auto share = [&](const QCommandLineOption& option) {
        bool ok = false;
        const double value = parser.value(option).toDouble(&ok);
        if (!ok || value < 0 || value > 1)
            refuse(QStringLiteral("--%1 takes a share of the operations from 0 to 1, not \"%2\"")
                       .arg(option.names().constFirst(), parser.value(option)));
        return value;
    };
    const auto whole = [&](const QCommandLineOption& option) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0)
            refuse(QStringLiteral("--%1 takes a whole number, not \"%2\"").arg(option.names().constFirst(), parser.value(option)));
        return value;
    };
    Options o;
    if (const int n = qEnvironmentVariableIntValue("TERMINALS"); n > 0)
        o.terminals = n;
    if (const qint64 n = qEnvironmentVariable("OPERATIONS").toLongLong(); n > 0)
        o.operations = n;
    o.restartCommand = parser.value(restartCommand);
    if (parser.isSet(restartAt))
        o.restartAt = share(restartAt);
    if (parser.isSet(killAt))
        o.killAt = share(killAt);
    if (parser.isSet(killShare))
        o.killShare = share(killShare);
    if (parser.isSet(timeLimit))
        o.timeLimitSeconds = std::max(1, whole(timeLimit));
    if (parser.isSet(contested))
        o.contestedPercent = std::clamp(whole(contested), 0, 100);
    for (size_t k = 0; k < kFreezeKinds; ++k) {
        if (parser.isSet(freezes[k]))
            o.freezeAt[k] = share(freezes[k]);
    }
    if (parser.isSet(freezeIdle))
        o.freezeIdleTimeout = whole(freezeIdle);
    o.pace = std::max(0.0, qEnvironmentVariable("LOAD_PACE").toDouble());
    o.databases = parser.values(database);
    for (const QString& address : parser.values(node)) {
        const std::optional<Node> parsed = parseNode(address);
        if (!parsed) {
            print(QStringLiteral("counsel-load: --node takes host:port, not %1").arg(address));
            std::exit(2);
        }
        o.nodes.push_back(*parsed);
    }
    if (parser.isSet(spread)) {
        const QString how = parser.value(spread);
        if (how != QLatin1String("rotate") && how != QLatin1String("one")) {
            print(QStringLiteral("counsel-load: --spread takes rotate or one"));
            std::exit(2);
        }
        o.spreadOne = how == QLatin1String("one");
    }
    o.nodeKillCommand = parser.value(nodeKillCommand);
    if (parser.isSet(nodeKillAt))
        o.nodeKillAt = share(nodeKillAt);
    o.nodeRejoinCommand = parser.value(nodeRejoinCommand);
    if (parser.isSet(nodeRejoinAt))
        o.nodeRejoinAt = share(nodeRejoinAt);
    o.nodeIsolateCommand = parser.value(nodeIsolateCommand);
    o.nodeReconnectCommand = parser.value(nodeReconnectCommand);
    if (parser.isSet(nodeIsolateAt))
        o.nodeIsolateAt = share(nodeIsolateAt);
    if (parser.isSet(nodeIsolateFor))
        o.nodeIsolateSeconds = whole(nodeIsolateFor);
    o.nodePauseCommand = parser.value(nodePauseCommand);
    o.nodeResumeCommand = parser.value(nodeResumeCommand);
    if (parser.isSet(nodePauseAt))
        o.nodePauseAt = share(nodePauseAt);
    if (parser.isSet(nodePauseFor))
        o.nodePauseSeconds = whole(nodePauseFor);
    if (parser.isSet(syncSeconds))
        o.syncSeconds = std::max(1, whole(syncSeconds));
    // A node taken out is always let back: a command to take it out needs the one to bring it back.
    if (!o.nodeIsolateCommand.isEmpty() && o.nodeReconnectCommand.isEmpty())
        refuse(QStringLiteral("--node-isolate-command needs --node-reconnect-command"));
    if (!o.nodePauseCommand.isEmpty() && o.nodeResumeCommand.isEmpty())
        refuse(QStringLiteral("--node-pause-command needs --node-resume-command"));
    return o;
}

} // namespace

// Under the numbering per college and centre a pair's first receipt follows its highest one, or
// is the university's fixed first number. Every pair without either gets a highest number here,
// on a cancelled record of its own that no candidate holds, so that every college of the round
// takes receipts; pairs lie 100,000 numbers apart, far above the fixed first numbers.
constexpr auto kCollegesAndCentres =
    "select c.fcollcode, p.fregplace from college c,"
    " (select distinct fregplace from seatallot where ifnull(fregplace,'') <> '') p order by c.fcollcode, p.fregplace";
constexpr auto kPairHighest =
    "select count(*) as n from seatallot where fcollcode = ? and fregplace = ? and ifnull(frecno,'') <> ''";
constexpr auto kSeedRecord =
    "insert into seatallot(fappno, fexamregno, fmainsub, fcountype, fregplace, fcollcode, frecno, frecdate,"
    " fcanceldate, fcanceluser, fcancelremarks) values (?, ?, ?, ?, ?, ?, ?, now(), now(), 'LOAD', 'RECEIPT NUMBERING')";
constexpr qint64 kPairSpan = 100000;

qint64 seedReceiptNumbers(Db& db, const LoadRound& round)
{
    if (round.univCode != QLatin1String("049"))
        return 0;
    qint64 seeded = 0;
    Db::Transaction tx(db);
    qint64 pair = 0;
    for (const DbRow& row : db.query(QLatin1String(kCollegesAndCentres))) {
        ++pair;
        const QString college = row.value(QStringLiteral("fcollcode"));
        const QString centre = row.value(QStringLiteral("fregplace"));
        if (FeeStore(db).receiptStartNumber(centre, college))
            continue;
        if (db.queryOne(QLatin1String(kPairHighest), {college, centre}).value(QStringLiteral("n")).toLongLong() > 0)
            continue;
        db.exec(QLatin1String(kSeedRecord), {QStringLiteral("SEED%1").arg(pair), QStringLiteral("SEED%1").arg(pair),
                                             round.subCode, round.counType, centre, college,
                                             QString::number(pair * kPairSpan)});
        ++seeded;
    }
    tx.commit();
    return seeded;
}

struct Span {
    double begun;
    double ended;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options = readOptions(app);
    // A setting that cannot be taken (a port that is no number, a file that cannot be read)
    // ends the run with its message, as it stops the client.
    ConnectionSettings settings;
    try {
        settings = Settings::load().connection;
    } catch (const SettingsError& error) {
        print(QStringLiteral("counsel-load: %1").arg(error.message()));
        return 2;
    }
    options.databases.prepend(settings.database);

    // LOAD_CHECK_SECONDS: the longest one statement of the check may take (600 s); the round's
    // own reads before the run (its candidates nobody has touched, its open seats) get as long.
    const int checkSeconds = qEnvironmentVariableIsSet("LOAD_CHECK_SECONDS")
        ? std::max(1, qEnvironmentVariableIntValue("LOAD_CHECK_SECONDS"))
        : kCheckSeconds;
    // Each database is a round of its own; the counters are dealt out to them in turn.
    std::vector<std::unique_ptr<RoundRun>> runs;
    const int perRound = std::max(1, options.terminals / int(options.databases.size()));
    for (const QString& database : options.databases) {
        auto run = std::make_unique<RoundRun>();
        run->settings = settings;
        run->settings.database = database;
        const qint64 terminalsHere = perRound + 1;
        const qint64 operationsHere = options.operations * terminalsHere / options.terminals + terminalsHere;
        try {
            ConnectionSettings setup = run->settings;
            setup.readTimeoutSeconds = checkSeconds;
            Db db;
            db.open(setup);
            run->round = readRound(db, operationsHere + terminalsHere);
            run->round.database = database;
            run->seating = seatingAtStart(db, run->round.subCode);
            const qint64 seeded = seedReceiptNumbers(db, run->round);
            if (seeded > 0)
                print(QStringLiteral("counsel-load: %1: receipts numbered per college and centre; %2 pairs given a first number")
                          .arg(database)
                          .arg(seeded));
        } catch (const DbError& error) {
            print(QStringLiteral("counsel-load: cannot read the round of %1: %2").arg(database, error.text()));
            return 2;
        }
        if (run->round.candidates.size() < 2) {
            print(QStringLiteral("counsel-load: %1 has too few candidates nobody has registered yet").arg(database));
            return 2;
        }
        // The contested candidates come first; the rest are dealt out to the counters.
        const size_t contestedCount = std::clamp<size_t>(
            size_t(operationsHere * options.contestedPercent / 100 / kRacers) + 1, 1, run->round.candidates.size() / 2);
        for (size_t i = 0; i < contestedCount; ++i)
            run->contested.push_back(int(i));
        runs.push_back(std::move(run));
    }

    std::vector<std::unique_ptr<Terminal>> terminals;
    std::vector<RoundRun*> runOf;
    std::vector<std::vector<int>> own(size_t(options.terminals));
    try {
        for (int i = 0; i < options.terminals; ++i) {
            RoundRun& run = *runs[size_t(i) % runs.size()];
            runOf.push_back(&run);
            terminals.push_back(std::make_unique<Terminal>(i + 1, run.round, counterSettings(run.settings, options.nodes, options.spreadOne, size_t(i))));
        }
    } catch (const DbError& error) {
        print(QStringLiteral("counsel-load: terminal %1 cannot connect: %2").arg(terminals.size() + 1).arg(error.text()));
        return 2;
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<size_t> here;
        for (size_t i = r; i < terminals.size(); i += runs.size())
            here.push_back(i);
        const RoundRun& run = *runs[r];
        for (size_t i = run.contested.size(); i < run.round.candidates.size() && !here.empty(); ++i)
            own[here[(i - run.contested.size()) % here.size()]].push_back(int(i));
    }

    print(QStringLiteral("counsel-load: %1 terminals, %2 operations%3")
              .arg(options.terminals)
              .arg(options.operations)
              .arg(options.pace > 0 ? QStringLiteral(", paced at %1 operations per counter per second").arg(options.pace)
                                    : QStringLiteral(", closed loop")));
    for (const auto& run : runs)
        print(QStringLiteral("  %1 (receipts %2): %3 candidates, %4 contested by %5 terminals at once")
                  .arg(run->round.database,
                       run->round.univCode == QLatin1String("049") ? QStringLiteral("per college and centre")
                                                                  : QStringLiteral("from the counter"))
                  .arg(run->round.candidates.size())
                  .arg(run->contested.size())
                  .arg(kRacers));

    const std::vector<ConnectionSettings> servers = serversOf(settings, options);
    if (options.cluster()) {
        std::vector<int> startingAt(options.nodes.size(), 0);
        for (size_t i = 0; i < terminals.size(); ++i)
            ++startingAt[firstNodeOf(options.nodes.size(), options.spreadOne, i)];
        QStringList spread;
        for (size_t n = 0; n < options.nodes.size(); ++n)
            spread << QStringLiteral("node %1 (%2): %3").arg(n + 1).arg(options.nodes[n].address()).arg(startingAt[n]);
        print(QStringLiteral("  cluster of %1 nodes; counters starting at %2; each follows to the next node when its own is lost")
                  .arg(options.nodes.size())
                  .arg(spread.join(QStringLiteral(", "))));
    }
    std::vector<ConflictFigures> statusAtStart;
    for (const ConnectionSettings& server : servers)
        statusAtStart.push_back(conflictFigures(nodeStatus(server)));
    std::vector<TerminalLog> logs(terminals.size());

    Shared shared{options};
    // Whatever the stopped write had done, the server ends it within the idle time-out of any
    // transaction: the database layer never lets the one for transactions that wrote be longer.
    shared.freezeBoundSeconds = (options.freezeIdleTimeout > 0 ? options.freezeIdleTimeout : settings.idleAnyTransactionTimeoutSeconds)
        + settings.effectiveLockWaitSeconds();
    for (size_t k = 0; k < kFreezeKinds; ++k) {
        shared.freezes[k].at = kFreezeKindsInOrder[k];
        shared.freezes[k].point = freezePoint(kFreezeKindsInOrder[k]);
    }
    // Only a run with stops watches the counters' statements: the others measure the stores alone.
    for (size_t i = 0; options.freezing() && i < terminals.size(); ++i)
        watchForStops(*terminals[i], *runOf[i], shared, logs[i]);
    std::atomic<bool> finished = false;
    shared.begun = Clock::now();
    const auto begun = shared.begun;
    const auto deadline = begun + std::chrono::seconds(options.timeLimitSeconds);
    shared.disruption.plan = plannedWaves(options);
    if (shared.disruption.plan.size() > size_t(Disruption::kWaves)) {
        print(QStringLiteral("counsel-load: at most %1 disruptions in one run").arg(Disruption::kWaves));
        return 2;
    }
    openGate(shared, 0);
    std::thread disruptor([&] {
        try {
            disrupt(settings, shared, finished);
        } catch (const DbError& error) {
            shared.disruption.notes << QStringLiteral("disruption failed: %1").arg(error.text());
        }
        // The counters are never held for a disruption that will not come.
        openGate(shared, shared.disruption.plan.size());
    });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < terminals.size(); ++i)
        threads.emplace_back([&, i] { runTerminal(*terminals[i], own[i], *runOf[i], shared, logs[i], deadline); });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    finished = true;
    disruptor.join();

    std::map<const RoundRun*, RunReport> reports;
    for (const auto& run : runs) {
        RunReport& report = reports[run.get()];
        report.counType = run->round.counType;
        report.univCode = run->round.univCode;
        report.candidates = run->round.candidates;
    }
    std::map<QString, RoadStats> roadsMerged;
    std::vector<double> all;
    qint64 expectedNetwork = 0;
    QStringList expectedExamples;
    qint64 uncertain = 0;
    qint64 reconnects = 0;
    qint64 settledSaved = 0;
    qint64 settledNotSaved = 0;
    qint64 neverSettled = 0;
    qint64 run = 0;
    qint64 leftCounters = 0;
    qint64 lockWaitsAroundFreeze = 0;
    qint64 numbersBusyAroundFreeze = 0;
    qint64 deadlocksShown = 0;
    qint64 lockWaitsShown = 0;
    qint64 duplicatesShown = 0;
    qint64 retryFailedShown = 0;
    qint64 receiptsByCollege = 0;
    qint64 receiptsByCounter = 0;
    qint64 seatsGivenBack = 0;
    qint64 seatsKept = 0;
    qint64 surrenders = 0;
    qint64 cutAnswers = 0;
    qint64 verifiedInRun = 0;
    for (size_t i = 0; i < terminals.size(); ++i) {
        RunReport& report = reports[runOf[i]];
        const bool byCollege = runOf[i]->round.univCode == QLatin1String("049");
        for (auto& r : terminals[i]->registrations())
            report.registrations.push_back(std::move(r));
        for (auto& v : terminals[i]->verifications()) {
            verifiedInRun += v.certainty == Certainty::Committed && v.verified ? 1 : 0;
            report.verifications.push_back(std::move(v));
        }
        for (auto& a : terminals[i]->allotments())
            report.allotments.push_back(std::move(a));
        cutAnswers += qint64(terminals[i]->lostAnswers().size());
        for (auto& l : terminals[i]->lostAnswers())
            report.lostAnswers.push_back(std::move(l));
        for (auto& d : terminals[i]->admissions())
            report.admissions.push_back(std::move(d));
        for (auto& c : terminals[i]->cancellations()) {
            if (c.certainty == Certainty::Committed)
                ++(!c.seat ? surrenders : c.keepSeat ? seatsKept : seatsGivenBack);
            report.cancellations.push_back(std::move(c));
        }
        for (auto& f : terminals[i]->feesFiled()) {
            (byCollege ? receiptsByCollege : receiptsByCounter) += f.certainty == Certainty::Committed ? 1 : 0;
            report.fees.push_back(std::move(f));
        }
        TerminalLog& log = logs[i];
        ErrorsShown& e = report.errors;
        e.deadlocks += log.errors.deadlocks;
        e.lockWaits += log.errors.lockWaits;
        e.unexpectedNetwork += log.errors.unexpectedNetwork;
        e.other += log.errors.other;
        for (const QString& x : log.errors.lockExamples)
            e.lockExamples << QStringLiteral("terminal %1, %2").arg(i + 1).arg(x);
        for (const QString& x : log.errors.otherExamples)
            e.otherExamples << QStringLiteral("terminal %1, %2").arg(i + 1).arg(x);
        expectedNetwork += log.expectedNetwork;
        for (const QString& x : log.expectedExamples) {
            if (expectedExamples.size() < 10)
                expectedExamples << QStringLiteral("terminal %1, %2").arg(i + 1).arg(x);
        }
        uncertain += log.uncertain;
        reconnects += log.reconnects;
        settledSaved += log.settledSaved;
        settledNotSaved += log.settledNotSaved;
        neverSettled += qint64(log.unsettled.size());
        run += log.run;
        leftCounters += log.leftCounter ? 1 : 0;
        lockWaitsAroundFreeze += log.lockWaitsAroundFreeze;
        numbersBusyAroundFreeze += log.numbersBusyAroundFreeze;
        deadlocksShown += log.errors.deadlocks;
        lockWaitsShown += log.errors.lockWaits;
        duplicatesShown += log.duplicates;
        retryFailedShown += log.retryFailed;
        for (auto& [name, stats] : log.roads) {
            RoadStats& merged = roadsMerged[name];
            merged.done += stats.done;
            merged.refused += stats.refused;
            merged.invalid += stats.invalid;
            merged.errors += stats.errors;
            merged.milliseconds.insert(merged.milliseconds.end(), stats.milliseconds.begin(), stats.milliseconds.end());
            all.insert(all.end(), stats.milliseconds.begin(), stats.milliseconds.end());
        }
    }

    for (const QString& note : shared.disruption.notes)
        print(QStringLiteral("disruption %1").arg(note));
    // Every disruption the settings name: when it began and ended, and what the counters saw
    // meanwhile. One that never began, or that no counter's operation met, did not happen.
    InvariantResult missed{QStringLiteral("named disruptions that did not happen"), 0, {}};
    {
        std::vector<Span> spans;
        for (const TerminalLog& log : logs) {
            for (const auto& [from, to] : log.spans)
                spans.push_back({from, to});
        }
        const Disruption& d = shared.disruption;
        for (size_t w = 0; w < d.plan.size(); ++w) {
            const Wave& wave = d.plan[w];
            const WaveRecord& record = d.records[w];
            const QString name = waveName(wave);
            const qint64 due = waveDue(wave, options);
            const double begun = record.begun;
            if (begun < 0) {
                print(QStringLiteral("disruption \"%1\" (due after operation %2 of %3): did not happen: the counters had ended at operation %4")
                          .arg(name)
                          .arg(due)
                          .arg(options.operations)
                          .arg(shared.started.load()));
                ++missed.violations;
                missed.examples << name;
                continue;
            }
            const double ended = record.ended >= 0 ? double(record.ended) : seconds;
            qint64 overlapping = 0;
            double longest = 0;
            for (const Span& span : spans) {
                if (span.begun < ended && span.ended > begun) {
                    ++overlapping;
                    longest = std::max(longest, span.ended - span.begun);
                }
            }
            // A stop inside a write has its own figures below; here only whether it came.
            const bool stop = wave.kind == WaveKind::Freeze;
            const bool happened = stop ? shared.freezes[wave.freeze].begun >= 0 : overlapping > 0 && record.unseen.isEmpty();
            print(QStringLiteral("disruption \"%1\": began at %2 s (operation %3, due after %4), ended at %5 s; meanwhile %6 operations of"
                                 " the counters ran, the longest %7 s, and operators were shown %8 lost connections%9")
                      .arg(name)
                      .arg(begun, 0, 'f', 1)
                      .arg(record.atOperation.load())
                      .arg(due)
                      .arg(ended, 0, 'f', 1)
                      .arg(overlapping)
                      .arg(longest, 0, 'f', 2)
                      .arg(d.shown[w].load())
                      .arg(happened ? QString()
                                    : stop ? QStringLiteral("; did not happen: no counter reached the write to stop in")
                                    : !record.unseen.isEmpty()
                                        ? QStringLiteral("; did not happen: %1").arg(record.unseen)
                                        : QStringLiteral("; did not happen: no counter was at work meanwhile")));
            if (!happened && !stop) {
                ++missed.violations;
                missed.examples << name;
            }
        }
    }
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
              .arg(QStringLiteral("road"), -20)
              .arg(QStringLiteral("done"), 7)
              .arg(QStringLiteral("of all"), 7)
              .arg(QStringLiteral("refused"), 8)
              .arg(QStringLiteral("errors"), 7)
              .arg(QStringLiteral("p50 ms"), 8)
              .arg(QStringLiteral("p90 ms"), 8)
              .arg(QStringLiteral("p99 ms"), 8)
              .arg(QStringLiteral("max ms"), 8));
    const double operationsRun = double(std::max<qint64>(1, run));
    for (auto& [name, stats] : roadsMerged)
        print(QStringLiteral("%1 %2 %3 %4 %5 %6")
                  .arg(name, -20)
                  .arg(stats.done, 7)
                  .arg(QStringLiteral("%1%").arg(100.0 * double(stats.done) / operationsRun, 0, 'f', 1), 7)
                  .arg(stats.refused, 8)
                  .arg(stats.errors, 7)
                  .arg(latencyColumns(stats.milliseconds)));
    print(QStringLiteral("%1 %2 %3 %4 %5 %6")
              .arg(QStringLiteral("all operations"), -20)
              .arg(QString(), 7)
              .arg(QString(), 7)
              .arg(QString(), 8)
              .arg(QString(), 7)
              .arg(latencyColumns(all)));

    // What the run committed, by kind, against the share each kind must have.
    std::map<Writes, qint64> committed;
    for (const Road& road : roads()) {
        const auto stats = roadsMerged.find(QLatin1String(road.name));
        if (stats != roadsMerged.end())
            committed[road.writes] += stats->second.done;
    }
    InvariantResult belowFloor{QStringLiteral("kinds of write committed below their share of the operations"), 0, {}};
    for (const Floor& floor : floors()) {
        const double share = 100.0 * double(committed[floor.writes]) / operationsRun;
        if (floor.writes == Writes::Allotment) {
            // Allotments are held to their share of the operations that drew an allotment road
            // on purpose (the run's own count, see kFloors), or to half of what the round could
            // seat where that is less: a run cannot seat more than its open seats, nor more
            // candidates than were waiting or verified.
            qint64 seatsOpen = 0;
            qint64 waiting = 0;
            for (const auto& r : runs) {
                seatsOpen += r->seating.seatsOpen;
                waiting += r->seating.waiting;
            }
            qint64 drawn = 0;
            for (const Road& road : roads()) {
                const auto stats = roadsMerged.find(QLatin1String(road.name));
                if (road.writes == Writes::Allotment && road.sharePercent > 0 && stats != roadsMerged.end())
                    drawn += stats->second.done + stats->second.refused + stats->second.invalid + stats->second.errors;
            }
            // The head is one candidate at a time, served as fast as one allotment commits,
            // however many counters ask for it: the draws that never had a place at it are the
            // hall's queue, not the write path's refusals, and the floor is held against those that
            // had one. How often the counters asked is told beside, so that a run whose counters
            // outpace the head says so.
            qint64 missedTurns = 0;
            for (const auto& r : runs)
                missedTurns += r->round.headTurnsMissed->load();
            print(QStringLiteral("queue head: %1 draws by %2 counters (%3 a second), %4 of them found its %5 places "
                                 "taken for the whole patience and are left out of the floor")
                      .arg(drawn)
                      .arg(options.terminals)
                      .arg(double(drawn) / std::max(0.001, seconds), 0, 'f', 1)
                      .arg(missedTurns)
                      .arg(LoadRound::kHeadRacers));
            drawn = std::max<qint64>(0, drawn - missedTurns);
            const AllotmentFloor least = allotmentFloor(drawn, floor.percent, seatsOpen, waiting + verifiedInRun);
            print(QStringLiteral("%1 committed: %2 (%3% of the operations); at least %4: %5")
                      .arg(QLatin1String(floor.name))
                      .arg(committed[floor.writes])
                      .arg(share, 0, 'f', 1)
                      .arg(least.least)
                      .arg(least.byRound
                               ? QStringLiteral("half of what the round could seat (%1 seats open at the start, %2 candidates"
                                                " waiting for a seat then and %3 verified in the run)")
                                     .arg(seatsOpen)
                                     .arg(waiting)
                                     .arg(verifiedInRun)
                               : QStringLiteral("%1% of the %2 operations that drew the queue head and had a place at it")
                                     .arg(floor.percent)
                                     .arg(drawn)));
            if (committed[floor.writes] < least.least) {
                ++belowFloor.violations;
                belowFloor.examples << QStringLiteral("%1: %2 of at least %3").arg(QLatin1String(floor.name)).arg(committed[floor.writes]).arg(least.least);
            }
            continue;
        }
        print(QStringLiteral("%1 committed: %2 (%3% of the operations; at least %4%)")
                  .arg(QLatin1String(floor.name))
                  .arg(committed[floor.writes])
                  .arg(share, 0, 'f', 1)
                  .arg(floor.percent));
        if (share < floor.percent) {
            ++belowFloor.violations;
            belowFloor.examples << QStringLiteral("%1: %2%").arg(QLatin1String(floor.name)).arg(share, 0, 'f', 1);
        }
    }
    print(QStringLiteral("receipts committed: %1 from the counter, %2 per college and centre")
              .arg(receiptsByCounter)
              .arg(receiptsByCollege));
    print(QStringLiteral("cancellations committed: %1 seats given back, %2 kept for the session end, %3 surrenders")
              .arg(seatsGivenBack)
              .arg(seatsKept)
              .arg(surrenders));
    print(QStringLiteral("throughput: %1 operations/s (%2 operations in %3 s)")
              .arg(double(all.size()) / seconds, 0, 'f', 1)
              .arg(all.size())
              .arg(seconds, 0, 'f', 2));
    print(QStringLiteral("lost connections shown during a disruption: %1; commits left unanswered: %2; reconnects: %3")
              .arg(expectedNetwork)
              .arg(uncertain)
              .arg(reconnects));
    for (const QString& x : expectedExamples)
        print(QStringLiteral("    %1").arg(x));
    print(QStringLiteral("writes whose COMMIT's fate was left to a later reconnect: %1 found saved (counted committed), "
                         "%2 found not saved, %3 never looked up")
              .arg(settledSaved)
              .arg(settledNotSaved)
              .arg(neverSettled));
    print(QStringLiteral("COMMIT answers cut on purpose, each report held against the database: %1").arg(cutAnswers));

    // A stopped counter may hold its rows until the server ends its idle transaction; every other
    // counter's operation then waits at most that long plus one lock wait.
    InvariantResult freezeBound{QStringLiteral("stopped counters that held the others longer than the idle time-out plus one lock wait"), 0, {}};
    InvariantResult freezeMissed{QStringLiteral("stops that never took hold"), 0, {}};
    const bool freezing = options.freezing();
    if (freezing) {
        const int idle = options.freezeIdleTimeout > 0 ? options.freezeIdleTimeout : settings.idleAnyTransactionTimeoutSeconds;
        const double bound = double(idle + settings.effectiveLockWaitSeconds());
        std::vector<Span> spans;
        for (const TerminalLog& log : logs) {
            for (const auto& [from, to] : log.spans)
                spans.push_back({from, to});
        }
        double longestOverall = 0;
        for (size_t k = 0; k < kFreezeKinds; ++k) {
            const Freeze& f = shared.freezes[k];
            if (options.freezeAt[k] < 0)
                continue;
            if (f.begun < 0) {
                print(QStringLiteral("stop %1: never taken up (nothing to stop on before the run ended)").arg(QLatin1String(freezeName(f.at))));
                ++freezeMissed.violations;
                freezeMissed.examples << QLatin1String(freezeName(f.at));
                continue;
            }
            const double until = f.ended >= 0 ? f.ended : seconds;
            double longest = 0;
            qint64 overlapping = 0;
            for (const Span& span : spans) {
                if (span.begun < until && span.ended > f.begun) {
                    ++overlapping;
                    longest = std::max(longest, span.ended - span.begun);
                }
            }
            longestOverall = std::max(longestOverall, longest);
            print(QStringLiteral("stop %1: counter %2 (%3) at operation %4, %5; %6 operations of other counters overlapped it, the longest took %7 s")
                      .arg(QLatin1String(freezeName(f.at)))
                      .arg(f.terminal.load())
                      .arg(f.database)
                      .arg(f.operation)
                      .arg(f.ended >= 0 ? QStringLiteral("the server ended its session after %1 s").arg(f.ended - f.begun, 0, 'f', 1)
                                        : QStringLiteral("the server had not ended its session %1 s after the stop")
                                              .arg(shared.freezeBoundSeconds + kStopWatchMarginSeconds))
                      .arg(overlapping)
                      .arg(longest, 0, 'f', 2));
            if (f.ended < 0 || longest > bound) {
                ++freezeBound.violations;
                freezeBound.examples << QStringLiteral("%1: %2").arg(QLatin1String(freezeName(f.at)),
                                                                     f.ended < 0 ? QStringLiteral("never released")
                                                                                 : QStringLiteral("%1 s").arg(longest, 0, 'f', 2));
            }
        }
        print(QStringLiteral("lock waits shown while a stopped counter held its rows: %1 (%2 as another terminal completing"
                             " an allotment or a fee)")
                  .arg(lockWaitsAroundFreeze)
                  .arg(numbersBusyAroundFreeze));
        print(QStringLiteral("bound: idle time-out %1 s + lock wait %2 s = %3 s; longest wait %4 s: %5")
                  .arg(idle)
                  .arg(settings.effectiveLockWaitSeconds())
                  .arg(bound, 0, 'f', 0)
                  .arg(longestOverall, 0, 'f', 2)
                  .arg(freezeBound.violations == 0 ? QStringLiteral("held") : QStringLiteral("NOT held")));
    }

    // On a cluster every node must hold the same, so every node is checked; each invariant counts
    // the most any node showed. The nodes first settle: every write applied everywhere.
    std::vector<InvariantResult> results;
    std::vector<InvariantResult> clusterResults;
    if (options.cluster()) {
        const SyncOutcome sync = waitForSync(servers, options.syncSeconds);
        print(QStringLiteral("nodes %1 after %2 s: %3")
                  .arg(sync.synced ? QStringLiteral("synced") : QStringLiteral("NOT synced"))
                  .arg(sync.seconds, 0, 'f', 1)
                  .arg(sync.states.join(QStringLiteral("; "))));
        clusterResults.push_back({QStringLiteral("nodes not synced on the same last write after the run"),
                                  sync.synced ? 0 : 1, sync.synced ? QStringList() : sync.states});
    }
    {
        const Disruption& d = shared.disruption;
        const double sinceStop = d.nodeKilled ? std::chrono::duration<double>(Clock::now() - d.nodeKilledAt).count() : 0;
        qint64 conflicts = 0;
        QStringList onNodes;
        for (size_t n = 0; n < servers.size(); ++n) {
            const auto atEnd = conflictFigures(nodeStatus(servers[n]));
            const ConflictFigures before = n < d.statusBeforeNodeKill.size() ? d.statusBeforeNodeKill[n] : ConflictFigures{};
            const qint64 here = conflictsOnNode(statusAtStart[n], before, atEnd, sinceStop);
            conflicts += here;
            onNodes << QStringLiteral("node %1: %2").arg(n + 1).arg(here);
        }
        print(QStringLiteral("conflicts absorbed (deadlocks and certification conflicts the servers reported, run again): %1%2")
                  .arg(conflicts)
                  .arg(options.cluster() ? QStringLiteral(" (%1)").arg(onNodes.join(QStringLiteral(", "))) : QString()));
        print(QStringLiteral("shown to operators: %1 deadlocks or certification conflicts, %2 lock waits, %3 duplicate entries,"
                             " %4 \"Check for Network Connection!!\"")
                  .arg(deadlocksShown)
                  .arg(lockWaitsShown)
                  .arg(duplicatesShown)
                  .arg(retryFailedShown));
    }
    std::vector<std::vector<InvariantResult>> perNode;
    const auto checkBegun = Clock::now();
    for (size_t n = 0; n < servers.size(); ++n) {
        std::vector<InvariantResult> here;
        for (const auto& r : runs) {
            ConnectionSettings on = servers[n];
            on.database = r->settings.database;
            if (!options.cluster())
                on = r->settings;
            // The check reads whole tables of the round: each statement gets the check's own
            // bound, and one that outlasts it is reported as not finished.
            on.readTimeoutSeconds = checkSeconds + kCheckReadMarginSeconds;
            try {
                Db db;
                db.open(on);
                db.exec(QStringLiteral("set session max_statement_time = ?"), {checkSeconds});
                for (InvariantResult& result : checkInvariants(db, reports[r.get()])) {
                    if (runs.size() > 1)
                        result.name = QStringLiteral("[%1] %2").arg(r->settings.database, result.name);
                    here.push_back(std::move(result));
                }
            } catch (const DbError& error) {
                print(QStringLiteral("counsel-load: cannot check the invariants of %1%2: %3")
                          .arg(r->settings.database,
                               options.cluster() ? QStringLiteral(" on node %1").arg(n + 1) : QString(), error.text()));
                here.push_back({QStringLiteral("[%1] invariants checked").arg(r->settings.database), 1, {}});
            }
        }
        perNode.push_back(std::move(here));
    }
    print(QStringLiteral("invariants checked in %1 s (each statement bounded at %2 s)")
              .arg(std::chrono::duration<double>(Clock::now() - checkBegun).count(), 0, 'f', 1)
              .arg(checkSeconds));
    if (options.cluster()) {
        for (size_t n = 0; n < perNode.size(); ++n) {
            const qint64 found = totalViolations(perNode[n]);
            print(QStringLiteral("node %1 (%2): %3 invariants checked, violations %4")
                      .arg(n + 1)
                      .arg(options.nodes[n].address())
                      .arg(perNode[n].size())
                      .arg(found));
            for (const InvariantResult& r : perNode[n]) {
                if (r.violations == 0)
                    continue;
                print(QStringLiteral("  node %1: %2: %3").arg(n + 1).arg(r.name).arg(r.violations));
                for (const QString& e : r.examples)
                    print(QStringLiteral("      %1").arg(e));
            }
        }
    }
    results = mostOnAnyNode(perNode);
    if (options.cluster()) {
        for (const QString& database : options.databases) {
            std::vector<ConnectionSettings> places = servers;
            for (ConnectionSettings& place : places)
                place.database = database;
            qint64 tables = 0;
            clusterResults.push_back(
                compareContents(places, QStringLiteral("[%1] tables whose contents differ between nodes").arg(database), &tables));
            print(QStringLiteral("%1: %2 tables compared on %3 nodes, %4 differ")
                      .arg(database)
                      .arg(tables)
                      .arg(places.size())
                      .arg(clusterResults.back().violations));
        }
    }
    // A run in which a stage never got a write through proves nothing about that stage.
    InvariantResult idle{QStringLiteral("stage roads that committed nothing"), 0, {}};
    qint64 invalid = 0;
    for (const Road& road : roads()) {
        const auto stats = roadsMerged.find(QLatin1String(road.name));
        if (stats != roadsMerged.end())
            invalid += stats->second.invalid;
        if (road.mustCommit && (stats == roadsMerged.end() || stats->second.done == 0)) {
            ++idle.violations;
            idle.examples << QLatin1String(road.name);
        }
    }
    results.push_back(idle);
    results.push_back(missed);
    results.push_back(belowFloor);
    if (freezing) {
        results.push_back(freezeBound);
        results.push_back(freezeMissed);
    }
    results.push_back({QStringLiteral("valid entries the stores refused"), invalid, {}});
    results.push_back({QStringLiteral("counters that lost the server for good"), leftCounters, {}});
    results.push_back({QStringLiteral("operations not run"), options.operations - run, {}});
    if (shared.disruption.restartFailed)
        results.push_back({QStringLiteral("server restarts that failed"), 1, {}});
    if (shared.disruption.nodeCommandFailed)
        results.push_back({QStringLiteral("node stops or rejoins that failed"), 1, {}});
    if (shared.disruption.nodeKilled && !shared.disruption.nodeRejoined)
        results.push_back({QStringLiteral("nodes stopped and not rejoined"), 1, {}});
    for (InvariantResult& r : clusterResults)
        results.push_back(std::move(r));
    for (const InvariantResult& r : results) {
        if (!r.finished) {
            print(QStringLiteral("%1: not finished").arg(r.name));
            for (const QString& e : r.examples)
                print(QStringLiteral("    %1").arg(e));
            continue;
        }
        print(QStringLiteral("%1: %2").arg(r.name).arg(r.violations));
        for (const QString& e : r.examples)
            print(QStringLiteral("    %1").arg(e));
    }
    // A check that did not finish proves nothing either way: the run is not clean, and it says why.
    const qint64 unfinished = unfinishedChecks(results);
    if (unfinished > 0)
        print(QStringLiteral("invariant checks that did not finish within %1 s (LOAD_CHECK_SECONDS): %2").arg(checkSeconds).arg(unfinished));
    const qint64 violations = totalViolations(results);
    print(QStringLiteral("violations: %1").arg(violations));
    return violations == 0 && unfinished == 0 ? 0 : 1;
}
