#include "application.h"

#include "common/clientid.h"
#include "common/db.h"
#include "common/messages.h"
#include "common/settings.h"
#include "shell/adminaccount.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace counsel {

namespace {

QString iconName(Messages::Icon icon)
{
    switch (icon) {
    case Messages::Icon::Information: return QStringLiteral("information");
    case Messages::Icon::Warning: return QStringLiteral("warning");
    case Messages::Icon::Critical: return QStringLiteral("critical");
    case Messages::Icon::Question: return QStringLiteral("question");
    case Messages::Icon::None: break;
    }
    return QStringLiteral("none");
}

// Unattended runs answer every box the way that commits to nothing: OK, No, Cancel.
void answerUnattended(const QString& logPath)
{
    Messages::setHandler([logPath](QWidget*, const Messages::Request& request) {
        QFile log(logPath);
        if (log.open(QIODevice::Append | QIODevice::Text)) {
            QString text = request.text;
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            const QString title = request.title.isEmpty() ? Messages::applicationTitle() : request.title;
            log.write((iconName(request.icon) + QLatin1Char('\t') + title + QLatin1Char('\t') + text + QLatin1Char('\n'))
                          .toUtf8());
        }
        Messages::Reply reply;
        if (request.isInput)
            reply.answer = Messages::Answer::Cancel;
        else if (request.buttons == Messages::Buttons::YesNo)
            reply.answer = Messages::Answer::No;
        return reply;
    });
}

constexpr auto kUsage =
    "Usage: counsel [option]\n"
    "The counselling client. Without an option it opens its window: the start-up, then the login.\n"
    "\n"
    "Options:\n"
    "  --help          print this text and end\n"
    "  --version       print the client's version and end\n"
    "  --client-id     print the terminal id this machine registers under (its network adapter) and end\n"
    "  --create-admin  create the first administrator, the user ADMIN, in the database the settings\n"
    "                  name; his password is read from the standard input (one line, at least 8\n"
    "                  characters) and stored hashed. Ends with 0 when he was created, 1 when the\n"
    "                  password is too short, a user ADMIN exists already or the database refused\n"
    "                  (the reason goes to the standard error)\n"
    "\n"
    "Settings: ~/.config/counsel/counsel.ini or the file COUNSEL_SETTINGS names; every key can be\n"
    "overridden from the environment (COUNSEL_DB_SERVER, COUNSEL_DB_PORT, COUNSEL_DB_NAME, ...).\n";

QString versionText()
{
    return QStringLiteral("counsel %1.%2.%3").arg(COUNSEL_VERSION_MAJOR).arg(COUNSEL_VERSION_MINOR).arg(COUNSEL_VERSION_PATCH);
}

int createAdministrator(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string line;
    std::getline(std::cin, line);
    QString password = QString::fromStdString(line);
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    try {
        Db db;
        db.open(Settings::load().connection);
        switch (AdminAccountStore(db).createFirstAdministrator(password)) {
        case AdminCreated::Created:
            std::printf("The administrator ADMIN was created; sign in as ADMIN with the password given.\n");
            return kExitNormal;
        case AdminCreated::AlreadyThere:
            std::fprintf(stderr, "A user ADMIN exists already; his password was left as it is.\n");
            return kExitRefused;
        case AdminCreated::EmptyPassword:
            std::fprintf(stderr, "No password was given on the standard input; nothing was created.\n");
            return kExitRefused;
        case AdminCreated::TooShort:
            std::fprintf(stderr, "The password has fewer than %d characters; nothing was created.\n",
                         kMinimumAdministratorPasswordLength);
            return kExitRefused;
        }
    } catch (const std::exception& error) {
        // DbError carries the server's number and text, never the password or the statement's values.
        std::fprintf(stderr, "The database refused: %s\n", error.what());
    }
    return kExitRefused;
}

} // namespace

std::optional<int> runCommandLine(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    const QString option = QString::fromLocal8Bit(argv[1]);
    if (argc == 2 && (option == QLatin1String("--help") || option == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return kExitNormal;
    }
    if (argc == 2 && option == QLatin1String("--version")) {
        std::printf("%s\n", versionText().toUtf8().constData());
        return kExitNormal;
    }
    if (argc == 2 && option == QLatin1String("--client-id")) {
        std::printf("%s\n", GetClientId().toUtf8().constData());
        return kExitNormal;
    }
    if (argc == 2 && option == QLatin1String("--create-admin"))
        return createAdministrator(argc, argv);
    // Anything else (the toolkit's own options, -platform and the like) goes to the window.
    return std::nullopt;
}

void configureApplication()
{
    QApplication::setApplicationName(QStringLiteral("counsel"));
    // No display name: the toolkit would append it to every window and box title, and the
    // titles are part of what operators read.
    QApplication::setQuitOnLastWindowClosed(false);
    // Windows without an icon of their own would carry the toolkit's logo.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    QApplication::setWindowIcon(QIcon(blank));

    if (qEnvironmentVariableIsSet(kMessageLogVariable))
        answerUnattended(qEnvironmentVariable(kMessageLogVariable));
}

void EndClient(int code)
{
    // An end requested while no event loop runs (a window processing events while it is being
    // shown) would be forgotten when the loop starts; carry it out from the loop instead.
    if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(0, qApp, [code] { EndClient(code); });
        return;
    }
    QCoreApplication::exit(code);
}

} // namespace counsel
