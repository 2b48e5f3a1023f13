#include "common/openconnection.h"

#include "common/busystep.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/formcontext.h"
#include "common/messages.h"
#include "common/settings.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace counsel {

namespace {

// The asks after a session left behind, on the window's own time: soon, then less often.
constexpr std::chrono::milliseconds kFirstAskPause{200};
constexpr std::chrono::milliseconds kLongestAskPause{1000};


// Waits `pause` with the window's loop running: it repaints, and its input is held by the
// caller's BusyStep.
void pauseDrawing(std::chrono::milliseconds pause)
{
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
}

// The connect could not look a pending write up: the session that sent its COMMIT was still
// being ended (a busy or recovering server rolls a large write back for a while), and a session
// still running may keep the COMMIT after any look-up. The operator is told, and the client asks
// again until that session has gone, within the connection's bound. False when the bound ran
// out, the connection failed meanwhile, or the window went.
bool waitForLeftSessions(Db& db, QWidget* parent)
{
    QPointer<QWidget> owner(parent);
    const int bound = std::max(1, db.settings().unknownWriteWaitSeconds);
    Messages::information(parent, unknownWriteWaitMessage(db.pendingWriteNames(), bound));
    if (parent && !owner)
        return false;
    const BusyStep busy(parent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    std::chrono::milliseconds pause = kFirstAskPause;
    for (;;) {
        try {
            if (db.settleOnceLeftSessionsEnd())
                return true;
        } catch (const DbError&) {
            return false;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        pauseDrawing(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
        if (parent && !owner)
            return false;
        pause = std::min(pause * 2, kLongestAskPause);
    }
}

} // namespace

bool OpenConnection(Db& db, const Settings& settings, QWidget* parent)
{
    return OpenConnection(db, settings.connection, parent);
}

bool OpenConnection(Db& db, const ConnectionSettings& settings, QWidget* parent)
{
    try {
        db.open(settings);
    } catch (const DbError& error) {
        db.close();
        Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
    QPointer<QWidget> owner(parent);
    if (db.pendingWrites() > 0 && !db.leftSessionsEnded() && !waitForLeftSessions(db, parent)) {
        if (parent && !owner)
            return db.isOpen();
        if (db.pendingWrites() > 0)
            Messages::warning(parent, unknownWriteStillMessage(db.pendingWriteNames(),
                                                               std::max(1, db.settings().unknownWriteWaitSeconds)));
    }
    // The connect looked up the writes whose COMMIT answer was lost: the operator learns what
    // became of each, and a saved one goes on as it would have at once (its paper, for one).
    for (const SettledWrite& write : db.takeSettledWrites()) {
        if (parent && !owner)
            break;
        if (!write.saved) {
            Messages::warning(parent, settledWriteMessage(write));
            continue;
        }
        Messages::information(parent, settledWriteMessage(write));
        if (write.whenSaved && (owner || !parent))
            write.whenSaved(parent);
    }
    return db.isOpen();
}

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    return OpenConnection(context.db, context.settings, parent);
}

} // namespace counsel
