#include "sharedcontext.h"

#include "common/messages.h"

namespace counsel {

bool OpenConnection(QWidget* parent)
{
    return OpenConnection(globalFormContext(), parent);
}

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    try {
        context.db.open(context.settings.connection);
        return true;
    } catch (const DbError& error) {
        context.db.close();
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
