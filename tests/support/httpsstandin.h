#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <optional>

class QSslSocket;

namespace counsel::test {

// A certificate and its key, made for 127.0.0.1 by the openssl program.
struct Credentials {
    QString certificate;
    QString key;
};
// A self-signed certificate for 127.0.0.1 in `folder`, its files named after `name`; none when
// openssl could not make it.
std::optional<Credentials> makeSelfSigned(const QString& folder, const QString& name = QStringLiteral("standin"));

// An HTTPS server on 127.0.0.1 standing in for a peer (the ERP, the update server): it answers
// every request with one reply, or from a table of paths (404 for the rest) once a route is
// set; a request may be held until `release` (a peer that is slow) or for ever, or answered
// with a body cut short. It records what it was asked, request line and header lines alike.
// It runs on the test's thread, so it is served by the very event loop in which the client
// waits, and it closes itself after a minute if a test forgets it.
class HttpsStandIn : public QTcpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        bool stall = false; // hold the request until release()
    };
    enum class Kind { Answer, Stall, CutShort };
    struct Route {
        int status = 200;
        QByteArray body;
        Kind kind = Kind::Answer;
    };
    struct Seen {
        QByteArray method;
        QByteArray target;
        int cursorShape = -1; // the override pointer while the request arrived; -1: none
    };

    explicit HttpsStandIn(const Credentials& credentials);
    HttpsStandIn(const QString& certificatePath, const QString& keyPath);
    // Answers requests for `path` (the target without its query) with `answer`.
    void route(const QByteArray& path, Route answer) { m_routes.insert(path, answer); }
    bool start();
    QString address() const;

    // Answers every held request with `reply` as it stands now.
    void release();
    // Requests received and not yet answered.
    int held() const;

    Reply reply;
    QList<QByteArray> methods;
    QList<QByteArray> targets;
    QList<QByteArray> heads; // each request's header lines, as received
    QList<Seen> seen;
    std::function<void()> onRequest;
    int connections = 0;

    // The value of a header of request `index` (case-insensitive name); empty when absent.
    QByteArray header(int index, const QByteArray& name) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QSslSocket* socket);
    void answer(QSslSocket* socket);
    void write(QSslSocket* socket, int status, const QByteArray& body, qsizetype declared);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<QPointer<QSslSocket>> m_held;
    QHash<QByteArray, Route> m_routes;
    QTimer m_lifetime;
};

} // namespace counsel::test
