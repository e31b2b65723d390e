#pragma once
// Game requirement rules: per-app rules from the cloud, evaluated when an
// app is about to start (trigger "0") or the player is about to install an
// app or open its store page ("1"), that may stop the request and show a
// message window whose buttons offer fixes.
//
// grmInit (the player's UI set-up) asks the cloud for the current rule files
// ("/grm/files"), downloads those that changed into the rules folder shared
// by every instance of the machine ("requirements.json", "translations.json"),
// records their addresses in "grm_metadata.json" once both are saved, and
// installs the parsed rules. The rule data is replaced whole and held by
// shared pointer: a window a caller holds stays valid across a replacement.
// The model and the parsers are in grm/GrmRules.h, the module's state in
// grm/GrmState.h.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Action numbers of a button's actions (grmGetActionType).
enum GrmActionType : int {
    GRM_ACTION_UPDATE_RAM = 0,
    GRM_ACTION_USER_BROWSER = 1,
    GRM_ACTION_DOWNLOAD_FILE_AND_EXECUTE = 2,
    GRM_ACTION_GL_MODE = 3,
    GRM_ACTION_MEM_ALLOCATOR = 4,
    GRM_ACTION_DEVICE_PROFILE = 5,
    GRM_ACTION_DPI = 6,
    GRM_ACTION_CPU_CORES = 7,
    GRM_ACTION_RESOLUTION = 8,
    GRM_ACTION_RESTART_KESTRABOX = 9,
    GRM_ACTION_RESTART_MACHINE = 10,
    GRM_ACTION_FPS = 11,
    GRM_ACTION_EDIT_CONF = 12,
    GRM_ACTION_CLEAR_APP_DATA = 13,
    GRM_ACTION_CONTINUE_ANYWAY = 14,
    GRM_ACTION_CHANGE_ANDROID_IMAGE = 15,
    GRM_ACTION_UPGRADE_ENGINE = 16,
    GRM_ACTION_NONE = 17,
};

// One action of a button: its number and its parameters.
struct GrmAction {
    int actionType = GRM_ACTION_NONE;
    std::map<std::string, std::string> actionDictionary;
};

struct GrmButton {
    std::string buttonColor;
    std::string buttonStringKey;
    std::vector<GrmAction> actions; // run in order when the button is clicked
};

// A flag that evaluations on several threads write while callers read it.
class GrmFlag {
public:
    GrmFlag(bool value = false)
        : mValue(value)
    {
    }
    GrmFlag(const GrmFlag& other)
        : mValue(other.mValue.load())
    {
    }
    GrmFlag& operator=(const GrmFlag& other)
    {
        mValue.store(other.mValue.load());
        return *this;
    }
    GrmFlag& operator=(bool value)
    {
        mValue.store(value);
        return *this;
    }
    operator bool() const { return mValue.load(); }

private:
    std::atomic<bool> mValue;
};

// What the player shows when a rule set holds.
struct GrmMessageWindow {
    std::string ruleId;
    std::string headerStringKey;
    std::string messageStringKey;
    std::string messageType;
    bool dontShowOption = false;
    std::vector<GrmButton> buttons;
    // The set held through a rule with a launch-count expression; such a
    // window also stops a launch from the recent-apps list. Written by every
    // evaluation that finds the set to hold (any thread).
    mutable GrmFlag launchCountMatch;
};

// Stores the instance name and starts the rule update from the cloud
// (grmGetFromCloudAsync); the rules are installed when it ends, from the
// downloads or from the local files. 0. GUI thread, once.
int grmInit(const std::string& instanceName);

// The "PerformanceMode" fact's source (the player's memory-optimisation
// level); without one the fact reads 0.
void grmSetMemoryOptimizationLevelSource(std::function<int32_t()> source);

// Installs rules from the texts of the two files (grmUpdate on their
// documents). 0, or non-zero with the installed rules unchanged.
int grmLoadRules(const std::string& requirementsJson, const std::string& translationsJson);

// The window of the first rule set of package that applies to trigger ("0"
// app launch, "1" install or store page; a set with trigger 2 applies to
// both) and holds now; null when the request may go ahead (also without
// rules). The window belongs to the rule data it came from, which the
// pointer keeps alive. Any thread.
std::shared_ptr<const GrmMessageWindow> grmEvaluate(const std::string& package, const std::string& trigger);

// True when a launch-count rule of package has been evaluated in this process
// (its semaphore exists on the machine). Any thread.
bool grmIsPackageSemaphoreHeld(const std::string& package);

// The name of a package's launch semaphore: "plr_" + package + "_launch".
std::string grmLaunchSemaphoreName(const std::string& package);

// The text of a translation key in the locale of "kbo.locale", else in
// "en-US" (when the locale has none or an empty one); empty when neither
// has it. Always 0.
int grmGetTranslatedString(const std::string& key, std::string& text);

// The number of an action's type name ("UpdateRam" 0 ... "UpgradeEngine"
// 16; exact, case-sensitive); GRM_ACTION_NONE for any other name.
int grmGetActionType(const std::string& name);

// What the player does after a button's actions ran.
struct GrmActionResult {
    bool restart = false; // restart the player
    bool continueLaunch = false; // launch the app the rule had stopped
    bool configChanged = false; // tell the launcher the instance's configuration changed
    std::vector<std::string> urls; // pages to open in the default browser
    std::string kbxArgument; // non-empty: start the sibling cloud-gaming app with it
};

// Runs the actions of a clicked button of a rule's message window, in
// order: configuration changes (committed), guest calls, the statistics of
// the image-change windows; what is the player's to do comes back in the
// result (a restart wins over continuing the launch). Two actions are not
// carried out as written: "RestartMachine" is recorded as a host action
// (xplHostAction) and never restarts the computer, and
// "DownloadFileAndExecute" is refused with a log line: the rules name no
// checksum or signer, so a downloaded program cannot be checked before it
// would run. GUI thread (the window's button handler).
GrmActionResult grmPerformAction(const std::string& package, const std::vector<GrmAction>& actions,
    bool dontShowAgain, const std::string& ruleId, const std::string& selectedOption,
    const std::string& messageType);

// An action's integer parameter: leading blanks skipped, an optional sign,
// the digits up to the first other character. False when there is no digit
// or the value leaves the 32-bit range.
bool grmParseInt32(std::string_view text, int32_t& value);

// Runs a program of the install directory and waits for its exit code
// ("QV-GLCheck.exe" of the "GlMode" action); tests replace it. 0 or an XERR.
using GrmToolRunner = std::function<int(const std::vector<std::string>& argv, int* exitCode)>;
void grmSetToolRunnerForTest(GrmToolRunner runner);

// The rules folder: data directory / "Engine".
std::filesystem::path grmRulesFolder();

// How long the "GlMode" action waits for "QV-GLCheck.exe"; a tool still
// running then is ended and the check counts as failed.
inline constexpr int GRM_GL_CHECK_TIMEOUT_MS = 60000;

// Another limit for the check tool's wait (tests; 0: the constant's).
void grmSetGlCheckTimeoutForTest(int timeoutMs);

// Forgets rules, the launch-count package set and the instance name (tests).
void grmResetForTest();
