#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QThread;
class QTimer;

namespace counsel {

struct LeftJob;

// How the client ends, whatever ends it: Exit or the close box, TERM or HUP (what a logout, a
// shutdown or `kill` sends), INT (Ctrl+C in a terminal window), or the desktop session ending.
// Each ends it the same way: the event loop stops, and as it does every paper still waiting at
// its printer is taken off its queue (it will not print, and a letter whose copies are all kept
// counts as never printed, so the next print is the original), and the log (the standard error)
// says so, paper by paper, after why the client ended. A signal reaches the event loop through a
// socket pair written by the signal handler (the one thing a handler may safely do), never by
// running the end inside the handler. One per process, made once the application object exists.
class ClientEnd : public QObject {
    Q_OBJECT
public:
    // `end` ends the client with a code (EndClient; tests give their own).
    explicit ClientEnd(std::function<void(int)> end, QObject* parent = nullptr);
    ~ClientEnd() override;
    ClientEnd(const ClientEnd&) = delete;
    ClientEnd& operator=(const ClientEnd&) = delete;

    // The desktop session ends (its manager asks the client to save its work): the papers still
    // waiting are taken off at once, since the session may end the process without another
    // word, and the client ends.
    void sessionEnds();
    // What the end does as the event loop stops.
    void takeOffPrints();
    // The code the process ends with: 128 plus the signal's number once a signal ended it,
    // whatever the window the signal found does after (the sign-in window ends its own way);
    // otherwise the code the event loop returned.
    // A signal the loop never read (it was already ending for another reason, a start-up step
    // the signal broke off among them) still names the end.
    int exitCode(int loopCode);

private:
    void signalArrived();
    // Reads a signal that arrived; true when it is the one that ends the client.
    bool noteSignal();

    std::function<void(int)> m_end;
    bool m_signalled = false;
    int m_signalCode = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ending = false;
};

// Takes off the jobs earlier runs of the client on this machine (and this OS account) left
// waiting at their printers when they ended without doing so (killed, the power cut), at start-up
// before the client prints anything, and logs each. One it could not take off (the print system
// away) may still print a letter whose order is then never recorded: the operator is told so in a
// box, and the client keeps trying while it runs, every retry interval on a thread of its own (a
// print system that does not answer holds up no window) and before each print of its own
// (PrintJob), until the job is settled; what became of it is told then.
class LeftPrintWatch : public QObject {
    Q_OBJECT
public:
    // Often: a print system that answers again may print a waiting job as soon as its queue is
    // enabled, and the job must come off before that. A try that finds it away costs a refused
    // connect; one that hangs runs on the watch's thread, and the next waits for it.
    static constexpr int kRetryMilliseconds = 250;

    explicit LeftPrintWatch(int retryMilliseconds = kRetryMilliseconds, QObject* parent = nullptr);
    ~LeftPrintWatch() override;
    LeftPrintWatch(const LeftPrintWatch&) = delete;
    LeftPrintWatch& operator=(const LeftPrintWatch&) = delete;

    void start();
    // Left jobs still to be taken off.
    bool trying() const;

private:
    void retry();
    void report(const LeftJob& left);

    QTimer* m_timer = nullptr;
    QThread* m_worker = nullptr;
};

// The box for a left job: that it may still print unrecorded and what to do, or what became of
// it once settled; empty for a fate the operator needs no word about.
QString leftPrintNotice(const LeftJob& left, bool atStart);

} // namespace counsel
