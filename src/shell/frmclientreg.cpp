/*
 * Lets the operator register the terminal the client runs on under a centre and a computer name.
 * Each time the dialog is shown, the place list is refilled from the centres in the database,
 * sorted by name. A key filter moves focus from place to name to the Register button. save()
 * checks that both values are given, writes them with the terminal's client id and host name
 * through LoginStore, and accepts the dialog.
 */
#include "frmclientreg.h"

#include "common/formcommand.h"
#include "common/centres.h"
#include "common/childform.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "shell/loginstore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace counsel {

frmclientreg::frmclientreg(const FormContext& context, QWidget* parent)
    : QDialog(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("frmclientreg"));
    setWindowTitle(QStringLiteral("Register Client..."));
    setStyleSheet(QStringLiteral("QDialog { background: #80FF80; } QLineEdit, QComboBox { background: #FFFFC0; }"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_place = new QComboBox(this);
    m_place->setObjectName(QStringLiteral("cmb(0)"));
    // The filter is installed on both fields so eventFilter sees their Enter and Up keys before
    // the widgets do.
    m_place->installEventFilter(this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("text(0)"));
    m_name->setMaxLength(100);
    m_name->installEventFilter(this);
    applyUpperCase(m_name);
    form->addRow(QStringLiteral("Place"), m_place);
    form->addRow(QStringLiteral("Comp. Name"), m_name);
    layout->addLayout(form);
    m_register = new QPushButton(QStringLiteral("&Register"), this);
    m_register->setObjectName(QStringLiteral("cmdok"));
    // Not auto-default, so focusing Register does not make it the button that a plain Enter
    // presses; Enter is handled by the key filter instead.
    m_register->setAutoDefault(false);
    connectCommand(m_register, this, &frmclientreg::save);
    layout->addWidget(m_register);
}

void frmclientreg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Cleared first, so a second show refills the list rather than adding the centres again.
    m_place->clear();
    // The centres in the order of their names, as the list has always offered them, not in the
    // master's display order.
    QStringList names;
    // ErrorBox runs its own event loop, in which the dialog may be deleted; the guard tells
    // whether it still exists afterwards.
    QPointer<frmclientreg> self(this);
    try {
        for (const Centre& centre : centres(m_context.db))
            names.append(centre.name);
    } catch (const std::exception& error) {
        // The list stays empty and Register asks for a place; the operator may close and start
        // again once the server answers.
        ErrorBox(this, error);
        if (!self)
            return;
    }
    // Case-insensitive, so "alpha" sorts before "Beta" rather than after it.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_place->addItems(names);
    // Index -1 leaves no place chosen, so currentText stays empty until the operator picks one,
    // and save refuses it until then.
    m_place->setCurrentIndex(-1);
    m_place->setFocus();
}

bool frmclientreg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = isEnterKey(key);
        // Enter on the place moves to the name, Enter on the name moves to Register, and Up on the
        // name goes back to the place; returning true swallows the key.
        if (watched == m_place && enter) {
            m_name->setFocus();
            return true;
        }
        if (watched == m_name && enter) {
            m_register->setFocus();
            return true;
        }
        if (watched == m_name && key == Qt::Key_Up) {
            m_place->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmclientreg::save()
{
    // A terminal without a centre or a name would stay unregistered; ask for both first.
    if (m_place->currentText().isEmpty() || m_name->text().trimmed().isEmpty()) {
        Messages::warning(this, QStringLiteral("Select the Place and enter the Comp. Name"));
        return;
    }
    QPointer<frmclientreg> self(this);
    try {
        LoginStore(m_context.db).registerTerminal(m_context.terminal.clientId, m_context.terminal.hostName,
                                                  m_name->text().trimmed(), m_place->currentText());
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        // On a failed write the dialog stays open, so the operator can try again.
        return;
    }
    Messages::information(this, QStringLiteral("Updated!!. Login Now"));
    // The information box may close and delete the dialog; accept only when it is still there.
    if (self)
        accept();
}

} // namespace counsel
