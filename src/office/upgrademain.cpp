// counsel-upgrade: brings a counselling database up to db/schema.sql by running db/upgrade.sql,
// built into it, keeping every row (scripts/upgrade in the source tree).

#include "officecommand.h"
#include "upgrade.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace {

// Fills the help text with the bounds of a default-built ConnectionSettings: %1 is the program's
// file name, %2 to %4 the connect, read and long statement time-outs in seconds.
void printHelp(const QString& program)
{
    const counsel::ConnectionSettings defaults;
    const QString text = QStringLiteral(R"(Usage: %1
Brings a counselling database up to the current table layout (db/schema.sql) by running the
statements of db/upgrade.sql, keeping every row; a second run changes nothing. The statements
are this release's own, built into the program: it reads none from a file. Stop every terminal
and take a backup first: a table being rebuilt takes no writes. Before changing anything it checks
what it works on and refuses, naming the table and what is wrong: a table or a column that is
missing, a right the account lacks, two counselling records sharing an allotment or a receipt
number, a second control row. A fault found only on the way stops it at that table; it then
says which tables were already brought up to the new layout, and a second run after the
fault is mended does the rest. @INSTALL@ (section 11) says when to run it and what to do
before and after.

@CONNECTION@

A server that does not answer ends the upgrade within COUNSEL_DB_CONNECT_TIMEOUT (%2 s, the
terminals' connect bound), "nothing was changed". Every statement is bounded: the checks and
the small statements by COUNSEL_DB_READ_TIMEOUT (%3 s); the statements that rebuild or fill a
whole table (ALTER TABLE, CREATE TABLE, ANALYZE TABLE, the mark of the candidates with options
entries) by COUNSEL_DB_LONG_STATEMENT_TIMEOUT (%4 s). The server holds that bound too: it ends
a statement that runs longer, rolls its table back and the upgrade stops there, saying so. A
large round's rebuild may need more: raise it for the run, as
COUNSEL_DB_LONG_STATEMENT_TIMEOUT=3600 %1. A table another session holds is waited for 60 s at
most. A server that stops answering while a statement runs ends the upgrade within that
statement's bound and a few seconds more.

Ctrl+C, a kill (SIGTERM) or the closing of its terminal (SIGHUP) ends the upgrade at once: its
session on the server is ended first, so the statement under way is rolled back and nothing
changes after the upgrade has ended; it then says where it stopped and which tables were
already brought up to the new layout, and exits with 128 and the signal's number. A second run
keeps what is in place and does the rest.
)")
                             .arg(program)
                             .arg(defaults.connectTimeoutSeconds)
                             .arg(defaults.readTimeoutSeconds)
                             .arg(defaults.longStatementTimeoutSeconds);
    // fputs adds no newline of its own; the raw text already ends with one. The text goes through
    // withConnectionHelp before it is written, as UTF-8.
    std::fputs(counsel::office::withConnectionHelp(text).toUtf8().constData(), stdout);
}

} // namespace

// Exits 0 after the help, 2 on any other argument, and otherwise with the exit code
// DatabaseUpgrade::run returns.
int main(int argc, char** argv)
{
    // First of all: it blocks INT, TERM and HUP in every thread started after it.
    counsel::office::OfficeCommand command(QStringLiteral("upgrade"), QStringLiteral("not upgraded"),
                                           QStringLiteral("nothing was changed"));
    // argv[0] can be missing when argc is 0, hence the fallback. Only the file name is kept, so
    // "/usr/local/bin/counsel-upgrade" prints as "counsel-upgrade".
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "counsel-upgrade")).fileName();
    if (argc > 1) {
        const QByteArray first = argv[1];
        // Help is given only when it is the sole argument: "--help x" has argc 3 and is refused
        // like any other argument.
        if (argc == 2 && (first == "--help" || first == "-h")) {
            printHelp(program);
            return 0;
        }
        counsel::office::OfficeCommand::sayPlain(
            QStringLiteral("%1 takes no argument (--help says what it does)").arg(program));
        // A wrong invocation returns 2, apart from the 0 of the help.
        return 2;
    }
    // Built only after the arguments pass, so the help and refusal paths never construct the
    // upgrade.
    counsel::office::DatabaseUpgrade upgrade(command);
    return upgrade.run();
}
