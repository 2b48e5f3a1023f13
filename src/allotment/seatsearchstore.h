#pragma once

#include <QString>

#include "common/seatcounts.h"

#include <vector>

namespace counsel {

class Db;

// A branch of the programme group as the seat search offers it.
struct SearchBranch {
    QString code;
    QString name;
};

// What the operator asks the seat search for. `college` is a LIKE pattern as typed: the
// operator's own "%" and "_" are wildcards; blanks alone ask for every college.
struct SeatSearchFilter {
    QString subCode; // the programme group
    QString branch;
    QString shift;
    QString category; // besides "GM"; empty for the general-merit entries alone
    QString college;
};

// The statements of the seat search: its two lists and the grid, read only.
class SeatSearchStore {
public:
    explicit SeatSearchStore(Db& db) : m_db(db) {}

    // The branches of the programme group, by name.
    std::vector<SearchBranch> branches(const QString& subCode);
    // The codes of the categories whose fee flag is not 0, in display order.
    QStringList categories();
    // One entry per college that offers the branch in the shift, with the pending seats of
    // each of its general-merit and chosen-category entries, ordered as the grid shows them.
    std::vector<SeatCollege> search(const SeatSearchFilter& filter);

private:
    Db& m_db;
};

} // namespace counsel
