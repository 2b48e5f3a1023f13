#include "common/messages.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>

#include "common/formcommand.h"
#include "common/transactionguard.h"

namespace counsel {

namespace {

Messages::Handler& handler()
{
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

// A key held down since before the box opened (the Enter or Alt+S of a press that seemed stuck)
// is no answer to it: its repeats are dropped until a key is pressed while the box is shown.
class HeldKeys : public QObject {
public:
    explicit HeldKeys(QWidget* box) : m_box(box) { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldKeys() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_pressedHere || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !m_box || (widget != m_box && !m_box->isAncestorOf(widget)))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            m_pressedHere = event->type() == QEvent::KeyPress;
            return false;
        }
        key->accept();
        return true;
    }

private:
    QWidget* m_box;
    bool m_pressedHere = false;
};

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

    const QString title = request.title.isEmpty() ? applicationTitle() : request.title;
    if (request.isInput) {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, request.text,
                                                   request.secret ? QLineEdit::Password : QLineEdit::Normal,
                                                   request.inputDefault, &ok);
        return {ok ? Answer::Ok : Answer::Cancel, text};
    }
    QMessageBox box(toBoxIcon(request.icon), title, request.text, QMessageBox::NoButton, parent);
    if (request.buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(request.defaultNo ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const HeldKeys held(&box);
    const int result = box.exec();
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
    return show(parent, r).answer == Answer::Yes;
}

bool Messages::input(QWidget* parent, const QString& prompt, QString& value, const QString& title)
{
    Request r = request(Icon::None, Buttons::Ok, prompt, title);
    r.isInput = true;
    r.inputDefault = value;
    const Reply reply = show(parent, r);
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
    value = reply.answer == Answer::Cancel ? QString() : reply.input;
    return reply.answer != Answer::Cancel;
}

} // namespace counsel
