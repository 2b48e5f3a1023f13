// counsel-restore: the statements of an SQL file (a backup copy, or the schema) run into an empty
// database through the database layer the terminals use.

#include "office/officecommand.h"
#include "office/sqlscript.h"

#include "common/db.h"

#include <QStringList>

#include <cstdio>

using namespace counsel;
using namespace counsel::office;

namespace {

// What counsel-backup writes first and last.
constexpr auto kCopyFirstLine = "-- counsel-backup:";
constexpr auto kCopyWholeLine = "-- counsel-backup: the copy is whole";
// What mariadb-dump writes first (its sandbox line, or its title) and last.
bool isMariadbDump(const QByteArray& firstLine)
{
    return firstLine.startsWith("/*M!999999\\- enable the sandbox mode") || firstLine.startsWith("-- MariaDB dump") ||
           firstLine.startsWith("-- MySQL dump");
}
constexpr auto kDumpLastLine = "-- Dump completed";
// How many tables the words of a refusal name at most.
constexpr int kTablesNamed = 10;

constexpr auto kHelp = R"(usage: counsel-restore FILE

Runs the statements of an SQL file into the counselling database, one at a time: a copy made by
counsel-backup, an older copy made by mariadb-dump, or the office's schema (db/schema.sql) for a
new database. The file may be plain or compressed with gzip (a backup copy is).

It loads into an empty database only: one that already holds tables is refused, naming them,
and so is a copy of counsel-backup that lacks its last line (cut short), before anything is
changed. A statement the server refuses ends the restore, naming the file's line and the
server's words; the statements before it have run, so drop the database's tables and restore
again once the cause is mended. Ended from outside (Ctrl+C, a kill, the closing of its
terminal), it ends its session on the server and says what the database holds.

@CONNECTION@

The database must exist (CREATE DATABASE, as install.md makes it).
)";

} // namespace

int main(int argc, char** argv)
{
    OfficeCommand command(QStringLiteral("restore"), QStringLiteral("not restored"),
                          QStringLiteral("nothing was restored: the database is as it was"));
    // The line of the statement under way once the first has been sent; 0 before.
    int runningLine = 0;
    QString file;
    const auto holdsWords = [&] {
        return QStringLiteral("the statements before line %1 of %2 ran: drop the database's tables and restore again")
            .arg(runningLine)
            .arg(file);
    };
    return command.run(
        [&] {
            QStringList arguments;
            for (int i = 1; i < argc; ++i)
                arguments.append(QString::fromLocal8Bit(argv[i]));
            if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") ||
                                         arguments.first() == QLatin1String("-h"))) {
                std::fputs(withConnectionHelp(QString::fromUtf8(kHelp)).toUtf8().constData(), stdout);
                return;
            }
            if (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-'))) {
                OfficeCommand::sayPlain(QStringLiteral("usage: counsel-restore FILE (counsel-restore --help says more)"));
                throw CommandEnd{2};
            }
            file = arguments.first();

            // The whole file is read once before the database is touched: a copy cut short (its
            // compression ends early, or its last line is missing) is refused as it stands.
            SqlFileEnds ends;
            try {
                ends = readFileEnds(file);
            } catch (const SqlScriptError& error) {
                command.refuse(error.message());
            }
            if (ends.firstLine.startsWith(kCopyFirstLine) && ends.lastLine != kCopyWholeLine)
                command.refuse(QStringLiteral("%1 is a copy of counsel-backup cut short: its last line, \"%2\", is "
                                              "missing; restore a whole copy")
                                   .arg(file, QLatin1String(kCopyWholeLine)));
            if (isMariadbDump(ends.firstLine) && !ends.lastLine.startsWith(kDumpLastLine))
                command.refuse(QStringLiteral("%1 is a copy of mariadb-dump cut short: its last line, \"%2 ...\", is "
                                              "missing; restore a whole copy")
                                   .arg(file, QLatin1String(kDumpLastLine)));
            command.checkStopped();

            ConnectionSettings settings = command.connection();
            // A copy's statements of rows are each run once: none is kept prepared.
            settings.statementCacheSize = 0;
            Db& db = command.open(settings);

            const DbRows tables = db.query(QStringLiteral("select table_name from information_schema.tables where "
                                                          "table_schema = ? order by table_name"),
                                           {settings.database});
            if (!tables.empty()) {
                QStringList named;
                for (const DbRow& row : tables) {
                    if (named.size() == kTablesNamed) {
                        named.append(QStringLiteral("and %1 more").arg(tables.size() - kTablesNamed));
                        break;
                    }
                    named.append(row.at(0));
                }
                command.refuse(QStringLiteral("%1 holds tables already (%2); counsel-restore loads into an empty "
                                              "database only")
                                   .arg(command.databaseName(settings), named.join(QLatin1String(", "))),
                               {QStringLiteral("restore into a new database, or drop its tables first")});
            }

            SqlScriptReader reader(file);
            for (;;) {
                command.checkStopped();
                std::optional<SqlStatement> statement;
                try {
                    statement = reader.next();
                } catch (const SqlScriptError& error) {
                    if (runningLine == 0)
                        command.refuse(error.message());
                    OfficeCommand::sayPlain(QStringLiteral("not restored: ") + error.message());
                    runningLine = error.line();
                    OfficeCommand::sayPlain(holdsWords());
                    throw CommandEnd{1};
                }
                if (!statement)
                    break;
                const int previous = runningLine;
                runningLine = statement->line;
                try {
                    db.query(statement->text, {}, StatementLength::Long);
                } catch (const DbError& error) {
                    command.checkStopped();
                    const QString words = QStringLiteral("%1, line %2: %3")
                                              .arg(file)
                                              .arg(statement->line)
                                              .arg(command.failureWords(error, settings,
                                                                        QStringLiteral("the restore ran")));
                    if (previous == 0)
                        command.refuse(words);
                    OfficeCommand::sayPlain(QStringLiteral("not restored: ") + words);
                    OfficeCommand::sayPlain(holdsWords());
                    throw CommandEnd{1};
                }
            }
            OfficeCommand::sayPlain(QStringLiteral("restored %1 into %2").arg(file, command.databaseName(settings)));
        },
        [&](const OfficeCommand::Stopped&) {
            if (runningLine == 0)
                return QStringList{command.nothingDone()};
            return QStringList{holdsWords()};
        });
}
