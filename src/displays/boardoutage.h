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
// server answers.
class BoardOutage {
public:
    static constexpr int kLongestRetrySeconds = 30;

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
    // The server answered again: the line goes.
    void recovered();
    // Lays the line over `geometry` of the board.
    void place(const QRect& geometry);

    bool isDown() const { return m_failures > 0; }
    int failures() const { return m_failures; }
    // The pause the last failure asked for.
    int retrySeconds() const { return retrySeconds(m_failures); }
    QLabel* line() const { return m_line; }

private:
    QLabel* m_line = nullptr;
    int m_failures = 0;
};

} // namespace counsel
