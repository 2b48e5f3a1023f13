// The pending lists at full size: each block statement of the pending-registration, the
// pending-verification, the pending-allotment, the fee-pending, the suspension-reset, the
// admission order and the attendance list, run through the client's database layer, with its
// plan and the index entries one block reads; the casual round's registration list and the
// allotment, fee, attendance and suspension-reset lists also at their end and as a short list,
// where a read that walked the rows of other candidates or stages, or sorted them, would show. A
// plan that reads the whole of student or seatallot (access type ALL) fails its benchmark with
// "FULL SCAN", since a list would then slow down with every candidate the round adds.

#include "benchconnection.h"

#include "allotment/allotliststore.h"
#include "common/blocklist.h"
#include "common/db.h"
#include "common/settings.h"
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
        db.open(counsel::bench::benchConnection());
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

// The index entries the list connection's statements read so far (the server's handler counts).
long long indexReads()
{
    long long reads = 0;
    for (const DbRow& row : listConnection().query(
             QStringLiteral("show session status where variable_name in ('Handler_read_key', 'Handler_read_next',"
                            " 'Handler_read_prev', 'Handler_read_first', 'Handler_read_last')")))
        reads += row.value(QStringLiteral("Value")).toLongLong();
    return reads;
}

// Times one block statement through the store; its plan is checked before the first run. The
// counter index_reads is what one block read of the index entries (key look-ups and steps), with
// the status statement's own reads taken off: a block that reads about its rows twice (its index
// entry and its category) is read from its own index.
void timeBlock(benchmark::State& state, const std::string& name, const ListStatement& statement,
               const std::function<size_t()>& readBlock)
{
    try {
        if (planScansWholeTable(name, statement)) {
            state.SkipWithError("FULL SCAN of student or seatallot");
            return;
        }
        const long long start = indexReads();
        const long long statusCost = indexReads() - start;
        const long long beforeRead = indexReads();
        readBlock();
        const long long reads = indexReads() - beforeRead - statusCost;
        size_t rows = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(rows = readBlock());
        state.counters["rows"] = double(rows);
        state.counters["index_reads"] = double(reads);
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

// Where a list's last rows are read: the block that reaches its end (after the key kTailRows
// from it), and a short list (the window narrowed to its last kShortRows ranks), so that the read
// runs to the window's end without filling a block. Each list names its statement and its
// store's read; a list without a read is its statement as it was before, timed as it is.
template <typename Filter>
struct ListTail {
    std::string name;     // "attendance list"
    std::string waiting;  // who fills it, for a list too short: "records wait for a seat"
    Filter filter;
    std::function<std::optional<ListKey>(int fromEnd)> tail;
    std::function<ListStatement(const Filter&, const std::optional<ListKey>& boundary)> statement;
    std::function<size_t(const Filter&, const std::optional<ListKey>& boundary)> read;
};

enum class TailCase { BlockToTheEnd, ShortList };

template <typename Filter>
void timeTail(benchmark::State& state, const ListTail<Filter>& list, TailCase which)
{
    const bool shortList = which == TailCase::ShortList;
    const auto key = list.tail(shortList ? kShortRows : kTailRows);
    if (!key) {
        const std::string why = "fewer " + list.waiting + " at Orlev than the "
            + (shortList ? "short list's" : "tail's") + " length";
        state.SkipWithError(why.c_str());
        return;
    }
    Filter filter = list.filter;
    std::optional<ListKey> boundary = key;
    if (shortList) {
        filter.fromRank = fiveDigits(key->rank);
        boundary = std::nullopt;
    }
    const std::string name = list.name + (shortList ? ", short list" : ", block to the end");
    if (!list.read) {
        timeStatement(state, name + ", before", list.statement(filter, boundary));
        return;
    }
    timeBlock(state, name, list.statement(filter, boundary), [&] { return list.read(filter, boundary); });
}

std::optional<ListKey> allotmentTail(int fromEnd)
{
    counsel::AllotListStore store(listConnection());
    return tailKey(store.pendingBlock(allotmentFilter(true), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

ListTail<counsel::AllotListFilter> allotmentTailList()
{
    return {"allotment list, administrator", "records wait for a seat", allotmentFilter(true), allotmentTail,
            [](const counsel::AllotListFilter& filter, const std::optional<ListKey>& boundary) {
                return counsel::AllotListStore::pendingStatement(filter, BlockSide::After, boundary,
                                                                 BlockList::kBlockRows);
            },
            [](const counsel::AllotListFilter& filter, const std::optional<ListKey>& boundary) {
                counsel::AllotListStore store(listConnection());
                return store.pendingBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size();
            }};
}
void allotmentEnd(benchmark::State& state)
{
    timeTail(state, allotmentTailList(), TailCase::BlockToTheEnd);
}
void allotmentShort(benchmark::State& state)
{
    timeTail(state, allotmentTailList(), TailCase::ShortList);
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

ListTail<counsel::PaymentListFilter> paymentTailList()
{
    return {"fee-pending list", "seats wait for their fee", paymentFilter(), paymentTail,
            [](const counsel::PaymentListFilter& filter, const std::optional<ListKey>& boundary) {
                return counsel::PaymentListStore::blockStatement(filter, BlockSide::After, boundary,
                                                                 BlockList::kBlockRows);
            },
            [](const counsel::PaymentListFilter& filter, const std::optional<ListKey>& boundary) {
                counsel::PaymentListStore store(listConnection());
                return store.pendingBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size();
            }};
}
void paymentEnd(benchmark::State& state)
{
    timeTail(state, paymentTailList(), TailCase::BlockToTheEnd);
}
void paymentShort(benchmark::State& state)
{
    timeTail(state, paymentTailList(), TailCase::ShortList);
}

// The casual round's last rows. Its candidates (those with options entries) are a tenth of the
// round: a read that went through every pending candidate of the window and looked up each one's
// options would show most where the list ends before a block is full.
const ListKey kBeyondTheRanks{QStringLiteral("100000"), QString(), QString(), QString()};

std::optional<ListKey> casualTail(int fromEnd)
{
    counsel::RegisterListStore store(listConnection());
    const auto tail = store.pendingBlock(registrationFilter(QStringLiteral("BRC")), BlockSide::Before, kBeyondTheRanks,
                                         kTailRows);
    if (int(tail.size()) < fromEnd)
        return std::nullopt;
    const auto& row = tail[tail.size() - size_t(fromEnd)];
    return ListKey{row.rank, row.appNo, row.testId, QString()};
}

// The casual round's statement before it read the loader's mark: every pending candidate of the
// window from student_unregistered, each one's options looked up.
ListStatement casualBefore(ListStatement statement)
{
    statement.sql.replace(QLatin1String(" force index (student_casual)"), QLatin1String(" force index (student_unregistered)"));
    statement.sql.replace(QLatin1String(" and s.fcasualsub = ?"),
                          QLatin1String("and fexamregno in(select fappno from entoptions) and s.fregsub = ?"));
    statement.sql.prepend(QLatin1String("SET STATEMENT optimizer_switch='materialization=off' FOR "));
    return statement;
}

ListTail<counsel::PendingFilter> casualTailList(bool then = false)
{
    ListTail<counsel::PendingFilter> list{
        "registration list, BRC", "candidates with options", registrationFilter(QStringLiteral("BRC")), casualTail,
        [then](const counsel::PendingFilter& filter, const std::optional<ListKey>& boundary) {
            const auto statement =
                counsel::RegisterListStore::blockStatement(filter, BlockSide::After, boundary, BlockList::kBlockRows);
            return then ? casualBefore(statement) : statement;
        },
        [](const counsel::PendingFilter& filter, const std::optional<ListKey>& boundary) {
            counsel::RegisterListStore store(listConnection());
            return store.pendingBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size();
        }};
    if (then)
        list.read = nullptr;
    return list;
}
void casualEnd(benchmark::State& state)
{
    timeTail(state, casualTailList(), TailCase::BlockToTheEnd);
}
void casualShort(benchmark::State& state)
{
    timeTail(state, casualTailList(), TailCase::ShortList);
}
void casualFirstBefore(benchmark::State& state)
{
    const auto filter = registrationFilter(QStringLiteral("BRC"));
    timeStatement(state, "registration list, BRC, first block, before",
                  casualBefore(counsel::RegisterListStore::blockStatement(filter, BlockSide::After, std::nullopt,
                                                                          BlockList::kBlockRows)));
}
void casualEndBefore(benchmark::State& state)
{
    timeTail(state, casualTailList(true), TailCase::BlockToTheEnd);
}
void casualShortBefore(benchmark::State& state)
{
    timeTail(state, casualTailList(true), TailCase::ShortList);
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

void asListBenchmark(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kListIterations)
        ->Repetitions(kListRepetitions)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(registrationFirst)->Apply(asListBenchmark);
BENCHMARK(registrationNext)->Apply(asListBenchmark);
BENCHMARK(registrationPrevious)->Apply(asListBenchmark);
BENCHMARK(registrationCasualRound)->Apply(asListBenchmark);
BENCHMARK(casualEnd)->Apply(asListBenchmark);
BENCHMARK(casualShort)->Apply(asListBenchmark);
BENCHMARK(casualFirstBefore)->Apply(asListBenchmark);
BENCHMARK(casualEndBefore)->Apply(asListBenchmark);
BENCHMARK(casualShortBefore)->Apply(asListBenchmark);
BENCHMARK(registrationSecondRound)->Apply(asListBenchmark);
BENCHMARK(verificationFirst)->Apply(asListBenchmark);
BENCHMARK(verificationNext)->Apply(asListBenchmark);
BENCHMARK(verificationPrevious)->Apply(asListBenchmark);
BENCHMARK(allotmentFirst)->Apply(asListBenchmark);
BENCHMARK(allotmentFirstWithHeld)->Apply(asListBenchmark);
BENCHMARK(allotmentNext)->Apply(asListBenchmark);
BENCHMARK(allotmentPrevious)->Apply(asListBenchmark);
BENCHMARK(allotmentEnd)->Apply(asListBenchmark);
BENCHMARK(allotmentShort)->Apply(asListBenchmark);
BENCHMARK(paymentFirst)->Apply(asListBenchmark);
BENCHMARK(paymentNext)->Apply(asListBenchmark);
BENCHMARK(paymentPrevious)->Apply(asListBenchmark);
BENCHMARK(paymentEnd)->Apply(asListBenchmark);
BENCHMARK(paymentShort)->Apply(asListBenchmark);
BENCHMARK(suspensionBlock)->Apply(asListBenchmark);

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

// The attendance list before: the centre's records still open for a seat, verified or not,
// from seatallot_unallotted.
ListStatement attendanceBefore(const ListStatement& now)
{
    return before(now, " force index (seatallot_allotpending)", " force index (seatallot_unallotted)",
                  " and a.fallotsub = ?", " and a.fcanceldate is null", 5);
}

// The attendance list's last rows, where a read through the centre's records still to be
// verified would show; `then` times its statement as it was before.
ListTail<counsel::RoundListFilter> attendanceTailList(bool then = false)
{
    ListTail<counsel::RoundListFilter> list{
        "attendance list", "records wait for a seat", admissionFilter(), attendanceTail,
        [then](const counsel::RoundListFilter& filter, const std::optional<ListKey>& boundary) {
            const auto statement = counsel::AdmissionListStore::attendanceStatement(filter, BlockSide::After, boundary,
                                                                                    BlockList::kBlockRows);
            return then ? attendanceBefore(statement) : statement;
        },
        [](const counsel::RoundListFilter& filter, const std::optional<ListKey>& boundary) {
            counsel::AdmissionListStore store(listConnection());
            return store.attendanceBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size();
        }};
    if (then)
        list.read = nullptr;
    return list;
}
void attendanceEnd(benchmark::State& state)
{
    timeTail(state, attendanceTailList(), TailCase::BlockToTheEnd);
}
void attendanceShort(benchmark::State& state)
{
    timeTail(state, attendanceTailList(), TailCase::ShortList);
}
void attendanceEndBefore(benchmark::State& state)
{
    timeTail(state, attendanceTailList(true), TailCase::BlockToTheEnd);
}
void attendanceShortBefore(benchmark::State& state)
{
    timeTail(state, attendanceTailList(true), TailCase::ShortList);
}

// The suspension reset list's last rows, where a sort of every cancelled record of the centre
// would show.
std::optional<ListKey> suspensionTail(int fromEnd)
{
    counsel::AllotListStore store(listConnection());
    return tailKey(store.suspendedBlock(allotmentFilter(true), BlockSide::Before, kBeyondTheEnd, kTailRows), fromEnd);
}

// The suspension reset list before: every cancelled record of the centre from
// seatallot_cancelled, sorted by rank for each block.
ListStatement suspensionBefore(const ListStatement& now)
{
    return before(now, " force index (seatallot_cancelrank)", "", " and a.fcancelsub = ?",
                  " and a.fcanceldate is not null", 4);
}

ListTail<counsel::AllotListFilter> suspensionTailList(bool then = false)
{
    ListTail<counsel::AllotListFilter> list{
        "suspension reset list", "suspended candidates", allotmentFilter(true), suspensionTail,
        [then](const counsel::AllotListFilter& filter, const std::optional<ListKey>& boundary) {
            const auto statement = counsel::AllotListStore::suspendedStatement(filter, BlockSide::After, boundary,
                                                                               BlockList::kBlockRows);
            return then ? suspensionBefore(statement) : statement;
        },
        [](const counsel::AllotListFilter& filter, const std::optional<ListKey>& boundary) {
            counsel::AllotListStore store(listConnection());
            return store.suspendedBlock(filter, BlockSide::After, boundary, BlockList::kBlockRows).size();
        }};
    if (then)
        list.read = nullptr;
    return list;
}
void suspensionEnd(benchmark::State& state)
{
    timeTail(state, suspensionTailList(), TailCase::BlockToTheEnd);
}
void suspensionShort(benchmark::State& state)
{
    timeTail(state, suspensionTailList(), TailCase::ShortList);
}
void suspensionEndBefore(benchmark::State& state)
{
    timeTail(state, suspensionTailList(true), TailCase::BlockToTheEnd);
}
void suspensionShortBefore(benchmark::State& state)
{
    timeTail(state, suspensionTailList(true), TailCase::ShortList);
}

BENCHMARK(admissionPending)->Apply(asListBenchmark);
BENCHMARK(admissionIssued)->Apply(asListBenchmark);
BENCHMARK(attendanceFirst)->Apply(asListBenchmark);
BENCHMARK(attendanceEnd)->Apply(asListBenchmark);
BENCHMARK(attendanceShort)->Apply(asListBenchmark);
BENCHMARK(suspensionEnd)->Apply(asListBenchmark);
BENCHMARK(suspensionShort)->Apply(asListBenchmark);
BENCHMARK(attendanceEndBefore)->Apply(asListBenchmark);
BENCHMARK(attendanceShortBefore)->Apply(asListBenchmark);
BENCHMARK(suspensionEndBefore)->Apply(asListBenchmark);
BENCHMARK(suspensionShortBefore)->Apply(asListBenchmark);

} // namespace
