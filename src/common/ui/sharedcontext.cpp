/*
 * Connects the shared connection with its settings, and resets the terminal values to defaults.
 */
#include "common/sharedcontext.h"

#include "common/openconnection.h"

namespace counsel {

bool OpenConnection(QWidget* parent)
{
    return OpenConnection(gConnection, gSettings, parent);
}

void ResetSharedContext()
{
    gTerminal = TerminalContext{};
}

} // namespace counsel
