/*
 * Runs the client's start-up behind a rounded splash window. The constructor builds the labels and
 * the two buttons, which stay disabled. start() then calls runStartup, which runs a fixed list of
 * steps in order: open the database, read the control row, fill the shared TerminalContext, check
 * the date, the counselling type and this terminal's registration, and prepare the main window.
 * Each step returns Next or End, and handleStartupError turns an exception into one of the two. An
 * End ends the client with kExitRefused. When every step passes, the sign-in dialog runs, and on
 * success the main window is shown maximised and the splash closes.
 */
#include "frmflash.h"

#include "common/centres.h"
#include "common/childform.h"
#include "common/clientid.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "common/dateformat.h"
#include "common/settings.h"
#include "shell/application.h"
#include "shell/frmsignup.h"
#include "shell/mdimainmenu.h"
#include "shell/startup.h"
#include "shell/unknownwrites.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSysInfo>

#include <stdexcept>
#include <vector>

namespace counsel {

namespace {

// The data-access layer's numbers for a refused login and an unspecified connection failure;
// operators and support know the failures by them.
constexpr qint64 kLoginRefusedNumber = -2147217843;

} // namespace

// Every label gets white, word-wrapped text on a transparent background at a fixed place, so the
// window colour set by shapeRoundedWindow shows through.
QLabel* makeWindowLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, int pointSize,
                        bool bold, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(alignment);
    label->setGeometry(geometry);
    label->setWordWrap(true);
    QFont font(QStringLiteral("Carlito"), pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

// Converts the size from twips with ChildForm::twips and fixes the window at it. The mask, a
// rounded rectangle with a 20-pixel corner radius turned into a polygon, cuts off the corners, so
// only the rounded shape is drawn and takes clicks.
void shapeRoundedWindow(QWidget* window, int widthTwips, int heightTwips, const QColor& background)
{
    const QSize size(ChildForm::twips(widthTwips), ChildForm::twips(heightTwips));
    window->setFixedSize(size);
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, background);
    window->setPalette(pal);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, size.width(), size.height()), 20, 20);
    window->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

QString clientVersion()
{
    // Built from the version macros of the build, e.g. major 3, minor 1, patch 4 give "3.1.4".
    return QStringLiteral("%1.%2.%3").arg(COUNSEL_VERSION_MAJOR).arg(COUNSEL_VERSION_MINOR).arg(COUNSEL_VERSION_PATCH);
}

// Uses the machine's real client id and EndClient to end the process; the program folder is the
// one the executable runs from.
FrmFlash::Environment FrmFlash::defaultEnvironment()
{
    Environment env;
    env.clientId = [] { return GetClientId(); };
    env.programFolder = QCoreApplication::applicationDirPath();
    env.endClient = [](int code) { EndClient(code); };
    return env;
}

FrmFlash::FrmFlash(TerminalContext& terminal, const Settings& settings, Db& db, Environment environment,
                   QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_terminal(terminal)
    , m_settings(settings)
    , m_db(db)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("FrmFlash"));
    // The wait cursor lasts through start-up; start() restores it before sign-in, and the
    // destructor restores it on any other way out.
    QApplication::setOverrideCursor(Qt::WaitCursor);

    shapeRoundedWindow(this, 6570, 4455, QColor(0x80, 0x00, 0x00));
    const QSize size = this->size();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centred on the primary screen: x is area.x + (area.width − window width) / 2, and y is
        // worked out the same way.
        move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }

    const int width = size.width();
    m_title = makeWindowLabel(this, "Label1(1)", QStringLiteral("COUNSELLING (KESTO - 2026)"), {10, 30, width - 20, 40}, 18, true);
    // A click on the title closes the splash (see eventFilter).
    m_title->installEventFilter(this);
    m_institution = makeWindowLabel(this, "LABELNAME", {}, {10, 80, width - 20, 50}, 14, true);
    // Hidden until the start-up step that sets the institution name shows it in place of the wait
    // text.
    m_institution->hide();
    m_wait = makeWindowLabel(this, "Labelwait", QStringLiteral("Connecting to database please wait . . ."),
                       {10, 140, width - 20, 30}, 11, false);
    m_branch = makeWindowLabel(this, "lblbranch", QStringLiteral("."), {10, 175, width - 20, 30}, 12, true);
    m_version = makeWindowLabel(this, "lblVer", QStringLiteral("Version ") + clientVersion(), {10, 210, width - 20, 24}, 10,
                          false);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setGeometry(width / 2 - 150, size.height() - 50, 120, 30);
    m_ok->setDefault(true);
    // OK and System Info stay disabled until start-up has passed; OK then closes the splash.
    m_ok->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, &QWidget::close);
    m_sysInfo = new QPushButton(QStringLiteral("&System Info"), this);
    m_sysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    m_sysInfo->setGeometry(width / 2 + 30, size.height() - 50, 120, 30);
    m_sysInfo->setEnabled(false);
}

FrmFlash::~FrmFlash()
{
    // A main window that never got past the login goes with the splash.
    if (m_mainWindow && !m_mainWindow->isVisible())
        delete m_mainWindow;
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

bool FrmFlash::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title && event->type() == QEvent::MouseButtonRelease) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

MdiMainMenu* FrmFlash::mainWindow() const
{
    return m_mainWindow;
}

MdiMainMenu* FrmFlash::loadMainWindow()
{
    // Created once and then reused, so the step that sets the title and the step that sets the
    // panels work on the same window.
    if (!m_mainWindow) {
        m_mainWindow = new MdiMainMenu(m_terminal, m_settings, m_db, m_env.programFolder);
        m_mainWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_mainWindow->load();
    }
    return m_mainWindow;
}

// Picks what to do with a failed step. A refused login, a refused TLS connection, a lost
// connection and any unrecognised error end start-up, each with its own box. Only a backup device
// that cannot be opened, or a query time-out from the driver, lets start-up go on, after a
// warning.
FrmFlash::Step FrmFlash::handleStartupError(const std::exception& error)
{
    const auto* db = dynamic_cast<const DbError*>(&error);
    if (db && db->isLoginRefused()) {
        // Shows the fixed refusal number followed by the server's text, since operators know the
        // failure by that number.
        Messages::plain(this, QString::number(kLoginRefusedNumber) + QLatin1String("  ") + db->text());
        return Step::End;
    }
    // The connection string is right and the server answers; what it needs is a certificate,
    // which the text names with the server.
    if (db && db->isTlsRefused()) {
        Messages::critical(this, db->text());
        return Step::End;
    }
    if (db && db->isConnectionLost()) {
        Messages::information(this, QStringLiteral("Change the Connection String"));
        return Step::End;
    }
    const QString description = errorDescription(error);
    if (description.contains(QLatin1String("Cannot open backup device"))
        || description.contains(QLatin1String("[Microsoft][ODBC SQL Server Driver]Query timeout expired"))) {
        Messages::critical(this, QStringLiteral("First Backup failed!!. System will continue for login"));
        return Step::Next;
    }
    StartupErrorBox(this, error);
    return Step::End;
}

FrmFlash::Outcome FrmFlash::runStartup()
{
    // The steps share `control`: the control-table step fills it, and the later steps read their
    // values from it, so the steps cannot be reordered.
    ControlRow control;
    QPointer<FrmFlash> self(this);

    const std::vector<std::function<Step()>> steps = {
        [&] {
            if (m_env.initialWait)
                WaitOneSecond();
            return Step::Next;
        },
        [&] {
            // Throws when the server cannot be reached; the loop passes the exception to
            // handleStartupError.
            m_db.open(m_settings.connection);
            return Step::Next;
        },
        [&] {
            // The last run on this PC ended not knowing whether some write was saved.
            tellUnknownWritesOfEarlierRun(this);
            // The notice may show boxes, during which the splash may be deleted; End then stops
            // the list.
            return self ? Step::Next : Step::End;
        },
        [&] {
            if (!StartupStore(m_db).readControl(control)) {
                // Without round settings nothing later can work; end here rather than fail on the next step.
                Messages::plain(this, QStringLiteral("Error in control table"));
                return Step::End;
            }
            m_terminal.univCode = control.univCode;
            m_terminal.subCode = control.subCode;
            m_terminal.year = control.year;
            // The title now carries the year from the control row instead of the one it was built
            // with.
            m_title->setText(QStringLiteral("COUNSELLING (KESTO - ") + m_terminal.year + QLatin1Char(')'));
            return Step::Next;
        },
        [&] {
            m_terminal.univName = m_settings.institutionName;
            SetShortDateFormat();
            loadMainWindow()->setWindowTitle(QStringLiteral("Counselling Management System ") + m_terminal.univName);
            m_institution->setText(m_terminal.univName);
            m_institution->show();
            m_wait->hide();
            m_terminal.univAdd1 = control.univAdd1;
            m_terminal.univAdd2 = control.univAdd2;
            return Step::Next;
        },
        [&] {
            m_terminal.counType = control.counType;
            m_terminal.counDesc = control.counDesc;
            if (m_terminal.counType.isEmpty()) {
                Messages::critical(this, QStringLiteral("Councelling type not defined!!"));
                return Step::End;
            }
            return Step::Next;
        },
        [&] {
            // Compares the two dates as text in kDateFormat, so only the calendar day counts, not
            // the time of day.
            if (m_env.today().toString(kDateFormat) != control.serverDate.toString(kDateFormat)) {
                Messages::warning(this, QStringLiteral("System Date is not Matching with the Server Date"));
                return Step::End;
            }
            return Step::Next;
        },
        [&] {
            const QString root = photoRootFor(m_settings, m_env.programFolder);
            // An empty photo root is thrown as an error, which handleStartupError shows in its
            // general box before ending start-up.
            if (root.isEmpty())
                throw std::runtime_error("Invalid procedure call or argument");
            m_terminal.installRoot = root;
            return Step::Next;
        },
        [&] {
            // The client id is empty when the environment gives no function for it.
            m_terminal.clientId = m_env.clientId ? m_env.clientId() : QString();
            m_terminal.hostName = QSysInfo::machineHostName();
            return Step::Next;
        },
        [&] {
            TerminalRow terminal;
            // A terminal that is not in the table is not refused: its name and place are cleared,
            // and the branch label says it is not registered.
            if (StartupStore(m_db).findTerminal(m_terminal.clientId, terminal)) {
                // A suspended terminal is refused outright; its operators sign in elsewhere.
                if (terminal.suspend == codes::kFlagSet) {
                    Messages::critical(this, QStringLiteral("This terminal is suspended. Contact Administrator"));
                    return Step::End;
                }
                m_terminal.compName = terminal.compName;
                m_terminal.compPlace = terminal.compPlace;
            } else {
                m_terminal.compName.clear();
                m_terminal.compPlace.clear();
            }
            m_branch->setText(m_terminal.compPlace.isEmpty()
                                  ? QStringLiteral("Client Not Registered!!. Contact Administrator")
                                  : ProperCase(m_terminal.compPlace) + QStringLiteral(" Center"));
            return Step::Next;
        },
        [&] {
            // Receipts numbered per college and centre start from the numbers the office set
            // for each pair: a centre without them is told now, not at its first fee.
            if (m_terminal.univCode != codes::kReceiptsByCollegeAndCentre || m_terminal.compPlace.isEmpty())
                return Step::Next;
            const QStringList missing = collegesWithoutFirstReceipt(m_db, m_terminal.compPlace);
            if (!missing.isEmpty())
                Messages::warning(this, QStringLiteral("No first receipt number is set for the %1 centre and %2 %3. "
                                                       "Fees cannot be taken there until the office sets them "
                                                       "(table recstart).")
                                            .arg(ProperCase(m_terminal.compPlace),
                                                 missing.size() == 1 ? QStringLiteral("college") : QStringLiteral("colleges"),
                                                 missing.join(QStringLiteral(", "))));
            return Step::Next;
        },
        [&] {
            MdiMainMenu* main = loadMainWindow();
            main->startClock();
            // Panel 3 gets the version, and panel 5 gets the place and name of this terminal.
            main->setPanelText(3, QStringLiteral("Version:") + clientVersion());
            main->setPanelText(5, m_terminal.compPlace + QStringLiteral(" / ") + m_terminal.compName);
            return Step::Next;
        },
    };

    // Each step runs in turn, and a thrown error becomes the step's result through
    // handleStartupError. The splash may be deleted inside any step's boxes, so that check comes
    // first and returns without an exit code. An End from a step records kExitRefused.
    for (const auto& step : steps) {
        Step result = Step::Next;
        try {
            result = step();
        } catch (const std::exception& error) {
            result = handleStartupError(error);
        }
        if (!self)
            return Outcome::Ended;
        if (result == Step::End) {
            m_exitCode = kExitRefused;
            return Outcome::Ended;
        }
    }
    return Outcome::Login;
}

void FrmFlash::start()
{
    // The splash activates once; a second call (a repeated post) finds start-up under way.
    if (m_started)
        return;
    m_started = true;
    const auto end = [this](int code) {
        if (m_env.endClient)
            m_env.endClient(code);
    };
    QPointer<FrmFlash> self(this);
    const Outcome outcome = runStartup();
    // A splash deleted during start-up ends the client with the normal code.
    if (!self) {
        end(kExitNormal);
        return;
    }
    if (outcome == Outcome::Ended) {
        end(m_exitCode);
        return;
    }
    m_ok->setEnabled(true);
    m_sysInfo->setEnabled(true);
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    QPointer<MdiMainMenu> main(m_mainWindow);
    // The sign-in dialog gets a guarded pointer, because the main window may be deleted while it
    // runs; a deleted window ends the client even after an accepted sign-in.
    FrmSignUp login(main);
    const int result = login.exec();
    if (result != QDialog::Accepted || !main) {
        // A refused sign-in ends with the dialog's own exit code when it says it ends the client,
        // and with the normal code otherwise.
        end(login.endsClient() ? login.exitCode() : kExitNormal);
        return;
    }
    // Once the main window is visible, closing the splash no longer deletes it in the destructor.
    main->showMaximized();
    if (self)
        close();
}

} // namespace counsel
