#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

class QWidget;

namespace counsel {

// A command of a form (a button, its mnemonic or shortcut, Enter on it, a look-up) from its start
// until the last box it opened has closed. While one is under way the form starts no other, and
// what the operator gives the form meanwhile (a key queued before a box, a held key's repeats, a
// click on a button behind the box) is dropped, never kept for later: a command acts only on
// what the operator saw when he gave it. A box the command opens is a window of its own and
// takes its keys as always; every box (Messages) holds one for the window it stands over while
// it is open, so that no form there starts a command behind it.
class FormCommand {
public:
    explicit FormCommand(QWidget* form);
    ~FormCommand();
    FormCommand(const FormCommand&) = delete;
    FormCommand& operator=(const FormCommand&) = delete;

    // A command of `form` is under way, or a wait on the window's thread: a command given now
    // would start inside it. A slow step (BusyStep) says so itself.
    static bool underWay(const QWidget* form);

private:
    QPointer<QWidget> m_form;
};

// Runs `step` as a command of `form` unless one is under way, in which case nothing runs.
template <typename Step>
void runFormCommand(QWidget* form, Step&& step)
{
    if (FormCommand::underWay(form))
        return;
    const FormCommand command(form);
    std::forward<Step>(step)();
}

// Connects the press of `button` (a click, its mnemonic or shortcut, Enter on it) to `command`
// of `form`, run as a command of the form: a press while another command of the form or one of
// its boxes is under way does nothing. `command` is a member function of the form, or anything
// callable with no argument or with the form.
template <typename Form, typename Command>
void connectCommand(QAbstractButton* button, Form* form, Command command)
{
    QObject::connect(button, &QAbstractButton::clicked, form, [form, command] {
        runFormCommand(form, [&] {
            if constexpr (std::is_invocable_v<Command, Form*>)
                std::invoke(command, form);
            else
                std::invoke(command);
        });
    });
}

// Drops the repeats of a key held down since before `box` opened (the Enter or Alt+S of a press
// that seemed stuck): they are no answer to it. Once a key is pressed while the box is shown,
// its keys go through as always. Lives while the box is open.
class HeldKeys : public QObject {
public:
    explicit HeldKeys(QWidget* box);
    ~HeldKeys() override;
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_box;
    bool m_pressedHere = false;
};

} // namespace counsel
