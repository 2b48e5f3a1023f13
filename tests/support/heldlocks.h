#pragma once

#include "common/db.h"
#include "support/testdatabase.h"

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace counsel::test {

// Opens db as a terminal whose statements give up waiting for a row another session holds after
// `seconds`: a test that holds the row knows when the wait runs out.
inline void openWaitingAtMost(Db& db, ConnectionSettings settings, int seconds)
{
    settings.lockWaitTimeoutSeconds = seconds;
    db.open(settings);
}

// Opens db as a terminal whose open transaction the server ends after `seconds` of silence, as
// it ends one a stopped or cut-off terminal left open.
inline void openEndedWhenIdle(Db& db, ConnectionSettings settings, int seconds)
{
    settings.idleAnyTransactionTimeoutSeconds = seconds;
    db.open(settings);
}

// Another terminal's transaction holding the rows `lockingSelect` locks, begun on its own: a
// Db::Transaction here would count as the test terminal's own, inside which no box may be shown.
inline void holdRows(Db& holder, const ConnectionSettings& settings, const QString& lockingSelect)
{
    holder.open(settings);
    holder.begin();
    holder.query(lockingSelect);
}

// A terminal stopped right after it locked rows with `lockingSelect` (the round's numbers, say):
// it holds them until the server ends its idle transaction after `idleSeconds`.
inline void stopHolding(Db& stopped, const ConnectionSettings& settings, int idleSeconds, const QString& lockingSelect)
{
    ConnectionSettings idleEnded = settings;
    idleEnded.idleAnyTransactionTimeoutSeconds = idleSeconds;
    holdRows(stopped, idleEnded, lockingSelect);
}

// What two terminals met that pressed the same button at the same moment.
struct TwoTerminals {
    bool queued = false; // both waited behind the holder before it let go
    std::string errors;  // what either threw; empty when neither did
};

// Terminals 0 and 1 run `operation` at the same moment, each on a thread and a connection of its
// own, while `holder` (see holdRows) holds the rows they need: it commits once both run a
// statement beginning with `statement`, so that the race is ordered by the server's locks, not
// by sleeps, and lets go after the wait's deadline all the same.
inline TwoTerminals runQueuedBehind(Db& holder, const ConnectionSettings& settings, const QString& statement,
                                    const std::function<void(int terminal, Db& connection)>& operation)
{
    std::string errors[2];
    const auto terminal = [&](int i) {
        try {
            Db connection;
            connection.open(settings);
            operation(i, connection);
        } catch (const std::exception& error) {
            errors[i] = error.what();
        }
    };
    std::thread first(terminal, 0);
    std::thread second(terminal, 1);
    TwoTerminals met;
    met.queued = waitForSessionsRunning(holder, statement, 2);
    holder.commit();
    first.join();
    second.join();
    met.errors = errors[0] + errors[1];
    return met;
}

} // namespace counsel::test
