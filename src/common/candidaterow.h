#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

namespace counsel {

class Db;
class DbRow;

// The stages' look-ups read one candidate row by whichever of the application number and
// the KESTO Id. the operator typed (both when both were), then judge his state from its
// flags and date stamps.
struct CandidateRowRead {
    // The look-up's statement up to its key conditions, and its values so far.
    const char* sql = nullptr;
    QVariantList params;
    // What follows the key conditions (an order), if anything.
    const char* tail = nullptr;
};

// The first row the look-up finds; none when nobody matches.
std::optional<DbRow> readCandidateRow(Db& db, const CandidateRowRead& read, const QString& appNo,
                                      const QString& testId);

// A flag column set ('Y'), spaces aside.
bool isSet(const QString& flag);
// A date stamp present: the step it stamps is done.
bool isDone(const QString& stamp);

} // namespace counsel
