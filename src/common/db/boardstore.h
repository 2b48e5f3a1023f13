#pragma once

#include "common/centres.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round the boards show, from the control row.
struct BoardRound {
    QString subCode;
    QString counType;
    QString counDesc;
    QString year;

    bool operator==(const BoardRound&) const = default;
};

// The columns one statement reads from one table: every column it names there, shown, joined,
// compared or sorted on. An account that runs the statement needs SELECT on these and no more.
struct StatementColumns {
    QString statement;
    QString table;
    QStringList columns;
};

// The columns of several statements, table by table: each table's columns once, sorted. What an
// account that runs those statements and nothing else is granted.
std::map<QString, QStringList> columnsByTable(const std::vector<StatementColumns>& reads);

// The boards' settings of the control row.
struct BoardSettings {
    QString message; // fmessage as stored
    int delay = 0;   // fdelay, 0 when null

    bool operator==(const BoardSettings&) const = default;
};

// The counter seating board's settings of the control row.
struct CounterSettings {
    QString header; // fmessage2
    int rows = 0;   // frow
    int counters = 0; // fcol
};

struct BoardCollege {
    QString code;
    QString name;      // fcollname
    QString shortName; // fshortname

    bool operator==(const BoardCollege&) const = default;
};

// One seat-matrix row of a college as the boards place it: its branch row (branch, reservation
// and shift) and its category column, found by their keys.
struct BoardSeat {
    QString collegeCode;
    QString collegeName; // fcollname, empty when the college master lacks it
    QString branchCode;
    QString branchName; // empty when the branch master lacks it
    int branchOrder = 0;
    QString reserve;
    QString shift;
    QString categoryCode;
    QString categoryDescription; // empty when the category master lacks it
    int categoryOrder = 99;
    int pending = 0;
    int allotted = 0;

    bool operator==(const BoardSeat&) const = default;
};

// The candidate of the last allotment of the round.
struct LastAllotment {
    QString testId;
    QString name;
    QString rank;
    QString place;
    QString photoPath;
    QString categoryCode; // of the seat
    QString branchName;
    QString collegeName;
    QString collegeShortName;

    bool operator==(const LastAllotment&) const = default;
};

// A seat the same candidate was allotted and gave up in another counselling type.
struct SurrenderedSeat {
    QString collegeCode;
    QString categoryCode;
    QString collegeName;
    QString collegeShortName;

    bool operator==(const SurrenderedSeat&) const = default;
};

// A candidate waiting for his seat, best rank first.
struct WaitingCandidate {
    QString testId;
    QString appNo;
    QString name;
    QString motherName;
    QString fatherName;
    QString rank;
    QString place;
    QString photoPath;
    QString categoryCode;
    QString verifyDate;
    QString allotDate;

    bool operator==(const WaitingCandidate&) const = default;
};

// Which waiting candidates a board calls: those the rank-order queue waits on
// (waitingforseat::condition); with verifiedOnly false also those still to be verified.
struct WaitingRound {
    QString subCode;
    QString counType;
    bool verifiedOnly = true;
    QString place; // empty: every centre
};

// A board statement with its values, for the benchmark's plans.
struct BoardStatement {
    QString name;
    QString sql;
    QVariantList params;
};

// Every statement of the hall boards. Each is index-driven at any size of round: the seats come
// by the seat matrix's key, the last allotment from the allotment number's index, the waiting
// candidates from the server-kept queue columns of student. They only read. Each read retries
// itself as every store's does: a dropped link reopens the connection and reads once more, so
// that a board cut off for a moment goes on without a word. A read that still fails throws
// (DbError, or ConnectionRetryFailed when the link stays down).
class BoardStore {
public:
    explicit BoardStore(Db& db) : m_db(db) {}

    // None when the control row is missing.
    std::optional<BoardRound> round();
    std::optional<BoardSettings> settings();
    std::optional<CounterSettings> counterSettings();
    // The colleges of the programme's seat matrix, by code.
    std::vector<BoardCollege> colleges(const QString& subCode);
    // Every seat-matrix row of a college of the programme.
    std::vector<BoardSeat> collegeSeats(const QString& subCode, const QString& collegeCode);
    // The branch-and-shift groups of the programme's seat matrix, by branch code and shift.
    std::vector<BoardSeat> branchGroups(const QString& subCode);
    // Every seat-matrix row of one branch and shift of the programme.
    std::vector<BoardSeat> branchSeats(const QString& subCode, const QString& branchCode, const QString& shift);
    std::optional<LastAllotment> lastAllotment(const QString& subCode, const QString& counType);
    std::optional<SurrenderedSeat> surrenderedSeat(const QString& subCode, const QString& counType,
                                                   const QString& testId);
    // The best-ranked waiting candidates, at most `limit`.
    std::vector<WaitingCandidate> waiting(const WaitingRound& round, int limit);
    // The counselling centres in their order, which colours the Next list.
    std::vector<Centre> centres();

    // Every statement a board refresh runs, with the values it would bind.
    static std::vector<BoardStatement> statements(const QString& subCode, const QString& counType,
                                                  const QString& collegeCode, const QString& place);
    // The columns each statement above reads (the centres' too), table by table: the one list the
    // boards' account is granted from, column by column (docs/install.md), and the hall service's
    // account with its own statements (HallStore::readColumns).
    static std::vector<StatementColumns> readColumns();

private:
    Db& m_db;
};

} // namespace counsel
