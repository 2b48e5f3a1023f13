#pragma once

// Inside the database layer only: how the client connects, and the checks that keep a TLS level
// on the link that was made (the reasons are at the top of tlslink.cpp).
//
// A connect runs these, in this order:
//  1. Db::open picks a server (openFrom), and Db::connectTo (both in dbconnection.cpp) sets the
//     handle's time-outs and calls applyTlsOptions
//     (dbconnection.cpp), which calls restrictSignInMethods below: our sign-in steps are
//     registered, the first of them is made the one every sign-in starts with, and the connector
//     is limited to it and kAccountMethod. At a TLS level applyTlsOptions then sets the
//     connector's TLS options (enforcement, the authority, the names).
//  2. connectServer (tlslink.cpp) calls signIn below: local files off, the layer's own socket
//     wait, the connect's bound, then mysql_real_connect, with a stand-in name at a TLS level.
//  3. Inside it, after the server's greeting, the connector runs our first step (signInStep in
//     tlslink.cpp): at a TLS level it refuses a greeting without TLS, hands the connector the
//     account to send under TLS, and refuses a switch to any method but kAccountMethod. A switch
//     the connector takes on another road reaches a step of ours named for the method, which
//     refuses it too. Either records the method it refused for the connect under way.
//  4. Back in signIn: the account must have been handed over and the link must be encrypted;
//     then the database is chosen.
//  5. A connect that failed is told by connectServer: as a server that ran out the bound, or
//     through explainTlsRefusal (tlsrefusal.cpp), which is given the refused method as signIn
//     recorded it.
//  6. Db::connectTo reads the node's cluster state and sets the session.
// The load program and the benchmark run steps 1 to 5 themselves: applyTlsOptions, then
// connectServer.

#include "common/db.h"

#include <QByteArray>

namespace counsel {

// The connector's words for the two ways a link offers no TLS: the server's greeting offers none
// (refused before the account is sent), or the link came up without it all the same.
constexpr auto kServerOffersNoTls = "TLS/SSL error: the server offers no TLS";
constexpr auto kLinkWithoutTls = "TLS/SSL error: the link came up without TLS";
// A greeting without plugin sign-in: the account is never handed to the connector for it.
constexpr auto kGreetingWithoutMethods = "TLS/SSL error: the server's greeting offers no sign-in methods";

// The one method install.md makes accounts with (IDENTIFIED BY): it sends a hash answer to the
// server's nonce, never the password.
constexpr auto kAccountMethod = "mysql_native_password";
// The method a switch request of the single byte 0xFE asks for: MariaDB 3.23's, whose answer is
// a hash of the password that takes little to reverse.
constexpr auto kOldMethod = "mysql_old_password";

// Whether `method` is one of those that hand the server the password itself (clear text,
// dialog, the SHA-256 methods): the one list the steps that refuse them are made from.
bool handsOverThePassword(const QByteArray& method);

// Registers the sign-in steps on `mysql` and lets it, at every level, sign in only through our
// first step and then kAccountMethod; a server that asks for another is refused before the
// password leaves, and one without TLS at a TLS level before the account's name does. Throws
// DbError when the steps cannot be set up or the connector cannot be limited.
void restrictSignInMethods(st_mysql* mysql);

// How signIn ended: signed in, or not with the connector's error on the handle; and the method
// the server asked for that a step of ours refused on the way (empty when none was).
struct SignInResult {
    bool signedIn = false;
    QByteArray refusedMethod;
};

// Connects and signs in as connectServer does, without explaining a refusal. At a level other
// than off the account reaches the connector only once the link is encrypted, and the database
// is chosen after that.
SignInResult signIn(st_mysql* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
                    unsigned long clientFlags);

} // namespace counsel
