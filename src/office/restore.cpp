// counsel-restore: the statements of an SQL file (a backup copy, or the schema) run into an empty
// database through the database layer the terminals use, once the whole file was read and found
// to hold nothing but a copy of the database's own statements.

#include "office/copystatements.h"
#include "office/officecommand.h"
#include "office/sqlscript.h"
#include "office/upgradesteps.h"

#include "common/db.h"

#include <QHash>
#include <QHashSeed>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <vector>

#include <malloc.h>

using namespace counsel;
using namespace counsel::office;

namespace {

// What mariadb-dump writes first (its sandbox line, or its title) and last.
bool isMariadbDump(const QByteArray& firstLine)
{
    return firstLine.startsWith("/*M!999999\\- enable the sandbox mode") || firstLine.startsWith("-- MariaDB dump") ||
           firstLine.startsWith("-- MySQL dump");
}
constexpr auto kDumpLastLine = "-- Dump completed";
// How many tables, or refused statements, the words of a refusal name at most.
constexpr int kNamed = 10;

constexpr auto kHelp = R"(usage: counsel-restore FILE

Runs the statements of an SQL file into the counselling database, one at a time: a copy made by
counsel-backup, an older copy made by mariadb-dump of the database alone, or the office's schema
(db/schema.sql) for a new database. The file may be plain or compressed with gzip (a backup copy is).

It reads the whole file before it changes anything, and runs nothing unless every statement is
one a copy of the database holds: its tables' definitions and rows, and the session settings of
a dump. A statement that would reach another database (USE, CREATE DATABASE, `other`.`table`),
an account or its rights (CREATE USER, GRANT, SET PASSWORD) or a setting of the server (SET
GLOBAL) is refused, naming its line, and so is a file that makes no table. A copy of
counsel-backup must prove itself whole and unaltered: its last line holds the SHA-256 of every
line before it (zcat COPY | head -n -1 | sha256sum shows it), and a copy cut short, or with a
line removed or changed, is refused; a copy of mariadb-dump must end with its "-- Dump completed"
line.

It loads into an empty database only: one that already holds tables is refused, naming them. A
statement the server refuses ends the restore, naming the file's line and the server's words; the
statements before it have run, so drop the database's tables and restore again once the cause is
mended. A server that stops answering, or a link that is lost, leaves the statement under way not
known: it may still have run on the server, and the words say so. Ended from outside (Ctrl+C, a
kill, the closing of its terminal), it ends its session on the server and says what the database
holds. A copy of an older layout is restored as it was: the words then say to run counsel-upgrade.

@CONNECTION@

The database must exist (CREATE DATABASE, as @GUIDE@ makes it in its step 4; its section 10
says how a copy is restored and what it does not hold).
)";

// The words of a restore that stopped at the statement of `line` (0: before the first one ran),
// `tablesMade` tables made before it; `doubt`: the server may still run that statement.
QString holdsWords(const QString& file, int line, bool underWay, int tablesMade, bool doubt,
                   const QString& nothingDone)
{
    if (line == 0 || (tablesMade == 0 && !(underWay && doubt)))
        return nothingDone;
    if (!underWay)
        return QStringLiteral("the statements up to line %1 of %2 ran: drop the database's tables and restore again")
            .arg(line)
            .arg(file);
    if (!doubt)
        return QStringLiteral("the statements before line %1 of %2 ran, and not the one at that line: drop the "
                              "database's tables and restore again")
            .arg(line)
            .arg(file);
    const QString before = tablesMade == 0 ? QStringLiteral("the statements before line %1 of %2 made no table")
                                             : QStringLiteral("the statements before line %1 of %2 ran");
    return (before + QStringLiteral(", and the statement at line %1 may still have run: the server did not say that it "
                                    "ended, and may yet commit it; once the server answers again, look at what the "
                                    "database holds, drop its tables and restore again"))
        .arg(line)
        .arg(file);
}

} // namespace

int main(int argc, char** argv)
{
    // The statements of a copy, up to about a megabyte each, come and go one after the other:
    // their room is kept for the next one rather than handed back to the system and faulted in
    // again each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    OfficeCommand command(QStringLiteral("restore"), QStringLiteral("not restored"),
                          QStringLiteral("nothing was restored: the database is as it was"));
    // The statement under way (its line, 0 before the first) or, once it ran, the last one run.
    int runningLine = 0;
    bool underWay = false;
    // The CREATE TABLE statements that ran.
    int tablesMade = 0;
    QString file;
    return command.run(
        [&] {
            QStringList arguments;
            for (int i = 1; i < argc; ++i)
                arguments.append(QString::fromLocal8Bit(argv[i]));
            if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") ||
                                         arguments.first() == QLatin1String("-h"))) {
                QString help = withConnectionHelp(QString::fromUtf8(kHelp));
                help.replace(QLatin1String("@GUIDE@"), guidePath(QStringLiteral("install.md")));
                std::fputs(help.toUtf8().constData(), stdout);
                return;
            }
            if (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-'))) {
                OfficeCommand::sayPlain(QStringLiteral("usage: counsel-restore FILE (counsel-restore --help says more)"));
                throw CommandEnd{2};
            }
            file = arguments.first();

            // The whole file is read once before the database is touched: every statement is
            // checked, and a copy is proved whole by its last line, before any runs.
            CopyStatements allowed;
            FileEnds ends;
            // Each statement's own hash and whether it makes a table, as it was checked: the run
            // compares each statement it reads again with it. The hash is seeded anew by every run
            // of the program, so no file can be made to match one statement with another.
            struct Checked {
                size_t hash;
                bool makesTable;
            };
            std::vector<Checked> checked;
            const size_t seed = QHashSeed::globalSeed();
            // On the feed's thread, beside the reading.
            const auto hashOf = [seed](const SqlStatement& statement) {
                const size_t hash = qHash(QStringView(statement.text), seed);
                return QByteArray(reinterpret_cast<const char*>(&hash), sizeof hash);
            };
            const auto hashIn = [](const QByteArray& prepared) {
                size_t hash = 0;
                std::memcpy(&hash, prepared.constData(), sizeof hash);
                return hash;
            };
            QStringList refused;
            int refusedCount = 0;
            int statements = 0;
            try {
                StatementFeed feed(file, hashOf, [&](QByteArrayView bytes) { ends.add(bytes); });
                while (const std::optional<StatementFeed::Item> item = feed.next()) {
                    const SqlStatement* statement = &item->statement;
                    ++statements;
                    const int tablesBefore = allowed.tables();
                    const QString why = allowed.check(statement->text);
                    checked.push_back({hashIn(item->prepared), allowed.tables() > tablesBefore});
                    if (why.isEmpty())
                        continue;
                    if (++refusedCount <= kNamed)
                        refused.append(QStringLiteral("  line %1: %2: %3")
                                           .arg(statement->line)
                                           .arg(CopyStatements::shown(statement->text), why));
                }
                ends.finish();
            } catch (const SqlScriptError& error) {
                command.refuse(error.message());
            }
            command.checkStopped();

            QStringList faults;
            const QByteArray& last = ends.lastLine();
            const bool ownCopy = ends.firstLine().startsWith(kCopyFirstLine);
            if (ownCopy) {
                if (!last.startsWith("-- counsel-backup: the copy is whole"))
                    faults.append(QStringLiteral("%1 is a copy of counsel-backup cut short: its last line, \"%2<digest>\", "
                                                 "is missing; restore a whole copy")
                                      .arg(file, QLatin1String(kCopyWholeLine)));
                else if (!last.startsWith(kCopyWholeLine))
                    faults.append(QStringLiteral("%1 is a copy of counsel-backup whose last line holds no digest of its "
                                                 "content (\"%2<digest>\"): it cannot be proved whole and unaltered")
                                      .arg(file, QLatin1String(kCopyWholeLine)));
                else if (last.mid(qsizetype(std::strlen(kCopyWholeLine))) != ends.digest())
                    faults.append(QStringLiteral("%1 is not the copy counsel-backup wrote: its content does not match the "
                                                 "SHA-256 its last line holds (a line removed, added or changed, or the "
                                                 "file damaged); restore a whole copy")
                                      .arg(file));
            } else if (isMariadbDump(ends.firstLine()) && !last.startsWith(kDumpLastLine)) {
                faults.append(QStringLiteral("%1 is a copy of mariadb-dump cut short: its last line, \"%2 ...\", is "
                                             "missing; restore a whole copy")
                                  .arg(file, QLatin1String(kDumpLastLine)));
            }
            if (statements == 0)
                faults.append(QStringLiteral("%1 holds no statement (an empty file, or comments only)").arg(file));
            else if (allowed.tables() == 0)
                faults.append(QStringLiteral("%1 makes no table: a copy of the database makes its tables").arg(file));
            if (refusedCount > 0) {
                faults.append(QStringLiteral("%1 holds %2 statement(s) that no copy of the database holds; none of its "
                                             "statements was run:")
                                  .arg(file)
                                  .arg(refusedCount));
                faults += refused;
                if (refusedCount > kNamed)
                    faults.append(QStringLiteral("  and %1 more").arg(refusedCount - kNamed));
            }
            if (!faults.isEmpty())
                command.refuse(faults.first(), faults.mid(1));

            // What the layout of this release adds; a copy of an older layout is told after it
            // was restored. A copy that says it is of an older layout is believed when the
            // upgrade's statements cannot be read.
            const std::optional<QStringList> additions = releaseLayoutAdditions();
            const bool copySaysOlder =
                ownCopy && ends.secondLine().startsWith(QByteArray(kCopyLayoutLine) + "older");

            ConnectionSettings settings = command.connection();
            // A copy's statements of rows are each run once: none is kept prepared.
            settings.statementCacheSize = 0;
            Db& db = command.open(settings);

            const QString during = QStringLiteral("the restore ran");
            DbRows tables;
            try {
                tables = db.query(QStringLiteral("select table_name from information_schema.tables where "
                                                 "table_schema = ? order by table_name"),
                                  {settings.database});
            } catch (const DbError& error) {
                command.checkStopped();
                command.refuse(command.failureWords(error, settings, during, StatementLength::Long));
            }
            if (!tables.empty()) {
                QStringList named;
                for (const DbRow& row : tables) {
                    if (named.size() == kNamed) {
                        named.append(QStringLiteral("and %1 more").arg(tables.size() - kNamed));
                        break;
                    }
                    named.append(row.at(0));
                }
                command.refuse(QStringLiteral("%1 holds tables already (%2); counsel-restore loads into an empty "
                                              "database only")
                                   .arg(command.databaseName(settings), named.join(QLatin1String(", "))),
                               {QStringLiteral("restore into a new database, or drop its tables first")});
            }

            // The statements run as they were read; each is compared with the one checked as it
            // goes, so that a file changed since it was read runs nothing it did not hold then.
            StatementFeed feed(file, hashOf);
            size_t index = 0;
            for (;;) {
                command.checkStopped();
                std::optional<StatementFeed::Item> item;
                try {
                    item = feed.next();
                } catch (const SqlScriptError& error) {
                    OfficeCommand::sayPlain(QStringLiteral("not restored: ") + error.message());
                    OfficeCommand::sayPlain(holdsWords(file, runningLine, false, tablesMade, false, command.nothingDone()));
                    throw CommandEnd{1};
                }
                if (!item) {
                    if (index == checked.size())
                        break;
                    OfficeCommand::sayPlain(QStringLiteral("not restored: %1 changed since it was read: it ends after "
                                                           "line %2")
                                                .arg(file)
                                                .arg(runningLine));
                    OfficeCommand::sayPlain(holdsWords(file, runningLine, false, tablesMade, false, command.nothingDone()));
                    throw CommandEnd{1};
                }
                const SqlStatement* statement = &item->statement;
                const bool same = index < checked.size() && checked[index].hash == hashIn(item->prepared);
                const bool makesTable = same && checked[index].makesTable;
                ++index;
                if (!same) {
                    OfficeCommand::sayPlain(QStringLiteral("not restored: %1, line %2 changed since the file was read")
                                                .arg(file)
                                                .arg(statement->line));
                    OfficeCommand::sayPlain(holdsWords(file, runningLine, false, tablesMade, false, command.nothingDone()));
                    throw CommandEnd{1};
                }
                runningLine = statement->line;
                underWay = true;
                try {
                    db.query(statement->text, {}, StatementLength::Long);
                } catch (const DbError& error) {
                    command.checkStopped();
                    // A server that said nothing, or a link lost, leaves the statement not known.
                    const bool doubt = command.isSilence(error) || error.isConnectionLost();
                    const QString words =
                        QStringLiteral("%1, line %2: %3").arg(file).arg(statement->line).arg(command.failureWords(error, settings, during, StatementLength::Long));
                    if (tablesMade == 0 && !doubt)
                        command.refuse(words);
                    OfficeCommand::sayPlain(QStringLiteral("not restored: ") + words);
                    OfficeCommand::sayPlain(holdsWords(file, runningLine, true, tablesMade, doubt, command.nothingDone()));
                    throw CommandEnd{1};
                }
                underWay = false;
                if (makesTable)
                    ++tablesMade;
            }
            OfficeCommand::sayPlain(QStringLiteral("restored %1 into %2").arg(file, command.databaseName(settings)));

            QStringList lacked;
            if (additions) {
                try {
                    lacked = lackedAdditions(db, *additions);
                } catch (const DbError& error) {
                    OfficeCommand::sayPlain(QStringLiteral("its layout could not be read: %1; run counsel-upgrade "
                                                           "before the terminals start, which brings an older layout up "
                                                           "to date and changes nothing in a current one")
                                                .arg(command.failureWords(error, settings,
                                                                      QStringLiteral("its layout was read"), StatementLength::Ordinary)));
                    return;
                }
            } else if (copySaysOlder) {
                lacked.append(QString::fromUtf8(ends.secondLine().mid(qsizetype(std::strlen(kCopyLayoutLine)))));
            }
            if (!lacked.isEmpty()) {
                const QStringList named = lacked.mid(0, kNamed);
                OfficeCommand::sayPlain(
                    QStringLiteral("the copy is of an older layout (it lacks %1%2): run counsel-upgrade on the database "
                                   "before the terminals start")
                        .arg(named.join(QLatin1String(", ")),
                             lacked.size() > kNamed ? QStringLiteral(" and %1 more").arg(lacked.size() - kNamed)
                                                    : QString()));
            }
        },
        [&](const OfficeCommand::Stopped& stopped) {
            // The command ended its session first: a statement cut off there did not run on.
            return QStringList{holdsWords(file, runningLine, underWay, tablesMade, !stopped.sessionEnded,
                                          command.nothingDone())};
        });
}
