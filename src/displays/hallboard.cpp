/*
 * Drives a hall screen with two loops that share one reader: the seat loop, stepped by the
 * single-shot m_stepTimer, and the 100-ms panel tick for the last allotment and the Next list.
 * Only one read is out at a time: m_waiting says what is awaited and m_awaited holds its ticket,
 * and a step due meanwhile is held in m_stepDue until the panels answer. Answers pass through
 * takeAnswer into panelsDone or seatsDone, which report failures and recoveries to BoardOutage.
 * While the link is down the panel tick stays silent, and each step tries the panels first and
 * then the seats. The edition chooses between college blocks and pages by college or branch, the
 * latter followed by notices, and nothing reads before the first showing.
 */
#include "hallboard.h"

#include "common/db.h"
#include "common/flexgrid.h"
#include "common/folderpath.h"
#include "common/helpers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace counsel {

namespace {

// Most rows of seats that showPage puts on one page.
constexpr int kPageRows = 16;
// Rows of waiting candidates asked for when the edition has a Next list; otherwise only one row,
// for the Next panel.
constexpr int kNextListRows = 16;
constexpr int kPopUpMs = 4000;
// After the Next list is rebuilt, panel reads wait this long so that the new list stays in view.
constexpr int kNextListHoldMs = 2000;
// With kScrollStep the message moves 3 pixels every 10 ms.
constexpr int kScrollMs = 10;
constexpr int kScrollStep = 3; // 50 twips
// The loop never turns faster than this, whatever the settings row says: a board that read
// the database without a pause would take the server from every counter.
constexpr int kShortestPauseSeconds = 1;
constexpr int kMargin = 17;       // 250 twips
constexpr int kLabelHeight = 27;  // 405 twips
constexpr int kNextListGap = 7;   // 100 twips

QString colour(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// For example, sheet(white) gives "background-color: #ffffff; color: #000000;", and border adds a
// black one-pixel frame.
QString sheet(const QColor& back, const QColor& text = QColor(0, 0, 0), bool border = false)
{
    return QStringLiteral("background-color: %1; color: %2;%3")
        .arg(colour(back), colour(text), border ? QStringLiteral(" border: 1px solid black;") : QString());
}

QFont boardFont(const QString& family, double size, bool bold = false)
{
    // Arial, Arial Narrow and Calibri are swapped for the metric-compatible Liberation and Carlito
    // fonts; any other family is used as given.
    QFont font(family == QLatin1String("Arial")          ? QStringLiteral("Liberation Sans")
               : family == QLatin1String("Arial Narrow") ? QStringLiteral("Liberation Sans Narrow")
               : family == QLatin1String("Calibri")      ? QStringLiteral("Carlito")
                                                         : family);
    font.setPointSizeF(size);
    font.setBold(bold);
    return font;
}

} // namespace

HallBoard::HallBoard(const FormContext& context, int number, QWidget* parent)
    : QDialog(parent)
    , m_edition(*boardEdition(number))
    , m_terminal(context.terminal)
    , m_reading(context.settings.connection)
    , m_outage(this)
{
    setObjectName(m_edition.name);
    setWindowTitle(m_edition.caption);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("QDialog#%1 { background-color: %2; }").arg(m_edition.name, colour(m_edition.back)));
    setFont(boardFont(QStringLiteral("Calibri"), 14.25, true));
    resize(1280, 1024);
    setWindowState(Qt::WindowMaximized);
    // The controls must exist before layoutBoard places them, and both come before any timer can
    // draw.
    buildControls();
    layoutBoard();

    m_stepTimer = new QTimer(this);
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &HallBoard::step);
    m_panelTimer = new QTimer(this);
    // The tick only asks; panelTick itself enforces the real period of panel reads.
    m_panelTimer->setInterval(100);
    connect(m_panelTimer, &QTimer::timeout, this, &HallBoard::panelTick);
    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setInterval(kScrollMs);
    connect(m_scrollTimer, &QTimer::timeout, this, &HallBoard::scrollMessage);
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(BoardOutage::kStallMs);
    connect(m_stallTimer, &QTimer::timeout, this, &HallBoard::readStalled);

    BoardReader* reader = m_reading.reader();
    // Both ways are queued, so the board asks and draws on its own thread while the reader reads
    // on its own.
    connect(this, &HallBoard::panelsAsked, reader, &BoardReader::askPanels, Qt::QueuedConnection);
    connect(this, &HallBoard::seatsAsked, reader, &BoardReader::askSeats, Qt::QueuedConnection);
    connect(reader, &BoardReader::panelsRead, this, &HallBoard::panelsAnswered, Qt::QueuedConnection);
    connect(reader, &BoardReader::seatsRead, this, &HallBoard::seatsAnswered, Qt::QueuedConnection);
}

HallBoard::~HallBoard()
{
    stopAll();
}

void HallBoard::buildControls()
{
    const bool paged = m_edition.grid != BoardEdition::Grid::CollegeBlocks;
    m_grid = new FlexGrid(this);
    m_grid->setObjectName(QStringLiteral("MSF"));
    m_grid->setFont(boardFont(QStringLiteral("Calibri"), paged ? 14.25 : 13));
    m_grid->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: black; background-color: white; }"));
    m_grid->setFixedRows(1);
    // A hall screen is not scrolled: the columns are laid out to the grid's width.
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setWallDisplay();

    // A paged board has one header over the grid; a block board has three labels: 0 and 1 over the
    // blocks, and 2 over the two leading columns (placeBlockLabels).
    if (paged) {
        m_header = new QLabel(this);
        m_header->setObjectName(QStringLiteral("lblheader"));
        m_header->setAlignment(Qt::AlignCenter);
        m_header->setFont(boardFont(QStringLiteral("Calibri"), 15.75, true));
        m_header->setStyleSheet(sheet(QColor(0xE0, 0xE0, 0xE0), QColor(0, 0, 0), true));
    } else {
        for (int i = 0; i < 3; ++i) {
            auto* label = new QLabel(this);
            label->setObjectName(QStringLiteral("lbcoll(%1)").arg(i));
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(sheet(QColor(0xE0, 0xE0, 0xE0), QColor(0, 0, 0), true));
            m_blockLabels[size_t(i)] = label;
        }
        if (m_edition.blocks < 2)
            m_blockLabels[1]->hide();
    }

    m_nextHeader = new QLabel(QStringLiteral("Next"), this);
    m_nextHeader->setObjectName(QStringLiteral("lblheader1"));
    m_nextHeader->setAlignment(Qt::AlignCenter);
    m_nextHeader->setStyleSheet(sheet(QColor(0x3A, 0x6E, 0xA5), QColor(255, 255, 255), true));
    m_next = new FlexGrid(this);
    m_next->setObjectName(QStringLiteral("MSF1"));
    m_next->setFont(boardFont(m_edition.nextListFamily, 14.25));
    m_next->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: black; background-color: white; }"));
    m_next->setFixedRows(1);
    m_next->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_next->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_next->setWallDisplay();
    m_next->setColumnCount(1);
    m_next->setRowCount(1);
    m_nextHeader->setVisible(m_edition.nextList);
    m_next->setVisible(m_edition.nextList);

    m_notice = new QPlainTextEdit(this);
    m_notice->setObjectName(QStringLiteral("txtflash"));
    m_notice->setReadOnly(true);
    m_notice->setFont(boardFont(QStringLiteral("Arial Narrow"), 48, true));
    m_notice->hide();

    auto photo = [this](const char* name) {
        auto* box = new QLabel(this);
        box->setObjectName(QLatin1String(name));
        box->setFrameShape(QFrame::Box);
        box->setScaledContents(true);
        return box;
    };
    m_photoNext = photo("imgstphnext");
    m_photoLast = photo("imgstph");
    // Index 3 has no line: 0 to 2 belong to the last allotment and 4 to 6 to the next candidate,
    // with 2 and 4 as their centred headings.
    for (int i : {0, 1, 2, 4, 5, 6}) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QStringLiteral("txtallot(%1)").arg(i));
        line->setReadOnly(true);
        line->setFocusPolicy(Qt::NoFocus);
        const bool heading = i == 2 || i == 4;
        QFont font = boardFont(heading ? QStringLiteral("Arial") : QStringLiteral("Arial Narrow"), 12, true);
        font.setItalic(heading);
        font.setUnderline(heading);
        line->setFont(font);
        if (heading)
            line->setAlignment(Qt::AlignCenter);
        line->setStyleSheet(sheet(QColor(255, 255, 255)));
        m_allot[size_t(i)] = line;
    }

    m_messageBox = new QFrame(this);
    m_messageBox->setObjectName(QStringLiteral("Picture1"));
    m_messageBox->setStyleSheet(sheet(QColor(255, 255, 255)));
    m_message = new QLabel(QStringLiteral("."), m_messageBox);
    m_message->setObjectName(QStringLiteral("Label1"));
    m_message->setFont(boardFont(QStringLiteral("Arial"), 12, true));
    m_message->setStyleSheet(sheet(QColor(255, 255, 255)));
    m_message->adjustSize();
    m_message->move(2, 0);

    m_popUp = new QFrame(this);
    m_popUp->setObjectName(QStringLiteral("Frame(1)"));
    // The parentheses in the object name are escaped, since the selector would not match
    // "Frame(1)" otherwise.
    m_popUp->setStyleSheet(QStringLiteral("QFrame#Frame\\(1\\) { background-color: white; }"));
    auto* title = new QLabel(QStringLiteral("Seat Surrendered Details\r\n").trimmed(), m_popUp);
    title->setObjectName(QStringLiteral("Text1"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = boardFont(QStringLiteral("Calibri"), 24, true);
    titleFont.setUnderline(true);
    title->setFont(titleFont);
    title->setStyleSheet(sheet(QColor(0, 0x80, 0), QColor(255, 255, 255)));
    title->setGeometry(10, 24, 539, 43);
    m_popUpText = new QPlainTextEdit(m_popUp);
    m_popUpText->setObjectName(QStringLiteral("lbrelease"));
    m_popUpText->setReadOnly(true);
    m_popUpText->setFont(boardFont(QStringLiteral("Calibri"), 24, true));
    m_popUpText->setStyleSheet(sheet(QColor(0, 0x80, 0), QColor(255, 255, 255)));
    m_popUpText->setGeometry(10, 70, 539, 207);
    m_popUp->resize(561, 281);
    m_popUp->hide();
    // Created last and raised, so that the pop-up stands above the grid and the panels.
    m_popUp->raise();
}

void HallBoard::layoutBoard()
{
    // Worked example: width 1280 gives w = 1246 and gridWidth = round(996.8) = 997, which leaves
    // 249 for the Next list, less the gap.
    const int w = std::max(200, width() - 2 * kMargin);
    const int h = std::max(200, height() - 2 * kMargin);
    const bool paged = m_edition.grid != BoardEdition::Grid::CollegeBlocks;
    // Paged boards give their header 5% of the height; block boards use the fixed label height for
    // the block labels.
    const int top = paged ? int(std::lround(h * 0.05)) : kLabelHeight;
    const int gridWidth = int(std::lround(w * 0.8));
    const int gridHeight = int(std::lround(h * 0.7));
    const int x0 = kMargin;
    const int y0 = kMargin;
    if (m_header)
        m_header->setGeometry(x0, y0, gridWidth, top);
    m_grid->setGeometry(x0, y0 + top, gridWidth, gridHeight);
    m_notice->setGeometry(m_grid->geometry());
    // The boards of pending seats by college blocks keep a gap before the Next list.
    const int gap = !paged && !m_edition.allotted ? kNextListGap : 0;
    const int nextLeft = x0 + gridWidth + gap;
    const int nextWidth = w - gridWidth - gap;
    m_nextHeader->setGeometry(nextLeft, y0, nextWidth, top);
    m_next->setGeometry(nextLeft, y0 + top, nextWidth, gridHeight);
    m_next->setColumnWidth(0, std::max(0, nextWidth - 4));

    const int photo = int(std::lround(h * 0.17));
    const int band = y0 + top + gridHeight;
    // The three allotment lines and the message strip together fill the photo's height: h = 990
    // gives photo = round(168.3) = 168 and line = 42.
    const int line = std::max(1, int(std::lround(photo / 4.0)));
    m_photoNext->setGeometry(x0, band, photo, photo);
    m_photoLast->setGeometry(x0 + w - photo, band, photo, photo);
    const int middle = std::max(0, w - 2 * photo);
    const int half = middle / 2;
    // The next candidate's lines fill the left half and the last allotment's the right half, each
    // with its heading line first.
    const std::array<int, 3> nextLines{4, 5, 6};
    const std::array<int, 3> lastLines{2, 0, 1};
    for (int r = 0; r < 3; ++r) {
        m_allot[size_t(nextLines[size_t(r)])]->setGeometry(x0 + photo, band + r * line, half, line);
        m_allot[size_t(lastLines[size_t(r)])]->setGeometry(x0 + photo + half, band + r * line, middle - half, line);
    }
    m_messageBox->setGeometry(x0 + photo, band + 3 * line, middle, line);
    m_message->setFixedHeight(line);
    // An outage stands in the message strip, where the hall looks for news, and covers no seat
    // or candidate shown.
    m_outage.place(m_messageBox->geometry());
    // Centred across the board, a third of the way down the grid.
    m_popUp->move(x0 + w / 2 - m_popUp->width() / 2, y0 + top + gridHeight / 3);
}

void HallBoard::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutBoard();
}

void HallBoard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The loop and the timers start on the first showing only; later shows change nothing.
    if (m_started || m_closed)
        return;
    m_started = true;
    m_panelTimer->start();
    m_scrollTimer->start();
    scheduleStep(0);
}

void HallBoard::stopAll()
{
    m_closed = true;
    // A read still out is not waited for: it ends on the reader's thread, unanswered.
    m_reading.retire();
    // With nothing awaited, a read that ends after closing is dropped in takeAnswer.
    m_waiting = Waiting::None;
    if (m_stallTimer)
        m_stallTimer->stop();
    if (m_stepTimer)
        m_stepTimer->stop();
    if (m_panelTimer)
        m_panelTimer->stop();
    if (m_scrollTimer)
        m_scrollTimer->stop();
}

void HallBoard::closeEvent(QCloseEvent* event)
{
    stopAll();
    QDialog::closeEvent(event);
    // Only editions marked endsClient quit the application; the others just close.
    if (m_edition.endsClient)
        QCoreApplication::quit();
}

void HallBoard::done(int result)
{
    // Ending by accept or reject stops the loops just as closing does.
    stopAll();
    QDialog::done(result);
}

void HallBoard::scheduleStep(int seconds)
{
    // The loop runs from the board's first showing on; a read before it starts none.
    if (m_closed || !m_started)
        return;
    // A pause below zero is taken as zero; starting the single-shot timer again replaces any step
    // that was pending.
    m_stepTimer->start(std::max(0, seconds) * 1000);
}

// While the link is down the seat loop's timer is the one that tries again: it reads the panels
// first, and the seat step only when they came, so that one try is one short read; the outage
// ends only when both read.
void HallBoard::step()
{
    if (m_closed)
        return;
    if (m_waiting != Waiting::None) {
        // The step runs once the panels answer, in panelsAnswered; a seats answer clears it
        // instead.
        m_stepDue = true;
        return;
    }
    m_stepDue = false;
    if (m_outage.isDown())
        askPanels(Waiting::TryPanels);
    else
        askSeats(false);
}

std::optional<SeatsAsk> HallBoard::seatsAsk() const
{
    SeatsAsk ask;
    ask.subCode = m_terminal.subCode;
    // Block boards always ask for the page they are on; m_blockPage only grows, and the reader
    // takes it round the pages.
    if (m_edition.grid == BoardEdition::Grid::CollegeBlocks) {
        ask.read = SeatsAsk::Read::Blocks;
        ask.blockPage = m_blockPage;
        ask.blocks = size_t(std::max(1, m_edition.blocks));
        return ask;
    }
    const bool byCollege = m_edition.grid == BoardEdition::Grid::CollegePages;
    ask.byCollege = byCollege;
    Phase phase = m_phase;
    // After the last notice the next pass starts in the same step (pagedStep).
    if (phase == Phase::Notice && m_noticeIndex >= int(m_edition.notices.size()) && !m_edition.notices.isEmpty())
        phase = Phase::Start;
    if (phase == Phase::Start) {
        ask.read = SeatsAsk::Read::Pass;
        return ask;
    }
    // A notice still to show is drawn from the edition alone.
    if (phase != Phase::Pages)
        return std::nullopt;
    const size_t shownRows = byCollege ? m_pageRows.size() : m_pageCollegeRows.size();
    const size_t count = byCollege ? m_passColleges.size() : m_passGroups.size();
    // Rows left on the current page, or a pass that has run out, need no read; pagedStep works
    // from what the board holds.
    if (m_rowOffset < shownRows || m_passIndex >= count)
        return std::nullopt;
    if (byCollege) {
        ask.read = SeatsAsk::Read::College;
        ask.collegeCode = m_passColleges[m_passIndex].code;
    } else {
        ask.read = SeatsAsk::Read::Branch;
        ask.branchCode = m_passGroups[m_passIndex].branchCode;
        ask.shift = m_passGroups[m_passIndex].shift;
    }
    return ask;
}

PanelsAsk HallBoard::panelsAsk() const
{
    PanelsAsk ask;
    ask.subCode = m_terminal.subCode;
    ask.counType = m_terminal.counType;
    ask.verifiedOnly = m_edition.verifiedOnly;
    ask.waitingRows = m_edition.nextList ? kNextListRows : 1;
    // The centres are asked for until the board holds them.
    ask.centres = m_edition.nextList && !m_centres;
    ask.popUp = m_edition.popUp;
    // The candidate whose surrendered seat this edition already handled, so that the reader does
    // not look it up again.
    ask.surrenderChecked = m_surrenderChecks->value(m_edition.name);
    return ask;
}

void HallBoard::askPanels(Waiting why)
{
    m_waiting = why;
    m_awaited = ++m_lastTicket;
    // The stall timer runs alongside every queued read and stops when its answer is taken.
    m_stallTimer->start();
    emit panelsAsked(m_awaited, panelsAsk());
}

void HallBoard::askSeats(bool trying)
{
    const std::optional<SeatsAsk> ask = seatsAsk();
    if (!ask) {
        // The rest of a page or a notice: drawn from what the board holds.
        const int pause = seatsDone(SeatsPicture{});
        scheduleStep(pause);
        return;
    }
    // TrySeats marks the second half of a try made while the link was down.
    m_waiting = trying ? Waiting::TrySeats : Waiting::Seats;
    m_awaited = ++m_lastTicket;
    m_stallTimer->start();
    emit seatsAsked(m_awaited, *ask);
}

HallBoard::Waiting HallBoard::takeAnswer(quint64 ticket, qulonglong session)
{
    if (m_closed)
        return Waiting::None;
    // A stale ticket, or one from before Display_Seats cleared m_waiting.
    if (ticket != m_awaited || m_waiting == Waiting::None) {
        // A read the board stopped waiting for, because it read for itself meanwhile: the seat
        // loop goes on if nothing else keeps it going.
        if (m_waiting == Waiting::None && m_started && !m_stepTimer->isActive())
            scheduleStep(kShortestPauseSeconds);
        return Waiting::None;
    }
    const Waiting why = m_waiting;
    m_waiting = Waiting::None;
    m_awaited = 0;
    m_stallTimer->stop();
    m_session = session;
    return why;
}

void HallBoard::readStalled()
{
    if (m_closed || m_waiting == Waiting::None)
        return;
    m_outage.stalled();
}

void HallBoard::panelsAnswered(quint64 ticket, const PanelsPicture& picture)
{
    const Waiting why = takeAnswer(ticket, picture.outcome.session);
    if (why == Waiting::TryPanels) {
        // A failed try waits out the grown pause; a successful one shows the panels and reads the
        // seats at once, as part of the same try.
        if (picture.outcome.failed()) {
            scheduleStep(linkFailed(picture.outcome.failure));
            return;
        }
        showPanels(picture);
        askSeats(true);
        return;
    }
    if (why != Waiting::Panels)
        return;
    panelsDone(picture);
    // The step that came due during the refresh runs now, unless the refresh found the link down.
    if (m_stepDue && !m_outage.isDown()) {
        m_stepDue = false;
        step();
    }
}

void HallBoard::seatsAnswered(quint64 ticket, const SeatsPicture& picture)
{
    const Waiting why = takeAnswer(ticket, picture.outcome.session);
    if (why != Waiting::Seats && why != Waiting::TrySeats)
        return;
    m_stepDue = false;
    scheduleStep(seatsDone(picture));
}

int HallBoard::seatsDone(const SeatsPicture& picture)
{
    if (picture.outcome.failed()) {
        // The pass starts again from its beginning at the next try.
        m_phase = Phase::Start;
        return linkFailed(picture.outcome.failure);
    }
    const int pause = showSeats(picture);
    if (m_outage.isShown())
        linkAnswered();
    // The loop never turns faster than the floor: a delay of 0 still waits 1 s.
    return std::max(kShortestPauseSeconds, pause);
}

// A failed refresh holds the seat loop too, which then tries again after the pause; a refresh
// that finds the server again lets the loop go on at once.
void HallBoard::panelsDone(const PanelsPicture& picture)
{
    if (picture.outcome.failed()) {
        // The pending step is dropped and one is set for the outage's pause, which replaces any
        // step timer that was running.
        m_stepDue = false;
        scheduleStep(linkFailed(picture.outcome.failure));
        return;
    }
    showPanels(picture);
    const bool wasDown = m_outage.isDown();
    if (m_outage.isShown())
        linkAnswered();
    // A recovered link lets the seat loop go on at once, rather than after the outage's last
    // pause.
    if (wasDown)
        scheduleStep(0);
}

int HallBoard::Display_Seats()
{
    if (m_closed)
        return kShortestPauseSeconds;
    const std::optional<SeatsAsk> ask = seatsAsk();
    SeatsPicture picture;
    // With nothing to read, an empty picture makes seatsDone draw from held state.
    if (ask) {
        // Whatever the board's own loop has out is answered for a state this read moves on.
        m_awaited = 0;
        m_waiting = Waiting::None;
        m_stallTimer->stop();
        picture = m_reading.wait([&ask](BoardReader& reader) { return reader.readSeats(*ask); });
        m_session = picture.outcome.session;
    }
    return seatsDone(picture);
}

int HallBoard::linkFailed(const QString& line)
{
    // The grid, the panels and a notice stay as they are: the hall keeps the last picture.
    return m_outage.failed(line);
}

void HallBoard::linkAnswered()
{
    m_outage.recovered();
}

void HallBoard::setMessageText(const QString& text)
{
    m_message->setText(text);
    // Resized to its text, so scrollMessage wraps at the real width of the text.
    m_message->adjustSize();
}

void HallBoard::applyPassSettings(const std::optional<BoardSettings>& settings)
{
    if (!settings) {
        // A missing settings row keeps the refresh delay and the message; a page delay of 0
        // becomes 1 s through seatsDone's floor.
        m_pageDelay = 0;
        return;
    }
    m_refreshDelay = settings->delay;
    // Example: a delay of 0 gives 5-second pages, but notices of 2 × 0 s, which the floor lifts to
    // 1 s.
    m_pageDelay = settings->delay == 0 ? 5 : settings->delay;
    setMessageText(boardMessage(settings->message, m_terminal.year));
}

int HallBoard::showSeats(const SeatsPicture& picture)
{
    return m_edition.grid == BoardEdition::Grid::CollegeBlocks ? collegeBlocksPass(picture) : pagedStep(picture);
}

int HallBoard::collegeBlocksPass(const SeatsPicture& picture)
{
    applyPassSettings(picture.settings);
    // With no colleges, m_blockPage stays the same and the grid keeps what it showed.
    if (picture.collegeCount == 0)
        return m_refreshDelay;
    // The reader took this page of blocks; the next turn shows the next.
    ++m_blockPage;
    const size_t blocks = size_t(std::max(1, m_edition.blocks));
    BlockRules rules;
    rules.blocks = int(blocks);
    rules.codeShare = m_edition.codeShare;
    // Editions without a share function use 0.16.
    rules.blockShare = m_edition.blockShare ? m_edition.blockShare(m_terminal.counType) : 0.16;
    rules.allotted = m_edition.allotted;
    rules.headingOverride = categoryHeading(m_edition, m_terminal.counType);
    const int blockWidth = showCollegeBlocks(*m_grid, picture.seats, rules, m_grid->width() - 2 * m_grid->frameWidth());
    for (int r = 0; r < m_grid->rowCount(); ++r)
        m_grid->setRowHeight(r, 32);
    const std::array<QColor, 2> blockColours{QColor(0xC0, 0xFF, 0xC0), QColor(0xFF, 0xFF, 0xC0)};
    // Only the first two block labels take a college name and a colour, and only as many as there
    // are blocks.
    for (size_t b = 0; b < 2 && b < blocks; ++b) {
        m_blockLabels[b]->setText(b < picture.colleges.size() ? picture.colleges[b].shortName : QString());
        m_blockLabels[b]->setStyleSheet(sheet(blockColours[b], QColor(0, 0, 0), true));
    }
    placeBlockLabels(blockWidth);
    return m_edition.passPauseSeconds > 0 ? m_edition.passPauseSeconds : m_refreshDelay;
}

void HallBoard::placeBlockLabels(int blockWidth)
{
    const int x0 = m_grid->x();
    const int y0 = m_grid->y() - kLabelHeight;
    // The lead label spans the grid's first two columns, and the block labels follow it.
    const int lead = m_grid->columnWidth(0) + m_grid->columnWidth(1);
    m_blockLabels[2]->setGeometry(x0, y0, lead, kLabelHeight);
    m_blockLabels[0]->setGeometry(x0 + lead, y0, blockWidth, kLabelHeight);
    m_blockLabels[1]->setGeometry(x0 + lead + blockWidth, y0, blockWidth, kLabelHeight);
}

// Takes the seats of `picture` in the order seatsAsk() asked for them.
int HallBoard::pagedStep(const SeatsPicture& picture)
{
    const bool byCollege = m_edition.grid == BoardEdition::Grid::CollegePages;
    size_t taken = 0;
    const auto nextSeats = [&picture, &taken] {
        // Each call takes the next seat list in the order they were asked for, and gives an empty
        // one once they run out, as when drawing from held state.
        return taken < picture.seats.size() ? picture.seats[taken++] : std::vector<BoardSeat>{};
    };
    // A new pass takes its colleges or groups from this picture and starts with no page rows, so
    // the first page is loaded just below.
    if (m_phase == Phase::Start) {
        m_notice->hide();
        applyPassSettings(picture.settings);
        m_passColleges = picture.colleges;
        m_passGroups = picture.groups;
        m_passIndex = 0;
        m_pageRows.clear();
        m_pageCollegeRows.clear();
        m_rowOffset = 0;
        m_phase = Phase::Pages;
    }
    if (m_phase == Phase::Pages) {
        const size_t shownRows = byCollege ? m_pageRows.size() : m_pageCollegeRows.size();
        // Once the page's rows run out, the next college or group is loaded, or the pass ends in
        // the Notice phase.
        if (m_rowOffset >= shownRows) {
            const size_t count = byCollege ? m_passColleges.size() : m_passGroups.size();
            if (m_passIndex >= count) {
                m_phase = Phase::Notice;
                m_noticeIndex = 0;
            } else if (byCollege) {
                const BoardCollege& college = m_passColleges[m_passIndex++];
                if (const std::optional<QColor> back = collegeHeaderColour(college.code))
                    m_header->setStyleSheet(sheet(*back, QColor(0, 0, 0), true));
                m_header->setText(college.name);
                m_pageSeats = nextSeats();
                m_pageRows = branchRowsOf(m_pageSeats);
                m_rowOffset = 0;
            } else {
                const BoardSeat& group = m_passGroups[m_passIndex++];
                m_header->setText(branchPageHeader(group));
                m_pageSeats = nextSeats();
                m_pageCollegeRows = collegeRowsOf(m_pageSeats);
                m_pageCategories = categoriesOf(m_pageSeats);
                m_rowOffset = 0;
            }
        }
        if (m_phase == Phase::Pages) {
            showPage();
            return m_pageDelay;
        }
    }
    // The notices after a pass, each for twice the refresh delay.
    if (m_noticeIndex >= int(m_edition.notices.size())) {
        m_phase = Phase::Start;
        m_notice->hide();
        if (m_edition.notices.isEmpty())
            return m_edition.passPauseSeconds > 0 ? m_edition.passPauseSeconds : m_refreshDelay;
        return pagedStep(picture);
    }
    showNotice(m_noticeIndex++);
    // Each notice stands for twice the refresh delay: a delay of 4 gives 8 s.
    return 2 * m_refreshDelay;
}

void HallBoard::showPage()
{
    const bool byCollege = m_edition.grid == BoardEdition::Grid::CollegePages;
    const int width = m_grid->width() - 2 * m_grid->frameWidth();
    if (byCollege) {
        // Example: 40 rows at offset 32 gives end = 40 and a page of 8 rows; the next step then
        // sees an offset of 40 and loads the next college.
        const size_t end = std::min(m_pageRows.size(), m_rowOffset + kPageRows);
        const std::vector<BranchRow> rows(m_pageRows.begin() + long(m_rowOffset), m_pageRows.begin() + long(end));
        showCollegePage(*m_grid, m_pageSeats, rows, width);
        m_rowOffset = end;
    } else {
        const size_t end = std::min(m_pageCollegeRows.size(), m_rowOffset + kPageRows);
        const std::vector<CollegeRow> rows(m_pageCollegeRows.begin() + long(m_rowOffset),
                                           m_pageCollegeRows.begin() + long(end));
        showBranchPage(*m_grid, m_pageSeats, rows, m_pageCategories, width);
        m_rowOffset = end;
    }
    for (int r = 0; r < m_grid->rowCount(); ++r)
        m_grid->setRowHeight(r, 32);
}

void HallBoard::showNotice(int index)
{
    // The first notice is larger and black; the later ones are smaller and blue.
    const bool second = index > 0;
    QFont font = m_notice->font();
    font.setPointSizeF(second ? 36 : 48);
    m_notice->setFont(font);
    m_notice->setStyleSheet(sheet(QColor(255, 255, 255), second ? QColor(0, 0, 255) : QColor(0, 0, 0)));
    m_notice->setPlainText(m_edition.notices.value(index));
    if (m_edition.grid == BoardEdition::Grid::CollegePages) {
        m_header->setStyleSheet(sheet(QColor(0xFF, 0x00, 0xFF), QColor(0, 0, 0), true));
        m_header->setText(QStringLiteral("Important Announcement"));
    }
    m_notice->show();
    m_notice->raise();
    // The pop-up stays above a notice that has just been raised.
    m_popUp->raise();
}

void HallBoard::panelTick()
{
    // A tick that comes while any read is out asks nothing.
    if (m_closed || m_waiting != Waiting::None)
        return;
    // The 100-ms tick only asks; the statements run once a period, not while the Next list just
    // rebuilt is held, and not while the link is down (the seat loop's timer tries then).
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // m_sinceRead is invalid until the first read, so the first tick asks at once.
    if (m_outage.isDown() || (m_sinceRead.isValid() && m_sinceRead.elapsed() < kPanelPeriodMs)
        || now < m_holdPanelsUntil)
        return;
    m_sinceRead.start();
    askPanels(Waiting::Panels);
}

void HallBoard::refreshPanels(bool force)
{
    if (m_closed)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A forced refresh ignores the period, the hold and even an outage that is down.
    if (!force
        && (m_outage.isDown() || (m_sinceRead.isValid() && m_sinceRead.elapsed() < kPanelPeriodMs)
            || now < m_holdPanelsUntil))
        return;
    m_sinceRead.start();
    const PanelsAsk ask = panelsAsk();
    // Blocks the caller until the reader answers; a queued read still out keeps its wait state,
    // and takeAnswer sorts out its answer.
    const PanelsPicture picture = m_reading.wait([&ask](BoardReader& reader) { return reader.readPanels(ask); });
    m_session = picture.outcome.session;
    panelsDone(picture);
}

void HallBoard::showPanels(const PanelsPicture& picture)
{
    if (picture.centres)
        m_centres = picture.centres;
    // Without a last allotment the panel keeps what it showed.
    if (picture.last)
        showLastAllotment(*picture.last, picture);
    if (picture.waiting.empty())
        clearNext();
    else
        showNext(picture.waiting);
}

void HallBoard::showLastAllotment(const LastAllotment& last, const PanelsPicture& picture)
{
    // txtallot(2) holds the place, shown above the two lines.
    const QStringList lines = lastAllotmentLines(m_edition, last);
    m_allot[2]->setText(lines[0]);
    m_allot[0]->setText(lines[1]);
    m_allot[1]->setText(lines[2]);
    for (int i : {0, 1})
        m_allot[size_t(i)]->setCursorPosition(0);
    showPhoto(m_photoLast, last.photoPath);

    // The handled candidate is written before the pop-up shows, so each candidate pops up at most
    // once for each edition name.
    QString& handled = (*m_surrenderChecks)[m_edition.name];
    if (!picture.surrenderRead || last.testId == handled || !m_edition.popUp)
        return;
    handled = last.testId;
    m_popUpText->clear();
    if (picture.surrendered)
        showSurrendered(*picture.surrendered);
    else
        m_popUp->hide();
}

void HallBoard::showSurrendered(const SurrenderedSeat& seat)
{
    m_popUpText->setPlainText(QStringLiteral("\r\n") + surrenderedSeatLines(m_edition, seat).join(QStringLiteral("\r\n")));
    m_popUp->show();
    m_popUp->raise();
    // The pop-up stands four seconds; the board goes on meanwhile.
    const QPointer<QFrame> popUp(m_popUp);
    QTimer::singleShot(kPopUpMs, this, [popUp] {
        if (popUp)
            popUp->hide();
    });
}

void HallBoard::showNext(const std::vector<WaitingCandidate>& waiting)
{
    const WaitingCandidate& c = waiting.front();
    const QStringList lines = nextCandidateLines(m_edition, c);
    for (int i : {0, 1, 2})
        m_allot[size_t(4 + i)]->setText(lines[i]);
    for (int i : {5, 6})
        m_allot[size_t(i)]->setCursorPosition(0);
    showPhoto(m_photoNext, c.photoPath);
    // The list is rebuilt only when the head changes, and its hold then keeps panel reads off it.
    if (c.testId != m_lastNextId && m_edition.nextList) {
        buildNextList(waiting);
        m_holdPanelsUntil = QDateTime::currentMSecsSinceEpoch() + kNextListHoldMs;
    }
    m_lastNextId = c.testId;
}

// Nobody waits any more. The panel and the list are emptied rather than left standing: the
// candidate they showed last is the one just seated, who would stand as "Next Selection" beside
// his own "Seat Allotted", and the ranks under him are gone from the queue too. The next
// candidate to come (the same one again, after a cancellation) is new to the board.
void HallBoard::clearNext()
{
    for (int i : {4, 5, 6})
        m_allot[size_t(i)]->clear();
    showPhoto(m_photoNext, QString());
    // More than one row means the list still shows candidates; it is rebuilt with its header row
    // only.
    if (m_edition.nextList && m_next->rowCount() > 1)
        buildNextList({});
    m_lastNextId.clear();
}

void HallBoard::buildNextList(const std::vector<WaitingCandidate>& waiting)
{
    m_next->clearSpans();
    m_next->clear();
    m_next->setColumnCount(1);
    // One row per waiting candidate, plus the header row.
    m_next->setRowCount(int(waiting.size()) + 1);
    m_next->setTextMatrix(0, 0, QStringLiteral("Allotment Ranks"));
    QFont bold = m_next->font();
    bold.setBold(true);
    m_next->setCellFont(0, 0, bold);
    m_next->setCellBackground(0, 0, QColor(0x3A, 0x6E, 0xA5));
    m_next->setCellForeground(0, 0, QColor(255, 255, 255));
    m_next->setCellAlignment(0, 0, Qt::AlignCenter);
    m_next->setColumnWidth(0, std::max(0, m_next->width() - 4));
    const std::vector<Centre> centreList = m_centres.value_or(std::vector<Centre>{});
    for (int i = 0; i < int(waiting.size()); ++i) {
        const WaitingCandidate& c = waiting[size_t(i)];
        m_next->setTextMatrix(i + 1, 0, nextListEntry(c.rank, c.place));
        m_next->setCellAlignment(i + 1, 0, Qt::AlignCenter);
        m_next->setCellBackground(i + 1, 0, nextListColour(centreList, c.place));
        m_next->setRowHeight(i + 1, 32);
    }
}

void HallBoard::showPhoto(QLabel* box, const QString& photoPath)
{
    PhotoState& state = m_photos[box];
    // A blank path counts as no photo, and no file name is built for it.
    const QString file =
        photoPath.trimmed().isEmpty() ? QString() : CandidatePhotoPath(m_terminal.installRoot, photoPath);
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile()) {
        // The box is cleared only when it showed something, so an empty panel is not repainted on
        // every tick.
        if (!state.file.isEmpty() || !box->pixmap().isNull())
            box->setPixmap(QPixmap());
        state = PhotoState{};
        return;
    }
    // Read from disk only when the file changed; a file that is no picture leaves the box
    // empty, once.
    if (state.file == file && state.modified == info.lastModified() && state.size == info.size())
        return;
    state = PhotoState{file, info.lastModified(), info.size()};
    // A file that is no picture gives a null pixmap; its state is still kept, so it is not read
    // again until its time or size changes.
    const QPixmap picture(file);
    box->setPixmap(picture);
}

void HallBoard::scrollMessage()
{
    if (m_closed)
        return;
    int x = m_message->x() - kScrollStep;
    // Once the text has passed the left edge by its whole width it starts again at the right edge:
    // a 300-wide message jumps back when x falls below -300.
    if (x < -m_message->width())
        x = m_messageBox->width();
    m_message->move(x, 0);
}

} // namespace counsel
