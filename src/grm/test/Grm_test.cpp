// The requirement rules as the player's launch check meets them: which rule
// set applies to a request, the launch count kept in the machine-wide
// semaphore, and rules this build cannot test.

#include "grm/Grm.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "xpl/Xsem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rule sets of one package. The launch semaphores outlive a test (they
// are the machine's), so each test names a package of its own.
std::string rules(const std::string& sets, const std::string& package = "com.example.game")
{
    return R"([{"pkgName": ")" + package + R"(", "RuleSets": [)" + sets + "]}]";
}

std::string ruleSet(const std::string& id, const char* trigger, const std::string& expressions)
{
    std::string s = R"({"description": "d", "ruleId": ")" + id + "\", ";
    if (trigger)
        s += R"("grmEvaluation": ")" + std::string(trigger) + "\", ";
    s += R"("rules": [{"expressions": [)" + expressions + R"(]}],
        "messageWindow": {"headerStringKey": "h_)"
        + id + R"(", "messageStringKey": "m", "messageType": "t", "dontShowOption": false,
        "buttons": [{"buttonColor": "accent", "buttonStringKey": "ok"}]}})";
    return s;
}

std::string launchCount(const char* count)
{
    return R"({"contextJson": "", "leftOperand": "appRunningCountAcrossInstances", "rightOperand": ")"
        + std::string(count) + R"(", "operator": "NotEqual"})";
}

class Grm : public ::testing::Test {
protected:
    void SetUp() override
    {
        grmResetForTest();
        confInit((kboTestMakeDir("conf") / "kestrabox.conf").string(), false, false);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    }
    void TearDown() override
    {
        grmResetForTest();
        confFini();
    }
};

TEST_F(Grm, ALaunchCountRuleHoldsOnceTheLimitIsReached)
{
    ASSERT_EQ(grmLoadRules(rules(ruleSet("limit", nullptr, launchCount(" 1"))), "{}"), 0);
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.example.game"));

    // A unit is free: the launch goes ahead, and the package now has its
    // semaphore on the machine.
    EXPECT_FALSE(grmEvaluate("com.example.game", "0"));
    EXPECT_TRUE(grmIsPackageSemaphoreHeld("com.example.game"));
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.other"));

    // Someone runs the app: the one unit is taken.
    XsemNamed sem;
    ASSERT_EQ(sem.open(grmLaunchSemaphoreName("com.example.game")), 0);
    EXPECT_EQ(sem.maxCount(), 1u);
    ASSERT_TRUE(sem.tryWait());
    const auto window = grmEvaluate("com.example.game", "0");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ruleId, "limit");
    EXPECT_TRUE(window->launchCountMatch);
    ASSERT_EQ(window->buttons.size(), 1u);
    EXPECT_EQ(window->buttons[0].buttonStringKey, "ok");

    // Letter case of the package counts; the ignore list of the instance
    // skips the set from the next request on.
    EXPECT_FALSE(grmEvaluate("com.Example.game", "0"));
    ASSERT_EQ(confSetInstanceList("grm_ignored_rules", { "other", "limit" }), 0);
    EXPECT_FALSE(grmEvaluate("com.example.game", "0"));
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
    const struct {
        const char* trigger;
        const char* ruleId;
    } cases[] = { { "0", "both" }, { "1", "install" }, { "2", "both" }, { "01", "both" }, { "x", "both" } };
    for (const auto& c : cases) {
        const auto w = grmEvaluate("com.example.triggers", c.trigger);
        ASSERT_TRUE(w) << c.trigger;
        EXPECT_EQ(w->ruleId, c.ruleId) << c.trigger;
    }
}

TEST_F(Grm, RulesThisBuildCannotTestAndBadCountsAreDropped)
{
    const std::string other
        = R"({"contextJson": "", "leftOperand": "AppVersionCode", "rightOperand": "5", "operator": "LessThan"})";
    ASSERT_EQ(
        grmLoadRules(rules(ruleSet("other", nullptr, other) + "," + ruleSet("text", nullptr, launchCount("x"))
                         + "," + ruleSet("big", nullptr, launchCount("100000"))),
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
    const auto w = grmEvaluate("p", "0");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ruleId, "always");
    EXPECT_FALSE(w->launchCountMatch);
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("p"));

    EXPECT_EQ(grmLoadRules("{", "{}"), -1);
    EXPECT_EQ(grmLoadRules(R"({"pkgName": "p"})", "{}"), -1);
}

TEST_F(Grm, TextsComeFromTheLocaleThenEnglish)
{
    ASSERT_EQ(
        grmLoadRules("[]", R"({"en-US": {"h": "Too many", "m": "Close one"}, "fr": {"h": "Trop", "m": ""}})"),
        0);
    confSetString("kbo.locale", "fr");
    EXPECT_EQ(grmGetTranslatedString("h"), "Trop");
    EXPECT_EQ(grmGetTranslatedString("m"), "Close one"); // empty in the locale
    EXPECT_EQ(grmGetTranslatedString("none"), "none");
}

} // namespace

namespace {

std::string windowWithButtons(const std::string& id, const std::string& buttons)
{
    return R"({"description": "d", "ruleId": ")" + id + R"(", "rules": [{"expressions": [)" + launchCount("0")
        + R"(]}], "messageWindow": {"headerStringKey": "h", "messageStringKey": "m", "messageType": "Info",
        "dontShowOption": true, "buttons": [)"
        + buttons + "]}}";
}

TEST_F(Grm, ButtonActionsAreReadAndTheContinueActionRemembersADismissedRule)
{
    ASSERT_EQ(grmLoadRules(rules(windowWithButtons("acts",
                                     R"({"buttonColor": "Blue", "buttonStringKey": "go", "actions": [
            {"actionType": "ChangeAndroidImage", "actionDictionary": {"url": "https://x.test", "n": 5}},
            {"actionType": null, "actionDictionary": {}},
            {"actionType": "continueanyway", "actionDictionary": {}},
            {"actionType": "ContinueAnyway", "actionDictionary": {}},
            {"actionType": "UserBrowser", "actionDictionary": {"click_action_value": "https://page.test"}},
            {"actionType": "RestartKestrabox", "actionDictionary": {}}]},
        {"buttonColor": "Red", "buttonStringKey": "no"})"),
                               "com.example.actions"),
                  "{}"),
        0);
    const auto w = grmEvaluate("com.example.actions", "0");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->buttons.size(), 2u);
    const std::vector<GrmAction>& a = w->buttons[0].actions;
    ASSERT_EQ(a.size(), 6u);
    // Names are exact; a missing type and an unknown name are no action; a
    // parameter that is not a string reads as "".
    EXPECT_EQ(a[0].actionType, GRM_ACTION_CHANGE_ANDROID_IMAGE);
    EXPECT_EQ(a[0].actionDictionary,
        (std::map<std::string, std::string> { { "n", "" }, { "url", "https://x.test" } }));
    EXPECT_EQ(a[1].actionType, GRM_ACTION_NONE);
    EXPECT_EQ(a[2].actionType, GRM_ACTION_NONE);
    EXPECT_EQ(a[3].actionType, GRM_ACTION_CONTINUE_ANYWAY);
    EXPECT_TRUE(w->buttons[1].actions.empty());

    // Not ticked: nothing remembered. Ticked: the rule joins the ignore list.
    std::vector<std::string> ignored = confGetInstanceList("grm_ignored_rules");
    GrmActionResult r = grmPerformAction("com.example.actions", a, false, "acts", "", "changeAndroidImage");
    EXPECT_TRUE(r.continueLaunch);
    EXPECT_TRUE(r.restart);
    EXPECT_EQ(r.urls, std::vector<std::string> { "https://page.test" });
    EXPECT_EQ(confGetInstanceList("grm_ignored_rules"), ignored);
    r = grmPerformAction("com.example.actions", { a[3] }, true, "acts", "", "Info");
    EXPECT_TRUE(r.continueLaunch);
    EXPECT_FALSE(r.restart);
    ignored.push_back("acts");
    EXPECT_EQ(confGetInstanceList("grm_ignored_rules"), ignored);
    EXPECT_FALSE(grmEvaluate("com.example.actions", "0"));
}

TEST_F(Grm, AWindowWithABadActionIsDropped)
{
    ASSERT_EQ(grmLoadRules(rules(windowWithButtons("bad",
                                     R"({"buttonColor": "Blue", "buttonStringKey": "go",
                                         "actions": [{"actionType": "DPI"}]})"),
                               "com.example.badaction"),
                  "{}"),
        0);
    EXPECT_FALSE(grmEvaluate("com.example.badaction", "0"));
}

} // namespace
