#include "application.h"

#include "common/messages.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QThread>
#include <QTimer>

namespace counsel {

namespace {

QString iconName(Messages::Icon icon)
{
    switch (icon) {
    case Messages::Icon::Information: return QStringLiteral("information");
    case Messages::Icon::Warning: return QStringLiteral("warning");
    case Messages::Icon::Critical: return QStringLiteral("critical");
    case Messages::Icon::Question: return QStringLiteral("question");
    case Messages::Icon::None: break;
    }
    return QStringLiteral("none");
}

// Unattended runs answer every box the way that commits to nothing: OK, No, Cancel.
void answerUnattended(const QString& logPath)
{
    Messages::setHandler([logPath](QWidget*, const Messages::Request& request) {
        QFile log(logPath);
        if (log.open(QIODevice::Append | QIODevice::Text)) {
            QString text = request.text;
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            const QString title = request.title.isEmpty() ? Messages::applicationTitle() : request.title;
            log.write((iconName(request.icon) + QLatin1Char('\t') + title + QLatin1Char('\t') + text + QLatin1Char('\n'))
                          .toUtf8());
        }
        Messages::Reply reply;
        if (request.isInput)
            reply.answer = Messages::Answer::Cancel;
        else if (request.buttons == Messages::Buttons::YesNo)
            reply.answer = Messages::Answer::No;
        return reply;
    });
}

} // namespace

void configureApplication()
{
    QApplication::setApplicationName(QStringLiteral("counsel"));
    // No display name: the toolkit would append it to every window and box title, and the
    // titles are part of what operators read.
    QApplication::setQuitOnLastWindowClosed(false);
    // Windows without an icon of their own would carry the toolkit's logo.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    QApplication::setWindowIcon(QIcon(blank));

    if (qEnvironmentVariableIsSet(kMessageLogVariable))
        answerUnattended(qEnvironmentVariable(kMessageLogVariable));
}

void EndClient(int code)
{
    // An end requested while no event loop runs (a window processing events while it is being
    // shown) would be forgotten when the loop starts; carry it out from the loop instead.
    if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(0, qApp, [code] { EndClient(code); });
        return;
    }
    QCoreApplication::exit(code);
}

} // namespace counsel
