// The write path against its floor: one terminal takes candidates through registration,
// verification, the seat allotment and the fee through the client's own stores (the load
// program's roads), and the very statements that run sent, as text, through the plain client
// library. Each way starts from its own copy of the bench database, so that each does the same
// work on the same rows.

#include "loadroads.h"

#include "common/db.h"

#include <QRegularExpression>
#include <QString>

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <functional>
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
// pending, allotted; his fee follows on the fee road.
void allotHead(Terminal& t, const LoadRound& round)
{
    const std::optional<QueueHead> head = t.queue().head(round.subCode, round.counType);
    if (!head)
        return;
    const AllotRound allotRound{round.counType, round.subCode, head->regPlace};
    const AllotLookUp found = t.allotment().lookUp(head->appNo, head->examRegNo, allotRound);
    if (found.outcome != AllotLookUpOutcome::Found)
        return;
    bool any = false;
    const DbRow seat = t.db().queryOne(QStringLiteral("select fcollcode, fsubcode, fshift from seatmatrix where fmainsub = ?"
                                                      " and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
                                                      " and fpendseats > 0 order by fcollcode, fsubcode, fshift limit 1"),
                                       {round.subCode}, &any);
    if (!any)
        return;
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
    if (!t.allotment().chooseSeat(e.programme, e.collegeCode, e.branchCode, e.categoryCode, e.reserve, e.shift))
        return;
    if (t.allotment().allot(e).outcome == AllotOutcome::Allotted)
        round.seated->add({c.appNo, c.testId, c.rank});
}

struct TerminalRun {
    double seconds = 0;
    int done = 0; // writes committed
    qulonglong connectionId = 0;
    qint64 prepares = 0;
    qint64 executes = 0;
};

TerminalRun runTerminal(const ConnectionSettings& settings, int operations, const std::function<void(Db&)>& before)
{
    Db reader;
    reader.open(settings);
    LoadRound round = readRound(reader, operations);
    reader.close();
    const Road* stages[] = {road("register"), road("verify"), road("collect fee")};
    TerminalRun run;
    Terminal t(1, round, settings);
    run.connectionId = t.db().connectionId();
    if (before)
        before(t.db());
    const auto status = [&](const char* name) {
        return t.db().queryOne(QStringLiteral("show session status like '%1'").arg(QLatin1String(name))).at(1).toLongLong();
    };
    const qint64 prepares = status("Com_stmt_prepare");
    const qint64 executes = status("Com_stmt_execute");
    const auto begun = Clock::now();
    for (int i = 0; i < int(round.candidates.size()); ++i) {
        for (int s = 0; s < 2; ++s)
            run.done += stages[s]->run(t, i, i) == Step::Done;
        allotHead(t, round);
        run.done += stages[2]->run(t, i, i) == Step::Done;
    }
    run.seconds = secondsSince(begun);
    run.prepares = status("Com_stmt_prepare") - prepares;
    run.executes = status("Com_stmt_execute") - executes;
    return run;
}

// Sends every statement as text through the plain client library, reading each result whole.
double replay(const ConnectionSettings& settings, const std::vector<QByteArray>& statements, int& failures)
{
    MYSQL* mysql = mysql_init(nullptr);
    const QByteArray host = settings.server.toUtf8(), user = settings.user.toUtf8(),
                     password = settings.password.toUtf8(), database = settings.database.toUtf8();
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(), database.constData(),
                            unsigned(settings.port), nullptr, CLIENT_FOUND_ROWS)) {
        std::fprintf(stderr, "floor: cannot connect: %s\n", mysql_error(mysql));
        mysql_close(mysql);
        failures = int(statements.size());
        return 0;
    }
    mysql_set_character_set(mysql, "utf8mb4");
    const auto begun = Clock::now();
    for (const QByteArray& statement : statements) {
        if (mysql_real_query(mysql, statement.constData(), static_cast<unsigned long>(statement.size())) != 0) {
            if (++failures <= 3)
                std::fprintf(stderr, "floor: %s: %.80s\n", mysql_error(mysql), statement.constData());
            continue;
        }
        if (MYSQL_RES* result = mysql_store_result(mysql))
            mysql_free_result(result);
    }
    const double seconds = secondsSince(begun);
    mysql_close(mysql);
    return seconds;
}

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
    try {
        Db admin;
        admin.open(settings);
        std::printf("\nwrite path of one terminal, %d candidates (register, verify, allot the queue head, fee)\n",
                    operations);
        std::printf("copying the round four times ...\n");
        std::fflush(stdout);
        for (const QString& copy : {captured, plain, kept, each})
            copyDatabase(admin, base, copy);

        // The statements the stores send, as the server's general log records them: an executed
        // prepared statement is logged with its values in place.
        auto on = [&](const QString& database, int cache) {
            ConnectionSettings s = settings;
            s.database = database;
            s.statementCacheSize = cache;
            return s;
        };
        const TerminalRun capture = runTerminal(on(captured, kDefaultStatementCacheSize), operations, [&](Db&) {
            admin.exec(QStringLiteral("set global log_output = 'TABLE'"));
            admin.exec(QStringLiteral("truncate table mysql.general_log"));
            admin.exec(QStringLiteral("set global general_log = 1"));
        });
        admin.exec(QStringLiteral("set global general_log = 0"));
        std::vector<QByteArray> statements;
        admin.stream(QStringLiteral("select command_type, argument from mysql.general_log where thread_id = ?"),
                     {capture.connectionId}, [&](const DbRow& row) {
                         const QString command = row.at(0);
                         const QByteArray text = row.bytesAt(1);
                         // The status reads that bracket the run are not the terminal's work.
                         if ((command == QLatin1String("Query") || command == QLatin1String("Execute"))
                             && !text.startsWith("show session status"))
                             statements.push_back(text);
                         return true;
                     });
        admin.exec(QStringLiteral("truncate table mysql.general_log"));

        int failures = 0;
        ConnectionSettings plainSettings = on(plain, 0);
        const double floor = replay(plainSettings, statements, failures);
        const TerminalRun withCache = runTerminal(on(kept, kDefaultStatementCacheSize), operations, {});
        const TerminalRun withoutCache = runTerminal(on(each, 0), operations, {});

        std::printf("%-58s %10s %9s %12s\n", "way", "statements", "time (s)", "against floor");
        std::printf("%-58s %10zu %9.3f %12s%s\n", "plain client library, the same statements as text", statements.size(),
                    floor, "floor", failures ? "  (some failed)" : "");
        std::printf("%-58s %10lld %9.3f %11.2fx\n", "stores, statements kept prepared (executes)", withCache.executes,
                    withCache.seconds, floor > 0 ? withCache.seconds / floor : 0.0);
        std::printf("%-58s %10lld %9.3f %11.2fx\n", "stores, each statement prepared and closed (executes)",
                    withoutCache.executes, withoutCache.seconds, floor > 0 ? withoutCache.seconds / floor : 0.0);
        std::printf("prepares: kept %lld, each %lld; writes committed: %d / %d / %d; replay failures: %d\n",
                    withCache.prepares, withoutCache.prepares, capture.done, withCache.done, withoutCache.done, failures);
        for (const QString& copy : {captured, plain, kept, each})
            admin.exec(QStringLiteral("drop database if exists `%1`").arg(copy));
    } catch (const DbError& error) {
        std::fprintf(stderr, "floor: %s (%s)\n", error.what(), qPrintable(error.statement()));
        return 1;
    }
    return 0;
}

} // namespace counsel::load
