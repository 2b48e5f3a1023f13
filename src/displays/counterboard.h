#pragma once

#include "displays/boardconnection.h"
#include "displays/boardoutage.h"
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
// candidate of the round changes. It only reads. Like every board it never closes by itself
// and never opens a box: a failed read shows on the board over its header line, the counters
// stay as they were, and the check is tried again after a growing pause (BoardOutage).
class frmdisplay2 : public QDialog {
    Q_OBJECT
public:
    // The board keeps the terminal's round and centre and opens a connection of its own from the
    // context's settings; the context's connection is not used.
    explicit frmdisplay2(const FormContext& context, QWidget* parent = nullptr);
    ~frmdisplay2() override;

    // The timer's check: rebuilds the board when the best-ranked waiting candidate changed.
    // A failed read is shown on the board and tried again after BoardOutage's pause.
    void checkQueue();
    // Throws when a read fails.
    void Display_Counters();

    const BoardOutage& outage() const { return m_outage; }
    // The board's own connection.
    Db& connection() { return m_connection.db(); }

    int rowsValue() const { return m_rows; }
    int countersValue() const { return m_counters; }

    // Settings below these fall back to them: the board always has its five counters and five
    // ranks each.
    static constexpr int kMinimumRows = kCounterMinimumRows;
    static constexpr int kMinimumCounters = kCounterMinimumCounters;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void readSettings();

    const TerminalContext m_terminal;
    BoardConnection m_connection;
    BoardStore m_store;
    BoardOutage m_outage;
    QLabel* m_header = nullptr;
    FlexGrid* m_grid = nullptr;
    QTimer* m_timer = nullptr;
    // Tries a failed check again, once, after the outage's pause.
    QTimer* m_retry = nullptr;
    int m_rows = kMinimumRows;
    int m_counters = kMinimumCounters;
    QString m_lastNextId;
    // The settings are read at load; a load that could not read them reads them at the next
    // check that reaches the server.
    bool m_settingsRead = false;
    bool m_closed = false;
    bool m_busy = false;
};

} // namespace counsel
