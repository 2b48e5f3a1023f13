#include "common/formcommand.h"

#include "common/windowwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace counsel {

namespace {

const char* const kCommandProperty = "counselFormCommand";

// The forms with a command under way, on the window's thread; a form is listed once for each.
std::vector<QPointer<QWidget>> t_forms;

bool withinForm(const QWidget* form, const QWidget* widget)
{
    // isAncestorOf stops at a window: a box the command opened over the form is not part of it.
    return form && widget && (form == widget || form->isAncestorOf(widget));
}

// Drops the operator's input to a form whose command is under way.
class CommandInput : public QObject {
public:
    static CommandInput& instance()
    {
        static auto* filter = new CommandInput;
        return *filter;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isOperatorInput(event))
            return false;
        // A shortcut's own object (a QShortcut, an action) belongs to the widget that holds it.
        QObject* holder = watched;
        while (holder && !holder->isWidgetType())
            holder = holder->parent();
        const auto* widget = static_cast<const QWidget*>(holder);
        if (!widget)
            return false;
        for (const QPointer<QWidget>& form : t_forms) {
            if (withinForm(form, widget)) {
                // Taken here, so that it neither reaches the widget nor travels on to the
                // form's parents, and a key stands for no shortcut.
                event->accept();
                return true;
            }
        }
        return false;
    }

private:
    CommandInput() = default;
};

} // namespace

FormCommand::FormCommand(QWidget* form) : m_form(form)
{
    if (!form)
        return;
    form->setProperty(kCommandProperty, form->property(kCommandProperty).toInt() + 1);
    t_forms.push_back(form);
    // Installed again at every command: the filter installed last sees an event first, before
    // the forms' own key rules (mnemonics) act on it.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(&CommandInput::instance());
}

FormCommand::~FormCommand()
{
    const auto listed = std::find(t_forms.begin(), t_forms.end(), m_form);
    if (listed != t_forms.end())
        t_forms.erase(listed);
    // Forms closed meanwhile leave no entry behind.
    std::erase_if(t_forms, [](const QPointer<QWidget>& form) { return form.isNull(); });
    if (m_form)
        m_form->setProperty(kCommandProperty, std::max(0, m_form->property(kCommandProperty).toInt() - 1));
    if (t_forms.empty() && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(&CommandInput::instance());
}

bool FormCommand::underWay(const QWidget* form)
{
    return WindowWait::active() || (form && form->property(kCommandProperty).toInt() > 0);
}

HeldKeys::HeldKeys(QWidget* box) : m_box(box)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

HeldKeys::~HeldKeys()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool HeldKeys::eventFilter(QObject* watched, QEvent* event)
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

} // namespace counsel
