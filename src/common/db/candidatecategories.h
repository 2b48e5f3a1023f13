#pragma once

#include <QString>

#include <vector>

namespace counsel {

class Db;

// A category as the category master (`mascategory`) holds it: its code and its description.
struct CandidateCategory {
    QString code;
    QString description;
};

// The categories registration and verification offer for a candidate, in display order: every
// one but SC and IN. A lost link reopens the connection and reads once more; a read that still
// fails throws (DbError, or ConnectionRetryFailed).
std::vector<CandidateCategory> candidateCategories(Db& db);

} // namespace counsel
