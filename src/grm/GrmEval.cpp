// The module's state and the evaluation of the installed rules.
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "conf/Conf.h"

#include <algorithm>

namespace {

// Finds the message window for a package and trigger, and keeps the state that the rule code
// shares. Rule data arrives whole through grmInstall and is read through grmLoadedData, so a
// reader works on one snapshot even while newer data is installed. grmEvaluate walks the package's
// rule sets in order, and the first whose evaluate() holds supplies the window. Separate mutexes
// guard the data with the names, the recorded packages, and the evaluation.
GrmState* const gGrmState = new GrmState; // made before main, never destroyed

} // namespace

GrmState& grmState() { return *gGrmState; }

std::shared_ptr<const GrmRuleData> grmLoadedData()
{
    std::lock_guard lock(gGrmState->mutex);
    return gGrmState->data;
}

std::string grmInstanceName()
{
    std::lock_guard lock(gGrmState->mutex);
    return gGrmState->instanceName;
}

void grmInstall(std::shared_ptr<const GrmRuleData> data)
{
    std::shared_ptr<const GrmRuleData> old;
    {
        std::lock_guard lock(gGrmState->mutex);
        old = std::exchange(gGrmState->data, std::move(data));
    }
    // old is let go here, outside the lock; a reader still holding it keeps it.
}

void grmSetMemoryOptimizationLevelSource(std::function<int32_t()> source)
{
    std::lock_guard lock(gGrmState->mutex);
    gGrmState->memoryOptimizationLevel = std::move(source);
}

// An ignored rule id wins even over alwaysHolds. Otherwise the rules are alternatives, and all
// expressions of one must hold; a rule without expressions holds, a set without rules does not.
// The write to the window is covered by the evaluationMutex that grmEvaluate holds.
bool GrmRuleSet::evaluate() const
{
    const std::vector<std::string> ignored = grmIgnoredRules();
    if (std::find(ignored.begin(), ignored.end(), ruleId) != ignored.end())
        return false;
    if (alwaysHolds)
        return true;
    for (const GrmRule& rule : rules) {
        const bool holds = std::all_of(rule.expressions.begin(), rule.expressions.end(),
            [](const GrmExpression& e) { return e.left->compare(*e.right, e.op); });
        if (holds) {
            window->launchCountMatch = rule.launchCount;
            return true;
        }
    }
    return false;
}

std::shared_ptr<const GrmMessageWindow> grmEvaluate(const std::string& package, const std::string& trigger)
{
    const std::shared_ptr<const GrmRuleData> data = grmLoadedData();
    if (!data)
        return nullptr;
    const auto it = data->rules.find(package);
    if (it == data->rules.end())
        return nullptr;
    const int code = grmGetTriggerCode(trigger);
    std::lock_guard lock(gGrmState->evaluationMutex);
    for (const GrmRuleSet& set : it->second) {
        // A set with trigger 2 is tried for every code.
        if (set.trigger != code && set.trigger != 2)
            continue;
        if (set.evaluate()) // the window shares the ownership of the data it belongs to
            return std::shared_ptr<const GrmMessageWindow>(data, set.window.get());
    }
    return nullptr;
}

// True once the running-count operand was evaluated for the package, even if it found no free
// slot.
bool grmIsPackageSemaphoreHeld(const std::string& package)
{
    std::lock_guard lock(gGrmState->packagesMutex);
    return gGrmState->launchCountPackages.contains(package);
}

std::string grmLaunchSemaphoreName(const std::string& package) { return "plr_" + package + "_launch"; }

// Returns 0 on every path, so an empty text is the sign that nothing was found. An empty
// translation counts as missing and falls through to en-US.
int grmGetTranslatedString(const std::string& key, std::string& text)
{
    text.clear();
    const std::shared_ptr<const GrmRuleData> data = grmLoadedData();
    if (!data)
        return 0;
    for (const std::string& locale : { confGetString("kbo.locale"), std::string("en-US") }) {
        const auto l = data->translations.find(locale);
        if (l == data->translations.end())
            continue;
        const auto t = l->second.find(key);
        if (t != l->second.end() && !t->second.empty()) {
            text = t->second;
            return 0;
        }
    }
    return 0;
}

void grmResetForTest()
{
    grmInstall(nullptr);
    {
        std::lock_guard lock(gGrmState->packagesMutex);
        gGrmState->launchCountPackages.clear();
    }
    std::lock_guard lock(gGrmState->mutex);
    gGrmState->instanceName.clear();
}
