#pragma once

#include <QDateTime>
#include <QString>

namespace counsel {

class Db;
struct Settings;

// Who sees what start-up reports: an operator at a counter, or nobody (a hall PC's board, where
// a box would wait on the wall for someone to press it).
enum class StartupAudience { Operator, Unattended };

// Reads the installation's settings into `settings` before anything connects. A setting that
// cannot be read is told to the operator, naming its key and where it came from, and false is
// returned: the client ends. A settings file holding the database password that others may
// read is reported once, and start-up goes on; unattended, it goes to the standard error (the
// session's journal) instead of a box.
bool loadStartupSettings(Settings& settings, StartupAudience audience = StartupAudience::Operator);

// The folder the candidates' photos are under: the setting, else the program's folder less its
// last four characters (the folder above "\bin"); for a client installed in /usr/bin, the
// operator's data folder. Empty when the program's folder is shorter.
QString photoRootFor(const Settings& settings, const QString& programFolder);

// Dates are read and written day before month throughout the client. The system's own
// setting is left alone; the client formats with kDateFormat everywhere.
bool SetShortDateFormat();

// The round settings that start-up reads from the single control row.
struct ControlRow {
    QString univCode;
    QString subCode;
    QString year;
    QString univAdd1;
    QString univAdd2;
    QString counType;
    QString counDesc;
    QDate serverDate;
};

// This terminal's registration.
struct TerminalRow {
    QString compName;
    QString compPlace;
    QString suspend;
};

// The statements of start-up.
class StartupStore {
public:
    explicit StartupStore(Db& db) : m_db(db) {}
    // False when the control table has no row.
    bool readControl(ControlRow& row);
    // False when the terminal has no row.
    bool findTerminal(const QString& clientId, TerminalRow& row);

private:
    Db& m_db;
};

} // namespace counsel
