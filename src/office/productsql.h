#pragma once

#include "sqlscript.h"

#include <QByteArray>

#include <vector>

namespace counsel::office {

// This release's db/schema.sql and db/upgrade.sql, as built into the program: byte for byte the
// files of the tree it was built from. The office's programs run these and never SQL read from a
// file at run time, which anyone who can set a variable or write beside the program could make.
QByteArray releaseSchemaSql();
QByteArray releaseUpgradeSql();

// The statements of releaseSchemaSql() in order, each with its line in db/schema.sql: this
// release's tables, as a new database gets them. Throws SqlScriptError (a schema the reader
// cannot split, which the tests rule out before a release).
std::vector<SqlStatement> releaseSchemaStatements();

} // namespace counsel::office
