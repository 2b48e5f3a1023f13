#include "common/http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include "common/transactionguard.h"

namespace counsel {

namespace {

// One exchange at a time for the whole process, whichever terminal or form asks: the waiting
// loop of one request runs every other handler of the client, and a second request started from
// one of them would finish first while the first caller waits for both.
bool exchangeUnderWay = false;

// Qt's error texts quote the address, whose query or user part may carry a secret.
QString withoutSecrets(QString text, const QUrl& url)
{
    const QString shown = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty())
            text.replace(form, shown);
    }
    return text;
}

const QByteArray kFormContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

Http::Result run(const QByteArray& verb, const QUrl& url, std::chrono::milliseconds timeout,
                 const QByteArray& contentType = kFormContentType, const QObject* cancelWith = nullptr)
{
    assertNoOpenTransaction("a network request");
    Http::Result result;
    // A handler run by the waiting loop below must not start a second exchange: the first
    // caller would then wait for both, in the wrong order.
    if (exchangeUnderWay) {
        result.error = QStringLiteral("Another network request is still running.");
        return result;
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        result.error = QStringLiteral("Not an http or https address.");
        return result;
    }
    exchangeUnderWay = true;
    const auto done = qScopeGuard([] { exchangeUnderWay = false; });

    // A manager per request: no connection or TLS session outlives the exchange, so a trust
    // change applies to the very next request.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    if (verb == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = verb == "POST" ? manager.post(request, QByteArray()) : manager.get(request);
    bool abortedHere = false;
    bool cancelled = false;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (cancelWith) {
            QObject::connect(cancelWith, &QObject::destroyed, &loop, [&] {
                cancelled = true;
                loop.quit();
            });
        }
        loop.exec();
        // The loop also returns at once while the application is ending.
        if (!reply->isFinished()) {
            abortedHere = true;
            reply->abort();
        }
    }

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        result.body = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError && result.status >= 200 && result.status < 300) {
        result.ok = true;
    } else if (error == QNetworkReply::InsecureRedirectError) {
        result.error = QStringLiteral("The server redirected the request to an address that is not secure.");
    } else if (abortedHere && cancelled) {
        result.error = QStringLiteral("The request was cancelled because its form was closed.");
    } else if (abortedHere) {
        result.error = QStringLiteral("The request was cancelled because the client is ending.");
    } else if (result.status != 0) {
        result.error = QStringLiteral("The server answered with status %1.").arg(result.status);
    } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Nothing here aborts the reply, so a cancel is the transfer timeout.
        result.error = QStringLiteral("The server did not answer within %1 seconds.")
                           .arg(QString::number(static_cast<double>(timeout.count()) / 1000.0));
    } else {
        result.error = withoutSecrets(reply->errorString(), url);
    }
    delete reply;
    return result;
}

} // namespace

Http::Result Http::get(const QUrl& url, std::chrono::milliseconds timeout)
{
    return run("GET", url, timeout);
}

Http::Result Http::post(const QUrl& url, std::chrono::milliseconds timeout)
{
    return run("POST", url, timeout);
}

Http::Result Http::post(const QUrl& url, std::chrono::milliseconds timeout, const QByteArray& contentType,
                        const QObject* cancelWith)
{
    return run("POST", url, timeout, contentType, cancelWith);
}

QUrl Http::withQuery(const QUrl& base, const QList<QPair<QString, QString>>& items)
{
    // QUrlQuery alone leaves "+" as it is (read as a blank by most servers) and takes "%xx"
    // in a value as an escape; encoding first makes every character reach the server as typed.
    QUrl url(base);
    QUrlQuery query(url);
    for (const auto& [key, value] : items)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

bool Http::addTrustedCertificates(const QString& pemPath)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    // Until a list is set Qt loads the system's roots on demand; setting one ends that, so
    // the system's roots are listed explicitly to keep them trusted.
    if (authorities.isEmpty())
        authorities = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : certificates) {
        if (!authorities.contains(certificate))
            authorities.append(certificate);
    }
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

} // namespace counsel
