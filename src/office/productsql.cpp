#include "productsql.h"

// releaseSchemaSql() and releaseUpgradeSql() are in the source cmake/ProductSql.cmake writes at
// build time.

namespace counsel::office {

std::vector<SqlStatement> releaseSchemaStatements()
{
    SqlScriptReader reader(QStringLiteral("db/schema.sql"), releaseSchemaSql());
    std::vector<SqlStatement> statements;
    while (std::optional<SqlStatement> statement = reader.next())
        statements.push_back(std::move(*statement));
    return statements;
}

} // namespace counsel::office
