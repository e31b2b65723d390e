#pragma once
// The key-mapping manager: keeps the control schemes of the app in front and
// hands the selected one to the input-mapping engine and image detection.
//
// When the guest reports a new app in front (kmmOnActivityDisplayed), the
// manager loads the package's scheme file, the user's copy
// ("UserFiles/<package>.cfg" in the scheme folder) first, else the shipped or
// downloaded one ("<package>.cfg"), and activates its selected scheme. A file
// that cannot be read or parsed is rejected whole and the other copy tried; a
// user copy that exists but is rejected is first renamed aside
// ("<package>.cfg.bad-<UTC time>") so that no later save overwrites it.
// Without a usable file the engine gets no controls. A package name becomes a
// file name only when it is a valid Android package name; any other gets an
// empty cfg and no file is touched.
//
// State: one record for the process (active package and cfg, its published
// copy, per-package gamepad states, held keys), guarded by the key-mapping
// mutex (recursive). Lock order: the key-mapping mutex, then the engine's.
// Saving (kmmSetActiveCfg) happens before the mutex is taken.
//
//   kmmInit(root, refresh);                     // first displayed activity
//   kmmOnActivityDisplayed("com.example.game"); // host-call worker
//   KmmCfg copy = kmmGetActiveCfgCopy();        // editor / pop-up
//   kmmCfgSelectScheme(copy, "Pro");
//   kmmSetActiveCfg(copy, true);                // saves the user copy, activates

#include "kmm/KmmCfg.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

// Longest package name taken as a file name.
inline constexpr size_t KMM_PACKAGE_NAME_MAX = 255;
// The format version this program writes into the user's copy.
inline constexpr char KMM_PARSER_VERSION[] = "17";
// How long after a change of the app in front the "controls updated" notice
// may show.
inline constexpr int64_t KMM_RECENTLY_ACTIVATED_MS = 10000;
// The time (seconds since the epoch) asked of the cloud for a file with a
// selected scheme but no "CloudUpdateTimeUTC".
inline constexpr int64_t KMM_DEFAULT_CLOUD_TIME = 1262284200;

// Per-package gamepad states.
inline constexpr int32_t KMM_GAMEPAD_KEYBOARD = 0; // keyboard controls shown
inline constexpr int32_t KMM_GAMEPAD_SELECTED = 1; // gamepad controls shown
inline constexpr int32_t KMM_GAMEPAD_CONNECTED_IN_FRONT = 3; // connected while in front

// ---- Start-up ----

// Keeps the main window's QML root object (the QML functions of the manager
// are invoked on it and its child "sidebar") and the geometry callback of the
// overlay; reads "game_controls_enabled" of the instance. 0.
int kmmInit(QObject* rootObject, std::function<void()> refreshGeometry);

// ---- Activation and storage ----

// The app in front is package: when it differs from the last one, loads,
// publishes and applies its cfg, sets the recently-activated flag for
// KMM_RECENTLY_ACTIVATED_MS and updates its gamepad state. 0.
int kmmOnActivityDisplayed(const std::string& package);
// The package's scheme file, user copy first; an empty cfg (no scheme
// selected) when neither copy exists or can be read, or the name is not a
// package name. The result's package is the argument.
KmmCfg kmmCfgLoadForPackage(const std::string& package);
// Writes cfg as the package's user copy, stamped with KMM_PARSER_VERSION; when
// that fails, as its shipped copy. 0 or -1 (logged); -1 without writing for a
// name that is not a package name.
int kmmCfgSaveForPackage(KmmCfg& cfg, const std::string& package);
// Writes cfg to path atomically (xjsonWriteToFile); with stampVersion its
// ParserVersion becomes KMM_PARSER_VERSION first. No folder is created. 0 or
// -1 (logged).
int kmmCfgSaveToFile(KmmCfg& cfg, const std::filesystem::path& path, bool stampVersion);
// Makes cfg the active cfg when it belongs to the active package (saving it
// first when asked, whether it matches or not): 0; -1 (logged) when the
// package does not match, leaving the active cfg as it was.
int kmmSetActiveCfg(KmmCfg& cfg, bool save);
// Hands the selected scheme of the active cfg to the engine (no controls and
// no package when none is selected) and its images with the effect images to
// image detection. Takes the key-mapping mutex (callers may hold it).
void kmmApplyActiveScheme();
// A copy of the cfg published at the last activation.
KmmCfg kmmGetActiveCfgCopy();
// The effect module's upgrade event: activates package, or applies the
// active one again (re-reading the effect images).
void kmmOnUpgradeEffect(const std::string& package);

// ---- Scheme selection (names compared exactly) ----

// Selects in cfg the last custom scheme called name, else the first scheme
// called name; every other scheme loses Selected. A name no scheme has
// clears every flag and leaves selectedIndex.
void kmmCfgSelectScheme(KmmCfg& cfg, const std::string& name);
// The same on the active cfg, then saves and activates it; kmmSetActiveCfg's
// result.
int kmmSetSelectedScheme(const std::string& name);
// While a built-in scheme is selected: selects the first scheme called name
// and saves and activates the cfg; otherwise nothing.
void kmmSelectBuiltInScheme(const std::string& name);
// Name of the selected scheme of the package's file; empty when none.
std::string kmmGetSelectedSchemeName(const std::string& package);

// ---- Gamepad state and key mapping ----

// The gamepad's connection state changed: every known package's state
// becomes 0 on a disconnection (and the side bar is told), 1 on a connection
// except the active package's, which becomes 3.
void kmmSetGamepadConnected(bool connected);
bool kmmIsGamepadConnected();
// The package's gamepad state; -1 for a package never activated.
int32_t kmmGetGamepadState(const std::string& package);
// Whether gamepad controls are selected: the active cfg is valid and the
// active package's state is 1.
bool kmmGamepadControlsSelected();
// QML's choice for the active package: state 1 or 0; queues an overlay
// refresh.
void kmmSetGamepadControlsSelected(bool selected);
// Flips key mapping on or off in the engine; the new state, 1 or 0.
int kmmToggleKeyMapping();
// Sets key mapping on or off in the engine.
void kmmSetKeyMappingEnabled(bool enabled);
bool kmmIsKeyMappingEnabled();
// Whether the app in front came to the front less than
// KMM_RECENTLY_ACTIVATED_MS ago.
bool kmmIsRecentlyActivated();
// The display text of the shooting-mode key of the selected scheme's first
// Pan control into text (unchanged when the binding is empty): false when
// there is none, or the selected scheme has images.
bool kmmGetPanKeyText(std::string& text);

// ---- Services for other parts ----

// Queue work for the GUI thread (the engine's threads call them; they take no
// lock on the caller's thread). There the overlay's hooks (KmmPopup.h) run
// under the key-mapping mutex: the rebuild from the active cfg, the
// crosshair.
void kmmOverlayRefresh();
void kmmOverlayQueueShowCrosshair(bool show);

// A control's setting was changed through its Qt property: the controls
// editor marks its working copy edited (its handler; none until it exists).
// GUI thread.
void kmmEditorOnControlChanged();
void kmmSetControlChangedHandler(std::function<void()> handler);

// Path (UTF-8) of a custom crosshair image: "Crosshair/<name>" in the scheme
// folder, else "Crosshair_temp/<name>"; empty when neither exists or the name
// is not one plain file name (separators, "." and ".." are refused).
std::string kmmGetCrosshairImagePath(const std::string& imageName);

// ---- Held keys of the key-binding capture (GUI thread) ----

// Every key event of the player's windows (kind 2 up, any other down) while a
// binding is edited keeps the held-key list; never consumes the event.
bool kmmOnKeyEvent(int kind, int key, int flags);
// Turns the held-key capture on or off (the list stays).
void kmmIsEditing(bool editing);
// The names of the last one or two held keys ("Shift + A"); empty for none.
std::string kmmGetCurrentCombo();
// Empties the held-key list (the editor lost focus).
void kmmClearHeldKeys();

// ---- Names and folders ----

// Dot-separated parts of ASCII letters, digits and "_", none empty, at most
// KMM_PACKAGE_NAME_MAX bytes in all ("com.example.game").
bool kmmIsValidPackageName(std::string_view package);
// data directory / "Engine" / "UserData" / "DoduzOvozoz".
std::filesystem::path kmmSchemeFolder();
// The user copy and the shipped copy of a package (valid names only).
std::filesystem::path kmmUserCfgPath(const std::string& package);
std::filesystem::path kmmShippedCfgPath(const std::string& package);
// "yyyy-MM-dd HH:mm:ss" read as UTC, in seconds since the epoch; false for
// any other text.
bool kmmParseUtcTime(std::string_view text, int64_t& seconds);

// The package of the active cfg ("" before the first app).
std::string kmmGetActivePackage();

// ---- Tests ----

// Runs a task after a delay; xtimerAdd unless a test puts its own in place.
using KmmTimerFn = std::function<void(int64_t delayUs, std::function<void()> task)>;
// Puts a timer in place (an empty one restores xtimerAdd).
void kmmSetTimerForTest(KmmTimerFn timer);
// Forgets the active package and cfg after lifting the engine's controls,
// and every per-package state.
void kmmResetForTest();
