#pragma once

#include "common/db.h"
#include "common/formcontext.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "support/testdatabase.h"

namespace counsel::test {

// A terminal of the test's own, apart from the suite's: its context (at first the counter
// terminal's), its settings and its own connection to the suite's database. A form handed it
// must need nothing else to work.
struct OwnTerminal {
    explicit OwnTerminal(const ConnectionSettings& database)
    {
        settings.connection = database;
        db.open(database);
    }
    OwnTerminal(const OwnTerminal&) = delete;
    OwnTerminal& operator=(const OwnTerminal&) = delete;

    FormContext context() { return {terminal, settings, db}; }

    TerminalContext terminal = counterTerminal();
    Settings settings;
    Db db;
};

} // namespace counsel::test
