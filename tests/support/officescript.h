#pragma once

#include "common/db.h"

#include <QString>
#include <QStringList>

namespace counsel::test {

// How one of the installation's scripts ended: whether it ended before its deadline, its exit
// code, and what it wrote (standard output and error together).
struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// scripts/<script> as an office runs it (docs/install.md), on the database, server, account and
// TLS settings of `server`, which reach it as the COUNSEL_DB_ variables; killed after
// `deadlineMs`.
ScriptRun runOfficeScript(const QString& script, const QStringList& arguments, const ConnectionSettings& server,
                          int deadlineMs);

} // namespace counsel::test
