// counsel-load: many simulated counters register, verify and seat candidates at once through
// the client's own stores, each on its own connection, some on purpose on the same candidates
// and the same last seats, while connections are killed and the server is restarted midway. Afterwards it checks the
// database against what every counter says it committed and prints the throughput; the last
// line reads "violations: N". Sized by TERMINALS and OPERATIONS; run by scripts/load.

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
// How many counters take up each contested candidate at the same moment.
constexpr int kRacers = 4;
// The simulated operator presses Re-Connect until the server answers again, for at most about
// half a minute, and then leaves the counter.
constexpr int kReconnectTries = 150;
constexpr auto kReconnectPause = std::chrono::milliseconds(200);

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

// Shared between the counters and the one who disrupts them.
struct Disruption {
    static constexpr int kWaves = 2;
    std::atomic<bool> underway = false;
    // The wave started last (-1: none yet), and the lost connections operators saw around each.
    std::atomic<int> current = -1;
    std::array<std::atomic<qint64>, kWaves> shown{};
    std::atomic<int> ended = 0;
    std::atomic<int> killed = 0;
    std::atomic<int> restarts = 0;
    std::atomic<bool> restartFailed = false;
    QStringList notes;
};

struct Shared {
    Shared(const Options& o, const std::vector<int>& c) : options(o), contested(c) {}

    const Options& options;
    const std::vector<int>& contested;
    std::atomic<qint64> nextOperation = 1;
    std::atomic<qint64> started = 0;
    std::atomic<qint64> contestedCursor = 0;
    Disruption disruption;
};

// What one counter saw, merged after the run.
struct TerminalLog {
    std::map<QString, RoadStats> roads;
    ErrorsShown errors;
    qint64 expectedNetwork = 0;
    qint64 uncertain = 0;
    qint64 reconnects = 0;
    qint64 run = 0;
    // The server never came back: the counter stopped taking candidates.
    bool leftCounter = false;
};

bool reconnect(Terminal& t, TerminalLog& log)
{
    for (int attempt = 0; attempt < kReconnectTries; ++attempt) {
        try {
            t.db().reopen();
            ++log.reconnects;
            return true;
        } catch (const DbError&) {
            std::this_thread::sleep_for(kReconnectPause);
        }
    }
    log.leftCounter = true;
    return false;
}

void example(QStringList& examples, const QString& road, const QString& text)
{
    if (examples.size() < 5)
        examples << QStringLiteral("%1: %2").arg(road, text);
}

void runTerminal(Terminal& t, std::vector<int> own, Shared& shared, TerminalLog& log, Clock::time_point deadline)
{
    const qint64 total = shared.options.operations;
    const std::vector<int>& contested = shared.contested;
    size_t ownCursor = 0;
    int previousWaves = 0;
    for (qint64 operation = shared.nextOperation++; operation <= total; operation = shared.nextOperation++) {
        if (log.leftCounter || Clock::now() > deadline)
            break;
        ++shared.started;
        ++log.run;
        // Each own candidate gets three turns (registration, verification, then the queue wait
        // and the seat); a contested candidate is taken up by kRacers counters at once.
        const bool takeContested = t.percent() < shared.options.contestedPercent || ownCursor / 3 >= own.size();
        const int candidate = takeContested
            ? contested[size_t(shared.contestedCursor++ / kRacers) % contested.size()]
            : own[ownCursor++ / 3];

        const int waves = shared.disruption.ended;
        const bool underwayAtStart = shared.disruption.underway;
        QString roadName = QStringLiteral("nothing to do");
        Step step = Step::Skipped;
        t.dropFiling();
        const auto begun = Clock::now();
        try {
            int roll = t.percent();
            for (const Road& road : roads()) {
                if (road.sharePercent == 0)
                    continue;
                if (roll < road.sharePercent) {
                    roadName = QLatin1String(road.name);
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
                step = road.run(t, candidate, operation);
            }
            if (step == Step::Skipped)
                roadName = QStringLiteral("nothing to do");
            RoadStats& stats = log.roads[roadName];
            if (step == Step::Done)
                ++stats.done;
            else if (step == Step::Refused)
                ++stats.refused;
            else if (step == Step::Invalid)
                ++stats.invalid;
        } catch (const DbError& error) {
            ++log.roads[roadName].errors;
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
            } else if (error.nativeError() == kLockWaitTimeout) {
                ++log.errors.lockWaits;
                example(log.errors.lockExamples, roadName, QStringLiteral("lock wait shown: %1").arg(error.text()));
            } else if (network) {
                const bool expected = underwayAtStart || shared.disruption.underway || waves != shared.disruption.ended
                    || waves != previousWaves;
                if (expected) {
                    ++log.expectedNetwork;
                    ++shared.disruption.shown[size_t(std::max(0, shared.disruption.current.load()))];
                } else {
                    ++log.errors.unexpectedNetwork;
                    example(log.errors.otherExamples, roadName, QStringLiteral("lost connection shown (%1) in %2").arg(error.text(), error.statement()));
                }
                if (!reconnect(t, log))
                    example(log.errors.otherExamples, roadName, QStringLiteral("the server did not come back; the counter stopped"));
            } else {
                ++log.errors.other;
                example(log.errors.otherExamples, roadName, QStringLiteral("error %1 (SQLSTATE %2) shown: %3 [%4]")
                                           .arg(error.number())
                                           .arg(error.sqlState(), error.text(), error.statement().left(80)));
            }
        } catch (const ConnectionRetryFailed&) {
            ++log.roads[roadName].errors;
            t.dropFiling();
            const bool expected = underwayAtStart || shared.disruption.underway || waves != shared.disruption.ended
                || waves != previousWaves;
            if (expected) {
                ++log.expectedNetwork;
                ++shared.disruption.shown[size_t(std::max(0, shared.disruption.current.load()))];
            } else {
                ++log.errors.unexpectedNetwork;
                example(log.errors.otherExamples, roadName, QStringLiteral("\"Check for Network Connection!!\" shown"));
            }
            if (!reconnect(t, log))
                example(log.errors.otherExamples, roadName, QStringLiteral("the server did not come back; the counter stopped"));
        } catch (const std::exception& error) {
            ++log.roads[roadName].errors;
            t.dropFiling();
            ++log.errors.other;
            example(log.errors.otherExamples, roadName, QStringLiteral("error shown: %1").arg(QString::fromLocal8Bit(error.what())));
        }
        log.roads[roadName].milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        previousWaves = waves;
    }
}

// Kills a share of the counters' connections from an administrator's connection, in whatever
// statement or transaction each is.
void killConnections(Db& admin, const ConnectionSettings& settings, double share, Disruption& d)
{
    const DbRows rows = admin.query(QStringLiteral("select id from information_schema.processlist"
                                                   " where db = ? and id <> connection_id() order by id"),
                                    {settings.database});
    const int every = share > 0 ? std::max(1, int(1 / share + 0.5)) : 0;
    int killed = 0;
    for (size_t i = 0; every > 0 && i < rows.size(); i += size_t(every)) {
        try {
            // The id is the server's own number, read back as a number.
            admin.exec(QStringLiteral("kill connection ") + QString::number(rows[i].value(QStringLiteral("id")).toLongLong()));
            ++killed;
        } catch (const DbError&) {
            // The connection ended by itself meanwhile.
        }
    }
    d.killed += killed;
    d.notes << QStringLiteral("killed %1 of %2 counters' connections").arg(killed).arg(rows.size());
}

void restartServer(Db& admin, const QString& command, Disruption& d)
{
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
    ++d.restarts;
    d.notes << QStringLiteral("server restarted in %1 s%2")
                   .arg(std::chrono::duration<double>(Clock::now() - begun).count(), 0, 'f', 1)
                   .arg(status == 0 ? QString() : QStringLiteral(" (the restart command failed)"));
}

void disrupt(const ConnectionSettings& settings, Shared& shared, const std::atomic<bool>& finished)
{
    struct Wave {
        double at;
        bool restart;
    };
    std::vector<Wave> waves;
    if (shared.options.killShare > 0)
        waves.push_back({shared.options.killAt, false});
    if (!shared.options.restartCommand.isEmpty())
        waves.push_back({shared.options.restartAt, true});
    std::sort(waves.begin(), waves.end(), [](const Wave& a, const Wave& b) { return a.at < b.at; });

    Db admin;
    admin.open(settings);
    Disruption& d = shared.disruption;
    for (const Wave& wave : waves) {
        const auto due = qint64(wave.at * double(shared.options.operations));
        while (!finished && shared.started < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (finished)
            break;
        ++d.current;
        d.underway = true;
        try {
            if (wave.restart)
                restartServer(admin, shared.options.restartCommand, d);
            else
                killConnections(admin, settings, shared.options.killShare, d);
        } catch (const DbError& error) {
            d.notes << QStringLiteral("disruption failed: %1").arg(error.text());
        }
        d.notes.last().prepend(QStringLiteral("at operation %1: ").arg(shared.started.load()));
        d.underway = false;
        ++d.ended;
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
    const DbRow control = db.queryOne(QStringLiteral("select fsubcode, fcountype from control"));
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
    parser.addOptions({restartCommand, restartAt, killAt, killShare, contested, timeLimit});
    parser.process(app);

    Options o;
    if (const int n = qEnvironmentVariableIntValue("TERMINALS"); n > 0)
        o.terminals = n;
    if (const qint64 n = qEnvironmentVariable("OPERATIONS").toLongLong(); n > 0)
        o.operations = n;
    o.restartCommand = parser.value(restartCommand);
    if (parser.isSet(restartAt))
        o.restartAt = parser.value(restartAt).toDouble();
    if (parser.isSet(killAt))
        o.killAt = parser.value(killAt).toDouble();
    if (parser.isSet(killShare))
        o.killShare = parser.value(killShare).toDouble();
    if (parser.isSet(timeLimit))
        o.timeLimitSeconds = std::max(1, parser.value(timeLimit).toInt());
    if (parser.isSet(contested))
        o.contestedPercent = std::clamp(parser.value(contested).toInt(), 0, 100);
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = readOptions(app);
    ConnectionSettings settings = Settings::load().connection;

    Db admin;
    LoadRound round;
    try {
        admin.open(settings);
        round = readRound(admin, options.operations + options.terminals);
    } catch (const DbError& error) {
        print(QStringLiteral("counsel-load: cannot read the round: %1").arg(error.text()));
        return 2;
    }
    if (round.candidates.size() < 2) {
        print(QStringLiteral("counsel-load: the round has too few candidates nobody has registered yet"));
        return 2;
    }

    // The contested candidates come first; the rest are dealt out to the counters.
    const size_t contestedCount = std::clamp<size_t>(
        size_t(options.operations * options.contestedPercent / 100 / kRacers) + 1, 1, round.candidates.size() / 2);
    std::vector<int> contested;
    for (size_t i = 0; i < contestedCount; ++i)
        contested.push_back(int(i));
    std::vector<std::vector<int>> own(size_t(options.terminals));
    for (size_t i = contestedCount; i < round.candidates.size(); ++i)
        own[(i - contestedCount) % own.size()].push_back(int(i));

    std::vector<std::unique_ptr<Terminal>> terminals;
    try {
        for (int i = 0; i < options.terminals; ++i)
            terminals.push_back(std::make_unique<Terminal>(i + 1, round, settings));
    } catch (const DbError& error) {
        print(QStringLiteral("counsel-load: terminal %1 cannot connect: %2").arg(terminals.size() + 1).arg(error.text()));
        return 2;
    }

    print(QStringLiteral("counsel-load: %1 terminals, %2 operations, %3 candidates (%4 contested by %5 terminals at once)")
              .arg(options.terminals)
              .arg(options.operations)
              .arg(round.candidates.size())
              .arg(contested.size())
              .arg(kRacers));

    // Off the server while the counters run, so that the kills take only counters.
    admin.close();

    Shared shared{options, contested};
    std::vector<TerminalLog> logs(terminals.size());
    std::atomic<bool> finished = false;
    const auto begun = Clock::now();
    const auto deadline = begun + std::chrono::seconds(options.timeLimitSeconds);
    std::thread disruptor([&] {
        try {
            disrupt(settings, shared, finished);
        } catch (const DbError& error) {
            shared.disruption.notes << QStringLiteral("disruption failed: %1").arg(error.text());
        }
    });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < terminals.size(); ++i)
        threads.emplace_back(runTerminal, std::ref(*terminals[i]), own[i], std::ref(shared), std::ref(logs[i]), deadline);
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    finished = true;
    disruptor.join();

    RunReport report;
    report.counType = round.counType;
    report.candidates = round.candidates;
    std::map<QString, RoadStats> roadsMerged;
    std::vector<double> all;
    qint64 expectedNetwork = 0;
    qint64 uncertain = 0;
    qint64 reconnects = 0;
    qint64 run = 0;
    qint64 leftCounters = 0;
    for (size_t i = 0; i < terminals.size(); ++i) {
        for (auto& r : terminals[i]->registrations())
            report.registrations.push_back(std::move(r));
        for (auto& v : terminals[i]->verifications())
            report.verifications.push_back(std::move(v));
        for (auto& a : terminals[i]->allotments())
            report.allotments.push_back(std::move(a));
        for (auto& f : terminals[i]->feesFiled())
            report.fees.push_back(std::move(f));
        TerminalLog& log = logs[i];
        report.errors.deadlocks += log.errors.deadlocks;
        report.errors.lockWaits += log.errors.lockWaits;
        report.errors.unexpectedNetwork += log.errors.unexpectedNetwork;
        report.errors.other += log.errors.other;
        for (const QString& e : log.errors.lockExamples)
            report.errors.lockExamples << QStringLiteral("terminal %1, %2").arg(i + 1).arg(e);
        for (const QString& e : log.errors.otherExamples)
            report.errors.otherExamples << QStringLiteral("terminal %1, %2").arg(i + 1).arg(e);
        expectedNetwork += log.expectedNetwork;
        uncertain += log.uncertain;
        reconnects += log.reconnects;
        run += log.run;
        leftCounters += log.leftCounter ? 1 : 0;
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

    for (qsizetype i = 0; i < shared.disruption.notes.size(); ++i)
        print(QStringLiteral("disruption %1; lost connections shown to operators around it: %2")
                  .arg(shared.disruption.notes[i])
                  .arg(i < Disruption::kWaves ? shared.disruption.shown[size_t(i)].load() : 0));
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
              .arg(QStringLiteral("road"), -20)
              .arg(QStringLiteral("done"), 7)
              .arg(QStringLiteral("refused"), 8)
              .arg(QStringLiteral("errors"), 7)
              .arg(QStringLiteral("p50 ms"), 8)
              .arg(QStringLiteral("p90 ms"), 8)
              .arg(QStringLiteral("p99 ms"), 8)
              .arg(QStringLiteral("max ms"), 8));
    for (auto& [name, stats] : roadsMerged)
        print(QStringLiteral("%1 %2 %3 %4 %5")
                  .arg(name, -20)
                  .arg(stats.done, 7)
                  .arg(stats.refused, 8)
                  .arg(stats.errors, 7)
                  .arg(latencyColumns(stats.milliseconds)));
    print(QStringLiteral("%1 %2 %3 %4 %5")
              .arg(QStringLiteral("all operations"), -20)
              .arg(QString(), 7)
              .arg(QString(), 8)
              .arg(QString(), 7)
              .arg(latencyColumns(all)));
    print(QStringLiteral("throughput: %1 operations/s (%2 operations in %3 s)")
              .arg(double(all.size()) / seconds, 0, 'f', 1)
              .arg(all.size())
              .arg(seconds, 0, 'f', 2));
    print(QStringLiteral("lost connections shown during a disruption: %1; commits left unanswered: %2; reconnects: %3")
              .arg(expectedNetwork)
              .arg(uncertain)
              .arg(reconnects));

    std::vector<InvariantResult> results;
    try {
        admin.reopen();
        results = checkInvariants(admin, report);
    } catch (const DbError& error) {
        print(QStringLiteral("counsel-load: cannot check the invariants: %1").arg(error.text()));
        results.push_back({QStringLiteral("invariants checked"), 1, {}});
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
    results.push_back({QStringLiteral("valid entries the stores refused"), invalid, {}});
    results.push_back({QStringLiteral("counters that lost the server for good"), leftCounters, {}});
    results.push_back({QStringLiteral("operations not run"), options.operations - run, {}});
    if (shared.disruption.restartFailed)
        results.push_back({QStringLiteral("server restarts that failed"), 1, {}});
    for (const InvariantResult& r : results) {
        print(QStringLiteral("%1: %2").arg(r.name).arg(r.violations));
        for (const QString& e : r.examples)
            print(QStringLiteral("    %1").arg(e));
    }
    const qint64 violations = totalViolations(results);
    print(QStringLiteral("violations: %1").arg(violations));
    return violations == 0 ? 0 : 1;
}
