#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace counsel {

class Db;

// One band of ranks of the counselling status.
struct StatusBand {
    int number = 0; // from 1
    int first = 0;
    int last = 0;
};

// The counselling status: counts of the running counselling type's registered records by rank
// band and registration place, a subtotal per place over the whole range and an overall row.
class CounsellingStatusStore {
public:
    explicit CounsellingStatusStore(Db& db) : m_db(db) {}

    // The grid's columns from the fourth on, as the status names them.
    static const QStringList& countColumns();

    // The From list: the first ranks of the bands, five digits.
    static QStringList fromRanks();
    // The To list for a chosen From: the last ranks of the bands that begin at or after it.
    static QStringList toRanks(int from);
    static QStringList bandWidths();

    // The bands from `from` in steps of `width`; the last one ends at `to`, never beyond it.
    static std::vector<StatusBand> bands(int from, int to, int width);

    // The status rows in the grid's order of columns: group number, band, place, then the
    // counts of countColumns(); a null value is an empty text. The range texts are shown as
    // given in the subtotal and overall rows.
    std::vector<QStringList> status(const QString& counType, const QString& fromText, const QString& toText,
                                    int width);

private:
    Db& m_db;
};

} // namespace counsel
