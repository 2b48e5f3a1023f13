#include "common/openconnection.h"

#include "common/db.h"
#include "common/formcontext.h"
#include "common/messages.h"
#include "common/settings.h"

namespace counsel {

bool OpenConnection(Db& db, const Settings& settings, QWidget* parent)
{
    return OpenConnection(db, settings.connection, parent);
}

bool OpenConnection(Db& db, const ConnectionSettings& settings, QWidget* parent)
{
    try {
        db.open(settings);
        return true;
    } catch (const DbError& error) {
        db.close();
        Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
}

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    return OpenConnection(context.db, context.settings, parent);
}

} // namespace counsel
