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
#include <optional>
#include <string>
#include <vector>

struct GrmButton {
    std::string buttonColor;
    std::string buttonStringKey;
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

// The rules folder: data directory / "Engine".
std::filesystem::path grmRulesFolder();

// Forgets rules and the launch-count package set (tests).
void grmResetForTest();
