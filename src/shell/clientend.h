#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace counsel {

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

private:
    void signalArrived();

    std::function<void(int)> m_end;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ending = false;
};

// Takes off the jobs earlier runs of the client on this machine left waiting at their printers
// when they ended without doing so (killed, the power cut), and logs each: run at start-up,
// before the client prints anything.
void takeOffPrintsOfEarlierRuns();

} // namespace counsel
