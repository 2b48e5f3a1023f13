#pragma once

#include "loadinvariants.h"

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace counsel::load {

// The load program on a cluster: where each counter connects, what the nodes absorbed, and
// whether they agree once the counters have stopped.

// One server of a cluster, as the counters reach it.
struct Node {
    QString host;
    int port = 0;
    QString address() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// "host:port", or nothing when it is not of that form.
std::optional<Node> parseNode(const QString& address);

// The node counter `index` (from 0) is sent to first: node index mod n, or always the first
// with `spreadOne`.
size_t firstNodeOf(size_t nodes, bool spreadOne, size_t index);

// Where counter `index` connects: its first node, then the others in turn ("host:port, ..."),
// so that when its node is lost it goes on at the next.
ConnectionSettings counterSettings(const ConnectionSettings& base, const std::vector<Node>& nodes, bool spreadOne,
                                   size_t index);

// A server's status figures by upper-case name: the conflicts it broke or refused, whether it is
// a synced member of the primary component, its last applied write and its uptime. Empty when the
// server does not answer.
using NodeStatus = std::map<QString, QString>;
NodeStatus nodeStatus(const ConnectionSettings& server);

// What every node of a cluster says of it at one moment, each asked within `seconds` (a node
// that does not answer in time has an empty status).
std::vector<NodeStatus> clusterView(const std::vector<ConnectionSettings>& servers, int seconds);

// Whether a view shows a node out of the cluster of `nodes`: one answers nothing, or one that
// answers is outside the primary component or counts fewer members. A server that is no cluster
// member and answers is never taken for a node out.
bool nodeOutIn(const std::vector<NodeStatus>& view, size_t nodes);

// Whether a view shows the whole cluster of `nodes` back: every node answers as a synced member
// of the primary component and counts all of them.
bool wholeIn(const std::vector<NodeStatus>& view, size_t nodes);

// The view in a line, node by node: "node 1: Synced, Primary, 3 members; node 2: no answer".
QString describeView(const std::vector<NodeStatus>& view);

// Watches every node of a cluster of `nodes` while a disruption runs, each on a thread and a
// connection of its own, from construction until stop(): a node is seen out when it answers
// nothing for `silence` (a ping or a read of its state not answered within it, a connection not
// made within it: a hung, stopped or crashed node), or says it stands outside the primary
// component or counts fewer members. Each node is asked again a tenth of a second after its last
// answer, whatever another node waits for, so that a hang shorter than a look at the whole
// cluster is seen too: a node that hangs while the watch waits on another (a new connection's
// causality wait on a healthy node waits out the hang) is still asked meanwhile.
class NodeWatch {
public:
    NodeWatch(const std::vector<ConnectionSettings>& servers, size_t nodes, std::chrono::milliseconds silence);
    ~NodeWatch();
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    // Ends the watch (the threads are joined); what was seen stays.
    void stop();
    // Whether a node was seen out, and what was seen, in a line: each node seen out ("node 1
    // answered nothing for 4.7 s", "node 3: Synced, non-Primary, 1 members"), else the last view.
    bool seenOut() const;
    QString seen() const;

private:
    struct Watched;
    void watch(size_t index);

    std::vector<ConnectionSettings> m_servers;
    size_t m_nodes;
    std::chrono::milliseconds m_silence;
    std::vector<std::unique_ptr<Watched>> m_watched;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop = false;
    std::atomic<size_t> m_connected = 0;
};

// The conflict figures of a status (deadlocks broken, certification conflicts, transactions
// aborted for a replicated write) and the uptime, as numbers; a figure the server lacks is 0.
using ConflictFigures = std::map<QString, qint64>;
ConflictFigures conflictFigures(const NodeStatus& status);

// The conflicts a node absorbed during a run: what its figures grew by. A node whose server
// started again after `beforeStop` was read (its uptime is shorter than the time since) counts
// what it had then and all it has now; a node that no longer answers counts what it had then.
qint64 conflictsOnNode(const ConflictFigures& atStart, const ConflictFigures& beforeStop, const ConflictFigures& atEnd,
                       double secondsSinceStop);

// Waits until every server is a synced member of the primary component and all have applied
// the same last write, for at most `seconds`.
struct SyncOutcome {
    bool synced = false;
    double seconds = 0;
    QStringList states; // one per server
};
SyncOutcome waitForSync(const std::vector<ConnectionSettings>& servers, int seconds);

// How a table's date-and-time columns enter its digest: as they stand (the nodes of a cluster
// hold the same times), or only whether each is set (the same work done at another moment, or
// sent again, stamps other times).
enum class Stamps { AsTheyStand, SetOrNot };

// A digest of a table's rows, the same wherever the same rows are held, in any order: the row
// count and two sums of each row's hash over its columns' quoted values.
QString tableDigest(Db& db, const QString& database, const QString& table, Stamps stamps = Stamps::AsTheyStand);

// Each column's digest by name (a sum of its values' hashes), and the row count under "rows":
// for naming the columns in which two copies of a table differ.
std::map<QString, QString> columnDigests(Db& db, const QString& database, const QString& table,
                                         Stamps stamps = Stamps::AsTheyStand);

// The names whose digests differ between two digest maps (or that one lacks), in name order.
QStringList differingColumns(const std::map<QString, QString>& a, const std::map<QString, QString>& b);

// Compares every table of the database each of `places` names (server and database), each
// place against the first: a table whose rows differ, or that a place lacks, is a violation
// naming the table and the place (numbered from 1). `tablesCompared` gets the tables seen.
InvariantResult compareContents(const std::vector<ConnectionSettings>& places, const QString& name,
                                qint64* tablesCompared = nullptr);

// Each invariant as the most any node showed, with that node's examples; where the nodes
// disagree the counts of each lead the examples.
std::vector<InvariantResult> mostOnAnyNode(const std::vector<std::vector<InvariantResult>>& perNode);

} // namespace counsel::load
