/*
 * Runs the client's main window. It builds the menu bar from named actions, binds item names to
 * form factories, and opens each form as an MDI child or as a modal window. Every item made by
 * addItem calls openForm with its own name. Re-Connect, Exit, Download Updates and the
 * options-entry allotment have that connection replaced by their own handler. Non-modal forms are
 * reused: showChildForm finds an open child by the menu-item property set when it was made, and
 * handOff passes a tag to such a form only when its menu item is enabled. Six status panels show
 * the clock and progress, a one-second timer pings the database, and quitting is confirmed first,
 * naming any prints still waiting.
 */
#include "mdimainmenu.h"

#include "common/childform.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/messages.h"
#include "common/openconnection.h"
#include "common/windowwait.h"
#include "common/dateformat.h"
#include "common/documentoutput.h"
#include "registration/frmregister.h"
#include "registration/frmregisterlist.h"
#include "shell/application.h"
#include "shell/frmmcfregcl.h"
#include "shell/frmpasswd.h"
#include "shell/frmusers.h"
#include "shell/updatedownload.h"
#include "allotment/frmseatallot.h"
#include "allotment/frmreset.h"
#include "cancellation/frmcancel.h"
#include "displays/hallboard.h"
#include "allotment/frmseatallotlist.h"
#include "allotment/frmseatsearch.h"
#include "allotment/bulkallotment.h"
#include "allotment/frmhistory.h"
#include "fees/frmpayment.h"
#include "fees/frmpaymentlist.h"
#include "admission/frmadmlist.h"
#include "admission/frmattendlist.h"
#include "verification/frmverify.h"
#include "verification/frmverifylist.h"
#include "details/frmstuddet.h"
#include "reports/reportforms.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <initializer_list>
#include <stdexcept>

namespace counsel {

namespace {

// Marks which menu item a child form was opened from, so that the item brings it forward.
constexpr char kMenuItemProperty[] = "menuItem";

// Items that only an administrator's section may open; for anyone else choosing them does nothing.
bool isAdministratorItem(const QString& name)
{
    // Only these two items are restricted. openForm checks them against the signed-in user's
    // section before it looks for a form.
    return name == codes::kMenuSeatCancellation || name == codes::kMenuResetSuspension;
}

// The quit question, after what quitting would end: a paper still waiting at its printer is
// taken off the queue when the client ends, and the operator is told before he confirms.
QString quitQuestion(const QString& question)
{
    // With nothing waiting the question is asked as it stands; otherwise the waiting prints,
    // joined by commas, come before it.
    const QStringList waiting = printsUnderWay();
    if (waiting.isEmpty())
        return question;
    return QStringLiteral("Still waiting to be printed: %1. Quitting now takes it off the printer's queue: it will "
                          "not print, and an admission order waiting for it is not recorded. The saved copy is "
                          "kept.\n\n")
               .arg(waiting.join(QStringLiteral(", ")))
        + question;
}

} // namespace

// An empty program folder falls back to the executable's folder, which load clears of old reports.
// By default m_endClient ends the client through EndClient.
MdiMainMenu::MdiMainMenu(TerminalContext& terminal, const Settings& settings, Db& db, QString programFolder,
                         QWidget* parent)
    : QMainWindow(parent)
    , m_terminal(terminal)
    , m_settings(settings)
    , m_db(db)
    , m_programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : std::move(programFolder))
    , m_mdiArea(new QMdiArea(this))
    , m_clock(new QTimer(this))
    , m_keepAlive(new QTimer(this))
    , m_endClient([](int code) { EndClient(code); })
{
    setObjectName(QStringLiteral("MdiMainMenu"));
    m_mdiArea->setBackground(Qt::white);
    setCentralWidget(m_mdiArea);
    setStyleSheet(QStringLiteral("QMainWindow { background: #E0E0E0; } ") + readOnlyValueStyle());

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // Six sunken panels share the bar equally, and panel() numbers them 1 to 6.
    for (int i = 0; i < 6; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        bar->addWidget(m_panels[i], 1);
    }
    // The clock is connected here but started only by startClock.
    connect(m_clock, &QTimer::timeout, this, &MdiMainMenu::refreshClock);
    // bindForms looks up the options-entry item by name, so the menu must be built first.
    buildMenu();
    bindForms();

    m_dbWait = std::make_unique<DatabaseWaitDisplay>(m_db, bar);

    m_keepAlive->setObjectName(QStringLiteral("Timer1"));
    connect(m_keepAlive, &QTimer::timeout, this, &MdiMainMenu::keepAlive);
    // The keep-alive ticks every second from construction onward.
    m_keepAlive->start(1000);
}

// Removes the rep*.prn, rep*.txt and rep*.doc files in the program folder. A file that cannot be
// removed throws, and the cursor and window are then left as they were.
void MdiMainMenu::load()
{
    // Report files left by earlier runs.
    const QDir folder(m_programFolder);
    for (const QString& pattern : {QStringLiteral("rep*.prn"), QStringLiteral("rep*.txt"), QStringLiteral("rep*.doc")}) {
        for (const QString& name : folder.entryList({pattern}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (!file.remove())
                throw std::runtime_error(QStringLiteral("Permission denied: %1").arg(name).toStdString());
        }
    }
    // The splash shows the busy pointer until the main window has loaded.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // Without a window manager (kiosk terminals) maximising alone does nothing: fill the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

// Both the menu and its action carry the name. The action joins m_controls and replaces any
// earlier entry of that name in m_byName. Without a parent menu, the menu goes on the bar.
QMenu* MdiMainMenu::addMenu(const char* name, const QString& caption, QMenu* parent)
{
    QMenu* menu = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name));
    m_controls.append(menu->menuAction());
    m_byName.insert(QLatin1String(name), menu->menuAction());
    return menu;
}

// Without a menu the item goes on the bar itself. The first item of a name keeps that name in
// m_byName. Each item triggers openForm with its name, and an item that needs other handling has
// that connection dropped afterwards.
QAction* MdiMainMenu::addItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut)
{
    QAction* action = menu ? menu->addAction(caption) : menuBar()->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    m_controls.append(action);
    if (!m_byName.contains(QLatin1String(name)))
        m_byName.insert(QLatin1String(name), action);
    const QString controlName = QLatin1String(name);
    connect(action, &QAction::triggered, this, [this, controlName] { openForm(controlName); });
    return action;
}

// Separators join m_controls, keeping menu order, but not m_byName, and trigger nothing.
void MdiMainMenu::addSeparator(QMenu* menu, const char* name)
{
    QAction* separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(name));
    m_controls.append(separator);
}

void MdiMainMenu::buildMenu()
{
    // Masters is added without items.
    addMenu("N1", QStringLiteral("&Masters"));

    // A menu's entries in order; one without a caption is a separator.
    struct Entry {
        const char* name;
        const char* caption = nullptr;
        QKeySequence shortcut = {};
    };
    // Entries with a caption become items; the rest become separators named as given.
    const auto fill = [this](QMenu* menu, std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) {
            if (entry.caption)
                addItem(menu, entry.name, QString::fromUtf8(entry.caption), entry.shortcut);
            else
                addSeparator(menu, entry.name);
        }
    };

    // Item names extend their menu's name by one character ("N21" and "N2C" under "N2"), which
    // frmusers reads back as the permission tree. Separators get longer names.
    QMenu* n2 = addMenu("N2", QStringLiteral("&Transactions"));
    fill(n2,
         {{"N2C", "&Registration Pending"},
          {"N21", "&Registration"},
          {"N21sep"},
          {"N27", "&Verification Pending"},
          {"N22", "&Verification"},
          {"N22sep"},
          {"N28", "&Allotment Pending"},
          {"N23", "&Seat Allotment"},
          {"N24sep"},
          {"N2F", "&Search for Seats", QKeySequence(Qt::CTRL | Qt::Key_F)},
          {"N2Fsep"},
          {"N29", "&Fee Pending"},
          {"N25", "&Payment Collection"},
          {"N23sep"},
          {"N2A", "&Admission Order"},
          {"N2Asep"},
          {"N2I", "&Attendance List"},
          {"N2Hsep"},
          {"N24", "&Surrendar Seat / Seat Cancellation"},
          {"N25sep"},
          {"N2B", "&Reset Suspension"},
          {"N2Esep"},
          {"N2G", "Display - 4 (Collegewise)"},
          {"N2GSEP"},
          {"N2M", "Display (1 College)"},
          {"N2H", "Display (2 colleges)"},
          {"N2Hsep1"},
          {"N2J", "&Display Allotted"},
          {"N2Jsep"},
          {"N2K", "Counselling Status"},
          {"N2L", "Student Details"}});

    QMenu* n3 = addMenu("N3", QStringLiteral("&Reports"));
    fill(n3,
         {{"N31", "Candidate List"},
          {"N31sep"},
          {"N32", "Seat Matrix"},
          {"N32sep"},
          {"N33", "Seat Allotment List"},
          {"N33sep"},
          {"N34", "Cancelled / Surrendered List"},
          {"N34sep"},
          {"N35", "Payment List"},
          {"N35sep"},
          {"N36", "Options Entry Seat Allotment"}});

    QMenu* n4 = addMenu("N4", QStringLiteral("&Utilities"));
    fill(n4,
         {{"N41", "&Control"},
          {"N41sep"},
          {"N42", "&Password"},
          {"N42sep"},
          {"N43", "&Security"},
          {"N43sep"},
          {"N44", "&Download Updates"}});

    // Rebuilt each time it opens, with one checkable entry per sub-window and the active one
    // checked. The guarded pointer skips a window closed since the menu was built.
    QMenu* windows = addMenu("NWindow", QStringLiteral("&Window"));
    connect(windows, &QMenu::aboutToShow, this, [this, windows] {
        windows->clear();
        for (QMdiSubWindow* child : m_mdiArea->subWindowList()) {
            QAction* entry = windows->addAction(child->windowTitle());
            entry->setCheckable(true);
            entry->setChecked(child == m_mdiArea->activeSubWindow());
            connect(entry, &QAction::triggered, this, [this, child = QPointer<QMdiSubWindow>(child)] {
                if (child)
                    m_mdiArea->setActiveSubWindow(child);
            });
        }
    });

    QMenu* help = addMenu("mnuFilemain", QStringLiteral("&Help"));
    QMenu* alternate = addMenu("mnuAlt", QStringLiteral("Alternate Keys"), help);
    // Fourteen shortcut entries, of which only Add, First, Previous, Next and Last are enabled.
    // They are added directly rather than through addItem, so all share the name "mnuFile", carry
    // "index" 1 to 14, stay out of m_byName and open no form.
    const struct {
        const char* caption;
        QKeySequence key;
        bool enabled;
    } alternateKeys[] = {
        {"&Add", Qt::Key_F4, true},        {"&Edit", Qt::Key_F5, false},
        {"&Delete", Qt::Key_F7, false},    {"&Save", Qt::Key_F6, false},
        {"&Cancel", Qt::Key_F11, false},   {"E&xit", Qt::CTRL | Qt::Key_T, false},
        {"Sea&rch", Qt::CTRL | Qt::Key_H, false}, {"Pre&view", Qt::CTRL | Qt::Key_W, false},
        {"&Print", Qt::CTRL | Qt::Key_P, false},  {"Sp&ool", Qt::CTRL | Qt::Key_O, false},
        {"&First", Qt::Key_F8, true},      {"Prev&ious", Qt::Key_F2, true},
        {"&Next", Qt::Key_F3, true},       {"&Last", Qt::Key_F9, true},
    };
    int index = 0;
    for (const auto& key : alternateKeys) {
        QAction* item = alternate->addAction(QLatin1String(key.caption));
        item->setObjectName(QStringLiteral("mnuFile"));
        item->setProperty("index", ++index);
        item->setShortcut(key.key);
        item->setEnabled(key.enabled);
        m_controls.append(item);
    }
    addSeparator(help, "MMM1");
    addItem(help, "mnuhlpsearch", QStringLiteral("Help Search"));
    addSeparator(help, "mmm2");
    QAction* reconnectItem = addItem(help, "mnuconnect", QStringLiteral("Re-Co&nnect"), QKeySequence(Qt::CTRL | Qt::Key_R));
    // Every connection from this action's triggered signal to this window, including the openForm
    // one, is dropped before reconnect is attached; Exit and Download Updates below follow the
    // same pattern.
    disconnect(reconnectItem, &QAction::triggered, this, nullptr);
    connect(reconnectItem, &QAction::triggered, this, &MdiMainMenu::reconnect);

    QMenu* nb = addMenu("NB", QStringLiteral("MC&F"));
    addItem(nb, "NB1", QStringLiteral("&Register Clients"));

    // Exit sits on the menu bar itself and asks before ending the client.
    QAction* exitItem = addItem(nullptr, "MnuExit", QStringLiteral("E&xit"));
    disconnect(exitItem, &QAction::triggered, this, nullptr);
    connect(exitItem, &QAction::triggered, this, &MdiMainMenu::exitRequested);

    // Download Updates is found by its code and runs the download instead of opening a form.
    QAction* download = m_byName.value(codes::kMenuDownloadUpdates);
    disconnect(download, &QAction::triggered, this, nullptr);
    connect(download, &QAction::triggered, this, [this] { DownloadUpdates(this, m_settings); });
}

QLabel* MdiMainMenu::panel(int number) const
{
    // Numbers outside 1 to 6 give null, which setPanelText ignores.
    return number >= 1 && number <= 6 ? m_panels[number - 1] : nullptr;
}

void MdiMainMenu::setPanelText(int number, const QString& text)
{
    if (QLabel* p = panel(number))
        p->setText(text);
}

void MdiMainMenu::startClock()
{
    // The clock shows at once rather than after the first second.
    refreshClock();
    m_clock->start(1000);
}

void MdiMainMenu::refreshClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Panel 1 shows the date and panel 2 the time, such as "03:07 PM".
    setPanelText(1, now.toString(kDateFormat));
    setPanelText(2, now.toString(QStringLiteral("hh:mm AP")));
}

void MdiMainMenu::setForm(const QString& controlName, FormFactory factory, bool modal)
{
    // A later binding for the same name replaces the earlier one.
    m_forms.insert(controlName, {std::move(factory), modal});
}

QMdiSubWindow* MdiMainMenu::openChild(const QString& controlName) const
{
    // Matched by the property that showChildForm sets, so modal forms, which lack it, are never
    // found.
    for (QMdiSubWindow* child : m_mdiArea->subWindowList()) {
        if (child->widget() && child->widget()->property(kMenuItemProperty).toString() == controlName)
            return child;
    }
    return nullptr;
}

void MdiMainMenu::showChild(QWidget* form)
{
    // A ChildForm places itself. Any other widget is wrapped in a sub-window that is deleted on
    // close and has only a title and a close button.
    if (auto* childForm = qobject_cast<ChildForm*>(form)) {
        childForm->showIn(m_mdiArea);
        return;
    }
    QMdiSubWindow* child = m_mdiArea->addSubWindow(form);
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    child->show();
}

void MdiMainMenu::bindForms()
{
    setForm(codes::kMenuRegistrationPending, [](MdiMainMenu* window) { return new frmregisterlist(window->formContext(), window); });
    setForm(codes::kMenuRegistration, [](MdiMainMenu* window) { return new frmregister(window->formContext(), window); });
    setForm(codes::kMenuVerificationPending, [](MdiMainMenu* window) { return new frmverifylist(window->formContext(), window); });
    setForm(codes::kMenuVerification, [](MdiMainMenu* window) { return new frmverify(window->formContext(), window); });
    setForm(codes::kMenuSeatAllotment, [](MdiMainMenu* window) { return new frmseatallot(window->formContext(), window); });
    setForm(codes::kMenuAllotmentPending, [](MdiMainMenu* window) { return new frmseatallotlist(window->formContext(), window); });
    setForm(codes::kMenuResetSuspension, [](MdiMainMenu* window) { return new frmreset(window->formContext()); });
    setForm(codes::kMenuSeatSearch, [](MdiMainMenu* window) { return new frmseatsearch(window->formContext(), window); }, true);
    // The options-entry seat allotment has no form: it runs from its item, showing its progress
    // in panel 6.
    if (QAction* bulk = m_byName.value(codes::kMenuOptionsEntryAllotment)) {
        // The progress callback holds a guarded pointer, so text arriving after the window is gone
        // is dropped.
        disconnect(bulk, &QAction::triggered, this, nullptr);
        connect(bulk, &QAction::triggered, this, [this] {
            QPointer<MdiMainMenu> self(this);
            RunOptionsEntryAllotment(formContext(), this, [self](const QString& text) {
                if (self)
                    self->setPanelText(6, text);
            });
        });
    }
    setForm(codes::kMenuCounsellingStatus,
            [](MdiMainMenu* window) { return new frmhistory(window->formContext(), window); });
    setForm(codes::kMenuPayment, [](MdiMainMenu* window) { return new frmpayment(window->formContext(), window); });
    setForm(codes::kMenuFeePending,
            [](MdiMainMenu* window) { return new frmpaymentlist(window->formContext(), window); });
    setForm(codes::kMenuAdmissionOrder, [](MdiMainMenu* window) { return new frmadmlist(window->formContext()); });
    setForm(codes::kMenuAttendanceList, [](MdiMainMenu* window) { return new frmattendlist(window->formContext()); });
    setForm(codes::kMenuPassword, &frmpasswd::create);
    setForm(codes::kMenuSecurity, &frmusers::create);
    setForm(codes::kMenuRegisterClients,
            [](MdiMainMenu* window) { return new frmmcfregcl(window->formContext(), window); });
    setForm(codes::kMenuSeatCancellation,
            [](MdiMainMenu* window) { return new frmcancel(window->formContext(), window); });
    // Every display board opened is given the window's m_boardSurrenderChecks, so all boards share
    // one store of surrender checks.
    const auto board = [](HallBoard* opened, MdiMainMenu* window) {
        opened->keepSurrenderChecksIn(window->m_boardSurrenderChecks);
        return opened;
    };
    // The four display boards are modal, so each choice opens a new one.
    setForm(QStringLiteral("N2G"), [board](MdiMainMenu* window) { return board(new frmdisplay5(window->formContext(), window), window); }, true);
    setForm(QStringLiteral("N2H"), [board](MdiMainMenu* window) { return board(new frmdisplay6(window->formContext(), window), window); }, true);
    setForm(QStringLiteral("N2J"), [board](MdiMainMenu* window) { return board(new frmdisplay7(window->formContext(), window), window); }, true);
    setForm(QStringLiteral("N2M"), [board](MdiMainMenu* window) { return board(new frmdisplay8(window->formContext(), window), window); }, true);
    setForm(codes::kMenuStudentDetails, [](MdiMainMenu* window) { return new frmstuddet(window->formContext(), window); });
    setForm(QStringLiteral("N31"), [](MdiMainMenu* window) { return new repcandlist(window->formContext(), window); });
    setForm(QStringLiteral("N32"), [](MdiMainMenu* window) { return new repseatmatrix(window->formContext(), window); });
    setForm(QStringLiteral("N33"), [](MdiMainMenu* window) { return new repallotlist(window->formContext(), window); });
    setForm(QStringLiteral("N34"), [](MdiMainMenu* window) { return new repseatcancel(window->formContext(), window); });
    setForm(QStringLiteral("N35"), [](MdiMainMenu* window) { return new reppaymentlist(window->formContext(), window); });
}

void MdiMainMenu::openForm(const QString& controlName)
{
    // For any other section these items do nothing, even when they are enabled.
    if (isAdministratorItem(controlName) && m_terminal.userSection != codes::kAdminSection)
        return;
    const auto binding = m_forms.find(controlName);
    // Items bound to no form ("&Control", "Help Search") do nothing when chosen.
    if (binding == m_forms.end())
        return;
    // Non-modal forms go through showChildForm, which brings forward one that is already open.
    if (!binding->modal) {
        showChildForm(controlName, {});
        return;
    }
    // Modal forms are made anew each time. A dialog runs in exec and is deleted when exec returns.
    QWidget* form = binding->factory(this);
    if (!form)
        return;
    {
        if (auto* dialog = qobject_cast<QDialog*>(form)) {
            dialog->exec();
            delete dialog;
            return;
        }
        // Any other modal widget is application modal and deleted on close.
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->setWindowModality(Qt::ApplicationModal);
        form->show();
    }
}

QWidget* MdiMainMenu::showChildForm(const QString& controlName, const std::optional<QString>& tag)
{
    // An open child is reused; otherwise a new form is made and marked with the item's name, so
    // openChild finds it later. Unknown names and modal bindings give null.
    QMdiSubWindow* open = openChild(controlName);
    QWidget* form = open ? open->widget() : nullptr;
    if (!form) {
        const auto binding = m_forms.find(controlName);
        if (binding == m_forms.end() || binding->modal)
            return nullptr;
        form = binding->factory(this);
        if (!form)
            return nullptr;
        form->setProperty(kMenuItemProperty, controlName);
    }
    // The hand-off is in place before the form's activation reads it.
    if (auto* childForm = qobject_cast<ChildForm*>(form); childForm && tag)
        childForm->setTag(*tag);
    // An open child is activated and raised rather than shown again.
    if (open) {
        m_mdiArea->setActiveSubWindow(open);
        open->raise();
    } else {
        showChild(form);
    }
    return form;
}

bool MdiMainMenu::handOff(const QString& controlName, const QString& tag)
{
    // A list hands a candidate only to a form the signed-in user may open from the menu.
    QAction* item = control(controlName);
    // A missing or disabled item gets the warning and false. Otherwise the result is true when a
    // form was shown.
    if (!item || !item->isEnabled()) {
        Messages::warning(this, QStringLiteral("You have no permissions to use the Software, Contact Admin."));
        return false;
    }
    return showChildForm(controlName, tag) != nullptr;
}

void MdiMainMenu::reconnect()
{
    // The confirmation appears only when OpenConnection reports success.
    if (OpenConnection(m_db, m_settings, this))
        Messages::information(this, QStringLiteral("Connected!!"));
}

void MdiMainMenu::keepAlive()
{
    // A tick can fall inside another tick's wait, or inside an operation's wait, while its
    // statement is under way on the connection: one statement at a time.
    if (m_inKeepAlive || WindowWait::active() || !m_db.isOpen())
        return;
    // Set around the ping, so a tick that arrives during it returns at once.
    m_inKeepAlive = true;
    try {
        // A stalled server would hold the window for a whole read time-out: the tick waits its
        // own short bound instead.
        m_db.ping(kKeepAliveBound);
    } catch (const DbError&) {
        // Failures are ignored; a connection found lost or silent is closed by then and stays
        // closed until Re-Connect or a stage's retry reopens it, so later ticks do not wait on
        // a dead link every second.
    }
    m_inKeepAlive = false;
}

void MdiMainMenu::exitRequested()
{
    // A yes ends the client with kExitNormal, the same as confirming a window close.
    if (Messages::question(this, quitQuestion(QStringLiteral("Are You Sure About Quiting ?")), {},
                           Messages::Icon::Critical, true))
        m_endClient(kExitNormal);
}

void MdiMainMenu::closeEvent(QCloseEvent* event)
{
    // The question would hold the wait under way: it is asked once the wait is over.
    if (WindowWait::active()) {
        // While a wait is under way the close is refused and retried once the wait is free.
        // m_closeAsked lets repeated attempts queue only one retry, so two clicks during a wait
        // give one question afterwards.
        event->ignore();
        if (!m_closeAsked) {
            m_closeAsked = true;
            WindowWait::whenFree(this, [this] {
                m_closeAsked = false;
                close();
            });
        }
        return;
    }
    if (Messages::question(this, quitQuestion(QStringLiteral("Are You sure about Quiting ?")), {},
                           Messages::Icon::Critical, true)) {
        // On yes the event is accepted and the client ended; on no the window stays open.
        event->accept();
        m_endClient(kExitNormal);
        return;
    }
    event->ignore();
}

} // namespace counsel
