// The write path against its floor: one terminal takes candidates through registration,
// verification, the seat allotment, the fee, the admission order and now and then a cancellation
// through the client's own stores (the load program's roads), and the very statements that ran
// are sent again, as text, through the plain client library. Each way starts from its own copy of
// the bench database, so that each does the same work on the same rows; the floor counts only
// when every copy ends with the same rows as the capture's, table by table, and every way ran as
// many statements of each kind as the capture (the server's counters of each way's own session:
// a read left out shows in no table). The terminals here
// cut no COMMIT answer (the load program's lost answers): each cut would reconnect, and a replay
// of one connection would miss the statements of the next. The server's general log, which the
// capture reads, is switched for the whole server: the floor runs only on a server it has to
// itself.

#include "benchconnection.h"
#include "loadcluster.h"
#include "loadroad_admission.h"
#include "loadroad_cancel.h"
#include "loadroads.h"

#include "common/db.h"

#include <QRegularExpression>
#include <QString>

#include <mysql.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace counsel::load {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begun)
{
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

// Database names are put into the statements that copy a database, where a value cannot be
// bound: only plain names are taken.
bool plainName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

void copyDatabase(Db& admin, const QString& from, const QString& to)
{
    admin.exec(QStringLiteral("drop database if exists `%1`").arg(to));
    admin.exec(QStringLiteral("create database `%1` character set utf8mb4 collate utf8mb4_uca1400_as_ci").arg(to));
    const DbRows tables = admin.query(QStringLiteral("select table_name as t from information_schema.tables"
                                                     " where table_schema = ? and table_type = 'BASE TABLE'"),
                                      {from});
    for (const DbRow& table : tables) {
        const QString name = table.value(QStringLiteral("t"));
        admin.exec(QStringLiteral("create table `%1`.`%2` like `%3`.`%2`").arg(to, name, from));
        // Columns the server computes are computed again in the copy.
        QStringList columns;
        for (const DbRow& column : admin.query(QStringLiteral("select column_name as c from information_schema.columns"
                                                              " where table_schema = ? and table_name = ?"
                                                              " and extra not like '%GENERATED%' order by ordinal_position"),
                                               {from, name}))
            columns << QLatin1Char('`') + column.value(QStringLiteral("c")) + QLatin1Char('`');
        const QString list = columns.join(QLatin1Char(','));
        admin.query(QStringLiteral("insert into `%1`.`%2` (%3) select %3 from `%4`.`%2`").arg(to, name, list, from), {},
                    StatementLength::Long);
    }
}

// The round as the load program reads it, for the candidates nobody has registered yet.
LoadRound readRound(Db& db, int wanted)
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
    const DbRows rows = db.query(
        QStringLiteral("select s.app_no, s.fexamregno, s.frank from student s where s.fsubcode = ?"
                       " and ifnull(s.frank,'') <> '' and s.frank between ? and ?"
                       " and ifnull(s.fregister,'') <> 'T' and ifnull(s.fverify,'') <> 'T'"
                       " and ifnull(s.fsuspend,'') <> 'T' and ifnull(s.fcollcode,'') = ''"
                       " and not exists (select 1 from seatallot a where a.fappno = s.app_no and a.fexamregno = s.fexamregno)"
                       " order by s.app_no limit ?"),
        {round.subCode, round.window.lowest, round.window.highest, wanted}, StatementLength::Long);
    for (const DbRow& row : rows)
        round.candidates.push_back({row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno")),
                                    row.value(QStringLiteral("frank"))});
    return round;
}

const Road* road(const char* name)
{
    for (const Road& r : roads()) {
        if (QLatin1String(r.name) == QLatin1String(name))
            return &r;
    }
    return nullptr;
}

// The head of the rank queue is served: looked up, given the first general-merit seat still
// pending, checked as the seat form checks it (the seat's names and the fee it costs), allotted;
// his fee follows on the fee road. Whether the allotment committed. Without `checkSeat` the check
// is left out: the floor's own test, for a way that does less reading and writes the same rows.
bool allotHead(Terminal& t, const LoadRound& round, bool checkSeat)
{
    const std::optional<QueueHead> head = t.queue().head(round.subCode, round.counType);
    if (!head)
        return false;
    const AllotRound allotRound{round.counType, round.subCode, head->regPlace};
    const AllotLookUp found = t.allotment().lookUp(head->appNo, head->examRegNo, allotRound);
    if (found.outcome != AllotLookUpOutcome::Found)
        return false;
    bool any = false;
    const DbRow seat = t.db().queryOne(QStringLiteral("select fcollcode, fsubcode, fshift from seatmatrix where fmainsub = ?"
                                                      " and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
                                                      " and fpendseats > 0 order by fcollcode, fsubcode, fshift limit 1"),
                                       {round.subCode}, &any);
    if (!any)
        return false;
    const AllotCandidate& c = found.candidate;
    Allotment e;
    e.appNo = c.appNo;
    e.testId = c.testId;
    e.programme = c.programme;
    e.candidateCategory = c.categoryCode;
    e.collegeCode = seat.value(QStringLiteral("fcollcode"));
    e.branchCode = seat.value(QStringLiteral("fsubcode"));
    e.categoryCode = QStringLiteral("GM");
    e.reserve = QStringLiteral("G");
    e.shift = seat.value(QStringLiteral("fshift"));
    e.round = allotRound;
    e.user = t.stamp().user;
    e.terminal = t.stamp().terminal;
    e.freshAllotmentConfirmed = true;
    if (checkSeat && !t.allotment().chooseSeat(e.programme, e.collegeCode, e.branchCode, e.categoryCode, e.reserve, e.shift))
        return false;
    if (t.allotment().allot(e).outcome != AllotOutcome::Allotted)
        return false;
    round.seated->add({c.appNo, c.testId, c.rank});
    return true;
}

// The stages of the write path, in the order a candidate goes through them.
enum StageIndex { kRegistered, kVerified, kAllotted, kPaid, kOrdered, kCancelled, kStages };
constexpr const char* kStageNames[kStages] = {"registrations", "verifications", "allotments",
                                              "receipts",      "orders",        "cancellations"};
using StageCounts = std::array<qint64, kStages>;
// One candidate in this many has his seat cancelled (or his surrender recorded) after his order.
constexpr int kCancelEvery = 5;

// What a copy of the round holds of each stage's writes.
StageCounts stagesIn(Db& admin, const QString& database)
{
    const DbRows rows = admin.query(QStringLiteral("select count(fregdate), count(fverifydate), count(fallotdate),"
                                                   " count(frecno), count(fadmorddate), count(fcanceldate)"
                                                   " from `%1`.seatallot")
                                        .arg(database),
                                    {}, StatementLength::Long);
    const DbRow& row = rows.front();
    StageCounts counts{};
    for (int s = 0; s < kStages; ++s)
        counts[size_t(s)] = row.at(s).toLongLong();
    return counts;
}

// The statements a session ran, by kind, as the server counts them for that session (its Com_
// counters: select, insert, update, commit, ...); prepared statements count by the kind they
// execute. The counters of preparing and closing statements and of the protocol's own commands
// (a ping) are left out: the ways send the same statements in different envelopes.
using StatementKinds = std::map<QString, qint64>;

StatementKinds kindsOf(const std::vector<std::pair<QString, qint64>>& counters)
{
    StatementKinds kinds;
    for (const auto& [name, value] : counters) {
        const QString kind = name.toLower().mid(4);
        if (kind.startsWith(QLatin1String("stmt_")) || kind == QLatin1String("admin_commands"))
            continue;
        kinds[kind] = value;
    }
    return kinds;
}

constexpr auto kReadKinds = "show session status like 'Com\\_%'";

// A session's statement counts over the blocks of work it did, each block read on the
// session's own connection before and after; the reading itself (one SHOW STATUS, measured
// when the counter starts) is taken off each block.
class KindCounter {
public:
    explicit KindCounter(std::function<StatementKinds()> read) : m_read(std::move(read))
    {
        const StatementKinds first = m_read();
        m_own = difference(m_read(), first);
    }
    void begin() { m_before = m_read(); }
    void end()
    {
        const StatementKinds block = difference(m_read(), m_before);
        for (const auto& [kind, n] : block) {
            const auto own = m_own.find(kind);
            const qint64 count = n - (own == m_own.end() ? 0 : own->second);
            if (count != 0)
                m_counted[kind] += count;
        }
    }
    const StatementKinds& counted() const { return m_counted; }

private:
    static StatementKinds difference(const StatementKinds& after, const StatementKinds& before)
    {
        StatementKinds d;
        for (const auto& [kind, n] : after) {
            const auto b = before.find(kind);
            d[kind] = n - (b == before.end() ? 0 : b->second);
        }
        return d;
    }

    std::function<StatementKinds()> m_read;
    StatementKinds m_own;
    StatementKinds m_before;
    StatementKinds m_counted;
};

// The sessions of other clients on the server (the server's own threads left out), as
// "user@host" each.
QStringList otherClients(Db& admin)
{
    QStringList clients;
    for (const DbRow& row : admin.query(QStringLiteral(
             "select user, host from information_schema.processlist where id <> connection_id()"
             " and command not in ('Daemon', 'Binlog Dump', 'Binlog Dump GTID')"
             " and user not in ('system user', 'event_scheduler') order by id")))
        clients << row.value(QStringLiteral("user")) + QLatin1Char('@') + row.value(QStringLiteral("host"));
    return clients;
}

// The general log as the floor found it, put back when the floor ends however it ends.
class GeneralLog {
public:
    explicit GeneralLog(Db& admin) : m_admin(admin)
    {
        m_output = admin.queryOne(QStringLiteral("select @@global.log_output as o")).value(QStringLiteral("o"));
    }
    ~GeneralLog()
    {
        try {
            m_admin.exec(QStringLiteral("set global general_log = 0"));
            m_admin.exec(QStringLiteral("set global log_output = ?"), {m_output});
        } catch (const DbError& error) {
            std::fprintf(stderr, "floor: the general log could not be put back: %s\n", error.what());
        }
    }
    GeneralLog(const GeneralLog&) = delete;
    GeneralLog& operator=(const GeneralLog&) = delete;

private:
    Db& m_admin;
    QString m_output;
};

// One copy of the round as its tables hold it: each table's digest, the times the work stamped
// counted only as set or not (each way works at its own moments).
using CopyDigest = std::map<QString, QString>;

CopyDigest digestOf(Db& admin, const QString& database, const QStringList& tables)
{
    CopyDigest digest;
    for (const QString& table : tables)
        digest[table] = tableDigest(admin, database, table, Stamps::SetOrNot);
    return digest;
}

// One way of doing the terminal's work, on its own copy of the round, advanced a block of
// candidates at a time so that every way meets the machine's other load alike.
class Way {
public:
    Way(const ConnectionSettings& settings, int candidates, bool checkSeat = true) : m_checkSeat(checkSeat)
    {
        Db reader;
        reader.open(settings);
        m_round = readRound(reader, candidates);
        reader.close();
        m_terminal = std::make_unique<Terminal>(1, m_round, settings);
        m_terminal->setCuttingAnswers(false);
        m_prepares = status("Com_stmt_prepare");
        m_executes = status("Com_stmt_execute");
        m_kinds = std::make_unique<KindCounter>([this] {
            std::vector<std::pair<QString, qint64>> counters;
            for (const DbRow& row : m_terminal->db().query(QLatin1String(kReadKinds)))
                counters.emplace_back(row.at(0), row.at(1).toLongLong());
            return kindsOf(counters);
        });
    }

    int candidates() const { return int(m_round.candidates.size()); }
    qulonglong connectionId() const { return m_terminal->db().connectionId(); }
    // Every connection the terminal has used: a new one would be another thread of the log.
    const std::vector<qulonglong>& connections()
    {
        const qulonglong now = connectionId();
        if (m_connections.empty() || m_connections.back() != now)
            m_connections.push_back(now);
        return m_connections;
    }

    // Registers and verifies candidates [from, to), serving the queue head and his fee after each,
    // then the admission order, and every kCancelEvery-th a cancellation.
    // Every stage files under an operation number of its own: the instruments are numbered by it,
    // and a fee whose draft repeated the registration's number would be refused as a duplicate.
    void run(int from, int to)
    {
        static const Road* const roadsOf[] = {road("register"), road("verify"), road("collect fee")};
        Terminal& t = *m_terminal;
        const qulonglong session = connectionId();
        m_kinds->begin();
        const auto begun = Clock::now();
        for (int i = from; i < to && i < candidates(); ++i) {
            m_committed[kRegistered] += roadsOf[0]->run(t, i, ++m_operation) == Step::Done;
            m_committed[kVerified] += roadsOf[1]->run(t, i, ++m_operation) == Step::Done;
            m_committed[kAllotted] += allotHead(t, m_round, m_checkSeat);
            m_committed[kPaid] += roadsOf[2]->run(t, i, ++m_operation) == Step::Done;
            connections();
            m_committed[kOrdered] += issueAdmissionOrder(t, i, ++m_operation) == Step::Done;
            if (i % kCancelEvery == kCancelEvery - 1)
                m_committed[kCancelled] += cancelSeat(t, i, ++m_operation) == Step::Done;
            connections();
        }
        m_seconds += secondsSince(begun);
        // A session's counters start again with a new connection: a block that changed session
        // cannot be counted.
        if (connectionId() == session)
            m_kinds->end();
        else
            m_uncounted = true;
    }

    double seconds() const { return m_seconds; }
    const StatementKinds& kinds() const { return m_kinds->counted(); }
    bool uncounted() const { return m_uncounted; }
    const StageCounts& committed() const { return m_committed; }
    qint64 done() const { return std::accumulate(m_committed.begin(), m_committed.end(), qint64(0)); }
    qint64 prepares() { return status("Com_stmt_prepare") - m_prepares; }
    qint64 executes() { return status("Com_stmt_execute") - m_executes; }

private:
    qint64 status(const char* name)
    {
        return m_terminal->db()
            .queryOne(QStringLiteral("show session status like '%1'").arg(QLatin1String(name)))
            .at(1)
            .toLongLong();
    }

    bool m_checkSeat = true;
    LoadRound m_round;
    std::unique_ptr<Terminal> m_terminal;
    std::unique_ptr<KindCounter> m_kinds;
    bool m_uncounted = false;
    double m_seconds = 0;
    qint64 m_operation = 0;
    StageCounts m_committed{};
    std::vector<qulonglong> m_connections;
    qint64 m_prepares = 0;
    qint64 m_executes = 0;
};

// The plain client library on a copy of its own: statements sent as text, each result read whole.
class PlainWay {
public:
    explicit PlainWay(const ConnectionSettings& settings)
    {
        m_mysql = bench::bareConnect(settings, CLIENT_FOUND_ROWS);
        m_kinds = std::make_unique<KindCounter>([this] { return readKinds(); });
    }
    ~PlainWay() { mysql_close(m_mysql); }
    PlainWay(const PlainWay&) = delete;
    PlainWay& operator=(const PlainWay&) = delete;

    void run(const std::vector<QByteArray>& statements)
    {
        m_kinds->begin();
        const auto begun = Clock::now();
        for (const QByteArray& statement : statements) {
            ++m_statements;
            if (mysql_real_query(m_mysql, statement.constData(), static_cast<unsigned long>(statement.size())) != 0) {
                if (++m_failures <= 3)
                    std::fprintf(stderr, "floor: %s: %.80s\n", mysql_error(m_mysql), statement.constData());
                continue;
            }
            if (MYSQL_RES* result = mysql_store_result(m_mysql))
                mysql_free_result(result);
        }
        m_seconds += secondsSince(begun);
        m_kinds->end();
    }

    double seconds() const { return m_seconds; }
    const StatementKinds& kinds() const { return m_kinds->counted(); }
    int failures() const { return m_failures; }
    qint64 statements() const { return m_statements; }

private:
    StatementKinds readKinds()
    {
        std::vector<std::pair<QString, qint64>> counters;
        if (mysql_query(m_mysql, kReadKinds) != 0)
            throw DbError(QStringLiteral("HY000"), int(mysql_errno(m_mysql)), QString::fromUtf8(mysql_error(m_mysql)),
                          QStringLiteral("show session status"));
        MYSQL_RES* result = mysql_store_result(m_mysql);
        while (MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr)
            counters.emplace_back(QString::fromUtf8(row[0]), QByteArray(row[1]).toLongLong());
        if (result)
            mysql_free_result(result);
        return kindsOf(counters);
    }

    MYSQL* m_mysql = nullptr;
    std::unique_ptr<KindCounter> m_kinds;
    double m_seconds = 0;
    int m_failures = 0;
    qint64 m_statements = 0;
};

} // namespace

int runWritePathFloor(ConnectionSettings settings, int operations)
{
    settings.readTimeoutSeconds = 600;
    settings.longStatementTimeoutSeconds = 3600;
    const QString base = settings.database;
    if (!plainName(base)) {
        std::fprintf(stderr, "floor: the database name must be a plain name\n");
        return 1;
    }
    const QString captured = base + QStringLiteral("_floor_capture");
    const QString plain = base + QStringLiteral("_floor_plain");
    const QString kept = base + QStringLiteral("_floor_kept");
    const QString each = base + QStringLiteral("_floor_each");
    // For the floor's own test: replayed statements that match are left out, so that the test
    // sees a replay of less work refused.
    const QRegularExpression leftOut(qEnvironmentVariable("FLOOR_TEST_DROP"), QRegularExpression::CaseInsensitiveOption);
    const bool leavingOut = !leftOut.pattern().isEmpty() && leftOut.isValid();
    // Likewise the store ways named here ("kept", "each") leave out the seat's check before each
    // allotment: reads only, the rows written the same.
    const QStringList skipping = qEnvironmentVariable("FLOOR_TEST_SKIP").split(QLatin1Char(','), Qt::SkipEmptyParts);
    try {
        Db admin;
        admin.open(settings);
        // The general log records every session's statements with their values, and the floor
        // switches it on and off and empties its table: beside another client it would record
        // that client's work (passwords included) and take its log away.
        const QStringList others = otherClients(admin);
        if (!others.isEmpty()) {
            std::fprintf(stderr,
                         "floor: the server has other clients (%s): the floor switches the server's general log on and"
                         " off for every session and needs the server to itself\n",
                         qPrintable(others.mid(0, 5).join(QStringLiteral(", "))));
            return 2;
        }
        if (admin.queryOne(QStringLiteral("select @@global.general_log as g")).value(QStringLiteral("g")) != QLatin1String("0")) {
            std::fprintf(stderr, "floor: the server's general log is on: the floor would switch it off and empty"
                                 " mysql.general_log\n");
            return 2;
        }
        std::printf("\nwrite path of one terminal, %d candidates (register, verify, allot the queue head, fee,"
                    " admission order, every fifth a cancellation)\n",
                    operations);
        std::printf("copying the round four times ...\n");
        std::fflush(stdout);
        for (const QString& copy : {captured, plain, kept, each})
            copyDatabase(admin, base, copy);

        auto on = [&](const QString& database, int cache) {
            ConnectionSettings s = settings;
            s.database = database;
            s.statementCacheSize = cache;
            return s;
        };
        Way capture(on(captured, kDefaultStatementCacheSize), operations);
        PlainWay floor(on(plain, 0));
        Way withCache(on(kept, kDefaultStatementCacheSize), operations, !skipping.contains(QLatin1String("kept")));
        Way withoutCache(on(each, 0), operations, !skipping.contains(QLatin1String("each")));

        // The statements the stores send, as the server's general log records them (an executed
        // prepared statement is logged with its values in place), a block at a time; the log is
        // on only while the capturing terminal runs.
        const GeneralLog putBack(admin);
        admin.exec(QStringLiteral("set global log_output = 'TABLE'"));
        admin.exec(QStringLiteral("truncate table mysql.general_log"));
        constexpr int kBlock = 25;
        qint64 seen = 0;
        qint64 dropped = 0;
        for (int from = 0; from < capture.candidates(); from += kBlock) {
            admin.exec(QStringLiteral("set global general_log = 1"));
            capture.run(from, from + kBlock);
            admin.exec(QStringLiteral("set global general_log = 0"));
            // Every connection the capturing terminal used, in the order the server logged
            // their statements.
            QStringList marks;
            QVariantList ids;
            for (const qulonglong id : capture.connections()) {
                marks << QStringLiteral("?");
                ids << QVariant::fromValue(id);
            }
            std::vector<QByteArray> statements;
            qint64 row = 0;
            admin.stream(QStringLiteral("select command_type, argument from mysql.general_log where thread_id in (%1)")
                             .arg(marks.join(QLatin1Char(','))),
                         ids, [&](const DbRow& logged) {
                             if (row++ < seen)
                                 return true;
                             const QString command = logged.at(0);
                             // A copy: the row's bytes go with the row.
                             const QByteArray raw = logged.bytesAt(1);
                             if (command != QLatin1String("Query") && command != QLatin1String("Execute"))
                                 return true;
                             // The capture's own count of its statements is not its work.
                             if (raw == kReadKinds)
                                 return true;
                             if (leavingOut && leftOut.match(QString::fromUtf8(raw)).hasMatch()) {
                                 ++dropped;
                                 return true;
                             }
                             statements.emplace_back(raw.constData(), raw.size());
                             return true;
                         });
            seen = row;
            floor.run(statements);
            withCache.run(from, from + kBlock);
            withoutCache.run(from, from + kBlock);
        }
        admin.exec(QStringLiteral("truncate table mysql.general_log"));
        if (leavingOut)
            std::fprintf(stderr, "floor: %lld replayed statements left out (FLOOR_TEST_DROP)\n", dropped);
        if (!skipping.isEmpty())
            std::fprintf(stderr, "floor: the seat's check left out by %s (FLOOR_TEST_SKIP)\n",
                         qPrintable(skipping.join(QStringLiteral(", "))));

        const double base = floor.seconds();
        std::printf("%-58s %10s %9s %12s\n", "way", "statements", "time (s)", "against floor");
        std::printf("%-58s %10lld %9.3f %12s%s\n", "plain client library, the same statements as text",
                    floor.statements(), base, "floor", floor.failures() ? "  (some failed)" : "");
        std::printf("%-58s %10lld %9.3f %11.2fx\n", "stores, statements kept prepared (executes)",
                    withCache.executes(), withCache.seconds(), base > 0 ? withCache.seconds() / base : 0.0);
        std::printf("%-58s %10lld %9.3f %11.2fx\n", "stores, each statement prepared and closed (executes)",
                    withoutCache.executes(), withoutCache.seconds(), base > 0 ? withoutCache.seconds() / base : 0.0);
        std::printf("prepares: kept %lld, each %lld; writes committed: %lld / %lld / %lld; replay failures: %d\n",
                    withCache.prepares(), withoutCache.prepares(), capture.done(), withCache.done(),
                    withoutCache.done(), floor.failures());

        // A way that committed nothing of a stage measured a road that stopped short: its time
        // says nothing about that stage. The stores' own outcomes and the rows each copy holds
        // beyond the round's are both checked, the floor's copy by its rows alone.
        const StageCounts before = stagesIn(admin, settings.database);
        struct Tally {
            const char* name;
            QString copy;
            const Way* way;
        };
        const Tally tallies[] = {{"capture", captured, &capture},
                                 {"plain", plain, nullptr},
                                 {"kept", kept, &withCache},
                                 {"each", each, &withoutCache}};
        int empty = 0;
        std::printf("%-8s", "copy");
        for (const char* name : kStageNames)
            std::printf(" %14s", name);
        std::printf("\n");
        for (const Tally& tally : tallies) {
            const StageCounts after = stagesIn(admin, tally.copy);
            std::printf("%-8s", tally.name);
            for (int s = 0; s < kStages; ++s) {
                const qint64 rows = after[size_t(s)] - before[size_t(s)];
                const qint64 outcomes = tally.way ? tally.way->committed()[size_t(s)] : rows;
                std::printf(" %14lld", rows);
                if (rows <= 0 || outcomes <= 0) {
                    ++empty;
                    std::fprintf(stderr, "floor: no %s committed in the %s copy\n", kStageNames[s], tally.name);
                }
            }
            std::printf("\n");
        }

        // Every way must leave its copy as the capture left its own, table by table: the row
        // counts and a digest of every column (the times stamped counted as set or not). A
        // replay that missed statements would be a floor of less work, and a way of the stores
        // that did less would be timed for less.
        QStringList tables;
        for (const DbRow& row : admin.query(QStringLiteral("select table_name as t from information_schema.tables"
                                                           " where table_schema = ? and table_type = 'BASE TABLE'"
                                                           " order by table_name"),
                                            {settings.database}))
            tables << row.value(QStringLiteral("t"));
        const CopyDigest round = digestOf(admin, settings.database, tables);
        const CopyDigest capturedDigest = digestOf(admin, captured, tables);
        QStringList written;
        for (const QString& table : tables) {
            if (capturedDigest.at(table) != round.at(table))
                written << table;
        }
        std::printf("tables the roads wrote: %s\n", qPrintable(written.join(QStringLiteral(", "))));
        int unequal = 0;
        QStringList verdicts;
        for (const Tally& tally : tallies) {
            if (tally.way == &capture)
                continue;
            const CopyDigest digest = digestOf(admin, tally.copy, tables);
            QStringList differing;
            for (const QString& table : tables) {
                if (digest.at(table) == capturedDigest.at(table))
                    continue;
                const auto theirs = columnDigests(admin, tally.copy, table, Stamps::SetOrNot);
                const auto ours = columnDigests(admin, captured, table, Stamps::SetOrNot);
                const auto rows = [](const std::map<QString, QString>& d) {
                    const auto it = d.find(QStringLiteral("rows"));
                    return it == d.end() ? QString() : it->second;
                };
                QStringList columns = differingColumns(theirs, ours);
                columns.removeAll(QStringLiteral("rows"));
                std::fprintf(stderr, "floor: the %s copy's %s differs from the capture's: %s rows against %s; columns %s\n",
                             tally.name, qPrintable(table), qPrintable(rows(theirs)), qPrintable(rows(ours)),
                             columns.isEmpty() ? "(rows in another order of values)" : qPrintable(columns.join(QStringLiteral(", "))));
                differing << table;
            }
            unequal += differing.isEmpty() ? 0 : 1;
            verdicts << QStringLiteral("%1 %2").arg(QLatin1String(tally.name),
                                                    differing.isEmpty() ? QStringLiteral("equals")
                                                                        : QStringLiteral("DIFFERS (%1)").arg(differing.join(QStringLiteral(", "))));
        }
        std::printf("floor replayed %zu connection(s) of the capture; each copy against the capture's, %lld tables: %s\n",
                    capture.connections().size(), qlonglong(tables.size()), qPrintable(verdicts.join(QStringLiteral("; "))));

        // The end states cannot show a read that was left out, nor a write that changed nothing:
        // every way must also have run as many statements of each kind as the capture did, by
        // the server's own count of each way's session.
        const std::pair<const char*, const StatementKinds*> counted[] = {{"capture", &capture.kinds()},
                                                                         {"plain", &floor.kinds()},
                                                                         {"kept", &withCache.kinds()},
                                                                         {"each", &withoutCache.kinds()}};
        std::map<QString, bool> allKinds;
        for (const auto& [name, kinds] : counted)
            for (const auto& [kind, n] : *kinds)
                allKinds[kind] = true;
        const auto countOf = [](const StatementKinds& kinds, const QString& kind) {
            const auto it = kinds.find(kind);
            return it == kinds.end() ? qint64(0) : it->second;
        };
        std::printf("statements by kind, as the server counted each way's session:\n%-18s", "kind");
        for (const auto& [name, kinds] : counted)
            std::printf(" %9s", name);
        std::printf("\n");
        for (const auto& [kind, yes] : allKinds) {
            std::printf("%-18s", qPrintable(kind));
            for (const auto& [name, kinds] : counted)
                std::printf(" %9lld", countOf(*kinds, kind));
            std::printf("\n");
        }
        int miscounted = 0;
        QStringList counts;
        for (const auto& [name, kinds] : counted) {
            if (kinds == &capture.kinds())
                continue;
            QStringList short_;
            for (const auto& [kind, yes] : allKinds) {
                const qint64 theirs = countOf(*kinds, kind), ours = countOf(capture.kinds(), kind);
                if (theirs != ours)
                    short_ << QStringLiteral("%1 %2 of %3").arg(kind).arg(theirs).arg(ours);
            }
            miscounted += short_.isEmpty() ? 0 : 1;
            counts << QStringLiteral("%1 %2").arg(QLatin1String(name),
                                                  short_.isEmpty() ? QStringLiteral("ran the same")
                                                                   : QStringLiteral("RAN OTHERS (%1)").arg(short_.join(QStringLiteral(", "))));
        }
        for (const auto& [name, way] : {std::pair{"capture", &capture}, {"kept", &withCache}, {"each", &withoutCache}}) {
            if (way->uncounted()) {
                ++miscounted;
                counts << QStringLiteral("%1 CHANGED SESSION inside a block (not counted)").arg(QLatin1String(name));
            }
        }
        std::printf("each copy's statements against the capture's, by kind: %s\n", qPrintable(counts.join(QStringLiteral("; "))));
        for (const QString& copy : {captured, plain, kept, each})
            admin.exec(QStringLiteral("drop database if exists `%1`").arg(copy));
        if (empty > 0 || unequal > 0 || miscounted > 0 || floor.failures() > 0)
            return 1;
    } catch (const DbError& error) {
        std::fprintf(stderr, "floor: %s (%s)\n", error.what(), qPrintable(error.statement()));
        return 1;
    }
    return 0;
}

} // namespace counsel::load
