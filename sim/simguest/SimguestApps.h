#pragma once
// The simulated Android's apps: the installed apps it reports at boot, and
// the foreground app it changes on the player's LaunchActivity and StopApp.
//
// At boot (after the other start-up calls, before the home screen's
// OnActivityDisplayed) the guest writes its app list as
// {"apps": [{"package", "activity", "appLabel", "versionCode",
// "versionName", "isHomeApp"}, ...]} into the file "installed_apps.json" of
// the shared folder and sends SyncInstalledApps {"filename":
// "installed_apps.json"}; without a shared folder the list goes inline
// ({"filename": "", "apps": [...]}).
//
// LaunchActivity of an installed app (or of the home screen) prints
// "am: start <package>/<activity>" on the console, draws the app's screen
// (one frame through the graphics pipe, when there is one) and reports
// OnActivityDisplayed(package, activity, the package in front before).
// StopApp of the app in front goes back home the same way; of any other app
// only prints "am: force-stop <package>". Unknown packages print
// "am: no activity for <package>". Android's home and back keys (the
// player's extended scancodes 0xE0 0x10 and 0xE0 0x6A) bring the home screen
// back the same way. SetDifferentImagesPkg prints the list's
// file; the test control KBO_TEST_GUEST_CLICK_MARKED_APP=<package> then
// clicks that app once (OnDifferentImagePkgClicked).
//
// ClipwrightEffectControl(code, first, second) prints "effects: CODE FIRST
// SECOND" (the token of code 10 as "***"). The test control
// KBO_TEST_GUEST_EFFECT_UPGRADE=<package> makes the guest report, once, after
// the first code 5 naming that package, that it upgraded the effects: host
// call 47 (102, "effects", "").
//
// TakeScreenshot draws the screen of the app in front (the home screen
// without one), writes it as "Screenshot_<date>-<time>-<ms>.png" into the
// shared folder and reports OnScreenshotSaved(name), printing "screencap:
// saved <name>"; without a shared folder it prints "screencap: no shared
// folder".
//
// InstallApk(file, attemptId, source) installs the file of that plain name
// in the shared folder: a zip archive whose stored (uncompressed)
// "AndroidManifest.xml" holds the text attributes package="..." and, when
// present, android:label, android:versionCode and android:versionName. The
// guest adds (or updates) the app, prints "pm: installed <package>", and
// reports OnAppInstalled(package, activity, label, versionCode, versionName,
// package + ".png", source, update, false, attemptId) and then
// OnInstallApkCompleted(0, file, "", attemptId, package). A file that is
// not there, not a regular file or not such an archive gives
// OnInstallApkCompleted(-2, file, "INSTALL_FAILED_INVALID_APK", attemptId, "").
//
// An app with a text field (the game's chat line, across the lower part of
// its screen: textFieldRect) takes the input focus there: a finger that goes
// down on the field gives it the focus, one that goes down elsewhere, Enter,
// Escape, the input method's enter or another app in front take it away. The
// input method tells the host (OnTextEditModeChanged), and the screen is
// drawn again with the field's focus ring and caret.
//
// Journal (source "apps"): "synced" (text: the list's JSON), "front" (text:
// the package now in front, value 1 for the home screen), "screenshot" (text: the file's name),
// "no-screenshot" (no shared folder), "effect" (text: the console line, value: the code), "installed" (text:
// the package), "fieldFocus" (text: the app's package, value 1 or 0: its text field took or lost the focus).

#include "simguest/Simguest.h"
#include "simguest/SimguestInput.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SimguestGame;
class SimguestGcall;
class SimguestHcall;
class SimguestPipe;
struct SimguestGcallMessage;

struct SimguestApp {
    std::string package;
    std::string activity;
    std::string label;
    int32_t versionCode = 1;
    std::string versionName = "1.0";
    bool isHomeApp = false;
    uint32_t colour = 0x2a6fdb; // the screen's main colour, 0xRRGGBB
    bool textField = false; // its screen has a text field (textFieldRect)
    bool gl = false; // draws through GL calls while in front (SimguestGame)
};

// The image's apps: the home launcher, the app store and one game (with a
// text field).
std::vector<SimguestApp> simguestDefaultApps();

// The image's apps and, when extra names one as "package" or
// "package:Label", a game of another maker installed before (the test
// control KBO_TEST_GUEST_EXTRA_APP). A package of other characters than
// letters, digits, "_" and "." with a "." inside, or a label with control
// characters or over 40 bytes, adds nothing.
std::vector<SimguestApp> simguestImageApps(const char* extra);

// The name of the app list's file in the shared folder.
inline constexpr char SIMGUEST_APPS_FILE[] = "installed_apps.json";

// A driver of no device: added after the hcall and gcall drivers.
class SimguestApps : public SimguestDriver {
public:
    // pipe may be null (no screen to draw on).
    SimguestApps(Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall, SimguestPipe* pipe,
        std::vector<SimguestApp> apps = simguestDefaultApps());
    ~SimguestApps() override;

    const char* name() const override { return "apps"; }
    // The game's drawing stops with the guest.
    void onShutdown(Simguest& guest) override;

    // ---- guest thread ---------------------------------------------------------
    // Reports the list (the file in sharedFolder when it is set).
    bool syncInstalledApps(const std::string& sharedFolder);
    // After the list (test control KBO_TEST_GUEST_APP_ICONS=1): each
    // app's icon ("<package>.png", 64 x 64) into sharedFolder and
    // OnAppInstalled(..., package + ".png", "", update true, home, "") so
    // that the player keeps it. Journal "icon" (text: the package).
    void reportIcons(const std::string& sharedFolder);
    // The host's folder shared with the guest: where screenshots are written
    // and InstallApk reads from (none: every install and screenshot fails).
    void setSharedFolder(std::string folder) { mShared = std::move(folder); }
    // The app list's JSON ({"apps": [...]}).
    std::string appsJson() const;
    static std::string appsJson(const std::vector<SimguestApp>& apps);
    void onCall(const SimguestGcallMessage& call);

    // Draws package's screen (width x height RGBA): the app's colour with a
    // lighter band across its middle, and its text field (when it has one)
    // with the focus ring and caret when focused.
    static std::vector<uint8_t> screenPixels(
        const SimguestApp& app, int width, int height, bool fieldFocused = false);
    // Where the text field of an app that has one lies on a width x height
    // screen (x, y, w, h in pixels; the same share of any size).
    static void textFieldRect(int width, int height, int* x, int* y, int* w, int* h);

private:
    const SimguestApp* find(const std::string& package) const;
    void bringToFront(const SimguestApp& app);
    void goHome();
    // Android's recent apps reduced to their quick switch: the app left last
    // (not the launcher) comes back when the host allows its launch.
    void switchToRecent();
    void takeScreenshot();
    // Sends app's screen through the graphics pipe (when there is one).
    void draw(const SimguestApp& app);
    // An input event for the app in front's text field (guest thread).
    void fieldInput(const SimguestEvent& e);
    // The text field of the app in front takes or loses the focus (its
    // screen drawn again when redraw).
    void focusField(bool on, bool redraw = true);

    // OnAppInstalled of app with its icon package + ".png".
    void reportInstalled(
        const SimguestApp& app, const std::string& source, bool update, const std::string& attemptId);
    // Writes the app's icon into the shared folder as package + ".png".
    bool writeIcon(const std::string& folder, const SimguestApp& app);
    void install(const std::string& file, const std::string& attemptId, const std::string& source);

    Simguest* mGuest;
    SimguestHcall* mHcall;
    SimguestPipe* mPipe;
    std::unique_ptr<SimguestGame> mGame; // the GL drawing of the app in front
    std::vector<SimguestApp> mApps;
    std::string mFront; // guest thread
    std::string mLeft; // the app left last, not the launcher; guest thread
    std::string mShared; // guest thread
    bool mMarkedAppClicked = false; // guest thread
    bool mEffectsUpgraded = false; // guest thread
    bool mFieldFocused = false; // guest thread: the front app's text field
    bool mExtendedKey = false; // guest thread: the last key byte was 0xE0
    // The fingers of the last touch record (guest thread): a finger that
    // goes down is one that was free.
    std::array<std::pair<int32_t, int32_t>, SIMGUEST_INPUT_SLOTS> mTouches;
};
