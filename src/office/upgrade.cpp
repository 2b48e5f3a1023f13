/*
 * Runs the statements of db/upgrade.sql on the database the command opens, then lists the
 * terminals whose centre mascentre does not hold. upgrade() fixes the order: read the steps, open
 * the connection, check everything the steps work on, run the steps, compare the centres.
 * checkDatabase() leaves a digest of every table's layout in m_before. runSteps() records the step
 * it is at in m_current and the tables whose rows it changed in m_rowsChanged. When a step fails
 * or a signal stops the command, layoutWords() and changedWords() compare a fresh digest with
 * m_before to say which tables were changed already. stoppedWords() reads m_finished, m_current
 * and m_before to tell where a signal caught the upgrade.
 */
#include "upgrade.h"

#include "sqlscript.h"

#include <chrono>
#include <cstdio>

namespace counsel::office {

namespace {

// The statements, in the order they run. None takes a value from outside: each reads the
// database the session is in (database()) and the account it signed in as (current_user()).

constexpr auto kColumns = "select table_name, column_name from information_schema.columns where table_schema = database()";

// The rights the upgrade needs, as granted on the server or on the database. A right that comes
// through a role is not listed there: with a role in use the statements tell a missing right.
constexpr auto kLackingRights = R"(select r.name from (select 'ALTER' as name union all select 'CREATE'
    union all select 'INSERT' union all select 'SELECT' union all select 'UPDATE') r
  where current_role() is null
    and not exists (select 1 from information_schema.user_privileges u
                    where u.grantee = concat('''', substring_index(current_user(), '@', 1), '''@''',
                                             substring_index(current_user(), '@', -1), '''')
                      and u.privilege_type = r.name)
    and not exists (select 1 from information_schema.schema_privileges s
                    where s.grantee = concat('''', substring_index(current_user(), '@', 1), '''@''',
                                             substring_index(current_user(), '@', -1), '''')
                      and database() like s.table_schema and s.privilege_type = r.name))";

// count(*) gives one row even on an empty table, so this reads a single number.
constexpr auto kControlRows = "select count(*) from control";

// Two records sharing an allotment or a receipt number would stop the unique indexes half-way.
constexpr auto kDuplicateNumbers = R"(select concat('allotment number ', fallotno, ': ', count(*), ' records')
    from seatallot where fallotno is not null group by fallotno having count(*) > 1
  union all
  select concat('receipt number ', frecno, ': ', count(*), ' records')
    from seatallot where frecno is not null group by frecno having count(*) > 1)";

// Every table's columns and indexes as one digest: what tells, should the upgrade stop half-way,
// which tables it really changed (a CREATE TABLE IF NOT EXISTS or an ALTER TABLE that finds
// everything in place changes no table).
constexpr auto kLayout = R"(select t.table_name, md5(concat_ws('#',
    (select group_concat(concat_ws(',', c.column_name, c.column_type, c.is_nullable, ifnull(c.column_default, '-'),
                                   c.extra, ifnull(c.generation_expression, '-')) order by c.ordinal_position separator ';')
       from information_schema.columns c where c.table_schema = t.table_schema and c.table_name = t.table_name),
    (select group_concat(concat_ws(',', s.index_name, s.non_unique, s.seq_in_index, s.column_name)
                         order by s.index_name, s.seq_in_index separator ';')
       from information_schema.statistics s where s.table_schema = t.table_schema and s.table_name = t.table_name)))
  from information_schema.tables t where t.table_schema = database())";

// A terminal registered at a centre the centres master does not hold is offered nowhere and
// prints the first centre's college on its receipts.
constexpr auto kUnknownCentres = R"(select distinct fcompplace from mascomp where ifnull(fcompplace, '') <> ''
    and not exists (select 1 from mascentre c where c.fcentrename = mascomp.fcompplace))";

// The server's own end of a statement that ran past its max_statement_time.
constexpr int kStatementTimeout = 1969;

// The closing words of every advice to run the upgrade again: a second run keeps what the first
// put in place.
const QString kRunAgain = QStringLiteral("what is in place is kept, the rest is done");

// Results go to stdout, flushed after each line so a line shows at once even when stdout is a pipe
// or a file; failures go through OfficeCommand::sayPlain instead.
void sayOut(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

// Keeps a reference to `command`, so the command must outlive the upgrade.
DatabaseUpgrade::DatabaseUpgrade(OfficeCommand& command)
    : m_command(command)
    , m_db(command.db())
{
}

int DatabaseUpgrade::run()
{
    // upgrade() is the work and stoppedWords() the words told when a signal stops it; what
    // OfficeCommand::run returns is returned as it is.
    return m_command.run([this] { upgrade(); },
                         [this](const OfficeCommand::Stopped& stopped) { return stoppedWords(stopped); });
}

void DatabaseUpgrade::upgrade()
{
    // The steps are read before any connection is made, so an upgrade.sql that cannot be read is
    // refused without touching the server.
    try {
        m_steps = readUpgradeSteps();
    } catch (const SqlScriptError& error) {
        m_command.refuse(error.message());
    }
    // The settings are kept because the failure words name their database, their user and their
    // long statement timeout.
    m_settings = m_command.connection();
    m_command.open(m_settings);
    // checkDatabase must come before runSteps: the reports of a failed step dereference m_before,
    // which only checkDatabase sets.
    checkDatabase();
    runSteps();
    tellUnknownCentres();
}

// Checks for a signal before the read, and again when the read fails, so that a query a signal cut
// off is told as the signal's end and not as a database fault.
DbRows DatabaseUpgrade::checkRead(const QString& sql, const QString& reason)
{
    m_command.checkStopped();
    try {
        return m_db.query(sql);
    } catch (const DbError& error) {
        m_command.checkStopped();
        // A server silent, gone or over its bound is told as the other commands tell it, never
        // in the connector's own words.
        if (m_command.isSilence(error) || error.isConnectionLost() || error.isTimeout())
            m_command.refuse(m_command.failureWords(error, m_settings, QStringLiteral("the upgrade checked the database")));
        // Any other failure is told after the reason, e.g. "the table control could not be read: "
        // followed by the server's text.
        m_command.refuse(reason + QStringLiteral(": ") + error.text());
    }
}

// Everything the upgrade works on is checked before the first table is altered: a table or a
// column it needs, the rights of the account, numbers two records share, a second control row.
// A statement that failed half-way would leave the tables before it altered.
void DatabaseUpgrade::checkDatabase()
{
    const QString database = m_settings.database;
    // Maps each table name to its column names in lower case, so columns match whatever their
    // case; table names are matched exactly.
    std::map<QString, QSet<QString>> have;
    for (const DbRow& row : checkRead(QLatin1String(kColumns),
                                      QStringLiteral("the columns of the database %1 could not be read").arg(database)))
        have[row.at(0)].insert(row.at(1).toLower());
    // The checks below read mascomp.fcompplace and seatallot's numbers.
    std::vector<std::pair<QString, QString>> needs = {{QStringLiteral("mascomp"), QStringLiteral("fcompplace")},
                                                      {QStringLiteral("seatallot"), QStringLiteral("fallotno")},
                                                      {QStringLiteral("seatallot"), QStringLiteral("frecno")}};
    // Adds the table and column pairs the steps themselves name.
    for (auto& need : columnsNamed(m_steps))
        needs.push_back(std::move(need));
    QStringList missing;
    // Holds what was told already, so each fault is named once: if seatallot is missing, fallotno
    // and frecno give the single line "the table seatallot is missing".
    QSet<QString> told;
    for (const auto& [table, column] : needs) {
        const auto found = have.find(table);
        if (found == have.end()) {
            if (!told.contains(table)) {
                told.insert(table);
                missing.append(QStringLiteral("the table %1 is missing").arg(table));
            }
        } else if (!found->second.contains(column.toLower()) && !told.contains(table + QLatin1Char('.') + column)) {
            told.insert(table + QLatin1Char('.') + column);
            missing.append(QStringLiteral("the table %1 has no column %2").arg(table, column));
        }
    }
    // Every missing table and column is named in one refusal, not only the first one found.
    if (!missing.isEmpty())
        m_command.refuse(QStringLiteral("the database %1 lacks what the upgrade works on (it was made from no layout of "
                                        "db/schema.sql, or was damaged since):")
                             .arg(database),
                         QStringList{missing.join(QLatin1Char('\n')),
                                     QStringLiteral("restore it from its last backup, or mend what is named, and run the "
                                                    "upgrade again")});

    // The query returns the names of the rights granted neither on the server nor on the database;
    // the grantee is built from current_user(), e.g. office@localhost becomes
    // 'office'@'localhost'. Under a role it returns nothing, so a missing right then shows as a
    // step failure in runSteps (the 1044 to 1227 cases).
    QStringList lacking;
    for (const DbRow& row : checkRead(QLatin1String(kLackingRights),
                                      QStringLiteral("the rights of the account %1 could not be read").arg(m_settings.user)))
        lacking.append(row.at(0));
    if (!lacking.isEmpty())
        m_command.refuse(QStringLiteral("the account %1 is denied %2 on the database %3; the upgrade needs ALTER, CREATE, "
                                        "INSERT, SELECT and UPDATE there (the office's owner account has them)")
                             .arg(m_settings.user, lacking.join(QStringLiteral(", ")), database));

    const DbRows control = checkRead(QLatin1String(kControlRows), QStringLiteral("the table control could not be read"));
    // An empty result would count as no rows; only more than one row is refused.
    const qlonglong rows = control.empty() ? 0 : control.front().at(0).toLongLong();
    if (rows > 1)
        m_command.refuse(QStringLiteral("the table control holds %1 rows; a round has one control row, and the upgrade "
                                        "gives it a key that admits one: remove the others first")
                             .arg(rows));

    // One line per shared number, e.g. "allotment number 12: 3 records".
    QStringList duplicates;
    for (const DbRow& row : checkRead(QLatin1String(kDuplicateNumbers), QStringLiteral("the table seatallot could not be read")))
        duplicates.append(row.at(0));
    if (!duplicates.isEmpty())
        m_command.refuse(QStringLiteral("these numbers are held by more than one counselling record in the table "
                                        "seatallot; settle them first"),
                         {duplicates.join(QLatin1Char('\n'))});

    // The last check, made when nothing has been altered yet. m_before is set only once every
    // check has passed, so an unset m_before means a stop came before the first change.
    Layout before;
    for (const DbRow& row : checkRead(QLatin1String(kLayout),
                                      QStringLiteral("the layout of the database %1 could not be read").arg(database)))
        before[row.at(0)] = row.at(1);
    m_before = std::move(before);
}

void DatabaseUpgrade::runSteps()
{
    const auto started = std::chrono::steady_clock::now();
    // The index is kept in m_current so that stoppedWords and tableAt can find the step that was
    // running.
    for (int i = 0; i < int(m_steps.size()); ++i) {
        m_command.checkStopped();
        m_current = i;
        const UpgradeStep& step = m_steps[size_t(i)];
        try {
            const qint64 matched = m_db.exec(step.text, {}, step.length());
            // A step that changes rows leaves the layout digest as it was, so its table is marked
            // changed here, and only when it matched at least one row.
            if (step.writesRows() && matched > 0)
                m_rowsChanged.insert(step.table);
        } catch (const DbError& error) {
            // A statement a signal cut off is told as the signal's end.
            m_command.checkStopped();
            // No layout read is tried here: a server that does not answer cannot tell what it
            // holds.
            if (m_command.isSilence(error)) {
                // A server that stopped answering cannot say either what it changed.
                OfficeCommand::sayPlain(QStringLiteral("not upgraded: ")
                                        + m_command.failureWords(error, m_settings, QStringLiteral("the statements ran"),
                                                                 step.length()));
                OfficeCommand::sayPlain(QStringLiteral("which tables it changed before it stopped could not be read"));
                OfficeCommand::sayPlain(QStringLiteral("run the upgrade again once the database answers: ") + kRunAgain);
                throw CommandEnd{1};
            }
            // The layout is read again through layoutNow, which uses the control link.
            if (error.isConnectionLost()) {
                // The link went (a crashed or restarted server, a killed session, a cut network):
                // what the database holds is read on the control link, should the server be there.
                OfficeCommand::sayPlain(QStringLiteral("not upgraded: ")
                                        + m_command.failureWords(error, m_settings, QStringLiteral("the statements ran"),
                                                                 step.length()));
                QStringList lines{QStringLiteral("it stopped at the table %1 (db/upgrade.sql, line %2)")
                                      .arg(tableAt(i))
                                      .arg(step.line)};
                lines += layoutWords(i, QStringLiteral("run the upgrade again: "));
                for (const QString& line : lines)
                    OfficeCommand::sayPlain(line);
                throw CommandEnd{1};
            }
            // The step may name no table; tableAt takes the one named by the nearest step before
            // it.
            const QString failed = tableAt(i);
            const QString message = error.text();
            QString what;
            // The server's error number picks the words: e.g. 1062 means a key added by the step
            // met two equal rows the checks did not catch.
            switch (error.nativeError()) {
            case 1146:
                what = QStringLiteral("a table it works on is missing: ") + message;
                break;
            case 1054:
                what = QStringLiteral("a column it works on is missing: ") + message;
                break;
            case 1062:
                what = QStringLiteral("two rows share a key the upgrade adds: ") + message;
                break;
            case 1044:
            case 1045:
            case 1142:
            case 1143:
            case 1227:
                what = QStringLiteral("the account %1 is denied a right the upgrade needs: %2").arg(m_settings.user, message);
                break;
            case 1205:
            case 1213:
                what = QStringLiteral("another session holds the table (stop every terminal first): ") + message;
                break;
            // The words name the bound that was set, so the advice to raise it can be checked
            // against it.
            case kStatementTimeout:
                what = QStringLiteral("the statement ran longer than COUNSEL_DB_LONG_STATEMENT_TIMEOUT allows (%1 s), and "
                                      "the server ended it; raise it (COUNSEL_DB_LONG_STATEMENT_TIMEOUT=3600) and run the "
                                      "upgrade again: %2")
                           .arg(m_settings.longStatementTimeoutSeconds)
                           .arg(message);
                break;
            default:
                what = message;
                break;
            }
            OfficeCommand::sayPlain(QStringLiteral("not upgraded: the upgrade stopped at the table %1 (db/upgrade.sql, "
                                                   "line %2): %3")
                                        .arg(failed)
                                        .arg(step.line)
                                        .arg(what));
            // The advice to run again is added only when some table was changed; otherwise the
            // last line is nothingDone().
            for (const QString& line : layoutWords(i, QStringLiteral("settle the fault and run the upgrade again: ")))
                OfficeCommand::sayPlain(line);
            throw CommandEnd{1};
        }
    }
    // Set before markWorkDone, so a signal from here on is told by stoppedWords as a finished
    // upgrade.
    m_finished = true;
    // What is left only reads: a signal from here on finds the database upgraded.
    m_command.markWorkDone();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Seconds with one decimal: 12.34 s elapsed is told as "12.3".
    sayOut(QStringLiteral("database %1 upgraded in %2 s").arg(m_settings.database, QString::number(seconds, 'f', 1)));
}

// Only reads. A failure here ends the command with 1 even though every step has already run.
void DatabaseUpgrade::tellUnknownCentres()
{
    QStringList unknown;
    try {
        for (const DbRow& row : m_db.query(QLatin1String(kUnknownCentres)))
            unknown.append(row.at(0));
    } catch (const DbError& error) {
        m_command.checkStopped();
        OfficeCommand::sayPlain(
            QStringLiteral("the terminals' centres could not be compared with mascentre: ")
            + (m_command.isSilence(error) || error.isConnectionLost() || error.isTimeout()
                   ? m_command.failureWords(error, m_settings, QStringLiteral("the centres were compared"))
                   : error.text()));
        throw CommandEnd{1};
    }
    // Nothing is printed when every centre is known.
    if (unknown.isEmpty())
        return;
    sayOut(QStringLiteral("terminals are registered at centres that mascentre does not hold; add them (%1, Centres):")
               .arg(guidePath(QStringLiteral("round-files.md"))));
    for (const QString& centre : unknown)
        sayOut(centre);
}

// Three cases: every step ran, the stop came before the first change, or the stop came at a step,
// which is followed by what the layout shows.
QStringList DatabaseUpgrade::stoppedWords(const OfficeCommand::Stopped&)
{
    const QString runAgain = QStringLiteral("run the upgrade again: ") + kRunAgain;
    if (m_finished)
        return {QStringLiteral("every statement had run: the database %1 is upgraded (the terminals' centres were not "
                               "compared with mascentre; a second run does that and changes nothing)")
                    .arg(m_settings.database)};
    // Either no step has started yet or the checks had not finished, so nothing has been altered.
    if (m_current < 0 || !m_before)
        return {QStringLiteral("it stopped while the upgrade checked the database, before the first change"),
                m_command.nothingDone(), runAgain};
    const UpgradeStep& step = m_steps[size_t(m_current)];
    QStringList lines{QStringLiteral("it stopped at the table %1 (db/upgrade.sql, line %2)").arg(tableAt(m_current)).arg(step.line)};
    lines += layoutWords(m_current);
    // When the layout could not be read, its last line already says to run again once the database
    // answers, so the general advice is not added a second time.
    if (lines.last().startsWith(QLatin1String("run the upgrade again once")))
        return lines;
    lines.append(runAgain);
    return lines;
}

// Always returns at least one line: the tables changed and not changed, nothingDone(), or that the
// layout could not be read. `runAgainWhenChanged` is appended only if something changed and it is
// not empty.
QStringList DatabaseUpgrade::layoutWords(int stop, const QString& runAgainWhenChanged)
{
    Layout after;
    try {
        after = layoutNow();
    } catch (const DbError& error) {
        return {QStringLiteral("which tables it changed before it stopped could not be read: ")
                    + m_command.failureWords(error, m_settings, QStringLiteral("the upgrade read the tables' layout")),
                QStringLiteral("run the upgrade again once the database answers: ") + kRunAgain};
    }
    bool changed = false;
    QStringList lines = changedWords(after, stop, changed);
    if (changed && !runAgainWhenChanged.isEmpty())
        lines.append(runAgainWhenChanged + kRunAgain);
    return lines;
}

// Walks back from `index` to the nearest step that names a table: if step 5 names none and step 3
// names seatallot, it gives seatallot; "-" when no step up to `index` names a table.
QString DatabaseUpgrade::tableAt(int index) const
{
    for (int i = index; i >= 0; --i) {
        if (!m_steps[size_t(i)].table.isEmpty())
            return m_steps[size_t(i)].table;
    }
    return QStringLiteral("-");
}

// A table counts as changed when it exists now and either did not exist before or its digest
// differs, or when a step changed its rows. A table missing now is counted unchanged. Needs
// m_before to be set.
QStringList DatabaseUpgrade::changedWords(const Layout& after, int stop, bool& anyChanged) const
{
    const QStringList tables = upgradeTables(m_steps);
    QStringList changed;
    QStringList unchanged;
    for (const QString& table : tables) {
        const auto is = after.find(table);
        const auto was = m_before->find(table);
        // e.g. a CREATE TABLE IF NOT EXISTS that made a new table leaves it absent from m_before
        // but present in `after`, so it counts as changed.
        const bool layoutChanged = is != after.end() && (was == m_before->end() || was->second != is->second);
        if (layoutChanged || m_rowsChanged.contains(table))
            changed.append(table);
        else
            unchanged.append(table);
    }
    anyChanged = !changed.isEmpty();
    if (!anyChanged)
        return {m_command.nothingDone()};
    const QString failed = tableAt(stop);
    const int line = m_steps[size_t(stop)].line;
    QString first = QStringLiteral("changed already: the tables %1 were brought up to the new layout before it stopped")
                        .arg(changed.join(QStringLiteral(", ")));
    // The failed table is noted only if it changed, since statements before the failed line may
    // have altered it.
    if (changed.contains(failed))
        first += QStringLiteral(" (the table %1 by its statements before line %2)").arg(failed).arg(line);
    QStringList lines{first};
    if (!unchanged.isEmpty())
        lines.append(QStringLiteral("not changed: the tables ") + unchanged.join(QStringLiteral(", ")));
    return lines;
}

DatabaseUpgrade::Layout DatabaseUpgrade::layoutNow()
{
    Layout layout;
    // Read through the control link rather than m_db, so it works after the upgrade's own link was
    // lost.
    m_command.useControlLink([&](Db& control) { layout = readLayout(control); });
    return layout;
}

DatabaseUpgrade::Layout DatabaseUpgrade::readLayout(Db& db)
{
    Layout layout;
    // Maps each table of the current database to the md5 digest of its columns and indexes.
    for (const DbRow& row : db.query(QLatin1String(kLayout)))
        layout[row.at(0)] = row.at(1);
    return layout;
}

} // namespace counsel::office
