// A terminal with an admission letter waiting at its printer, as a process of its own that a test
// can end as a logout, a shutdown or a kill would: the admission order list prints the letter of
// the candidate named on the command line, then the program runs as the client does once its
// main window is up, with the client's own start and end, until something ends it. It writes
// "waiting" on its standard output once the letter's job is at the printer. The terminal is the
// test suites' counter in the 2026 round; everything else comes from the settings' environment
// (COUNSEL_DB_*, COUNSEL_DOCUMENT_FOLDER, COUNSEL_PRINTER, COUNSEL_PRINT_WAIT_SECONDS, ...).
//   counsel-letterclient APPNO TESTID PROGRAM-FOLDER

#include "admission/frmadmlist.h"
#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/application.h"
#include "shell/clientend.h"
#include "support/testdatabase.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    counsel::configureApplication();
    if (argc != 4) {
        std::fprintf(stderr, "usage: counsel-letterclient APPNO TESTID PROGRAM-FOLDER\n");
        return counsel::kExitUsage;
    }
    // As the client's main() does before its first window.
    counsel::LeftPrintWatch leftPrints;
    leftPrints.start();
    counsel::ClientEnd end([](int code) { counsel::EndClient(code); });

    counsel::Settings settings = counsel::Settings::load();
    counsel::TerminalContext terminal = counsel::test::counterTerminal();
    terminal.year = QStringLiteral("2026");
    terminal.univCode = QStringLiteral("001");
    counsel::Db connection;
    connection.open(settings.connection);
    {
        counsel::frmadmlist form({terminal, settings, connection});
        form.setProgramFolder(QString::fromLocal8Bit(argv[3]));
        form.Gen_Report_Data(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QStringLiteral("print"));
        if (!form.busy()) {
            std::fprintf(stderr, "counsel-letterclient: the letter is not waiting at its printer\n");
            return counsel::kExitRefused;
        }
        std::printf("waiting\n");
        std::fflush(stdout);
        const int code = QApplication::exec();
        connection.close();
        return end.exitCode(code);
    }
}
