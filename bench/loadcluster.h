#pragma once

#include "loadinvariants.h"

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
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

// A digest of a table's rows, the same wherever the same rows are held, in any order: the row
// count and two sums of each row's hash over its columns' quoted values.
QString tableDigest(Db& db, const QString& database, const QString& table);

// Compares every table of the database each of `places` names (server and database), each
// place against the first: a table whose rows differ, or that a place lacks, is a violation
// naming the table and the place (numbered from 1). `tablesCompared` gets the tables seen.
InvariantResult compareContents(const std::vector<ConnectionSettings>& places, const QString& name,
                                qint64* tablesCompared = nullptr);

// Each invariant as the most any node showed, with that node's examples; where the nodes
// disagree the counts of each lead the examples.
std::vector<InvariantResult> mostOnAnyNode(const std::vector<std::vector<InvariantResult>>& perNode);

} // namespace counsel::load
