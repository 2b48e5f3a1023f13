#include "mdimainmenu.h"

#include "common/sharedcontext.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMdiArea>
#include <QStatusBar>
#include <QTimer>

namespace counsel {

MdiMainMenu::MdiMainMenu(QWidget* parent)
    : QMainWindow(parent)
    , m_mdiArea(new QMdiArea(this))
    , m_clock(new QTimer(this))
{
    setObjectName(QStringLiteral("MdiMainMenu"));
    m_mdiArea->setBackground(Qt::white);
    setCentralWidget(m_mdiArea);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    for (int i = 0; i < 6; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        bar->addWidget(m_panels[i], i == 5 ? 1 : 0);
    }
    connect(m_clock, &QTimer::timeout, this, &MdiMainMenu::refreshClock);

    // The splash shows the busy pointer until the main window has loaded.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

QLabel* MdiMainMenu::panel(int number) const
{
    return number >= 1 && number <= 6 ? m_panels[number - 1] : nullptr;
}

void MdiMainMenu::setPanelText(int number, const QString& text)
{
    if (QLabel* p = panel(number))
        p->setText(text);
}

void MdiMainMenu::startClock()
{
    refreshClock();
    m_clock->start(1000);
}

void MdiMainMenu::refreshClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    setPanelText(1, now.toString(kDateFormat));
    setPanelText(2, now.toString(QStringLiteral("hh:mm AP")));
}

} // namespace counsel
