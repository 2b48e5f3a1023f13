// counsel-bench: times, through the client's own database layer, the statements that every
// counter runs most often, against a round loaded by scripts/bench.

#include "allotment/rankqueue.h"
#include "common/db.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using counsel::Db;
using counsel::DbError;

counsel::ConnectionSettings settingsFromEnvironment()
{
    counsel::ConnectionSettings s;
    s.server = qEnvironmentVariable("COUNSEL_DB_SERVER", QStringLiteral("127.0.0.1"));
    if (const int port = qEnvironmentVariableIntValue("COUNSEL_DB_PORT"); port != 0)
        s.port = port;
    s.database = qEnvironmentVariable("COUNSEL_DB_NAME", QStringLiteral("counsel_bench"));
    s.user = qEnvironmentVariable("COUNSEL_DB_USER", QStringLiteral("admin"));
    s.password = qEnvironmentVariable("COUNSEL_DB_PASSWORD", QStringLiteral("Tervoxal#5928"));
    return s;
}

// One connection for every benchmark, as a terminal has one.
Db& connection()
{
    static Db db;
    return db;
}

struct CandidateKey {
    QString appNo;
    QString examRegNo;
};

// Candidates spread over the whole table, so that look-ups do not all hit the same pages.
const std::vector<CandidateKey>& sampleKeys()
{
    static const std::vector<CandidateKey> keys = [] {
        std::vector<CandidateKey> sample;
        for (const counsel::DbRow& row : connection().query(
                 QStringLiteral("select app_no, fexamregno from student order by rand() limit 1000")))
            sample.push_back({row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno"))});
        return sample;
    }();
    return keys;
}

const QString kStageByAppNo = QStringLiteral(
    "select s.*, c.fdescpn from student s inner join mascategory c on s.fcatcode = c.fcategory"
    " where s.app_no = ? and ifnull(s.frank,'') <> ''");
const QString kStageByTestId = QStringLiteral(
    "select s.*, c.fdescpn from student s inner join mascategory c on s.fcatcode = c.fcategory"
    " where s.fexamregno = ? and ifnull(s.frank,'') <> ''");

void queueHead(benchmark::State& state)
{
    counsel::RankQueue queue(connection());
    try {
        if (!queue.head(QStringLiteral("BTECH"), QStringLiteral("GEN"))) {
            state.SkipWithError("nobody waits in the BTECH GEN queue");
            return;
        }
        for (auto _ : state)
            benchmark::DoNotOptimize(queue.head(QStringLiteral("BTECH"), QStringLiteral("GEN")));
    } catch (const DbError& error) {
        state.SkipWithError(error.what());
    }
}

void stageLookup(benchmark::State& state, const QString& statement, bool byTestId)
{
    const std::vector<CandidateKey>& keys = sampleKeys();
    if (keys.empty()) {
        state.SkipWithError("no candidates loaded");
        return;
    }
    std::mt19937 random(20260601);
    std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
    try {
        for (auto _ : state) {
            const CandidateKey& key = keys[pick(random)];
            const counsel::DbRows rows = connection().query(statement, {byTestId ? key.examRegNo : key.appNo});
            if (rows.empty()) {
                state.SkipWithError("a sampled candidate was not found");
                break;
            }
            benchmark::DoNotOptimize(rows);
        }
    } catch (const DbError& error) {
        state.SkipWithError(error.what());
    }
}

void stageByAppNo(benchmark::State& state)
{
    stageLookup(state, kStageByAppNo, false);
}

void stageByTestId(benchmark::State& state)
{
    stageLookup(state, kStageByTestId, true);
}

constexpr int kRepetitions = 10;

BENCHMARK(queueHead)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(stageByAppNo)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(stageByTestId)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const counsel::ConnectionSettings settings = settingsFromEnvironment();
    try {
        connection().open(settings);
    } catch (const DbError& error) {
        std::fprintf(stderr, "counsel-bench: cannot connect to %s:%d/%s: %s\n", qPrintable(settings.server),
                     settings.port, qPrintable(settings.database), error.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
