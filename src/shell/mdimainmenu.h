#pragma once

#include "common/busystep.h"
#include "common/candidatehandoff.h"
#include "common/formcontext.h"
#include "common/terminalcontext.h"

#include <QHash>
#include <QList>
#include <QMainWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;

namespace counsel {

// The client's main window: a maximised MDI frame with the menu from which every stage is
// opened, six status panels (1 date, 2 time, 3 version, 4 user, 5 centre and terminal,
// 6 role and progress) and a one-second keep-alive on the shared connection.
class MdiMainMenu : public QMainWindow, public CandidateHandOff {
    Q_OBJECT
public:
    // Builds the form a menu item opens; modal forms run with exec() and get no MDI frame.
    using FormFactory = std::function<QWidget*(MdiMainMenu* window)>;

    // The window of the terminal `terminal`, working on `db` with `settings`. Start-up and the
    // login fill the terminal's context; the caller keeps all three alive while the window lives.
    MdiMainMenu(TerminalContext& terminal, const Settings& settings, Db& db, QString programFolder = {},
                QWidget* parent = nullptr);

    // The load steps: clears the temporary report files of the program folder and sizes the
    // panels. Throws when a file cannot be removed; start-up then ends the client.
    void load();

    QMdiArea* mdiArea() const { return m_mdiArea; }
    // What each form the window opens works with: the terminal's context, the settings and the
    // terminal's connection.
    FormContext formContext() const { return {m_terminal, m_settings, m_db}; }
    // The terminal's context, which start-up and the login fill, its settings and its connection.
    TerminalContext& terminal() const { return m_terminal; }
    const Settings& settings() const { return m_settings; }
    Db& db() const { return m_db; }
    QLabel* panel(int number) const;
    void setPanelText(int number, const QString& text);
    // Keeps panels 1 and 2 on the current date and time.
    void startClock();

    // Every menu control in menu order, separators included; objectName is the control name.
    const QList<QAction*>& menuControls() const { return m_controls; }
    QAction* control(const QString& name) const { return m_byName.value(name); }

    // Binds a menu item to the form it opens. Items without a form say so when chosen.
    void setForm(const QString& controlName, FormFactory factory, bool modal = false);
    // Shows the child form of a menu item, or brings the open one forward; with a tag, the
    // form's hand-off is set before it activates. Returns the form, or null without one.
    QWidget* showChildForm(const QString& controlName, const std::optional<QString>& tag);
    // The candidate hand-off of the pending lists: refused (with a warning) when the signed-in
    // user may not open the target form from the menu.
    bool handOff(const QString& controlName, const QString& tag) override;

    // How the client ends when the operator quits; tests record the end instead.
    void setEndClient(std::function<void(int)> end) { m_endClient = std::move(end); }

    // Re-Connect: reopens the shared connection and says so.
    void reconnect();
    // One keep-alive tick: the connection answers within kKeepAliveBound, or it is closed (a
    // silent server is then tried last at the next connect); the window never waits longer.
    void keepAlive();
    static constexpr std::chrono::milliseconds kKeepAliveBound{1500};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    // Binds each menu item to the form it opens.
    void bindForms();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut = {});
    void addSeparator(QMenu* menu, const char* name);
    QMenu* addMenu(const char* name, const QString& caption, QMenu* parent = nullptr);
    void openForm(const QString& controlName);
    QMdiSubWindow* openChild(const QString& controlName) const;
    void showChild(QWidget* form);
    void exitRequested();
    void refreshClock();

    TerminalContext& m_terminal;
    const Settings& m_settings;
    Db& m_db;
    QString m_programFolder;
    QMdiArea* m_mdiArea = nullptr;
    QLabel* m_panels[6] = {};
    QTimer* m_clock = nullptr;
    QTimer* m_keepAlive = nullptr;
    bool m_inKeepAlive = false;
    // A close asked during a wait, to be asked about once the wait is over.
    bool m_closeAsked = false;
    // Shows on the status bar how long an operation on the connection has waited.
    std::unique_ptr<DatabaseWaitDisplay> m_dbWait;
    QList<QAction*> m_controls;
    QHash<QString, QAction*> m_byName;
    struct FormBinding {
        FormFactory factory;
        bool modal = false;
    };
    QHash<QString, FormBinding> m_forms;
    std::function<void(int)> m_endClient;
    // The hall boards' surrendered-seat checks, kept from one opening of a board to the next.
    QHash<QString, QString> m_boardSurrenderChecks;
};

} // namespace counsel
