#pragma once

// Inside the database layer only: the checks that keep a TLS level on the link that was made.

#include "common/db.h"

namespace counsel {

// The connector's words for the two ways a link offers no TLS: the server's greeting offers none
// (refused before the account is sent), or the link came up without it all the same.
constexpr auto kServerOffersNoTls = "TLS/SSL error: the server offers no TLS";
constexpr auto kLinkWithoutTls = "TLS/SSL error: the link came up without TLS";
// A greeting without plugin sign-in: the account is never handed to the connector for it.
constexpr auto kGreetingWithoutMethods = "TLS/SSL error: the server's greeting offers no sign-in methods";

// Makes `mysql`, whose TLS level is not off, refuse a server whose greeting offers no TLS before
// it sends the account's name or password. Throws DbError when the check cannot be set up.
void refusePlainServers(st_mysql* mysql);

// Lets `mysql`, at every level, sign in only through the step of refusePlainServers and then the
// method the office's accounts are made with; a server that asks for another is refused before
// the password leaves. Throws DbError when the connector cannot be limited.
void restrictSignInMethods(st_mysql* mysql);

// The sign-in method a server asked for that `error`, the connector's refusal, would not run;
// empty for any other error.
QString refusedSignInMethod(const DbError& error);

// Connects and signs in as connectServer does, without explaining a refusal: false with the
// connector's error on `mysql`. At a level other than off the account reaches the connector only
// once the link is encrypted, and the database is chosen after that.
bool signIn(st_mysql* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
            unsigned long clientFlags);

} // namespace counsel
