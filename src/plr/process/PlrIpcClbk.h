#pragma once
// Handlers of the player messages 2000 to 2033, one per message, named after
// it. The decoder (PlrDec) calls them on the IPC server thread, one at a
// time; texts point into the received packet and are valid only during the
// call. Each logs its call (outside texts escaped) and hands the request to
// the module that carries it out; work on windows goes to the GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

struct ImapTouchEvent;

void plrRequestShutdownClbk(bool shutdownOnlyIfHidden);
// The main window's native handle, the 8-byte reply of message 2001.
uint64_t plrBringToFrontClbk();
void plrEnableEcoModeClbk(bool enable);
void plrMuteMediaClbk(bool mute);
// Ignored while the main window is hidden or the player stops.
void plrResizeWindowClbk(int32_t x, int32_t y, int32_t width, int32_t height);
void plrLaunchAppStoreClbk(const char* store, const char* package, const char* extras, const char* source);
void plrLaunchAppStoreSearchClbk(const char* store, const char* query);
// Waits, the first time, until the player is first Ready (or stops: the
// launch is then dropped); then asks the launch check, finds the activity
// and asks the guest to launch it, entering a launch record {source, from
// IPC} unless the package has one.
void plrLaunchAppClbk(const char* package, const char* source);
void plrLaunchUrlClbk(const char* url);
void plrUninstallAppClbk(const char* package);
void plrInstallApkClbk(
    const char* apkFilePath, bool initedFromBridge, const char* attemptId, const char* source);
void plrMnsSyncKeyEventClbk(int32_t key, bool down);
void plrMnsSyncMouseEventClbk(int32_t event, double x, double y, int32_t delta);
void plrMnsSyncImeEventClbk(const char* text);
void plrMnsSyncUiEventClbk(int32_t event);
void plrMnsSyncStartClbk(const char* instance, const char* targets);
void plrMnsSyncStopClbk(const char* instance);
void plrOnConfChangedClbk();
void plrMnsOnAnyMacroChangedClbk();
void plrMnsSyncPauseResumeClbk();
void plrMnsSyncUiVolumeEventClbk(bool mute, int32_t level, int32_t maxLevel);
void plrMnsOnMacroLogsChangedClbk();
// A locale name (others are refused, logged) asked for by another process.
// Changes wait for a pause of PLR_LOCALE_CHANGE_PAUSE: the last one of a
// burst is applied, on the GUI thread, unless it is the locale in force (or
// asked for already): the guest is asked to switch, and its answer commits it
// and asks the cloud for the new language's lists (plrOnSetLocaleCompletedHcall).
// Such rounds are PLR_LOCALE_ROUND_SPACING apart at least: a change that
// pauses sooner after the last round waits for the spacing's end (looking
// again at each pause's end), and only the last change by then is applied.
inline constexpr std::chrono::milliseconds PLR_LOCALE_CHANGE_PAUSE { 500 };
inline constexpr std::chrono::milliseconds PLR_LOCALE_ROUND_SPACING { 10000 };
void plrLocaleChangedClbk(const char* locale);
void plrUpdateEffectClbk(const char* uid, const char* token);
void plrAffiliateTrackingForPackageClbk(const char* package, const char* source, const char* attemptId);
void plrRefreshXcsClbk();
void plrEffectGetShareDataClbk(const char* csid, const char* package);
void plrEnableClipwrightClbk(bool enable);
void plrOnboardingOnDataChangedClbk();
void plrUpdateListOnShutdownClbk(const char* instancesList);
// The touch records of 2031 and the pen record of 2032, as they came: the
// macro module takes only whole records (mns/MnsSync.h).
void plrMnsSyncTouchEventClbk(const uint8_t* bytes, uint32_t byteCount);
void plrMnsSyncTabletEventClbk(const uint8_t* record, uint32_t byteCount);
void plrOnZintraAccountSignedOutClbk();

// Size of one touch record of 2031 and 2032.
inline constexpr uint32_t PLR_TOUCH_RECORD_LEN = 16;

// How often the first launch request's wait for Ready looks for a stop
// (tests shorten it).
void plrSetReadyPollForTest(std::chrono::milliseconds poll);
// The time the locale rounds' spacing is measured on (null: the steady clock).
void plrSetLocaleClockForTest(std::function<std::chrono::steady_clock::time_point()> clock);
