#pragma once

class QWidget;

namespace counsel {

class Db;
struct ConnectionSettings;
struct Settings;

// Replaces the connection `db` with one newly opened with `settings`. On failure it shows the
// error's description, a blank and its number with the warning icon, and returns false; `db`
// is then closed. When the previous connection's link had failed, the server session it left
// (and whatever it held locked) is ended once the new connection stands, and a write whose
// COMMIT answer was lost there is looked up: the operator is told whether it was saved
// (settledWriteMessage).
bool OpenConnection(Db& db, const Settings& settings, QWidget* parent = nullptr);
// The same with the connection settings alone (a connection reopened as it was opened).
bool OpenConnection(Db& db, const ConnectionSettings& settings, QWidget* parent = nullptr);

// Tells the operator what the look-ups of writes whose COMMIT answer was lost found since the
// last time (settledWriteMessage), and runs what follows a saved one (its paper, its request).
void tellSettledWrites(Db& db, QWidget* parent);
// A look-up of a candidate on an open connection: the writes whose fate was not known are asked
// after once more, without waiting, and what was found is told (tellSettledWrites), so that
// looking the candidate up settles a step as Re-Connect does.
void settleUnknownWrites(Db& db, QWidget* parent);

} // namespace counsel
