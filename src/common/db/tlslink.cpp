#include "tlslink.h"

#include "dbhandles.h"
#include "tlsrefusal.h"

#include <errmsg.h>
#include <mysql/plugin_auth.h>

#include <mutex>

// A TLS level is kept by the link that was made, not by the connector's options: with
// MYSQL_OPT_SSL_ENFORCE alone, Connector/C 3.3 talks plain text to a server whose greeting offers
// no TLS, and refuses only when it also compares the certificate's names. Two checks close that:
// the connector signs in through a step of ours that sees the server's greeting first and
// refuses a server without TLS before the account's name or password leaves this machine, and
// the link that came up is asked for its cipher before any statement goes out.

namespace counsel {

namespace {

constexpr auto kGuardName = "counsel_tls_only";

// An authentication step as mysql/client_plugin.h lays it out (MYSQL_CLIENT_AUTHENTICATION_PLUGIN,
// its interface 0x0100, the header, then the step): Debian's libmariadb-dev leaves out a header
// that one includes (ma_compress.h), so it cannot be included itself.
constexpr int kAuthenticationStep = 2;
constexpr unsigned int kAuthenticationInterface = 0x0100;
struct AuthenticationStep {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

// The first step of signing in when a TLS level is set. It runs after the connector has read the
// server's greeting and before it has sent anything. A server that offers TLS is answered by the
// connector as usual: TLS first, then the account's name under it, and this step names no
// password method of its own, so the server asks for its account's method, which the connector
// then runs over the encrypted link (one round trip more per connect).
int refuseWithoutTls(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql)
{
    if (!(mysql->server_capabilities & CLIENT_SSL)) {
        SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000", kServerOffersNoTls);
        return CR_ERROR;
    }
    unsigned char* answer = nullptr;
    // Sends the account's name over TLS and reads the server's answer: the request to switch
    // to the account's own method (the connector carries on with it), a refusal, or consent.
    return vio->read_packet(vio, &answer) < 0 ? CR_ERROR : CR_OK_HANDSHAKE_COMPLETE;
}

AuthenticationStep tlsOnlyStep = {
    kAuthenticationStep,
    kAuthenticationInterface,
    kGuardName,
    "counsel",
    "Refuses a server that offers no TLS before the account is sent",
    {1, 0, 0},
    "LGPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    refuseWithoutTls,
};

} // namespace

void refusePlainServers(MYSQL* mysql)
{
    static std::once_flag registered;
    std::call_once(registered, [mysql] {
        mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&tlsOnlyStep));
    });
    // Without the step the promise would not hold: the connection is not made at all.
    if (!mysql_client_find_plugin(mysql, kGuardName, kAuthenticationStep))
        throw DbError(QStringLiteral("HY000"), CR_SSL_CONNECTION_ERROR,
                      QStringLiteral("The check that the database server offers TLS could not be set up: %1")
                          .arg(QString::fromUtf8(mysql_error(mysql))),
                      QStringLiteral("connect"));
    mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, kGuardName);
}

void connectServer(st_mysql* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
                   unsigned long clientFlags)
{
    const QByteArray host = server.host.toUtf8();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    const QByteArray database = settings.database.toUtf8();
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), unsigned(server.port), nullptr,
                            clientFlags)) {
        const DbError error = explainTlsRefusal(connectionError(mysql, QStringLiteral("connect")), server, settings);
        if (error.nativeError() == 0)
            throw DbError(QStringLiteral("08001"), 0, error.text(), QStringLiteral("connect"));
        throw error;
    }
    // Whatever the connector did on the way, the link must be encrypted before the first statement.
    if (settings.tls != DbTls::Off && !mysql_get_ssl_cipher(mysql))
        throw explainTlsRefusal(DbError(QStringLiteral("HY000"), CR_SSL_CONNECTION_ERROR,
                                        QString::fromLatin1(kLinkWithoutTls), QStringLiteral("connect")),
                                server, settings);
}

} // namespace counsel
