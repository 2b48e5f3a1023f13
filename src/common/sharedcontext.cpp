/*
 * Opens the connection through the global form context, reports date setup as done, and resets
 * gTerminal.
 */
#include "sharedcontext.h"

namespace counsel {

bool OpenConnection(QWidget* parent)
{
    return OpenConnection(globalFormContext(), parent);
}

bool SetShortDateFormat()
{
    return true;
}

void ResetSharedContext()
{
    gTerminal = TerminalContext{};
}

} // namespace counsel
