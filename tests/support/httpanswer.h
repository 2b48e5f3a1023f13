#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace counsel::test {

// One request to a test's own HTTP server, its answer waited for at most `deadlineMs`.
struct HttpAnswer {
    bool finished = false;
    int status = 0;
    QByteArray body;
};

// GET, or POST with `post` when it is not null.
inline HttpAnswer httpAnswer(QNetworkAccessManager& net, const QNetworkRequest& request, int deadlineMs,
                             const QByteArray& post = {})
{
    QNetworkReply* reply = post.isNull() ? net.get(request) : net.post(request, post);
    QEventLoop loop;
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpAnswer answer;
    answer.finished = reply->isFinished();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

} // namespace counsel::test
