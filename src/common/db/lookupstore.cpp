#include "common/lookupstore.h"

#include "common/db.h"

#include <stdexcept>

namespace counsel {

namespace {

// Every look-up a caller may ask for: the table and fields it names, and the fixed statement
// that stands for them. Column names are not case-sensitive, so the fields are compared
// upper-cased and trimmed.
struct KnownLookup {
    const char* table;
    const char* fields;
    const char* statement;
};

// "!" escapes the typed text's wildcards; an explicit escape character keeps the pattern's
// meaning independent of the server's backslash handling (sql_mode NO_BACKSLASH_ESCAPES).
constexpr KnownLookup kLookups[] = {
    {"masbank", "FBANKCODE, FBANKNAME",
     "Select FBANKCODE,FBANKNAME from masbank where FBANKNAME like ? escape '!' "
     "group by FBANKCODE , FBANKNAME order by FBANKNAME"},
};
constexpr QChar kLikeEscape = u'!';

const KnownLookup* findLookup(const QString& table, const QString& fields)
{
    const QString normalised = fields.trimmed().toUpper();
    for (const KnownLookup& lookup : kLookups) {
        if (table == QLatin1String(lookup.table) && normalised == QLatin1String(lookup.fields))
            return &lookup;
    }
    return nullptr;
}

// The typed text as a "begins with" pattern that matches it literally.
QString prefixPattern(const QString& typed)
{
    QString pattern;
    pattern.reserve(typed.size() * 2 + 1);
    for (const QChar c : typed) {
        if (c == kLikeEscape || c == u'%' || c == u'_')
            pattern += kLikeEscape;
        pattern += c;
    }
    pattern += u'%';
    return pattern;
}

} // namespace

bool LookupStore::isKnown(const QString& table, const QString& fields)
{
    return findLookup(table, fields) != nullptr;
}

std::vector<LookupEntry> LookupStore::entries(const QString& table, const QString& fields, const QString& typed)
{
    const KnownLookup* lookup = findLookup(table, fields);
    if (!lookup)
        throw std::invalid_argument("unknown look-up");
    std::vector<LookupEntry> result;
    for (const DbRow& row : m_db.query(QLatin1String(lookup->statement), {prefixPattern(typed)}))
        result.push_back({row.at(0), row.at(1)});
    return result;
}

} // namespace counsel
