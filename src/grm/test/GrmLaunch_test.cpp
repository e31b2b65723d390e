// The launch count across real processes: players holding units of the
// package's semaphore, one of them killed.
#include "GrmTestEnv.h"

#include "testkit/XplTestChild.h"
#include "xpl/Xsem.h"

#include <string>

namespace {

using GrmLaunch = GrmEnv;

constexpr char kGame[] = "com.example.limit";

std::string countRules(const char* count)
{
    return std::string(R"([{"pkgName": ")") + kGame
        + R"(", "RuleSets": [{"description": "d", "ruleId": "limit",
        "rules": [{"expressions": [{"contextJson": "", "leftOperand": "AppRunningCountAcrossInstances",
        "rightOperand": ")"
        + count + R"(", "operator": "Equal"}]}],
        "messageWindow": {"headerStringKey": "h", "messageStringKey": "m", "messageType": "Info",
        "dontShowOption": false, "buttons": []}}]}])";
}

TEST_F(GrmLaunch, TwoRunningPlayersStopAThirdUntilOneDies)
{
    const std::string role = xprocGetEnv("GRM_TEST_ROLE");
    if (xplTestIsChild()) {
        // A player running the game: one unit held until it is killed or told to go.
        XsemNamed sem;
        ASSERT_EQ(sem.create(grmLaunchSemaphoreName(kGame), 2), 0);
        ASSERT_TRUE(sem.tryWait());
        xplTestRaise("held-" + role);
        ASSERT_TRUE(xplTestAwait("release-" + role, std::chrono::seconds(60)));
        EXPECT_EQ(sem.post(), 0);
        return;
    }
    ASSERT_EQ(grmLoadRules(countRules("2"), "{}"), 0);
    // The first evaluation creates the semaphore with the rule's count.
    EXPECT_FALSE(grmEvaluate(kGame, "0"));
    XprocHandle first, second;
    ASSERT_EQ(xplTestStartChild(&first, { { "GRM_TEST_ROLE", "1" } }), 0);
    ASSERT_EQ(xplTestStartChild(&second, { { "GRM_TEST_ROLE", "2" } }), 0);
    ASSERT_TRUE(xplTestAwait("held-1"));
    ASSERT_TRUE(xplTestAwait("held-2"));

    // No unit left: the rule holds in this third player, and its test gives
    // back what it took (still none free).
    const auto window = grmEvaluate(kGame, "0");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->launchCountMatch);
    XsemNamed sem;
    ASSERT_EQ(sem.open(grmLaunchSemaphoreName(kGame)), 0);
    EXPECT_FALSE(sem.tryWait());

    // A holder killed outright frees its unit at once.
    ASSERT_EQ(xprocKill(&first, 9), 0);
    int code = 0;
    ASSERT_EQ(xprocWait(&first, &code), 0);
    EXPECT_FALSE(grmEvaluate(kGame, "0"));
    // A later rule with another count does not change the semaphore's.
    ASSERT_EQ(grmLoadRules(countRules("3"), "{}"), 0);
    EXPECT_FALSE(grmEvaluate(kGame, "0"));
    EXPECT_EQ(sem.maxCount(), 2u);
    ASSERT_TRUE(sem.tryWait()); // the freed unit, and the last one
    EXPECT_TRUE(grmEvaluate(kGame, "0"));
    EXPECT_EQ(sem.post(), 0);

    xplTestRaise("release-2");
    ASSERT_EQ(xprocWait(&second, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(grmIsPackageSemaphoreHeld(kGame));
}

} // namespace
