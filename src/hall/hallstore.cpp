#include "hallstore.h"

#include "common/db.h"

#include <QSet>

namespace counsel {

namespace {

// The ranks the programme's candidates hold, straight from the rank index: read with the round,
// so that a rank page tells "no candidate holds this rank" without a read of its own.
constexpr auto kHeldRanks =
    "Select frank from student force index (student_rank) where fsubcode = ? and frank is not null"
    " order by frank";

// The best ranks still waiting, straight from the server-kept queue column's index; the hall
// counts a candidate's place from them, so that a candidate far down the list costs no more
// than one near the front.
constexpr auto kWaitingRanks =
    "Select frank from student force index (student_waiting) where fwaitsub = ? and frank is not null"
    " order by frank limit ?";

// Each college's seat-matrix rows summed up in one figure, straight from the seat matrix's key
// (the programme, then the college): the reader learns which colleges' seats changed since its
// last read without reading them. A row's figure is a checksum of what the boards show of it, and
// a college's the sum of its rows' (a sum, not an exclusive or, so that two like rows do not
// cancel out), beside its count of rows.
constexpr auto kSeatDigests =
    "Select fcollcode, concat(count(*), ':', sum(crc32(concat_ws('|', fsubcode, freserve, fshift, fcatcode,"
    " ifnull(fpendseats, '-'), ifnull(fallotseats, '-'))))) as digest"
    " from seatmatrix force index (primary) where fmainsub = ? group by fcollcode";

// The account's rights as the server itself sums them up: the user's own grants with those of
// the role in force (a default role and the roles granted to it) and of PUBLIC, which every
// account has (SHOW GRANTS lists PUBLIC's own lines too), then each role it may set.
constexpr auto kCurrentRole = "Select current_role() as r";
constexpr auto kGrants = "Show grants";
// The roles granted to the account itself: each brings the roles granted to it when set.
constexpr auto kApplicableRoles =
    "Select distinct role_name from information_schema.applicable_roles where grantee = current_user()";
// SET ROLE takes a name, not a value: the names are the server's own (applicable_roles), quoted.
constexpr auto kSetRole = "Set role %1";
constexpr auto kNoRole = "Set role none";
// A table's columns read without a row: the server checks the session's right to each column
// named, as it does for the statements themselves. The names are readColumns()' own, quoted.
constexpr auto kReadableColumns = "Select %1 from %2 limit 0";
// What the server answers a session that may not read a table at all, or one of its columns.
constexpr int kTableDenied = 1142;
constexpr int kColumnDenied = 1143;
// The statements of the service's own, as readColumns() names them.
constexpr auto kHeldRanksRead = "held ranks";
constexpr auto kWaitingRanksRead = "waiting ranks";
constexpr auto kSeatDigestsRead = "seat digests";
// The staff's accounts with their password hashes, and the server's own.
constexpr auto kUsersTable = "masuser";
constexpr auto kServerDatabase = "mysql";

QString quotedName(const QString& name)
{
    return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
}

// A grant line in words: quoted names (`...` or '...') stay whole, commas and brackets stand
// alone.
QStringList grantWords(const QString& line)
{
    QStringList words;
    QString word;
    QChar quote;
    const auto flush = [&] {
        if (!word.isEmpty())
            words << word;
        word.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            word += c;
            if (c == QLatin1Char('\\') && quote == QLatin1Char('\'') && i + 1 < line.size()) {
                word += line[++i];
            } else if (c == quote) {
                if (i + 1 < line.size() && line[i + 1] == quote)
                    word += line[++i];
                else
                    quote = QChar();
            }
        } else if (c == QLatin1Char('`') || c == QLatin1Char('\'')) {
            quote = c;
            word += c;
        } else if (c.isSpace()) {
            flush();
        } else if (c == QLatin1Char(',') || c == QLatin1Char('(') || c == QLatin1Char(')')) {
            flush();
            words << QString(c);
        } else {
            word += c;
        }
    }
    flush();
    return words;
}

bool keyword(const QString& word, const char* name)
{
    return word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// `a`.`b` as its two names, unquoted; "*" stays "*".
std::pair<QString, QString> objectNames(const QString& object)
{
    QStringList parts;
    QString part;
    bool quoted = false;
    for (qsizetype i = 0; i < object.size(); ++i) {
        const QChar c = object[i];
        if (c == QLatin1Char('`')) {
            if (quoted && i + 1 < object.size() && object[i + 1] == QLatin1Char('`'))
                part += object[++i];
            else
                quoted = !quoted;
        } else if (c == QLatin1Char('.') && !quoted) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    if (parts.size() == 1)
        return {QString(), parts[0]};
    return {parts[0], parts.mid(1).join(QLatin1Char('.'))};
}

// A right of a grant line, with the columns it names in brackets (none: the whole object).
struct GrantedRight {
    QString name;
    QStringList columns;
};

// What one grant line gives beyond reading the columns of `readable` in `database`.
QStringList overreachOf(const QString& line, const QString& database, const std::map<QString, QStringList>& readable)
{
    const QStringList w = grantWords(line);
    if (w.isEmpty() || !keyword(w[0], "GRANT"))
        return {};
    // The rights up to ON (a right's columns in brackets), or a role up to TO.
    std::vector<GrantedRight> rights;
    GrantedRight right;
    qsizetype i = 1;
    int depth = 0;
    for (; i < w.size(); ++i) {
        if (depth == 0 && (keyword(w[i], "ON") || keyword(w[i], "TO")))
            break;
        if (w[i] == QLatin1String("("))
            ++depth;
        else if (w[i] == QLatin1String(")"))
            --depth;
        else if (depth > 0 && w[i] != QLatin1String(","))
            right.columns << objectNames(w[i]).second;
        else if (depth == 0 && w[i] == QLatin1String(",")) {
            rights.push_back(right);
            right = GrantedRight();
        } else if (depth == 0)
            right.name += (right.name.isEmpty() ? QString() : QStringLiteral(" ")) + w[i].toUpper();
    }
    if (!right.name.isEmpty())
        rights.push_back(right);
    const qsizetype to = [&] {
        for (qsizetype k = i; k < w.size(); ++k) {
            if (keyword(w[k], "TO"))
                return k;
        }
        return w.size();
    }();
    QStringList beyond;
    const QString grantee = to + 1 < w.size() ? w[to + 1] : QString();
    for (qsizetype k = to + 1; k + 2 < w.size(); ++k) {
        if (keyword(w[k], "WITH") && (keyword(w[k + 1], "GRANT") || keyword(w[k + 1], "ADMIN")) && keyword(w[k + 2], "OPTION"))
            beyond << QStringLiteral("%1 may grant its rights on (WITH %2 OPTION)").arg(grantee, w[k + 1].toUpper());
    }
    if (i >= w.size() || keyword(w[i], "TO"))
        return beyond; // a role granted: its own rights are asked for on their own
    // ON [TABLE | FUNCTION | PROCEDURE | PACKAGE [BODY]] object
    QString kind;
    qsizetype o = i + 1;
    while (o < to && (keyword(w[o], "TABLE") || keyword(w[o], "FUNCTION") || keyword(w[o], "PROCEDURE")
                      || keyword(w[o], "PACKAGE") || keyword(w[o], "BODY"))) {
        kind += (kind.isEmpty() ? QString() : QStringLiteral(" ")) + w[o].toUpper();
        ++o;
    }
    const QString object = o < to ? w[o] : QString();
    const auto [schema, table] = objectNames(object);
    const bool oneTable = (kind.isEmpty() || kind == QLatin1String("TABLE")) && !schema.isEmpty()
                          && schema != QLatin1String("*") && table != QLatin1String("*")
                          && !object.contains(QLatin1Char('@'));
    const bool serverTables = schema.compare(QLatin1String(kServerDatabase), Qt::CaseInsensitive) == 0;
    const bool usersTable = table.compare(QLatin1String(kUsersTable), Qt::CaseInsensitive) == 0;
    const auto read = schema == database ? readable.find(table) : readable.end();
    const QString on = (kind.isEmpty() ? QString() : kind + QLatin1Char(' ')) + object;
    for (const GrantedRight& r : rights) {
        if (r.name == QLatin1String("USAGE"))
            continue;
        QString named = r.name;
        QString why;
        if (r.name != QLatin1String("SELECT")) {
            why = r.name == QLatin1String("SHOW DATABASES") ? QStringLiteral("lists every database of the server")
                                                           : QStringLiteral("a right beyond reading");
        } else if (!oneTable) {
            why = QStringLiteral("reads more than single tables");
        } else if (serverTables || (schema == database && usersTable)) {
            why = QStringLiteral("reads the users' table");
        } else if (schema != database) {
            why = usersTable ? QStringLiteral("reads the users' table of another database")
                             : QStringLiteral("reads a table of another database");
        } else if (read == readable.end()) {
            why = QStringLiteral("a table or view the service's statements do not read");
        } else if (r.columns.isEmpty()) {
            why = QStringLiteral("reads every column of the table; grant only the columns the hall's guide "
                                 "(/usr/share/doc/counsel-hall/hall.md) names");
        } else {
            QStringList extra;
            for (const QString& column : r.columns) {
                if (!read->second.contains(column, Qt::CaseInsensitive))
                    extra << column;
            }
            if (extra.isEmpty())
                continue;
            extra.sort(Qt::CaseInsensitive);
            named += QStringLiteral(" (%1)").arg(extra.join(QStringLiteral(", ")));
            why = extra.size() == 1 ? QStringLiteral("a column the service's statements do not read")
                                    : QStringLiteral("columns the service's statements do not read");
        }
        if (!r.columns.isEmpty() && named == r.name)
            named += QStringLiteral(" (%1)").arg(r.columns.join(QStringLiteral(", ")));
        beyond << QStringLiteral("%1 ON %2 to %3: %4").arg(named, on, grantee, why);
    }
    return beyond;
}

// What needs a column, in the words of the line that names it missing.
QString neededBy(const StatementColumns& read)
{
    if (read.statement == QLatin1String(kHeldRanksRead))
        return QStringLiteral("the candidate page tells a rank nobody holds by");
    if (read.statement == QLatin1String(kWaitingRanksRead))
        return QStringLiteral("the candidate page counts his place in the queue from");
    if (read.statement == QLatin1String(kSeatDigestsRead))
        return QStringLiteral("the reader finds the colleges whose seats changed by");
    return QStringLiteral("the boards read (%1)").arg(read.statement);
}

bool deniedRead(const DbError& error)
{
    return error.nativeError() == kTableDenied || error.nativeError() == kColumnDenied;
}

} // namespace

std::optional<HallRound> HallStore::round()
{
    return BoardStore(m_db).round();
}

std::vector<int> HallStore::heldRanks(const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        std::vector<int> ranks;
        for (const DbRow& row : m_db.query(QLatin1String(kHeldRanks), {subCode}))
            ranks.push_back(row["frank"].toInt());
        return ranks;
    });
}

QStringList HallStore::grantsBeyondReading(const QStringList& grants, const QString& database,
                                           const std::map<QString, QStringList>& readable)
{
    QStringList beyond;
    for (const QString& line : grants)
        beyond << overreachOf(line, database, readable);
    beyond.removeDuplicates();
    return beyond;
}

QStringList HallStore::accountOverreach()
{
    return runWithRetry(m_db, [&] {
        const auto lines = [&](const char* statement) {
            QStringList grants;
            for (const DbRow& row : m_db.query(QLatin1String(statement)))
                grants << row.at(0);
            return grants;
        };
        QStringList grants = lines(kGrants);
        // Each role the account may set, with the roles granted to it, as the server sums it up
        // once set; then the session's role is what it was.
        const auto role = m_db.queryOne(QLatin1String(kCurrentRole));
        const QString current = role.isNull(QStringLiteral("r")) ? QString() : role[QStringLiteral("r")];
        QStringList roles;
        for (const DbRow& row : m_db.query(QLatin1String(kApplicableRoles)))
            roles << row.at(0);
        for (const QString& name : roles) {
            m_db.exec(QString::fromLatin1(kSetRole).arg(quotedName(name)));
            grants << lines(kGrants);
        }
        if (!roles.isEmpty()) {
            m_db.exec(current.isEmpty() ? QString::fromLatin1(kNoRole)
                                        : QString::fromLatin1(kSetRole).arg(quotedName(current)));
        }
        return grantsBeyondReading(grants, m_db.settings().database, columnsByTable(readColumns()));
    });
}

QStringList HallStore::accountShortfall()
{
    const std::vector<StatementColumns> reads = readColumns();
    const auto quoted = [](const QStringList& names) {
        QStringList result;
        for (const QString& name : names)
            result << quotedName(name);
        return result.join(QStringLiteral(", "));
    };
    // Whether the session may read these columns of the table; any other failure is no answer.
    const auto readable = [&](const QString& table, const QStringList& columns) {
        try {
            m_db.query(QString::fromLatin1(kReadableColumns).arg(quoted(columns), quotedName(table)));
            return true;
        } catch (const DbError& error) {
            if (!deniedRead(error))
                throw;
            return false;
        }
    };
    const std::map<QString, QStringList> lacking = runWithRetry(m_db, [&] {
        std::map<QString, QStringList> missing;
        // A table's columns at once; one by one only where those were refused together.
        for (const auto& [table, columns] : columnsByTable(reads)) {
            if (readable(table, columns))
                continue;
            for (const QString& column : columns) {
                if (!readable(table, {column}))
                    missing[table] << column;
            }
        }
        return missing;
    });
    QStringList lines;
    QSet<QString> told;
    for (const StatementColumns& read : reads) {
        const auto missing = lacking.find(read.table);
        if (missing == lacking.end())
            continue;
        for (const QString& column : read.columns) {
            const QString name = read.table + QLatin1Char('.') + column;
            if (!missing->second.contains(column) || told.contains(name))
                continue;
            told.insert(name);
            lines << QStringLiteral("cannot read %1, which %2").arg(name, neededBy(read));
        }
    }
    return lines;
}

std::vector<StatementColumns> HallStore::readColumns()
{
    // Kept by hand beside the statements above, as the boards' are beside theirs; hallaccount_test
    // holds both lists to the statements.
    std::vector<StatementColumns> reads{
        {kHeldRanksRead, "student", {"fsubcode", "frank"}},
        {kWaitingRanksRead, "student", {"frank", "fwaitsub"}},
        {kSeatDigestsRead, "seatmatrix", {"fmainsub", "fcollcode", "fsubcode", "freserve", "fshift", "fcatcode",
                                          "fpendseats", "fallotseats"}},
    };
    const std::vector<StatementColumns> boards = BoardStore::readColumns();
    reads.insert(reads.end(), boards.begin(), boards.end());
    return reads;
}

std::vector<int> HallStore::waitingRanks(const QString& subCode, int cap)
{
    return runWithRetry(m_db, [&] {
        std::vector<int> ranks;
        for (const DbRow& row : m_db.query(QLatin1String(kWaitingRanks), {subCode, cap}))
            ranks.push_back(row["frank"].toInt());
        return ranks;
    });
}

QHash<QString, QString> HallStore::seatDigests(const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        QHash<QString, QString> digests;
        for (const DbRow& row : m_db.query(QLatin1String(kSeatDigests), {subCode}))
            digests.insert(row["fcollcode"], row["digest"]);
        return digests;
    });
}

} // namespace counsel
