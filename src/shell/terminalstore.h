#pragma once

#include <QString>

#include <vector>

namespace counsel {

class Db;

// A registered terminal as the terminal list shows it.
struct TerminalRow {
    QString clientId;
    QString hostName;
    QString compName;
    bool suspended = false; // fsuspend is "T"
};

// What the terminal list writes back for one terminal.
struct TerminalEdit {
    QString clientId;
    QString compName;
    bool suspended = false;
};

// The statements of the terminal list: every registered terminal, and its names and
// suspended marks written back at once.
class TerminalStore {
public:
    explicit TerminalStore(Db& db) : m_db(db) {}

    // Every terminal, ordered by host name.
    std::vector<TerminalRow> loadTerminals();

    // Writes the name and the mark (into both fsuspend and fdeleted) of every listed terminal
    // in one statement; returns the terminals it matched. Nothing runs for an empty list. A lost
    // connection runs the save once more; after a commit whose answer was lost, the rows are
    // read, and rows that hold what was written are reported saved.
    qint64 saveTerminals(const std::vector<TerminalEdit>& edits);

private:
    Db& m_db;
};

} // namespace counsel
