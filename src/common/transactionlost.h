#pragma once

#include "common/db.h"

#include <QString>

namespace counsel {

// A write that must find a row its own transaction wrote and still holds found none. On a
// cluster that happens when a conflicting write applied from another node rolled the
// transaction back under the session without a word to it, and the statements after it ran in
// a new transaction. It is a conflict like any other: the operation runs again (runWithRetry),
// and should every attempt meet it, the operator is told the running numbers are busy.
[[noreturn]] inline void throwTransactionLost(const char* statement)
{
    constexpr int kDeadlock = 1213;
    throw NumberTaken(DbError(QStringLiteral("40001"), kDeadlock,
                              QStringLiteral("The transaction was rolled back by the cluster"),
                              QString::fromLatin1(statement).simplified().left(60)));
}

} // namespace counsel
