/*
 * Turns this release's built-in db/upgrade.sql into an ordered list of classified steps, then
 * derives from that list what the upgrade's checks and reports need: the tables touched, the
 * columns the ALTER TABLE statements rely on, and the tables, columns and indexes the script adds.
 * stepOf classifies each statement by its first one or two words and picks out its table name by
 * word position. The list functions work only on the steps. lackedAdditions alone queries a
 * database, through information_schema. releaseLayoutAdditions wraps the script read so that an
 * unreadable script gives std::nullopt instead of an exception.
 */
#include "upgradesteps.h"

#include "productsql.h"
#include "sqlscript.h"

#include <QRegularExpression>
#include <QSet>

namespace counsel::office {

namespace {

// A name as it stands in the statement, cut where a list, a column list or the end begins.
QString tableWord(const QStringList& words, int index)
{
    // An index past the last word gives an empty name. For example, a bare "ALTER TABLE" gets no
    // table, and upgradeTables then skips it.
    if (index >= words.size())
        return {};
    QString word = words.at(index);
    // Cuts at the first comma, semicolon or opening parenthesis, so "candidate(" and "candidate,"
    // both give "candidate".
    const qsizetype cut = word.indexOf(QRegularExpression(QStringLiteral("[,;(]")));
    if (cut >= 0)
        word.truncate(cut);
    return word;
}

UpgradeStep stepOf(const SqlStatement& statement)
{
    UpgradeStep step;
    step.text = statement.text;
    step.line = statement.line;
    // simplified() turns newlines and runs of spaces into single spaces, so the table name sits at
    // a fixed word position whatever the script's layout.
    const QStringList words = statement.text.simplified().split(QLatin1Char(' '));
    const QString first = words.value(0);
    const QString second = words.value(1);
    // The keywords are compared case-sensitively. A statement in small letters falls through to
    // Kind::Other with an empty table.
    if (first == QLatin1String("SET")) {
        step.kind = UpgradeStep::Kind::Setting;
    } else if (first == QLatin1String("ALTER") && second == QLatin1String("TABLE")) {
        step.kind = UpgradeStep::Kind::Alter;
        step.table = tableWord(words, 2);
    } else if (first == QLatin1String("CREATE") && second == QLatin1String("TABLE")) {
        step.kind = UpgradeStep::Kind::Create;
        // "CREATE TABLE IF NOT EXISTS t (" puts the name at word 5; a plain "CREATE TABLE t (" has
        // it at word 2.
        step.table = tableWord(words, words.value(2) == QLatin1String("IF") ? 5 : 2);
    } else if (first == QLatin1String("ANALYZE")) {
        step.kind = UpgradeStep::Kind::Analyze;
        step.table = tableWord(words, 2);
    } else if (first == QLatin1String("INSERT")) {
        step.kind = UpgradeStep::Kind::Insert;
        // "INSERT INTO t" has the name third and "UPDATE t SET" has it second, hence the different
        // indexes.
        step.table = tableWord(words, 2);
    } else if (first == QLatin1String("UPDATE")) {
        step.kind = UpgradeStep::Kind::Update;
        step.table = tableWord(words, 1);
    }
    return step;
}

} // namespace

StatementLength UpgradeStep::length() const
{
    // The mark of the candidates with options entries touches every candidate's row, as a
    // rebuild does; the small INSERTs of the new masters and the session setting do not.
    switch (kind) {
    case Kind::Alter:
    case Kind::Create:
    case Kind::Analyze:
    case Kind::Update:
        return StatementLength::Long;
    // Setting, Insert and Other statements get the read time-out.
    default:
        return StatementLength::Ordinary;
    }
}

std::vector<UpgradeStep> readUpgradeSteps()
{
    std::vector<UpgradeStep> steps;
    SqlScriptReader reader(QStringLiteral("db/upgrade.sql"), releaseUpgradeSql());
    // The loop ends at the reader's first empty result. A SqlScriptError from the reader leaves
    // this function, so a caller never sees a partial list.
    while (const std::optional<SqlStatement> statement = reader.next())
        steps.push_back(stepOf(*statement));
    return steps;
}

QStringList upgradeTables(const std::vector<UpgradeStep>& steps)
{
    QStringList tables;
    for (const UpgradeStep& step : steps) {
        // Keeps each table at the place of its first step, with no duplicates.
        if (!step.table.isEmpty() && !tables.contains(step.table))
            tables.append(step.table);
    }
    return tables;
}

std::vector<std::pair<QString, QString>> columnsNamed(const std::vector<UpgradeStep>& steps)
{
    // Matches a quoted text with doubled quotes inside as one piece, so 'it''s' is removed whole
    // and none of its words look like columns.
    static const QRegularExpression quoted(QStringLiteral("'(?:[^']|'')*'"));
    static const QRegularExpression added(QStringLiteral("ADD\\s+COLUMN\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"));
    static const QRegularExpression indexName(QStringLiteral("INDEX\\s+IF\\s+NOT\\s+EXISTS\\s+\\w+"));
    // Starts only at a small letter, so the capitalised keywords of the script are never taken as
    // columns.
    static const QRegularExpression smallWord(QStringLiteral("\\b([a-z_][a-z0-9_]*)\\b"));
    std::vector<std::pair<QString, QString>> columns;
    for (const UpgradeStep& step : steps) {
        if (step.kind != UpgradeStep::Kind::Alter)
            continue;
        // What follows the table's name.
        static const QRegularExpression head(QStringLiteral("^\\s*ALTER\\s+TABLE\\s+\\w+"));
        QString body = step.text;
        // Dropping the head keeps the statement's own table name out of the column list.
        body.remove(head);
        body.remove(quoted);
        QSet<QString> own;
        // Columns this statement adds itself are not demanded beforehand, even where the same
        // statement names them again, for example in an index on the new column.
        for (const QRegularExpressionMatch& match : added.globalMatch(body))
            own.insert(match.captured(1).toLower());
        // Index names would match smallWord, so they are removed first. "ADD INDEX IF NOT EXISTS
        // idx_app (app_no)" leaves only app_no.
        body.remove(indexName);
        for (const QRegularExpressionMatch& match : smallWord.globalMatch(body)) {
            // Duplicates are kept: a column named in two ALTER statements appears twice.
            if (!own.contains(match.captured(1)))
                columns.emplace_back(step.table, match.captured(1));
        }
    }
    return columns;
}

QStringList layoutAdditions(const std::vector<UpgradeStep>& steps)
{
    static const QRegularExpression column(QStringLiteral("ADD\\s+COLUMN\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"));
    static const QRegularExpression index(
        QStringLiteral("ADD\\s+(?:UNIQUE\\s+|FULLTEXT\\s+|SPATIAL\\s+)?INDEX\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"));
    QStringList additions;
    for (const UpgradeStep& step : steps) {
        if (step.kind == UpgradeStep::Kind::Create) {
            // Every entry is lowered, so it compares with the lowered information_schema names
            // that lackedAdditions collects.
            additions.append(step.table.toLower());
        } else if (step.kind == UpgradeStep::Kind::Alter) {
            for (const QRegularExpressionMatch& match : column.globalMatch(step.text))
                additions.append(step.table.toLower() + QLatin1Char('.') + match.captured(1).toLower());
            for (const QRegularExpressionMatch& match : index.globalMatch(step.text))
                additions.append(step.table.toLower() + QLatin1Char('.') + match.captured(1).toLower());
        }
    }
    // Keeps the first occurrence of each entry, in step order.
    additions.removeDuplicates();
    return additions;
}

std::optional<QStringList> releaseLayoutAdditions()
{
    try {
        return layoutAdditions(readUpgradeSteps());
    } catch (const SqlScriptError&) {
        // Only a SqlScriptError becomes nullopt; any other exception passes to the caller.
        return std::nullopt;
    }
}

QStringList lackedAdditions(Db& db, const QStringList& additions)
{
    // Every table, "table.column" and "table.index" of the current database, all in small letters.
    QSet<QString> held;
    const auto hold = [&](const char* sql) {
        for (const DbRow& row : db.query(QLatin1String(sql)))
            held.insert(row.at(0).toLower());
    };
    hold("select table_name from information_schema.tables where table_schema = database()");
    hold("select concat(table_name, '.', column_name) from information_schema.columns where table_schema = database()");
    // information_schema.statistics has a row per indexed column, so a two-column index would
    // appear twice without DISTINCT.
    hold("select distinct concat(table_name, '.', index_name) from information_schema.statistics "
         "where table_schema = database()");
    // A database that holds none of the tables the steps alter is no counselling database, of
    // any layout: it lacks nothing of them.
    bool counselling = false;
    QStringList lacked;
    for (const QString& addition : additions) {
        const qsizetype dot = addition.indexOf(QLatin1Char('.'));
        // Only an entry with a dot marks the database as a counselling one, and only when its
        // table is present. Example: for {"newtab", "cand.x"} with table cand present but neither
        // newtab nor cand.x, the result is both entries.
        if (dot > 0 && held.contains(addition.left(dot)))
            counselling = true;
        if (!held.contains(addition))
            lacked.append(addition);
    }
    // An empty list means either that nothing is lacking or that this is no counselling database;
    // the result alone does not tell which.
    return counselling ? lacked : QStringList();
}

} // namespace counsel::office
