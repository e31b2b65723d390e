// The requirement rules as the player's launch check meets them (the launch
// count kept in the machine-wide semaphore, the translated texts) and the
// actions of a clicked button.

#include "GrmTestEnv.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"
#include "xpl/Xsem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

// The rule sets of one package. The launch semaphores outlive a test (they
// are the machine's), so each test names a package of its own.
std::string rules(const std::string& sets, const std::string& package = "com.example.game")
{
    // The sets are pasted into the array as they stand, so a caller with several sets joins them
    // with commas itself, and nothing is escaped. The result is one package in a top-level array,
    // the shape grmLoadRules expects.
    return R"([{"pkgName": ")" + package + R"(", "RuleSets": [)" + sets + "]}]";
}

// Builds one rule set with a single rule and a one-button window. The expressions text goes in
// unescaped; an empty string gives an empty expression list, which counts as holding. The header
// key carries the id, so the window of set "limit" has "h_limit".
std::string ruleSet(const std::string& id, const char* trigger, const std::string& expressions)
{
    std::string s = R"({"description": "d", "ruleId": ")" + id + "\", ";
    // A null trigger leaves the key out altogether, which is a different input from the trigger
    // "0". Such a set still answers a request with "0", as the launch count test shows.
    if (trigger)
        s += R"("grmEvaluation": ")" + std::string(trigger) + "\", ";
    s += R"("rules": [{"expressions": [)" + expressions + R"(]}],
        "messageWindow": {"headerStringKey": "h_)"
        + id + R"(", "messageStringKey": "m", "messageType": "t", "dontShowOption": false,
        "buttons": [{"buttonColor": "accent", "buttonStringKey": "ok", "actions": []}]}})";
    return s;
}

// The count is a JSON string and goes in untouched, so a test can pass blanks, text or a number
// too large: " 1", "x" and "100000" are all used below.
std::string launchCount(const char* count)
{
    return R"({"contextJson": "", "leftOperand": "appRunningCountAcrossInstances", "rightOperand": ")"
        + std::string(count) + R"(", "operator": "NotEqual"})";
}

using Grm = GrmEnv;

TEST_F(Grm, ALaunchCountRuleHoldsOnceTheLimitIsReached)
{
    // The limit is written with a leading blank on purpose. It must still read as 1, which the
    // semaphore's maximum count confirms further down.
    ASSERT_EQ(grmLoadRules(rules(ruleSet("limit", nullptr, launchCount(" 1"))), "{}"), 0);
    // This must come before the first grmEvaluate for the package, because evaluating the launch
    // count is what brings the semaphore into being.
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.example.game"));

    // A unit is free: the launch goes ahead, and the package now has its
    // semaphore on the machine.
    EXPECT_FALSE(grmEvaluate("com.example.game", "0"));
    EXPECT_TRUE(grmIsPackageSemaphoreHeld("com.example.game"));
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.other"));

    // Someone runs the app: the one unit is taken (every process of the
    // machine opens the semaphore by this name).
    XsemNamed sem;
    // The name is "plr_", the package and "_launch". Opening it by name, not through the module,
    // stands in for another process and pins the name that processes share.
    ASSERT_EQ(sem.open("plr_com.example.game_launch"), 0);
    EXPECT_EQ(sem.maxCount(), 1u);
    // Taking the single unit leaves none free, so the next evaluation finds the limit reached and
    // the rule holds.
    ASSERT_TRUE(sem.tryWait());
    const auto window = grmEvaluate("com.example.game", "0");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ruleId, "limit");
    EXPECT_TRUE(window->launchCountMatch);
    // A fatal check, since the next line reads the first button.
    ASSERT_EQ(window->buttons.size(), 1u);
    EXPECT_EQ(window->buttons[0].buttonStringKey, "ok");

    // Letter case of the package counts; the ignore list of the instance
    // skips the set from the next request on.
    EXPECT_FALSE(grmEvaluate("com.Example.game", "0"));
    // The set's id stands second in the list, so membership counts and not position. The rules are
    // not loaded again: the list is read when a launch is evaluated. The unit is still taken here,
    // so it is the list that silences the rule.
    ASSERT_EQ(confSetInstanceList("grm_ignored_rules", { "other", "limit" }), 0);
    EXPECT_FALSE(grmEvaluate("com.example.game", "0"));
    // Gives the unit back. The semaphore outlives the test, and a unit left taken could make the
    // first evaluation of a later run find the limit already reached.
    EXPECT_EQ(sem.post(), 0);
}

TEST_F(Grm, TriggersPickTheSetsThatApplyAndTheFirstThatHoldsWins)
{
    // Count 0: no unit ever, so each set holds whenever it applies.
    ASSERT_EQ(grmLoadRules(rules(ruleSet("install", "1", launchCount("0")) + ","
                                   + ruleSet("both", "2", launchCount("0")) + ","
                                   + ruleSet("launch", "0", launchCount("0")),
                               "com.example.triggers"),
                  "{}"),
        0);
    // Sets are tried in file order: install (trigger 1), both (2), launch (0). Request "0" passes
    // over install and stops at both, so launch is not reached although it applies too. Request
    // "1" stops at install. "01" and "x" match neither 0 nor 1 and get the set with trigger 2;
    // "01" is therefore not read as the number 1.
    const struct {
        const char* trigger;
        const char* ruleId;
    } cases[] = { { "0", "both" }, { "1", "install" }, { "2", "both" }, { "01", "both" }, { "x", "both" } };
    for (const auto& c : cases) {
        const auto w = grmEvaluate("com.example.triggers", c.trigger);
        // Fatal, because the next line dereferences the window; the message names the request that
        // failed.
        ASSERT_TRUE(w) << c.trigger;
        EXPECT_EQ(w->ruleId, c.ruleId) << c.trigger;
    }
}

TEST_F(Grm, BadCountsAreDroppedAndAnAlwaysHoldingSetHidesTheRest)
{
    // One count is no number, the other is a number beyond what is accepted. Loading still reports
    // success, so a bad count costs its own set and not the whole file.
    ASSERT_EQ(grmLoadRules(rules(ruleSet("text", nullptr, launchCount("x")) + ","
                               + ruleSet("big", nullptr, launchCount("100000"))),
                  "{}"),
        0);
    EXPECT_FALSE(grmEvaluate("com.example.game", "0"));
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.example.game")); // no launch-count test ran

    // An empty rule holds at once; the launch-count rule after it is never
    // reached, so its package gets no semaphore.
    ASSERT_EQ(grmLoadRules(R"([{"pkgName": "p", "RuleSets": [)" + ruleSet("always", nullptr, "") + ","
                      + ruleSet("limit", nullptr, launchCount("1")) + "]}]",
                  "{}"),
        0);
    // Both sets apply to this request. The first holds without testing anything, which ends the
    // search before the launch count of the second is looked at.
    const auto w = grmEvaluate("p", "0");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ruleId, "always");
    // The flag tells whether a launch count made the rule hold. Here the window comes from a rule
    // with no expressions, so it stays false.
    EXPECT_FALSE(w->launchCountMatch);
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("p"));

    // Broken JSON and well-formed JSON of the wrong shape fail alike: the second text parses, but
    // its top level is an object where an array of packages is needed.
    EXPECT_EQ(grmLoadRules("{", "{}"), -1);
    EXPECT_EQ(grmLoadRules(R"({"pkgName": "p"})", "{}"), -1);
}

TEST_F(Grm, TextsComeFromTheLocaleThenEnglish)
{
    // An empty rule array is valid input, so texts can be loaded without any rules. The second
    // argument maps a locale to its keys and their texts.
    ASSERT_EQ(
        grmLoadRules("[]", R"({"en-US": {"h": "Too many", "m": "Close one"}, "fr": {"h": "Trop", "m": ""}})"),
        0);
    // The locale is set after the texts are loaded, so the language has to be chosen at each
    // lookup and not fixed at load time.
    confSetString("kbo.locale", "fr");
    std::string text;
    EXPECT_EQ(grmGetTranslatedString("h", text), 0);
    EXPECT_EQ(text, "Trop");
    grmGetTranslatedString("m", text);
    EXPECT_EQ(text, "Close one"); // empty in the locale
    // The string still holds "Close one" from the lookup before. A key found in no language must
    // overwrite it with an empty text, not leave the old one standing.
    grmGetTranslatedString("none", text);
    EXPECT_EQ(text, "");
}

} // namespace

namespace {

// Builds a set whose launch count is 0, so its window comes up on each evaluation without a
// semaphore having to be taken first. The buttons are raw JSON objects, joined with commas by the
// caller.
std::string windowWithButtons(const std::string& id, const std::string& buttons)
{
    return R"({"description": "d", "ruleId": ")" + id + R"(", "rules": [{"expressions": [)" + launchCount("0")
        + R"(]}], "messageWindow": {"headerStringKey": "h", "messageStringKey": "m", "messageType": "Info",
        "dontShowOption": true, "buttons": [)"
        + buttons + "]}}";
}

TEST_F(Grm, ButtonActionsAreReadAndTheContinueActionRemembersADismissedRule)
{
    // The six actions of the first button mix good and bad entries. Their order matters below: the
    // image change stands first, so running the whole list stops there, while running it from the
    // second entry reaches all the others.
    ASSERT_EQ(grmLoadRules(rules(windowWithButtons("acts",
                                     R"({"buttonColor": "Blue", "buttonStringKey": "go", "actions": [
            {"actionType": "ChangeAndroidImage", "actionDictionary": {"url": "https://x.test", "n": 5}},
            {"actionType": null, "actionDictionary": {}},
            {"actionType": "continueanyway", "actionDictionary": {}},
            {"actionType": "ContinueAnyway", "actionDictionary": {}},
            {"actionType": "UserBrowser", "actionDictionary": {"click_action_value": "https://page.test"}},
            {"actionType": "RestartKestrabox", "actionDictionary": {}}]},
        {"buttonColor": "Red", "buttonStringKey": "no", "actions": []})"),
                               "com.example.actions"),
                  "{}"),
        0);
    const auto w = grmEvaluate("com.example.actions", "0");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->buttons.size(), 2u);
    const std::vector<GrmAction>& a = w->buttons[0].actions;
    // Entries that name no known action keep their place in the list, so the indexes below match
    // the order in the JSON.
    ASSERT_EQ(a.size(), 6u);
    // Names are exact; a missing type and an unknown name are no action; a
    // parameter that is not a string reads as "".
    EXPECT_EQ(a[0].actionType, GRM_ACTION_CHANGE_ANDROID_IMAGE);
    // The key "n" survives with an empty value: a number in the file is not turned into the text
    // "5", and the parameter is not dropped either.
    EXPECT_EQ(a[0].actionDictionary,
        (std::map<std::string, std::string> { { "n", "" }, { "url", "https://x.test" } }));
    EXPECT_EQ(a[1].actionType, GRM_ACTION_NONE);
    // "continueanyway" differs from the real name in letter case alone, and that is enough to make
    // it no action.
    EXPECT_EQ(a[2].actionType, GRM_ACTION_NONE);
    EXPECT_EQ(a[3].actionType, GRM_ACTION_CONTINUE_ANYWAY);
    EXPECT_TRUE(w->buttons[1].actions.empty());

    // Not ticked: nothing remembered. Ticked: the rule joins the ignore list.
    std::vector<std::string> ignored = confGetInstanceList("grm_ignored_rules");
    // The image change ends the list, whatever was picked.
    GrmActionResult r = grmPerformAction("com.example.actions", a, false, "acts", "", "changeAndroidImage");
    // ContinueAnyway and RestartKestrabox stand later in the same list, so both flags staying
    // false shows that nothing behind the image change ran.
    EXPECT_FALSE(r.continueLaunch);
    EXPECT_FALSE(r.restart);
    // The same list without its first entry. The two empty actions are passed over, and the
    // effects of the remaining three gather in one result: continue, one page, restart.
    r = grmPerformAction(
        "com.example.actions", { a.begin() + 1, a.end() }, false, "acts", "", "changeAndroidImage");
    EXPECT_TRUE(r.continueLaunch);
    EXPECT_TRUE(r.restart);
    EXPECT_EQ(r.urls, std::vector<std::string> { "https://page.test" });
    // The third argument, the tick, was false in both calls, so the list is unchanged although
    // ContinueAnyway ran in the second.
    EXPECT_EQ(confGetInstanceList("grm_ignored_rules"), ignored);
    r = grmPerformAction("com.example.actions", { a[3] }, true, "acts", "", "Info");
    EXPECT_TRUE(r.continueLaunch);
    EXPECT_FALSE(r.restart);
    // The new id is expected at the end, with the earlier entries kept in their order.
    ignored.push_back("acts");
    EXPECT_EQ(confGetInstanceList("grm_ignored_rules"), ignored);
    // The launch count of 0 still holds, so it is the remembered id that keeps the window away.
    EXPECT_FALSE(grmEvaluate("com.example.actions", "0"));
}

TEST_F(Grm, AWindowWithABadActionIsDropped)
{
    // "DPI" is a known action, but the entry has no actionDictionary. Unlike a null type, which
    // reads as no action, this costs the whole window, while loading still returns 0.
    ASSERT_EQ(grmLoadRules(rules(windowWithButtons("bad",
                                     R"({"buttonColor": "Blue", "buttonStringKey": "go",
                                         "actions": [{"actionType": "DPI"}]})"),
                               "com.example.badaction"),
                  "{}"),
        0);
    // The launch count of 0 would hold, so an empty answer means the window itself was dropped.
    EXPECT_FALSE(grmEvaluate("com.example.badaction", "0"));
}

// An instance property's value as the file writes it.
std::string instanceText(const std::string& name)
{
    // Expected names beginning with "kbo." are read from the global settings; the table uses this
    // for "kbo.locale". Other names belong to the current instance.
    if (name.rfind("kbo.", 0) == 0) // a global key
        return confGetString(name);
    // The getter has to match the property's stored type. Turning each type into text lets one
    // table of strings check numbers, switches and names alike; a switch reads as "1" or "0".
    switch (confGetPropType(name, true)) {
    case ConfPropType::I64:
        return std::to_string(confGetInstanceI64(name));
    case ConfPropType::I32:
        return std::to_string(confGetInstanceI32(name));
    case ConfPropType::Bool:
        return confGetInstanceBool(name) ? "1" : "0";
    default:
        return confGetInstanceString(name);
    }
}

// One action's run: what it changes in the configuration and what it leaves
// to the player. Numbers read as the rules write them; a bad one changes nothing.
TEST_F(Grm, EachActionChangesWhatItNamesAndABadValueChangesNothing)
{
    // A row with restart set must list at least one expected property, because the reload check at
    // the end of the loop takes the first one. Rows without restart may leave the list empty.
    struct Case {
        const char* type;
        std::map<std::string, std::string> params;
        std::vector<std::pair<const char*, const char*>> expect; // instance property -> value after
        bool restart;
        bool notify;
    };
    // Numbers take leading blanks, a plus sign and trailing text, so "  +320dpi" gives 320, while
    // 99999999999 overflows and leaves ram at 0. Twelve cores come out as 8, but -2 is stored as
    // it is. From a comma list the first entry counts: "1600x900,1280x720" gives 1600 by 900, and
    // a lone 1024 serves as both width and height. The rows expecting max_fps 60 after a refused
    // edit show its starting value.
    const Case cases[] = {
        { "UpdateRam", { { "actionValue", "3072" } }, { { "ram", "3072" } }, true, true },
        { "UpdateRam", { { "actionValue", "lots" } }, { { "ram", "0" } }, false, false },
        { "UpdateRam", { { "actionValue", "99999999999" } }, { { "ram", "0" } }, false, false },
        { "UpdateRam", {}, { { "ram", "0" } }, false, false }, // a missing parameter: nothing
        { "DPI", { { "actionValue", "  +320dpi" } }, { { "dpi", "320" } }, true, false },
        { "CpuCores", { { "actionValue", "12" } }, { { "cpus", "8" } }, true, true },
        { "CpuCores", { { "actionValue", "-2" } }, { { "cpus", "-2" } }, true, true },
        { "Resolution", { { "actionValue", "1600x900,1280x720" } },
            { { "fb_width", "1600" }, { "fb_height", "900" } }, true, false },
        { "Resolution", { { "actionValue", "1024" } }, { { "fb_width", "1024" }, { "fb_height", "1024" } },
            true, false },
        { "Resolution", { { "actionValue", "x720" } }, { { "fb_width", "0" }, { "fb_height", "0" } }, false,
            false },
        { "Fps", { { "actionValue", "90" } },
            { { "max_fps", "90" }, { "enable_high_fps", "1" }, { "enable_vsync", "0" } }, true, false },
        { "Fps", { { "actionValue", "30" } },
            { { "max_fps", "30" }, { "enable_high_fps", "0" }, { "enable_vsync", "1" } }, true, false },
        { "Fps", { { "actionValue", "60" } }, // high frame rates start above 60
            { { "max_fps", "60" }, { "enable_high_fps", "0" }, { "enable_vsync", "1" } }, true, false },
        { "MemAllocator", { { "actionValue", "jemalloc" } }, { { "libc_mem_allocator", "jemalloc" } }, true,
            false },
        { "DeviceProfile", { { "pCode", "sm-g988n,x" } }, { { "device_profile_code", "sm-g988n" } }, false,
            false },
        { "EditConf", { { "param", "kbo.instance.{instance}.max_fps" }, { "actionValue", "45" } },
            { { "max_fps", "45" } }, true, false },
        { "EditConf", { { "param", "kbo.instance.{instance}.max_fps" }, { "actionValue", "fast" } },
            { { "max_fps", "60" } }, false, false },
        { "EditConf", { { "param", "kbo.instance.max_fps" }, { "actionValue", "45" } },
            { { "max_fps", "60" } }, false, false }, // no "{instance}": not a property
        { "EditConf", { { "param", "kbo.instance.{instance}.enable_high_fps" }, { "actionValue", "true" } },
            { { "enable_high_fps", "1" } }, true, false },
        { "EditConf", { { "param", "kbo.locale" }, { "actionValue", "de-AT" } },
            { { "kbo.locale", "de-AT" } }, true, false },
        { "EditConf", { { "param", "kbo.instance.{instance}.status.session_id" }, { "actionValue", "77" } },
            { { "status.session_id", "77" } }, true, false },
        { "EditConf", { { "param", "kbo.instance.{instance}.status.session_id" }, { "actionValue", "x7" } },
            { { "status.session_id", "0" } }, false, false },
        { "EditConf", { { "param", "other.locale" }, { "actionValue", "de-AT" } }, { { "kbo.locale", "" } },
            false, false }, // a key the store refuses
        { "DownloadFileAndExecute", { { "url", "https://x.test/tool.exe" }, { "fileName", "tool.exe" } }, {},
            false, false },
        { "NoAction", {}, {}, false, false },
    };
    for (const Case& c : cases) {
        // Failures inside the loop name the action and its first parameter value in key order,
        // since the checks below are shared by all rows.
        SCOPED_TRACE(std::string(c.type) + " " + (c.params.empty() ? "" : c.params.begin()->second));
        // Each row starts from an empty file, so a value written by one row cannot satisfy the
        // next. The steps follow the fixture's openConf, but the path is kept here because the
        // reload below needs it.
        confFini();
        const std::string file = (kboTestMakeDir("conf") / "kestrabox.conf").string();
        // Opening the stream truncates the file, and the temporary closes it at the end of the
        // statement, before confInit reads it.
        std::ofstream(file).flush();
        confInit(file, false, false);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        setInstanceName("Pie64");
        // Vsync starts switched on so that the Fps rows can show a change: 90 must turn it off,
        // while 30 and 60 must leave it on.
        confSetInstanceBool("enable_vsync", true);
        GrmAction a;
        // The type goes through the same name lookup as a rule file would, so the row also checks
        // that the name is known.
        a.actionType = grmGetActionType(c.type);
        a.actionDictionary = c.params;
        const GrmActionResult r = grmPerformAction("com.example.game", { a }, false, "r1", "", "Info");
        EXPECT_EQ(r.restart, c.restart);
        EXPECT_EQ(r.configChanged, c.notify);
        EXPECT_FALSE(r.continueLaunch);
        for (const auto& [name, value] : c.expect)
            EXPECT_EQ(instanceText(name), value) << name;
        // Where a restart is asked for, the change has to be on disk already, as the restarted
        // player reads it from there. Closing the store and loading the same file again rules out
        // a value that lived in memory alone.
        if (c.restart) {
            // Committed: a fresh load of the file sees the change.
            const auto [name, value] = c.expect.front();
            confFini();
            confInit(file, false, false);
            ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
            EXPECT_EQ(instanceText(name), value) << name << " after a reload";
        }
    }
}

// The graphics mode asks the check tool first and changes nothing when it fails.
TEST_F(Grm, TheGraphicsModeRunsTheCheckToolAndFollowsItsAnswer)
{
    setInstanceName("Pie64");
    std::vector<std::vector<std::string>> runs;
    // The runner below captures this by reference, so changing it between calls changes the tool's
    // next answer.
    int exitCode = 1;
    // The return value and the exit code are separate answers: returning 0 says the tool ran, and
    // the code says what it found. Each argument list is kept for the checks at the end.
    grmSetToolRunnerForTest([&](const std::vector<std::string>& argv, int* code) {
        runs.push_back(argv);
        *code = exitCode;
        return 0;
    });
    GrmAction a;
    a.actionType = GRM_ACTION_GL_MODE;
    // Two modes are offered, but the recorded arguments "1", "1" belong to PGA_GL, so the first
    // entry is the one checked. The failing answer does not lead on to the second.
    a.actionDictionary = { { "actionValue", "PGA_GL,AGA_VLCN" } };
    GrmActionResult r = grmPerformAction("com.example.game", { a }, false, "r1", "", "Info");
    EXPECT_FALSE(r.restart);
    EXPECT_EQ(confGetInstanceString("graphics_engine"), "");
    exitCode = 0;
    // A mode without an underscore names engine and renderer at once, so "aga" is stored in both
    // properties. "PGA_VLCN" further down is split into "pga" and "vlcn", in lower case.
    a.actionDictionary = { { "actionValue", "aga" } };
    r = grmPerformAction("com.example.game", { a }, false, "r1", "", "Info");
    EXPECT_TRUE(r.restart);
    EXPECT_TRUE(r.configChanged);
    EXPECT_EQ(confGetInstanceString("graphics_engine"), "aga");
    EXPECT_EQ(confGetInstanceString("graphics_renderer"), "aga");
    a.actionDictionary = { { "actionValue", "PGA_VLCN" } };
    grmPerformAction("com.example.game", { a }, false, "r1", "", "Info");
    // The runner refers to local variables, so it has to be removed before the test returns. That
    // is why the fatal check on the number of runs comes after this line: an early return before
    // it would leave the runner in place.
    grmSetToolRunnerForTest({});
    EXPECT_EQ(confGetInstanceString("graphics_engine"), "pga");
    EXPECT_EQ(confGetInstanceString("graphics_renderer"), "vlcn");
    ASSERT_EQ(runs.size(), 3u);
    // Compares the file name alone, as the directory differs from run to run. Without a slash,
    // rfind gives npos, and adding 1 wraps to 0, which keeps the whole text.
    EXPECT_EQ(runs[0].at(0).substr(runs[0].at(0).rfind('/') + 1), "QV-GLCheck.exe");
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].end()),
        (std::vector<std::string> { "1", "1" })); // renderer gl, engine pga
    // The renderer comes first and the engine second. "aga" gives 4 and 2; "PGA_VLCN" gives 4 and
    // 1, so the two modes differ in the engine argument alone.
    EXPECT_EQ(std::vector<std::string>(runs[1].begin() + 1, runs[1].end()),
        (std::vector<std::string> { "4", "2" }));
    EXPECT_EQ(std::vector<std::string>(runs[2].begin() + 1, runs[2].end()),
        (std::vector<std::string> { "4", "1" }));
}

// A check tool that does not end is ended, and counts as a failed check.
TEST_F(Grm, AGraphicsCheckThatDoesNotEndIsEndedAndChangesNothing)
{
    // No test runner is set here, so a real process is started from the install directory that the
    // fixture made for this test.
    const std::filesystem::path tool = utlInstallDir() / "QV-GLCheck.exe";
    // With exec the sleep takes the place of the shell, so ending that one process leaves no sleep
    // behind.
    std::ofstream(tool) << "#!/bin/sh\nexec sleep 60\n";
    // A file written through a stream is not executable by itself, and the script could not be
    // started without this.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    grmSetGlCheckTimeoutForTest(200);
    GrmAction a;
    a.actionType = GRM_ACTION_GL_MODE;
    a.actionDictionary = { { "actionValue", "PGA_GL" } };
    const auto started = std::chrono::steady_clock::now();
    const GrmActionResult r = grmPerformAction("com.example.game", { a }, false, "r1", "", "Info");
    grmSetGlCheckTimeoutForTest(0);
    // The bound is loose on purpose: far above the 200 ms limit, so a slow machine passes, and
    // well below the 60 s the script would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // not the tool's 60 s
    EXPECT_FALSE(r.restart);
    EXPECT_EQ(confGetInstanceString("graphics_engine"), "");
    EXPECT_TRUE(log_.contains("still runs after 200 ms; ended"));
    EXPECT_TRUE(log_.contains("Cannot switch to glmode: PGA_GL for ruleId: r1"));
}

// Pages open only over http and https; the refused download is recorded.
TEST_F(Grm, OnlyWebPagesOpenAndDownloadsAreRecordedNotRun)
{
    // The scheme is matched without regard to letter case. Other schemes are refused, and so are a
    // scheme with nothing behind it and an empty text.
    const std::pair<const char*, bool> pages[] = {
        { "https://page.test/a", true },
        { "HTTP://page.test", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "", false },
    };
    // Each address goes through both actions that can open a page, since they read it from
    // different parameters: the browser action from "click_action_value", the image change from
    // "url" when the secondary option is picked.
    for (const auto& [url, opens] : pages) {
        GrmAction browse;
        browse.actionType = GRM_ACTION_USER_BROWSER;
        browse.actionDictionary = { { "click_action_value", url } };
        GrmAction image;
        image.actionType = GRM_ACTION_CHANGE_ANDROID_IMAGE;
        image.actionDictionary = { { "url", url } };
        EXPECT_EQ(grmPerformAction("p.q", { browse }, false, "r1", "", "Info").urls.size(), opens ? 1u : 0u)
            << url;
        EXPECT_EQ(
            grmPerformAction("p.q", { image }, false, "r1", "secondary", "changeAndroidImage").urls.size(),
            opens ? 1u : 0u)
            << url;
    }
    GrmAction download;
    download.actionType = GRM_ACTION_DOWNLOAD_FILE_AND_EXECUTE;
    download.actionDictionary = { { "url", "https://x.test/tool.exe" }, { "fileName", "tool.exe /S" } };
    const GrmActionResult r = grmPerformAction("p.q", { download }, false, "r1", "", "Info");
    EXPECT_FALSE(r.restart);
    EXPECT_TRUE(log_.contains("refused, it cannot be checked"));
    // The recorded line is searched for inside the whole log, so other entries in the file do not
    // disturb the check.
    std::ifstream log(xplHostActionLogPath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("url https://x.test/tool.exe fileName tool.exe /S"), std::string::npos);
    // The file name is looked for without its "/S", the name a download would have been stored
    // under.
    EXPECT_FALSE(std::filesystem::exists(grmRulesFolder() / "tool.exe"));
}

// The image-change windows: the picked option decides, the list ends there;
// the machine restart is only recorded.
TEST_F(Grm, ImageChangesHandOverOrOpenThePageAndEndTheList)
{
    setInstanceName("Pie64");
    GrmAction change;
    change.actionType = GRM_ACTION_UPGRADE_ENGINE;
    change.actionDictionary = { { "url", "https://kbx.test/upgrade" } };
    GrmAction restart;
    restart.actionType = GRM_ACTION_RESTART_KESTRABOX;
    GrmActionResult r
        = grmPerformAction("com.example.game", { change, restart }, false, "r1", "primary", "upgradeEngine");
    // The primary option hands the change over as an argument and opens no page. The instance name
    // is filled in for the window type "upgradeEngine" and left empty for "changeAndroidImage",
    // while the event name is the same for both.
    EXPECT_EQ(r.kbxArgument,
        R"(KestraBoxX:{"event":"changeAndroidImage","data":{"package":"com.example.game","instance":"Pie64"}})");
    // The restart action stands behind the image change in the list and is not reached.
    EXPECT_FALSE(r.restart);
    r = grmPerformAction("com.example.game", { change }, false, "r1", "primary", "changeAndroidImage");
    EXPECT_EQ(r.kbxArgument,
        R"(KestraBoxX:{"event":"changeAndroidImage","data":{"package":"com.example.game","instance":""}})");
    r = grmPerformAction("com.example.game", { change, restart }, false, "r1", "secondary", "upgradeEngine");
    EXPECT_EQ(r.urls, std::vector<std::string> { "https://kbx.test/upgrade" });
    EXPECT_TRUE(r.kbxArgument.empty());
    // Without an address the secondary option has no page to open, but the action still ends the
    // list, so the restart behind it stays undone.
    change.actionDictionary.clear();
    r = grmPerformAction("com.example.game", { change, restart }, false, "r1", "secondary", "upgradeEngine");
    EXPECT_TRUE(r.urls.empty());
    EXPECT_FALSE(r.restart);

    GrmAction machine;
    machine.actionType = GRM_ACTION_RESTART_MACHINE;
    r = grmPerformAction("com.example.game", { machine }, false, "r1", "", "Info");
    // The result's restart flag belongs to the player's own restart; a machine restart leaves it
    // false and shows up as a command line in the host action log.
    EXPECT_FALSE(r.restart);
    std::ifstream log(xplHostActionLogPath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("shutdown -r -t 0"), std::string::npos);
}

TEST_F(Grm, IntegerParametersReadAsTheRulesWriteThem)
{
    // Blanks, then at most one sign, then decimal digits up to the first other character: "\t+15x"
    // gives 15, and "08" gives 8 because a leading zero does not mean octal. At least one digit is
    // needed, so "-" and "+-1" fail. The limits are those of 32 bits: 2147483647 passes, and one
    // more is refused instead of wrapping round.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        { "42", 42 },
        { "  -7", -7 },
        { "\t+15x", 15 },
        { "08", 8 },
        { "2147483647", 2147483647 },
        { "2147483648", std::nullopt },
        { "-2147483649", std::nullopt },
        { "", std::nullopt },
        { "x1", std::nullopt },
        { "+-1", std::nullopt },
        { "-", std::nullopt },
        { " ", std::nullopt },
    };
    for (const auto& [text, want] : cases) {
        int32_t v = 0;
        EXPECT_EQ(grmParseInt32(text, v), want.has_value()) << text;
        // After a refused text the value is not looked at, so the test promises nothing about what
        // a failed call leaves in it.
        if (want) {
            EXPECT_EQ(v, *want) << text;
        }
    }
}

} // namespace
