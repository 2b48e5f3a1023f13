#pragma once

#include <QPointer>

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

} // namespace counsel
