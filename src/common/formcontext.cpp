/*
 * Opens the form's database connection from its settings; on a database error the operator sees
 * the error's text and number.
 */
#include "formcontext.h"

#include "common/messages.h"

namespace counsel {

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    try {
        context.db.open(context.settings.connection);
        return true;
    } catch (const DbError& error) {
        // Close after a failed open before returning false.
        context.db.close();
        Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
}

} // namespace counsel
