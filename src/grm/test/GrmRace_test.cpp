// Evaluations and text look-ups on several threads while the cloud worker
// replaces the rules: every window a reader got stays whole and readable
// after its rule data was replaced (run it under tools/sanitize.sh thread).
#include "GrmTestEnv.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using GrmRace = GrmEnv;

// One generation of rules: its set, header and text all carry its name.
std::string generation(const std::string& name)
{
    return R"([{"pkgName": "p", "RuleSets": [{"description": "d", "ruleId": ")" + name + R"(",
        "rules": [{"expressions": [{"contextJson": "", "leftOperand": "Fps", "rightOperand": "-1",
        "operator": "LessThan"}]},
        {"expressions": [{"contextJson": "", "leftOperand": "Fps", "rightOperand": "0", "operator": "GreaterThanEqual"}]}],
        "messageWindow": {"headerStringKey": "h-)"
        + name + R"(", "messageStringKey": "m", "messageType": "Info", "dontShowOption": false,
        "buttons": [{"buttonColor": "Blue", "buttonStringKey": "b-)"
        + name + R"(", "actions": [{"actionType": "ContinueAnyway", "actionDictionary": {}}]}]}}]}])";
}

std::string texts(const std::string& name) { return R"({"en-US": {"h": ")" + name + R"("}})"; }

TEST_F(GrmRace, ReadersKeepTheirWindowsAcrossReplacements)
{
    constexpr int kReplacements = 300;
    constexpr int kReaders = 3;
    ASSERT_EQ(grmLoadRules(generation("g0"), texts("g0")), 0);
    const auto first = grmEvaluate("p", "0");
    ASSERT_TRUE(first);
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };
    std::vector<std::vector<std::shared_ptr<const GrmMessageWindow>>> kept(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            int reads = 0;
            // At least some reads, and on until the replacements are over.
            while (!done.load() || reads < 50) {
                const auto w = grmEvaluate("p", "0");
                std::string text;
                grmGetTranslatedString("h", text);
                if (!w || w->headerStringKey != "h-" + w->ruleId || w->buttons.size() != 1
                    || w->buttons[0].buttonStringKey != "b-" + w->ruleId || text.empty()
                    || w->launchCountMatch)
                    ++bad;
                if (reads++ % 16 == 0)
                    kept[r].push_back(w);
            }
        });
    }
    for (int i = 1; i <= kReplacements; ++i)
        ASSERT_EQ(grmLoadRules(generation("g" + std::to_string(i)), texts("g" + std::to_string(i))), 0);
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Windows of replaced generations are still whole.
    EXPECT_EQ(first->ruleId, "g0");
    EXPECT_EQ(first->buttons.at(0).buttonStringKey, "b-g0");
    for (const auto& list : kept)
        for (const auto& w : list) {
            ASSERT_TRUE(w);
            EXPECT_EQ(w->headerStringKey, "h-" + w->ruleId);
        }
    EXPECT_EQ(grmEvaluate("p", "0")->ruleId, "g" + std::to_string(kReplacements));
}

} // namespace
