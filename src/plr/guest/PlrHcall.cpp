/*
 * Answers the guest's start-up and volume calls, and fills the table through which calls reach the
 * player's handlers. The answers record guest settings in PlrGlobals, queue side bar updates and
 * report boot steps to the boot progress. The key-mapping manager needs both a finished boot and a
 * running input engine, which may come in either order: plrStartKeyMapping raises a flag and
 * plrActivateForegroundScheme checks it, so the later event starts the manager. The player state
 * and the foreground package are used here under stateMutex.
 */
#include "plr/guest/PlrHcall.h"

#include "plr/base/PlrBootProgress.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrLaunch.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrAppImagePreference.h"
#include "plr/eng/PlrNotification.h"
#include "plr/guest/PlrDesktopShortcut.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWinnt.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "hcall/Hcall.h"
#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "qst/Qst.h"
#include "ui/input/UiGamepad.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

int plrGetPropsHcall(char* buffer, int length, int* needed)
{
    // The callback takes entries the store finds invalid and sends them to the log and the
    // statistics; the outcome of the call itself comes back in err.
    const int err = confGetGuestProps(buffer, length, needed, [](const char* key, const char* value) {
        XLOGE(XLOG_MOD_PLR, "Invalid conf entry. Key = {}, value = {}", key, value);
        cldSendMiscStats("", "conf_stats", { key, value, "", "", "", "", "", "" });
    });
    if (err != 0)
        return err;
    PlrGlobals& g = plrGlobals();
    // The check and the change share one lock, so a stop requested by another thread under this
    // mutex cannot slip in between and be overwritten. plrSetState therefore runs with stateMutex
    // held.
    std::lock_guard lock(g.stateMutex);
    if (g.state != PLR_STATE_STOPPING) {
        XLOGI(XLOG_MOD_PLR, "Player state: starting android");
        plrSetState(PLR_STATE_STARTING_ANDROID);
    }
    return 0;
}

void plrGetTimeZoneHcall(char* buffer, int length)
{
    // Rejects a negative length before the cast below, which would turn it into a huge size for
    // memset.
    if (!buffer || length <= 0)
        return;
    const size_t size = static_cast<size_t>(length);
    // Clearing the whole buffer first means it holds an empty string if neither id is copied
    // below.
    std::memset(buffer, 0, size);
    // Reported before the id is looked up, so the boot step counts even when the default is
    // returned.
    plrBootProgressOnCall(PlrBootCall::TimeZone);
    const std::string id = hcallHostTimeZoneId();
    const size_t idLength = id.size() + 1; // with its zero
    // "Europe/Berlin" needs 14 bytes with its zero. "America/Argentina/Buenos_Aires" needs 31: a
    // buffer of 20 gets the default, which takes 14, and a buffer of 10 stays zero. An empty host
    // id takes the same way to the default.
    if (!id.empty() && idLength <= size) {
        std::memcpy(buffer, id.c_str(), idLength);
        XLOGI(XLOG_MOD_PLR, "tzbuf = {}, len = {}, timeZoneID = {}", id, idLength, id);
        return;
    }
    XLOGW(
        XLOG_MOD_PLR, "len = {} is greater than tzlen = {}, returning  default timeZoneID", idLength, length);
    // A buffer too small for the default as well stays zero: a cut id would
    // name another zone or none.
    if (sizeof(PLR_DEFAULT_TIME_ZONE) <= size)
        std::memcpy(buffer, PLR_DEFAULT_TIME_ZONE, sizeof(PLR_DEFAULT_TIME_ZONE));
}

void plrInitVolumeHcall(bool mute, int volume, int maxVolume)
{
    XLOGI(XLOG_MOD_PLR, "{}: mute: {}, volume: {}, maxVolume: {}", "plrInitVolumeHcall", mute ? 1 : 0, volume,
        maxVolume);
    plrGlobals().maxVolume = maxVolume;
    // Queued because this runs on the host-call worker, and the side bar belongs to the GUI
    // thread.
    plrSidebarInitVolume(mute, volume, maxVolume, PlrHandover::Queued);
    plrBootProgressOnCall(PlrBootCall::Volume);
}

void plrOnVolumeChangedHcall(bool mute, int volume)
{
    PlrGlobals& g = plrGlobals();
    g.muted = mute;
    g.volume = volume;
    plrSidebarVolumeChangedCb(mute, volume, PlrHandover::Queued);
    // A muted report leaves the setting alone. Reading it first keeps repeated volume changes from
    // committing the configuration each time: after the first one the setting is already false.
    if (!mute && confGetBool("kbo.mute_all_instances")) {
        confSetBool("kbo.mute_all_instances", false);
        confCommit();
    }
}

void plrInitInputDebuggingStatusHcall(bool showTouches, bool showPointerLocation)
{
    PlrGlobals& g = plrGlobals();
    g.showTouchPoints = showTouches;
    g.showPointerLocation = showPointerLocation;
    plrBootProgressOnCall(PlrBootCall::InputDebugging);
}

int plrConfigVdNoFlushHcall(bool enable)
{
    // Stays -1 when plrWithMachine finds no machine and does not run the lambda. The lambda writes
    // to this local by reference, so it has to finish before plrWithMachine returns.
    int result = -1;
    if (!plrWithMachine([&](VmmgrMachine& m) { result = m.configVDNoFlush(enable); }))
        XLOGW(XLOG_MOD_PLR, "{}: no machine runs", __func__);
    return result;
}

namespace {

// Set by the first boot-completed call (never in a warm-up): the key-mapping
// manager may start and follow the app in front.
std::atomic<bool> gKmmDue { false };

// Starts the key-mapping manager, once a process. It keeps the main window's
// QML root, which exists once the engine is up (the window's start step
// comes before the engine's); its windows are made on the GUI thread.
void startKmmOnce()
{
    // Both plrStartKeyMapping and plrActivateForegroundScheme come here, possibly at the same time
    // on different threads; the flag lets one of them through. It is used up even if kmmInit
    // fails, so a failure is logged and not retried.
    static std::once_flag started;
    std::call_once(started, [] {
        // qmlRoot is read inside the lambda, when it runs on the GUI thread, and not when the
        // start is requested.
        plrRunOnGui(PlrHandover::Auto, [] {
            if (const int err = kmmInit(plrGlobals().qmlRoot, plrRefreshGlWindowGeometry); err != 0)
                XLOGE(XLOG_MOD_PLR, "FATAL: kmm init failed: err {}", err);
        });
    });
}

} // namespace

void plrStartKeyMapping()
{
    // Set first, read after (as in plrActivateForegroundScheme, which the
    // engine's start step calls): whichever comes second starts the manager.
    gKmmDue = true;
    // When the engine is not up, nothing is lost: gKmmDue is already set, and the engine's start
    // step calls plrActivateForegroundScheme, which then starts the manager. When it is up, the
    // manager starts here, and call_once absorbs a second request.
    if (imapIsInitialized())
        startKmmOnce();
    else
        XLOGI(XLOG_MOD_PLR, "{}: the engine is not started; the key mapping waits for it", __func__);
}

void plrActivateForegroundScheme()
{
    if (!gKmmDue)
        return; // not booted yet, or a warm-up: the manager does not run
    // The engine parses a scheme's expressions only once it runs: before
    // that, the package waits in foregroundPackage for the engine's start.
    // Set first, read after: whichever of the two comes second activates
    // (activating the same package twice does nothing).
    if (!imapIsInitialized()) {
        XLOGI(XLOG_MOD_PLR, "{}: the engine is not started; the scheme waits for it", __func__);
        return;
    }
    // The start is requested before the package is handed over, so the order holds even when this
    // call is the one that starts the manager.
    startKmmOnce();
    // The name is copied under the lock and used after its release, so the manager's code does not
    // run with stateMutex held.
    std::string package;
    {
        PlrGlobals& g = plrGlobals();
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    // Empty means no app has been reported yet; the activity-displayed call will come back here
    // with one.
    if (package.empty())
        return;
    kmmOnActivityDisplayed(package);
}

void plrOpenUrl(const std::string& url)
{
    // The address is captured by value, since the lambda may run on the GUI thread after the
    // caller's string has gone.
    plrRunOnGui(PlrHandover::Auto, [url] { plrOpenInHostBrowser(url, "plrOpenUrl"); });
}

void plrRegisterHcallHandlers()
{
    // Has to run before the guest can call. A new handler needs its line here, and its signature
    // must fit the slot it is assigned to.
    hcallRegisterHandlers([](HcallHandlers& h) {
        h.plrGetPropsHcall = plrGetPropsHcall;
        h.plrGetTimeZoneHcall = plrGetTimeZoneHcall;
        h.plrConfigVdNoFlushHcall = plrConfigVdNoFlushHcall;
        // The lambda turns the state enum into the plain int that the table hands out.
        h.plrGetState = [] { return static_cast<int>(plrGetState()); };
        h.uiGamepadVibrate = [](int duration) { uiGamepadVibrate(duration); };
        h.plrOpenUrl = plrOpenUrl;
        h.cldSendEngineBootStats = cldSendEngineBootStats;
        h.cldSendKestraboxLoginCompletedStats = cldSendKestraboxLoginCompletedStats;
        h.plrInitVolumeHcall = plrInitVolumeHcall;
        h.plrOnVolumeChangedHcall = plrOnVolumeChangedHcall;
        h.plrInitInputDebuggingStatusHcall = plrInitInputDebuggingStatusHcall;
        h.plrOnTextEditModeChangedHcall = plrOnTextEditModeChangedHcall;
        h.plrOnImeChangedHcall = plrOnImeChangedHcall;
        h.plrOnConsoleModeStateChangedHcall = plrOnConsoleModeStateChangedHcall;
        h.plrOnCursorLocationChangedHcall = plrOnCursorLocationChangedHcall;
        h.plrIsAppLaunchAllowedHcall = [](const char* package, bool isFromRecentApps) {
            return plrIsAppLaunchAllowedHcall(package, isFromRecentApps);
        };
        h.plrOnActivityDisplayedHcall = plrOnActivityDisplayedHcall;
        // Slot and handler differ in name here, as they do for the available accounts and the
        // start of a file import below; search for both names when tracing a call.
        h.qstSetQuestRules = qstReadQuest;
        h.plrSetAppConfigDbParamsHcall = plrSetAppConfigDbParamsHcall;
        h.plrSetClipboardTextHcall = plrSetClipboardTextHcall;
        h.plrSetUsageStatsUpdateIntervalHcall = plrSetUsageStatsUpdateIntervalHcall;
        h.plrSyncInstalledAppsHcall = plrSyncInstalledAppsHcall;
        h.plrLaunchKbxWithIntro = plrLaunchKbxWithIntro;
        h.plrOnEffectControl = [](int code, const std::string& name, const std::string& data) {
            plrOnEffectControl(code, name, data);
        };
        h.plrOnGoogleLoginCompletedHcall = plrOnGoogleLoginCompletedHcall;
        h.plrGoogleAccountListUpdatedHcall = plrGoogleAccountListUpdatedHcall;
        h.plrAvailableZintraAccountsHcall = plrOnGetAvailableZintraAccountsHcall;
        h.plrOnZintraAccountAddedHcall = plrOnZintraAccountAddedHcall;
        h.plrOnZintraAccountRemovedHcall = plrOnZintraAccountRemovedHcall;
        h.plrOnAppInstalledHcall = plrOnAppInstalledHcall;
        h.plrOnAppUninstalledHcall = plrOnAppUninstalledHcall;
        // Desktop shortcuts and guest notifications (PlrDesktopShortcut, PlrNotification).
        h.plrCreateDesktopShortcut = plrCreateDesktopShortcut;
        h.plrRemoveDesktopShortcuts = plrRemoveDesktopShortcuts;
        // Takes the package alone and uses the cached label and icon, while the
        // plrCreateDesktopShortcut slot receives both from its caller.
        h.plrCreateDesktopShortcutHcall = plrCreateDesktopShortcutHcall;
        h.plrOnAppNotificationReceivedHcall = plrOnAppNotificationReceivedHcall;
        h.plrOnInstallApkCompletedHcall = plrOnInstallApkCompletedHcall;
        h.plrOnAffiliateTrackingCompletedHcall = plrOnAffiliateTrackingCompletedHcall;
        h.plrOnOrientationChangedHcall = plrOnOrientationChangedHcall;
        h.plrOnScreenshotSavedHcall = plrOnScreenshotSavedHcall;
        h.plrSetMouseActionHcall = plrSetMouseActionHcall;
        h.plrOnSetDeviceProfileCompletedHcall = plrOnSetDeviceProfileCompletedHcall;
        h.plrOnSetLocaleCompletedHcall = plrOnSetLocaleCompletedHcall;
        h.plrOnRootDeviceCompletedHcall = plrOnRootDeviceCompletedHcall;
        h.plrOnEnableInputDebuggingCompletedHcall = plrOnEnableInputDebuggingCompletedHcall;
        h.plrOnEnableAdbCompletedHcall = plrOnEnableAdbCompletedHcall;
        h.plrOnClearAppDataCompletedHcall = plrOnClearAppDataCompletedHcall;
        h.plrOnCustomAppOrientationCompletedHcall = plrOnCustomAppOrientationCompletedHcall;
        h.plrOnDifferentImagePkgClickedHcall = plrOnDifferentImagePkgClickedHcall;
        h.plrStartImportFilesHcall = plrOnStartImportFilesClickedHcall;
        h.plrOnImportFilesCompletedHcall = plrOnImportFilesCompletedHcall;
        h.plrOnStartExportFilesClickedHcall = plrOnStartExportFilesClickedHcall;
        h.plrExportFilesHcall = plrExportFilesHcall;
    });
}
