#pragma once

#include "common/db.h"

#include <QString>
#include <QVariant>

#include <vector>

namespace counsel::test {

// A seat row of the BTECH general round's first shift, as the seat matrix holds it: its total is
// what is pending plus what is allotted. The cancelled count stays null unless given, as a
// matrix loaded before the first cancellation has it.
struct SeatSeed {
    const char* college;
    const char* branch;
    const char* category;
    const char* reserve;
    int pending;
    int allotted;
    QVariant cancelled = {};
};

inline void seedSeats(Db& db, const std::vector<SeatSeed>& rows)
{
    for (const SeatSeed& s : rows)
        db.exec(QStringLiteral("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve,"
                               " fshift, ftotseats, fallotseats, fpendseats, fcanseats)"
                               " values ('BTECH', ?, ?, 'GEN', ?, ?, '1st Shift', ?, ?, ?, ?)"),
                {QLatin1String(s.college), QLatin1String(s.branch), QLatin1String(s.category),
                 QLatin1String(s.reserve), s.pending + s.allotted, s.allotted, s.pending, s.cancelled});
}

} // namespace counsel::test
