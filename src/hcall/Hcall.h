#pragma once
// Host calls: the guest's requests to the player, over the messaging device's
// service "hcal" (two channels, 0x4000-byte buffers each way). The guest
// reports events (an activity was displayed, an app was installed, the volume
// changed) and asks for data (its properties, the time and zone, whether an
// app may start).
//
// One request carries one call, little-endian, packed:
//   u32 opcode (1..56); u32 length word (not read); the arguments:
//     i  i32                         b  4 bytes, the first one read (non-zero: true)
//     s  u32 count n, then n bytes holding the text and its NUL
//     o  u32 capacity c: an output buffer of c bytes in the reply
// Reply, in the channel's response buffer:
//   - most calls: the i32 result at offset 0 (0 for every queued call);
//   - IsAppLaunchAllowed (24): one byte at offset 0, 1 when the app may start;
//   - GetProps (1), GetTimeInfo (5): the two output buffers back to back from
//     offset 0 (c1 bytes, then c2 bytes), the i32 result at c1 + c2.
//
// hcallDecode answers the synchronous calls on the machine's callback thread
// (under the device mutex) and copies every other call into a task for the
// host-call pool, whose single worker runs them one after another in arrival
// order; those are answered 0 at once.
//
// The work itself belongs to the player and to other modules, which fill the
// handler table (hcallRegisterHandlers) with their functions; an entry left
// empty has a default, given beside it. The guest is untrusted: a call whose
// texts, counts or capacities do not fit the buffers, an unknown opcode or a
// buffer under 8 bytes is answered with the status Error and no reply; nothing
// outside the buffers is read or written.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace boost::json {
class value;
}

inline constexpr uint32_t HCALL_BUFFER_SIZE = 0x4000;
inline constexpr uint32_t HCALL_CHANNELS = 2;
inline constexpr uint32_t HCALL_HEADER_SIZE = 8;
// The player state in which OnVibrate reaches the gamepads (PlrState Ready).
inline constexpr int HCALL_PLAYER_READY = 3;
// The zone id written when the host's does not fit the guest's buffer.
inline constexpr char HCALL_DEFAULT_TIME_ZONE[] = "Asia/Calcutta";

enum HcallOpcode : uint32_t {
    HcallGetProps = 1,
    HcallInitInputDebuggingStatus = 2,
    HcallInitImeStatus = 3,
    HcallInitVolume = 4,
    HcallGetTimeInfo = 5,
    HcallSyncInstalledApps = 6,
    HcallOnOrientationChanged = 7,
    HcallOnImeChanged = 8,
    HcallOnTextEditModeChanged = 9,
    HcallOnActivityDisplayed = 10,
    HcallOnScreenshotSaved = 11,
    HcallOnLocaleChanged = 12,
    HcallOnAppInstalled = 13,
    HcallOnAppUninstalled = 14,
    HcallExportFiles = 15,
    HcallStartImportFiles = 16,
    HcallStartExportFiles = 17,
    HcallSetClipboardText = 18,
    HcallOnVolumeChanged = 19,
    HcallOnGoogleLoginCompleted = 20,
    HcallOnKestraboxLoginCompleted = 21,
    HcallSetAppConfigDbParams = 22,
    HcallGoogleAccountListUpdated = 23,
    HcallIsAppLaunchAllowed = 24,
    HcallOnCursorLocationChanged = 25,
    HcallOpenUrl = 26,
    HcallCreateDesktopShortcut = 27,
    HcallSetGoogleAdId = 28,
    HcallLaunchKbx = 29,
    HcallOnVibrate = 30,
    HcallAvailableZintraAccounts = 31,
    HcallOnZintraAccountAdded = 32,
    HcallOnZintraAccountRemoved = 33,
    HcallOnSetDeviceProfileCompleted = 34,
    HcallOnSetLocaleCompleted = 35,
    HcallOnRootDeviceCompleted = 36,
    HcallOnEnableInputDebuggingCompleted = 37,
    HcallOnInstallApkCompleted = 38,
    HcallOnUninstallAppCompleted = 39,
    HcallOnLaunchActivityCompleted = 40,
    HcallOnEnableAdbCompleted = 41,
    HcallOnClearAppDataCompleted = 42,
    HcallOnImportFilesCompleted = 43,
    HcallOnAppNotificationReceived = 44,
    HcallSetUsageStatsUpdateInterval = 45,
    HcallOnConsoleModeStateChanged = 46,
    HcallClipwrightEffectControl = 47,
    HcallOnAffiliateTrackingCompleted = 48,
    HcallOnStopAppCompleted = 49,
    HcallSetMouseAction = 50,
    HcallUpdateQuestRules = 51,
    HcallOnDifferentImagePkgClicked = 52,
    HcallOnWalletMessage = 53,
    HcallOnCustomAppOrientationCompleted = 54,
    HcallScreenRecordingStarted = 55,
    HcallConfigVDNoFlush = 56,
    HcallOpcodeLast = HcallConfigVDNoFlush,
};

// The call's name ("hcallGetProps"); null outside 1..56.
const char* hcallName(uint32_t opcode);
// Whether the call runs synchronously, inside the guest's request.
bool hcallIsSync(uint32_t opcode);

// ---- the handler table -------------------------------------------------------------
//
// Entries are named after the functions that fill them. Synchronous entries
// run on the machine's callback thread while the messaging device's mutex is
// held: they must return quickly and must not send input records (a guest
// call made there is handed to gcall's sender thread, see GcallDeferScope).
// Their texts point into the request buffer and are NUL-terminated. Queued
// entries run on the host-call worker with texts the task owns.

struct HcallHandlers {
    // ---- synchronous ------------------------------------------------------------
    // GetProps: the guest property text into props (at most len bytes with its
    // NUL); *outLen the bytes written or needed; 0, or 27 when len is too small.
    // Default: hcallWriteGuestProps.
    std::function<int(char* props, int len, int* outLen)> plrGetPropsHcall;
    // GetTimeInfo: the host's zone id into tzbuf (tzlen bytes). Default:
    // hcallWriteTimeZone.
    std::function<void(char* tzbuf, int tzlen)> plrGetTimeZoneHcall;
    // IsAppLaunchAllowed. Default: allowed.
    std::function<bool(const char* package, bool isFromRecentApps)> plrIsAppLaunchAllowedHcall;
    std::function<void(int x, int y)> plrOnCursorLocationChangedHcall;
    std::function<void()> plrLaunchKbxWithIntro;
    // The player state (0 Initializing .. 4 Stopping). Default: Initializing,
    // so that OnVibrate does nothing until the player says it is Ready.
    std::function<int()> plrGetState;
    // Vibrates every gamepad for duration milliseconds and returns at once.
    std::function<void(int duration)> uiGamepadVibrate;
    // ConfigVDNoFlush: the machine's result. Default: -1 (no machine to ask).
    std::function<int(bool enable)> plrConfigVdNoFlushHcall;
    // Hands a statistic to the cloud client and returns at once; also called
    // synchronously (GetProps).
    std::function<void(const std::string& op, const std::string& extra, const std::string& status)>
        cldSendEngineBootStats;

    // ---- queued -------------------------------------------------------------------
    std::function<void(bool showTouches, bool showPointerLocation)> plrInitInputDebuggingStatusHcall;
    std::function<void(const std::string& imeName)> plrOnImeChangedHcall;
    std::function<void(bool mute, int volume, int maxVolume)> plrInitVolumeHcall;
    std::function<void(const std::string& jsonData)> plrSyncInstalledAppsHcall;
    std::function<void(int orientation)> plrOnOrientationChangedHcall;
    std::function<void(bool isTextEditMode)> plrOnTextEditModeChangedHcall;
    std::function<void(
        const std::string& package, const std::string& activity, const std::string& callingPackage)>
        plrOnActivityDisplayedHcall;
    std::function<void(const std::string& filename)> plrOnScreenshotSavedHcall;
    std::function<void(const std::string& package, const std::string& activity, const std::string& appLabel,
        int versionCode, const std::string& versionName, const std::string& iconFileName,
        const std::string& source, bool isUpdate, bool isHomeApp, const std::string& attemptId)>
        plrOnAppInstalledHcall;
    std::function<void(const std::string& package)> plrRemoveDesktopShortcuts;
    std::function<void(
        const std::string& package, const std::string& appLabel, const std::string& iconFileName)>
        plrCreateDesktopShortcut;
    std::function<void(const std::string& package)> plrOnAppUninstalledHcall;
    std::function<void(const std::string& folder)> plrExportFilesHcall;
    std::function<void(const std::string& path, bool flag)> plrStartImportFilesHcall;
    std::function<void()> plrOnStartExportFilesClickedHcall;
    std::function<void(const std::string& text)> plrSetClipboardTextHcall;
    std::function<void(bool mute, int volume)> plrOnVolumeChangedHcall;
    std::function<void(const std::string& emailId)> plrOnGoogleLoginCompletedHcall;
    std::function<void(const std::string& emailId)> cldSendKestraboxLoginCompletedStats;
    std::function<void(const std::string& package, bool macrosDisabled, bool showFeedbackPopup,
        const std::string& mouseCursorStyle, bool nativeGamepad)>
        plrSetAppConfigDbParamsHcall;
    std::function<void(const std::string& emailId, int action)> plrGoogleAccountListUpdatedHcall;
    // OpenUrl: opens the text, parsed leniently as a URL, with the desktop's
    // default handler for it.
    std::function<void(const std::string& url)> plrOpenUrl;
    std::function<void(const std::string& package)> plrCreateDesktopShortcutHcall;
    std::function<void(int flag, const std::string& accountsListJson)> plrAvailableZintraAccountsHcall;
    std::function<void(const std::string& account)> plrOnZintraAccountAddedHcall;
    std::function<void(const std::string& accountName)> plrOnZintraAccountRemovedHcall;
    std::function<void(int status)> plrOnSetDeviceProfileCompletedHcall;
    std::function<void(int status)> plrOnSetLocaleCompletedHcall;
    std::function<void(int status)> plrOnRootDeviceCompletedHcall;
    std::function<void(int status)> plrOnEnableInputDebuggingCompletedHcall;
    std::function<void(int status, const std::string& apkFileName, const std::string& errorString,
        const std::string& attemptId, const std::string& packageName)>
        plrOnInstallApkCompletedHcall;
    std::function<void(int status)> plrOnEnableAdbCompletedHcall;
    std::function<void(int status)> plrOnClearAppDataCompletedHcall;
    std::function<void(int status, const std::string& folder)> plrOnImportFilesCompletedHcall;
    std::function<void(const std::string& notificationJson)> plrOnAppNotificationReceivedHcall;
    std::function<void(int secs)> plrSetUsageStatsUpdateIntervalHcall;
    std::function<void(bool consoleModeState)> plrOnConsoleModeStateChangedHcall;
    std::function<void(int code, const std::string& name, const std::string& data)> plrOnEffectControl;
    std::function<void(const std::string& package)> plrOnAffiliateTrackingCompletedHcall;
    std::function<void(const std::string& package, const std::string& activity, const std::string& action)>
        plrSetMouseActionHcall;
    // UpdateQuestRules: the rules as parsed when the call arrived; null when
    // the text is no JSON (or nests deeper than 32 levels).
    std::function<void(const boost::json::value& rules)> qstSetQuestRules;
    std::function<void(const std::string& package)> plrOnDifferentImagePkgClickedHcall;
    std::function<void(const std::string& json)> plrOnCustomAppOrientationCompletedHcall;
};

// Edits the table: fill sets the entries of its module. Entries left alone
// keep their handlers. Any thread; a call already decoded keeps the table it
// found.
void hcallRegisterHandlers(const std::function<void(HcallHandlers&)>& fill);
// Empties every entry (defaults everywhere).
void hcallClearHandlers();

// ---- the service -------------------------------------------------------------------

// Starts the host-call pool (one worker, until hcallLibFini) and registers
// "hcal" with the messaging device; 0.
int hcallLibInit();
void hcallOnConnect(int cid);
// hcallDecode of the request: Done, or Error when it returned false.
int hcallOnRequest(
    int cid, uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t* responseLength);
// Decodes the call in message (bufferLength bytes) and runs or queues it; the
// reply goes to reply, a buffer of HCALL_BUFFER_SIZE bytes. False, with
// nothing written, for an unusable call.
bool hcallDecode(const uint8_t* message, uint32_t bufferLength, uint8_t* reply);
// The channel id of the last connect; -1 before.
int hcallChannel();

// Runs work on the host-call worker after the calls queued so far; true. After
// hcallLibFini the task is dropped (a W line) and the answer is false.
bool hcallPostTask(std::function<void()> work);
// Waits until every call queued before it has run; false after timeout (true
// at once once the worker has stopped).
bool hcallWaitIdle(std::chrono::milliseconds timeout);
// Stops the host-call worker: the tasks queued by then run first, then it
// leaves and this returns; later tasks are dropped. Queued tasks read the
// configuration store, the player's globals and the log, which static
// destruction at exit takes away: a process stops the worker before it
// returns from main (the player once its modules are down; test mains and
// fuzz targets at exit). Not from a host-call task. hcallResetForTest lets
// the next use start a fresh worker.
void hcallLibFini();

// Reads "Run" under the current user's "Software\KestraBoxServices" and, when
// it names an existing program, starts it with url as its one argument.
void hcallRunServicesWithUrl(const std::string& url);

// ---- defaults and helpers the player may reuse -------------------------------------------

// The guest property text of the configuration store into props (len bytes);
// entries the store leaves out are logged. 0, or 27 with the needed count.
int hcallWriteGuestProps(char* props, int len, int* outLen);
// Zero-fills tzlen bytes, then writes the host's zone id and its NUL when
// they fit, else HCALL_DEFAULT_TIME_ZONE when that fits (else nothing).
void hcallWriteTimeZone(char* tzbuf, int tzlen);
// The host's IANA zone id: TZ, else the target of /etc/localtime, else
// /etc/timezone, else "UTC".
std::string hcallHostTimeZoneId();
// An e-mail address as logs show it: "j***@example.com"; other non-empty
// texts "***".
std::string hcallMaskEmail(const std::string& text);

// Calls refused so far as malformed (guest errors).
uint64_t hcallGuestErrorCount();
// Forgets channels, handlers and counters (tests). Queued tasks keep running;
// after hcallLibFini the next use starts a fresh worker.
void hcallResetForTest();
