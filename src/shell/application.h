#pragma once

#include <QString>

#include <optional>

namespace counsel {

// The codes the client ends with, so that a kiosk script or a test can tell an operator's
// choice to stop from a condition that stopped the client.
enum ExitCode : int {
    kExitNormal = 0,  // quit, cancelled login, terminal just registered, updater started
    kExitRefused = 1, // a start-up or login condition ended the client
    kExitUsage = 2,   // the command line held an option or argument the client does not know
    // Ended by TERM, HUP or INT (see ClientEnd): this plus the signal's number, as a shell
    // reports a process a signal ended.
    kExitSignalled = 128,
};

// Process-wide setup that every run of the client needs before its first window: names, the
// window icon, the message hook of unattended runs. Titles are left exactly as each window
// sets them.
void configureApplication();

// The modes of the command line that do their work and end without a window: --help,
// --version, --client-id (the terminal id this machine registers under), --settings (every
// effective setting and where it came from, secrets masked) and --create-admin (the first
// administrator, his password read from the standard input). An option or argument that is
// neither one of them alone nor one of the toolkit's own window options is refused with the
// usage and kExitUsage. The exit code when the arguments end the client here; nothing when it is
// to start as usual.
std::optional<int> runCommandLine(int argc, char** argv);

// Ends the client with code. Safe to call before the application's event loop runs: the end
// is then carried out as soon as it starts, never lost.
void EndClient(int code);

// The environment value that, when it names a file, makes the client run unattended: every
// message box is appended to that file (icon, title and text, one line each) and answered
// with OK, No or Cancel instead of being shown. Used by tests that run the real program.
inline constexpr char kMessageLogVariable[] = "COUNSEL_MESSAGE_LOG";

} // namespace counsel
