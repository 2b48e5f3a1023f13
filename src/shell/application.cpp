#include "application.h"

#include "common/clientid.h"
#include "common/db.h"
#include "common/messages.h"
#include "common/settings.h"
#include "office/officecommand.h"
#include "shell/adminaccount.h"
#include "shell/boardstart.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iterator>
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
    "  --settings      print every effective setting and where it came from (a file, a variable or\n"
    "                  the default), passwords and keywords masked, and end\n"
    "  --create-admin  create the first administrator, the user ADMIN, in the database the settings\n"
    "                  name; his password is read from the standard input (one line, at least 8\n"
    "                  characters) and stored hashed. Ends with 0 when he was created, 1 when the\n"
    "                  password is too short, a user ADMIN exists already or the database refused\n"
    "                  (the reason goes to the standard error)\n"
    "  --board N [--screen S]\n"
    "                  a hall PC: open board N (1 to 8, the boards below) full screen on screen S\n"
    "                  (0, the first, unless given), signed in with the read-only account of the\n"
    "                  settings board/user and board/password for the centre board/centre, without\n"
    "                  the login; the board stays until it is closed\n"
    "\n"
    "Boards (N, the board, where the menu offers it):\n"
    "  1  frmdisplay5  Transactions > Display - 4 (Collegewise)\n"
    "  2  frmdisplay8  Transactions > Display (1 College)\n"
    "  3  frmdisplay6  Transactions > Display (2 colleges)\n"
    "  4  frmdisplay7  Transactions > Display Allotted\n"
    "  5  frmdisplay4  not in the menu: the programme-wise board with its two notices\n"
    "  6  frmdisplay1  not in the menu: the programme-wise board with the Next list\n"
    "  7  frmdisplay   not in the menu: the programme-wise board without the Next list\n"
    "  8  frmdisplay2  not in the menu: the counter seating board of the centre board/centre\n"
    "\n"
    "The toolkit's window options (-platform, -style, ...) are taken when the window opens.\n"
    "\n"
    "Settings, each later one winning key by key: /etc/counsel/counsel.ini (COUNSEL_SYSTEM_SETTINGS\n"
    "names another), ~/.config/counsel/counsel.ini, then the environment (COUNSEL_DB_SERVER,\n"
    "COUNSEL_DB_PORT, COUNSEL_DB_NAME, ...). COUNSEL_SETTINGS names one file that replaces both files.\n";

QString versionText()
{
    return QStringLiteral("counsel %1.%2.%3").arg(COUNSEL_VERSION_MAJOR).arg(COUNSEL_VERSION_MINOR).arg(COUNSEL_VERSION_PATCH);
}

int createAdministrator(int argc, char** argv)
{
    // Built before anything else: it takes INT, TERM and HUP on a thread of its own, and a signal
    // ends the write on the server before the program ends.
    office::OfficeCommand command(QStringLiteral("create-admin"), QStringLiteral("not created"),
                                  QStringLiteral("nothing was created"));
    command.speakOfClientSettings();
    QCoreApplication app(argc, argv);
    std::string line;
    std::getline(std::cin, line);
    QString password = QString::fromStdString(line);
    if (password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    int exitCode = kExitNormal;
    const int ended = command.run([&] {
        ConnectionSettings settings;
        try {
            settings = Settings::load().connection;
        } catch (const SettingsError& error) {
            command.refuse(error.message());
        }
        Db& db = command.open(settings);
        AdminCreated created = AdminCreated::Created;
        try {
            created = AdminAccountStore(db).createFirstAdministrator(password);
        } catch (const DbError& error) {
            command.checkStopped();
            // A write whose COMMIT went out and whose answer never came is neither made nor not.
            if (error.statement().startsWith(QLatin1String("commit"), Qt::CaseInsensitive) && error.isConnectionLost()) {
                office::OfficeCommand::sayPlain(QStringLiteral("not created: ") + command.failureWords(error, settings, QStringLiteral("the administrator was written")));
                office::OfficeCommand::sayPlain(QStringLiteral("whether the administrator ADMIN was created is not known: once the server answers, sign in as ADMIN, or run the command again (a second ADMIN is refused)"));
                throw office::CommandEnd{kExitRefused};
            }
            command.refuse(command.failureWords(error, settings, QStringLiteral("the administrator was written")));
        }
        switch (created) {
        case AdminCreated::Created:
            std::printf("The administrator ADMIN was created; sign in as ADMIN with the password given.\n");
            return;
        case AdminCreated::AlreadyThere:
            office::OfficeCommand::sayPlain(QStringLiteral("A user ADMIN exists already; his password was left as it is."));
            break;
        case AdminCreated::EmptyPassword:
            office::OfficeCommand::sayPlain(QStringLiteral("No password was given on the standard input; nothing was created."));
            break;
        case AdminCreated::TooShort:
            office::OfficeCommand::sayPlain(QStringLiteral("The password has fewer than %1 characters; nothing was created.")
                                                .arg(kMinimumAdministratorPasswordLength));
            break;
        }
        exitCode = kExitRefused;
    });
    return ended != 0 ? ended : exitCode;
}

int printSettings(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        std::fputs(Settings::report().toUtf8().constData(), stdout);
        return kExitNormal;
    } catch (const SettingsError& error) {
        std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
        return kExitRefused;
    }
}

// The toolkit's own options, which it takes from the command line when the window opens, and
// whether a value follows each.
struct ToolkitOption {
    const char* name;
    bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"style", true}, {"stylesheet", true}, {"display", true}, {"geometry", true},
    {"name", true}, {"title", true}, {"visual", true}, {"reverse", false},
    {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false},
};

// The first argument that is no toolkit option (or a toolkit option without its value); empty
// when the window may take them all. The toolkit reads its options with one dash or two, and
// the style and the style sheet also as "-style=name".
QString firstRefusedArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        QString name = argument;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 1);
        if (!name.startsWith(QLatin1Char('-')))
            return argument;
        // --board and --screen were checked with their values before.
        if (isBoardOption(argv[i])) {
            ++i;
            continue;
        }
        name.remove(0, 1);
        const bool joined = name.startsWith(QLatin1String("style=")) || name.startsWith(QLatin1String("stylesheet="));
        if (joined)
            continue;
        const auto* option = std::find_if(std::begin(kToolkitOptions), std::end(kToolkitOptions),
                                          [&](const ToolkitOption& o) { return name == QLatin1String(o.name); });
        if (option == std::end(kToolkitOptions))
            return argument;
        if (option->takesValue && ++i >= argc)
            return argument;
    }
    return {};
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
    if (argc == 2 && option == QLatin1String("--settings"))
        return printSettings(argc, argv);
    if (const BoardOptions board = parseBoardOptions(argc, argv); !board.error.isEmpty()) {
        std::fprintf(stderr, "counsel: %s\n\n", board.error.toLocal8Bit().constData());
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // A mistyped option (--setings, --client_id) would otherwise open the window as if nothing
    // had been asked, and an option of ours beside another would be dropped unseen.
    if (const QString refused = firstRefusedArgument(argc, argv); !refused.isEmpty()) {
        const QStringList own = {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--version"),
                                 QStringLiteral("--client-id"), QStringLiteral("--settings"),
                                 QStringLiteral("--create-admin")};
        const char* why = own.contains(refused) ? "takes no other option or argument" : "is not an option of the client";
        std::fprintf(stderr, "counsel: \"%s\" %s.\n\n", refused.toLocal8Bit().constData(), why);
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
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
