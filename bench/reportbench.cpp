// counsel-bench --reports [repetitions]: the largest spreadsheet reports over a whole round,
// through the client's report (database layer, row by row, into a workbook written in
// constant memory), beside the same statement read bare through the plain client library, and
// the plain client library with a bare libxlsxwriter write of the same cells. Also: each
// report statement's plan (no full scan of student or seatallot) and the time of a short rank
// range at the end of the round.

#include "benchconnection.h"
#include "wayorders.h"

#include "common/db.h"
#include "common/settings.h"
#include "common/workbookbuilder.h"
#include "reports/reportstore.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <mysql.h>
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using counsel::Db;
using counsel::ReportFilter;
using counsel::ReportKind;

struct Figure {
    double seconds = 0;
    long peakKilobytes = 0;
    long long rows = 0;
    bool failed = false;
};

long peakKilobytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Runs `work` in a child process of its own, so that each way's peak memory is its own.
Figure inChild(const std::function<long long()>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {0, 0, 0, true};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Figure figure;
        const long before = peakKilobytes(RUSAGE_SELF);
        const auto started = std::chrono::steady_clock::now();
        try {
            figure.rows = work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "counsel-bench: %s\n", error.what());
            figure.failed = true;
        }
        figure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        figure.peakKilobytes = peakKilobytes(RUSAGE_SELF) - before;
        [[maybe_unused]] const ssize_t written = write(channel[1], &figure, sizeof(figure));
        _exit(0);
    }
    close(channel[1]);
    Figure figure;
    if (read(channel[0], &figure, sizeof(figure)) != ssize_t(sizeof(figure)))
        figure.failed = true;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figure;
}

counsel::ConnectionSettings settings()
{
    // Over TLS as a terminal of the same settings would be, to measure what it costs, and within
    // the same bounds.
    return counsel::bench::benchConnection(QStringLiteral("Tervoxal#5928"));
}

// A connection of the plain client library, made as every connection of ours is made
// (connectServer: the level of TLS, the one sign-in method, no local files), so that the bare
// ways below keep the same promises to a server as the report they are set beside.
MYSQL* plainConnect(const counsel::ConnectionSettings& s)
{
    return counsel::bench::bareConnect(s, 0);
}

// Reads the report's statement, its values bound, through the plain client library: prepared,
// executed, and its rows fetched one at a time as the server sends them (no result kept), each
// value as text as the report takes it. `onRow` gets each row's values, a null as nullptr.
long long plainRead(const counsel::ConnectionSettings& s, const counsel::ReportStatement& st,
                    const std::function<void(const std::vector<const char*>&, const std::vector<unsigned long>&)>& onRow)
{
    MYSQL* mysql = plainConnect(s);
    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    if (!stmt) {
        mysql_close(mysql);
        throw std::runtime_error("out of memory for a statement");
    }
    struct Close {
        MYSQL* mysql;
        MYSQL_STMT* stmt;
        ~Close()
        {
            mysql_stmt_close(stmt);
            mysql_close(mysql);
        }
    } close{mysql, stmt};
    const auto fail = [&] { throw std::runtime_error(std::string("plain read: ") + mysql_stmt_error(stmt)); };
    const QByteArray text = st.sql.toUtf8();
    if (mysql_stmt_prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        fail();
    std::vector<QByteArray> texts;
    std::vector<long long> numbers;
    texts.reserve(size_t(st.params.size()));
    numbers.reserve(size_t(st.params.size()));
    std::vector<MYSQL_BIND> params(size_t(st.params.size()));
    for (qsizetype i = 0; i < st.params.size(); ++i) {
        const QVariant& v = st.params.at(i);
        MYSQL_BIND& b = params[size_t(i)];
        if (v.typeId() == QMetaType::LongLong) {
            numbers.push_back(v.toLongLong());
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &numbers.back();
        } else {
            texts.push_back(v.toString().toUtf8());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(texts.back().constData());
            b.buffer_length = static_cast<unsigned long>(texts.back().size());
        }
    }
    if (!params.empty() && mysql_stmt_bind_param(stmt, params.data()) != 0)
        fail();
    if (mysql_stmt_execute(stmt) != 0)
        fail();
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta)
        fail();
    const unsigned columns = mysql_num_fields(meta);
    std::vector<std::vector<char>> buffers(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns), errors(columns);
    std::vector<MYSQL_BIND> results(columns);
    for (unsigned c = 0; c < columns; ++c) {
        buffers[c].resize(std::min<size_t>(std::max<size_t>(mysql_fetch_field_direct(meta, c)->length, 64), 4096) + 1);
        MYSQL_BIND& b = results[c];
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[c].data();
        b.buffer_length = static_cast<unsigned long>(buffers[c].size());
        b.length = &lengths[c];
        b.is_null = &nulls[c];
        b.error = &errors[c];
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt, results.data()) != 0)
        fail();
    std::vector<const char*> values(columns);
    long long rows = 0;
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            fail();
        for (unsigned c = 0; c < columns; ++c) {
            // A value longer than its buffer is fetched again whole, into a buffer that fits it.
            if (!nulls[c] && lengths[c] >= buffers[c].size()) {
                std::vector<char>& whole = buffers[c];
                whole.resize(lengths[c] + 1);
                MYSQL_BIND again = results[c];
                again.buffer = whole.data();
                again.buffer_length = static_cast<unsigned long>(whole.size());
                if (mysql_stmt_fetch_column(stmt, &again, c, 0) != 0)
                    fail();
                results[c].buffer = whole.data();
                results[c].buffer_length = static_cast<unsigned long>(whole.size());
                if (mysql_stmt_bind_result(stmt, results.data()) != 0)
                    fail();
            }
            if (!nulls[c])
                buffers[c][lengths[c]] = '\0';
            values[c] = nulls[c] ? nullptr : buffers[c].data();
        }
        onRow(values, lengths);
        ++rows;
    }
    return rows;
}

// The plain client library row by row and libxlsxwriter in constant memory writing every
// selected value as a string cell: the least a report of these rows can do.
long long bareWrite(const counsel::ConnectionSettings& s, const counsel::ReportStatement& st, const QString& file)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.toUtf8().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    long long rows = 0;
    try {
        lxw_row_t next = 0;
        rows = plainRead(s, st, [&](const std::vector<const char*>& values, const std::vector<unsigned long>&) {
            ++next;
            for (size_t c = 0; c < values.size(); ++c)
                if (values[c])
                    worksheet_write_string(sheet, next, lxw_col_t(c), values[c], nullptr);
        });
    } catch (...) {
        workbook_close(book);
        throw;
    }
    workbook_close(book);
    return rows;
}

// The statement read bare: the plain client library row by row, every value touched, nothing
// kept or written; what a read of the same rows costs before the layer or a workbook adds to it.
long long bareRead(const counsel::ConnectionSettings& s, const counsel::ReportStatement& st)
{
    size_t bytes = 0;
    const long long rows = plainRead(s, st, [&](const std::vector<const char*>& values, const std::vector<unsigned long>& lengths) {
        for (size_t c = 0; c < values.size(); ++c)
            bytes += values[c] ? lengths[c] : 0;
    });
    return rows + (bytes == size_t(-1) ? 1 : 0);
}

ReportFilter wholeRound(const QString& programme)
{
    ReportFilter f;
    f.programme = programme;
    f.rankFrom = QStringLiteral("0");
    f.rankTo = QStringLiteral("999999999");
    f.dateFrom = QStringLiteral("01/01/2000");
    f.dateTo = QStringLiteral("31/12/2099");
    f.collegeFrom = QStringLiteral("0000");
    f.collegeTo = QStringLiteral("ZZZZ");
    f.counType = qEnvironmentVariable("BENCH_COUNTYPE", QStringLiteral("GEN"));
    f.univName = QStringLiteral("Orlev University");
    f.typeText = QStringLiteral("All");
    return f;
}

const char* name(ReportKind kind)
{
    switch (kind) {
    case ReportKind::AllotmentList: return "seat allotment list";
    case ReportKind::CandidateList: return "candidate list";
    case ReportKind::CancelList: return "cancelled / surrendered list";
    case ReportKind::SeatMatrix: return "seat matrix";
    case ReportKind::PaymentDetails: return "payment details";
    case ReportKind::Receipts: return "receipts by centre and college";
    }
    return "";
}

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int runReportBench(int repetitions)
{
    const counsel::ConnectionSettings s = settings();
    Db db;
    try {
        db.open(s);
    } catch (const counsel::DbError& error) {
        std::fprintf(stderr, "counsel-bench: cannot connect: %s\n", error.what());
        return 1;
    }
    const QString programme =
        db.queryOne(QStringLiteral("select fsubcode from control limit 1")).value(QStringLiteral("fsubcode"));
    QTemporaryDir folder;

    constexpr ReportKind kinds[] = {ReportKind::AllotmentList, ReportKind::CandidateList, ReportKind::CancelList,
                                ReportKind::SeatMatrix,    ReportKind::PaymentDetails, ReportKind::Receipts};

    // Plans: a full scan of student or seatallot is a failure at this size.
    std::printf("report statements' plans (whole round, programme %s)\n", qPrintable(programme));
    int fullScans = 0;
    for (const ReportKind kind : kinds) {
        const counsel::ReportStatement st = counsel::reportStatement(kind, wholeRound(programme));
        QStringList scans;
        for (const counsel::DbRow& row : db.query(QStringLiteral("explain ") + st.sql, st.params)) {
            const QString table = row.value(QStringLiteral("table"));
            if (row.value(QStringLiteral("type")) == QLatin1String("ALL")
                && (table == QLatin1String("s") || table == QLatin1String("a") || table == QLatin1String("f")))
                scans << table;
            else
                scans << table + QLatin1Char(':') + row.value(QStringLiteral("key"));
        }
        const bool scan = std::any_of(scans.begin(), scans.end(), [](const QString& t) { return !t.contains(':'); });
        fullScans += scan ? 1 : 0;
        std::printf("  %-32s %s%s\n", name(kind), qPrintable(scans.join(QStringLiteral(", "))),
                    scan ? "  FULL SCAN" : "");
    }

    // Each report over the whole round and over the last 1,000 ranks of it, and its statement
    // alone through the database layer (rows read, nothing written). The reports take turns in
    // the orders of the largest report's ways below, so that a change of the machine's load
    // falls on all of them alike and none always runs on what the same other one left in the
    // caches; within its turn a report runs before its statement in one round and after it in
    // the next.
    const qlonglong lastRank =
        db.queryOne(QStringLiteral("select max(frank) from seatallot where fmainsub = ?"), {programme}).at(0).toLongLong();
    constexpr size_t kKinds = std::size(kinds);
    std::vector<double> whole[kKinds], tail[kKinds], alone[kKinds];
    long long wholeRows[kKinds] = {}, tailRows[kKinds] = {};
    const auto secondsOf = [](const std::function<void()>& work) {
        const auto started = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const auto runReport = [&](size_t k) {
        ReportFilter last = wholeRound(programme);
        last.rankFrom = QString::number(std::max<qlonglong>(0, lastRank - 1000));
        counsel::ReportOutcome w, t;
        whole[k].push_back(secondsOf([&] { w = counsel::runReport(db, kinds[k], wholeRound(programme), nullptr, folder.path()); }));
        tail[k].push_back(secondsOf([&] { t = counsel::runReport(db, kinds[k], last, nullptr, folder.path()); }));
        wholeRows[k] = w.rows;
        tailRows[k] = t.rows;
        for (const QString& written : {w.filePath, t.filePath})
            if (!written.isEmpty())
                QFile::remove(written);
    };
    const auto runStatement = [&](size_t k) {
        const counsel::ReportStatement st = counsel::reportStatement(kinds[k], wholeRound(programme));
        alone[k].push_back(secondsOf([&] {
            qsizetype touched = 0;
            db.stream(st.sql, st.params, [&touched](const counsel::DbRow& row) {
                for (int c = 0; c < row.size(); ++c)
                    touched += row.at(c).size();
                return true;
            });
        }));
    };
    const std::vector<std::vector<counsel::bench::WayStep>> reportOrders = counsel::bench::twoStepOrders(kKinds, repetitions);
    for (const std::vector<counsel::bench::WayStep>& round : reportOrders) {
        for (const counsel::bench::WayStep& step : round) {
            if (step.second)
                runStatement(step.way);
            else
                runReport(step.way);
        }
    }
    std::printf("\neach report, whole round and the last 1,000 ranks, and its statement alone (median of %zu, the"
                " reports in turn, the order turned and reversed)\n",
                reportOrders.size());
    std::printf("  %-32s %10s %10s %10s %12s %10s\n", "report", "rows", "time", "statement", "last ranks", "rows");
    for (size_t k = 0; k < kKinds; ++k)
        std::printf("  %-32s %10lld %9.2fs %9.2fs %11.3fs %10lld\n", name(kinds[k]), wholeRows[k], median(whole[k]),
                    median(alone[k]), median(tail[k]), tailRows[k]);
    // The two reports of the same 214,614-odd instruments side by side: what the one costs
    // beyond the other, in the same rounds.
    const auto at = [&](ReportKind kind) {
        return size_t(std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds));
    };
    const size_t pay = at(ReportKind::PaymentDetails), rec = at(ReportKind::Receipts);
    std::vector<double> reportRatio, statementRatio;
    for (size_t i = 0; i < whole[pay].size(); ++i) {
        reportRatio.push_back(whole[rec][i] / std::max(1e-9, whole[pay][i]));
        statementRatio.push_back(alone[rec][i] / std::max(1e-9, alone[pay][i]));
    }
    std::printf("  receipts by centre / payment details, round by round (median): report %.2fx, statement %.2fx\n",
                median(reportRatio), median(statementRatio));

    // The largest report against its baselines, each in a process of its own.
    ReportKind largest = ReportKind::CandidateList;
    long long most = -1;
    for (const ReportKind kind : {ReportKind::CandidateList, ReportKind::AllotmentList, ReportKind::PaymentDetails,
                                  ReportKind::Receipts}) {
        long long rows = 0;
        const counsel::ReportStatement st = counsel::reportStatement(kind, wholeRound(programme));
        db.stream(QStringLiteral("select count(*) as n from (") + st.sql + QStringLiteral(") t"), st.params,
                  [&rows](const counsel::DbRow& row) {
                      rows = row.at(0).toLongLong();
                      return true;
                  });
        if (rows > most) {
            most = rows;
            largest = kind;
        }
    }
    const counsel::ReportStatement st = counsel::reportStatement(largest, wholeRound(programme));
    std::vector<Figure> read, bare, report, streamed;
    // The ways in turn, in orders that put each first and last in some round and each order's
    // reverse after it, so that no way always runs on the cache one other way warmed (the report
    // right after the bare write of its own statement).
    const std::vector<std::function<void()>> ways = {
        [&] { read.push_back(inChild([&] { return bareRead(s, st); })); },
        [&] {
            streamed.push_back(inChild([&] {
                Db own;
                own.open(s);
                long long rows = 0;
                qsizetype touched = 0;
                own.stream(st.sql, st.params, [&](const counsel::DbRow& row) {
                    ++rows;
                    for (int c = 0; c < row.size(); ++c)
                        touched += row.at(c).size();
                    return true;
                });
                return rows + (touched < 0 ? 1 : 0);
            }));
        },
        [&] { bare.push_back(inChild([&] { return bareWrite(s, st, folder.filePath(QStringLiteral("bare.xlsx"))); })); },
        [&] {
            report.push_back(inChild([&] {
                Db own;
                own.open(s);
                const counsel::ReportOutcome o =
                    counsel::runReport(own, largest, wholeRound(programme), nullptr, folder.path());
                if (o.status != counsel::ReportOutcome::Status::Written)
                    throw std::runtime_error(o.message.toStdString());
                QFile::remove(o.filePath);
                return o.rows;
            }));
        },
    };
    const std::vector<std::vector<size_t>> orders = counsel::bench::wayOrders(ways.size(), repetitions);
    const int rounds = int(orders.size());
    for (const std::vector<size_t>& order : orders) {
        for (const size_t w : order)
            ways[w]();
    }
    const auto med = [](const std::vector<Figure>& figures) {
        Figure f;
        std::vector<double> seconds;
        for (const Figure& x : figures) {
            seconds.push_back(x.seconds);
            f.peakKilobytes = std::max(f.peakKilobytes, x.peakKilobytes);
            f.rows = std::max(f.rows, x.rows);
            f.failed = f.failed || x.failed;
        }
        f.seconds = median(seconds);
        return f;
    };
    const Figure c = med(read), b = med(bare), r = med(report), d = med(streamed);
    std::printf("\nlargest report: %s, %lld rows (median of %d, the ways' order turned and reversed; largest peak"
                " memory)\n",
                name(largest), r.rows, rounds);
    std::printf("  %-52s %8.2fs %8.1f MB%s\n", "the statement read bare (plain client library)", c.seconds,
                double(c.peakKilobytes) / 1024.0, c.failed ? "  FAILED" : "");
    std::printf("  %-52s %8.2fs %8.1f MB%s\n", "the statement through the database layer, row by row", d.seconds,
                double(d.peakKilobytes) / 1024.0, d.failed ? "  FAILED" : "");
    std::printf("  %-52s %8.2fs %8.1f MB%s\n", "plain client library + bare libxlsxwriter (same cells)", b.seconds,
                double(b.peakKilobytes) / 1024.0, b.failed ? "  FAILED" : "");
    std::printf("  %-52s %8.2fs %8.1f MB%s\n", "the report (database layer + workbook builder)", r.seconds,
                double(r.peakKilobytes) / 1024.0, r.failed ? "  FAILED" : "");
    std::printf("  report / (plain library + bare write): %.2fx time, %.2fx memory\n",
                r.seconds / std::max(1e-9, b.seconds),
                double(r.peakKilobytes) / double(std::max(1L, b.peakKilobytes)));
    return fullScans == 0 && !r.failed && !c.failed && !b.failed && !d.failed ? 0 : 1;
}
