#include "common/db.h"
#include "common/http.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/application.h"
#include "shell/boardstart.h"
#include "shell/clientend.h"
#include "shell/frmflash.h"
#include "shell/startup.h"
#include "shell/unknownwrites.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    // --help, --version, --client-id and --create-admin do their work without a window.
    if (const auto code = counsel::runCommandLine(argc, argv))
        return *code;

    // The terminal this process serves: its settings, the context start-up and the login fill,
    // and its connection. Made before the application, so that they outlive every window.
    counsel::Settings settings;
    counsel::TerminalContext terminal;
    counsel::Db connection;
    // A write whose fate is not known is kept on the disk from that moment: a client killed
    // before it ends leaves it for the next start.
    counsel::UnknownWritesList unknownWrites;
    unknownWrites.follow(connection);

    QApplication app(argc, argv);
    counsel::configureApplication();

    // A hall PC goes straight to its board: no splash, no login, no centre prompt, and no box
    // that would wait on the wall for someone to press it.
    const auto board = counsel::parseBoardOptions(argc, argv).start;
    if (!counsel::loadStartupSettings(settings,
                                      board ? counsel::StartupAudience::Unattended : counsel::StartupAudience::Operator))
        return counsel::kExitRefused;
    if (!settings.caCertificates.isEmpty())
        counsel::Http::addTrustedCertificates(settings.caCertificates);
    if (board)
        return counsel::runBoard(*board, settings);

    // A paper an earlier run left waiting at its printer as it was killed would print unrecorded:
    // it is taken off before this run prints anything, or, with the print system away, as soon
    // as it answers again. From here on, every end of the client (Exit, a signal, the session's
    // end) takes this run's own waiting papers off as well.
    counsel::LeftPrintWatch leftPrints;
    leftPrints.start();
    counsel::ClientEnd end([](int code) { counsel::EndClient(code); });

    auto* splash = new counsel::FrmFlash(terminal, settings, connection);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    // Showing a splash already processes events; start-up waits for the application's own
    // loop, where the ends it asks for take effect.
    QTimer::singleShot(0, splash, &counsel::FrmFlash::start);
    const int code = QApplication::exec();
    // A write whose fate was never learned is not dropped with the connection.
    counsel::keepUnknownWrites(connection, unknownWrites);
    connection.setPendingObserver({});
    connection.close();
    return end.exitCode(code);
}
