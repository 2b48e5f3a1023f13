#pragma once

#include "common/boardstore.h"
#include "common/centres.h"
#include "common/counterranks.h"
#include "common/db.h"
#include "displays/boardconnection.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

class QThread;

namespace counsel {

// What every answer of a board's reader carries besides what it read.
struct BoardReadOutcome {
    // The outage line of a read that failed (BoardOutage::lineText); empty when it went through.
    QString failure;
    // The server's id of the session that read (0 when none was open).
    qulonglong session = 0;

    bool failed() const { return !failure.isEmpty(); }
};

// A hall board's panels: the last allotment, its surrendered seat, the waiting candidates.
struct PanelsAsk {
    QString subCode;
    QString counType;
    bool verifiedOnly = true;
    int waitingRows = 1;
    // The centres colour the Next list; read once.
    bool centres = false;
    // The board pops up a seat the last allotted candidate gave up elsewhere; `surrenderChecked`
    // is the candidate checked already, whose seat is not read again.
    bool popUp = false;
    QString surrenderChecked;
};
struct PanelsPicture {
    BoardReadOutcome outcome;
    std::optional<std::vector<Centre>> centres;
    std::optional<LastAllotment> last;
    // The surrendered seat was looked up for `last` (and `surrendered` holds what was found).
    bool surrenderRead = false;
    std::optional<SurrenderedSeat> surrendered;
    std::vector<WaitingCandidate> waiting;
};

// One turn of a hall board's seat loop.
struct SeatsAsk {
    enum class Read {
        // A page of college blocks: the settings, the programme's colleges, and the seats of the
        // colleges of page `blockPage` (taken round the pages) of `blocks` each.
        Blocks,
        // The start of a paged pass: the settings, the colleges (`byCollege`) or the branch
        // groups, and the seats of the first of them.
        Pass,
        // The seats of one college, or of one branch and shift.
        College,
        Branch,
    };
    Read read = Read::Blocks;
    QString subCode;
    size_t blockPage = 0;
    size_t blocks = 1;
    bool byCollege = true;
    QString collegeCode;
    QString branchCode;
    QString shift;
};
struct SeatsPicture {
    BoardReadOutcome outcome;
    // The control row's settings (none when it is missing); read by Blocks and Pass.
    std::optional<BoardSettings> settings;
    // Blocks: the colleges shown; Pass: every college of the pass.
    std::vector<BoardCollege> colleges;
    // Blocks: how many colleges the programme has.
    size_t collegeCount = 0;
    // Pass by branch: the branch groups.
    std::vector<BoardSeat> groups;
    // Blocks: the seats of each college shown; the others: the seats of the one college or group.
    std::vector<std::vector<BoardSeat>> seats;
};

// The counter seating board's check.
struct CounterAsk {
    bool settings = false;
    QString subCode;
    QString counType;
    QString place;
    // Which head of the queue the board shows; the counters are read again when it changed.
    QString shownHead;
    // Reads the head and, whatever it is, the counters.
    bool head = true;
    bool counters = false;
};
struct CounterPicture {
    BoardReadOutcome outcome;
    bool settingsRead = false;
    std::optional<CounterSettings> settings;
    bool headRead = false;
    QString head; // the test id of the best-ranked waiting candidate, empty when nobody waits
    std::optional<CounterRanks> counters;
};

// The reads of a board, on a thread of its own with a connection of its own. A database that
// stalls (a paused server, a hung host) holds a read until its time-out; here it holds only
// this thread, never the board's window, which goes on drawing from the last picture it has.
// It is asked by queued signal and answers by queued signal with what it read as plain values;
// nothing of the board's widgets is touched here. Each read retries through the board store
// as every read does; a read that still fails answers with its outage line.
class BoardReader : public QObject {
    Q_OBJECT
public:
    explicit BoardReader(const ConnectionSettings& settings);

    // The reads themselves, on the reader's thread.
    PanelsPicture readPanels(const PanelsAsk& ask);
    SeatsPicture readSeats(const SeatsAsk& ask);
    CounterPicture readCounter(const CounterAsk& ask);

    // From any thread: reads not yet begun answer at once, touching nothing.
    void retire() { m_retired = true; }

public slots:
    void askPanels(quint64 ticket, const counsel::PanelsAsk& ask);
    void askSeats(quint64 ticket, const counsel::SeatsAsk& ask);
    void askCounter(quint64 ticket, const counsel::CounterAsk& ask);

signals:
    void panelsRead(quint64 ticket, const counsel::PanelsPicture& picture);
    void seatsRead(quint64 ticket, const counsel::SeatsPicture& picture);
    void counterRead(quint64 ticket, const counsel::CounterPicture& picture);

private:
    template <typename Picture, typename Read>
    Picture run(Read&& read);

    BoardConnection m_connection;
    BoardStore m_store;
    std::atomic<bool> m_retired = false;
};

// The board's side of its reader: starts the reader's thread with the board and lets go of it
// with the board. A read that hangs as the board closes is left to end by its time-out on its
// own thread, which then finishes and frees the reader; the board's window never waits for it.
class BoardReaderThread {
public:
    explicit BoardReaderThread(const ConnectionSettings& settings);
    ~BoardReaderThread();
    BoardReaderThread(const BoardReaderThread&) = delete;
    BoardReaderThread& operator=(const BoardReaderThread&) = delete;

    BoardReader* reader() const { return m_reader; }
    // Lets go of the reader: it reads nothing more, and its thread ends once a read under way
    // has ended.
    void retire();

    // Runs `read` on the reader's thread and waits for its answer: for a look at once (a test,
    // a caller that must see the board now), never from a board's own timers. Not after retire().
    template <typename Read>
    std::invoke_result_t<Read&, BoardReader&> wait(Read&& read);

private:
    // False when the reader was let go of, and `call` did not run.
    bool waitOnReader(const std::function<void()>& call);
    // What an answer that was never read says on the board.
    static QString unreadLine();

    QThread* m_thread = nullptr;
    BoardReader* m_reader = nullptr;
    bool m_retired = false;
};

template <typename Read>
std::invoke_result_t<Read&, BoardReader&> BoardReaderThread::wait(Read&& read)
{
    std::invoke_result_t<Read&, BoardReader&> answer;
    if (!waitOnReader([&] { answer = read(*m_reader); }))
        answer.outcome.failure = unreadLine();
    return answer;
}

} // namespace counsel
