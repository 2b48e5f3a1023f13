#pragma once

#include <QString>

#include <optional>

namespace counsel {

class Db;

// The rank window the control row opens for the day's counselling, kept as the texts read: a
// bound the row leaves null reads 0 (lowest) or 99999 (highest).
struct ControlWindow {
    QString lowest;
    QString highest;
};

// The control row's window; none without a control row. A lost connection reads it again.
std::optional<ControlWindow> readControlWindow(Db& db);

} // namespace counsel
