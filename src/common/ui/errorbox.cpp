#include "common/errorbox.h"

#include "common/db.h"
#include "common/messages.h"

#include <stdexcept>

namespace counsel {

namespace {
constexpr int kTypeMismatch = 13;
constexpr int kInvalidCall = 5;
} // namespace

int errorNumber(const std::exception& error)
{
    if (const auto* db = dynamic_cast<const DbError*>(&error))
        return db->number();
    if (dynamic_cast<const ConnectionRetryFailed*>(&error))
        return DbError::kConnectionLostNumber;
    if (dynamic_cast<const std::invalid_argument*>(&error))
        return kTypeMismatch;
    return kInvalidCall;
}

QString errorDescription(const std::exception& error)
{
    // Told in words wherever a form shows an error: the server's own text would read as a
    // plain failure, and the operator would do the step again over one that may stand.
    if (isUnconfirmedWrite(error))
        return kUnconfirmedMessage;
    if (const auto* db = dynamic_cast<const DbError*>(&error))
        return db->text();
    return QString::fromUtf8(error.what());
}

void ErrorBox(QWidget* parent, const std::exception& error)
{
    // The connection retry gave up: the operator is told about the network, not the error.
    if (dynamic_cast<const ConnectionRetryFailed*>(&error)) {
        // The network is told as always; a step whose COMMIT was on its way is never left to
        // read as not done.
        QPointer<QWidget> owner(parent);
        NetworkErrorBox(parent);
        if (isUnconfirmedWrite(error) && (owner || !parent))
            Messages::warning(parent, kUnconfirmedMessage + QLatin1Char(' ') + QString::number(errorNumber(error)));
        return;
    }
    if (dynamic_cast<const RunningNumbersBusy*>(&error)) {
        Messages::warning(parent, kRunningNumbersBusyMessage);
        return;
    }
    if (const auto* db = dynamic_cast<const DbError*>(&error); db && db->isBusy()) {
        Messages::warning(parent, kCandidateBusyMessage);
        return;
    }
    Messages::warning(parent, errorDescription(error) + QLatin1Char(' ') + QString::number(errorNumber(error)));
}

bool isUnconfirmedWrite(const std::exception& error)
{
    if (dynamic_cast<const CommitUnconfirmed*>(&error) || dynamic_cast<const ConnectionLostAtCommit*>(&error))
        return true;
    // A write whose store has no look-up of its own stamp meets the same lost COMMIT answer (or
    // that of a write outside a transaction).
    const auto* db = dynamic_cast<const DbError*>(&error);
    return db && db->leavesWriteUnknown();
}

QString settledWriteMessage(const SettledWrite& write)
{
    return write.saved ? QStringLiteral("It is known now: %1 was saved. Do not do it again!!").arg(write.what)
                       : QStringLiteral("It is known now: %1 was not saved. Do it again!!").arg(write.what);
}

QString unknownWriteWaitMessage(const QStringList& what, int seconds)
{
    return QStringLiteral("It is not known yet whether %1 was saved: the server is still ending the session that "
                          "sent it. The client asks the server again for up to %2 seconds; do nothing for this "
                          "candidate until it says.")
        .arg(what.join(QStringLiteral(", ")))
        .arg(seconds);
}

QString unknownWriteStillMessage(const QStringList& what, int seconds)
{
    return QStringLiteral("It is still not known whether %1 was saved: the server had not ended the session that "
                          "sent it after %2 seconds. Look the candidate up before doing it again!! The next "
                          "Re-Connect asks again.")
        .arg(what.join(QStringLiteral(", ")))
        .arg(seconds);
}

QString unknownWriteLinkLostMessage(const QStringList& what)
{
    return QStringLiteral("The link to the server was lost while the client asked whether %1 was saved: it is still "
                          "not known. Check for Network Connection!! Do nothing for this candidate until Help > "
                          "Re-Connect (Ctrl+R), once the server answers, says what became of it.")
        .arg(what.join(QStringLiteral(", ")));
}

QString unknownAtLastEndMessage(const QStringList& what)
{
    return QStringLiteral("When the client last ended on this PC, it was not known whether %1 was saved. Look the "
                          "candidate up before doing it again!!")
        .arg(what.join(QStringLiteral(", ")));
}

void StartupErrorBox(QWidget* parent, const std::exception& error)
{
    Messages::plain(parent, QString::number(errorNumber(error)) + QLatin1String("  ") + errorDescription(error));
}

void NetworkErrorBox(QWidget* parent)
{
    Messages::warning(parent, kNetworkMessage);
}

} // namespace counsel
