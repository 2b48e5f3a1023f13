#include "boardstart.h"

#include "common/boardstore.h"
#include "common/db.h"
#include "common/formcontext.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"
#include "shell/application.h"
#include "shell/startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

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

// What a hall PC shows until its board opens. It stands for the board: closing it, or Esc as on
// the board, ends the client.
class WaitingScreen : public QLabel {
public:
    WaitingScreen() : QLabel(QStringLiteral("Waiting for the database server..."))
    {
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("background: black; color: white; font-size: 24pt;"));
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QLabel::closeEvent(event);
        EndClient(kExitNormal);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QLabel::keyPressEvent(event);
    }
};

// Reads the round once on a thread of its own, with a connection of its own: a server that
// stalls holds the read until its time-outs, and the waiting screen must go on drawing and taking
// keys and a close meanwhile. `answer` gets the terminal with the round, or nothing, on
// `receiver`'s thread; it is dropped when the receiver has gone. A read still hanging when the
// client ends is left to its time-outs: the thread owns everything it touches.
void readRoundAside(const ConnectionSettings& connection, const TerminalContext& terminal, QObject* receiver,
                    std::function<void(std::optional<TerminalContext>)> answer)
{
    auto read = std::make_shared<std::optional<TerminalContext>>();
    QThread* reader = QThread::create([read, connection, terminal] {
        Db db;
        TerminalContext round = terminal;
        if (readBoardRound(db, connection, round))
            *read = std::move(round);
        db.close();
    });
    reader->setObjectName(QStringLiteral("board round reader"));
    QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    QObject::connect(reader, &QThread::finished, receiver, [read, answer = std::move(answer)] { answer(*read); });
    reader->start();
}

} // namespace

Settings boardSettings(const Settings& settings)
{
    Settings board = settings;
    board.connection.user = settings.boardUser;
    board.connection.password = settings.boardPassword;
    // A board never writes, so it needs no commit mark: its session makes no temporary table
    // and a SELECT-only account suffices on a cluster too.
    board.connection.commitCheck = false;
    return board;
}

TerminalContext boardTerminal(const Settings& settings, const QString& programFolder)
{
    TerminalContext terminal;
    terminal.compPlace = settings.boardCentre;
    terminal.univName = settings.institutionName;
    terminal.installRoot = photoRootFor(settings, programFolder);
    return terminal;
}

bool readBoardRound(Db& db, const ConnectionSettings& connection, TerminalContext& terminal)
{
    try {
        if (!db.isOpen())
            db.open(connection);
        // The boards' own read of the round: the board account reads only the columns its
        // statements name (BoardStore::readColumns), not the whole control row.
        const std::optional<BoardRound> round = BoardStore(db).round();
        if (!round) {
            // The office may load the round after the hall PC started: wait for it too.
            std::fprintf(stderr, "counsel: the board waits for the round: the control table has no row.\n");
            return false;
        }
        terminal.subCode = round->subCode;
        terminal.year = round->year.trimmed();
        terminal.counType = round->counType.trimmed();
        terminal.counDesc = round->counDesc.trimmed();
        return true;
    } catch (const std::exception& error) {
        // The server's number and text only: the account's password never reaches a message.
        std::fprintf(stderr, "counsel: the board waits for the database: %s\n", error.what());
        return false;
    }
}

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

QDialog* createBoard(int number, const FormContext& context, QWidget* parent)
{
    switch (number) {
    case 1: return new frmdisplay5(context, parent); // Display - 4 (Collegewise)
    case 2: return new frmdisplay8(context, parent); // Display (1 College)
    case 3: return new frmdisplay6(context, parent); // Display (2 colleges)
    case 4: return new frmdisplay7(context, parent); // Display Allotted
    case 5: return new frmdisplay4(context, parent);
    case 6: return new frmdisplay1(context, parent);
    case 7: return new frmdisplay(context, parent);
    case 8: return new frmdisplay2(context, parent);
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

    // The board's context lives as long as the event loop below, which the board runs in.
    const Settings board = boardSettings(settings);
    TerminalContext terminal = boardTerminal(settings, QCoreApplication::applicationDirPath());
    Db db;
    SetShortDateFormat();

    // Until the round is read (a hall PC may start before the server), the screen says so
    // instead of a box, and tries again with a growing pause.
    QPointer<QLabel> waiting = new WaitingScreen;
    showFullScreenOn(waiting, screen);

    auto pause = std::make_shared<int>(1);
    auto attempt = std::make_shared<std::function<void()>>();
    QPointer<QScreen> target(screen);
    const int number = start.board;
    QPointer<QDialog> opened;
    *attempt = [waiting, pause, attempt, target, number, &board, &terminal, &db, &opened]() {
        readRoundAside(board.connection, terminal, waiting,
                       [waiting, pause, attempt, target, number, &board, &terminal, &db,
                        &opened](std::optional<TerminalContext> read) {
                           if (!read) {
                               QTimer::singleShot(*pause * 1000, waiting, [attempt] {
                                   if (*attempt)
                                       (*attempt)();
                               });
                               *pause = std::min(*pause * 2, 30);
                               return;
                           }
                           // The round is read; the board reads on a connection of its own.
                           terminal = *read;
                           QDialog* window = createBoard(number, FormContext{terminal, board, db});
                           opened = window;
                           window->setAttribute(Qt::WA_DeleteOnClose);
                           // The hall PC has nothing else to show: an operator closing the board
                           // ends the client.
                           QObject::connect(window, &QDialog::finished, qApp, [] { EndClient(kExitNormal); });
                           showFullScreenOn(window, target ? target.data() : QGuiApplication::primaryScreen());
                           // The waiting screen goes without a close: that would end the client.
                           waiting->hide();
                           waiting->deleteLater();
                       });
    };
    QTimer::singleShot(0, waiting, [attempt] { (*attempt)(); });
    const int code = QApplication::exec();
    // The board, and a wait still pending, go before the context they read.
    delete opened.data();
    delete waiting.data();
    *attempt = nullptr;
    db.close();
    return code;
}

} // namespace counsel
