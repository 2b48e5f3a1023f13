#pragma once

// Inside the database layer only: a refused connection told in the words an IT officer acts on.

#include "common/db.h"

namespace counsel {

// `error`, the connector's refusal of `server`, said as what it is and what to change when it is
// a matter of TLS: a server that offers no TLS at a level that needs it (its set-up), a certificate that does not name the address (database/server, or verify-ca),
// a certificate another authority signed (the file in database/ca), or a terminal without TLS at
// a server that requires it (database/tls). A plain terminal refused in the words of a wrong
// password is tried once more over TLS, which tells the two apart. Any other error is returned
// as it is. `refusedMethod` is the sign-in method a step of ours refused on the way (signIn's
// SignInResult), empty when none was.
DbError explainTlsRefusal(const DbError& error, const QByteArray& refusedMethod,
                          const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings);

} // namespace counsel
