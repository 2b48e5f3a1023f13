#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace counsel {

class Db;

// The writes whose COMMIT answer was lost and whose fate this run could not learn before it
// ended (the server never answered again, or Re-Connect was not pressed). They are never
// dropped in silence: the end writes them to the log, and keeps them for the next start on
// this PC, which tells the operator.

// Where the next start finds them: one line per write, in the OS account's data folder.
QString unknownWritesFile();

// At the end of the client: each pending write of `db` goes to the standard error, and the
// list replaces the file's (by rename, so that a power cut leaves the old list or the new one).
// Nothing pending: the file goes. Returns the lines written to the log.
QStringList keepUnknownWrites(const Db& db, const QString& file = unknownWritesFile());

// At the next start: the writes an earlier run left unknown, taken from the file (which goes),
// and told to the operator in one box. Returns what was told.
QStringList tellUnknownWritesOfEarlierRun(QWidget* parent, const QString& file = unknownWritesFile());

} // namespace counsel
