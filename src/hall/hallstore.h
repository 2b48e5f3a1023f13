#pragma once

#include "common/boardstore.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round the hall shows, from the control row: the boards' own read.
using HallRound = BoardRound;

// The statements of the hall's web service beyond the boards'. They only read, each by an
// index, and retry themselves as every store's reads do.
class HallStore {
public:
    explicit HallStore(Db& db) : m_db(db) {}

    // None when the control row is missing.
    std::optional<HallRound> round();
    // The ranks the programme's candidates hold, best first: a rank page tells a rank nobody
    // holds from one whose candidate is no longer waiting.
    std::vector<int> heldRanks(const QString& subCode);
    // What the signed-in account may do beyond running the service's statements, asked of the
    // server by every road: its own grants (columns and routines too, PUBLIC's among them), and
    // those of every role it holds or may set (roles granted to roles too). Each right to write,
    // to run a routine, to grant, to list the databases, to read a whole database or the server,
    // a table of another database, a table or view the statements do not read, a whole table, or
    // a column no statement reads, is described in a line; none: the account reads only the
    // columns of readColumns(). The service refuses to run with such an account.
    QStringList accountOverreach();
    // The same judgement of grant lines as SHOW GRANTS prints them, for `database`, against the
    // columns an account may read, table by table.
    static QStringList grantsBeyondReading(const QStringList& grants, const QString& database,
                                           const std::map<QString, QStringList>& readable);
    // What the signed-in account lacks of readColumns(), as the server answers the session
    // reading each table's columns (no rows, its roles in force): each column it cannot read on a
    // line, with what needs it ("cannot read student.frank, which the candidate page counts his
    // place in the queue from"); none: it
    // reads every column the statements read.
    QStringList accountShortfall();
    // The columns each statement of the service reads, table by table: its own and the boards'
    // (BoardStore::readColumns). The account is granted these, column by column (docs/hall.md),
    // and accountOverreach refuses any other.
    static std::vector<StatementColumns> readColumns();
    // The ranks of the programme's candidates still waiting, best first, at most `cap`.
    std::vector<int> waitingRanks(const QString& subCode, int cap);
    // A digest of each college's seat-matrix rows of the programme, as the boards read them (each
    // row's branch, reservation, shift, category and counts), by college code: any change of a
    // college's seats changes its digest. One pass over the programme's rows by the seat matrix's
    // key, without the masters' names.
    QHash<QString, QString> seatDigests(const QString& subCode);

private:
    Db& m_db;
};

} // namespace counsel
