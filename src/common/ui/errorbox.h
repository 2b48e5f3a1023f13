#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>

namespace counsel {

// The error number shown for a failure: the server's number for database errors
// (40002 for a lost connection), 13 for a value of the wrong form, else 5.
int errorNumber(const std::exception& error);
// What a failure is said to be: the server's text, or for a write whose fate is unknown
// (isUnconfirmedWrite) kUnconfirmedMessage.
QString errorDescription(const std::exception& error);

// The handlers' error box: the description, a blank and the number, with the warning icon;
// for a connection lost twice, "Check for Network Connection!!" (and when that happened at a
// COMMIT, the unconfirmed write's words after it); for a candidate held at another terminal,
// kCandidateBusyMessage.
void ErrorBox(QWidget* parent, const std::exception& error);
// Runs a form's handler: a failure ends it and shows the error box, unless a box the handler
// showed let the form close meanwhile. Nothing goes on after a failure.
template <typename Handler>
void showingErrors(QWidget* form, Handler&& handler)
{
    QPointer<QWidget> self(form);
    try {
        handler();
    } catch (const std::exception& error) {
        if (self)
            ErrorBox(form, error);
    }
}

// Start-up's and the main window's form: the number, two blanks and the description, no icon.
void StartupErrorBox(QWidget* parent, const std::exception& error);

// What the operator is told when the connection retry gave up.
inline const QString kNetworkMessage = QStringLiteral("Check for Network Connection!!");

// The connection retry gave up: kNetworkMessage.
void NetworkErrorBox(QWidget* parent);

// What the operator is told when another terminal holds the candidate's rows (a lock wait that
// ran out, or deadlocks that kept coming back).
inline const QString kCandidateBusyMessage =
    QStringLiteral("This candidate is being served at another terminal. Try again!!");

// A write whose COMMIT was sent and whose answer was lost, with no word yet whether the server
// kept it: the session that sent it may still be finishing it.
bool isUnconfirmedWrite(const std::exception& error);

// What the operator is told of such a write; the box adds the error number for the IT officer.
inline const QString kUnconfirmedMessage = QStringLiteral(
    "The connection to the server was lost while this step was being saved: it is not known whether "
    "it was saved. Look the candidate up before doing it again!!");

struct SettledWrite;

// What the operator is told once a connect has looked up a write whose fate was not known: that
// it was saved, or that it was not and is to be done again.
QString settledWriteMessage(const SettledWrite& write);

// What a reconnect says when it cannot look such writes up yet (`what`, each as
// settledWriteMessage names it): the session that sent the COMMIT is still being ended, and the
// client asks again for up to `seconds`.
QString unknownWriteWaitMessage(const QStringList& what, int seconds);
// What it says when that session had still not gone after `seconds`: the writes stay unknown.
QString unknownWriteStillMessage(const QStringList& what, int seconds);
// What it says when the link was lost while it asked: the writes stay unknown, and the
// Re-Connect has not succeeded.
QString unknownWriteLinkLostMessage(const QStringList& what);
// What a start says of the writes whose fate was still not known when the last run ended.
QString unknownAtLastEndMessage(const QStringList& what);

// What the operator is told when the round's running numbers stayed held by another terminal
// for a whole lock wait.
inline const QString kRunningNumbersBusyMessage =
    QStringLiteral("Another terminal is completing an allotment or a fee. Try again!!");

} // namespace counsel
