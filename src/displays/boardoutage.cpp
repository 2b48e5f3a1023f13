#include "boardoutage.h"

#include "common/db.h"
#include "common/errorbox.h"

#include <QFont>
#include <QLabel>
#include <QRect>

#include <algorithm>

namespace counsel {

int BoardOutage::retrySeconds(int failures)
{
    // Doubling from one second; the shift is bounded so that a long outage cannot overflow it.
    const int doubled = 1 << std::clamp(failures - 1, 0, 5);
    return std::min(kLongestRetrySeconds, doubled);
}

QString BoardOutage::lineText(const std::exception& error)
{
    if (dynamic_cast<const ConnectionRetryFailed*>(&error))
        return kNetworkMessage;
    if (const auto* db = dynamic_cast<const DbError*>(&error); db && db->isConnectionLost())
        return kNetworkMessage;
    return errorDescription(error) + QLatin1Char(' ') + QString::number(errorNumber(error));
}

BoardOutage::BoardOutage(QWidget* board)
    : m_line(new QLabel(board))
{
    m_line->setObjectName(QStringLiteral("outageLine"));
    m_line->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(14);
    font.setBold(true);
    m_line->setFont(font);
    // Red on white reads from the back of a hall, and stands apart from every colour the boards
    // use for their own lines.
    m_line->setStyleSheet(QStringLiteral("background-color: #ffffff; color: #ff0000; border: 2px solid #ff0000;"));
    m_line->hide();
}

int BoardOutage::failed(const std::exception& error)
{
    return failed(lineText(error));
}

int BoardOutage::failed(const QString& line)
{
    ++m_failures;
    m_stalled = false;
    m_line->setText(line);
    m_line->show();
    m_line->raise();
    return retrySeconds();
}

void BoardOutage::stalled()
{
    m_stalled = true;
    if (m_failures > 0)
        return;
    m_line->setText(kNetworkMessage);
    m_line->show();
    m_line->raise();
}

void BoardOutage::recovered()
{
    m_failures = 0;
    m_stalled = false;
    m_line->hide();
}

void BoardOutage::place(const QRect& geometry)
{
    m_line->setGeometry(geometry);
}

} // namespace counsel
