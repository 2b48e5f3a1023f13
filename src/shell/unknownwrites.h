#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace counsel {

class Db;

// The writes whose COMMIT answer was lost and whose fate this run could not learn (the server
// never answered again, or Re-Connect was not pressed). They are never dropped in silence: they
// are kept on the disk from the moment their fate is unknown, so that a client killed, crashed
// or cut off by a power cut leaves them for the next start on this PC, which tells the operator;
// the end writes them to the log as well.

// Where the next start finds them: beside this path, one file per run of the client (named for
// the machine, the moment and the process), one line per write, in the OS account's data folder.
QString unknownWritesFile();

// This run's list on the disk. Each run holds its own file locked while it lives and replaces it
// whole by a rename at every change: clients of one OS account that end or start together never
// read or replace one another's lines, and a start takes only the lists of runs that have ended.
class UnknownWritesList {
public:
    explicit UnknownWritesList(const QString& file = unknownWritesFile());
    // The list stays for the next start; only the lock goes.
    ~UnknownWritesList();
    UnknownWritesList(const UnknownWritesList&) = delete;
    UnknownWritesList& operator=(const UnknownWritesList&) = delete;

    // The list becomes `names` (Db::setPendingObserver); none: the file goes. False when it could
    // not be written (said on the standard error).
    bool keep(const QStringList& names);
    // Keeps `db`'s pending writes here from now on.
    void follow(Db& db);

private:
    QString m_base;
    QString m_path;
    int m_fd = -1;
};

// At the end of the client: each pending write of `db` goes to the standard error, and `list`
// holds them. Returns the lines written to the log.
QStringList keepUnknownWrites(const Db& db, UnknownWritesList& list);
// The same for a run that kept no list of its own until its end.
QStringList keepUnknownWrites(const Db& db, const QString& file = unknownWritesFile());

// At the next start: the writes ended runs left unknown, taken from their files (which go), and
// told to the operator in one box. A list a run still holds (a client running beside this one)
// stays its own. Returns what was told.
QStringList tellUnknownWritesOfEarlierRun(QWidget* parent, const QString& file = unknownWritesFile());

} // namespace counsel
