#pragma once

#include <QString>

#include <exception>

class QLabel;
class QRect;
class QWidget;

namespace counsel {

// How a board on a wall rides out a lost link or a server that went away and came back. Nobody
// stands by a hall screen to press a box, so a failed read never opens one and never closes the
// board: the board shows the outage as a line of its own, keeps what it showed, and reads again
// after a pause that grows with every failed attempt, up to kLongestRetrySeconds, until the
// server answers. A read that has not come back within kStallMs is shown as an outage at once,
// while it still waits for its time-out: a server that stalls answers nothing at all, and the
// hall should not look at a board that seems alive for the half-minute a read may take to fail.
class BoardOutage {
public:
    static constexpr int kLongestRetrySeconds = 30;
    // A read out this long without an answer shows the network line.
    static constexpr int kStallMs = 3000;

    // The pause before the next attempt after `failures` failed attempts in a row (at least 1):
    // 1, 2, 4, 8, 16, then 30 s for as long as the outage lasts.
    static int retrySeconds(int failures);
    // What the line says: for a lost link, or a server that does not answer, "Check for Network
    // Connection!!"; for any other failure what the error box would say (description, a blank,
    // number).
    static QString lineText(const std::exception& error);

    // The line is a label of `board`, hidden until an outage; place() lays it out.
    explicit BoardOutage(QWidget* board);

    // A read failed: shows the line and returns the seconds until the next attempt.
    int failed(const std::exception& error);
    // The same, with the line its error gave (lineText).
    int failed(const QString& line);
    // A read has been out kStallMs without an answer: the network line shows, and stays until a
    // read goes through (a failure counts only when the read ends).
    void stalled();
    // The server answered again: the line goes.
    void recovered();
    // Lays the line over `geometry` of the board.
    void place(const QRect& geometry);

    // A read has failed, and none has gone through since.
    bool isDown() const { return m_failures > 0; }
    // The line shows: the board is down or a read is stalled.
    bool isShown() const { return m_failures > 0 || m_stalled; }
    bool isStalled() const { return m_stalled; }
    int failures() const { return m_failures; }
    // The pause the last failure asked for.
    int retrySeconds() const { return retrySeconds(m_failures); }
    QLabel* line() const { return m_line; }

private:
    QLabel* m_line = nullptr;
    int m_failures = 0;
    bool m_stalled = false;
};

} // namespace counsel
