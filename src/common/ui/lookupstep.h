#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include "common/errorbox.h"
#include "common/formcommand.h"
#include "common/openconnection.h"
#include "common/refusals.h"
#include "common/unlessrunning.h"

#include <exception>
#include <functional>

namespace counsel {

// The look-up an entry form runs when the operator leaves one of its two identifier boxes
// (application number, KESTO Id.). Each form says what differs: what it does first, how it
// answers empty boxes, its store's read, what a refusal leaves on the form, how it shows the
// candidate found.
template <typename Found>
struct LookUpStep {
    QLineEdit* appNo = nullptr;
    QLineEdit* testId = nullptr;
    // Runs before anything is read: at least forgetting the candidate loaded before, so that
    // whatever this look-up finds, a later write can never act on him.
    std::function<void()> start;
    // False when the boxes hold no identifier to look up; the form has said so.
    std::function<bool()> keysEntered;
    // The store's look-up with the keys as typed.
    std::function<Found(const QString& appNo, const QString& testId)> read;
    std::function<const Refusal*(const Found&)> refusal;
    // After a refusal's box, while the form is still there; the focus then goes back to the
    // application number.
    std::function<void(const Refusal&)> refused;
    std::function<void(const Found&)> show;
    // The form's connection: once the candidate is shown, the writes on it whose fate was not
    // known are asked after (settleUnknownWrites), so that looking him up after a lost COMMIT
    // answer settles the step as Re-Connect does; one that the lost link left closed is made
    // again first as Re-Connect makes it. Null: nothing is asked.
    Db* settles = nullptr;
};

// One look-up of the step on `form`; runLookUpStep keeps it from running twice at once.
template <typename Found>
void runLookUp(QWidget* form, const LookUpStep<Found>& step)
{
    QPointer<QWidget> self(form);
    try {
        step.start();
        const QString appNo = step.appNo->text();
        const QString testId = step.testId->text();
        if (step.keysEntered()) {
            // A lost link left a write of unknown fate and no connection: the connection is made
            // again first as Re-Connect makes it, the wait for the session that sent the write
            // told and the window drawing, and what became of the write said, before the read.
            if (step.settles && !step.settles->isOpen() && step.settles->pendingWrites() > 0) {
                if (!OpenConnection(*step.settles, step.settles->settings(), form) || !self)
                    return;
            }
            const Found found = step.read(appNo, testId);
            if (const Refusal* refusal = step.refusal(found)) {
                QPointer<QLineEdit> back(step.appNo);
                showRefusal(form, *refusal);
                if (self) {
                    step.refused(*refusal);
                    if (back)
                        back->setFocus(Qt::OtherFocusReason);
                }
            } else {
                step.show(found);
            }
            if (step.settles && self)
                settleUnknownWrites(*step.settles, form);
        }
    } catch (const std::exception& error) {
        if (self)
            ErrorBox(form, error);
    }
}

// Runs the step on `form` as a command of the form, unless one runs already: a look-up moves the
// focus itself, which may leave an identifier box forward again, and what the operator types
// while it waits or shows a box is dropped, never put into the boxes it fills. `running` is the
// form's own flag; it is left alone when a box closed the form meanwhile. A database failure
// shows the error box.
template <typename Found>
void runLookUpStep(QWidget* form, bool& running, const LookUpStep<Found>& step)
{
    runUnlessRunning(form, running, [&] { runFormCommand(form, [&] { runLookUp(form, step); }); });
}

} // namespace counsel
