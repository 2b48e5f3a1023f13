/*
 * Runs a hall board's database reads on a worker thread and hands back plain picture values, so a
 * stalled server holds that thread and never the board's window. Each read goes through run(),
 * which opens the connection, lets a lambda fill the picture, turns any std::exception into an
 * outage line and stamps the session id. The ask slots run a read and emit its picture with the
 * caller's ticket unchanged, so the board can match an answer to the read it is waiting for.
 * BoardReaderThread owns the thread and the reader; retire() stops new reads and ends the thread,
 * and wait() runs a read on that thread while the caller blocks.
 */
#include "boardreader.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "displays/boardoutage.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace counsel {

namespace {

// How long a closing board gives its reader's thread to end. An idle reader ends at once; one
// held by a stalled read is left to end by itself.
constexpr int kEndWaitMs = 250;

// Retired reads and answers that were never read show this same line, so to the hall both look
// like a lost link.
QString networkLine()
{
    return kNetworkMessage;
}

} // namespace

BoardReader::BoardReader(const ConnectionSettings& settings)
    : m_connection(settings)
    , m_store(m_connection.db())
{
}

// Every Picture type must carry an `outcome` field; run() fills only that field itself, and the
// read lambda fills the rest.
template <typename Picture, typename Read>
Picture BoardReader::run(Read&& read)
{
    Picture picture;
    // A retired reader does not touch the connection at all, so its answer carries the network
    // line and a session of 0.
    if (m_retired) {
        picture.outcome.failure = networkLine();
        return picture;
    }
    try {
        // The connection is opened again before each read, so a read that comes after a failed one
        // starts on a fresh attempt.
        m_connection.open();
        read(picture);
    } catch (const std::exception& error) {
        // Nothing of a read that failed half-way is shown: the board keeps its last picture.
        picture = Picture{};
        picture.outcome.failure = BoardOutage::lineText(error);
    }
    // The session id is taken after a failure too, so the board always learns which connection the
    // last answer used.
    picture.outcome.session = m_connection.db().connectionId();
    return picture;
}

PanelsPicture BoardReader::readPanels(const PanelsAsk& ask)
{
    return run<PanelsPicture>([&](PanelsPicture& picture) {
        // The centres are read only when the board asks for them, which it does until it holds a
        // copy.
        if (ask.centres)
            picture.centres = m_store.centres();
        picture.last = m_store.lastAllotment(ask.subCode, ask.counType);
        // The surrendered seat is looked up only for a new candidate: with popUp on and the last
        // test id "X" already in surrenderChecked, a last allotment to "X" skips the lookup.
        // surrenderRead is set even when no seat is found.
        if (picture.last && ask.popUp && picture.last->testId != ask.surrenderChecked) {
            picture.surrenderRead = true;
            picture.surrendered = m_store.surrenderedSeat(ask.subCode, ask.counType, picture.last->testId);
        }
        const WaitingRound round{ask.subCode, ask.counType, ask.verifiedOnly, QString()};
        picture.waiting = m_store.waiting(round, ask.waitingRows);
    });
}

SeatsPicture BoardReader::readSeats(const SeatsAsk& ask)
{
    return run<SeatsPicture>([&](SeatsPicture& picture) {
        switch (ask.read) {
        case SeatsAsk::Read::Blocks: {
            picture.settings = m_store.settings();
            const std::vector<BoardCollege> colleges = m_store.colleges(ask.subCode);
            picture.collegeCount = colleges.size();
            // Returning here also keeps the page arithmetic below from dividing by a page count of
            // zero; a collegeCount of 0 tells the board that there was nothing to page.
            if (colleges.empty())
                return;
            // More colleges than blocks are shown a page of blocks at a time, turn by turn.
            const size_t blocks = std::max<size_t>(1, ask.blocks);
            // Worked example: 7 colleges, 3 blocks: pages = (7+2)/3 = 3; blockPage 4 gives 4 % 3 =
            // 1, first = 3, and colleges 3 to 5 are read. Page 2 gives first = 6, and only college
            // 6 is read.
            const size_t pages = (colleges.size() + blocks - 1) / blocks;
            const size_t first = (ask.blockPage % pages) * blocks;
            for (size_t i = first; i < colleges.size() && i < first + blocks; ++i) {
                picture.seats.push_back(m_store.collegeSeats(ask.subCode, colleges[i].code));
                picture.colleges.push_back(colleges[i]);
            }
            return;
        }
        case SeatsAsk::Read::Pass:
            picture.settings = m_store.settings();
            // A pass reads the seats of its first college or group only; the board asks for each
            // later one in a College or Branch turn.
            if (ask.byCollege) {
                picture.colleges = m_store.colleges(ask.subCode);
                if (!picture.colleges.empty())
                    picture.seats.push_back(m_store.collegeSeats(ask.subCode, picture.colleges.front().code));
            } else {
                picture.groups = m_store.branchGroups(ask.subCode);
                if (!picture.groups.empty()) {
                    const BoardSeat& group = picture.groups.front();
                    picture.seats.push_back(m_store.branchSeats(ask.subCode, group.branchCode, group.shift));
                }
            }
            return;
        case SeatsAsk::Read::College:
            picture.seats.push_back(m_store.collegeSeats(ask.subCode, ask.collegeCode));
            return;
        case SeatsAsk::Read::Branch:
            picture.seats.push_back(m_store.branchSeats(ask.subCode, ask.branchCode, ask.shift));
            return;
        }
    });
}

CounterPicture BoardReader::readCounter(const CounterAsk& ask)
{
    return run<CounterPicture>([&](CounterPicture& picture) {
        if (ask.settings) {
            picture.settings = m_store.counterSettings();
            picture.settingsRead = true;
        }
        if (ask.head) {
            // The head is the single best-ranked waiting candidate, taken over unverified
            // candidates too.
            const auto head = m_store.waiting({ask.subCode, ask.counType, false, QString()}, 1);
            picture.headRead = true;
            picture.head = head.empty() ? QString() : head.front().testId;
        }
        // The counters are read again when the head changed: a shown head "A" and a read head "B"
        // read them, and so does an empty head after "A", so the board can empty them.
        if (ask.counters || (picture.headRead && picture.head != ask.shownHead))
            picture.counters = readCounterRanks(m_store, ask.subCode, ask.counType, ask.place);
    });
}

void BoardReader::askPanels(quint64 ticket, const PanelsAsk& ask)
{
    // Runs on the reader's thread; the ticket goes back unchanged so that the board can drop
    // answers it no longer waits for.
    emit panelsRead(ticket, readPanels(ask));
}

void BoardReader::askSeats(quint64 ticket, const SeatsAsk& ask)
{
    emit seatsRead(ticket, readSeats(ask));
}

void BoardReader::askCounter(quint64 ticket, const CounterAsk& ask)
{
    emit counterRead(ticket, readCounter(ask));
}

BoardReaderThread::BoardReaderThread(const ConnectionSettings& settings)
    : m_thread(new QThread)
    , m_reader(new BoardReader(settings))
{
    m_thread->setObjectName(QStringLiteral("board reader"));
    // The reader is built on the caller's thread and moved before the thread starts, so all its
    // slots run on the new thread.
    m_reader->moveToThread(m_thread);
    // The reader is freed on its own thread as that ends.
    QObject::connect(m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
    m_thread->start();
}

BoardReaderThread::~BoardReaderThread()
{
    retire();
    // An idle thread ends within the wait, and then both the thread and the reader go here.
    if (m_thread->wait(QDeadlineTimer(kEndWaitMs))) {
        delete m_thread;
        return;
    }
    // A read still hangs: the thread is freed once it has ended, long after the board went.
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // Covers a thread that finished between the timed-out wait and the connect, whose finished
    // signal would otherwise come too early to delete it.
    if (m_thread->isFinished())
        delete m_thread;
}

void BoardReaderThread::retire()
{
    // retire() runs both when asked and again from the destructor, so the second call must do
    // nothing.
    if (m_retired)
        return;
    m_retired = true;
    // The flag goes up before quit() so that reads already queued answer at once without touching
    // the connection; quit() lets any read under way end first.
    m_reader->retire();
    m_thread->quit();
}

bool BoardReaderThread::waitOnReader(const std::function<void()>& call)
{
    if (m_retired)
        return false;
    // The caller blocks until `call` has run on the reader's thread; a retired reader returns
    // false without queueing anything.
    return QMetaObject::invokeMethod(m_reader, call, Qt::BlockingQueuedConnection);
}

QString BoardReaderThread::unreadLine()
{
    return networkLine();
}

} // namespace counsel
