#include "tlsrefusal.h"

#include "dbhandles.h"
#include "tlslink.h"

#include <errmsg.h>

#include <algorithm>
#include <iterator>

namespace counsel {

namespace {

// The connector's words for a certificate whose chain does not lead to the authority it was
// given (the server sends its authority along, or only its own certificate).
constexpr const char* kForeignAuthority[] = {
    "self-signed certificate",          "self signed certificate",
    "unable to get local issuer certificate", "unable to get issuer certificate",
    "unable to verify the first certificate", "certificate verify failed",
};
// The connector's words for a certificate that does not name the address it was reached by.
constexpr auto kOtherName = "Validation of SSL server certificate failed";

bool saysAny(const QString& text, const auto& phrases)
{
    return std::any_of(std::begin(phrases), std::end(phrases),
                       [&](const char* phrase) { return text.contains(QLatin1String(phrase), Qt::CaseInsensitive); });
}

// Whether `server` takes this account over TLS (any certificate): then a plain terminal was
// refused for want of TLS, not for its password.
bool takesTheAccountOverTls(const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings)
{
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        return false;
    const unsigned int seconds = unsigned(std::max(1, settings.connectTimeoutSeconds));
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    const my_bool enforce = 1;
    const my_bool noNameCheck = 0;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &noNameCheck);
    // Over TLS or not at all: a server that offers none does not see the account again.
    try {
        restrictSignInMethods(mysql);
    } catch (const DbError&) {
        mysql_close(mysql);
        return false;
    }
    ConnectionSettings overTls = settings;
    overTls.tls = DbTls::Required;
    overTls.database.clear();
    const bool taken = signIn(mysql, server, overTls, 0).signedIn;
    mysql_close(mysql);
    return taken;
}

} // namespace

DbError explainTlsRefusal(const DbError& error, const QByteArray& refusedMethod,
                          const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings)
{
    const auto told = [&](const QString& text) {
        return DbError(error.sqlState(), error.nativeError(), text, QStringLiteral("connect"));
    };
    const bool verifies = settings.tls == DbTls::VerifyCa || settings.tls == DbTls::VerifyIdentity;
    if (error.nativeError() == CR_PLUGIN_NOT_ALLOWED || error.nativeError() == CR_AUTH_PLUGIN_CANNOT_LOAD) {
        // Only a server that stands in for the office's, or one set up by hand, asks for these.
        const bool readable = handsOverThePassword(refusedMethod);
        const bool old = refusedMethod == kOldMethod;
        const QString method = QString::fromUtf8(refusedMethod);
        // No step of ours refused it: the connector's own check did, where the server's greeting
        // offered no methods, and its words may name another method than the one asked for.
        if (refusedMethod.isEmpty() || refusedMethod == kAccountMethod)
            return told(QStringLiteral("The database server %1 was refused: it asked this PC to sign in in a way this "
                                       "client does not run, and the office's accounts sign in with "
                                       "mysql_native_password only; the password was not sent. If the server's "
                                       "accounts are made as install.md says, something between this PC and the "
                                       "server stands in for it: tell the office. (%2)")
                            .arg(server.name(), error.text()));
        return told(QStringLiteral("The database server %1 was refused: it asked this PC to sign in with %2, %3, and "
                                   "the office's accounts sign in with mysql_native_password only; the password was "
                                   "not sent. Make the account as install.md says (IDENTIFIED BY); if it is made so, "
                                   "something between this PC and the server stands in for it: tell the office. (%4)")
                        .arg(server.name(),
                             old ? QStringLiteral("the old sign-in method of MariaDB 3.23 (%1)").arg(method) : method,
                             readable ? QStringLiteral("which hands the server the password itself")
                             : old    ? QStringLiteral("which would hand it a weak hash of the password")
                                      : QStringLiteral("a method none of the office's accounts use"),
                             error.text()));
    }
    if (error.isTlsRefused() && error.text() == QLatin1String(kGreetingWithoutMethods))
        return told(QStringLiteral("The database server %1 was refused: its greeting offers no sign-in methods, which "
                                   "every server of the office offers, and database/tls %2 hands the account over "
                                   "only through them; the account was not sent to it. Something between this PC and "
                                   "the server changed the greeting: tell the office. (%3)")
                        .arg(server.name(), tlsName(settings.tls), error.text()));
    if (error.isTlsRefused()) {
        // Either the server has no TLS set up, or something between the two took it out of its
        // greeting: told the same, since a terminal cannot tell them apart.
        const bool beforeTheAccount = error.text() == QLatin1String(kServerOffersNoTls);
        if (beforeTheAccount || error.text() == QLatin1String(kLinkWithoutTls))
            return told(QStringLiteral("The database server %1 was refused: it offered no TLS, and database/tls %2 "
                                       "talks to a server over TLS only; %3. Give the server TLS as install.md's "
                                       "section \"TLS between the terminals and the server\" says (have_ssl must "
                                       "read YES there); if it has TLS, something between this PC and the server "
                                       "took it out: tell the office. (%4)")
                            .arg(server.name(), tlsName(settings.tls),
                                 beforeTheAccount ? QStringLiteral("the account was not sent to it")
                                                  : QStringLiteral("nothing was run on the link"),
                                 error.text()));
        if (settings.tls == DbTls::VerifyIdentity && error.text().contains(QLatin1String(kOtherName)))
            return told(QStringLiteral("The database server %1 was refused: its certificate does not name %2, the "
                                       "address database/server gives, and database/tls verify-identity compares "
                                       "them. Write in database/server a name or address the certificate lists, or "
                                       "set database/tls to verify-ca, which checks the authority and compares no "
                                       "names. (%3)")
                            .arg(server.name(), server.host, error.text()));
        if (verifies && saysAny(error.text(), kForeignAuthority))
            return told(QStringLiteral("The database server %1 was refused: its certificate is not signed by the "
                                       "certificate authority in database/ca (%2), which database/tls %3 checks. Put "
                                       "in database/ca the file of the authority that signed the server's "
                                       "certificate (the office's ca.pem). (%4)")
                            .arg(server.name(), settings.ca, tlsName(settings.tls), error.text()));
        return told(QStringLiteral("The database server %1 was refused: its TLS link could not be set up as "
                                   "database/tls %2 asks (%3)")
                        .arg(server.name(), tlsName(settings.tls), error.text()));
    }
    // A server that requires TLS answers a plain terminal in the words of a wrong password.
    if (error.isLoginRefused() && settings.tls == DbTls::Off && takesTheAccountOverTls(server, settings))
        return told(QStringLiteral("%1 (database server %2: it requires TLS and database/tls is off. Set database/tls "
                                   "to verify-ca and database/ca to the file of the office's certificate authority, "
                                   "ca.pem.)")
                        .arg(error.text(), server.name()));
    return error;
}

} // namespace counsel
