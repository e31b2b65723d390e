// The usage statistics on a clock the test moves: active and inactive time
// per app, the idle rule, periodic records, unknown packages and the gate.
#include "plr/eng/PlrUsageStats.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

constexpr int64_t kS = 1'000'000'000;

struct Record {
    std::string package;
    int64_t active;
    int64_t inactive;
    std::string trigger;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Record& r)
{
    return o << r.package << " " << r.active << "/" << r.inactive << " " << r.trigger;
}

// A usage state on the test's clock; the interval thread's passes are run
// by the test (thread() says whether it was started).
struct UsageEnv {
    int64_t now = 1000 * kS;
    std::vector<Record> sent;
    std::set<std::string> known { "com.game", "com.other" };
    int threads = 0;
    bool enabled = true;
    int64_t configured = 0; // kbo.usage_stats_interval
    PlrUsageStats stats { {
        [this] { return now; },
        [this](const std::string& p, int64_t a, int64_t i, const std::string& t) {
            sent.push_back({ p, a, i, t });
        },
        [this](const std::string& p) { return known.count(p) > 0; },
        [this] { return enabled; },
        [this] { return configured; },
        [this](std::function<void()>) { ++threads; },
    } };

    void at(int64_t seconds) { now = 1000 * kS + seconds * kS; }
    // One pass of the interval thread at second t; the wait it asks for, in seconds.
    int64_t passAt(int64_t t)
    {
        at(t);
        return stats.threadPass() / kS;
    }
};

TEST(PlrUsageStats, AppSwitchesReportThePackageLeftWithItsActiveAndInactiveTime)
{
    UsageEnv env;
    env.stats.onAppSwitch("com.game");
    EXPECT_EQ(env.threads, 1);
    EXPECT_TRUE(env.sent.empty()) << "the first switch sends nothing";
    // Input all the time for 100 s.
    for (int t = 10; t <= 100; t += 10) {
        env.at(t);
        env.stats.onUserActivity();
    }
    env.stats.onAppSwitch("com.other");
    EXPECT_EQ(env.threads, 1);
    // Then 400 s without input: the thread counts 300 idle seconds when the
    // threshold is reached; the switch at 400 s reports the rest as active.
    EXPECT_EQ(env.passAt(100), 300);
    EXPECT_EQ(env.passAt(400), 300);
    EXPECT_EQ(env.stats.appInactiveSeconds(), 300);
    env.at(500);
    env.stats.onAppSwitch("com.game");
    EXPECT_EQ(env.sent,
        (std::vector<Record> {
            { "com.game", 100, 0, "app_playtime" }, { "com.other", 100, 300, "app_playtime" } }));
    EXPECT_EQ(env.stats.appInactiveSeconds(), 0);
}

TEST(PlrUsageStats, InputAfterAnIdleSpanCountsTheWholeSpanAsInactive)
{
    UsageEnv env;
    env.stats.onAppSwitch("com.game");
    // The thread wakes when the user would reach the threshold.
    EXPECT_EQ(env.passAt(0), 300);
    EXPECT_EQ(env.passAt(300), 300);
    EXPECT_EQ(env.stats.appInactiveSeconds(), 300);
    env.at(320);
    env.stats.onUserActivity();
    EXPECT_EQ(env.stats.appInactiveSeconds(), 320);
    EXPECT_EQ(env.stats.periodInactiveSeconds(), 320);
    // Input within a second of the last changes nothing; the next pass waits
    // until 300 s after it.
    env.at(320);
    env.stats.onUserActivity();
    EXPECT_EQ(env.passAt(330), 290);
    EXPECT_EQ(env.stats.appInactiveSeconds(), 320);
    // Input exactly 300 s after the last, with no idle pass between, ends an
    // idle span too: the 300 s since the last input count as inactive.
    env.at(620);
    env.stats.onUserActivity();
    EXPECT_EQ(env.stats.appInactiveSeconds(), 620);
    EXPECT_EQ(env.stats.periodInactiveSeconds(), 620);
}

TEST(PlrUsageStats, PeriodicRecordsFollowTheIntervalAndAnAppSwitchStartsANewPeriod)
{
    UsageEnv env;
    env.stats.onAppSwitch("com.game");
    // Interval 0: no periodic record, the thread still wakes every 300 s.
    for (int t = 0; t <= 1200; t += 300)
        EXPECT_EQ(env.passAt(t), 300);
    EXPECT_TRUE(env.sent.empty());

    // A new interval starts a new period: the idle time before it is not
    // held against it.
    env.at(1200);
    env.stats.onUserActivity();
    env.stats.setUpdateInterval(600);
    EXPECT_EQ(env.stats.updateInterval(), 600);
    // Steady input; a record of 600 active seconds every 600 seconds.
    for (int t = 1250; t <= 2400; t += 50) {
        env.at(t);
        env.stats.onUserActivity();
        if (t % 600 == 0)
            env.passAt(t);
    }
    EXPECT_EQ(env.sent,
        (std::vector<Record> {
            { "com.game", 600, 0, "periodic_update" }, { "com.game", 600, 0, "periodic_update" } }));
    // An app switch in between starts a new period: the next periodic
    // record covers only the time after it.
    env.at(2500);
    env.stats.onAppSwitch("com.other");
    EXPECT_EQ(env.sent.back(), (Record { "com.game", 1300, 1200, "app_playtime" }));
    EXPECT_EQ(env.passAt(2600), 200) << "the idle threshold (2800) comes before the period's end (3100)";
    for (int t : { 2700, 2950 }) {
        env.at(t);
        env.stats.onUserActivity();
    }
    EXPECT_EQ(env.passAt(3100), 150);
    EXPECT_EQ(env.sent.back(), (Record { "com.other", 600, 0, "periodic_update" }));
    // A negative interval counts as none: the thread does not spin.
    env.stats.setUpdateInterval(-5);
    EXPECT_EQ(env.stats.updateInterval(), 0);
    EXPECT_EQ(env.passAt(3200), 50);
}

TEST(PlrUsageStats, AnUnknownPackageGetsNoRecordAndItsTimeStaysInThePeriod)
{
    UsageEnv env;
    // The configured interval replaces one set before the thread starts.
    env.stats.setUpdateInterval(50);
    env.configured = 1000;
    env.stats.onAppSwitch("com.unknown");
    EXPECT_EQ(env.stats.updateInterval(), 1000);
    for (int t = 50; t <= 200; t += 50) {
        env.at(t);
        env.stats.onUserActivity();
    }
    env.stats.onAppSwitch("com.game");
    EXPECT_TRUE(env.sent.empty());
    for (int t = 250; t <= 1000; t += 50) {
        env.at(t);
        env.stats.onUserActivity();
    }
    env.passAt(1000);
    EXPECT_EQ(env.sent, (std::vector<Record> { { "com.game", 1000, 0, "periodic_update" } }));
    // Known packages besides the cache.
    for (const char* p : { "com.kestrabox.launcher", "com.android.settings", "com.location.provider" })
        EXPECT_TRUE(plrUsageStatsIsKnownPackage(p)) << p;
    EXPECT_FALSE(plrUsageStatsIsKnownPackage("com.location.providers"));
}

TEST(PlrUsageStats, WithTheFeatureOffNothingIsSentAndLaterRecordsStartAfresh)
{
    UsageEnv env;
    env.enabled = false;
    env.stats.onAppSwitch("com.game");
    env.at(100);
    env.stats.onAppSwitch("com.other");
    EXPECT_TRUE(env.sent.empty());
    env.enabled = true;
    env.at(130);
    env.stats.onAppSwitch("com.game");
    EXPECT_EQ(env.sent, (std::vector<Record> { { "com.other", 30, 0, "app_playtime" } }));
    // A record without active time is not sent.
    env.stats.onAppSwitch("com.other");
    EXPECT_EQ(env.sent.size(), 1u);
}

} // namespace
