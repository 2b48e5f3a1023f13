#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace counsel::RunFile {

// A file that one run of the client keeps about itself for the next start (the print jobs it has
// not seen end, the writes whose fate it does not know): held locked by the run for as long as it
// lives, and replaced whole by a rename at every change, so that a start sweeping at the same
// instant never takes a live run's file for a dead one's, and a crash, a kill or a power cut
// leaves the old file or the new one, never a part of one.

// The machine's name as it may stand in a file name.
QString machineName();

// A name for a new file of this run in `folder`: `prefix`, the machine, the moment, the process
// (and a count within the process), so that it is this run's alone, also when a process number
// comes back after a restart, and files of one machine sort by their start.
QString newName(const QString& folder, const QString& prefix, const QString& suffix);

// Puts a new file holding `text` in the place of `path`, whatever was there, and returns it open
// and locked (-1 when it could not be written; `path` is then as it was). The file is locked
// before it has any name where a start looks, and the rename is the one moment the file changes.
int replaceWith(const QString& path, const QByteArray& text);

// A file of a run that has ended, taken by this start: locked, read, and named by `path` still.
struct Taken {
    int fd = -1;
    QByteArray text;
};
// Takes the file at `path` when no run holds it and no other start has taken it: the caller reads
// `text`, unlinks the file if it is done with it, and closes `fd`. std::nullopt: held or gone.
std::optional<Taken> takeIfEnded(const QString& path);

} // namespace counsel::RunFile
