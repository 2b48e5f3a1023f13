#include "tlslink.h"

#include "dbhandles.h"
#include "tlsrefusal.h"

#include <errmsg.h>
#include <mysql/plugin_auth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

// A TLS level is kept by the link that was made, not by the connector's options: with
// MYSQL_OPT_SSL_ENFORCE alone, Connector/C 3.3 talks plain text to a server whose greeting offers
// no TLS, and refuses only when it also compares the certificate's names. Three things close that:
// - the connector is given no account at all: it connects with a stand-in name, no password and
//   no database, so that whatever road a greeting sends it down (a greeting without plugin
//   sign-in skips straight to the native method, with no step of ours in between), nothing of
//   the account can go out in plain text;
// - it signs in through a step of ours that sees the server's greeting first, refuses a server
//   without TLS, and only then hands the connector the account, which it sends under TLS;
// - the link that came up is asked for its cipher before the database is chosen or any
//   statement goes out.
// At every level the connector runs only the sign-in method the office's accounts are made with:
// a method that hands the server the password itself (clear text, dialog, the SHA-256 methods)
// is never run, whichever road the server's switch request takes; nor is the old method of
// MariaDB 3.23 (mysql_old_password), which a server asks for with a switch request of one byte.
// Whatever a server sends or withholds, a connect ends within its bound (SignInBound): a greeting
// sent a byte at a time, a TLS handshake never answered and silence after the greeting all end it
// as a server that did not finish signing in. No connection sends a local file to a server that
// asks for one (LOAD DATA LOCAL): the layer's handler takes every such request and refuses it.

namespace counsel {

namespace {

constexpr auto kGuardName = "counsel_tls_only";
// The name the connector holds until the link is encrypted; a server that takes it signs in nobody.
constexpr auto kStandInUser = "counsel-tls-first";

// The methods that hand the server the password itself (clear text, dialog; the two SHA-256
// methods send it whole over TLS, or encrypted to a key the server holds). Each is taken by a
// step of ours of the same name that refuses it, so that the connector never loads its own from
// disk, whatever road a switch request takes; its own check of the allowed methods, behind this,
// names the method from a buffer it has reused by then.
constexpr const char* kPasswordMethods[] = {"mysql_clear_password", "dialog", "sha256_password",
                                            "caching_sha2_password"};

// The connect under way on this thread: its level, at a TLS level the account for the step to
// hand over under TLS, and the method a step of ours refused on the way, if any.
struct PendingAccount {
    MYSQL* mysql = nullptr;
    bool tlsFirst = true;
    QByteArray user;
    QByteArray password;
    bool handedOver = false;
    QByteArray refusedMethod;
};
thread_local PendingAccount* t_pending = nullptr;

// Ends the sign-in of `mysql` at a switch request to `method`, which this client does not run,
// and keeps the method for the words of the refusal.
int refuseMethod(MYSQL* mysql, const QByteArray& method)
{
    const QByteArray text = "Authentication plugin '" + method + "' is not among the methods this client runs";
    SET_CLIENT_ERROR(mysql, CR_PLUGIN_NOT_ALLOWED, "HY000", text.constData());
    if (t_pending && t_pending->mysql == mysql)
        t_pending->refusedMethod = method;
    // The switch request is still in the connector's buffer; anything but a switch request ends
    // the sign-in with the error above.
    if (mysql->net.read_pos)
        mysql->net.read_pos[0] = 255;
    return CR_ERROR;
}

void replaceText(char*& field, const QByteArray& value)
{
    // The connector allocated it with strdup and frees it with free at mysql_close.
    char* copy = strdup(value.constData());
    if (!copy)
        return;
    std::free(field);
    field = copy;
}

// An authentication step as mysql/client_plugin.h lays it out (MYSQL_CLIENT_AUTHENTICATION_PLUGIN,
// its interface 0x0100, the header, then the step): Debian's libmariadb-dev leaves out a header
// that one includes (ma_compress.h), so it cannot be included itself.
constexpr int kAuthenticationStep = 2;
constexpr unsigned int kAuthenticationInterface = 0x0100;
struct AuthenticationStep {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

// The first step of signing in, at every level. It runs after the connector has read the
// server's greeting and before it has sent anything. At a TLS level a server that offers no TLS
// is refused; one that offers it is answered by the connector as usual: TLS first, then the
// account's name under it. This step names no password method of its own, so the server asks
// for its account's method (one round trip more per connect), and the step lets the connector
// go on only with the method the office's accounts use.
int signInStep(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql)
{
    // From here on the connector may start TLS, whose handshake reads block in the socket.
    SocketWait::sliceSignInReads(mysql_get_socket(mysql));
    PendingAccount* pending = t_pending && t_pending->mysql == mysql ? t_pending : nullptr;
    // A connect made some other way keeps the strict rule.
    const bool tlsFirst = !pending || pending->tlsFirst;
    if (tlsFirst && !(mysql->server_capabilities & CLIENT_SSL)) {
        SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000", kServerOffersNoTls);
        return CR_ERROR;
    }
    // The connector starts TLS before it writes the first packet, which carries the name.
    if (pending && pending->tlsFirst && !pending->handedOver) {
        replaceText(mysql->user, pending->user);
        replaceText(mysql->passwd, pending->password);
        pending->handedOver = true;
    }
    unsigned char* answer = nullptr;
    // Sends the account's name and reads the server's answer: the request to switch to the
    // account's own method, a refusal, or consent.
    if (vio->read_packet(vio, &answer) >= 0)
        return CR_OK_HANDSHAKE_COMPLETE;
    // A switch request is left in the connector's buffer. The connector would carry on with any
    // method it names; only the accounts' own goes on. Its own check of the allowed methods
    // stays behind this one, but names the method from a buffer it has reused by then.
    const unsigned char* request = mysql->net.read_pos;
    if (request && request[0] == 254) {
        // A request of the one byte 0xFE (the connector ends every packet it reads with a zero)
        // names no method: it asks for the old one, with the greeting's nonce.
        const QByteArray named = QByteArray(reinterpret_cast<const char*>(request + 1)).left(64);
        const QByteArray method = named.isEmpty() ? QByteArray(kOldMethod) : named;
        if (method != kAccountMethod)
            return refuseMethod(mysql, method);
    }
    return CR_ERROR;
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
    signInStep,
};

// The local-file handler of every connection: it opens no file.
int refuseLocalFile(void**, const char*, void*)
{
    return 1;
}

int refuseLocalFileRead(void*, char*, unsigned int)
{
    return -1;
}

void refuseLocalFileEnd(void*) {}

int refuseLocalFileError(void*, char* message, unsigned int length)
{
    if (message && length > 0)
        std::snprintf(message, length, "%s", DbError::kLocalFileRefused);
    return CR_UNKNOWN_ERROR;
}

template<size_t Index>
int refusePasswordMethod(MYSQL_PLUGIN_VIO*, MYSQL* mysql)
{
    return refuseMethod(mysql, kPasswordMethods[Index]);
}

AuthenticationStep refusedStep(size_t index, int (*refuse)(MYSQL_PLUGIN_VIO*, MYSQL*))
{
    return {kAuthenticationStep,
            kAuthenticationInterface,
            kPasswordMethods[index],
            "counsel",
            "Refused: it hands the server the password",
            {1, 0, 0},
            "LGPL",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            refuse};
}

AuthenticationStep refusedSteps[] = {refusedStep(0, refusePasswordMethod<0>), refusedStep(1, refusePasswordMethod<1>),
                                     refusedStep(2, refusePasswordMethod<2>), refusedStep(3, refusePasswordMethod<3>)};
static_assert(std::size(refusedSteps) == std::size(kPasswordMethods));

// Registers the steps above with the connector, once for the process, and makes the first of
// them the one every sign-in of `mysql` starts with.
void registerSignInSteps(MYSQL* mysql)
{
    static std::once_flag registered;
    std::call_once(registered, [mysql] {
        mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&tlsOnlyStep));
        for (AuthenticationStep& step : refusedSteps)
            mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&step));
    });
    // Without the steps the promises would not hold: the connection is not made at all.
    bool ours = mysql_client_find_plugin(mysql, kGuardName, kAuthenticationStep)
        == reinterpret_cast<st_mysql_client_plugin*>(&tlsOnlyStep);
    for (AuthenticationStep& step : refusedSteps)
        ours = ours && mysql_client_find_plugin(mysql, step.name, kAuthenticationStep)
                == reinterpret_cast<st_mysql_client_plugin*>(&step);
    if (!ours)
        throw DbError(QStringLiteral("HY000"), CR_SSL_CONNECTION_ERROR,
                      QStringLiteral("The checks of the database server's TLS and sign-in method could not be set up: %1")
                          .arg(QString::fromUtf8(mysql_error(mysql))),
                      QStringLiteral("connect"));
    mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, kGuardName);
}

} // namespace

bool handsOverThePassword(const QByteArray& method)
{
    return std::any_of(std::begin(kPasswordMethods), std::end(kPasswordMethods),
                       [&](const char* listed) { return method == listed; });
}

void restrictSignInMethods(MYSQL* mysql)
{
    registerSignInSteps(mysql);
    const QByteArray methods = QByteArray(kGuardName) + ',' + kAccountMethod;
    if (mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, methods.constData()) != 0)
        throw DbError(QStringLiteral("HY000"), CR_PLUGIN_NOT_ALLOWED,
                      QStringLiteral("The database connector cannot be limited to the sign-in method of the office's "
                                     "accounts (%1)")
                          .arg(QLatin1String(kAccountMethod)),
                      QStringLiteral("connect"));
}

SignInResult signIn(MYSQL* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
                    unsigned long clientFlags)
{
    // Set here, where every connect passes: a server that answers a statement with a request
    // for a local file gets none, and every wait of the connector goes through the layer's,
    // which keeps the bound below.
    // The connector's own handler would read and send any file a lying server names (LOAD DATA
    // LOCAL). Every such request is handed to the layer's handler instead, which opens no file,
    // sends the server an empty one and fails the statement in the layer's own words
    // (DbError::isLocalFileRequest), so that the office can tell what the server asked for.
    const unsigned int localFilesToTheHandler = 1;
    mysql_set_local_infile_handler(mysql, refuseLocalFile, refuseLocalFileRead, refuseLocalFileEnd,
                                   refuseLocalFileError, nullptr);
    // Without the layer's handler in place the request would reach the connector's own: the
    // connection is not made at all.
    if (mysql->options.local_infile_init != refuseLocalFile || mysql->options.local_infile_read != refuseLocalFileRead)
        throw DbError(QStringLiteral("HY000"), CR_UNKNOWN_ERROR,
                      QStringLiteral("The refusal of a server's request for a local file could not be set up"),
                      QStringLiteral("connect"));
    mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &localFilesToTheHandler);
    mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT, &waitForSocket);
    // A connect made inside another (Db::connectTo's) keeps that one's bound.
    const SignInBound bound(mysql, nullptr, std::chrono::seconds(std::max(1, settings.connectTimeoutSeconds)));
    const QByteArray host = server.host.toUtf8();
    const QByteArray database = settings.database.toUtf8();
    if (settings.tls == DbTls::Off) {
        const QByteArray user = settings.user.toUtf8();
        const QByteArray password = settings.password.toUtf8();
        PendingAccount plain{mysql, false, {}, {}, false, {}};
        t_pending = &plain;
        struct Forget {
            ~Forget() { t_pending = nullptr; }
        } forget;
        const bool signedIn = mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                                                 database.isEmpty() ? nullptr : database.constData(),
                                                 unsigned(server.port), nullptr, clientFlags)
            != nullptr;
        return {signedIn, plain.refusedMethod};
    }
    PendingAccount account{mysql, true, settings.user.toUtf8(), settings.password.toUtf8(), false, {}};
    t_pending = &account;
    struct Forget {
        ~Forget() { t_pending = nullptr; }
    } forget;
    if (!mysql_real_connect(mysql, host.constData(), kStandInUser, "", nullptr, unsigned(server.port), nullptr,
                            clientFlags)) {
        // A server that refused the stand-in never saw the account: it is told as what its
        // greeting lacked, not as refusing an account. Over TLS a certificate refused, or a
        // method, is told as it is.
        const unsigned long offered = mysql->server_capabilities;
        const unsigned int number = mysql_errno(mysql);
        if (!account.handedOver && offered) {
            if (!(offered & CLIENT_SSL))
                SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000", kServerOffersNoTls);
            else if (!(offered & CLIENT_PLUGIN_AUTH) && number != CR_SSL_CONNECTION_ERROR
                     && number != CR_PLUGIN_NOT_ALLOWED)
                SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000", kGreetingWithoutMethods);
        }
        return {false, account.refusedMethod};
    }
    // Signed in without the step having handed the account over: whatever the server took, it
    // was not this account. A greeting without plugin sign-in leads there; every server of the
    // office offers it.
    if (!account.handedOver) {
        SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000",
                         (mysql->server_capabilities & CLIENT_SSL) ? kGreetingWithoutMethods : kServerOffersNoTls);
        return {false, account.refusedMethod};
    }
    if (!mysql_get_ssl_cipher(mysql)) {
        SET_CLIENT_ERROR(mysql, CR_SSL_CONNECTION_ERROR, "HY000", kLinkWithoutTls);
        return {false, account.refusedMethod};
    }
    // The choice of the database is the last step of the connect, in its bound: the connector
    // has set the socket's own (long) time-out again by now, in which a TLS read would block
    // before it ever comes to the layer's wait.
    SocketWait::sliceSignInReads(mysql_get_socket(mysql));
    return {database.isEmpty() || mysql_select_db(mysql, database.constData()) == 0, account.refusedMethod};
}

void connectServer(st_mysql* mysql, const ConnectionSettings::Endpoint& server, const ConnectionSettings& settings,
                   unsigned long clientFlags)
{
    const SignInBound bound(mysql, nullptr, std::chrono::seconds(std::max(1, settings.connectTimeoutSeconds)));
    const SignInResult result = signIn(mysql, server, settings, clientFlags);
    if (!result.signedIn) {
        // Whatever the connector made of it (a lost link, a TLS error, a read that timed out),
        // a server that ran out the bound is told as not answering in time.
        if (SignInBound::ranOut())
            throw signInRanOut(server, SignInBound::current().value_or(std::chrono::seconds(0)));
        const DbError error = explainTlsRefusal(connectionError(mysql, QStringLiteral("connect")),
                                                result.refusedMethod, server, settings);
        if (error.nativeError() == 0)
            throw DbError(QStringLiteral("08001"), 0, error.text(), QStringLiteral("connect"));
        throw error;
    }
    // Whatever the connector did on the way, the link must be encrypted before the first statement.
    if (settings.tls != DbTls::Off && !mysql_get_ssl_cipher(mysql))
        throw explainTlsRefusal(DbError(QStringLiteral("HY000"), CR_SSL_CONNECTION_ERROR,
                                        QString::fromLatin1(kLinkWithoutTls), QStringLiteral("connect")),
                                {}, server, settings);
}

} // namespace counsel
