#include "plr/PlrStop.h"

#include "plr/PlrUi.h"

#include "conf/Conf.h"
#include "csm/Csm.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>

#include <future>

void plrStopPlayer(bool shutdownOnlyIfHidden, const std::string& reason, bool discardConf)
{
    PlrGlobals& g = plrGlobals();
    if (shutdownOnlyIfHidden && !g.hidden)
        return;
    if (discardConf)
        confDiscard();

    PlrState previous;
    {
        std::lock_guard lock(g.stateMutex);
        previous = g.state;
        if (previous == PLR_STATE_STOPPING)
            return;
        XLOGI(XLOG_MOD_PLR, "{}: reason {}, Player state: {} -> Player state: {}", "plrStopPlayer", reason,
            previous, PLR_STATE_STOPPING);
        plrSetState(PLR_STATE_STOPPING);
    }

    // A core service thread waiting for the answer to a machine error ends.
    try {
        g.vmErrorPromise->set_value(-1);
    } catch (const std::future_error&) {
        // Already answered: that answer ends the wait as well.
    }

    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [previous] { plrCompleteStop(previous); }, Qt::QueuedConnection);
}

void plrCompleteStop(PlrState previousState)
{
    PlrGlobals& g = plrGlobals();
    if (g.instanceLocksHeld) {
        XLOGI(XLOG_MOD_PLR, "Releasing takeover lock before stopping");
        g.takeoverMutex.unlock();
        g.dontHandoverMutex.unlock();
        g.instanceLocksHeld = false;
        XLOGI(XLOG_MOD_PLR, "Released takeover lock before stopping");
    }

    // The other players learn that this one stops; those that asked to be
    // left out (they stop themselves) are not told.
    csmBroadcastState(CSM_STATE_STOPPING, g.shutdownNotifyList);

    if (g.displayAdsLock.owns_lock())
        g.displayAdsLock.unlock();
    if (g.chargerWarningLock.owns_lock())
        g.chargerWarningLock.unlock();

    if (g.mainWindow)
        plrHideMainWindow(true);

    // No machine runs in this player yet, so nothing has to power off before
    // the event loop may end.
    XLOGD(XLOG_MOD_PLR, "{}: previous state {}", "plrCompleteStop", previousState);
    QCoreApplication::quit();
}
