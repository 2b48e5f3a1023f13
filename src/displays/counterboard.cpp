/*
 * Runs the counter seating board, which only reads through its own BoardReaderThread and draws the
 * answers on the GUI thread. Its timers ask without waiting: ask() emits counterAsked with a new
 * ticket, and counterAnswered accepts only the ticket in m_awaited, so at most one queued read is
 * out at a time. checkQueue and Display_Counters instead wait for their answer and drop any queued
 * read still out. Every answer ends in counterDone, which either hands a failure to BoardOutage
 * and arms the one-shot retry with its pause, or applies the settings, counters and head and then
 * clears the outage. stopAll sets m_closed, which every entry point checks before reading or
 * drawing.
 */
#include "counterboard.h"

#include "common/db.h"
#include "common/flexgrid.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace counsel {

namespace {

// The period of the regular head check while the link is up.
constexpr int kCheckMs = 5000;
const QColor kFixedColour(0xE0, 0xE0, 0xE0);
const QColor kMarkColour(0x00, 0xFF, 0x00);

} // namespace

frmdisplay2::frmdisplay2(const FormContext& context, QWidget* parent)
    : QDialog(parent)
    , m_terminal(context.terminal)
    , m_reading(context.settings.connection)
    , m_outage(this)
{
    setObjectName(QStringLiteral("frmdisplay2"));
    setWindowTitle(QStringLiteral("Sitting Arrangement for Seat Selection . . ."));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("QDialog#frmdisplay2 { background-color: #e0e0e0; }"));
    resize(1136, 730);
    setWindowState(Qt::WindowMaximized);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("lblheader"));
    m_header->setAlignment(Qt::AlignCenter);
    m_header->setWordWrap(true);
    QFont headerFont(QStringLiteral("Liberation Sans"));
    headerFont.setPointSizeF(18);
    headerFont.setBold(true);
    m_header->setFont(headerFont);
    m_header->setStyleSheet(QStringLiteral("background-color: #e0e0e0; color: black;"));
    m_grid = new FlexGrid(this);
    m_grid->setObjectName(QStringLiteral("MSF"));
    m_grid->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: black; background-color: white; }"));
    QFont gridFont(QStringLiteral("Liberation Sans"));
    gridFont.setPointSizeF(15.75);
    m_grid->setFont(gridFont);
    m_grid->setFixedRows(1);
    m_grid->setWallDisplay();
    m_grid->setRowCount(2);
    m_grid->setColumnCount(2);
    m_header->setGeometry(6, 22, 1130, 27);
    m_grid->setGeometry(6, 58, 1130, 665);
    // An outage covers the header line, above the counters, which stay in view.
    m_outage.place(m_header->geometry());

    m_timer = new QTimer(this);
    m_timer->setInterval(kCheckMs);
    // The regular check and the retry both lead to askQueue, so a try after an outage is the same
    // head check as a normal tick.
    connect(m_timer, &QTimer::timeout, this, &frmdisplay2::askQueue);
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &frmdisplay2::askQueue);
    m_stall = new QTimer(this);
    m_stall->setSingleShot(true);
    m_stall->setInterval(BoardOutage::kStallMs);
    connect(m_stall, &QTimer::timeout, this, &frmdisplay2::readStalled);

    BoardReader* reader = m_reading.reader();
    connect(this, &frmdisplay2::counterAsked, reader, &BoardReader::askCounter, Qt::QueuedConnection);
    connect(reader, &BoardReader::counterRead, this, &frmdisplay2::counterAnswered, Qt::QueuedConnection);
    // The header and the layout come with the settings, read as the board opens.
    ask(false);
}

frmdisplay2::~frmdisplay2()
{
    stopAll();
}

void frmdisplay2::stopAll()
{
    m_closed = true;
    // A read still out is not waited for: it ends on the reader's thread, unanswered.
    m_reading.retire();
    // With no ticket awaited, a late answer from the retired reader can never match and is
    // dropped.
    m_awaited = 0;
    m_timer->stop();
    m_retry->stop();
    m_stall->stop();
}

void frmdisplay2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_closed)
        return;
    // A board shown while down resumes with the outage's pause, not the regular period: after
    // three failures that is 4 s, and the retry starts at 4000 ms.
    if (m_outage.isDown())
        m_retry->start(m_outage.retrySeconds() * 1000);
    else
        m_timer->start();
}

void frmdisplay2::closeEvent(QCloseEvent* event)
{
    stopAll();
    QDialog::closeEvent(event);
    // The board stands alone in its hall: closing it ends the client.
    QCoreApplication::quit();
}

CounterAsk frmdisplay2::counterAsk(bool head, bool counters) const
{
    CounterAsk ask;
    // The settings are asked for on every read until one answer has brought them.
    ask.settings = !m_settingsRead;
    ask.subCode = m_terminal.subCode;
    ask.counType = m_terminal.counType;
    ask.place = m_terminal.compPlace;
    // The reader compares this with the head it reads, to decide whether the counters must be read
    // again.
    ask.shownHead = m_lastNextId;
    ask.head = head;
    ask.counters = counters;
    return ask;
}

void frmdisplay2::ask(bool head)
{
    // A tick that comes while a read is out is dropped rather than queued, so a stalled server
    // never gathers a backlog of reads.
    if (m_closed || m_awaited != 0)
        return;
    // Tickets start at 1, so an m_awaited of 0 always means that no read is out.
    m_awaited = ++m_lastTicket;
    m_stall->start();
    emit counterAsked(m_awaited, counterAsk(head, false));
}

void frmdisplay2::counterAnswered(quint64 ticket, const CounterPicture& picture)
{
    // An answer the board no longer waits for (it closed, or read for itself meanwhile) is
    // dropped.
    if (m_closed || ticket != m_awaited)
        return;
    m_awaited = 0;
    m_stall->stop();
    m_session = picture.outcome.session;
    counterDone(picture);
}

void frmdisplay2::readStalled()
{
    // The stall only counts while a read is still out; an answer that came just before the timer
    // fired stopped it already.
    if (!m_closed && m_awaited != 0)
        m_outage.stalled();
}

void frmdisplay2::checkQueue()
{
    if (m_closed)
        return;
    // The queued read still out is let go of: its answer arrives with a ticket that no longer
    // matches 0 and is dropped.
    m_awaited = 0;
    m_stall->stop();
    const CounterAsk ask = counterAsk(true, false);
    const CounterPicture picture = m_reading.wait([&ask](BoardReader& reader) { return reader.readCounter(ask); });
    m_session = picture.outcome.session;
    counterDone(picture);
}

void frmdisplay2::counterDone(const CounterPicture& picture)
{
    if (picture.outcome.failed()) {
        // The regular check waits while the link is down; the retry's pause grows instead.
        const int pause = m_outage.failed(picture.outcome.failure);
        m_timer->stop();
        // A hidden board arms no retry; showEvent starts it with the same pause once the board
        // shows.
        if (isVisible())
            m_retry->start(pause * 1000);
        return;
    }
    if (picture.settingsRead) {
        if (picture.settings) {
            m_header->setText(picture.settings->header);
            // A settings row that asks for fewer rows or counters than the minimum is raised to
            // it, so the grid never shrinks below its fixed layout.
            m_rows = std::max(kMinimumRows, picture.settings->rows);
            m_counters = std::max(kMinimumCounters, picture.settings->counters);
        }
        // Set even when the settings row is missing, so the settings are not asked for again; the
        // header and the layout keep their defaults.
        m_settingsRead = true;
    }
    // Nobody waits any more: the counters are emptied once, so that the ranks just seated are
    // not left up as called to the counters.
    if (picture.counters)
        showCounters(*picture.counters);
    if (picture.headRead)
        m_lastNextId = picture.head;
    // Taken before recovered(): a stall alone clears the line but leaves the regular check
    // running, while a real outage stopped it, and so only that case restarts it.
    const bool wasDown = m_outage.isDown();
    if (m_outage.isShown())
        m_outage.recovered();
    if (wasDown && isVisible())
        m_timer->start();
}

void frmdisplay2::Display_Counters()
{
    if (m_closed)
        return;
    // Works like checkQueue, but asks for the counters whatever the head is.
    m_awaited = 0;
    m_stall->stop();
    const CounterAsk ask = counterAsk(false, true);
    const CounterPicture picture = m_reading.wait([&ask](BoardReader& reader) { return reader.readCounter(ask); });
    m_session = picture.outcome.session;
    counterDone(picture);
}

void frmdisplay2::showCounters(const CounterRanks& counters)
{
    m_grid->clearSpans();
    m_grid->clear();
    // One row of counter names, one of captions, then m_rows rows of ranks.
    m_grid->setRowCount(m_rows + 2);
    m_grid->setColumnCount(m_counters);
    QFont bold = m_grid->font();
    bold.setBold(true);
    bold.setPointSizeF(20);
    // The columns share the grid's width.
    const int width = (m_grid->width() - 4) / m_counters;
    for (int c = 0; c < m_counters; ++c) {
        m_grid->setTextMatrix(0, c, QStringLiteral("Counter %1").arg(c + 1));
        m_grid->setCellFont(0, c, bold);
        m_grid->setCellBackground(0, c, kFixedColour);
        m_grid->setCellAlignment(0, c, Qt::AlignCenter);
        m_grid->setColumnWidth(c, width);
    }
    m_grid->setRowHeight(0, 47);
    QFont caption = bold;
    caption.setPointSizeF(15);
    QFont rank = bold;
    rank.setPointSizeF(30);
    // Only the first five columns get a caption and ranks, however many counters there are; column
    // k pairs the last digits k and (k+5)%10, so column 5 reads "5 & 0".
    for (int k = 1; k <= 5; ++k) {
        m_grid->setTextMatrix(1, k - 1, QStringLiteral("Rank ends with %1 & %2").arg(k).arg((k + 5) % 10));
        m_grid->setCellFont(1, k - 1, caption);
        m_grid->setCellBackground(1, k - 1, kFixedColour);
        m_grid->setCellAlignment(1, k - 1, Qt::AlignCenter);
        const QStringList& ranks = counters.ranks[size_t(k - 1)];
        for (int r = 0; r < ranks.size(); ++r) {
            m_grid->setTextMatrix(r + 2, k - 1, ranks[r]);
            m_grid->setCellFont(r + 2, k - 1, rank);
            m_grid->setCellAlignment(r + 2, k - 1, Qt::AlignCenter);
        }
    }
    for (int r = 2; r <= 6; ++r)
        m_grid->setRowHeight(r, 113);
    // The mark goes on the first rank of the marked column, and only when that column has any
    // rank.
    if (counters.ranks[size_t(counters.marked)].isEmpty())
        return;
    m_grid->setTextMatrix(2, counters.marked, m_grid->textMatrix(2, counters.marked));
    m_grid->setCellBackground(2, counters.marked, kMarkColour);
}

} // namespace counsel
