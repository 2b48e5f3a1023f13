#include "common/clientid.h"
#include "common/http.h"
#include "common/sharedcontext.h"
#include "shell/application.h"
#include "shell/frmflash.h"
#include "shell/startup.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The terminal id this machine registers under, for installation scripts.
    if (argc == 2 && std::strcmp(argv[1], "--client-id") == 0) {
        std::printf("%s\n", counsel::GetClientId().toUtf8().constData());
        return 0;
    }

    QApplication app(argc, argv);
    counsel::configureApplication();

    if (!counsel::loadStartupSettings(counsel::gSettings))
        return counsel::kExitRefused;
    if (!counsel::gSettings.caCertificates.isEmpty())
        counsel::Http::addTrustedCertificates(counsel::gSettings.caCertificates);

    auto* splash = new counsel::FrmFlash();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    // Showing a splash already processes events; start-up waits for the application's own
    // loop, where the ends it asks for take effect.
    QTimer::singleShot(0, splash, &counsel::FrmFlash::start);
    const int code = QApplication::exec();
    counsel::gConnection.close();
    return code;
}
