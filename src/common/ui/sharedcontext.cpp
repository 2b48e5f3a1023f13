#include "common/sharedcontext.h"

#include "common/messages.h"

namespace counsel {

bool OpenConnection(QWidget* parent)
{
    try {
        gConnection.open(gSettings.connection);
        return true;
    } catch (const DbError& error) {
        gConnection.close();
        Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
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
