#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QObject;

#include <chrono>

namespace counsel {

// Requests to the ERP and the update server. One request runs at a time; the caller waits in
// a local event loop, so the windows keep repainting and timers keep ticking meanwhile (and
// may run other handlers: callers check that their form still exists afterwards).
// Certificates are always verified, redirects never go from https to http, and a transfer
// that stalls for longer than the timeout fails.
class Http {
public:
    struct Result {
        bool ok = false;   // the exchange completed and the server answered with a 2xx status
        int status = 0;    // the HTTP status; 0 when no answer arrived
        QByteArray body;
        QString error;     // empty when ok; never holds the query or user part of the address
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    static Result get(const QUrl& url, std::chrono::milliseconds timeout = kDefaultTimeout);
    // A POST without a body: the ERP takes its values in the query.
    static Result post(const QUrl& url, std::chrono::milliseconds timeout = kDefaultTimeout);
    // A POST without a body that names its content type (the ERP checks "application/json").
    // When `cancelWith` is destroyed while the request runs (its form closed), the request is
    // aborted and the result says it was cancelled.
    static Result post(const QUrl& url, std::chrono::milliseconds timeout, const QByteArray& contentType,
                       const QObject* cancelWith = nullptr);

    // Appends the items to base's query. Keys and values are taken as plain text and every
    // reserved character ("&", "=", "+", "%", "#", ...) is percent-encoded, so a value can
    // never be read by the server as a second item or as a blank.
    static QUrl withQuery(const QUrl& base, const QList<QPair<QString, QString>>& items);

    // Trusts the CA certificates of a PEM file beside the system's ones, for every later
    // request: an installation may run its servers with certificates from its own private CA.
    // False when the file holds no certificate.
    static bool addTrustedCertificates(const QString& pemPath);
};

} // namespace counsel
