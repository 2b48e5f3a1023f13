#pragma once

#include "common/db.h"

#include <QString>

struct st_mysql;

namespace counsel::bench {

// The connection the benchmark's ways make: the server, port, database and account from the
// environment (COUNSEL_DB_*, the benchmark's round by default), and the level of TLS, its
// authority and every bound (the connect's, a statement's) from the settings a terminal of this
// machine takes, so that a way waits for a server exactly as long as a terminal would and says
// which bound ran out. Throws SettingsError for a setting that cannot be taken.
ConnectionSettings benchConnection(const QString& defaultPassword = {});

// A handle of the plain client library, connected as every connection of ours is (connectServer:
// the level of TLS, the one sign-in method, no local files), whose connect ends at the server's
// first answer within the connect bound, and whose statements wait for an answer no longer than
// a long statement of the layer may (its bound and a margin), so that a bare way never waits on
// a silent server for ever. Throws DbError (a server silent for the connect bound: "did not
// finish signing in within N s"); the caller closes the handle.
st_mysql* bareConnect(const ConnectionSettings& settings, unsigned long clientFlags);

} // namespace counsel::bench
