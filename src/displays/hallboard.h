#pragma once

#include "common/boardedition.h"
#include "common/boardgrid.h"
#include "common/boardstore.h"
#include "common/boardtexts.h"
#include "common/formcontext.h"
#include "common/terminalcontext.h"
#include "displays/boardoutage.h"
#include "displays/boardreader.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace counsel {

class FlexGrid;

// The last allotted candidate whose surrendered seat each board has checked, by board name.
using SurrenderChecks = QHash<QString, QString>;

// The full-screen hall board: the seat grid and its header at the top left, the Next list at
// the top right, the next candidate's and the last allotted candidate's panels below, the
// scrolling message line between their photos and the surrendered-seat pop-up over it all.
// It only reads, and never on the thread that draws it: its reads go to its BoardReader, on a
// thread of its own, and come back as plain values that the board then draws. The timers run
// on the user-interface thread, never from a blocking loop: one read is out at a time, a step
// that falls due meanwhile follows its answer, the message line scrolls whatever the server
// does, and a closed board never redraws or reads again. A board never closes by itself and
// never opens a box: a read that fails shows on the board (BoardOutage), the board keeps what it
// showed, and the seat loop's timer tries again after a growing pause; the panel refresh waits
// until a try has found the server answering. A read that has not come back within
// BoardOutage::kStallMs shows the outage while it still waits.
class HallBoard : public QDialog {
    Q_OBJECT
public:
    // The board keeps the terminal's round and opens a connection of its own from the context's
    // settings; the context's connection is not used.
    // `number`: the board's edition among boardEditions().
    HallBoard(const FormContext& context, int number, QWidget* parent = nullptr);
    ~HallBoard() override;

    const BoardEdition& edition() const { return m_edition; }

    // One step of the seat loop: a whole pass of the college-block boards, one page of the paged
    // boards, or the notice after a pass. Returns the seconds until the next step is due (after
    // a failed read, the pause before the next try). It waits for the reader's answer: for a
    // look at once, never from the board's own timers, which ask and draw when the answer comes.
    int Display_Seats();
    // The panel refresh: the last allotment, the next candidate and, when he changed, the Next
    // list. Reads only when its period has passed since the last read and the server answered
    // the last try (`force` reads at once, whatever the outage). It waits for the answer, as
    // Display_Seats does.
    void refreshPanels(bool force = false);
    // What the board shows of a failed read and how many tries have failed in a row.
    const BoardOutage& outage() const { return m_outage; }

    // The window that opens the boards keeps their checks for the whole session, so that a board
    // opened again shows no pop-up for the same candidate a second time. A board handed none
    // keeps its own, and starts with none checked.
    void keepSurrenderChecksIn(SurrenderChecks& checks) { m_surrenderChecks = &checks; }

    // The seconds the loop waits after a pass, as the settings row last gave it.
    int refreshDelay() const { return m_refreshDelay; }
    bool isClosed() const { return m_closed; }
    // The server's id of the board's own session, as its last answered read found it (0 before
    // the first, or when none was open).
    qulonglong connectionId() const { return m_session; }
    // A read is out and its answer has not come.
    bool isReading() const { return m_waiting != Waiting::None; }
    // How often the panel statements run at most, in milliseconds.
    static constexpr int kPanelPeriodMs = 1000;

signals:
    void panelsAsked(quint64 ticket, const counsel::PanelsAsk& ask);
    void seatsAsked(quint64 ticket, const counsel::SeatsAsk& ask);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    // What the board waits for: the read it has out, and why.
    enum class Waiting {
        None,
        Panels,    // the panel refresh
        TryPanels, // the first read of a try while the link is down
        Seats,     // a seat step
        TrySeats,  // the seat step of a try whose panels read
    };

    void buildControls();
    void layoutBoard();
    void stopAll();
    void scheduleStep(int seconds);
    void step();
    void panelTick();
    void scrollMessage();

    // The read the next seat step needs; none when it shows what the board holds (the rest of a
    // page, a notice).
    std::optional<SeatsAsk> seatsAsk() const;
    PanelsAsk panelsAsk() const;
    void askPanels(Waiting why);
    // Asks for the next seat step's read, or takes the step at once when it needs none.
    void askSeats(bool trying);
    void panelsAnswered(quint64 ticket, const counsel::PanelsPicture& picture);
    void seatsAnswered(quint64 ticket, const counsel::SeatsPicture& picture);
    // The answer awaited is `ticket`: returns why it was asked, and None for an answer the board
    // no longer waits for (it closed, or a read it waited for itself came meanwhile).
    Waiting takeAnswer(quint64 ticket, qulonglong session);
    void readStalled();
    // What the board does with its answers, however they came; the seat step's returns the
    // seconds until the next step.
    int seatsDone(const SeatsPicture& picture);
    void panelsDone(const PanelsPicture& picture);

    // A seat step drawn from what was read; returns the step's pause.
    int showSeats(const SeatsPicture& picture);
    int collegeBlocksPass(const SeatsPicture& picture);
    int pagedStep(const SeatsPicture& picture);
    void applyPassSettings(const std::optional<BoardSettings>& settings);
    void showPanels(const PanelsPicture& picture);
    void showPage();
    void showNotice(int index);
    void placeBlockLabels(int blockWidth);
    void setMessageText(const QString& text);

    void showLastAllotment(const LastAllotment& last, const PanelsPicture& picture);
    void showNext(const std::vector<WaitingCandidate>& waiting);
    void clearNext();
    void buildNextList(const std::vector<WaitingCandidate>& waiting);
    void showSurrendered(const SurrenderedSeat& seat);
    void showPhoto(QLabel* box, const QString& photoPath);

    // A read failed: the board shows it, keeps its picture and the pass starts afresh at the
    // next try. Returns the seconds until that try.
    int linkFailed(const QString& line);
    void linkAnswered();

    BoardEdition m_edition;
    const TerminalContext m_terminal;
    BoardReaderThread m_reading;
    BoardOutage m_outage;

    FlexGrid* m_grid = nullptr;  // MSF
    FlexGrid* m_next = nullptr;  // MSF1
    QLabel* m_header = nullptr;  // lblheader (paged boards)
    std::array<QLabel*, 3> m_blockLabels{}; // lbcoll(0..2)
    QLabel* m_nextHeader = nullptr; // lblheader1
    QPlainTextEdit* m_notice = nullptr; // txtflash
    QLabel* m_photoNext = nullptr;  // imgstphnext
    QLabel* m_photoLast = nullptr;  // imgstph
    std::array<QLineEdit*, 7> m_allot{}; // txtallot(0..6); 3 unused
    QFrame* m_messageBox = nullptr; // Picture1
    QLabel* m_message = nullptr;    // Label1
    QFrame* m_popUp = nullptr;      // Frame(1)
    QPlainTextEdit* m_popUpText = nullptr; // lbrelease
    QTimer* m_stepTimer = nullptr;
    QTimer* m_panelTimer = nullptr;  // Timer2
    QTimer* m_scrollTimer = nullptr; // Timer3
    // Shows the outage when a read has been out too long.
    QTimer* m_stallTimer = nullptr;

    int m_refreshDelay = 5;
    int m_pageDelay = 5;
    bool m_closed = false;
    bool m_started = false;
    Waiting m_waiting = Waiting::None;
    quint64 m_lastTicket = 0;
    quint64 m_awaited = 0;
    // A seat step fell due while a read was out.
    bool m_stepDue = false;
    qulonglong m_session = 0;
    QElapsedTimer m_sinceRead;
    qint64 m_holdPanelsUntil = 0;
    QString m_lastNextId;
    // The centres, read once the board first reads its panels.
    std::optional<std::vector<Centre>> m_centres;

    // The paged boards' pass: the colleges (or branch groups) still to show and the rows of the
    // one on screen.
    enum class Phase { Start, Pages, Notice };
    Phase m_phase = Phase::Start;
    int m_noticeIndex = 0;
    std::vector<BoardCollege> m_passColleges;
    std::vector<BoardSeat> m_passGroups;
    size_t m_passIndex = 0;
    std::vector<BoardSeat> m_pageSeats;
    std::vector<BranchRow> m_pageRows;
    std::vector<CollegeRow> m_pageCollegeRows;
    std::vector<BoardCategory> m_pageCategories;
    size_t m_rowOffset = 0;
    size_t m_blockPage = 0;

    // Photos are read again only when their file changed.
    struct PhotoState {
        QString file;
        QDateTime modified;
        qint64 size = -1;
    };
    QHash<QLabel*, PhotoState> m_photos;
    SurrenderChecks m_ownSurrenderChecks;
    SurrenderChecks* m_surrenderChecks = &m_ownSurrenderChecks;
};

// The boards of the menu and the boards that no menu opens, each the frame with its edition.
class frmdisplay5 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay5(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 5, parent) {}
};
class frmdisplay6 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay6(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 6, parent) {}
};
class frmdisplay7 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay7(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 7, parent) {}
};
class frmdisplay8 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay8(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 8, parent) {}
};
// The programme-wise board with its two notices.
class frmdisplay4 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay4(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 4, parent) {}
};
// The programme-wise boards driven by timers alone: frmdisplay1 with the Next list, frmdisplay
// without it.
class frmdisplay1 : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay1(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 1, parent) {}
};
class frmdisplay : public HallBoard {
    Q_OBJECT
public:
    explicit frmdisplay(const FormContext& context, QWidget* parent = nullptr) : HallBoard(context, 0, parent) {}
};

} // namespace counsel
