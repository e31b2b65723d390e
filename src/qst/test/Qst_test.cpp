// Quests on a manual clock: the reports that reach the local cloud for the
// rules' targets, recurring rules, all use ("*"), rule updates, malformed
// quest JSON, and the check thread on a short period.

#include "qst/Qst.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace {

std::atomic<int64_t> gNow = 0; // nanoseconds

void advance(int64_t seconds) { gNow += seconds * 1000000000; }

std::string rule(const std::string& id, const std::string& package, int usage, int interactions,
    const std::string& extra = "")
{
    return R"({"rule_id": ")" + id + R"(", "app_pkg": ")" + package + R"(", "usage_time": )"
        + std::to_string(usage) + R"(, "user_interactions": )" + std::to_string(interactions)
        + R"(, "num_of_occurrences": 1, "cloud_handler": "")" + extra + "}";
}

void readQuest(const std::string& rules)
{
    qstReadQuest(boost::json::parse(
        R"({"quest": {"quest_name": "Q1", "action_type": "A", "details": [)" + rules + "]}}"));
}

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void clicks(const std::string& package, int n)
{
    for (int i = 0; i < n; ++i)
        qstUpdateClickForPackage(package);
}

class Qst : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string conf = (kboTestMakeDir("conf") / "kestrabox.conf").string();
        std::ofstream(conf) << "kbo.kestrabox_cloud_url=\"https://cloud.test\"\nkbo.guid=\"g1\"\n";
        ASSERT_EQ(confInit(conf, false, false), 0);
        cldTestEnsureApp();
        ASSERT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
        qstResetForTest();
        gNow = 1000000000000;
        qstSetClockForTest([] { return gNow.load(); });
        // The check thread, once a rule started it, waits while a test
        // checks by hand.
        qstSetPeriodForTest(std::chrono::hours(1));
    }
    void TearDown() override
    {
        qstResetForTest();
        cldDeinit();
        confFini();
    }
    // The reports sent by the checks run so far.
    std::vector<CldTestSent> reports()
    {
        EXPECT_TRUE(cldTestWaitIdle());
        return cldTestSent();
    }
};

TEST_F(Qst, ARuleIsReportedOnceItsClicksAndSecondsSinceItsArrivalAreMet)
{
    qstOnPackageSwitched("com.Example.Game"); // the first switch counts nothing
    advance(100); // before the rule: not its time
    readQuest(rule("r1", "com.Example.Game", 600, 50));
    // Capitals or not, it is the rule's package.
    clicks("COM.EXAMPLE.GAME", 25);
    clicks("com.example.game", 24);
    clicks("com.other", 10); // no rule: not counted
    advance(600);
    qstUpdate();
    EXPECT_TRUE(reports().empty()); // 49 clicks
    qstUpdateClickForPackage("com.example.game");
    advance(-1);
    qstUpdate();
    EXPECT_TRUE(reports().empty()); // 599 s: 700 - 1 - 100
    advance(1);
    qstUpdate();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, CLD_QUEST_RULE_DEFAULT_PATH);
    EXPECT_EQ(sent[0].field("quest_name"), "Q1");
    EXPECT_EQ(sent[0].field("rule_id"), "r1");
    EXPECT_EQ(sent[0].field("app_pkg"), "com.Example.Game");
    EXPECT_EQ(sent[0].field("usage_time"), "700"); // the package's seconds, not since the baseline
    EXPECT_EQ(sent[0].field("user_interactions"), "50");
    // The usage table (the platform's printer) as it stands: nothing
    // switched since the first app.
    EXPECT_EQ(sent[0].field("usage_data"), "{\n\n}\n");
    // Finished: never again in this process.
    clicks("com.example.game", 100);
    advance(10000);
    qstUpdate();
    EXPECT_EQ(reports().size(), 1u);
}

// "?" takes the seconds of the last package, in name order, that has a
// click counter; clicks in a package without a rule make it none.
TEST_F(Qst, AnyAppRulesTakeTheSecondsOfTheLastPackageWithARule)
{
    readQuest(rule("any", "?", 10, 0) + "," + rule("a", "com.a", 100000, 100000));
    clicks("com.z", 5);
    qstOnPackageSwitched("com.a");
    advance(20);
    qstOnPackageSwitched("com.z");
    advance(30);
    qstUpdate();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("rule_id"), "any");
    EXPECT_EQ(sent[0].field("app_pkg"), "?");
    EXPECT_EQ(sent[0].field("usage_time"), "20"); // com.a's, not com.z's 30
}

TEST_F(Qst, RecurringRulesReportEachTimeTheirTargetsAreMetAgainUpToTheirOccurrences)
{
    const struct {
        int occurrences;
        size_t reports; // of five rounds
    } cases[] = { { 3, 3 }, { -1, 5 }, { 1, 1 }, { 0, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.occurrences);
        qstResetForTest();
        cldTestReset();
        qstOnPackageSwitched("com.example.game");
        readQuest(
            R"({"rule_id": "r", "app_pkg": "com.example.game", "usage_time": 600, "user_interactions": 50,
            "recurring": true, "num_of_occurrences": )"
            + std::to_string(c.occurrences) + R"(, "cloud_handler": "/quests/done"})");
        for (int round = 0; round < 5; ++round) {
            // Half the targets since the last report are not enough.
            clicks("com.example.game", 25);
            advance(300);
            qstUpdate();
            clicks("com.example.game", 25);
            advance(300);
            qstUpdate();
        }
        const auto sent = reports();
        ASSERT_EQ(sent.size(), c.reports);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].path, "/quests/done");
            EXPECT_EQ(sent[i].field("user_interactions"), std::to_string(50 * (i + 1)));
            EXPECT_EQ(sent[i].field("usage_time"), std::to_string(600 * (i + 1)));
        }
    }
}

TEST_F(Qst, AllUseCountsEveryPackagesSecondsOnceAndTheTableGoesWithTheReport)
{
    readQuest(rule("all", "*", 90, 0));
    qstOnPackageSwitched("com.a");
    advance(30);
    qstOnPackageSwitched("com.B");
    advance(20);
    qstOnPackageSwitched("com.b"); // the same app again: its seconds are added
    advance(25);
    EXPECT_EQ(qstGetTotalTimeForPackage("COM.B"), 45); // 20 + 25 in front now
    EXPECT_EQ(qstGetTotalTimeForPackage("com.never"), 0);
    qstUpdateClickForPackage("*"); // never an interaction of its own
    qstUpdate();
    EXPECT_TRUE(reports().empty()); // 75 s
    advance(15);
    qstUpdate();
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("usage_time"), "90");
    EXPECT_EQ(sent[0].field("user_interactions"), "1");
    EXPECT_EQ(boost::json::parse(sent[0].field("usage_data")),
        boost::json::parse(R"({"TotalUsage": 50, "com.a": 30, "com.b": 20})"));
    EXPECT_EQ(sent[0].field("usage_data"),
        "{\n    \"TotalUsage\" : 50,\n    \"com.a\" : 30,\n    \"com.b\" : 20\n}\n");
}

TEST_F(Qst, AnUpdateRestartsTheCountersAndKeepsTheBaselinesOfKnownRules)
{
    qstOnPackageSwitched("com.example.game");
    readQuest(rule("known", "com.example.game", 0, 2));
    qstUpdateClickForPackage("com.example.game");
    qstUpdate(); // snapshot: 1 click
    // "known" keeps its baseline of 0 clicks; "new" takes the snapshot's 1.
    readQuest(rule("known", "com.example.game", 0, 2) + "," + rule("new", "com.example.game", 0, 2));
    clicks("com.example.game", 2); // the counter restarted at 0
    qstUpdate();
    auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("rule_id"), "known");
    qstUpdateClickForPackage("com.example.game");
    qstUpdate();
    sent = reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].field("rule_id"), "new");
}

TEST_F(Qst, MalformedQuestJsonClearsTheQuestAndItsRules)
{
    XplTestLog log;
    const char* const cases[] = {
        "null",
        "[1]",
        R"({"quest": []})",
        R"({"quest": {"details": {}}})",
        R"({"quest": {"quest_name": 3, "details": []}})",
        R"({"quest": {"details": [1]}})",
        R"({"quest": {"details": [{"rule_id": "r", "app_pkg": "com.a", "usage_time": "600", "user_interactions": 0,
            "num_of_occurrences": 1, "cloud_handler": ""}]}})",
        R"({"quest": {"details": [{"rule_id": "r", "app_pkg": "com.a", "usage_time": 1.5, "user_interactions": 0,
            "num_of_occurrences": 1, "cloud_handler": ""}]}})",
        R"({"quest": {"details": [{"rule_id": "r", "app_pkg": "com.a", "usage_time": 0, "user_interactions": 0,
            "num_of_occurrences": 1, "cloud_handler": "", "recurring": "yes"}]}})",
        R"({"quest": {"details": [{"rule_id": "r", "app_pkg": "com.a", "usage_time": 0, "user_interactions": 0,
            "num_of_occurrences": 1}]}})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        XplTestLog::clear();
        qstResetForTest();
        readQuest(rule("r", "com.a", 0, 1));
        qstReadQuest(boost::json::parse(c));
        EXPECT_TRUE(XplTestLog::contains("error in parsing quest rules: "));
        clicks("com.a", 5); // no rule counts them
        qstUpdate();
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(Qst, TheCheckThreadReportsOnItsPeriodAndIdlesWithoutRules)
{
    qstSetPeriodForTest(std::chrono::milliseconds(10));
    qstOnPackageSwitched("com.example.game");
    readQuest(rule("r", "com.example.game", 5, 1));
    qstUpdateClickForPackage("com.example.game");
    advance(5);
    ASSERT_TRUE(cldTestWaitForSent(1));
    EXPECT_EQ(cldTestSent()[0].field("rule_id"), "r");
    // A quest without details drops the rules; the thread runs on idle.
    qstReadQuest(boost::json::parse(R"({"quest": {"quest_name": "Q2"}})"));
    readQuest("");
    const uint64_t checks = qstChecksForTest();
    ASSERT_TRUE(waitUntil([&] { return qstChecksForTest() > checks + 2; }));
    EXPECT_EQ(reports().size(), 1u);
}

} // namespace
