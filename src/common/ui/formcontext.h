#pragma once

#include "common/db.h"
#include "common/settings.h"
#include "common/terminalcontext.h"

namespace counsel {

// What the main window hands each form it opens: the terminal's context, the client's settings
// and the connection the form works on. The main window owns all three and outlives its forms.
struct FormContext {
    const TerminalContext& terminal;
    const Settings& settings;
    Db& db;
};

} // namespace counsel
