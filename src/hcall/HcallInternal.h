#pragma once
// Inside the host-call module: the table snapshot, the queue and the one
// handler per call (named after the call with Clbk appended) that hcallDecode
// calls with the decoded arguments. Synchronous handlers do their work;
// queued ones log, copy their texts into a task and return 0.

#include "hcall/Hcall.h"

#include "xpl/Xlog.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

// The table as it is now; a call keeps the snapshot it took.
std::shared_ptr<const HcallHandlers> hcallHandlersSnapshot();

// Calls f with args when the entry is filled; false when it is empty.
template <typename F, typename... A> bool hcallInvoke(const F& f, A&&... args)
{
    if (!f)
        return false;
    f(std::forward<A>(args)...);
    return true;
}

// Queues run (bool(const HcallHandlers&): false when its entry is empty) on
// the host-call worker; target names the entry for the log.
template <typename Run> void hcallQueue(const char* target, Run&& run)
{
    hcallPostTask([target, run = std::forward<Run>(run)]() mutable {
        const std::shared_ptr<const HcallHandlers> h = hcallHandlersSnapshot();
        try {
            if (!run(*h))
                XLOGD(XLOG_MOD_HCALL, "{}: nothing registered; the call is dropped", target);
        } catch (const std::exception& e) {
            // A handler's failure stays with its call: the worker serves the next.
            XLOGE(XLOG_MOD_HCALL, "{}: the handler failed: {}", target, e.what());
        }
    });
}

// ---- one handler per call ------------------------------------------------------------
// Texts point into the request and end with a NUL.

int hcallGetPropsClbk(char* props, int len, int* outLen);
int hcallInitInputDebuggingStatusClbk(bool showTouches, bool showPointerLocation);
int hcallInitImeStatusClbk(const char* imeName);
int hcallInitVolumeClbk(bool mute, int volume, int maxVolume);
int hcallGetTimeInfoClbk(int64_t* msecs, char* tzbuf, int tzlen);
int hcallSyncInstalledAppsClbk(const char* jsonData);
int hcallOnOrientationChangedClbk(int orientation);
int hcallOnImeChangedClbk(const char* imeName);
int hcallOnTextEditModeChangedClbk(bool isTextEditMode);
int hcallOnActivityDisplayedClbk(const char* package, const char* activity, const char* callingPackage);
int hcallOnScreenshotSavedClbk(const char* filename);
int hcallOnLocaleChangedClbk(const char* locale);
int hcallOnAppInstalledClbk(const char* package, const char* activity, const char* appLabel, int versionCode,
    const char* versionName, const char* iconFileName, const char* source, bool isUpdate, bool isHomeApp,
    const char* attemptId);
int hcallOnAppUninstalledClbk(const char* package);
int hcallExportFilesClbk(const char* folder);
int hcallStartImportFilesClbk(const char* path, bool flag);
int hcallStartExportFilesClbk();
int hcallSetClipboardTextClbk(const char* text);
int hcallOnVolumeChangedClbk(bool mute, int volume);
int hcallOnGoogleLoginCompletedClbk(const char* emailId);
int hcallOnKestraboxLoginCompletedClbk(const char* emailId);
int hcallSetAppConfigDbParamsClbk(const char* package, bool macrosDisabled, bool showFeedbackPopup,
    const char* mouseCursorStyle, bool nativeGamepad);
int hcallGoogleAccountListUpdatedClbk(const char* emailId, int action);
bool hcallIsAppLaunchAllowedClbk(const char* package, bool isFromRecentApps);
int hcallOnCursorLocationChangedClbk(int x, int y);
int hcallOpenUrlClbk(const char* url);
int hcallCreateDesktopShortcutClbk(const char* package);
int hcallSetGoogleAdIdClbk(const char* googleAdId);
int hcallLaunchKbxClbk();
int hcallOnVibrateClbk(int duration, const char* package);
int hcallAvailableZintraAccountsClbk(int flag, const char* accountsListJson);
int hcallOnZintraAccountAddedClbk(const char* account);
int hcallOnZintraAccountRemovedClbk(const char* accountName);
int hcallOnSetDeviceProfileCompletedClbk(int status);
int hcallOnSetLocaleCompletedClbk(int status);
int hcallOnRootDeviceCompletedClbk(int status);
int hcallOnEnableInputDebuggingCompletedClbk(int status);
int hcallOnInstallApkCompletedClbk(int status, const char* apkFileName, const char* errorString,
    const char* attemptId, const char* packageName);
int hcallOnUninstallAppCompletedClbk(int status);
int hcallOnLaunchActivityCompletedClbk(int status);
int hcallOnEnableAdbCompletedClbk(int status);
int hcallOnClearAppDataCompletedClbk(int status);
int hcallOnImportFilesCompletedClbk(int status, const char* folder);
int hcallOnAppNotificationReceivedClbk(const char* notificationJson);
int hcallSetUsageStatsUpdateIntervalClbk(int secs);
int hcallOnConsoleModeStateChangedClbk(bool consoleModeState);
int hcallClipwrightEffectControlClbk(int code, const char* name, const char* data);
int hcallOnAffiliateTrackingCompletedClbk(const char* package);
int hcallOnStopAppCompletedClbk(int status);
int hcallSetMouseActionClbk(const char* package, const char* activity, const char* action);
int hcallUpdateQuestRulesClbk(const char* rule);
int hcallOnDifferentImagePkgClickedClbk(const char* package);
int hcallOnWalletMessageClbk(const char* url);
int hcallOnCustomAppOrientationCompletedClbk(const char* json);
int hcallScreenRecordingStartedClbk(bool value1, bool value2, int value3);
int hcallConfigVDNoFlushClbk(bool enable);
