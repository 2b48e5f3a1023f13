#include "common/openconnection.h"

#include "common/busystep.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/formcontext.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/windowwait.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace counsel {

namespace {

// The asks after a session left behind, on the window's own time: soon, then less often.
constexpr std::chrono::milliseconds kFirstAskPause{200};
constexpr std::chrono::milliseconds kLongestAskPause{1000};
// How long the connect itself (on the window's thread, nothing shown) waits for a session left
// behind to go while a write's fate hangs on it: a session that goes at once is seen at once,
// and a longer wait is the shown one of waitForLeftSessions.
constexpr std::chrono::milliseconds kUnshownSessionWait{100};

// How often a pause between the asks draws the window and tells the wait's count.
constexpr std::chrono::milliseconds kDrawEvery{100};

enum class AskedUntil { Known, TimeRanOut, LinkLost, WindowGone };

// Waits `pause` as the database layer's own waits do: the window draws and its timers tick, the
// operator's keys and clicks are dropped (the main menu and its shortcuts too), nothing of the
// client's own starts on the connection being settled (the keep-alive, a print's poll), a close
// asked meanwhile is asked once the wait is over, and whoever watches the connection's waits is
// told every tenth of a second how long it has waited since `since`.
void pauseAsTheLayersWait(Db& db, std::chrono::steady_clock::time_point since, std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const WindowWait wait;
    const Clock::time_point until = Clock::now() + pause;
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        // The watcher draws the window itself and shows the count.
        if (const Db::WaitObserver& watcher = db.waitObserver(); watcher.waiting)
            watcher.waiting(std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
        QEventLoop loop;
        QTimer::singleShot(std::min(kDrawEvery, std::chrono::ceil<std::chrono::milliseconds>(until - now)), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

// The connect could not look a pending write up: the session that sent its COMMIT was still
// being ended (a busy or recovering server rolls a large write back for a while), and a session
// still running may keep the COMMIT after any look-up. The operator is told, and the client asks
// again until that session has gone, within the connection's bound. False when the bound ran
// out, the connection failed meanwhile (`failure` holds why), or the window went.
AskedUntil waitForLeftSessions(Db& db, QWidget* parent, std::optional<DbError>& failure)
{
    QPointer<QWidget> owner(parent);
    const int bound = std::max(1, db.settings().unknownWriteWaitSeconds);
    Messages::information(parent, unknownWriteWaitMessage(db.pendingWriteNames(), bound));
    if (parent && !owner)
        return AskedUntil::WindowGone;
    // From here to its end the window waits as in any wait of the layer, and the asks and the
    // pauses between them are one wait, counted from here.
    const WindowWait wait;
    const BusyStep busy(parent);
    OperationWait shown(db);
    shown.failed();
    const auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(bound);
    std::chrono::milliseconds pause = kFirstAskPause;
    for (;;) {
        try {
            // Nothing but these asks uses the connection meanwhile; one closed all the same is
            // a link lost, never a fate still unknown.
            if (!db.isOpen())
                throw DbError::lostConnection(QStringLiteral("The connection was closed while it was being settled"));
            if (db.settleOnceLeftSessionsEnd())
                return AskedUntil::Known;
        } catch (const DbError& error) {
            failure = error;
            return AskedUntil::LinkLost;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return AskedUntil::TimeRanOut;
        pauseAsTheLayersWait(db, since, std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
        if (parent && !owner)
            return AskedUntil::WindowGone;
        pause = std::min(pause * 2, kLongestAskPause);
    }
}

// The connect's own wait for a session left behind, short while a write's fate hangs on it.
class ShortSessionWait {
public:
    explicit ShortSessionWait(Db& db)
        : m_db(db)
        , m_was(db.leftSessionWait())
    {
        if (db.pendingWrites() > 0)
            db.setLeftSessionWait(std::min(m_was.value_or(kUnshownSessionWait), kUnshownSessionWait));
    }
    ~ShortSessionWait()
    {
        m_db.setLeftSessionWait(m_was);
    }
    ShortSessionWait(const ShortSessionWait&) = delete;
    ShortSessionWait& operator=(const ShortSessionWait&) = delete;

private:
    Db& m_db;
    std::optional<std::chrono::milliseconds> m_was;
};

} // namespace

bool OpenConnection(Db& db, const Settings& settings, QWidget* parent)
{
    return OpenConnection(db, settings.connection, parent);
}

bool OpenConnection(Db& db, const ConnectionSettings& settings, QWidget* parent)
{
    try {
        // The window's thread: a session that takes longer to go is waited for with the wait
        // shown and the window drawing (waitForLeftSessions), not here.
        const ShortSessionWait shortWait(db);
        // The connect's tries and its end of the sessions left behind are one wait to the operator.
        const OperationWait shown(db);
        db.open(settings);
    } catch (const DbError& error) {
        db.close();
        // Nothing answered at the server's address: the network's words, not the connector's.
        if (error.isNoServer())
            Messages::warning(parent, kNetworkMessage);
        else
            Messages::warning(parent, error.text() + QLatin1Char(' ') + QString::number(error.number()));
        return false;
    }
    QPointer<QWidget> owner(parent);
    if (db.pendingWrites() > 0 && !db.leftSessionsEnded()) {
        std::optional<DbError> failure;
        switch (waitForLeftSessions(db, parent, failure)) {
        case AskedUntil::Known:
            break;
        case AskedUntil::WindowGone:
            return db.isOpen();
        case AskedUntil::TimeRanOut:
            if (db.pendingWrites() > 0)
                Messages::warning(parent, unknownWriteStillMessage(db.pendingWriteNames(),
                                                                   std::max(1, db.settings().unknownWriteWaitSeconds)));
            break;
        case AskedUntil::LinkLost:
            // No connection stands: the Re-Connect has not succeeded, and the writes stay to be
            // asked after at the next one.
            db.close();
            if (failure->isConnectionLost())
                Messages::warning(parent, unknownWriteLinkLostMessage(db.pendingWriteNames()));
            else
                Messages::warning(parent, failure->text() + QLatin1Char(' ') + QString::number(failure->number()));
            return false;
        }
    }
    tellSettledWrites(db, parent);
    return db.isOpen();
}

void tellSettledWrites(Db& db, QWidget* parent)
{
    QPointer<QWidget> owner(parent);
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
}

void settleUnknownWrites(Db& db, QWidget* parent)
{
    if (db.pendingWrites() == 0 || !db.isOpen())
        return;
    try {
        // One ask, no wait: a session still ending is asked after again at the next look-up or
        // Re-Connect.
        db.settleOnceLeftSessionsEnd();
    } catch (const DbError&) {
        // The writes stay pending; the look-up itself was answered.
    }
    tellSettledWrites(db, parent);
}

bool OpenConnection(const FormContext& context, QWidget* parent)
{
    return OpenConnection(context.db, context.settings, parent);
}

} // namespace counsel
