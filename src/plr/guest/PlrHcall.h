#pragma once
// The guest's host calls that the player answers: this file holds those of
// Android's start-up and of the volume.
//
// GetProps, GetTimeInfo and ConfigVDNoFlush are answered on the thread that
// delivers the guest's request; the others run on the host-call worker, one
// at a time in the guest's order. None touches a window directly: QML calls
// are queued to the GUI thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// GetProps (1): the guest's property text into buffer. 0; or the store's
// error (27 when the buffer is too small, needed then holds the length
// required) with no state change. On success the player moves to
// "StartingAndroid" unless it is stopping.
int plrGetPropsHcall(char* buffer, int length, int* needed);

// GetTimeInfo (5): the IANA id of the local time zone, zero-terminated, in a
// buffer of length bytes (all of it written); "Asia/Calcutta" when the id
// does not fit, nothing but zeros when that does not fit either.
void plrGetTimeZoneHcall(char* buffer, int length);

// InitVolume (4): the guest's volume range at boot, for the side bar.
void plrInitVolumeHcall(bool mute, int volume, int maxVolume);

// OnVolumeChanged (19): the guest's volume; sound on ends "mute all instances".
void plrOnVolumeChangedHcall(bool mute, int volume);

// InitInputDebuggingStatus (2): the guest's touch-debugging switches.
void plrInitInputDebuggingStatusHcall(bool showTouches, bool showPointerLocation);

// ConfigVDNoFlush (56): suppresses (true) or restores the flushing of the
// virtual disks; the machine's result (-1 when no machine runs).
int plrConfigVdNoFlushHcall(bool enable);

// ---- App installs and removals (PlrHcallInstall) ---------------------------------

// OnAppInstalled (13): the installed-app cache, the launcher bridge (3000)
// and the install statistics, whose reply stores the app's category.
void plrOnAppInstalledHcall(const std::string& package, const std::string& activity,
    const std::string& appLabel, int versionCode, const std::string& versionName,
    const std::string& iconFileName, const std::string& source, bool isUpdate, bool isHomeApp,
    const std::string& attemptId);
// The install statistics' reply (cloud worker): "success" and "category"
// checked, the category stored; every bad reply ends in a log line.
void plrOnAppInstallStatsReply(const std::string& package, int error, const std::string& body);
// OnAppUninstalled (14): the cache record goes; the bridge (3001) and the
// statistics get the record as it was (version code -1 when unknown).
void plrOnAppUninstalledHcall(const std::string& package);
// OnInstallApkCompleted (38): deletes the APK from the shared folder (a plain
// file name of a regular file only), reports the install's host path (the
// pending install's, else the guest's) to the bridge (3002) and the install
// event; a failure shows the incompatible-APK dialog for -113 (even for a
// quiet install) and otherwise, unless quiet, the window's failure message.
void plrOnInstallApkCompletedHcall(int status, const std::string& apkFileName, const std::string& errorString,
    const std::string& attemptId, const std::string& packageName);
// OnAffiliateTrackingCompleted (48): the bridge's message 3009.
void plrOnAffiliateTrackingCompletedHcall(const std::string& package);

// ---- Display and text input (PlrHcallDisplay) ---------------------------------------

// The guest's input method (InitImeStatus 3, OnImeChanged 8): the stock
// keyboard is any name that begins with PLR_STOCK_IME.
inline constexpr char PLR_STOCK_IME[] = "com.android.inputmethod.latin";
void plrOnImeChangedHcall(const std::string& imeName);
// OnTextEditModeChanged (9): a text field of the guest has the focus. With
// the stock keyboard keys then go to the guest as text (the render window
// takes input-method text) and the engine passes every key through; with
// another keyboard the game controls go off so that keys reach the guest
// unmapped. Leaving the field turns them on again. On a tablet the
// on-screen keyboard follows.
void plrOnTextEditModeChangedHcall(bool on);
// OnCursorLocationChanged (25): the guest's caret (guest display pixels):
// the input method's candidates follow it (on the GUI thread).
void plrOnCursorLocationChangedHcall(int x, int y);
// OnConsoleModeStateChanged (46): console mode runs in full screen; leaving
// it leaves full screen.
void plrOnConsoleModeStateChangedHcall(bool on);

// OnOrientationChanged (7): the first report of the process sends its
// statistic; an orientation (0 to 3) other than the window's turns it.
void plrOnOrientationChangedHcall(int orientation);
// OnScreenshotSaved (11): the guest's screenshot (one plain file name of a
// regular file in the shared folder, with a picture's extension:
// plrPictureHasExtension) moves into the media folder; the side bar says
// so.
void plrOnScreenshotSavedHcall(const std::string& file);
// OpenUrl (26): an http or https address of the guest opens in the host's
// browser, on the GUI thread (plrOpenInHostBrowser); anything else (a file,
// a program's link, a bare name) is refused and logged.
void plrOpenUrl(const std::string& url);
// SetMouseAction (50): "enableNative", "" (off), "enablePan", "disablePan";
// anything else is ignored.
void plrSetMouseActionHcall(
    const std::string& package, const std::string& activity, const std::string& action);

// ---- Settings completions (PlrHcallSettings) -------------------------------------------

// Status 0: the guest applied the change. Window calls are queued to the GUI
// thread and reach only an open settings window.
// OnSetDeviceProfileCompleted (34): the open device page decides; with the
// settings window closed the pending configuration is committed (0) or
// discarded; message 3006 either way.
void plrOnSetDeviceProfileCompletedHcall(int status);
// OnSetLocaleCompleted (35): keeps the new locale (and loads its
// translations) or restores the old one.
void plrOnSetLocaleCompletedHcall(int status);
void plrOnRootDeviceCompletedHcall(int status); // 36
void plrOnEnableInputDebuggingCompletedHcall(int status); // 37
// OnEnableAdbCompleted (41): on success stores the adb state asked for.
void plrOnEnableAdbCompletedHcall(int status);
void plrOnClearAppDataCompletedHcall(int status); // 42
// OnCustomAppOrientationCompleted (54): [{"packageName", "orientation"}] (the
// last element counts): relaunches a cached app, stores its orientation and
// counts the change.
void plrOnCustomAppOrientationCompletedHcall(const std::string& json);

// ---- The app in front (PlrHcallApp) --------------------------------------------

// OnActivityDisplayed (10): acts when the package in front changes. The first
// app after Android's start makes the player "Ready", fulfils the ready
// promise, carries out the command-line action and runs the boot-completed
// steps (once a process); in "Ready" every change is handed to the modules
// that follow the app in front, and the package launch semaphore follows it.
void plrOnActivityDisplayedHcall(
    const std::string& package, const std::string& activity, const std::string& callingPackage);
// SetAppConfigDbParams (22): the app's macro, feedback, cursor and gamepad
// settings; a hidden ("blank") cursor stays hidden.
void plrSetAppConfigDbParamsHcall(const std::string& package, bool macrosDisabled, bool showFeedbackPopup,
    const std::string& mouseCursorStyle, bool nativeGamepad);
// SetClipboardText (18): the host clipboard (and selection) on the GUI thread.
void plrSetClipboardTextHcall(const std::string& text);
// SetUsageStatsUpdateInterval (45).
void plrSetUsageStatsUpdateIntervalHcall(int seconds);
// SyncInstalledApps (6): the guest's full app list into the installed-app cache.
void plrSyncInstalledAppsHcall(const std::string& jsonData);
// Tests: the later memory trims of an app launch (30 s and 60 s) go to timer
// in place of the timer thread, with their delays in microseconds; the
// low-memory check reads the free memory in MB from query. Null restores
// each.
using PlrTrimTimer = std::function<void(int64_t delayUs, std::function<void()> trim)>;
void plrSetTrimTimerForTest(PlrTrimTimer timer);
void plrSetAvailableRamForTest(std::function<int64_t()> query);
// The key-mapping manager's start, a boot-completed step of the first Ready
// (never in a warm-up): kmmInit once the input-mapping engine runs (at once,
// or from the engine's start step).
void plrStartKeyMapping();
// Hands foregroundPackage to the key-mapping manager once it was started and
// the input-mapping engine runs; called by the activity-displayed host call
// while Ready and right after the engine's start (a fast guest may report
// its first app before the engine is up).
void plrActivateForegroundScheme();

// The start-up macro ("kbo.startup_macro") of the first Ready, played once
// the macro module has loaded its folder: at Ready when it has, else as the
// module's start step ends (plrMacrosStarted). True when a macro is named
// (it plays now or once the module is up).
bool plrPlayStartupMacro();
// The macro module's start step has loaded the folder; plays a start-up
// macro that Ready left waiting for it.
void plrMacrosStarted();

// ---- Accounts (PlrHcallAccount) -------------------------------------------------------

// GoogleAccountListUpdated (23): action 0 appends the email to the instance's
// "google_account_logins" (duplicates kept), 1 removes every entry equal to
// it, any other action changes nothing; the list is written back and
// committed either way, and the central server is told.
void plrGoogleAccountListUpdatedHcall(const std::string& email, int action);
// OnGoogleLoginCompleted (20): in the instance named first in
// "kbo.installed_images" the email becomes "kbo.kestrabox_account_id"; the
// statistics event goes in every case.
void plrOnGoogleLoginCompletedHcall(const std::string& email);
// AvailableZintraAccounts (31): with flag -1 (the player asked for the
// guest's accounts while the shared record holds none with a token) every
// named account of {"accounts": [{"accountName": ...}]} is removed from the
// guest, in order; any other flag does nothing. Holds stateMutex.
void plrOnGetAvailableZintraAccountsHcall(int flag, const std::string& accountsListJson);
// OnZintraAccountAdded (32): an account added by "android" replaces the
// shared record "xcs" (token and user id encrypted under the account key);
// the central server and every other instance's player are told (message
// 2025).
void plrOnZintraAccountAddedHcall(const std::string& accountJson);
// OnZintraAccountRemoved (33): drops the record's entries of that email and,
// when one went, writes the record and tells the others as above.
void plrOnZintraAccountRemovedHcall(const std::string& accountName);

// Longest account texts of the guest that the handlers take (bytes): an
// address, and an account's JSON with its token.
inline constexpr size_t PLR_ACCOUNT_EMAIL_MAX = 320;
inline constexpr size_t PLR_ACCOUNT_JSON_MAX = 64 * 1024;

// The default zone id of GetTimeInfo.
inline constexpr char PLR_DEFAULT_TIME_ZONE[] = "Asia/Calcutta";

// Puts the player's host-call handlers into the host-call table (before the
// guest can call).
void plrRegisterHcallHandlers();
