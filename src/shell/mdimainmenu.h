#pragma once

#include <QMainWindow>

class QLabel;
class QMdiArea;
class QTimer;

namespace counsel {

// The client's main window: a maximised MDI frame whose status bar carries six panels
// (1 date, 2 time, 3 version, 4 user, 5 centre and terminal, 6 role and progress).
class MdiMainMenu : public QMainWindow {
    Q_OBJECT
public:
    explicit MdiMainMenu(QWidget* parent = nullptr);

    QMdiArea* mdiArea() const { return m_mdiArea; }
    QLabel* panel(int number) const;
    void setPanelText(int number, const QString& text);
    // Keeps panels 1 and 2 on the current date and time.
    void startClock();

private:
    void refreshClock();

    QMdiArea* m_mdiArea = nullptr;
    QLabel* m_panels[6] = {};
    QTimer* m_clock = nullptr;
};

} // namespace counsel
