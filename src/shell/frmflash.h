#pragma once

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "common/terminalcontext.h"

class QLabel;
class QPushButton;

namespace counsel {

class Db;
class MdiMainMenu;
struct Settings;

// The splash. Its first activation runs the whole start-up: connection, round settings,
// date check, terminal identity, main window caption and status, then the login.
class FrmFlash : public QWidget {
    Q_OBJECT
public:
    enum class Outcome { Login, Ended };

    // What start-up takes from the machine; tests replace them.
    struct Environment {
        bool initialWait = true;
        std::function<QDate()> today = [] { return QDate::currentDate(); };
        std::function<QString()> clientId;
        QString programFolder;
        // Ends the client with an exit code; every specified end goes through it.
        std::function<void(int)> endClient;
    };

    // Start-up fills `terminal` and opens `db` with `settings`; the main window it loads works
    // with the same three, which the caller keeps alive while the client runs.
    FrmFlash(TerminalContext& terminal, const Settings& settings, Db& db, Environment environment = defaultEnvironment(),
             QWidget* parent = nullptr);
    ~FrmFlash() override;

    static Environment defaultEnvironment();

    // The splash's activation: start-up, then the login; ends the client where either says so.
    // Runs from the application's event loop (main posts it once the splash shows), so that
    // an end it asks for is carried out.
    void start();
    // Steps 1 to 16 of start-up; Login when the login is due, Ended when the client must end.
    Outcome runStartup();
    // The exit code the client ends with after an Ended outcome.
    int exitCode() const { return m_exitCode; }
    // The main window, once start-up has loaded it.
    MdiMainMenu* mainWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Step { Next, End };
    Step handleStartupError(const std::exception& error);
    MdiMainMenu* loadMainWindow();

    TerminalContext& m_terminal;
    const Settings& m_settings;
    Db& m_db;
    Environment m_env;
    bool m_started = false;
    int m_exitCode = 0;
    QPointer<MdiMainMenu> m_mainWindow;
    QLabel* m_title = nullptr;
    QLabel* m_institution = nullptr;
    QLabel* m_wait = nullptr;
    QLabel* m_branch = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_sysInfo = nullptr;
};

// The client's version as "major.minor.revision".
QString clientVersion();

// The look the splash and the login share: a fixed size from twips, a solid background and
// corners cut round.
void shapeRoundedWindow(QWidget* window, int widthTwips, int heightTwips, const QColor& background);
// A white, bold-or-plain label on such a window.
QLabel* makeWindowLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, int pointSize,
                        bool bold, Qt::Alignment alignment = Qt::AlignCenter);

} // namespace counsel
