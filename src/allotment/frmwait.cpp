#include "frmwait.h"

#include "common/childform.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "common/unlessrunning.h"

#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace counsel {

namespace {

constexpr QColor kStatusColour(128, 0, 0);
constexpr QColor kTurnColour(0, 255, 0);
constexpr QColor kWaitColour(0, 0, 255);
constexpr QColor kWaitText(255, 255, 255);

// The box sits in a panel that carries a style sheet, and under a style sheet the box's palette
// is never painted: its colours are set in a style sheet of its own.
void setBoxColours(QLineEdit* box, const QColor& back, const QColor& text)
{
    box->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: none; }")
                           .arg(back.name(), text.name()));
}

// Ranks are compared as the numbers they denote ("0042" is 42); a rank that is no number
// compares as its text.
bool sameRank(const QString& own, const QString& head)
{
    bool ownNumber = false;
    bool headNumber = false;
    const double a = own.trimmed().toDouble(&ownNumber);
    const double b = head.trimmed().toDouble(&headNumber);
    if (ownNumber && headNumber)
        return a == b;
    return own.trimmed() == head.trimmed();
}

} // namespace

frmwait::frmwait(const FormContext& context, QWidget* parent)
    : QDialog(parent)
    , m_queue(context.db)
    , m_subCode(context.terminal.subCode)
    , m_counType(context.terminal.counType)
{
    setObjectName(QStringLiteral("frmwait"));
    setWindowTitle(QStringLiteral("Please wait . . ."));
    // No close button: the wait ends by the candidate's turn or by Exit.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFixedSize(px(5025), px(2790));
    setFont(formFont());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kFormColour);
    setPalette(p);

    auto* frame = addPanel(this, QStringLiteral("Frame1"), QRect(0, 0, width(), height()));

    m_status = new QLabel(frame);
    m_status->setObjectName(QStringLiteral("lbstatus"));
    m_status->setGeometry(px(210), px(270), px(4455), px(1095));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: none; }")
                                .arg(kStatusColour.name()));

    m_rank = new QLineEdit(frame);
    m_rank->setObjectName(QStringLiteral("txtrank"));
    m_rank->setGeometry(px(210), px(1380), px(4455), px(465));
    m_rank->setFrame(false);
    m_rank->setAlignment(Qt::AlignCenter);
    m_rank->setReadOnly(true);
    m_rank->setFocusPolicy(Qt::NoFocus);
    setBoxColours(m_rank, kFrameColour, m_rankText);

    m_exit = addButton(frame, 0, QStringLiteral("E&xit"), twipsRect(1470, 2040, 1935, 435));
    m_exit->setAutoDefault(false);
    connect(m_exit, &QPushButton::clicked, this, &frmwait::exitPressed);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &frmwait::check);
    m_timer->start();
    m_started.start();
}

void frmwait::setIntervals(int checkMs, int pauseMs)
{
    m_timer->setInterval(checkMs);
    m_pauseMs = pauseMs;
}

void frmwait::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
    }
    m_started.restart();
}

void frmwait::keyPressEvent(QKeyEvent* event)
{
    // No key ends the wait; Esc would otherwise reject the dialog.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void frmwait::closeEvent(QCloseEvent* event)
{
    // The window manager's close is no way out of the queue: only the turn or Exit end it.
    if (!m_finished) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmwait::check()
{
    if (!m_finished)
        runUnlessRunning(this, m_checking, [this] { runCheck(); });
}

void frmwait::runCheck()
{
    QPointer<frmwait> self(this);
    try {
        if (m_tag.isEmpty())
            return;
        const QString ownRank = m_tag.split(QLatin1Char('*')).value(0);
        showElapsed();
        const std::optional<QueueHead> head = m_queue.head(m_subCode, m_counType);
        if (!head) {
            // Nobody qualifies, this candidate included (held, suspended or allotted
            // meanwhile): asking every second would bury Exit under the same box. Once the
            // operator has read it the wait ends as Exit ends it.
            Messages::critical(this, QStringLiteral("Error in seat allotment"));
            if (self)
                exitPressed();
            return;
        }
        if (sameRank(ownRank, head->rank)) {
            m_rank->setVisible(true);
            // The text keeps the colour the last wait gave it.
            setBoxColours(m_rank, kTurnColour, m_rankText);
            m_rank->setText(QStringLiteral("Select your seat"));
            if (!pause())
                return;
            m_rank->setVisible(false);
            if (!pause())
                return;
            m_rank->setVisible(true);
            if (!pause())
                return;
            finish(true);
            return;
        }
        m_status->setText(QStringLiteral("Please wait...\nSeat selection is in progress\nat ")
                          + ProperCase(head->regPlace));
        m_rank->setText(QStringLiteral("Rank : ") + head->rank);
        m_rank->setVisible(false);
        if (!pause())
            return;
        m_rank->setVisible(true);
        m_rankText = kWaitText;
        setBoxColours(m_rank, kWaitColour, m_rankText);
    } catch (const std::exception& error) {
        if (self && !m_finished)
            ErrorBox(this, error);
    }
}

bool frmwait::pause()
{
    QPointer<frmwait> self(this);
    QEventLoop loop;
    QTimer::singleShot(m_pauseMs, &loop, &QEventLoop::quit);
    loop.exec();
    return self && !m_finished;
}

void frmwait::showElapsed()
{
    // Elapsed time, not the clock, so a wait across midnight keeps counting.
    const qint64 seconds = m_started.elapsed() / 1000;
    setWindowTitle(QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void frmwait::exitPressed()
{
    if (m_finished)
        return;
    if (onExit)
        onExit();
    finish(false);
}

void frmwait::finish(bool released)
{
    m_finished = true;
    m_released = released;
    m_timer->stop();
    if (released)
        accept();
    else
        reject();
}

} // namespace counsel
