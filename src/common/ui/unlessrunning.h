#pragma once

#include <QObject>
#include <QPointer>

#include <utility>

namespace counsel {

// Runs a form's step unless it runs already: a box the step opens, or a focus move it makes,
// lets a second press or look-up reach the form before the first one has ended. `running` is
// the form's own flag; it is left alone when the form was closed meanwhile.
template <typename Step>
void runUnlessRunning(QObject* form, bool& running, Step&& step)
{
    if (running)
        return;
    QPointer<QObject> self(form);
    running = true;
    std::forward<Step>(step)();
    if (self)
        running = false;
}

} // namespace counsel
