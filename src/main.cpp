#include "common/clientid.h"
#include "common/http.h"
#include "common/messages.h"
#include "common/sharedcontext.h"
#include "shell/frmflash.h"

#include <QApplication>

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
    QApplication::setApplicationName(QStringLiteral("counsel"));
    QApplication::setApplicationDisplayName(counsel::Messages::applicationTitle());
    QApplication::setQuitOnLastWindowClosed(false);

    counsel::gSettings = counsel::Settings::load();
    if (!counsel::gSettings.caCertificates.isEmpty())
        counsel::Http::addTrustedCertificates(counsel::gSettings.caCertificates);

    auto* splash = new counsel::FrmFlash();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    const int code = QApplication::exec();
    counsel::gConnection.close();
    return code;
}
