// The hall boards at full size: every statement a board refresh runs, with its plan (a plan
// that reads the whole of student or seatallot fails with "FULL SCAN"), a whole refresh of a
// board of two college blocks with its panels, and the share of one server core that twenty
// boards take when each refreshes its grid every five seconds and its panels every second.

#include "benchconnection.h"

#include "common/db.h"
#include "common/boardstore.h"
#include "common/settings.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using counsel::BoardStatement;
using counsel::BoardStore;
using counsel::Db;
using counsel::DbRow;

Db& boardConnection()
{
    static Db db;
    if (!db.isOpen()) {
        db.open(counsel::bench::benchConnection());
    }
    return db;
}

struct BoardRound {
    QString subCode;
    QString counType;
    QString college;
};

const BoardRound& boardRound()
{
    static const BoardRound r = [] {
        const DbRow row = boardConnection().queryOne(QStringLiteral("select fsubcode, fcountype from control"));
        const QString subCode = row.value(QStringLiteral("fsubcode"));
        const DbRow college = boardConnection().queryOne(
            QStringLiteral("select min(fcollcode) as fcollcode from seatmatrix where fmainsub = ?"), {subCode});
        return BoardRound{subCode, row.value(QStringLiteral("fcountype")), college.value(QStringLiteral("fcollcode"))};
    }();
    return r;
}

const QString kCentre = QStringLiteral("Orlev");

BoardStatement statementNamed(const QString& name)
{
    for (const BoardStatement& s :
         BoardStore::statements(boardRound().subCode, boardRound().counType, boardRound().college, kCentre)) {
        if (s.name == name)
            return s;
    }
    return {};
}

bool scansWholeTable(const BoardStatement& statement)
{
    static std::set<QString> printed;
    const bool print = printed.insert(statement.name).second;
    bool full = false;
    const counsel::DbRows plan = boardConnection().query(QStringLiteral("explain ") + statement.sql, statement.params);
    if (print)
        std::printf("\nplan of board statement %s:\n", qPrintable(statement.name));
    for (const DbRow& step : plan) {
        const QString table = step.value(QStringLiteral("table"));
        const QString type = step.value(QStringLiteral("type"));
        const bool whole = type.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0
            && (table == QLatin1String("s") || table == QLatin1String("a") || table == QLatin1String("student")
                || table == QLatin1String("seatallot"));
        full = full || whole;
        if (print)
            std::printf("  %-10s %-8s %-28s rows %-8s %s%s\n", qPrintable(table), qPrintable(type),
                        qPrintable(step.value(QStringLiteral("key"))), qPrintable(step.value(QStringLiteral("rows"))),
                        qPrintable(step.value(QStringLiteral("Extra"))), whole ? "   <-- FULL SCAN" : "");
    }
    if (print && full)
        std::fprintf(stderr, "FULL SCAN in the plan of board statement %s\n", qPrintable(statement.name));
    std::fflush(stdout);
    return full;
}

void boardStatement(benchmark::State& state, const char* name)
{
    try {
        const BoardStatement statement = statementNamed(QLatin1String(name));
        if (statement.sql.isEmpty()) {
            state.SkipWithError("no such board statement");
            return;
        }
        if (scansWholeTable(statement)) {
            state.SkipWithError("FULL SCAN of student or seatallot");
            return;
        }
        size_t rows = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(rows = boardConnection().query(statement.sql, statement.params).size());
        state.counters["rows"] = double(rows);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// What a board of two college blocks reads for one turn of its loop and one panel refresh.
size_t gridPass(BoardStore& store)
{
    const BoardRound& r = boardRound();
    size_t rows = 0;
    store.settings();
    const auto colleges = store.colleges(r.subCode);
    for (size_t i = 0; i < colleges.size() && i < 2; ++i)
        rows += store.collegeSeats(r.subCode, colleges[i].code).size();
    return rows;
}

size_t panelRefresh(BoardStore& store)
{
    const BoardRound& r = boardRound();
    size_t rows = 0;
    if (store.lastAllotment(r.subCode, r.counType))
        ++rows;
    rows += store.waiting({r.subCode, r.counType, true, QString()}, 16).size();
    return rows;
}

void boardRefresh(benchmark::State& state)
{
    BoardStore store(boardConnection());
    try {
        size_t rows = 0;
        for (auto _ : state) {
            rows = gridPass(store) + panelRefresh(store);
            // A new last allotted candidate also asks for his surrendered seat.
            store.surrenderedSeat(boardRound().subCode, boardRound().counType, QStringLiteral("X"));
            benchmark::DoNotOptimize(rows);
        }
        state.counters["rows"] = double(rows);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// The server's own processor time (user and system), from its process entry; -1 when the
// server does not run on this machine.
double serverCpuSeconds()
{
    static const QString pidFile = boardConnection().queryOne(QStringLiteral("select @@pid_file as f")).value(
        QStringLiteral("f"));
    QFile pid(pidFile);
    if (!pid.open(QIODevice::ReadOnly))
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.readAll().trimmed())));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Twenty boards, each with a grid pass every five seconds and a panel refresh every second,
// are run here back to back; the server time they cost is scaled to those five seconds.
void twentyBoardsServerShare(benchmark::State& state)
{
    constexpr int kBoards = 20;
    constexpr double kPeriodSeconds = 5;
    constexpr int kPanelRefreshesPerPeriod = 5;
    BoardStore store(boardConnection());
    try {
        if (serverCpuSeconds() < 0) {
            state.SkipWithError("the server's process is not on this machine");
            return;
        }
        double share = 0;
        for (auto _ : state) {
            const double before = serverCpuSeconds();
            for (int board = 0; board < kBoards; ++board) {
                gridPass(store);
                for (int i = 0; i < kPanelRefreshesPerPeriod; ++i)
                    panelRefresh(store);
            }
            share = (serverCpuSeconds() - before) / kPeriodSeconds;
        }
        state.counters["server_core_share_pct"] = share * 100;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

constexpr int kBoardRepetitions = 10;
// Each repetition runs a fixed number of statements and is timed by the wall clock: the time is
// the server's, which the client's processor time does not see, and a benchmark left to size
// itself by that time ran for minutes.
constexpr int kBoardIterations = 50;

} // namespace

BENCHMARK_CAPTURE(boardStatement, settings, "settings")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, colleges, "colleges")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, collegeSeats, "college seats")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, branchGroups, "branch groups")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, lastAllotment, "last allotment")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, surrenderedSeat, "surrendered seat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, nextVerified, "next verified 16")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, nextRegistered, "next registered 16")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(boardStatement, centreWaiting, "centre's waiting 100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(boardRefresh)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kBoardIterations)
    ->Repetitions(kBoardRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(twentyBoardsServerShare)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
