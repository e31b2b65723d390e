#pragma once
// Game requirement rules: per-app rules, evaluated when an app is about to
// start, that may stop the launch and show a message window.
//
// This build reads the rule files the machine already has ("requirements.json"
// and "translations.json" in the data directory's "Engine" folder) and knows
// the launch-count rule: the expression whose left operand is
// "AppRunningCountAcrossInstances" limits how many instances of the machine
// run the app at once. Its test creates the package's launch semaphore
// ("plr_" + package + "_launch") with the rule's count, holds when no unit is
// free, and records that the package has one (grmIsPackageSemaphoreHeld).
// A rule with any other operand is dropped when the file is read (logged):
// the launch goes ahead as if the rule did not exist. The cloud download and
// the other operands come with the rule module itself.

#include <filesystem>
#include <functional>
#include <map>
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

// What the player shows when a rule set holds.
struct GrmMessageWindow {
    std::string ruleId;
    std::string headerStringKey;
    std::string messageStringKey;
    std::string messageType;
    bool dontShowOption = false;
    std::vector<GrmButton> buttons;
    // The set held through a rule with a launch-count expression; such a
    // window also stops a launch from the recent-apps list.
    bool launchCountMatch = false;
};

// Reads the rule files of the rules folder (data directory / "Engine") for
// the instance; missing or bad files leave no rules (logged). 0, or -1 when
// no rule data could be installed.
int grmInit(const std::string& instanceName);
// Installs rules from the texts of the two files (tests, and grmInit). 0 or -1.
int grmLoadRules(const std::string& requirementsJson, const std::string& translationsJson);

// The window of the first rule set of package that applies to trigger ("0"
// app launch, "1" install or store page) and holds now; none when the launch
// may go ahead (also without rules). Any thread.
std::optional<GrmMessageWindow> grmEvaluate(const std::string& package, const std::string& trigger);

// True when a launch-count rule of package has been evaluated in this process
// (its semaphore exists on the machine). Any thread.
bool grmIsPackageSemaphoreHeld(const std::string& package);

// The name of a package's launch semaphore: "plr_" + package + "_launch".
std::string grmLaunchSemaphoreName(const std::string& package);

// The text of a translation key in the locale of "kbo.locale", else
// "en-US"; the key itself when neither has a text.
std::string grmGetTranslatedString(const std::string& key);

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

// Forgets rules and the launch-count package set (tests).
void grmResetForTest();
