#pragma once

#include <QString>

#include <optional>

class QDialog;
class QWidget;

namespace counsel {

class Db;
struct ConnectionSettings;
struct FormContext;
struct Settings;
struct TerminalContext;

// A hall PC's start: `counsel --board N [--screen N]` opens one board full screen, signed in
// with the read-only board account of the settings, without the login or the centre prompt.
struct BoardStart {
    int board = 0;  // 1 to kBoardCount, as the table in docs/install.md numbers them
    int screen = 0; // an index into the screens the window system reports
};

inline constexpr int kBoardCount = 8;

// The --board and --screen options among the arguments: nothing when neither is given; an
// error text when a value is missing or out of range, or --screen comes without --board.
struct BoardOptions {
    std::optional<BoardStart> start;
    QString error;
};
BoardOptions parseBoardOptions(int argc, char** argv);
// Whether the argument at i is --board or --screen (its value follows it).
bool isBoardOption(const char* argument);

// The window of board `number` (1 to kBoardCount), showing the round and centre of `context`;
// nullptr for any other number.
QDialog* createBoard(int number, const FormContext& context, QWidget* parent = nullptr);

// What a hall PC's board works with: the settings with the read-only board account in place of
// the counselling account, and the terminal of the settings' board centre, without a user.
Settings boardSettings(const Settings& settings);
TerminalContext boardTerminal(const Settings& settings, const QString& programFolder);
// Reads the round the boards show into `terminal`, opening `db` with `connection` when it is
// not open; false (the reason on the standard error) while the server does not answer or the
// round is not loaded.
bool readBoardRound(Db& db, const ConnectionSettings& connection, TerminalContext& terminal);

// Runs a hall PC's board in the application already created: signs in with the board account,
// reads the round from the control row on a thread of its own (trying again with a growing pause
// while the server does not answer; the waiting screen meanwhile takes keys and a close, which
// ends the client), opens the board full screen on the screen asked for and returns the event
// loop's code. An account missing from the settings ends with kExitRefused, a screen that does not
// exist with kExitUsage; the reason goes to the standard error.
int runBoard(const BoardStart& start, const Settings& settings);

} // namespace counsel
