#pragma once

#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"

class QWidget;

namespace counsel {

// What the main window hands each form it opens: the terminal's context, the client's settings
// and the connection the form works on. The main window owns all three and outlives its forms.
struct FormContext {
    const TerminalContext& terminal;
    const Settings& settings;
    Db& db;
};

// Replaces the context's connection with one newly opened on its settings. On failure it shows
// the error's description, a blank and its number with the warning icon, and returns false; the
// connection is then closed. When the previous link had failed, the server session it left (and
// whatever it held locked) is ended once the new connection stands.
bool OpenConnection(const FormContext& context, QWidget* parent = nullptr);

} // namespace counsel
