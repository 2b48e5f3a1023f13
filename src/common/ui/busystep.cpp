#include "common/busystep.h"

#include "common/db.h"
#include "common/windowwait.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>

namespace counsel {

namespace {

const char* const kBusyProperty = "counselBusyStep";

} // namespace

BusyStep::BusyStep(QWidget* form) : m_form(form)
{
    if (!form)
        return;
    form->setProperty(kBusyProperty, form->property(kBusyProperty).toInt() + 1);
    m_token = new QObject(form);
    // Every widget that takes input goes dark; the ones already disabled stay as the form set
    // them, so the end of the step gives back exactly what it took.
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isEnabled() && !child->isWindow()) {
            child->setEnabled(false);
            m_disabled.append(child);
        }
    }
    auto* wait = new QLabel(waitText(0), form);
    wait->setObjectName(QStringLiteral("busyWait"));
    wait->setAlignment(Qt::AlignCenter);
    wait->setStyleSheet(QStringLiteral("QLabel { background-color: #FFFFC0; color: #000080; border: 1px solid #000080;"
                                       " font-weight: bold; padding: 6px; }"));
    wait->adjustSize();
    wait->resize(std::max(wait->width(), 220), wait->height());
    wait->move((form->width() - wait->width()) / 2, (form->height() - wait->height()) / 2);
    wait->show();
    wait->raise();
    m_wait = wait;
    form->installEventFilter(this);
    m_clock.start();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &BusyStep::tick);
    m_timer->start();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

BusyStep::~BusyStep()
{
    delete m_token.data();
    delete m_wait.data();
    if (!m_form)
        return;
    m_form->removeEventFilter(this);
    for (const QPointer<QWidget>& child : m_disabled) {
        if (child)
            child->setEnabled(true);
    }
    m_form->setProperty(kBusyProperty, std::max(0, m_form->property(kBusyProperty).toInt() - 1));
}

bool BusyStep::isBusy(const QWidget* form)
{
    return form && form->property(kBusyProperty).toInt() > 0;
}

QString BusyStep::waitText(qint64 seconds)
{
    return QStringLiteral("Please wait... %1 s").arg(seconds);
}

void BusyStep::tick()
{
    if (m_wait)
        m_wait->setText(waitText(m_clock.elapsed() / 1000));
}

bool BusyStep::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_form && event->type() == QEvent::Close) {
        // The step ends with the form: whatever it waits for is cancelled, nothing is applied.
        m_cancelled = true;
        delete m_token.data();
    }
    return QObject::eventFilter(watched, event);
}

DatabaseWaitDisplay::DatabaseWaitDisplay(Db& db, QStatusBar* bar) : m_db(db), m_bar(bar)
{
    m_db.setWaitObserver({[this](std::chrono::milliseconds waited) { waiting(waited.count()); },
                          [this] { answered(); },
                          // A wait of the client's own (the keep-alive's ping) is shown to nobody;
                          // the window draws through it.
                          [this] {
                              if (m_bar && QThread::currentThread() == m_bar->thread())
                                  WindowWait::answerKeepingInput();
                          }});
}

DatabaseWaitDisplay::~DatabaseWaitDisplay()
{
    m_db.setWaitObserver({});
    answered();
}

QString DatabaseWaitDisplay::waitText(qint64 seconds)
{
    return QStringLiteral("Waiting for the database server... %1 s").arg(seconds);
}

void DatabaseWaitDisplay::waiting(qint64 milliseconds)
{
    // Only the thread that draws may touch the bar and the pointer.
    if (!m_bar || QThread::currentThread() != m_bar->thread())
        return;
    if (!m_pointer) {
        m_pointer = true;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    const qint64 seconds = milliseconds / 1000;
    if (seconds >= 1 && seconds != m_shownSeconds) {
        m_shownSeconds = seconds;
        m_bar->showMessage(waitText(seconds));
    }
    // The window goes on drawing and answering; what the operator types meanwhile is dropped.
    WindowWait::answer();
}

void DatabaseWaitDisplay::answered()
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    if (m_pointer) {
        // What the operator gave since the last tick of the wait goes the same way, before
        // the operation acts on its answer. A wait that ended in a failure goes on to a box,
        // which keeps such input from its window itself; nothing runs while the failure unwinds.
        if (std::uncaught_exceptions() == 0)
            WindowWait::answer();
        m_pointer = false;
        QGuiApplication::restoreOverrideCursor();
    }
    if (m_shownSeconds >= 0) {
        m_shownSeconds = -1;
        if (m_bar) {
            m_bar->clearMessage();
            m_bar->repaint();
        }
    }
}

} // namespace counsel
