#pragma once
// Guest calls: the player's commands to the Android guest (set the locale,
// install or start an app, pass the clipboard, ...), over the messaging
// device's service "gcal" (one channel, 4096-byte buffers).
//
// The guest keeps one request open on the channel; gcallOnRequest leaves it
// pending and remembers its response buffer. A guest call takes that open
// request, writes the encoded call into its response buffer and completes it
// (status 0), which raises the device's interrupt; the guest reads the call
// and opens its next request. A guest call gets no answer of its own; the
// guest reports some results later as host calls.
//
// Message, little-endian, packed:
//   u32 opcode (1000..1037); u32 total length, these 8 bytes included;
//   the arguments in order: an integer as i32, a text as a u32 count n
//   (its length + 1) followed by the text and a NUL (n bytes).
// A message is at most GCALL_MESSAGE_MAX bytes.
//
// Waiting for the guest:
//   - A caller normally waits, without a time limit, until the guest has a
//     request open; concurrent callers are served one request each.
//   - The GUI thread (gcallMarkGuiThread) waits at most the GUI wait; when the
//     guest has not opened a request by then, the call is handed to gcall's
//     sender thread, which delivers it when the guest does (the call returns
//     0: it is not lost). Later GUI calls follow it there without waiting
//     again until the sender has caught up, so they keep their order.
//   - A thread that must not wait at all (the machine's callback thread while
//     it handles a host call, see GcallDeferScope) always hands its calls to
//     the sender thread.
//
// Every encoder returns 0 when the call was delivered or handed to the sender
// thread, XERR_MSGSIZE when the message would exceed GCALL_MESSAGE_MAX (texts
// come from outside: nothing is sent and the caller carries on),
// XERR_NOBUFS when the sender thread already holds GCALL_DEFER_MAX calls,
// XERR_NODEV after gcallLibFini.

#include <chrono>
#include <cstdint>
#include <string_view>

inline constexpr uint32_t GCALL_BUFFER_SIZE = 4096;
inline constexpr uint32_t GCALL_MESSAGE_MAX = 4096;
inline constexpr uint32_t GCALL_HEADER_SIZE = 8;
// How long the GUI thread waits for the guest's open request.
inline constexpr std::chrono::milliseconds GCALL_GUI_WAIT { 500 };
// Calls the sender thread may hold while the guest opens no request.
inline constexpr size_t GCALL_DEFER_MAX = 256;

enum GcallOpcode : uint32_t {
    GcallSetDeviceProfile = 1000,
    GcallSetCustomDeviceProfile = 1001,
    GcallSetLocale = 1002,
    GcallRootDevice = 1003,
    GcallEnableInputDebugging = 1004,
    GcallSetPreferredOrientation = 1005,
    GcallSetMaxFps = 1006,
    GcallInstallApk = 1007,
    GcallUninstallApp = 1008,
    GcallTakeScreenshot = 1009,
    GcallLaunchActivity = 1010,
    GcallLaunchUrl = 1011,
    GcallImportFiles = 1012,
    GcallExportFiles = 1013,
    GcallEnableAdb = 1014,
    GcallEnableNativeMouse = 1015,
    GcallSetClipboardText = 1016,
    GcallClearAppData = 1017,
    GcallLaunchAppStore = 1018,
    GcallSendAccelerometerData = 1019,
    GcallSendMouseData = 1020,
    GcallSynchronizeTime = 1021,
    GcallSetVolume = 1022,
    GcallLaunchAppStoreSearch = 1023,
    GcallSetGamepadState = 1024,
    GcallClipwrightEffectControl = 1025,
    GcallAffiliateTrackingForPackage = 1026,
    GcallGetZintraAccounts = 1027,
    GcallAddZintraAccount = 1028,
    GcallRemoveZintraAccount = 1029,
    GcallEnableSignInPopup = 1030,
    GcallEnableClickSound = 1031,
    GcallStopApp = 1032,
    GcallShowNativeMousePointer = 1033,
    GcallSetDifferentImagesPkg = 1034,
    GcallSetCustomAppOrientation = 1035,
    GcallSetAirplaneMode = 1036,
    GcallStartRecording = 1037,
};

// ---- the service -------------------------------------------------------------------

// Registers "gcal" with the messaging device; 0. After hcallLibInit.
int gcallLibInit();
// Connect callback: records the cid; a request still marked open from an
// earlier connect is forgotten (the guest opens a new one).
void gcallOnConnect(int cid);
// Request handler: keeps the request open for the next guest call; Pending.
int gcallOnRequest(
    int cid, uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t* responseLength);
// The device is going away (before the machine is torn down): waiting callers
// return, queued calls are dropped, later calls return XERR_NODEV. The
// response buffer of an open request is not touched again.
void gcallLibFini();

// The two halves of one call, for a caller that encodes its own message:
// the buffer to write size bytes into (the open request's response buffer,
// or a staging buffer when the call goes to the sender thread), null when
// size exceeds GCALL_MESSAGE_MAX or after gcallLibFini; then
// gcallSendEncBuffer hands it over (result as the encoders'). Between the two
// the calling thread owns the buffer and holds no lock.
uint8_t* gcallGetEncBuffer(uint32_t size);
int gcallSendEncBuffer();

// ---- threads -------------------------------------------------------------------------

// Marks the calling thread as the GUI thread: its calls wait at most the GUI wait.
void gcallMarkGuiThread();
void gcallSetGuiWait(std::chrono::milliseconds wait);

// While alive, guest calls made on the creating thread go to the sender
// thread instead of waiting for the guest. The host-call service holds one
// around each request it handles on the machine's callback thread, where a
// guest call could never be completed (it needs the device mutex that thread
// holds). Nests.
class GcallDeferScope {
public:
    GcallDeferScope();
    ~GcallDeferScope();
    GcallDeferScope(const GcallDeferScope&) = delete;
    GcallDeferScope& operator=(const GcallDeferScope&) = delete;
};

// Calls waiting in the sender thread's queue.
size_t gcallDeferredCount();
// Forgets channel, open request and queue and stops the sender thread
// (tests: a fresh messaging device per test).
void gcallResetForTest();

// ---- the encoders (gcall + name + Rpc), arguments in the order of the wire ---------------

int gcallSetDeviceProfileRpc(std::string_view pcode, std::string_view caSelector);
int gcallSetCustomDeviceProfileRpc(std::string_view deviceManufacturer, std::string_view deviceBrand,
    std::string_view deviceModel, std::string_view caSelector);
int gcallSetLocaleRpc(std::string_view locale);
int gcallRootDeviceRpc(int enable);
int gcallEnableInputDebuggingRpc(int showTouchPoints, int showPointerLocation);
int gcallSetPreferredOrientationRpc(int orientation);
int gcallSetMaxFpsRpc(int fps);
// The APK in the shared folder and two texts of the install request.
int gcallInstallApkRpc(std::string_view apk, std::string_view text2, std::string_view text3);
int gcallUninstallAppRpc(std::string_view package);
int gcallTakeScreenshotRpc();
int gcallLaunchActivityRpc(std::string_view package, std::string_view activity, std::string_view extra);
int gcallLaunchUrlRpc(std::string_view url);
int gcallImportFilesRpc(std::string_view folder);
int gcallExportFilesRpc(std::string_view folder);
int gcallEnableAdbRpc(int enable);
int gcallEnableNativeMouseRpc(int enable, int flag);
// The text is not logged.
int gcallSetClipboardTextRpc(std::string_view text);
int gcallClearAppDataRpc(std::string_view package);
int gcallLaunchAppStoreRpc(std::string_view store, std::string_view packageName, std::string_view extraData,
    std::string_view source);
// Logged at "D" only: sent at input rate.
int gcallSendAccelerometerDataRpc(int x, int y, int z);
int gcallSendMouseDataRpc(int action, int x, int y, int value);
int gcallSynchronizeTimeRpc();
int gcallSetVolumeRpc(int mute, int volume);
int gcallLaunchAppStoreSearchRpc(std::string_view store, std::string_view query);
int gcallSetGamepadStateRpc(int state);
// Code 10 carries a token: its last text is logged as "***".
int gcallClipwrightEffectControlRpc(int code, std::string_view name, std::string_view data);
int gcallAffiliateTrackingForPackageRpc(
    std::string_view package, std::string_view source, std::string_view extra);
int gcallGetZintraAccountsRpc(int value);
// A JSON text with the account's token: never logged.
int gcallAddZintraAccountRpc(std::string_view account);
// The account's name is an e-mail address: logged masked.
int gcallRemoveZintraAccountRpc(std::string_view accountName);
int gcallEnableSignInPopupRpc(int enable);
int gcallEnableClickSoundRpc(int enable);
int gcallStopAppRpc(std::string_view package);
int gcallshowNativeMousePointerRpc(int show);
int gcallSetDifferentImagesPkgRpc(std::string_view package);
int gcallSetCustomAppOrientationRpc(std::string_view json);
int gcallSetAirplaneModeRpc(int active);
int gcallStartRecordingRpc(int value);
