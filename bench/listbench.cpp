// The pending lists at full size: each block statement of the pending-registration, the
// pending-verification, the pending-allotment, the fee-pending, the suspension-reset, the
// admission order and the attendance list, run through the client's database layer, with its
// plan; the allotment, fee, attendance and suspension-reset lists also at their end and as a
// short list, where a read that walked the records of other stages, or sorted them, would
// show. A plan
// that reads the whole of student or seatallot (access type ALL) fails its benchmark with
// "FULL SCAN", since a list would then slow down with every candidate the round adds.

#include "allotment/allotliststore.h"
#include "common/blocklist.h"
#include "common/db.h"
#include "fees/paymentliststore.h"
#include "registration/registerliststore.h"
#include "verification/verifyliststore.h"
#include "admission/admissionstore.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using counsel::BlockList;
using counsel::BlockSide;
using counsel::Db;
using counsel::DbRow;
using counsel::ListKey;
using counsel::ListStatement;

Db& listConnection()
{
    static Db db;
    if (!db.isOpen()) {
        counsel::ConnectionSettings s;
        s.server = qEnvironmentVariable("COUNSEL_DB_SERVER", QStringLiteral("127.0.0.1"));
        if (const int port = qEnvironmentVariableIntValue("COUNSEL_DB_PORT"); port != 0)
            s.port = port;
        s.database = qEnvironmentVariable("COUNSEL_DB_NAME", QStringLiteral("counsel_bench"));
        s.user = qEnvironmentVariable("COUNSEL_DB_USER", QStringLiteral("admin"));
        s.password = qEnvironmentVariable("COUNSEL_DB_PASSWORD");
        db.open(s);
    }
    return db;
}

// The running round as the control row holds it; the lists are read for the centre Orlev.
struct Round {
    QString subCode;
    QString counType;
    QString fromRank;
    QString toRank;
};

QString fiveDigits(const QString& rank)
{
    return QStringLiteral("%1").arg(rank.toInt(), 5, 10, QLatin1Char('0'));
}

const Round& round()
{
    static const Round r = [] {
        const DbRow row = listConnection().queryOne(
            QStringLiteral("select fsubcode, fcountype, ifnull(ffromrank,0) as ffromrank,"
                           " ifnull(ftorank,99999) as ftorank from control"));
        return Round{row.value(QStringLiteral("fsubcode")), row.value(QStringLiteral("fcountype")),
                     fiveDigits(row.value(QStringLiteral("ffromrank"))),
                     fiveDigits(row.value(QStringLiteral("ftorank")))};
    }();
    return r;
}

counsel::PendingFilter registrationFilter(const QString& counType)
{
    return {round().fromRank, round().toRank, round().subCode, counType};
}

counsel::VerificationFilter verificationFilter()
{
    return {round().counType, QStringLiteral("Orlev"), round().subCode, QStringLiteral("00000"),
            QStringLiteral("99999")};
}

// A row in the middle of the list, so that the next and the previous block are read from the
// depth an operator reaches by scrolling, not from the list's head.
std::optional<ListKey> registrationMiddle()
{
    static const std::optional<ListKey> key = []() -> std::optional<ListKey> {
        counsel::RegisterListStore store(listConnection());
        const auto filter = registrationFilter(round().counType);
        std::optional<ListKey> boundary;
        const int middle = (filter.fromRank.toInt() + filter.toRank.toInt()) / 2;
        boundary = ListKey{QString::number(middle), QString(), QString(), QString()};
        const auto rows = store.pendingBlock(filter, BlockSide::After, boundary, 1);
        if (rows.empty())
            return std::nullopt;
        return ListKey{rows.front().rank, rows.front().appNo, rows.front().testId, QString()};
    }();
    return key;
}

std::optional<ListKey> verificationMiddle()
{
    static const std::optional<ListKey> key = []() -> std::optional<ListKey> {
        counsel::VerifyListStore store(listConnection());
        const auto rows = store.pendingBlock(verificationFilter(), BlockSide::After, std::nullopt, 10000);
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows[rows.size() / 2];
        std::printf("pending verification at Orlev: %zu records%s\n", rows.size(),
                    rows.size() == 10000 ? " or more" : "");
        return ListKey{row.recordRank, row.appNo, row.testId, row.record};
    }();
    return key;
}

// Prints the plan once per statement; true when it reads all of student or seatallot.
bool planScansWholeTable(const std::string& name, const ListStatement& statement)
{
    static std::set<std::string> printed;
    bool fullScan = false;
    // A statement that sets its own optimizer switches keeps them for its plan.
    QString explain = QStringLiteral("explain ") + statement.sql;
    static const QString kFor = QStringLiteral(" FOR ");
    if (statement.sql.startsWith(QLatin1String("SET STATEMENT"), Qt::CaseInsensitive))
        explain = QString(statement.sql).insert(statement.sql.indexOf(kFor) + kFor.size(), QLatin1String("explain "));
    const counsel::DbRows plan = listConnection().query(explain, statement.params);
    const bool print = printed.insert(name).second;
    if (print)
        std::printf("\nplan of %s:\n", name.c_str());
    for (const DbRow& step : plan) {
        const QString table = step.value(QStringLiteral("table"));
        const QString type = step.value(QStringLiteral("type"));
        const bool whole = type.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0
            && (table == QLatin1String("s") || table == QLatin1String("a") || table == QLatin1String("student")
                || table == QLatin1String("seatallot"));
        fullScan = fullScan || whole;
        if (print) {
            std::printf("  %-10s %-8s %-28s rows %-8s %s%s\n", qPrintable(table), qPrintable(type),
                        qPrintable(step.value(QStringLiteral("key"))), qPrintable(step.value(QStringLiteral("rows"))),
                        qPrintable(step.value(QStringLiteral("Extra"))), whole ? "   <-- FULL SCAN" : "");
        }
    }
    if (print && fullScan)
        std::fprintf(stderr, "FULL SCAN in the plan of %s\n", name.c_str());
    std::fflush(stdout);
    return fullScan;
}

// Times one block statement through the store; its plan is checked before the first run.
void timeBlock(benchmark::State& state, const std::string& name, const ListStatement& statement,
               const std::function<size_t()>& readBlock)
{
    try {
        if (planScansWholeTable(name, statement)) {
            state.SkipWithError("FULL SCAN of student or seatallot");
            return;
        }
        size_t rows = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(rows = readBlock());
        state.counters["rows"] = double(rows);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// A list's block statement as it was before its read went through the index of the rows it
// shows: the index named and the condition on the server-kept column replaced by the earlier
// ones, the column's value taken out. Timed in the same run as the statement of now.
ListStatement before(ListStatement statement, const char* hint, const char* earlierHint, const char* condition,
                     const char* earlierCondition, qsizetype valueIndex)
{
    statement.sql.replace(QLatin1String(hint), QLatin1String(earlierHint));
    statement.sql.replace(QLatin1String(condition), QLatin1String(earlierCondition));
    statement.params.removeAt(valueIndex);
    return statement;
}

// Times a statement as it is, without a store to read it through.
void timeStatement(benchmark::State& state, const std::string& name, const ListStatement& statement)
{
    timeBlock(state, name, statement, [&] { return listConnection().query(statement.sql, statement.params).size(); });
}

void registrationBlock(benchmark::State& state, const QString& counType, BlockSide side, bool deep)
{
    std::optional<ListKey> boundary;
    if (deep) {
        boundary = registrationMiddle();
        if (!boundary) {
            state.SkipWithError("no pending candidate in the middle of the window");
            return;
        }
    }
    const auto filter = registrationFilter(counType);
    const std::string name = "registration list, " + counType.toStdString()
        + (deep ? (side == BlockSide::After ? ", next block" : ", previous block") : ", first block");
    counsel::RegisterListStore store(listConnection());
    timeBlock(state, name, counsel::RegisterListStore::blockStatement(filter, side, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, side, boundary, BlockList::kBlockRows).size(); });
}

void verificationBlock(benchmark::State& state, BlockSide side, bool deep)
{
    std::optional<ListKey> boundary;
    if (deep) {
        boundary = verificationMiddle();
        if (!boundary) {
            state.SkipWithError("nobody waits for verification at Orlev");
            return;
        }
    }
    const auto filter = verificationFilter();
    const std::string name = std::string("verification list")
        + (deep ? (side == BlockSide::After ? ", next block" : ", previous block") : ", first block");
    counsel::VerifyListStore store(listConnection());
    timeBlock(state, name, counsel::VerifyListStore::blockStatement(filter, side, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, side, boundary, BlockList::kBlockRows).size(); });
}

void registrationFirst(benchmark::State& state)
{
    registrationBlock(state, round().counType, BlockSide::After, false);
}
void registrationNext(benchmark::State& state)
{
    registrationBlock(state, round().counType, BlockSide::After, true);
}
void registrationPrevious(benchmark::State& state)
{
    registrationBlock(state, round().counType, BlockSide::Before, true);
}
void registrationCasualRound(benchmark::State& state)
{
    registrationBlock(state, QStringLiteral("BRC"), BlockSide::After, false);
}
void registrationSecondRound(benchmark::State& state)
{
    registrationBlock(state, QStringLiteral("2ND"), BlockSide::After, false);
}
void verificationFirst(benchmark::State& state)
{
    verificationBlock(state, BlockSide::After, false);
}
void verificationNext(benchmark::State& state)
{
    verificationBlock(state, BlockSide::After, true);
}
void verificationPrevious(benchmark::State& state)
{
    verificationBlock(state, BlockSide::Before, true);
}

// The allotment lists of the centre Orlev, as an administrator sees them (held candidates too)
// and as anyone else does; the suspension reset lists the centre's cancelled records.
counsel::AllotListFilter allotmentFilter(bool withHeld)
{
    return {round().counType, QStringLiteral("Orlev"), round().subCode, QStringLiteral("00000"),
            QStringLiteral("99999"), withHeld};
}

std::optional<ListKey> allotmentMiddle()
{
    static const std::optional<ListKey> key = []() -> std::optional<ListKey> {
        counsel::AllotListStore store(listConnection());
        const auto rows = store.pendingBlock(allotmentFilter(true), BlockSide::After, std::nullopt, 10000);
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows[rows.size() / 2];
        std::printf("pending allotment at Orlev: %zu records%s\n", rows.size(), rows.size() == 10000 ? " or more" : "");
        return ListKey{row.recordRank, row.appNo, row.testId, row.record};
    }();
    return key;
}

void allotmentBlock(benchmark::State& state, bool withHeld, BlockSide side, bool deep)
{
    std::optional<ListKey> boundary;
    if (deep) {
        boundary = allotmentMiddle();
        if (!boundary) {
            state.SkipWithError("nobody waits for a seat at Orlev");
            return;
        }
    }
    const auto filter = allotmentFilter(withHeld);
    const std::string name = std::string("allotment list") + (withHeld ? ", administrator" : ", operator")
        + (deep ? (side == BlockSide::After ? ", next block" : ", previous block") : ", first block");
    counsel::AllotListStore store(listConnection());
    timeBlock(state, name, counsel::AllotListStore::pendingStatement(filter, side, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, side, boundary, BlockList::kBlockRows).size(); });
}

// The last rows of a list, read backwards from beyond its last rank: the boundary row of a
// block that reaches the list's end, and the first rank of a short list at the end of the window.
constexpr int kTailRows = 50;
constexpr int kShortRows = 10;
const ListKey kBeyondTheEnd{QStringLiteral("99999"), QString(), QString(), QStringLiteral("2147483647")};

template <typename Row>
std::optional<ListKey> tailKey(const std::vector<Row>& tail, int fromEnd)
{
    if (int(tail.size()) < fromEnd)
        return std::nullopt;
    const Row& row = tail[tail.size() - size_t(fromEnd)];
    return ListKey{row.recordRank, row.appNo, row.testId, row.record};
}

std::optional<ListKey> allotmentTail(int fromEnd)
{
    counsel::AllotListStore store(listConnection());
    return tailKey(store.pendingBlock(allotmentFilter(true), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

// The block that reaches the end of the list, and a short list: the window narrowed to its
// last few rows, so that the read runs to the window's end without filling a block.
void allotmentEnd(benchmark::State& state)
{
    const auto boundary = allotmentTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the tail's length");
        return;
    }
    const auto filter = allotmentFilter(true);
    counsel::AllotListStore store(listConnection());
    timeBlock(state, "allotment list, administrator, block to the end",
              counsel::AllotListStore::pendingStatement(filter, BlockSide::After, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size(); });
}

void allotmentShort(benchmark::State& state)
{
    const auto last = allotmentTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the short list's length");
        return;
    }
    auto filter = allotmentFilter(true);
    filter.fromRank = fiveDigits(last->rank);
    counsel::AllotListStore store(listConnection());
    timeBlock(state, "allotment list, administrator, short list",
              counsel::AllotListStore::pendingStatement(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}

void suspensionBlock(benchmark::State& state)
{
    const auto filter = allotmentFilter(true);
    counsel::AllotListStore store(listConnection());
    timeBlock(state, "suspension reset list, first block",
              counsel::AllotListStore::suspendedStatement(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows),
              [&] { return store.suspendedBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}

void allotmentFirst(benchmark::State& state)
{
    allotmentBlock(state, false, BlockSide::After, false);
}
void allotmentFirstWithHeld(benchmark::State& state)
{
    allotmentBlock(state, true, BlockSide::After, false);
}
void allotmentNext(benchmark::State& state)
{
    allotmentBlock(state, true, BlockSide::After, true);
}
void allotmentPrevious(benchmark::State& state)
{
    allotmentBlock(state, true, BlockSide::Before, true);
}

// The fee-pending list of the centre Orlev.
counsel::PaymentListFilter paymentFilter()
{
    return {round().counType, QStringLiteral("Orlev"), round().subCode, QStringLiteral("00000"),
            QStringLiteral("99999")};
}

std::optional<ListKey> paymentMiddle()
{
    static const std::optional<ListKey> key = []() -> std::optional<ListKey> {
        counsel::PaymentListStore store(listConnection());
        const auto rows = store.pendingBlock(paymentFilter(), BlockSide::After, std::nullopt, 10000);
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows[rows.size() / 2];
        std::printf("pending fee at Orlev: %zu records%s\n", rows.size(), rows.size() == 10000 ? " or more" : "");
        return ListKey{row.recordRank, row.appNo, row.testId, row.record};
    }();
    return key;
}

void paymentBlock(benchmark::State& state, BlockSide side, bool deep)
{
    std::optional<ListKey> boundary;
    if (deep) {
        boundary = paymentMiddle();
        if (!boundary) {
            state.SkipWithError("nobody owes a fee at Orlev");
            return;
        }
    }
    const auto filter = paymentFilter();
    const std::string name = std::string("fee-pending list")
        + (deep ? (side == BlockSide::After ? ", next block" : ", previous block") : ", first block");
    counsel::PaymentListStore store(listConnection());
    timeBlock(state, name, counsel::PaymentListStore::blockStatement(filter, side, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, side, boundary, BlockList::kBlockRows).size(); });
}

std::optional<ListKey> paymentTail(int fromEnd)
{
    counsel::PaymentListStore store(listConnection());
    return tailKey(store.pendingBlock(paymentFilter(), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

void paymentEnd(benchmark::State& state)
{
    const auto boundary = paymentTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer seats wait for their fee at Orlev than the tail's length");
        return;
    }
    const auto filter = paymentFilter();
    counsel::PaymentListStore store(listConnection());
    timeBlock(state, "fee-pending list, block to the end",
              counsel::PaymentListStore::blockStatement(filter, BlockSide::After, boundary, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size(); });
}

void paymentShort(benchmark::State& state)
{
    const auto last = paymentTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer seats wait for their fee at Orlev than the short list's length");
        return;
    }
    auto filter = paymentFilter();
    filter.fromRank = fiveDigits(last->rank);
    counsel::PaymentListStore store(listConnection());
    timeBlock(state, "fee-pending list, short list",
              counsel::PaymentListStore::blockStatement(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows),
              [&] { return store.pendingBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}

void paymentFirst(benchmark::State& state)
{
    paymentBlock(state, BlockSide::After, false);
}
void paymentNext(benchmark::State& state)
{
    paymentBlock(state, BlockSide::After, true);
}
void paymentPrevious(benchmark::State& state)
{
    paymentBlock(state, BlockSide::Before, true);
}

constexpr int kListRepetitions = 10;
// Each repetition runs a fixed number of block reads and is timed by the wall clock: the time
// is the server's, which the client's CPU time does not see, and a benchmark left to size
// itself by that time ran for minutes.
constexpr int kListIterations = 20;

BENCHMARK(registrationFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(registrationNext)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(registrationPrevious)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(registrationCasualRound)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(registrationSecondRound)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(verificationFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(verificationNext)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(verificationPrevious)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentFirstWithHeld)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentNext)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentPrevious)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(allotmentShort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(paymentFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(paymentNext)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(paymentPrevious)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(paymentEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(paymentShort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(suspensionBlock)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);

// The admission order list (pending and issued) and the attendance list of the centre Orlev.
counsel::RoundListFilter admissionFilter()
{
    return {round().counType, QStringLiteral("Orlev"), round().subCode, QStringLiteral("00000"),
            QStringLiteral("99999")};
}
void admissionOrders(benchmark::State& state, counsel::OrderStatus status)
{
    const auto filter = admissionFilter();
    counsel::AdmissionListStore store(listConnection());
    const std::string name = status == counsel::OrderStatus::Pending ? "admission order list, pending"
                                                                     : "admission order list, issued";
    timeBlock(state, name,
              counsel::AdmissionListStore::orderStatement(filter, status, BlockSide::After, std::nullopt,
                                                          BlockList::kBlockRows),
              [&] { return store.orderBlock(filter, status, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}
void admissionPending(benchmark::State& state)
{
    admissionOrders(state, counsel::OrderStatus::Pending);
}
void admissionIssued(benchmark::State& state)
{
    admissionOrders(state, counsel::OrderStatus::Issued);
}
void attendanceFirst(benchmark::State& state)
{
    const auto filter = admissionFilter();
    counsel::AdmissionListStore store(listConnection());
    timeBlock(state, "attendance list, first block",
              counsel::AdmissionListStore::attendanceStatement(filter, BlockSide::After, std::nullopt,
                                                               BlockList::kBlockRows),
              [&] { return store.attendanceBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}

std::optional<ListKey> attendanceTail(int fromEnd)
{
    counsel::AdmissionListStore store(listConnection());
    return tailKey(store.attendanceBlock(admissionFilter(), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

// The attendance list's block that reaches its end, and a short list at the end of the window:
// where a read through the centre's records still to be verified would show.
void attendanceEnd(benchmark::State& state)
{
    const auto boundary = attendanceTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the tail's length");
        return;
    }
    const auto filter = admissionFilter();
    counsel::AdmissionListStore store(listConnection());
    timeBlock(state, "attendance list, block to the end",
              counsel::AdmissionListStore::attendanceStatement(filter, BlockSide::After, boundary,
                                                               BlockList::kBlockRows),
              [&] { return store.attendanceBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size(); });
}

// The attendance list before: the centre's records still open for a seat, verified or not,
// from seatallot_unallotted.
ListStatement attendanceBefore(const ListStatement& now)
{
    return before(now, " force index (seatallot_allotpending)", " force index (seatallot_unallotted)",
                  " and a.fallotsub = ?", " and a.fcanceldate is null", 5);
}

void attendanceEndBefore(benchmark::State& state)
{
    const auto boundary = attendanceTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the tail's length");
        return;
    }
    timeStatement(state, "attendance list, block to the end, before",
                  attendanceBefore(counsel::AdmissionListStore::attendanceStatement(
                      admissionFilter(), BlockSide::After, boundary, BlockList::kBlockRows)));
}

void attendanceShortBefore(benchmark::State& state)
{
    const auto last = attendanceTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the short list's length");
        return;
    }
    auto filter = admissionFilter();
    filter.fromRank = fiveDigits(last->rank);
    timeStatement(state, "attendance list, short list, before",
                  attendanceBefore(counsel::AdmissionListStore::attendanceStatement(
                      filter, BlockSide::After, std::nullopt, BlockList::kBlockRows)));
}

void attendanceShort(benchmark::State& state)
{
    const auto last = attendanceTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer records wait for a seat at Orlev than the short list's length");
        return;
    }
    auto filter = admissionFilter();
    filter.fromRank = fiveDigits(last->rank);
    counsel::AdmissionListStore store(listConnection());
    timeBlock(state, "attendance list, short list",
              counsel::AdmissionListStore::attendanceStatement(filter, BlockSide::After, std::nullopt,
                                                               BlockList::kBlockRows),
              [&] { return store.attendanceBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}

// The suspension reset list's last rows: the block to its end and a short list, where a sort of
// every cancelled record of the centre would show.
std::optional<ListKey> suspensionTail(int fromEnd)
{
    counsel::AllotListStore store(listConnection());
    return tailKey(store.suspendedBlock(allotmentFilter(true), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

void suspensionEnd(benchmark::State& state)
{
    const auto boundary = suspensionTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer suspended candidates at Orlev than the tail's length");
        return;
    }
    const auto filter = allotmentFilter(true);
    counsel::AllotListStore store(listConnection());
    timeBlock(state, "suspension reset list, block to the end",
              counsel::AllotListStore::suspendedStatement(filter, BlockSide::After, boundary, BlockList::kBlockRows),
              [&] { return store.suspendedBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size(); });
}

// The suspension reset list before: every cancelled record of the centre from
// seatallot_cancelled, sorted by rank for each block.
ListStatement suspensionBefore(const ListStatement& now)
{
    return before(now, " force index (seatallot_cancelrank)", "", " and a.fcancelsub = ?",
                  " and a.fcanceldate is not null", 4);
}

void suspensionEndBefore(benchmark::State& state)
{
    const auto boundary = suspensionTail(kTailRows);
    if (!boundary) {
        state.SkipWithError("fewer suspended candidates at Orlev than the tail's length");
        return;
    }
    timeStatement(state, "suspension reset list, block to the end, before",
                  suspensionBefore(counsel::AllotListStore::suspendedStatement(
                      allotmentFilter(true), BlockSide::After, boundary, BlockList::kBlockRows)));
}

void suspensionShortBefore(benchmark::State& state)
{
    const auto last = suspensionTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer suspended candidates at Orlev than the short list's length");
        return;
    }
    auto filter = allotmentFilter(true);
    filter.fromRank = fiveDigits(last->rank);
    timeStatement(state, "suspension reset list, short list, before",
                  suspensionBefore(counsel::AllotListStore::suspendedStatement(
                      filter, BlockSide::After, std::nullopt, BlockList::kBlockRows)));
}

void suspensionShort(benchmark::State& state)
{
    const auto last = suspensionTail(kShortRows);
    if (!last) {
        state.SkipWithError("fewer suspended candidates at Orlev than the short list's length");
        return;
    }
    auto filter = allotmentFilter(true);
    filter.fromRank = fiveDigits(last->rank);
    counsel::AllotListStore store(listConnection());
    timeBlock(state, "suspension reset list, short list",
              counsel::AllotListStore::suspendedStatement(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows),
              [&] { return store.suspendedBlock(filter, BlockSide::After, std::nullopt, BlockList::kBlockRows).size(); });
}
BENCHMARK(admissionPending)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(admissionIssued)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(attendanceFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(attendanceEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(attendanceShort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(suspensionEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(suspensionShort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(attendanceEndBefore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(attendanceShortBefore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(suspensionEndBefore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(suspensionShortBefore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kListIterations)
    ->Repetitions(kListRepetitions)
    ->ReportAggregatesOnly(true);

} // namespace
