#pragma once
// Small player services that several paths share (player messages, host
// calls, the command line, the first "Ready"): each hands host state or a
// request to the guest, or starts the sibling app. Any thread unless a line
// says otherwise; guest calls wait until the guest takes them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QDateTime;
class QSize;
class QString;
struct PlrLaunchRecord;

// Mutes or unmutes the guest's sound when its state differs from mute. Runs
// after the host calls queued so far (the guest's volume state is theirs).
void plrSetMuteState(bool mute);
// The guest's volume from another instance: level of maxLevel steps,
// rescaled to the guest's own maximum when that differs.
void plrSetGuestVolume(bool mute, int level, int maxLevel);
// That level on the guest's scale of guestMax steps: level / maxLevel of it,
// truncated, within 0..guestMax; unchanged when the scales agree or no
// maximum is given.
int plrScaleGuestVolume(int level, int maxLevel, int guestMax);
// Eco mode (the side bar's switch and the shortcut): only while the player
// is "Ready", eco mode on at "eco_mode_max_fps" of the instance or off
// (plrEnableEcoMode); the window learns the state ("fToggleEcoMode").
void plrToggleEcoMode(bool enable);
// Eco mode on: an unmuted guest is muted, "eco_mode_max_fps" := fps
// (committed) and the guest is capped at fps. Off: the guest's sound from
// before eco mode comes back and the cap is "max_fps" (fps is ignored).
// The guest calls keep their order on the host-call worker.
void plrEnableEcoMode(bool enable, int fps);

// Opens the app's page in a guest app store (guest call 1018), unless the
// package has an app-image preference (its popup) or a requirement rule of
// trigger "1" stops it (its window); each of these closes the install
// prompt. An install through the Play Store ("com.android.vending") with
// promptAllowed while no Google account is signed in shows the install
// prompt ("fShowFlePopup") instead; its button sends the request. Empty
// extras go as "{}". Any thread.
void plrLaunchAppStore(const std::string& store, const std::string& package, const std::string& extras,
    const std::string& source, bool promptAllowed);
// At start-up, once the main window exists: the install prompt of a command
// line "--cmd installApp --store ..." ("fCreateFlePopup").
void plrCreateFlePopup();

// Host call 29: the sibling app's intro window the first time
// ("kbo.show_kbx_launch_intro_popup", then off and committed), else the
// sibling app itself (PlrBackend::launchKestraBoxX).
void plrLaunchKbxWithIntro();
// Whether the registry's program path may be started: 0, ENOENT/ENOTDIR
// when nothing is there, EINVAL for a path that is not absolute, EACCES
// for anything but a regular executable file that neither group nor others
// may write, or the error of the status query (logged).
int plrCheckKbxProgram(const std::string& path);
// Starts the sibling cloud-gaming app (its program is the sibling product's
// registry value "run", checked as above) with argument, "-cloudgames" when
// it is empty, in an environment without "QT_SCALE_FACTOR" (the player's
// own keeps it). True once it started; false when the program is missing
// or refused or the start failed (logged), so callers take their fall-back.
bool plrLaunchKbx(const std::string& argument);
// True when the sibling cloud-gaming app's program (its registry value "run")
// exists.
bool plrKbxInstalled();

// The app-click statistics of a package that came to the front, with its
// cached label and version and how it was launched; the reply refreshes the
// app's category (plrOnAppClickStatsReply).
void plrSendAppClickStats(const std::string& package, const PlrLaunchRecord& record);
// The reply (cloud worker): an app still cached gets the reply's "category"
// when it differs from the cached one (saved); a reply with "success" false
// still counts; a malformed one is logged and changes nothing.
void plrOnAppClickStatsReply(const std::string& package, int error, const std::string& body);

// The host clipboard's text (its first 4000 characters, at most 4000 bytes
// of UTF-8) to the guest. The text is read on the GUI thread.
void plrSyncClipboardToGuest();
// While "Ready": whether native gamepad mode is on, to the guest (0 without
// a gamepad; else 1 unless "kbo.enable_native_gamepad" is 0).
void plrApplyNativeGamepadSetting();
// Hands the sibling product's stored accounts (registry value "xcs") to the
// guest, then asks the guest for its own list.
void plrRefreshZintraAccount();
// The instance's "display_name" as the window's title (PlrBackend's title,
// the main window's, the QML's), on the GUI thread.
void plrRefreshDisplayName();
// The effects' update check: the toast "Checking Effect Update...", then the
// account goes to the effects ("cs_user.cfg" and the guest).
void plrCheckEffectUpgrade(const std::string& userId, const std::string& token);
// Host call 47: an effect command of the guest, to the effects (logged at
// "D"); 0.
int plrOnEffectControl(int code, const std::string& name, const std::string& data);
// A share-data request: the effects, the texture map and the colour filters.
void plrGetShareData(const std::string& effectId, const std::string& package);

// The touch keyboard in tablet mode: Debian's on-screen keyboard "onboard"
// when it is installed (started from its argument vector; closed by ending
// that child); without it open and close are only logged. Any thread.
void plrOpenOnScreenKeyboard();
void plrCloseOnScreenKeyboard();
// The keyboard program found on PATH; empty when none is installed.
std::string plrOnScreenKeyboardProgram();

// The volume shortcuts: the side bar's volume pop-up ("fOpenVolumePopup"
// with true; it closes itself after a while, and the side bar closes one
// already shown), unless the main window is in full screen. Any thread.
void plrShowVolumePopup();

// Camera statistics with the app in front and its cached version code (-1
// when it is not cached) and seven further values.
void plrSendCameraStats(
    const std::string& eventType, const std::string& subEventType, const std::array<std::string, 7>& values);

// ---- airplane mode ----------------------------------------------------------------------

// Airplane mode on for longer than this (seven days) advises a restart.
inline constexpr int64_t PLR_AIRPLANE_RESTART_SECONDS = 604800;
// The settings page's airplane mode (and its shortcut), GUI thread: stores
// the state ("airplane_mode_active"; going on, the local time in
// "airplane_mode_active_time") and commits, tells the guest, shows the
// toast ("fShowAirplaneSettingChangedToast") and sends the statistic with
// the app in front. Going off after more than PLR_AIRPLANE_RESTART_SECONDS
// it advises a restart (a dialog whose button restarts the player).
void plrSetAirplaneMode(bool active);
// Seconds from a stored "yyyyMMddTHHmmss" local time to now; 0 for an
// empty or unreadable text.
int64_t plrAirplaneModeSeconds(const std::string& since, const QDateTime& now);
// The clock plrSetAirplaneMode reads (null: the system's); GUI thread.
void plrSetAirplaneClockForTest(std::function<QDateTime()> now);

// ---- the disk optimisation's onboarding ---------------------------------------------------

// Whether the data directory holds the onboarding's marker
// ("Engine/diskOptimization_onboarding"; its content is never read): the
// user-data page shows its red dot.
bool plrDiskOptimizationOnboardingMarked();

// ---- the settings pages' statistics -------------------------------------------------------

// Full-screen launch: one "full_screen_launch" event per package of the
// "+"-separated list (blanks around each trimmed, empty ones skipped) with
// its flag, or one "all_apps_clicked" event with
// "enable_fullscreen_all_apps" for an empty list. A failure is logged.
void plrSendGameSettingsStats(const QString& packages);
// The interface scale's change: the factor in force before it (a positive
// number, else nothing but a log line), the screen's available size scaled
// by it and the device pixel ratio over it, with "kbo.ui_scale_factor".
void plrSendInterfaceScalingStat(const QString& oldUiScaleFactor, double dpr, const QSize& available);
// The same with the main window's screen; nothing (logged) without it. GUI thread.
void plrSendInterfaceScalingStat(const QString& oldUiScaleFactor);
