#include "boardstart.h"

#include "common/db.h"
#include "common/settings.h"
#include "common/sharedcontext.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"
#include "shell/application.h"
#include "shell/startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace counsel {

namespace {

// A whole number from first to last and nothing else, or nothing.
std::optional<int> wholeNumber(const char* text, int first, int last)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok);
    if (!ok || value < first || value > last)
        return std::nullopt;
    return value;
}

void showFullScreenOn(QWidget* window, QScreen* screen)
{
    window->setGeometry(screen->geometry());
    if (window->windowHandle())
        window->windowHandle()->setScreen(screen);
    window->showFullScreen();
}

// Reads the round the boards show; false while the server does not answer.
bool readRound(const ConnectionSettings& connection)
{
    try {
        if (!gConnection.isOpen())
            gConnection.open(connection);
        ControlRow control;
        if (!StartupStore(gConnection).readControl(control)) {
            // The office may load the round after the hall PC started: wait for it too.
            std::fprintf(stderr, "counsel: the board waits for the round: the control table has no row.\n");
            return false;
        }
        gUnivCode = control.univCode;
        gSubCode = control.subCode;
        gYear = control.year;
        gUnivAdd1 = control.univAdd1;
        gUnivAdd2 = control.univAdd2;
        gCounType = control.counType;
        gCounDesc = control.counDesc;
        return true;
    } catch (const std::exception& error) {
        // The server's number and text only: the account's password never reaches a message.
        std::fprintf(stderr, "counsel: the board waits for the database: %s\n", error.what());
        return false;
    }
}

} // namespace

bool isBoardOption(const char* argument)
{
    return std::strcmp(argument, "--board") == 0 || std::strcmp(argument, "--screen") == 0;
}

BoardOptions parseBoardOptions(int argc, char** argv)
{
    BoardOptions options;
    BoardStart start;
    bool board = false;
    bool screen = false;
    for (int i = 1; i < argc; ++i) {
        const bool isBoard = std::strcmp(argv[i], "--board") == 0;
        if (!isBoard && std::strcmp(argv[i], "--screen") != 0)
            continue;
        bool& seen = isBoard ? board : screen;
        if (seen) {
            options.error = QStringLiteral("\"%1\" is given twice.").arg(QString::fromLocal8Bit(argv[i]));
            return options;
        }
        seen = true;
        if (i + 1 >= argc) {
            options.error = QStringLiteral("\"%1\" needs a number.").arg(QString::fromLocal8Bit(argv[i]));
            return options;
        }
        const auto value = isBoard ? wholeNumber(argv[i + 1], 1, kBoardCount) : wholeNumber(argv[i + 1], 0, 99);
        if (!value) {
            options.error = isBoard ? QStringLiteral("\"--board %1\" is no board: give 1 to %2.")
                                          .arg(QString::fromLocal8Bit(argv[i + 1]))
                                          .arg(kBoardCount)
                                    : QStringLiteral("\"--screen %1\" is no screen number.")
                                          .arg(QString::fromLocal8Bit(argv[i + 1]));
            return options;
        }
        (isBoard ? start.board : start.screen) = *value;
        ++i;
    }
    if (screen && !board) {
        options.error = QStringLiteral("\"--screen\" goes with \"--board\".");
        return options;
    }
    if (board)
        options.start = start;
    return options;
}

QDialog* createBoard(int number, QWidget* parent)
{
    switch (number) {
    case 1: return new frmdisplay5(globalFormContext(), parent); // Display - 4 (Collegewise)
    case 2: return new frmdisplay8(globalFormContext(), parent); // Display (1 College)
    case 3: return new frmdisplay6(globalFormContext(), parent); // Display (2 colleges)
    case 4: return new frmdisplay7(globalFormContext(), parent); // Display Allotted
    case 5: return new frmdisplay4(globalFormContext(), parent);
    case 6: return new frmdisplay1(globalFormContext(), parent);
    case 7: return new frmdisplay(globalFormContext(), parent);
    case 8: return new frmdisplay2(globalFormContext(), parent);
    default: return nullptr;
    }
}

int runBoard(const BoardStart& start, const Settings& settings)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (start.screen < 0 || start.screen >= screens.size()) {
        std::fprintf(stderr, "counsel: \"--screen %d\" does not exist: this display has %d screen(s), 0 to %d.\n",
                     start.screen, int(screens.size()), int(screens.size()) - 1);
        return kExitUsage;
    }
    // A board only reads: it never signs in with the counselling account, whose rights write.
    if (settings.boardUser.isEmpty()) {
        std::fprintf(stderr, "counsel: --board needs the read-only board account: set board/user and "
                             "board/password in the settings.\n");
        return kExitRefused;
    }
    QScreen* screen = screens.at(start.screen);

    ConnectionSettings connection = settings.connection;
    connection.user = settings.boardUser;
    connection.password = settings.boardPassword;
    // A board never writes, so it needs no commit mark: its session makes no temporary table
    // and a SELECT-only account suffices on a cluster too.
    connection.commitCheck = false;
    gSettings = settings;
    // The board opens its own connection from these settings: with the board account.
    gSettings.connection = connection;
    gCompPlace = settings.boardCentre;
    gUnivName = settings.institutionName;
    SetShortDateFormat();
    gInstallRoot = photoRootFor(settings, QCoreApplication::applicationDirPath());

    // Until the round is read (a hall PC may start before the server), the screen says so
    // instead of a box, and tries again with a growing pause.
    auto* waiting = new QLabel(QStringLiteral("Waiting for the database server..."));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setStyleSheet(QStringLiteral("background: black; color: white; font-size: 24pt;"));
    showFullScreenOn(waiting, screen);

    auto pause = std::make_shared<int>(1);
    auto attempt = std::make_shared<std::function<void()>>();
    QPointer<QScreen> target(screen);
    const int board = start.board;
    *attempt = [waiting, pause, attempt, target, board, connection]() {
        if (!readRound(connection)) {
            QTimer::singleShot(*pause * 1000, waiting, [attempt] { (*attempt)(); });
            *pause = std::min(*pause * 2, 30);
            return;
        }
        // The round is read; the board reads on a connection of its own.
        gConnection.close();
        QDialog* window = createBoard(board);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The hall PC has nothing else to show: an operator closing the board ends the client.
        QObject::connect(window, &QDialog::finished, qApp, [] { EndClient(kExitNormal); });
        showFullScreenOn(window, target ? target.data() : QGuiApplication::primaryScreen());
        waiting->deleteLater();
    };
    QTimer::singleShot(0, waiting, [attempt] { (*attempt)(); });
    const int code = QApplication::exec();
    gConnection.close();
    return code;
}

} // namespace counsel
