/*
 * Polls a database cluster and digests its contents to judge how it behaved under load. A node's
 * state comes from one query on its global status variables (`nodeStatus`), and an empty map
 * always stands for a node that did not answer. `clusterView`, `nodeOutIn`, `wholeIn` and
 * `waitForSync` build on that map, and `NodeWatch` keeps one polling thread per node.
 * `tableDigest` and `columnDigests` reduce a table to order-independent sums that can be compared
 * across nodes. `compareContents` and `mostOnAnyNode` fold those per-node findings into
 * `InvariantResult`s.
 */
#include "loadcluster.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <thread>

namespace counsel::load {

namespace {

using Clock = std::chrono::steady_clock;

// Names are upper-cased in both the select list and the filter, so the keys of a `NodeStatus`
// match the upper-case names used for lookups whatever case the server reports.
constexpr auto kNodeStatus =
    "select upper(variable_name) as name, variable_value as value from information_schema.global_status"
    " where upper(variable_name) in ('INNODB_DEADLOCKS', 'WSREP_LOCAL_CERT_FAILURES', 'WSREP_LOCAL_BF_ABORTS',"
    " 'WSREP_LOCAL_STATE_COMMENT', 'WSREP_LAST_COMMITTED', 'WSREP_READY', 'WSREP_CLUSTER_STATUS', 'WSREP_CLUSTER_SIZE',"
    " 'UPTIME')";
// The counters whose sum `conflictsOnNode` treats as a node's conflicts.
constexpr std::array kConflictFigures = {"INNODB_DEADLOCKS", "WSREP_LOCAL_CERT_FAILURES", "WSREP_LOCAL_BF_ABORTS"};
constexpr auto kUptime = "UPTIME";

constexpr auto kTables = "select table_name as t from information_schema.tables"
                         " where table_schema = ? and table_type = 'BASE TABLE' order by table_name";
constexpr auto kColumns = "select column_name as c, data_type as t from information_schema.columns"
                          " where table_schema = ? and table_name = ? order by ordinal_position";
constexpr int kExamples = 10;

// A figure absent from the map counts as 0.
qint64 figure(const ConflictFigures& figures, const char* name)
{
    const auto it = figures.find(QLatin1String(name));
    return it == figures.end() ? 0 : it->second;
}

qint64 conflictSum(const ConflictFigures& figures)
{
    qint64 sum = 0;
    for (const char* name : kConflictFigures)
        sum += figure(figures, name);
    return sum;
}

// A name absent from the status, including every name of an empty status, gives a null string.
// Callers treat that as "not a cluster member" or as "no answer".
QString statusValue(const NodeStatus& status, const char* name)
{
    const auto it = status.find(QLatin1String(name));
    return it == status.end() ? QString() : it->second;
}

// Only letters, digits and underscore pass, so a name put between backticks in a built statement
// holds no backtick or other sign.
bool plainName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

} // namespace

// The last colon splits host from port, so earlier colons stay in the host. For example,
// "db1:3306" gives host "db1" and port 3306. A missing colon, a colon at position 0, an empty host
// or a port outside 1..65535 gives nullopt.
std::optional<Node> parseNode(const QString& address)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool numeric = false;
    const int port = address.mid(colon + 1).toInt(&numeric);
    const QString host = address.left(colon).trimmed();
    if (!numeric || port <= 0 || port > 65535 || host.isEmpty())
        return std::nullopt;
    return Node{host, port};
}

// With spreadOne every counter starts on node 0. Otherwise counters take the nodes in turn; for
// example, index 4 of 3 nodes gives 1.
size_t firstNodeOf(size_t nodes, bool spreadOne, size_t index)
{
    return spreadOne || nodes == 0 ? 0 : index % nodes;
}

// The server list is the whole node list rotated to start at the chosen node, and the port is that
// node's. For example, with 3 nodes and index 4 the list is node 2, node 3, node 1. With no nodes
// the base settings are returned unchanged.
ConnectionSettings counterSettings(const ConnectionSettings& base, const std::vector<Node>& nodes, bool spreadOne,
                                   size_t index)
{
    if (nodes.empty())
        return base;
    ConnectionSettings s = base;
    const size_t first = firstNodeOf(nodes.size(), spreadOne, index);
    s.port = nodes[first].port;
    QStringList list;
    for (size_t k = 0; k < nodes.size(); ++k)
        list << nodes[(first + k) % nodes.size()].address();
    s.server = list.join(QStringLiteral(", "));
    return s;
}

// Only a DbError is caught, and it turns the result into an empty map, even if some rows were
// already read.
NodeStatus nodeStatus(const ConnectionSettings& server)
{
    NodeStatus status;
    try {
        Db db;
        db.open(server);
        for (const DbRow& row : db.query(QLatin1String(kNodeStatus)))
            status[row.value(QStringLiteral("name"))] = row.value(QStringLiteral("value"));
    } catch (const DbError&) {
        status.clear();
    }
    return status;
}

// Each server is copied so that all three time-outs can be set to `seconds`. The view keeps the
// order of `servers`, with an empty status for each one that failed.
std::vector<NodeStatus> clusterView(const std::vector<ConnectionSettings>& servers, int seconds)
{
    std::vector<NodeStatus> view;
    for (ConnectionSettings server : servers) {
        server.connectTimeoutSeconds = seconds;
        server.readTimeoutSeconds = seconds;
        server.writeTimeoutSeconds = seconds;
        view.push_back(nodeStatus(server));
    }
    return view;
}

// True as soon as one node gave no answer, is outside the primary component, or sees fewer members
// than `nodes`. A server with no cluster state is passed over.
bool nodeOutIn(const std::vector<NodeStatus>& view, size_t nodes)
{
    for (const NodeStatus& status : view) {
        if (status.empty())
            return true;
        if (statusValue(status, "WSREP_LOCAL_STATE_COMMENT").isEmpty())
            continue; // a server of its own
        if (statusValue(status, "WSREP_CLUSTER_STATUS") != QLatin1String("Primary")
            || statusValue(status, "WSREP_CLUSTER_SIZE").toLongLong() < qint64(nodes))
            return true;
    }
    return false;
}

// Needs exactly `nodes` statuses, each Synced and Primary and counting exactly `nodes` members. An
// empty view or zero nodes gives false.
bool wholeIn(const std::vector<NodeStatus>& view, size_t nodes)
{
    if (view.size() != nodes || nodes == 0)
        return false;
    for (const NodeStatus& status : view) {
        if (statusValue(status, "WSREP_LOCAL_STATE_COMMENT") != QLatin1String("Synced")
            || statusValue(status, "WSREP_CLUSTER_STATUS") != QLatin1String("Primary")
            || statusValue(status, "WSREP_CLUSTER_SIZE").toLongLong() != qint64(nodes))
            return false;
    }
    return true;
}

// Nodes are numbered from 1 in view order. A cluster member is shown as "node N: state, cluster
// status, K members", and `NodeWatch::watch` relies on the text after the first colon.
QString describeView(const std::vector<NodeStatus>& view)
{
    QStringList nodes;
    for (size_t n = 0; n < view.size(); ++n) {
        const NodeStatus& status = view[n];
        if (status.empty())
            nodes << QStringLiteral("node %1: no answer").arg(n + 1);
        else if (statusValue(status, "WSREP_LOCAL_STATE_COMMENT").isEmpty())
            nodes << QStringLiteral("node %1: not a cluster member").arg(n + 1);
        else
            nodes << QStringLiteral("node %1: %2, %3, %4 members")
                         .arg(n + 1)
                         .arg(statusValue(status, "WSREP_LOCAL_STATE_COMMENT"), statusValue(status, "WSREP_CLUSTER_STATUS"),
                              statusValue(status, "WSREP_CLUSTER_SIZE"));
    }
    return nodes.join(QStringLiteral("; "));
}

// Per-node state shared between that node's polling thread and the readers `seenOut` and `seen`.
// Every field is read and written under `mutex`.
struct NodeWatch::Watched {
    mutable std::mutex mutex;
    NodeStatus last;
    // Set once the node was silent or seen out of the cluster. Nothing here clears it again.
    bool out = false;
    // The longest time the node answered nothing, and what it said when it was seen out.
    std::chrono::steady_clock::duration longestSilence{};
    QString outSaid;
};

// Every Watched is created before any thread starts, so `m_watched` is never resized while a
// thread indexes into it.
NodeWatch::NodeWatch(const std::vector<ConnectionSettings>& servers, size_t nodes, std::chrono::milliseconds silence)
    : m_servers(servers)
    , m_nodes(nodes)
    , m_silence(silence)
{
    for (size_t n = 0; n < m_servers.size(); ++n)
        m_watched.push_back(std::make_unique<Watched>());
    for (size_t n = 0; n < m_servers.size(); ++n)
        m_threads.emplace_back([this, n] { watch(n); });
    // The watch is on once each node has had its first connection made (or refused), so that a
    // disruption that starts now is watched from its start, and a slow first connect on a busy
    // machine is never taken for a node that answers nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits at most 30 s in 10 ms steps. A node whose first connect takes longer is watched anyway
    // once the deadline passes.
    while (m_connected < m_servers.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NodeWatch::~NodeWatch()
{
    stop();
}

// Each thread sees `m_stop` within one 10 ms pause. The joinable check lets `stop` run again from
// the destructor after an explicit call.
void NodeWatch::stop()
{
    m_stop = true;
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void NodeWatch::watch(size_t index)
{
    using Clock = std::chrono::steady_clock;
    Watched& watched = *m_watched[index];
    ConnectionSettings server = m_servers[index];
    // A connection not made within the silence is a node that answers nothing (whole seconds are
    // the least the layer takes); a read of the state that the server itself stops is one too.
    server.connectTimeoutSeconds = std::max(1, int(std::chrono::ceil<std::chrono::seconds>(m_silence).count()));
    server.readTimeoutSeconds = server.connectTimeoutSeconds;
    server.writeTimeoutSeconds = server.connectTimeoutSeconds;
    Db db;
    // The first connection is given the settings' own connect time-out: it is made before the
    // disruption, and not timed.
    ConnectionSettings first = server;
    first.connectTimeoutSeconds = m_servers[index].connectTimeoutSeconds;
    // A failed first connect leaves the connection closed. The loop then retries it with the timed
    // settings.
    try {
        db.open(first);
    } catch (const std::exception&) {
        db.close();
    }
    // Counted whether the first connect succeeded or failed, so the constructor's wait ends in
    // either case.
    ++m_connected;
    // Since when the node has not answered within the silence (the start of the first such ask).
    bool silent = false;
    Clock::time_point silentSince = Clock::now();
    // Each round reconnects if needed, pings within the silence and reads the status. Any
    // exception empties the status and closes the connection, so the next round starts with a
    // fresh connect.
    while (!m_stop) {
        const Clock::time_point asked = Clock::now();
        NodeStatus status;
        try {
            if (!db.isOpen())
                db.open(server);
            db.ping(m_silence);
            for (const DbRow& row : db.query(QLatin1String(kNodeStatus)))
                status[row.value(QStringLiteral("name"))] = row.value(QStringLiteral("value"));
        } catch (const std::exception&) {
            status.clear();
            db.close();
        }
        const Clock::time_point answered = Clock::now();
        // An answer counts only if it is non-empty and came back within the silence. A slow answer
        // with data still starts a silence.
        const bool inTime = !status.empty() && answered - asked < m_silence;
        if (!inTime && !silent) {
            silent = true;
            // The silence starts at the first ask that failed, not at the moment of failure.
            silentSince = asked;
        }
        {
            const std::lock_guard lock(watched.mutex);
            watched.last = status;
            // A silence lasts until the node answers again: the ask that ends it counts whole.
            if (silent) {
                // Measured up to the end of the current ask, so the silence grows each round. For
                // example, asks failing from t=0 and an answer arriving at t=3.2 s give 3.2 s.
                watched.longestSilence = std::max(watched.longestSilence, answered - silentSince);
                watched.out = true;
            }
            if (inTime)
                silent = false;
            // Only the first out-of-cluster sighting is kept. The text after "node 1:" leaves
            // "state, cluster status, K members".
            if (!status.empty() && nodeOutIn({status}, m_nodes) && watched.outSaid.isEmpty()) {
                watched.out = true;
                watched.outSaid = describeView({status}).section(QLatin1Char(':'), 1).trimmed();
            }
        }
        // A 100 ms pause between asks, split into 10 ms steps so that `stop` is not held up.
        for (int pause = 0; pause < 10 && !m_stop; ++pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// True if any node was ever silent or out of the cluster since the watch began.
bool NodeWatch::seenOut() const
{
    for (const auto& watched : m_watched) {
        const std::lock_guard lock(watched->mutex);
        if (watched->out)
            return true;
    }
    return false;
}

// Lists each node's longest silence in seconds to one decimal, and what it said when it was out.
// When nothing was seen, the last status of every node is described instead.
QString NodeWatch::seen() const
{
    QStringList out;
    std::vector<NodeStatus> view;
    for (size_t n = 0; n < m_watched.size(); ++n) {
        const Watched& watched = *m_watched[n];
        const std::lock_guard lock(watched.mutex);
        view.push_back(watched.last);
        if (watched.longestSilence > std::chrono::steady_clock::duration::zero())
            out << QStringLiteral("node %1 answered nothing for %2 s")
                       .arg(n + 1)
                       .arg(std::chrono::duration<double>(watched.longestSilence).count(), 0, 'f', 1);
        if (!watched.outSaid.isEmpty())
            out << QStringLiteral("node %1: %2").arg(n + 1).arg(watched.outSaid);
    }
    return out.isEmpty() ? describeView(view) : out.join(QStringLiteral("; "));
}

// A missing or non-numeric value reads as 0, so an empty status gives all zeros including UPTIME,
// which `conflictsOnNode` reads as "no answer".
ConflictFigures conflictFigures(const NodeStatus& status)
{
    ConflictFigures figures;
    for (const char* name : kConflictFigures)
        figures[QLatin1String(name)] = statusValue(status, name).toLongLong();
    figures[QLatin1String(kUptime)] = statusValue(status, kUptime).toLongLong();
    return figures;
}

// Counters can restart with the server, so uptime decides how to count. For example, with start
// sum 5, sum before stop 8 and end sum 2: uptime 0 gives 3. Uptime 40 with 60 s since the stop
// means the node restarted after the stop, giving 3 + 2 = 5. Otherwise the result is 2 - 5,
// clamped to 0.
qint64 conflictsOnNode(const ConflictFigures& atStart, const ConflictFigures& beforeStop, const ConflictFigures& atEnd,
                       double secondsSinceStop)
{
    const qint64 uptime = figure(atEnd, kUptime);
    const qint64 untilStop = beforeStop.empty() ? 0 : std::max<qint64>(0, conflictSum(beforeStop) - conflictSum(atStart));
    if (uptime == 0)
        return untilStop; // no answer at the end
    if (!beforeStop.empty() && double(uptime) < secondsSinceStop)
        return untilStop + conflictSum(atEnd);
    return std::max<qint64>(0, conflictSum(atEnd) - conflictSum(atStart));
}

// Polls every 250 ms until every node is Synced, ready and Primary and reports the same non-empty
// last committed write as node 1. At least one full round is made even if `seconds` is zero. An
// empty server list never agrees and so runs until the deadline.
SyncOutcome waitForSync(const std::vector<ConnectionSettings>& servers, int seconds)
{
    SyncOutcome outcome;
    const auto begun = Clock::now();
    const auto deadline = begun + std::chrono::seconds(seconds);
    for (;;) {
        outcome.states.clear();
        QString common;
        bool agreed = !servers.empty();
        for (size_t n = 0; n < servers.size(); ++n) {
            const NodeStatus status = nodeStatus(servers[n]);
            const QString committed = statusValue(status, "WSREP_LAST_COMMITTED");
            const bool synced = statusValue(status, "WSREP_LOCAL_STATE_COMMENT") == QLatin1String("Synced")
                && statusValue(status, "WSREP_READY") == QLatin1String("ON")
                && statusValue(status, "WSREP_CLUSTER_STATUS") == QLatin1String("Primary");
            if (status.empty())
                outcome.states << QStringLiteral("node %1: no answer").arg(n + 1);
            else if (statusValue(status, "WSREP_LOCAL_STATE_COMMENT").isEmpty())
                outcome.states << QStringLiteral("node %1: not a cluster member").arg(n + 1);
            else
                outcome.states << QStringLiteral("node %1: %2, %3, last write %4")
                                      .arg(n + 1)
                                      .arg(statusValue(status, "WSREP_LOCAL_STATE_COMMENT"),
                                           statusValue(status, "WSREP_CLUSTER_STATUS"), committed);
            // `common` is set only after node 1 is checked, so node 1 is compared with nothing and
            // each later node is compared with node 1.
            if (!synced || committed.isEmpty() || (n > 0 && committed != common))
                agreed = false;
            if (n == 0)
                common = committed;
        }
        // Elapsed time is recorded each round, so a timed-out outcome also tells how long was
        // waited.
        outcome.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        if (agreed) {
            outcome.synced = true;
            return outcome;
        }
        if (Clock::now() > deadline)
            return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

namespace {

// The columns of a table, each as the expression its digest reads: its quoted value (quote()
// tells a NULL, the bare word, from every text, the text "NULL" too), or for a date-and-time
// column under Stamps::SetOrNot only whether it is set. Empty with `fault` set when a name is
// not a plain one.
std::vector<std::pair<QString, QString>> digestColumns(Db& db, const QString& database, const QString& table,
                                                       Stamps stamps, QString& fault)
{
    // `fault` is set only when the result is empty. A column list cut short by a bad name is
    // discarded as a whole.
    std::vector<std::pair<QString, QString>> columns;
    if (!plainName(database) || !plainName(table)) {
        fault = QStringLiteral("(not a plain name)");
        return {};
    }
    for (const DbRow& row : db.query(QLatin1String(kColumns), {database, table})) {
        const QString column = row.value(QStringLiteral("c"));
        if (!plainName(column)) {
            fault = QStringLiteral("(column %1 not a plain name)").arg(column);
            return {};
        }
        const QString type = row.value(QStringLiteral("t")).toLower();
        const bool stamp = type == QLatin1String("datetime") || type == QLatin1String("timestamp");
        // Under Stamps::SetOrNot a datetime or timestamp column contributes only 0 or 1, so nodes
        // whose stamps differ in value but agree on being set still digest alike.
        columns.emplace_back(column, stamps == Stamps::SetOrNot && stamp ? QStringLiteral("isnull(`%1`)").arg(column)
                                                                         : QStringLiteral("quote(`%1`)").arg(column));
    }
    if (columns.empty())
        fault = QStringLiteral("(no columns)");
    return columns;
}

} // namespace

QString tableDigest(Db& db, const QString& database, const QString& table, Stamps stamps)
{
    QString fault;
    // An empty column list means a fault, and its text is returned in place of a digest.
    const auto columns = digestColumns(db, database, table, stamps, fault);
    if (columns.empty())
        return fault;
    QStringList values;
    for (const auto& column : columns)
        values << column.second;
    // Names read from the server's own catalogue, and only plain ones, go into the statement:
    // a table or column name cannot be a parameter. CHECKSUM TABLE is no use here: it differs
    // between nodes holding the same rows where a table has stored generated columns.
    const DbRows rows = db.query(
        QStringLiteral("select count(*) as n, sum(conv(left(h, 8), 16, 10)) as a, bit_xor(conv(substr(h, 9, 15), 16, 10)) as b"
                       " from (select md5(concat_ws(',', %1)) as h from `%2`.`%3`) x")
            .arg(values.join(QStringLiteral(", ")), database, table),
        {}, StatementLength::Long);
    // The result reads "N rows, sum/xor"; equal strings on two nodes are taken as equal contents.
    if (rows.empty())
        return QStringLiteral("(no answer)");
    const DbRow& digest = rows.front();
    return QStringLiteral("%1 rows, %2/%3")
        .arg(digest.value(QStringLiteral("n")), digest.value(QStringLiteral("a")), digest.value(QStringLiteral("b")));
}

// Gives one digest per column plus the row count under "rows", so a table that differs can be
// narrowed down to the columns that differ. A fault or an empty result gives only a "rows" entry
// holding the reason.
std::map<QString, QString> columnDigests(Db& db, const QString& database, const QString& table, Stamps stamps)
{
    QString fault;
    const auto columns = digestColumns(db, database, table, stamps, fault);
    if (columns.empty())
        return {{QStringLiteral("rows"), fault}};
    QStringList sums;
    for (size_t c = 0; c < columns.size(); ++c)
        sums << QStringLiteral("sum(crc32(%1)) as c%2").arg(columns[c].second).arg(c);
    const DbRows rows = db.query(QStringLiteral("select count(*) as n, %1 from `%2`.`%3`")
                                     .arg(sums.join(QStringLiteral(", ")), database, table),
                                 {}, StatementLength::Long);
    std::map<QString, QString> digests;
    if (rows.empty())
        return {{QStringLiteral("rows"), QStringLiteral("(no answer)")}};
    const DbRow& row = rows.front();
    digests[QStringLiteral("rows")] = row.at(0);
    for (size_t c = 0; c < columns.size(); ++c)
        digests[columns[c].first] = row.at(int(c) + 1);
    return digests;
}

// Returns, sorted, the names whose digests differ or that appear on one side only.
QStringList differingColumns(const std::map<QString, QString>& a, const std::map<QString, QString>& b)
{
    QStringList names;
    for (const auto& [name, digest] : a) {
        const auto other = b.find(name);
        if (other == b.end() || other->second != digest)
            names << name;
    }
    for (const auto& [name, digest] : b) {
        if (a.find(name) == a.end())
            names << name;
    }
    names.sort();
    return names;
}

// Each place lists its base tables and digests each one. The union of all table names is then
// compared against node 1, and a table missing on either side is reported as "missing".
InvariantResult compareContents(const std::vector<ConnectionSettings>& places, const QString& name, qint64* tablesCompared)
{
    InvariantResult result{name, 0, {}};
    // Table -> digest, per place; a place that does not answer has none.
    std::vector<std::map<QString, QString>> digests(places.size());
    std::vector<bool> answered(places.size(), true);
    std::set<QString> tables;
    for (size_t n = 0; n < places.size(); ++n) {
        try {
            Db db;
            ConnectionSettings settings = places[n];
            const QString database = settings.database;
            // The schema is cleared from the connection and passed as a query parameter and as a
            // qualifier in the statement instead.
            settings.database.clear();
            db.open(settings);
            for (const DbRow& row : db.query(QLatin1String(kTables), {database})) {
                const QString table = row.value(QStringLiteral("t"));
                tables.insert(table);
                digests[n][table] = tableDigest(db, database, table);
            }
        } catch (const DbError& error) {
            ++result.violations;
            result.examples << QStringLiteral("node %1: %2").arg(n + 1).arg(error.text());
            digests[n].clear();
            answered[n] = false;
        }
    }
    for (const QString& table : tables) {
        const auto first = digests[0].find(table);
        for (size_t n = 1; n < places.size(); ++n) {
            // A place that did not answer counts once, not once for every table.
            if (!answered[0] || !answered[n])
                continue;
            const auto here = digests[n].find(table);
            if (first != digests[0].end() && here != digests[n].end() && here->second == first->second)
                continue;
            ++result.violations;
            // Every difference is counted, but only the first 10 are kept as examples. Examples
            // for places that failed are not capped.
            if (result.examples.size() < kExamples)
                result.examples << QStringLiteral("%1 on node %2: %3; on node 1: %4")
                                       .arg(table)
                                       .arg(n + 1)
                                       .arg(here == digests[n].end() ? QStringLiteral("missing") : here->second,
                                            first == digests[0].end() ? QStringLiteral("missing") : first->second);
        }
    }
    if (tablesCompared)
        *tablesCompared = qint64(tables.size());
    return result;
}

// For each invariant the node with the most violations supplies the count and examples. Starting
// at -1 lets a first count of 0 still be taken.
std::vector<InvariantResult> mostOnAnyNode(const std::vector<std::vector<InvariantResult>>& perNode)
{
    // Invariants are matched by name, in the order they first appear: a node whose database could
    // not be read has fewer.
    std::vector<InvariantResult> results;
    std::map<QString, size_t> position;
    for (const auto& node : perNode) {
        for (const InvariantResult& r : node) {
            if (position.emplace(r.name, results.size()).second)
                results.push_back({r.name, -1, {}});
        }
    }
    for (InvariantResult& result : results) {
        QStringList counts;
        std::set<qint64> seen;
        for (size_t n = 0; n < perNode.size(); ++n) {
            const auto it = std::find_if(perNode[n].begin(), perNode[n].end(),
                                         [&](const InvariantResult& r) { return r.name == result.name; });
            if (it == perNode[n].end()) {
                counts << QStringLiteral("node %1: not checked").arg(n + 1);
                // A node that did not check the invariant is marked with -1, so it alone makes the
                // counts disagree.
                seen.insert(-1);
                continue;
            }
            result.finished = result.finished && it->finished;
            counts << QStringLiteral("node %1: %2").arg(n + 1).arg(it->finished ? QString::number(it->violations) : QStringLiteral("not finished"));
            seen.insert(it->violations);
            if (it->violations > result.violations) {
                result.violations = it->violations;
                result.examples = it->examples;
            }
        }
        // When nodes disagree, for example node 1 with 2 and node 2 with 0, a line with every
        // node's count is put before the examples.
        if (seen.size() > 1)
            result.examples.prepend(counts.join(QStringLiteral(", ")));
    }
    return results;
}

} // namespace counsel::load
