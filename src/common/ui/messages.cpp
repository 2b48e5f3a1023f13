/*
 * Sends every message box and input box through one private function, show, which checks that no
 * transaction is open, keeps the parent's window from starting form commands, and then either
 * passes the request to the handler set by tests or builds a real QInputDialog or QMessageBox. The
 * public helpers only fill a Request with icon, buttons, text and title and read the answer back
 * from the Reply. The handler is one shared static, so setHandler changes every later box until an
 * empty handler brings back the real dialogs.
 */
#include "common/messages.h"

#include <QInputDialog>
#include <QMessageBox>

#include "common/formcommand.h"
#include "common/transactionguard.h"

namespace counsel {

namespace {

Messages::Handler& handler()
{
    // Created on first use and empty until setHandler is called; while it is empty, show builds
    // real boxes.
    static Messages::Handler current;
    return current;
}

QMessageBox::Icon toBoxIcon(Messages::Icon icon)
{
    switch (icon) {
    case Messages::Icon::Information: return QMessageBox::Information;
    case Messages::Icon::Warning: return QMessageBox::Warning;
    case Messages::Icon::Critical: return QMessageBox::Critical;
    case Messages::Icon::Question: return QMessageBox::Question;
    case Messages::Icon::None: break;
    }
    // Icon::None, and any value outside the enum, fall through to a box with no icon.
    return QMessageBox::NoIcon;
}

Messages::Request request(Messages::Icon icon, Messages::Buttons buttons, const QString& text, const QString& title)
{
    Messages::Request r;
    r.icon = icon;
    r.buttons = buttons;
    r.text = text;
    r.title = title;
    return r;
}

} // namespace

QString Messages::applicationTitle()
{
    return QStringLiteral("Counselling Management System");
}

void Messages::setHandler(Handler h)
{
    handler() = std::move(h);
}

Messages::Reply Messages::show(QWidget* parent, const Request& request)
{
    // Checked before a test's handler answers, so that the recorded boxes are held to it too.
    assertNoOpenTransaction(request.isInput ? "an input box" : "a message box");
    // While the box is open the window it stands over takes nothing the operator gives: a key
    // queued before the box, or a click behind it, starts no command of a form there.
    const FormCommand over(parent ? parent->window() : nullptr);
    if (handler())
        return handler()(parent, request);

    // An empty title becomes the application's title, both here and in the Request a test's
    // handler receives.
    const QString title = request.title.isEmpty() ? applicationTitle() : request.title;
    if (request.isInput) {
        // QInputDialog::getText's own box, with the held keys kept from it like every other's.
        QInputDialog box(parent);
        box.setWindowTitle(title);
        box.setLabelText(request.text);
        box.setTextEchoMode(request.secret ? QLineEdit::Password : QLineEdit::Normal);
        box.setTextValue(request.inputDefault);
        const HeldKeys held(&box);
        const bool ok = box.exec() == QDialog::Accepted;
        // A cancelled box answers Cancel with an empty string, whatever text was typed.
        return {ok ? Answer::Ok : Answer::Cancel, ok ? box.textValue() : QString()};
    }
    QMessageBox box(toBoxIcon(request.icon), title, request.text, QMessageBox::NoButton, parent);
    if (request.buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // With defaultNo set, Enter answers No, so the question needs a deliberate Yes.
        box.setDefaultButton(request.defaultNo ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const HeldKeys held(&box);
    const int result = box.exec();
    // For Yes/No, anything but Yes (Escape, the close button) counts as No; an Ok box answers Ok
    // however it was closed.
    if (request.buttons == Buttons::YesNo)
        return {result == QMessageBox::Yes ? Answer::Yes : Answer::No, {}};
    return {Answer::Ok, {}};
}

void Messages::information(QWidget* parent, const QString& text, const QString& title)
{
    show(parent, request(Icon::Information, Buttons::Ok, text, title));
}

void Messages::warning(QWidget* parent, const QString& text, const QString& title)
{
    show(parent, request(Icon::Warning, Buttons::Ok, text, title));
}

void Messages::critical(QWidget* parent, const QString& text, const QString& title)
{
    show(parent, request(Icon::Critical, Buttons::Ok, text, title));
}

void Messages::plain(QWidget* parent, const QString& text, const QString& title)
{
    show(parent, request(Icon::None, Buttons::Ok, text, title));
}

bool Messages::question(QWidget* parent, const QString& text, const QString& title, Icon icon, bool defaultNo)
{
    Request r = request(icon, Buttons::YesNo, text, title);
    r.defaultNo = defaultNo;
    // Only an explicit Yes gives true.
    return show(parent, r).answer == Answer::Yes;
}

bool Messages::input(QWidget* parent, const QString& prompt, QString& value, const QString& title)
{
    Request r = request(Icon::None, Buttons::Ok, prompt, title);
    r.isInput = true;
    // The caller's current value is shown as the box's preset text.
    r.inputDefault = value;
    const Reply reply = show(parent, r);
    // On cancel, value is left as it was; otherwise it takes the typed text, which may be empty.
    if (reply.answer == Answer::Cancel)
        return false;
    value = reply.input;
    return true;
}

bool Messages::secretInput(QWidget* parent, const QString& prompt, QString& value, const QString& title)
{
    Request r = request(Icon::None, Buttons::Ok, prompt, title);
    r.isInput = true;
    r.secret = true;
    const Reply reply = show(parent, r);
    // Unlike input, the secret box starts blank and a cancel clears value.
    value = reply.answer == Answer::Cancel ? QString() : reply.input;
    return reply.answer != Answer::Cancel;
}

} // namespace counsel
