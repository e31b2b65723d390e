// Fuzz target: rule files as the cloud sends them, any bytes.
//
// The input is a requirements text, optionally followed by a zero byte and a
// translations text. Both parsers run on them; whatever they keep is
// evaluated as the launch check would (every live expression compared, every
// set's rules walked) and installed, then looked up through grmEvaluate and
// grmGetTranslatedString. The launch-count operand is left out of the
// direct comparisons: each distinct package would leave a semaphore on the
// disk. A finding becomes a corpus entry (corpus/) and a test in src/grm/test.

#include "grm/Grm.h"
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "conf/Conf.h"
#include "testkit/KboFuzz.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void setUp()
{
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64_2");
    kboFuzzDataFolder();
    std::lock_guard lock(grmState().mutex);
    grmState().instanceName = "Pie64_2";
}

void compareAll(const GrmRuleData& data)
{
    for (const auto& [package, sets] : data.rules) {
        for (const GrmRuleSet& set : sets) {
            if (!set.window || set.window->ruleId != set.ruleId)
                __builtin_trap();
            for (const GrmRule& rule : set.rules)
                for (const GrmExpression& e : rule.expressions) {
                    if (!e.left || !e.right || e.op < 0 || e.op > GRM_OP_NONE)
                        __builtin_trap();
                    if (!dynamic_cast<const GrmOperandAppRunningCountAcrossInstances*>(e.left.get()))
                        e.left->compare(*e.right, e.op);
                }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string requirements = input.substr(0, zero);
    const std::string translations = zero == std::string::npos ? std::string("{}") : input.substr(zero + 1);

    GrmRuleData parsed;
    const boost::json::value req = grmParseDocument(requirements);
    const boost::json::value tr = grmParseDocument(translations);
    const int reqResult = grmParseRequirements(&parsed, &req);
    grmParseTranslations(&parsed, &tr);
    if (reqResult != 0 && !parsed.rules.empty())
        __builtin_trap(); // a refused file adds nothing
    compareAll(parsed);

    // Installed: the look-ups the player makes. Packages with a launch-count
    // rule are only looked up when their first set holds always.
    if (grmLoadRules(requirements, translations) == 0) {
        for (const auto& [package, sets] : parsed.rules) {
            bool launchCount = false;
            for (const GrmRuleSet& s : sets)
                for (const GrmRule& r : s.rules)
                    launchCount = launchCount || r.launchCount;
            if (!launchCount)
                grmEvaluate(package, "0");
            std::string text;
            grmGetTranslatedString(sets.front().window->headerStringKey, text);
        }
    }
    return 0;
}
