#pragma once

#include "allotment/rankqueue.h"
#include "common/formcontext.h"

#include <QColor>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace counsel {

// The rank-order queue wait: shown modally before the seat grid, it asks the database once a
// second for the head of the round's queue and closes when the candidate of its tag (rank "*"
// programme "*" test id "*" application number) has the head's rank. Exit ends the wait
// without the candidate's turn, and so does an empty queue once the operator was told.
class frmwait : public QDialog {
    Q_OBJECT
public:
    explicit frmwait(const FormContext& context, QWidget* parent = nullptr);

    QString tag() const { return m_tag; }
    void setTag(const QString& tag) { m_tag = tag; }

    // The check interval and the length of each blink pause, one second each unless a test
    // shortens them.
    void setIntervals(int checkMs, int pauseMs);

    // Runs when Exit is pressed, before the wait closes.
    std::function<void()> onExit;

    // True once the candidate's turn came.
    bool released() const { return m_released; }

    // One queue check, as each tick runs it. A check never starts while another one, its
    // pause or its message box is still running.
    void check();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runCheck();
    // Waits one pause while events keep running; false when the wait was closed meanwhile.
    bool pause();
    void exitPressed();
    void finish(bool released);
    void showElapsed();

    RankQueue m_queue;
    // The round whose queue it waits in.
    QString m_subCode;
    QString m_counType;
    QString m_tag;
    QLabel* m_status = nullptr;
    QLineEdit* m_rank = nullptr;
    QPushButton* m_exit = nullptr;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_started;
    QColor m_rankText{0, 0, 0};
    int m_pauseMs = 1000;
    bool m_checking = false;
    bool m_finished = false;
    bool m_released = false;
};

} // namespace counsel
