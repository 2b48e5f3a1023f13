#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QStatusBar;
class QTimer;
class QWidget;

namespace counsel {

class Db;

// A slow step of a form (a network request, a print, a bulk run) that belongs to the candidate
// it started for. While it lives the form is busy: its input and buttons are disabled, a wait
// shows the seconds elapsed, and the form's handlers refuse to act (check `isBusy`). Closing
// the form ends the step: `cancelToken` is destroyed, which a request waiting on it takes as
// its cancellation. The form gets its input back when the step ends, if it still exists.
class BusyStep : public QObject {
    Q_OBJECT
public:
    explicit BusyStep(QWidget* form);
    ~BusyStep() override;

    BusyStep(const BusyStep&) = delete;
    BusyStep& operator=(const BusyStep&) = delete;

    static bool isBusy(const QWidget* form);
    // What the wait shows after `seconds`: "Please wait... 3 s".
    static QString waitText(qint64 seconds);

    // Destroyed when the form closes or goes away mid-step; null afterwards.
    QObject* cancelToken() const { return m_token; }
    // The form was closed while the step ran: its result must not be applied.
    bool cancelled() const { return m_cancelled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();

    QPointer<QWidget> m_form;
    QPointer<QObject> m_token;
    QPointer<QLabel> m_wait;
    QList<QPointer<QWidget>> m_disabled;
    QElapsedTimer m_clock;
    QTimer* m_timer = nullptr;
    bool m_cancelled = false;
};

// Shows that an operation on `db` waits for the database server, while it waits on the thread
// that draws: the busy pointer once the answer is a tenth of a second late, and after a second
// waitText's seconds as the message of `bar`, kept current; both go when the wait ends. Each form
// runs its operations on the window's connection, so the one display covers them all. Every
// tenth of a second of the wait, and once more as it ends, the window draws and answers
// (WindowWait::answer), the operator's input meanwhile dropped. A wait of the client's own (the
// keep-alive's ping) shows nothing, and the window draws through it too, the operator's input kept
// for its end (WindowWait::answerKeepingInput).
class DatabaseWaitDisplay {
public:
    DatabaseWaitDisplay(Db& db, QStatusBar* bar);
    ~DatabaseWaitDisplay();
    DatabaseWaitDisplay(const DatabaseWaitDisplay&) = delete;
    DatabaseWaitDisplay& operator=(const DatabaseWaitDisplay&) = delete;

    // What the bar shows after `seconds`: "Waiting for the database server... 3 s".
    static QString waitText(qint64 seconds);

private:
    void waiting(qint64 milliseconds);
    void answered();

    Db& m_db;
    QPointer<QStatusBar> m_bar;
    bool m_pointer = false;
    qint64 m_shownSeconds = -1;
};

} // namespace counsel
