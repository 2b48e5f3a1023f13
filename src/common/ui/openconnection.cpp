#include "common/openconnection.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/formcontext.h"
#include "common/messages.h"
#include "common/settings.h"

#include <QPointer>

namespace counsel {

bool OpenConnection(Db& db, const Settings& settings, QWidget* parent)
{
    return OpenConnection(db, settings.connection, parent);
}

bool OpenConnection(Db& db, const ConnectionSettings& settings, QWidget* parent)
{
    try {
        db.open(settings);
    } catch (const DbError& error) {
        db.close();
        Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
    // The connect looked up the writes whose COMMIT answer was lost: the operator learns what
    // became of each.
    QPointer<QWidget> owner(parent);
    for (const SettledWrite& write : db.takeSettledWrites()) {
        if (parent && !owner)
            break;
        if (write.saved)
            Messages::information(parent, settledWriteMessage(write));
        else
            Messages::warning(parent, settledWriteMessage(write));
    }
    return true;
}

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    return OpenConnection(context.db, context.settings, parent);
}

} // namespace counsel
