#pragma once

#include "displays/boardoutage.h"
#include "displays/boardreader.h"
#include "common/boardstore.h"
#include "common/counterranks.h"
#include "common/formcontext.h"
#include "common/terminalcontext.h"

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QTimer;

namespace counsel {

class FlexGrid;

// The counter seating board of a centre's seat-selection hall: one column per counter with
// the five best ranks of this centre waiting there, rebuilt when the best-ranked waiting
// candidate of the round changes. It only reads, on its reader's thread (BoardReader), and
// draws what comes back. Like every board it never closes by itself and never opens a box: a
// failed read, or one that has not come back within BoardOutage::kStallMs, shows on the board
// over its header line, the counters stay as they were, and the check is tried again after a
// growing pause (BoardOutage).
class frmdisplay2 : public QDialog {
    Q_OBJECT
public:
    // The board keeps the terminal's round and centre and opens a connection of its own from the
    // context's settings; the context's connection is not used.
    explicit frmdisplay2(const FormContext& context, QWidget* parent = nullptr);
    ~frmdisplay2() override;

    // The timer's check: rebuilds the board when the best-ranked waiting candidate changed.
    // A failed read is shown on the board and tried again after BoardOutage's pause. The
    // board's timers ask for it and draw when the answer comes; called, it waits for the answer
    // (a look at once).
    void checkQueue();
    // Reads the counters and rebuilds them, waiting for the answer; a failed read shows on the
    // board as the check's does.
    void Display_Counters();

    const BoardOutage& outage() const { return m_outage; }
    // The server's id of the board's own session, as its last answered read found it.
    qulonglong connectionId() const { return m_session; }
    bool isReading() const { return m_awaited != 0; }

    int rowsValue() const { return m_rows; }
    int countersValue() const { return m_counters; }

    // Settings below these fall back to them: the board always has its five counters and five
    // ranks each.
    static constexpr int kMinimumRows = kCounterMinimumRows;
    static constexpr int kMinimumCounters = kCounterMinimumCounters;

signals:
    void counterAsked(quint64 ticket, const counsel::CounterAsk& ask);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CounterAsk counterAsk(bool head, bool counters) const;
    // Asks without waiting; nothing while a read is out.
    void ask(bool head);
    void askQueue() { ask(true); }
    void counterAnswered(quint64 ticket, const counsel::CounterPicture& picture);
    void readStalled();
    // A read answered, however it came: draws it, or shows the failure and holds the check for
    // the outage's pause.
    void counterDone(const CounterPicture& picture);
    void showCounters(const CounterRanks& counters);
    void stopAll();

    const TerminalContext m_terminal;
    BoardReaderThread m_reading;
    BoardOutage m_outage;
    QLabel* m_header = nullptr;
    FlexGrid* m_grid = nullptr;
    QTimer* m_timer = nullptr;
    // Tries a failed check again, once, after the outage's pause.
    QTimer* m_retry = nullptr;
    // Shows the outage when a read has been out too long.
    QTimer* m_stall = nullptr;
    quint64 m_lastTicket = 0;
    quint64 m_awaited = 0;
    qulonglong m_session = 0;
    int m_rows = kMinimumRows;
    int m_counters = kMinimumCounters;
    QString m_lastNextId;
    // The settings are read at load; a load that could not read them reads them at the next
    // check that reaches the server.
    bool m_settingsRead = false;
    bool m_closed = false;
};

} // namespace counsel
