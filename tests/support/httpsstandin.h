#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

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
// every request with one reply, or holds it until `release` (a peer that is slow) or for ever,
// and records what it was asked, request line and header lines alike.
class HttpsStandIn : public QTcpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        bool stall = false; // hold the request until release()
    };

    explicit HttpsStandIn(const Credentials& credentials);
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

    // The value of a header of request `index` (case-insensitive name); empty when absent.
    QByteArray header(int index, const QByteArray& name) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QSslSocket* socket);
    void answer(QSslSocket* socket);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<QPointer<QSslSocket>> m_held;
};

} // namespace counsel::test
