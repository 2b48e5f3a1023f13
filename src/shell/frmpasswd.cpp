/*
 * Lets the signed-in user change their own password through three masked boxes (old, new, confirm)
 * with OK and Cancel. A status panel shows a hint for whichever box has focus. changePassword
 * first requires all three boxes filled. Inside showingErrors it then checks the old password
 * against the user store, compares the new and confirm entries, and refuses a new password in the
 * first-password form. Finally it replaces the stored value only if that value is still the one
 * the old-password check read. After each message box, the QPointer self is tested before the form
 * is touched again, as the form may have closed meanwhile.
 */
#include "frmpasswd.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

#include "common/formcommand.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "shell/mdimainmenu.h"
#include "shell/passwordbox.h"
#include "shell/userstore.h"

namespace counsel {

namespace {
constexpr int kMaxPasswordLength = 15;
const QString kOldHint = QStringLiteral("Enter Old Password Max 10 characters");
const QString kNewHint = QStringLiteral("Enter New Password Max 10 characters");
} // namespace

frmpasswd::frmpasswd(const FormContext& context, QWidget* parent) : ChildForm(context, parent)
{
    setObjectName(QStringLiteral("frmpasswd"));
    setWindowTitle(QStringLiteral("Password Change . . ."));
    setFormSize(5400, 3300);

    const QString labels[3] = {QStringLiteral("Old Password"), QStringLiteral("New Password"),
                               QStringLiteral("Confirm Password")};
    for (int i = 0; i < 3; ++i) {
        auto* caption = new QLabel(labels[i], this);
        // Rows sit 540 twips apart: the captions start at 300, 840 and 1380 twips from the top,
        // and each box sits 30 twips higher than its caption.
        caption->setGeometry(twips(240), twips(300 + i * 540), twips(2200), twips(400));
        m_text[i] = new QLineEdit(this);
        m_text[i]->setObjectName(QStringLiteral("Text(%1)").arg(i));
        maskWithAsterisks(m_text[i]);
        m_text[i]->setMaxLength(kMaxPasswordLength);
        m_text[i]->setGeometry(twips(2520), twips(270 + i * 540), twips(2600), twips(420));
        setBackColour(m_text[i], kEntryColour);
    }

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdok"));
    m_ok->setGeometry(twips(1320), twips(2000), twips(1200), twips(450));
    setBackColour(m_ok, kButtonColour);
    connectCommand(m_ok, this, &frmpasswd::changePassword);

    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdcancel"));
    m_cancel->setGeometry(twips(2760), twips(2000), twips(1200), twips(450));
    setBackColour(m_cancel, kButtonColour);
    connect(m_cancel, &QPushButton::clicked, this, &ChildForm::closeForm);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    // The bar is placed at the bottom edge of the 3300-twip-high form given to setFormSize, taking
    // its last 360 twips.
    bar->setGeometry(0, twips(3300) - twips(360), twips(5400), twips(360));
    m_panel = new QLabel(bar);
    m_panel->setObjectName(QStringLiteral("Panel1"));
    bar->addWidget(m_panel, 1);

    setFieldOrder({m_text[0], m_text[1], m_text[2], m_ok, m_cancel});
    // The signal fires for focus changes anywhere in the application; showHint leaves the panel
    // unchanged for widgets other than the boxes. With this form as the context object, the
    // connection ends when the form is destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { showHint(now); });
}

QWidget* frmpasswd::create(MdiMainMenu* window)
{
    return new frmpasswd(window->formContext());
}

void frmpasswd::showHint(QWidget* now)
{
    if (now == m_text[0])
        m_panel->setText(kOldHint);
    else if (now == m_text[1] || now == m_text[2])
        m_panel->setText(kNewHint);
}

void frmpasswd::formActivate()
{
    // The form comes back to the middle of the main window whenever it is activated, even
    // after the user moved it.
    auto* window = qobject_cast<QMdiSubWindow*>(parentWidget());
    // A form that is not inside an MDI area keeps its position.
    if (!window || !window->mdiArea())
        return;
    const QSize inner = window->mdiArea()->viewport()->size();
    // The sub-window is centred in the viewport: an 800 by 600 viewport and a 400 by 250 window
    // put it at (200, 175).
    window->move((inner.width() - window->width()) / 2, (inner.height() - window->height()) / 2);
}

void frmpasswd::clearscr()
{
    for (QLineEdit* box : m_text)
        box->clear();
}

void frmpasswd::changePassword()
{
    QPointer<frmpasswd> self(this);
    for (QLineEdit* box : m_text) {
        // A box holding only spaces counts as empty, and focus goes to the first such box in
        // order: old, new, confirm.
        if (box->text().trimmed().isEmpty()) {
            Messages::warning(this, QStringLiteral("Information Should be Entered"));
            if (self)
                box->setFocus();
            return;
        }
    }
    showingErrors(this, [&] {
        UserStore store(db());
        const QString user = terminal().user.trimmed();
        // An empty result means the old password did not match. Otherwise it holds the stored
        // value, which replacePassword uses to detect a change made since.
        const auto stored = store.matchPassword(user, m_text[0]->text());
        if (!stored) {
            Messages::warning(this, QStringLiteral("Invalid Password"));
            if (self)
                m_text[0]->setFocus();
            return;
        }
        // Spaces around the new password are ignored for this match, but the untrimmed confirm
        // entry is what gets checked and stored.
        if (m_text[1]->text().trimmed() != m_text[2]->text().trimmed()) {
            Messages::warning(this, QStringLiteral("Mismatch - Confirm New Password"));
            if (self)
                m_text[1]->setFocus();
            return;
        }
        // His user name would be taken for a first password and asked to be changed at the next
        // sign-in.
        if (IsFirstPassword(user, m_text[2]->text())) {
            Messages::warning(this, QLatin1String(kNewPasswordIsUserName));
            if (self)
                m_text[1]->setFocus();
            return;
        }
        // ChangedElsewhere means the stored value no longer equals the one just read, so nothing
        // was written and the user must enter the current password again.
        if (store.replacePassword(user, *stored, m_text[2]->text()) == PasswordChange::ChangedElsewhere) {
            Messages::warning(this, QStringLiteral("The password was changed meanwhile at another terminal and has "
                                                   "not been changed here. Enter the current password again."));
            if (self)
                m_text[0]->setFocus();
            return;
        }
        Messages::information(this, QStringLiteral("Password has been changed Successfully"));
        if (!self)
            return;
        // Boxes are emptied and focus moves to Cancel, so a second OK press finds empty boxes.
        clearscr();
        m_cancel->setFocus();
    });
}

} // namespace counsel
