#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace counsel {

class Db;

// A counselling centre as the centres master (`mascentre`) holds it. Terminals, counselling
// records and the missing-document flags store the centre by its name.
struct Centre {
    QString code;
    QString name;
    int order = 0;
    // The college a receipt issued at this centre names in its header.
    QString institution;

    bool operator==(const Centre&) const = default;
};

// Every centre, in display order (then by name). The master is a handful of rows read by its
// order key; a form reads it once when it opens. A lost link reopens the connection and reads
// once more; a read that still fails throws (DbError, or ConnectionRetryFailed).
std::vector<Centre> centres(Db& db);

// The position in `list` of the centre called `name`, letters compared without regard to case
// and nothing trimmed (the caller trims where its rule does); -1 when no centre has that name.
int centreIndex(const std::vector<Centre>& list, const QString& name);

// Under the receipt numbering per college and centre, the first receipt number of a centre (by
// name, any case) and college (`recstart`); none when the office set none. Read inside the
// caller's transaction: no retry of its own.
std::optional<qint64> firstReceiptNumber(Db& db, const QString& centre, const QString& college);

// The colleges (codes, in order) for which a centre has no first receipt number: a fee there
// cannot be numbered. A lost link reopens the connection and reads once more.
QStringList collegesWithoutFirstReceipt(Db& db, const QString& centre);

} // namespace counsel
