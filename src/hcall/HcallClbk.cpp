// One handler per host call. Synchronous calls do their work here, on the
// machine's callback thread; queued calls log, copy their texts into a task
// for the host-call worker and return 0.

#include "HcallInternal.h"

#include "conf/Conf.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
#include "xpl/XlogEscape.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

namespace {

// Makes the copy that lets a text outlive the request buffer it points into. The pointer must be
// non-null and end with a NUL, since the std::string constructor reads up to that NUL.
std::string own(const char* text) { return std::string(text); }

// For entries that are called directly. The main entry of a queued call needs no such line,
// because hcallQueue logs the empty case itself under its target name.
void noHandler(const char* entry) { XLOGD(XLOG_MOD_HCALL, "{}: nothing registered", entry); }

} // namespace

// ---- synchronous ----------------------------------------------------------------------

int hcallGetPropsClbk(char* props, int len, int* outLen)
{
    XLOGI(XLOG_MOD_HCALL, "{} : len = {}", __func__, len);
    // The local h keeps this table alive until the call returns, so the test of an entry and the
    // call through it see the same table even if another one is installed meanwhile.
    const auto h = hcallHandlersSnapshot();
    // The event is sent on every request for the properties, before they are fetched, so it goes
    // out even when the fetch below fails. An empty entry is only logged and does not stop the
    // call.
    if (!hcallInvoke(h->cldSendEngineBootStats, std::string("kernel_boot_completed"), std::string(),
            std::string("success")))
        noHandler("cldSendEngineBootStats");
    // A registered entry takes over completely: it fills props and outLen, and its result goes
    // back to the guest unchanged.
    if (h->plrGetPropsHcall)
        return h->plrGetPropsHcall(props, len, outLen);
    // Without an entry the properties come from the configuration, and hcallWriteGuestProps logs
    // the entries reported as invalid.
    return hcallWriteGuestProps(props, len, outLen);
}

// Fills two outputs: the zone id in tzbuf and the UTC time in milliseconds since the epoch. The
// time does not depend on the zone, so the guest has to combine the two itself.
int hcallGetTimeInfoClbk(int64_t* msecs, char* tzbuf, int tzlen)
{
    XLOGI(XLOG_MOD_HCALL, "{} : tzlen = {}", __func__, tzlen);
    const auto h = hcallHandlersSnapshot();
    // The fallback writes the host's zone id with its NUL if it fits. "Europe/Berlin" needs 13 + 1
    // = 14 bytes, so with tzlen = 14 it is written whole, and with 13 the default zone is tried
    // instead. If that does not fit either, the buffer stays zeroed.
    if (h->plrGetTimeZoneHcall)
        h->plrGetTimeZoneHcall(tzbuf, tzlen);
    else
        hcallWriteTimeZone(tzbuf, tzlen);
    *msecs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // strnlen limits the logged text to the buffer: an entry that fills all tzlen bytes without a
    // NUL does not make the log read past the end.
    XLOGI(XLOG_MOD_HCALL, "tzbuf = {}, msecsUTCFromEpoch = {}",
        std::string_view(tzbuf, strnlen(tzbuf, static_cast<size_t>(tzlen))), *msecs);
    return XERR_SUCCESS;
}

// Nothing but the log line happens here; no table entry is told of the new locale.
int hcallOnLocaleChangedClbk(const char* locale)
{
    XLOGI(XLOG_MOD_HCALL, "{} : locale = {}", __func__, xlogEscape(locale));
    return XERR_SUCCESS;
}

// Unlike its neighbours this returns the answer itself, not a status code: true lets the app
// start. The decision is needed before the guest goes on, so it cannot be queued.
bool hcallIsAppLaunchAllowedClbk(const char* package, bool isFromRecentApps)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {}, isFromRecentApps = {}", __func__, xlogEscape(package),
        isFromRecentApps);
    const auto h = hcallHandlersSnapshot();
    // No rules known yet: nothing keeps an app from starting.
    return h->plrIsAppLaunchAllowedHcall ? h->plrIsAppLaunchAllowedHcall(package, isFromRecentApps) : true;
}

int hcallOnCursorLocationChangedClbk(int x, int y)
{
    XLOGI(XLOG_MOD_HCALL, "{} : x = {}, y = {}", __func__, x, y);
    // The temporary snapshot lives until the whole condition has been evaluated, so the table
    // stays valid while the handler runs. The handler runs on the callback thread and holds up the
    // guest's call for that long.
    if (!hcallInvoke(hcallHandlersSnapshot()->plrOnCursorLocationChangedHcall, x, y))
        noHandler("plrOnCursorLocationChangedHcall");
    return XERR_SUCCESS;
}

// The guest gets success on every path, also when the id is not stored; only the log or the
// configuration shows the difference.
int hcallSetGoogleAdIdClbk(const char* googleAdId)
{
    XLOGI(XLOG_MOD_HCALL, "{} : googleAdId = {}", __func__, xlogEscape(googleAdId));
    // An instance key needs the instance; without one there is nowhere to keep it.
    if (confGetInstance().empty()) {
        XLOGW(XLOG_MOD_HCALL, "{}: no instance selected; the id is not stored", __func__);
        return XERR_SUCCESS;
    }
    // The commit follows only a successful set, so a rejected value does not cause a commit.
    if (confSetInstanceString("android_google_ad_id", googleAdId) == XERR_SUCCESS)
        confCommit();
    return XERR_SUCCESS;
}

int hcallLaunchKbxClbk()
{
    XLOGI(XLOG_MOD_HCALL, "{} called", __func__);
    if (!hcallInvoke(hcallHandlersSnapshot()->plrLaunchKbxWithIntro))
        noHandler("plrLaunchKbxWithIntro");
    return XERR_SUCCESS;
}

// Passes a vibration on only after three gates: the player is ready, gamepad detection is on and
// gamepad vibration is on. A closed gate is no error and returns success. The package is only
// logged; the handler gets the duration alone.
int hcallOnVibrateClbk(int duration, const char* package)
{
    XLOGI(XLOG_MOD_HCALL, "{} : duration = {}, package = {}", __func__, duration, xlogEscape(package));
    const auto h = hcallHandlersSnapshot();
    // A missing state entry counts as not ready. The test for it must come first, because the
    // right-hand side calls the entry.
    if (!h->plrGetState || h->plrGetState() != HCALL_PLAYER_READY)
        return XERR_SUCCESS;
    // Both settings must be on. With detection off and vibration on, the first test already ends
    // the call and nothing is sent to the gamepad.
    if (!confGetBool("kbo.enable_gamepad_detection") || !confGetBool("kbo.enable_gamepad_vibration"))
        return XERR_SUCCESS;
    if (!hcallInvoke(h->uiGamepadVibrate, duration))
        noHandler("uiGamepadVibrate");
    return XERR_SUCCESS;
}

// This status is only logged, as are those of the launch and stop calls below. Most other
// completion calls queue their status for a table entry.
int hcallOnUninstallAppCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    return XERR_SUCCESS;
}

int hcallOnLaunchActivityCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    return XERR_SUCCESS;
}

int hcallOnStopAppCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    return XERR_SUCCESS;
}

// The three arguments are unnamed because nothing here uses them; the log shows only that the call
// came.
int hcallScreenRecordingStartedClbk(bool, bool, int)
{
    XLOGI(XLOG_MOD_HCALL, "{} called", __func__);
    return XERR_SUCCESS;
}

// The result matters to the caller here, so the call is not queued: the entry's own code is
// returned, and a missing entry is a failure rather than a quiet success.
int hcallConfigVDNoFlushClbk(bool enable)
{
    XLOGI(XLOG_MOD_HCALL, "{} : enable = {}", __func__, enable);
    const auto h = hcallHandlersSnapshot();
    if (!h->plrConfigVdNoFlushHcall) {
        // Without a machine to ask, success would be a claim nobody checked.
        XLOGW(XLOG_MOD_HCALL, "{}: no machine to switch", __func__);
        return XERR_FAILURE;
    }
    return h->plrConfigVdNoFlushHcall(enable);
}

// ---- queued ---------------------------------------------------------------------------

namespace {

// Queues the table entry member with args, copied now: texts become strings
// the task owns, because the request buffer is reused by the next call.
template <typename Member, typename... A> void queueEntry(const char* target, Member member, A... args)
{
    // The arguments are moved into a tuple inside the task, so a type passed here must own its
    // data: a bare const char* would store just the pointer, which is why callers wrap texts in
    // own. The entry is kept as a member pointer and looked up when the task runs, so a handler
    // registered after queueing is still found. target is kept as a pointer and must outlive the
    // task; the macro below passes a string literal.
    hcallQueue(target, [member, values = std::make_tuple(std::move(args)...)](const HcallHandlers& h) {
        // Unpacks the tuple into one call: for the volume, values (false, 5, 15) become
        // hcallInvoke(h.plrInitVolumeHcall, false, 5, 15). The handler sees const references into
        // the task. The bool tells hcallQueue whether the entry was filled; false makes it log the
        // dropped call.
        return std::apply([&](const auto&... a) { return hcallInvoke(h.*member, a...); }, values);
    });
}

} // namespace

// One name gives both the log text and the member pointer, so they cannot drift apart. __VA_OPT__
// leaves out the comma when there are no arguments, as in hcallStartExportFilesClbk.
#define HCALL_QUEUE(entry, ...) queueEntry(#entry, &HcallHandlers::entry __VA_OPT__(, ) __VA_ARGS__)

int hcallInitInputDebuggingStatusClbk(bool showTouches, bool showPointerLocation)
{
    XLOGI(XLOG_MOD_HCALL, "{} : showTouches = {}, showPointerLocation = {}", __func__, showTouches,
        showPointerLocation);
    HCALL_QUEUE(plrInitInputDebuggingStatusHcall, showTouches, showPointerLocation);
    // Success means only that the call was queued. An empty entry or a throwing handler shows up
    // in the worker's log and never in this result; the same holds for the other queued calls.
    return XERR_SUCCESS;
}

int hcallInitImeStatusClbk(const char* imeName)
{
    XLOGI(XLOG_MOD_HCALL, "{} : imeName = {}", __func__, xlogEscape(imeName));
    // The initial input method goes to the same entry as a later change in hcallOnImeChangedClbk,
    // so the handler cannot tell the two apart.
    HCALL_QUEUE(plrOnImeChangedHcall, own(imeName));
    return XERR_SUCCESS;
}

int hcallInitVolumeClbk(bool mute, int volume, int maxVolume)
{
    XLOGI(XLOG_MOD_HCALL, "{} : mute = {}, volume = {}, maxVolume = {}", __func__, mute, volume, maxVolume);
    // The maximum is handed on only here; hcallOnVolumeChangedClbk later brings just mute and
    // volume.
    HCALL_QUEUE(plrInitVolumeHcall, mute, volume, maxVolume);
    return XERR_SUCCESS;
}

int hcallSyncInstalledAppsClbk(const char* jsonData)
{
    XLOGI(XLOG_MOD_HCALL, "{} : jsonData = {}", __func__, xlogEscape(jsonData));
    // The list goes on as raw text, and parsing it is left to the entry.
    // hcallUpdateQuestRulesClbk, by contrast, parses before queueing.
    HCALL_QUEUE(plrSyncInstalledAppsHcall, own(jsonData));
    return XERR_SUCCESS;
}

int hcallOnOrientationChangedClbk(int orientation)
{
    XLOGI(XLOG_MOD_HCALL, "{} : orientation = {}", __func__, orientation);
    HCALL_QUEUE(plrOnOrientationChangedHcall, orientation);
    return XERR_SUCCESS;
}

int hcallOnImeChangedClbk(const char* imeName)
{
    XLOGI(XLOG_MOD_HCALL, "{} : imeName = {}", __func__, xlogEscape(imeName));
    HCALL_QUEUE(plrOnImeChangedHcall, own(imeName));
    return XERR_SUCCESS;
}

int hcallOnTextEditModeChangedClbk(bool isTextEditMode)
{
    XLOGI(XLOG_MOD_HCALL, "{} : isTextEditMode = {}", __func__, isTextEditMode);
    HCALL_QUEUE(plrOnTextEditModeChangedHcall, isTextEditMode);
    return XERR_SUCCESS;
}

int hcallOnActivityDisplayedClbk(const char* package, const char* activity, const char* callingPackage)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {} activity = {} callingPackage = {}", __func__,
        xlogEscape(package), xlogEscape(activity), xlogEscape(callingPackage));
    HCALL_QUEUE(plrOnActivityDisplayedHcall, own(package), own(activity), own(callingPackage));
    return XERR_SUCCESS;
}

int hcallOnScreenshotSavedClbk(const char* filename)
{
    XLOGI(XLOG_MOD_HCALL, "{} : filename = {}", __func__, xlogEscape(filename));
    HCALL_QUEUE(plrOnScreenshotSavedHcall, own(filename));
    return XERR_SUCCESS;
}

int hcallOnAppInstalledClbk(const char* package, const char* activity, const char* appLabel, int versionCode,
    const char* versionName, const char* iconFileName, const char* source, bool isUpdate, bool isHomeApp,
    const char* attemptId)
{
    XLOGI(XLOG_MOD_HCALL,
        "{} : package = {}, activity = {}, appLabel = {}, versionCode = {}, versionName = {}, iconFileName = "
        "{}, "
        "source = {}, isUpdate = {}, isHomeApp = {}, attemptId = {}",
        __func__, xlogEscape(package), xlogEscape(activity), xlogEscape(appLabel), versionCode,
        xlogEscape(versionName), xlogEscape(iconFileName), xlogEscape(source), isUpdate, isHomeApp,
        xlogEscape(attemptId));
    // Written out instead of using HCALL_QUEUE because one task makes up to three calls in a fixed
    // order. For an update with shortcuts enabled these are the installed entry, the removal by
    // package, then the creation with package, label and icon. All three use the same snapshot h.
    hcallQueue("plrOnAppInstalledHcall",
        [p = own(package), a = own(activity), l = own(appLabel), versionCode, vn = own(versionName),
            icon = own(iconFileName), src = own(source), isUpdate, isHomeApp,
            at = own(attemptId)](const HcallHandlers& h) {
            // The result is kept for the end, so an empty entry does not prevent the shortcut
            // work. An exception does: it leaves the lambda at once, and hcallQueue logs it if it
            // derives from std::exception.
            const bool handled = hcallInvoke(
                h.plrOnAppInstalledHcall, p, a, l, versionCode, vn, icon, src, isUpdate, isHomeApp, at);
            // Read on the worker when the task runs, so a change of the setting made after the
            // call was queued still counts.
            if (confGetBool("kbo.create_desktop_shortcuts")) {
                // An update first drops the shortcuts of the old version.
                if (isUpdate && !hcallInvoke(h.plrRemoveDesktopShortcuts, p))
                    noHandler("plrRemoveDesktopShortcuts");
                // The label and icon come from this install. An empty shortcut entry is logged
                // here because hcallQueue knows only the name of the installed entry.
                if (!hcallInvoke(h.plrCreateDesktopShortcut, p, l, icon))
                    noHandler("plrCreateDesktopShortcut");
            }
            // Speaks for the installed entry alone; whether the shortcut entries were filled does
            // not affect it.
            return handled;
        });
    return XERR_SUCCESS;
}

int hcallOnAppUninstalledClbk(const char* package)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {}", __func__, xlogEscape(package));
    HCALL_QUEUE(plrOnAppUninstalledHcall, own(package));
    return XERR_SUCCESS;
}

int hcallExportFilesClbk(const char* folder)
{
    XLOGI(XLOG_MOD_HCALL, "{} : folder = {}", __func__, xlogEscape(folder));
    HCALL_QUEUE(plrExportFilesHcall, own(folder));
    return XERR_SUCCESS;
}

int hcallStartImportFilesClbk(const char* path, bool flag)
{
    // Neither the path nor the flag appears in the log, though both reach the handler.
    XLOGI(XLOG_MOD_HCALL, "{} called", __func__);
    HCALL_QUEUE(plrStartImportFilesHcall, own(path), flag);
    return XERR_SUCCESS;
}

int hcallStartExportFilesClbk()
{
    XLOGI(XLOG_MOD_HCALL, "{} called", __func__);
    HCALL_QUEUE(plrOnStartExportFilesClickedHcall);
    return XERR_SUCCESS;
}

int hcallSetClipboardTextClbk(const char* text)
{
    XLOGI(XLOG_MOD_HCALL, "{} : is called", __func__); // the user's clipboard is not logged
    HCALL_QUEUE(plrSetClipboardTextHcall, own(text));
    return XERR_SUCCESS;
}

int hcallOnVolumeChangedClbk(bool mute, int volume)
{
    XLOGI(XLOG_MOD_HCALL, "{} : mute = {}, volume = {}", __func__, mute, volume);
    HCALL_QUEUE(plrOnVolumeChangedHcall, mute, volume);
    return XERR_SUCCESS;
}

int hcallOnGoogleLoginCompletedClbk(const char* emailId)
{
    // The mask applies to the log only; the handler gets the full address. With '@' at index 4,
    // one leading character is kept, then come three stars and everything from '@' on. A text
    // without '@' shows as three stars, and an empty one stays empty.
    XLOGI(XLOG_MOD_HCALL, "{} : emailId = {}", __func__, xlogEscape(hcallMaskEmail(emailId)));
    HCALL_QUEUE(plrOnGoogleLoginCompletedHcall, own(emailId));
    return XERR_SUCCESS;
}

int hcallOnKestraboxLoginCompletedClbk(const char* emailId)
{
    XLOGI(XLOG_MOD_HCALL, "{} : emailId = {}", __func__, xlogEscape(hcallMaskEmail(emailId)));
    // This login goes to a cld entry, while the Google login above goes to a plr one.
    HCALL_QUEUE(cldSendKestraboxLoginCompletedStats, own(emailId));
    return XERR_SUCCESS;
}

int hcallSetAppConfigDbParamsClbk(const char* package, bool macrosDisabled, bool showFeedbackPopup,
    const char* mouseCursorStyle, bool nativeGamepad)
{
    XLOGI(XLOG_MOD_HCALL,
        "{} : package = {}, macrosDisabled = {}, showFeedbackPopup = {}, mouseCursorStyle = {}, "
        "nativeGamepad = {}",
        __func__, xlogEscape(package), macrosDisabled, showFeedbackPopup, xlogEscape(mouseCursorStyle),
        nativeGamepad);
    // The order must match the entry's parameters. The two neighbouring bools would swap without a
    // compile error.
    HCALL_QUEUE(plrSetAppConfigDbParamsHcall, own(package), macrosDisabled, showFeedbackPopup,
        own(mouseCursorStyle), nativeGamepad);
    return XERR_SUCCESS;
}

int hcallGoogleAccountListUpdatedClbk(const char* emailId, int action)
{
    XLOGI(XLOG_MOD_HCALL, "{} : emailId = {}, action = {}", __func__, xlogEscape(hcallMaskEmail(emailId)),
        action);
    HCALL_QUEUE(plrGoogleAccountListUpdatedHcall, own(emailId), action);
    return XERR_SUCCESS;
}

int hcallOpenUrlClbk(const char* url)
{
    XLOGI(XLOG_MOD_HCALL, "{} : url = {}", __func__, xlogEscape(url));
    HCALL_QUEUE(plrOpenUrl, own(url));
    return XERR_SUCCESS;
}

int hcallCreateDesktopShortcutClbk(const char* package)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {}", __func__, xlogEscape(package));
    // Not the entry used after an install: plrCreateDesktopShortcut gets label and icon as well,
    // while this one gets only the package and has to find the rest itself.
    HCALL_QUEUE(plrCreateDesktopShortcutHcall, own(package));
    return XERR_SUCCESS;
}

int hcallAvailableZintraAccountsClbk(int flag, const char* accountsListJson)
{
    // The list holds the accounts' addresses and tokens: only its size is shown.
    XLOGI(XLOG_MOD_HCALL, "{}: flag = {}, accountsListJson = ({} bytes)", __func__, flag,
        std::strlen(accountsListJson));
    // The handler receives the whole list, tokens included, so the care taken in the log line
    // above has to continue there.
    HCALL_QUEUE(plrAvailableZintraAccountsHcall, flag, own(accountsListJson));
    return XERR_SUCCESS;
}

int hcallOnZintraAccountAddedClbk(const char* account)
{
    XLOGI(XLOG_MOD_HCALL, "{}: called", __func__); // the account carries its token
    HCALL_QUEUE(plrOnZintraAccountAddedHcall, own(account));
    return XERR_SUCCESS;
}

int hcallOnZintraAccountRemovedClbk(const char* accountName)
{
    // An account name that is no address has no '@' and is logged as three stars only.
    XLOGI(XLOG_MOD_HCALL, "{}: accountName {}", __func__, xlogEscape(hcallMaskEmail(accountName)));
    HCALL_QUEUE(plrOnZintraAccountRemovedHcall, own(accountName));
    return XERR_SUCCESS;
}

int hcallOnSetDeviceProfileCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnSetDeviceProfileCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnSetLocaleCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnSetLocaleCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnRootDeviceCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnRootDeviceCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnEnableInputDebuggingCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnEnableInputDebuggingCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnInstallApkCompletedClbk(int status, const char* apkFileName, const char* errorString,
    const char* attemptId, const char* packageName)
{
    XLOGI(XLOG_MOD_HCALL,
        "{} : status = {}, apkFileName = {}, errorString = {}, attemptId = {}, packageName = {}", __func__,
        status, xlogEscape(apkFileName), xlogEscape(errorString), xlogEscape(attemptId),
        xlogEscape(packageName));
    // Four texts in a row have the same type, so a swapped pair would compile; keep them in step
    // with the entry's parameters.
    HCALL_QUEUE(plrOnInstallApkCompletedHcall, status, own(apkFileName), own(errorString), own(attemptId),
        own(packageName));
    return XERR_SUCCESS;
}

int hcallOnEnableAdbCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnEnableAdbCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnClearAppDataCompletedClbk(int status)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}", __func__, status);
    HCALL_QUEUE(plrOnClearAppDataCompletedHcall, status);
    return XERR_SUCCESS;
}

int hcallOnImportFilesCompletedClbk(int status, const char* folder)
{
    XLOGI(XLOG_MOD_HCALL, "{} : status = {}, folder = {}", __func__, status, xlogEscape(folder));
    HCALL_QUEUE(plrOnImportFilesCompletedHcall, status, own(folder));
    return XERR_SUCCESS;
}

int hcallOnAppNotificationReceivedClbk(const char* notificationJson)
{
    XLOGI(XLOG_MOD_HCALL, "{} : notificationJson = {}", __func__, xlogEscape(notificationJson));
    HCALL_QUEUE(plrOnAppNotificationReceivedHcall, own(notificationJson));
    return XERR_SUCCESS;
}

int hcallSetUsageStatsUpdateIntervalClbk(int secs)
{
    XLOGI(XLOG_MOD_HCALL, "{} : secs = {}", __func__, secs);
    HCALL_QUEUE(plrSetUsageStatsUpdateIntervalHcall, secs);
    return XERR_SUCCESS;
}

int hcallOnConsoleModeStateChangedClbk(bool consoleModeState)
{
    XLOGI(XLOG_MOD_HCALL, "{} : consoleModeState = {}", __func__, consoleModeState);
    HCALL_QUEUE(plrOnConsoleModeStateChangedHcall, consoleModeState);
    return XERR_SUCCESS;
}

int hcallClipwrightEffectControlClbk(int code, const char* name, const char* data)
{
    // Only the code is logged; name and data go to the handler without appearing here.
    XLOGI(XLOG_MOD_HCALL, "{} : code = {}", __func__, code);
    HCALL_QUEUE(plrOnEffectControl, code, own(name), own(data));
    return XERR_SUCCESS;
}

int hcallOnAffiliateTrackingCompletedClbk(const char* package)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {}", __func__, xlogEscape(package));
    HCALL_QUEUE(plrOnAffiliateTrackingCompletedHcall, own(package));
    return XERR_SUCCESS;
}

int hcallSetMouseActionClbk(const char* package, const char* activity, const char* action)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {} activity = {} action = {}", __func__, xlogEscape(package),
        xlogEscape(activity), xlogEscape(action));
    HCALL_QUEUE(plrSetMouseActionHcall, own(package), own(activity), own(action));
    return XERR_SUCCESS;
}

// Parses on the callback thread, so the guest waits for the parse but not for the handler. Bad
// rules still return success, and the handler is still called, with null in place of the rules.
int hcallUpdateQuestRulesClbk(const char* rule)
{
    XLOGI(XLOG_MOD_HCALL, "{} : rule = {} ", __func__, xlogEscape(rule));
    // Parsed as it arrives; a text that is no JSON hands on a null value.
    boost::json::parse_options options;
    // Limits how deeply arrays and objects may nest, which bounds the work and memory that nesting
    // in a guest's text can cause.
    options.max_depth = 32;
    boost::system::error_code ec;
    boost::json::value rules = xjsonParse(rule, ec, options);
    // Whatever the failed parse left in rules is replaced by null, so the handler sees either a
    // complete document or null. A cut-off text such as [1,2 ends up here.
    if (ec) {
        XLOGW(XLOG_MOD_HCALL, "{}: the rules are no JSON: {}", __func__, ec.message());
        rules = nullptr;
    }
    // No own is needed: the parsed value is copied into the task and does not point into the
    // request.
    HCALL_QUEUE(qstSetQuestRules, rules);
    return XERR_SUCCESS;
}

int hcallOnDifferentImagePkgClickedClbk(const char* package)
{
    XLOGI(XLOG_MOD_HCALL, "{} : package = {} ", __func__, xlogEscape(package));
    HCALL_QUEUE(plrOnDifferentImagePkgClickedHcall, own(package));
    return XERR_SUCCESS;
}

int hcallOnWalletMessageClbk(const char* url)
{
    XLOGI(XLOG_MOD_HCALL, "{} : url = {}", __func__, xlogEscape(url));
    // Posted directly rather than through hcallQueue, because no table entry takes part: the
    // worker looks up the services program and starts it with the url as its single argument. If
    // there is no such program, the message ends in a debug line.
    hcallPostTask([u = own(url)] { hcallRunServicesWithUrl(u); });
    return XERR_SUCCESS;
}

int hcallOnCustomAppOrientationCompletedClbk(const char* json)
{
    XLOGI(XLOG_MOD_HCALL, "{} : json = {}", __func__, xlogEscape(json));
    HCALL_QUEUE(plrOnCustomAppOrientationCompletedHcall, own(json));
    return XERR_SUCCESS;
}
