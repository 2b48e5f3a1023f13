#pragma once

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>
#include <vector>

namespace counsel::test {

// How one of the installation's scripts ended: whether it ended before its deadline, its exit
// code, what it wrote (standard output and error together) and how long it ran.
struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
    qint64 elapsedMs = 0;
    // When it was seen to have ended (std::chrono::steady_clock, the system's monotonic clock).
    std::chrono::steady_clock::time_point endedAt;
};

// scripts/<script> as an office runs it (docs/install.md), on the database, server, account and
// TLS settings of `server`, which reach it as the COUNSEL_DB_ variables, and the variables of
// `extra` besides; killed after `deadlineMs`. scripts/create-admin gets a password of the right
// length on its input (the client it runs is named by COUNSEL_BINARY in `extra`).
ScriptRun runOfficeScript(const QString& script, const QStringList& arguments, const ConnectionSettings& server,
                          int deadlineMs, const std::vector<std::pair<QString, QString>>& extra = {});

} // namespace counsel::test
