#pragma once

#include <QString>

#include <vector>

namespace counsel {

class Db;

// One row of a pick list.
struct LookupEntry {
    QString code;
    QString name;
};

// The look-ups the pick list can run. A caller names one by its table and fields; each is a
// fixed statement, so nothing the caller passes becomes statement text.
class LookupStore {
public:
    explicit LookupStore(Db& db) : m_db(db) {}

    // Whether the table and fields name a look-up this store runs.
    static bool isKnown(const QString& table, const QString& fields);

    // The distinct code and name pairs whose name begins with `typed`, ordered by name. The
    // typed text is matched literally: "%" and "_" are no wildcards. Throws
    // std::invalid_argument for a look-up that isKnown refuses.
    std::vector<LookupEntry> entries(const QString& table, const QString& fields, const QString& typed);

private:
    Db& m_db;
};

} // namespace counsel
