#pragma once

// Inside the database layer only: the checks that keep a TLS level on the link that was made.

#include "common/db.h"

namespace counsel {

// The connector's words for the two ways a link offers no TLS: the server's greeting offers none
// (refused before the account is sent), or the link came up without it all the same.
constexpr auto kServerOffersNoTls = "TLS/SSL error: the server offers no TLS";
constexpr auto kLinkWithoutTls = "TLS/SSL error: the link came up without TLS";

// Makes `mysql`, whose TLS level is not off, refuse a server whose greeting offers no TLS before
// it sends the account's name or password. Throws DbError when the check cannot be set up.
void refusePlainServers(st_mysql* mysql);

} // namespace counsel
