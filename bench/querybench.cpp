// counsel-bench: times, through the client's own database layer, the statements that every
// counter runs most often, against a round loaded by scripts/bench.
//   counsel-bench [benchmark arguments]   the look-ups
//   counsel-bench --bulk [repetitions]    a read of every candidate, through the database layer
//                                         and through the plain client library side by side
//   counsel-bench --floor [candidates]    one terminal's writes through the stores, and the same
//                                         statements through the plain client library
//   counsel-bench --commit-check [n]      on a cluster node (COUNSEL_DB_SERVER): n write
//                                         transactions with and without the commit check
//   counsel-bench --letters [n]           n admission letters made on the window's thread and
//                                         away from it (no database)

#include "allotment/rankqueue.h"
#include "benchconnection.h"
#include "common/db.h"
#include "common/settings.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <mysql.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using counsel::Db;
using counsel::DbError;

counsel::ConnectionSettings settingsFromEnvironment()
{
    // Over TLS as a terminal of the same settings would be, to measure what it costs, and within
    // the same bounds.
    return counsel::bench::benchConnection(QStringLiteral("Tervoxal#5928"));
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
// Timed by the wall clock over a fixed number of statements: the time is spent in the server,
// which the client's CPU time does not see.
constexpr int kIterations = 200;

BENCHMARK(queueHead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(stageByAppNo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(stageByTestId)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// ---- Bulk read of every candidate -------------------------------------------------------------

const char* const kAllCandidates = "select * from student";

struct BulkFigure {
    double seconds = 0;
    long peakKilobytes = 0; // growth of the process's peak resident memory during the read
    long long rows = 0;
    bool failed = false;
};

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `read` in a child process of its own, so that each way's peak memory is its own.
BulkFigure measureInChild(const std::function<long long()>& read)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {0, 0, 0, true};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        BulkFigure figure;
        const long before = peakResidentKilobytes();
        const auto started = std::chrono::steady_clock::now();
        try {
            figure.rows = read();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "counsel-bench: %s\n", error.what());
            figure.failed = true;
        }
        figure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        figure.peakKilobytes = peakResidentKilobytes() - before;
        [[maybe_unused]] const ssize_t written = write(channel[1], &figure, sizeof(figure));
        _exit(0);
    }
    close(channel[1]);
    BulkFigure figure;
    if (::read(channel[0], &figure, sizeof(figure)) != ssize_t(sizeof(figure)))
        figure.failed = true;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figure;
}

MYSQL* plainConnect(const counsel::ConnectionSettings& s)
{
    return counsel::bench::bareConnect(s, CLIENT_FOUND_ROWS);
}

// The plain client library as a program would use it: the whole result kept, every value touched.
long long plainStored(const counsel::ConnectionSettings& s)
{
    MYSQL* mysql = plainConnect(s);
    if (mysql_query(mysql, kAllCandidates) != 0)
        throw std::runtime_error(mysql_error(mysql));
    MYSQL_RES* result = mysql_store_result(mysql);
    const unsigned int columns = mysql_num_fields(result);
    long long rows = 0;
    size_t bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned int c = 0; c < columns; ++c)
            bytes += row[c] ? lengths[c] : 0;
        ++rows;
    }
    benchmark::DoNotOptimize(bytes);
    mysql_free_result(result);
    mysql_close(mysql);
    return rows;
}

// The plain client library reading row by row, keeping none.
long long plainStreamed(const counsel::ConnectionSettings& s)
{
    MYSQL* mysql = plainConnect(s);
    if (mysql_query(mysql, kAllCandidates) != 0)
        throw std::runtime_error(mysql_error(mysql));
    MYSQL_RES* result = mysql_use_result(mysql);
    const unsigned int columns = mysql_num_fields(result);
    long long rows = 0;
    size_t bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned int c = 0; c < columns; ++c)
            bytes += row[c] ? lengths[c] : 0;
        ++rows;
    }
    benchmark::DoNotOptimize(bytes);
    mysql_free_result(result);
    mysql_close(mysql);
    return rows;
}

long long layerQuery(const counsel::ConnectionSettings& s, const QVariantList& params)
{
    Db db;
    db.open(s);
    const QString sql = params.isEmpty() ? QString::fromLatin1(kAllCandidates)
                                         : QStringLiteral("select * from student where app_no > ?");
    const counsel::DbRows rows = db.query(sql, params, counsel::StatementLength::Long);
    size_t bytes = 0;
    for (const counsel::DbRow& row : rows)
        for (int c = 0; c < row.size(); ++c)
            bytes += size_t(row.bytesAt(c).size());
    benchmark::DoNotOptimize(bytes);
    return (long long)rows.size();
}

long long layerStream(const counsel::ConnectionSettings& s)
{
    Db db;
    db.open(s);
    long long rows = 0;
    size_t bytes = 0;
    db.stream(QString::fromLatin1(kAllCandidates), {}, [&](const counsel::DbRow& row) {
        for (int c = 0; c < row.size(); ++c)
            bytes += size_t(row.bytesAt(c).size());
        ++rows;
        return true;
    });
    benchmark::DoNotOptimize(bytes);
    return rows;
}

int runBulk(const counsel::ConnectionSettings& settings, int repetitions)
{
    struct Way {
        const char* name;
        std::function<long long()> read;
        int baseline; // index of the way it is compared with; -1: none
    };
    const std::vector<Way> ways = {
        {"plain client library, whole result kept", [&] { return plainStored(settings); }, -1},
        {"plain client library, row by row", [&] { return plainStreamed(settings); }, -1},
        {"Db::query, every row kept", [&] { return layerQuery(settings, {}); }, 0},
        {"Db::query with a bound value, every row kept", [&] { return layerQuery(settings, {QStringLiteral("")}); }, 0},
        {"Db::stream, row by row", [&] { return layerStream(settings); }, 1},
    };
    std::vector<BulkFigure> medians;
    std::printf("\nbulk read of every candidate (%d runs each, median time, largest peak memory growth)\n",
                repetitions);
    std::printf("%-46s %10s %10s %9s %12s\n", "way", "rows", "seconds", "MB", "vs baseline");
    for (const Way& way : ways) {
        std::vector<BulkFigure> runs;
        for (int i = 0; i < repetitions; ++i)
            runs.push_back(measureInChild(way.read));
        std::sort(runs.begin(), runs.end(), [](const BulkFigure& a, const BulkFigure& b) { return a.seconds < b.seconds; });
        BulkFigure median = runs[runs.size() / 2];
        for (const BulkFigure& run : runs) {
            median.peakKilobytes = std::max(median.peakKilobytes, run.peakKilobytes);
            median.failed = median.failed || run.failed;
        }
        medians.push_back(median);
        char versus[64] = "";
        if (way.baseline >= 0) {
            const BulkFigure& base = medians[size_t(way.baseline)];
            std::snprintf(versus, sizeof(versus), "%.2fx / %.2fx", median.seconds / base.seconds,
                          base.peakKilobytes > 0 ? double(median.peakKilobytes) / double(base.peakKilobytes) : 0.0);
        }
        std::printf("%-46s %10lld %10.2f %9.0f %12s%s\n", way.name, median.rows, median.seconds,
                    double(median.peakKilobytes) / 1024.0, versus, median.failed ? "  FAILED" : "");
        std::fflush(stdout);
    }
    // A way that read nothing measured nothing: the run fails.
    const bool anyFailed = std::any_of(medians.begin(), medians.end(), [](const BulkFigure& f) { return f.failed; });
    return anyFailed ? 1 : 0;
}

// The console's report, noting whether a benchmark ended in an error.
class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_failed = m_failed || run.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

} // namespace

int runReportBench(int repetitions);
int runLetterBench(int argc, char** argv, int letters);
int runCommitCheckBench(counsel::ConnectionSettings settings, int transactions);

namespace counsel::load {
int runWritePathFloor(ConnectionSettings settings, int operations);
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--reports") == 0)
        return runReportBench(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3);
    // The admission letter made on the window's thread and away from it; no database.
    if (argc >= 2 && std::strcmp(argv[1], "--letters") == 0)
        return runLetterBench(argc, argv, argc >= 3 ? std::max(1, std::atoi(argv[2])) : 20);
    // One terminal's writes through the stores beside the same statements through the plain
    // client library.
    if (argc >= 2 && std::strcmp(argv[1], "--floor") == 0) {
        const int candidates = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 300;
        return counsel::load::runWritePathFloor(settingsFromEnvironment(), candidates);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--commit-check") == 0) {
        const int transactions = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 2000;
        return runCommitCheckBench(settingsFromEnvironment(), transactions);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--bulk") == 0) {
        const int repetitions = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
        return runBulk(settingsFromEnvironment(), repetitions);
    }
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
    FailureNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A look-up that ended in an error measured nothing: the run fails.
    return reporter.failed() ? 1 : 0;
}
