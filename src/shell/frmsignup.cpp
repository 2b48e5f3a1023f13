/*
 * Runs the login as a frameless rounded dialog with a user box and a password box. login validates
 * the entries, signs in through LoginStore and copies the user into the main window's shared
 * TerminalContext. It then handles a terminal with no place, forces a change of a first password,
 * lets the admin user choose a centre, and fills the main window's status panels. Last it applies
 * permissions and accepts. Every path that must end the client calls endClient, which records the
 * end and its exit code and then rejects the dialog. eventFilter routes Enter, Up and Esc inside
 * the two boxes.
 */
#include "frmsignup.h"

#include "common/formcommand.h"
#include "common/centres.h"
#include "common/childform.h"
#include "common/codes.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "shell/application.h"
#include "shell/frmclientreg.h"
#include "shell/frmflash.h"
#include "shell/loginstore.h"
#include "shell/mdimainmenu.h"
#include "shell/passwordbox.h"
#include "shell/permissions.h"
#include "shell/userstore.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <stdexcept>

namespace counsel {

namespace {
const QString kFirstPasswordTitle = QStringLiteral("Password Change . . .");
const QString kNewPasswordPrompt =
    QStringLiteral("Your password is still your user name. Enter a new password before you start:");
const QString kConfirmPrompt = QStringLiteral("Enter the new password again:");

// The administrator's centre for this sitting: each centre is offered under the number of its
// place in the master's order; any other answer, Cancel included, keeps the terminal's own
// centre.
void chooseCentre(QWidget* parent, const std::vector<Centre>& list, QString& compPlace)
{
    // With no centres the terminal's place stays as it is and nothing is asked.
    if (list.empty())
        return;
    QStringList choices;
    // Choices are numbered from 1: centres A and B give the prompt "Enter 1 for A, 2 for B".
    for (size_t i = 0; i < list.size(); ++i)
        choices.append(QStringLiteral("%1 for %2").arg(i + 1).arg(list[i].name));
    QString answer;
    if (!Messages::input(parent, QStringLiteral("Enter ") + choices.join(QStringLiteral(", ")), answer))
        return;
    for (size_t i = 0; i < list.size(); ++i) {
        // The answer must equal the number exactly, so " 2" or "02" match nothing and keep the
        // terminal's own centre.
        if (answer == QString::number(i + 1)) {
            compPlace = list[i].name;
            return;
        }
    }
}
} // namespace

FrmSignUp::FrmSignUp(MdiMainMenu* mainWindow, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Tool)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("FrmSignUp"));
    setWindowTitle(QStringLiteral("Sign Up . . . "));
    shapeRoundedWindow(this, 4530, 2910, QColor(0x00, 0x80, 0x80));
    const QSize size = this->size();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // The dialog's top-left corner goes to the screen's centre and then 500 twips lower; on a
        // 1920 by 1080 screen at the origin, x is 960.
        move(area.x() + area.width() / 2, area.y() + area.height() / 2 + ChildForm::twips(500));
    }
    makeWindowLabel(this, "Label1", QStringLiteral("Login . . ."), {20, 12, 200, 28}, 14, true, Qt::AlignLeft);
    makeWindowLabel(this, "Label2", QStringLiteral("User"), {20, 60, 90, 24}, 11, true, Qt::AlignLeft);
    makeWindowLabel(this, "Label3", QStringLiteral("Password"), {20, 100, 90, 24}, 11, true, Qt::AlignLeft);

    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("txtuser"));
    m_user->setMaxLength(10);
    m_user->setGeometry(115, 58, 160, 26);
    // Both boxes send their keys here first, so eventFilter decides what Enter, Up and Esc do in
    // them.
    m_user->installEventFilter(this);
    applyUpperCase(m_user);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("Txtpass"));
    maskWithAsterisks(m_password);
    m_password->setGeometry(115, 98, 160, 26);
    m_password->installEventFilter(this);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("CmdOK"));
    // Without this, Enter in a box could press a default button; Enter is handled only by
    // eventFilter.
    m_ok->setAutoDefault(false);
    m_ok->setGeometry(60, size.height() - 48, 90, 30);
    connectCommand(m_ok, this, &FrmSignUp::login);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CmdCancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->setGeometry(160, size.height() - 48, 90, 30);
    connect(m_cancel, &QPushButton::clicked, this, &FrmSignUp::cancel);
    setTabOrder(m_user, m_password);
}

bool FrmSignUp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = isEnterKey(key);
        // Enter in the user box moves to the password box instead of submitting.
        if (watched == m_user && enter) {
            m_password->setFocus();
            return true;
        }
        if (watched == m_password && key == Qt::Key_Up) {
            m_user->setFocus();
            return true;
        }
        if (watched == m_password && enter) {
            login();
            return true;
        }
        // Esc must not close the login: only Cancel ends it.
        if (key == Qt::Key_Escape)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool FrmSignUp::Validate_data()
{
    // The user name is tested untrimmed and the password trimmed, so a password of only spaces
    // counts as missing.
    if (m_user->text().isEmpty()) {
        Messages::information(this, QStringLiteral("Enter User name"));
        m_user->setFocus();
        return false;
    }
    if (m_password->text().trimmed().isEmpty()) {
        Messages::information(this, QStringLiteral("Enter Password"));
        m_password->setFocus();
        return false;
    }
    return true;
}

// The flag and code are set before reject(), so they are in place when the dialog closes.
void FrmSignUp::endClient(int code)
{
    m_endsClient = true;
    m_exitCode = code;
    reject();
}

void FrmSignUp::cancel()
{
    QPointer<FrmSignUp> self(this);
    Messages::critical(this, QStringLiteral("Application Terminated"), QStringLiteral("Message"));
    // The client ends only if the dialog survived the message box.
    if (self)
        endClient(kExitNormal);
}

bool FrmSignUp::replaceFirstPassword(const SignedInUser& user)
{
    QPointer<FrmSignUp> self(this);
    QString password;
    QString again;
    // Cancel at either box ends the start: nobody works under a password everyone can guess.
    if (!Messages::secretInput(this, kNewPasswordPrompt, password, kFirstPasswordTitle) || !self
        || !Messages::secretInput(this, kConfirmPrompt, again, kFirstPasswordTitle) || !self) {
        if (self)
            cancel();
        return false;
    }
    // A refusal leaves the login open with the first password unchanged: signing in again
    // asks anew.
    const auto refuse = [&](const QString& text) {
        Messages::warning(this, text, kFirstPasswordTitle);
        if (!self)
            return false;
        m_password->clear();
        m_password->setFocus();
        return false;
    };
    if (password.trimmed().isEmpty())
        return refuse(QStringLiteral("Enter Password"));
    if (password != again)
        return refuse(QStringLiteral("Mismatch - Confirm New Password"));
    if (IsFirstPassword(user.userName, password))
        return refuse(QLatin1String(kNewPasswordIsUserName));
    // The stored value read at sign-in guards the write; if it changed since, nothing is written.
    if (UserStore(m_mainWindow->db()).replacePassword(user.userName, user.storedPassword, password)
        == PasswordChange::ChangedElsewhere)
        return refuse(QStringLiteral("The password was changed meanwhile at another terminal and has not been "
                                     "changed here. Sign in with the current password."));
    Messages::information(this, QStringLiteral("Password has been changed Successfully"), kFirstPasswordTitle);
    // True only while the dialog still exists, so login goes on only with a live dialog.
    return bool(self);
}

void FrmSignUp::login()
{
    QPointer<FrmSignUp> self(this);
    try {
        if (!Validate_data())
            return;
        SignedInUser user;
        LoginResult result = LoginResult::Refused;
        try {
            // Any other exception from the sign-in reaches the outer catch, which shows it and
            // ends the client as refused.
            result = LoginStore(m_mainWindow->db()).signIn(m_user->text(), m_password->text(), user);
        } catch (const std::invalid_argument&) {
            // A character the older password form cannot hold matches no stored password.
            result = LoginResult::Refused;
        }
        if (result == LoginResult::Refused) {
            Messages::information(this, QStringLiteral("Invalid Password"), QStringLiteral("Caution"));
            if (!self)
                return;
            m_password->clear();
            m_password->setFocus();
            return;
        }
        TerminalContext& terminal = m_mainWindow->terminal();
        // The user is copied into the terminal context before the place check, so even the
        // registration path sees who signed in.
        terminal.user = m_user->text();
        terminal.userName = user.fullName;
        terminal.userRole = user.role;
        terminal.userSection = user.section;

        // A terminal without a place may be registered only by the registrar or admin user; anyone
        // else ends the client as refused.
        if (terminal.compPlace.isEmpty()) {
            if (terminal.user != codes::kRegistrarUser && terminal.user != codes::kAdminUser) {
                Messages::critical(this, QStringLiteral("Client not Registered!!. Contact Administrator"));
                if (self)
                    endClient(kExitRefused);
                return;
            }
            if (!Messages::question(this, QStringLiteral("Client not Registered!!. Do you want to register?"))) {
                if (self)
                    endClient(kExitNormal);
                return;
            }
            if (!self)
                return;
            frmclientreg registration(m_mainWindow->formContext(), this);
            registration.exec();
            // Registering, or closing the registration, ends the client: the new terminal row
            // counts from the next start.
            if (self)
                endClient(kExitNormal);
            return;
        }

        // A refused or cancelled first-password change returns here with the dialog still open or
        // already ended by cancel.
        if (user.mustChangePassword && !replaceFirstPassword(user))
            return;

        if (terminal.user == codes::kAdminUser) {
            // Only the admin user chooses a centre, and only then does panel 5 change to show the
            // chosen place and the computer name.
            chooseCentre(this, centres(m_mainWindow->db()), terminal.compPlace);
            if (!self)
                return;
            m_mainWindow->setPanelText(5, terminal.compPlace + QStringLiteral(" / ") + terminal.compName);
        }
        m_mainWindow->setPanelText(4, terminal.user + QStringLiteral(" \\ ") + terminal.userName);
        m_mainWindow->setPanelText(6, terminal.userRole);

        // A false result ends the client as refused, and the login never accepts.
        if (!ApplyPermissions(*m_mainWindow, QString(), this)) {
            if (self)
                endClient(kExitRefused);
            return;
        }
        // These four menu items are enabled and shown after permissions are applied, whatever
        // ApplyPermissions set for them.
        for (const QLatin1StringView name :
             {codes::kMenuUtilities, codes::kMenuPassword, codes::kMenuDownloadUpdates, codes::kMenuReconnect}) {
            if (QAction* item = m_mainWindow->control(name)) {
                item->setEnabled(true);
                item->setVisible(true);
            }
        }
        accept();
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        if (self)
            endClient(kExitRefused);
    }
}

} // namespace counsel
