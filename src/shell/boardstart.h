#pragma once

#include <QString>

#include <optional>

class QDialog;
class QWidget;

namespace counsel {

struct Settings;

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

// The window of board `number` (1 to kBoardCount); nullptr for any other number.
QDialog* createBoard(int number, QWidget* parent = nullptr);

// Runs a hall PC's board in the application already created: signs in with the board account,
// reads the round from the control row (trying again with a growing pause while the server does
// not answer), opens the board full screen on the screen asked for and returns the event loop's
// code. An account missing from the settings ends with kExitRefused, a screen that does not
// exist with kExitUsage; the reason goes to the standard error.
int runBoard(const BoardStart& start, const Settings& settings);

} // namespace counsel
