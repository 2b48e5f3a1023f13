#include "httpsstandin.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QProcess>
#include <QSslSocket>

namespace counsel::test {

std::optional<Credentials> makeSelfSigned(const QString& folder, const QString& name)
{
    const Credentials made{folder + QLatin1Char('/') + name + QStringLiteral(".crt"),
                           folder + QLatin1Char('/') + name + QStringLiteral(".key")};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), made.key, QStringLiteral("-out"), made.certificate});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return made;
}

HttpsStandIn::HttpsStandIn(const Credentials& credentials) : HttpsStandIn(credentials.certificate, credentials.key) {}

HttpsStandIn::HttpsStandIn(const QString& certificatePath, const QString& keyPath)
{
    const auto certificates = QSslCertificate::fromPath(certificatePath);
    if (!certificates.isEmpty())
        m_certificate = certificates.first();
    QFile keyFile(keyPath);
    if (keyFile.open(QIODevice::ReadOnly))
        m_key = QSslKey(&keyFile, QSsl::Rsa);
    m_lifetime.setSingleShot(true);
    QObject::connect(&m_lifetime, &QTimer::timeout, this, &QTcpServer::close);
}

bool HttpsStandIn::start()
{
    if (m_certificate.isNull() || m_key.isNull() || !listen(QHostAddress::LocalHost, 0))
        return false;
    m_lifetime.start(std::chrono::seconds(60));
    return true;
}

QString HttpsStandIn::address() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

void HttpsStandIn::incomingConnection(qintptr descriptor)
{
    ++connections;
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    QObject::connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    socket->startServerEncryption();
}

void HttpsStandIn::serve(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = buffer.left(end);
    buffer.clear();
    const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
    methods.append(line.value(0));
    targets.append(line.value(1));
    heads.append(head);
    Seen request{line.value(0), line.value(1)};
    if (const QCursor* cursor = QGuiApplication::overrideCursor())
        request.cursorShape = cursor->shape();
    seen.append(request);
    if (onRequest)
        onRequest();

    if (!m_routes.isEmpty()) {
        const QByteArray path = request.target.split('?').first();
        const Route route = m_routes.value(path, Route{404, "not here", Kind::Answer});
        if (route.kind == Kind::Stall)
            return;
        write(socket, route.status, route.body, route.body.size() + (route.kind == Kind::CutShort ? 1000 : 0));
        return;
    }
    if (reply.stall) {
        m_held.append(socket);
        return;
    }
    answer(socket);
}

void HttpsStandIn::answer(QSslSocket* socket)
{
    write(socket, reply.status, reply.body, reply.body.size());
}

void HttpsStandIn::write(QSslSocket* socket, int status, const QByteArray& body, qsizetype declared)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: "
                  + QByteArray::number(declared) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

void HttpsStandIn::release()
{
    const QList<QPointer<QSslSocket>> held = std::exchange(m_held, {});
    for (const QPointer<QSslSocket>& socket : held) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            answer(socket);
    }
}

int HttpsStandIn::held() const
{
    int count = 0;
    for (const QPointer<QSslSocket>& socket : m_held)
        count += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return count;
}

QByteArray HttpsStandIn::header(int index, const QByteArray& name) const
{
    const QList<QByteArray> lines = heads.value(index).split('\n');
    for (const QByteArray& raw : lines.mid(1)) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace counsel::test
