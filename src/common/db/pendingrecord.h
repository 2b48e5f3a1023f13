#pragma once

#include <QString>

#include "common/listblock.h"

#include <vector>

namespace counsel {

class Db;

// A candidate of this centre who waits for the next stage (verification, a seat), one row
// of a pending list.
struct PendingRecord {
    QString testId;
    QString appNo;
    QString name;
    QString fatherName;
    QString rank;
    bool held = false;  // fhold is "T"
    QString record;     // the counselling record's queue number
    QString recordRank; // the rank the record was registered with, which the list is ordered by
};

// What a pending list shows, taken at its load: this centre's records of the running round
// and programme, ranks between the two boxes' bounds. `withHeld` lists held candidates too,
// as the administrators' section sees them where the stage lists them.
struct PendingListRange {
    QString counType;
    QString centre;
    QString subCode;
    QString fromRank;
    QString toRank;
    bool withHeld = false;
};

// Reads a list's block (readListBlock): the candidate's KESTO Id., App. no., name, father's name
// and rank, his hold flag where the list selects it (fhold), the record and the rank it was
// registered with.
std::vector<PendingRecord> readRecordBlock(Db& db, const ListStatement& statement);

} // namespace counsel
