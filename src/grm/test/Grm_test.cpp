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
