#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace counsel {

// One category-and-reservation entry of a college: its heading (category code of two
// characters followed by the reservation code, "GMG"), the seats still pending there as text
// ("" when the matrix holds none) and the display order it sorts by, as the statements sort it
// (the category's order as text, "99" when the category has none).
struct SeatCount {
    QString heading;
    QString pending;
    QString order;
};

// One row of a seat grid: a college with its entries.
struct SeatCollege {
    QString code;
    QString name;
    std::vector<SeatCount> counts;
};

// Reads back the '*'-joined lists of a grouped seat statement (each list ends with '*'):
// headings, pending counts and display orders, one entry per seat-matrix row, all in the same
// order. An orders list may be empty (then every entry sorts as "99").
std::vector<SeatCount> seatCountsFromLists(const QString& headings, const QString& pending,
                                           const QString& orders = {});

// The headings of a grid over these colleges: every entry that any college carries, once,
// ordered by display order (as text), then reservation code, then as first met.
QStringList seatHeadings(const std::vector<SeatCollege>& colleges);

} // namespace counsel
