#include "plr/base/PlrStop.h"

#include "plr/base/PlrHooks.h"
#include "plr/base/PlrLaunch.h"

#include "aud/Aud.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "gr/Gr.h"
#include "hst/Hst.h"
#include "inp/Inp.h"
#include "utl/UtlDirs.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

std::atomic<int64_t> gPowerDownWaitMs = PLR_POWER_DOWN_WAIT.count();

// The state before "Stopping" while the stop's second half waits to run on
// the GUI thread; taken by whichever comes first, the posted half or the core
// service thread's end (plrRunPendingStop). Guarded by the state mutex.
std::optional<PlrState> gPendingStop;

// Stops the running machine, if any; a failure is logged (the stop goes on).
void stopMachine(const char* who)
{
    try {
        plrWithMachine([](VmmgrMachine& m) { m.stop(); });
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{}: machine stop failed: {}", who, e.what());
    }
}

// The folder of the product's programs: the install directory, or the
// player's own folder when the registry cannot name it (a damaged hive).
std::filesystem::path programDir()
{
    std::filesystem::path dir = utlFindInstallDir();
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    }
    return dir;
}

} // namespace

void plrStopPlayer(bool shutdownOnlyIfHidden, const std::string& reason, bool discardConf)
{
    PlrGlobals& g = plrGlobals();
    if (shutdownOnlyIfHidden && !g.hidden)
        return;
    if (discardConf)
        confDiscard();
    // The guest's frame rate and sound come back before it powers off.
    if (g.ecoMode) {
        if (const auto toggle = plrHooks().toggleEcoMode)
            toggle(false);
    }

    PlrState previous;
    {
        std::lock_guard lock(g.stateMutex);
        previous = g.state;
        if (previous == PLR_STATE_STOPPING)
            return;
        XLOGI(XLOG_MOD_PLR, "{}: reason {}, Player state: {} -> Player state: {}", "plrStopPlayer", reason,
            previous, PLR_STATE_STOPPING);
        plrSetState(PLR_STATE_STOPPING);
        gPendingStop = previous;
    }
    // A launch request that waits for the first "Ready" gives up.
    plrReadyFulfil(false);

    if (const auto clear = plrHooks().clearDesktopNotifications)
        clear();
    if (const auto close = plrHooks().closeOnScreenKeyboard)
        close();

    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { plrRunPendingStop(); }, Qt::QueuedConnection);
    // A core service thread waiting for the answer to a machine error ends.
    plrVmErrorAnswer(-1);
}

void plrRunPendingStop()
{
    std::optional<PlrState> previous;
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        previous.swap(gPendingStop);
    }
    if (previous)
        plrCompleteStop(*previous);
}

void plrRestartPlayer()
{
    plrGlobals().restartRequested = true;
    plrStopPlayer(false, "", false);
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
    const std::vector<std::string> leaveOut = plrShutdownNotifyList();
    csmBroadcastState(CSM_STATE_STOPPING, leaveOut);

    if (g.displayAdsLock.owns_lock())
        g.displayAdsLock.unlock();
    if (const auto close = plrHooks().closeEngagementWindows)
        close();
    if (g.chargerWarningLock.owns_lock())
        g.chargerWarningLock.unlock();
    // A recording ends with the frames of the player as the user left it;
    // what it holds is finished after the event loop.
    if (const auto stopRecording = plrHooks().stopRecording)
        stopRecording();

    // The core service thread has failed already: nothing will end the loop
    // for it. The quit takes effect when control returns to the loop.
    if (g.coreSvcErr != 0)
        QCoreApplication::quit();

    // No machine runs yet: the core service thread ends by itself at its
    // test for "Stopping" before the power-on, and then ends the loop. Without
    // that thread (no instance, or a start that failed before it) nothing
    // else would.
    if (previousState == PLR_STATE_INITIALIZING) {
        if (!g.coreSvcStarted)
            QCoreApplication::quit();
        return;
    }

    // The window as the user left it is where the next start puts it; a
    // hidden window (a warm-up, a player started hidden or hidden by the
    // boss key) keeps the geometry saved before.
    if (!g.hidden) {
        if (const auto save = plrHooks().saveGeometry)
            save();
    }
    // The last app's usage record of a "Ready" player (the ad and onboarding
    // windows closed above, whatever the state).
    if (previousState == PLR_STATE_READY && plrHooks().sendPlaytime)
        plrHooks().sendPlaytime();
    plrReleasePackageSemaphore();
    audPlaybackStop();
    if (g.mainWindow && plrHooks().hideMainWindow)
        plrHooks().hideMainWindow(true);

    if (g.machineLoopFailed) {
        // A machine error waits for its answer: the -1 of plrStopPlayer makes
        // the core service thread stop the machine itself.
        XLOGW(XLOG_MOD_PLR, "VMMGR event loop not running. Returning...");
        return;
    }

    std::thread(plrForcePowerDownWatchdog).detach();

    // Stopping before the graphics started: a guest that opens a graphics
    // pipe would wait in the device for a renderer that never comes, and
    // its power-off with it.
    if (const GrApi* gr = grGetApi(); !gr->isReady || !gr->isReady())
        hstEndRendererWaits();

    switch (previousState) {
    case PLR_STATE_STARTING_ANDROID:
    case PLR_STATE_READY:
        // The guest powers itself off on the input channel's shutdown record.
        if (inpSendShutdown() != 0)
            XLOGW(XLOG_MOD_PLR, "{}: the guest did not take the shutdown record", "plrCompleteStop");
        break;
    case PLR_STATE_STARTING_KERNEL:
        stopMachine("plrCompleteStop");
        break;
    default:
        XLOGE(
            XLOG_MOD_PLR, "{}: {}: Unexpected Player state: {}", "plrCompleteStop", __LINE__, previousState);
        XFATAL(XLOG_MOD_PLR);
    }
}

void plrSetPowerDownWaitForTest(std::chrono::milliseconds wait) { gPowerDownWaitMs = wait.count(); }

void plrForcePowerDownWatchdog()
{
    // Until the start time plus the wait, on the monotonic clock: an early
    // wake-up sleeps again for the rest.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(gPowerDownWaitMs.load());
    std::this_thread::sleep_until(until);
    // A machine that is off already (the process outlived the wait, say
    // while a recording was saved) needs no force, and saying it did not
    // power down would be false.
    if (plrGlobals().machineEnded) {
        XLOGD(XLOG_MOD_PLR, "{}: the machine powered off in time", "plrForcePowerDownWatchdog");
        return;
    }
    XLOGW(XLOG_MOD_PLR, "VM did not power down in 20 seconds. Forcing power down...");
    stopMachine("plrForcePowerDownWatchdog");
}

void plrStartLogCollector(bool silent)
{
    XLOGI(XLOG_MOD_PLR, "Sending problem report as one of the core service failed");
    const std::vector<std::string> argv = {
        xstrPathToUtf8(programDir() / "QV-LogCollector.exe"),
        "-instance=" + plrGlobals().instanceName,
        "-bootFailure",
        "-dontBoot",
        silent ? "-silent" : "",
    };
    if (const int err = xprocCreate(nullptr, argv); err != 0)
        XLOGE(XLOG_MOD_PLR, "{}: Failed to launch silent LogCollector for boot failure reporting: err {}",
            "plrStartLogCollector", err);
}

void plrRelaunchIfRequested()
{
    PlrGlobals& g = plrGlobals();
    if (!g.restartRequested)
        return;
    XLOGI(XLOG_MOD_PLR, "Player state : Restarting");
    xprocCreate(nullptr,
        { xstrPathToUtf8(utlInstallDir() / "QV-Player.exe"), "--instance", g.instanceName, "--restarted" });
}
