/*
 * Counts the interactions and the seconds in front of app packages and reports quest rules to the
 * cloud once they are met. qstReadQuest replaces the rules, the switch and click calls feed the
 * counters, and a background thread runs qstUpdate once a period to compare them with the rules'
 * baselines. All quest state sits in gState under one recursive mutex, since the public functions
 * call each other while holding it. The clock and the period have their own mutex, taken inside
 * the first one and not the other way round.
 */
#include "qst/Qst.h"

#include "cld/Cld.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Shares the usage map with the packages. Its capitals keep it apart from them, because package
// keys are lower-cased.
constexpr char kTotalUsage[] = "TotalUsage";
// More rules than this are no quest of ours.
constexpr size_t kMaxRules = 1000;

// The counter values from which a rule is measured. The counters themselves run on; only the
// difference counts towards the rule.
struct Baseline {
    int64_t clicks = 0;
    int64_t usage = 0;
};

struct State {
    std::string questName;
    std::string actionType; // kept, not used
    std::vector<QstQuestRule> rules; // in the order received
    std::map<std::string, Baseline> baselines; // rule id ->
    // Lower-cased package -> interactions since the last rule update; only
    // the packages of the current rules.
    std::map<std::string, int64_t> clicks;
    std::map<std::string, int64_t> snapshot; // the counters at the last check
    // -1 means without limit.
    std::map<std::string, int64_t> remaining; // rule id -> occurrences left (recurring)
    // Keyed by rule id, so a finished rule stays finished even when the same quest is read again.
    std::set<std::string> finished; // rule ids, never cleared
    bool threadStarted = false;
    // Lower-cased package (and "TotalUsage") -> seconds in front; never cleared.
    std::map<std::string, int64_t> usage;
    int64_t lastSwitchNs = 0;
    std::string foreground; // lower-cased; empty until the first switch
};

// The state, the quest mutex and the check thread's wait live as long as
// the process: the thread never ends, so none of them is ever destroyed (a
// condition variable destroyed under a waiter blocks the exit).
std::recursive_mutex& gMutex = *new std::recursive_mutex;
State& gState = *new State;

// Guards the clock and the period. Separate from gMutex so that the check thread can wait on it
// without blocking clicks and switches.
std::mutex& gSeamMutex = *new std::mutex;
std::function<int64_t()>& gNowNs = *new std::function<int64_t()>;
std::chrono::milliseconds gPeriod = std::chrono::seconds(15);
std::condition_variable& gPeriodChanged = *new std::condition_variable;
std::atomic<uint64_t> gChecks = 0;

int64_t nowNs()
{
    // The clock is copied under the lock and called outside it, so a test's clock may take its
    // time or set another clock without a deadlock.
    std::function<int64_t()> clock;
    {
        std::lock_guard lock(gSeamMutex);
        clock = gNowNs;
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text)
{
    // Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8, stay as they
    // are.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Whole seconds since the last switch; 0 before the first.
int64_t secondsSinceSwitch()
{
    if (gState.foreground.empty())
        return 0;
    // Cuts to whole seconds, so 2,900,000,000 ns count as 2. A clock that went backwards gives 0,
    // not negative time.
    return std::max<int64_t>(0, (nowNs() - gState.lastSwitchNs) / 1000000000);
}

int64_t valueOr0(const std::map<std::string, int64_t>& m, const std::string& key)
{
    const auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

// ---- reading ----

const boost::json::value& member(const boost::json::object& o, const char* key)
{
    // A JSON null counts as missing. The exceptions of these readers end in qstReadQuest, which
    // then drops the whole quest.
    const boost::json::value* v = o.if_contains(key);
    if (!v || v->is_null())
        throw std::runtime_error(std::string(key) + " is missing");
    return *v;
}

std::string text(const boost::json::object& o, const char* key)
{
    const boost::json::value& v = member(o, key);
    if (!v.is_string())
        throw std::runtime_error(std::string(key) + " is no text");
    return std::string(v.as_string());
}

int64_t integer(const boost::json::object& o, const char* key)
{
    const boost::json::value& v = member(o, key);
    // Only a signed 64-bit integer passes: 5.0 is a double in Boost.JSON and is refused, as is a
    // number too large for int64_t.
    if (v.is_int64())
        return v.as_int64();
    throw std::runtime_error(std::string(key) + " is no integer");
}

QstQuestRule readRule(const boost::json::value& element)
{
    if (!element.is_object())
        throw std::runtime_error("a rule is no object");
    const boost::json::object& o = element.as_object();
    QstQuestRule r;
    r.ruleId = text(o, "rule_id");
    r.package = text(o, "app_pkg");
    r.usageTime = integer(o, "usage_time");
    r.userInteractions = integer(o, "user_interactions");
    // The one optional key of a rule. If it is absent or null, the rule keeps its default.
    if (const boost::json::value* v = o.if_contains("recurring"); v && !v->is_null()) {
        if (!v->is_bool())
            throw std::runtime_error("recurring is no bool");
        r.recurring = v->as_bool();
    }
    r.occurrences = integer(o, "num_of_occurrences");
    r.cloudHandler = text(o, "cloud_handler");
    return r;
}

void checkThread()
{
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        {
            // The timed wait aims at the period known when it began. If that is raised from 15 to
            // 20 seconds meanwhile, the wait ends at 15 with its condition false, and the outer
            // loop waits on until 20.
            std::unique_lock lock(gSeamMutex);
            // A new period counts from the end of the last check.
            while (!gPeriodChanged.wait_until(lock, deadline + gPeriod,
                [&] { return std::chrono::steady_clock::now() >= deadline + gPeriod; })) { }
        }
        {
            // The other mutex has been released by now. Holding it here could deadlock with a
            // thread that has gMutex and asks for the time.
            std::lock_guard lock(gMutex);
            qstUpdate();
        }
        // Raised after the check, so a test that sees the new number knows that the check is
        // complete.
        ++gChecks;
        deadline = std::chrono::steady_clock::now();
    }
}

// The checks' start: recurring rules get their occurrences; the thread
// starts once there is a package to count.
void startChecks()
{
    // Runs after every read, so a recurring rule that is sent again gets its full number of
    // occurrences back.
    for (const QstQuestRule& r : gState.rules) {
        if (r.recurring)
            gState.remaining[r.ruleId] = r.occurrences;
    }
    if (gState.threadStarted || gState.clicks.empty())
        return;
    gState.threadStarted = true;
    std::thread(checkThread).detach();
}

// Usage and finished rules survive. The rule list is empty afterwards, so a rule that comes back
// later counts as new and gets a new baseline.
void clearQuest()
{
    gState.questName.clear();
    gState.actionType.clear();
    gState.rules.clear();
    gState.clicks.clear();
}

} // namespace

void qstReadQuest(const boost::json::value& value)
{
    std::lock_guard lock(gMutex);
    try {
        if (!value.is_object())
            throw std::runtime_error("the quest is no object");
        const boost::json::value* quest = value.as_object().if_contains("quest");
        if (!quest) {
            clearQuest();
            startChecks();
            return;
        }
        if (!quest->is_object())
            throw std::runtime_error("quest is no object");
        const boost::json::object& q = quest->as_object();
        // Name and action keep their old values if their keys are absent. Rules do not: a quest
        // without details ends up with none.
        std::string name = gState.questName;
        std::string action = gState.actionType;
        std::vector<QstQuestRule> rules;
        if (q.contains("quest_name"))
            name = text(q, "quest_name");
        if (q.contains("action_type"))
            action = text(q, "action_type");
        if (const boost::json::value* details = q.if_contains("details")) {
            if (!details->is_array())
                throw std::runtime_error("details is no array");
            if (details->as_array().size() > kMaxRules)
                throw std::runtime_error("more than 1000 rules");
            for (const boost::json::value& element : details->as_array())
                rules.push_back(readRule(element));
        }
        std::map<std::string, int64_t> clicks;
        std::map<std::string, Baseline> baselines;
        for (const QstQuestRule& r : rules) {
            const std::string package = lower(r.package);
            clicks[package] = 0;
            // Looks at the old rules, so it has to run before they are replaced below. A known
            // rule keeps its baseline and with it the time already counted; a new one starts from
            // the present usage: with 120 seconds on record, a rule asking for 60 is met at 180.
            const bool known = std::any_of(gState.rules.begin(), gState.rules.end(),
                [&](const QstQuestRule& old) { return old.ruleId == r.ruleId; });
            if (!known) {
                baselines[r.ruleId]
                    = Baseline { valueOr0(gState.snapshot, package), qstGetTotalTimeForPackage(package) };
            } else if (const auto it = gState.baselines.find(r.ruleId); it != gState.baselines.end()) {
                baselines[r.ruleId] = it->second;
            }
        }
        gState.questName = std::move(name);
        gState.actionType = std::move(action);
        gState.rules = std::move(rules);
        gState.baselines = std::move(baselines);
        gState.clicks = std::move(clicks);
        XLOGI(XLOG_MOD_PLR, "{}: quest {} with {} rules", __func__, xlogEscape(gState.questName),
            gState.rules.size());
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "error in parsing quest rules: {}", e.what());
        // One bad rule drops the entire quest, and with the click map empty no interactions are
        // counted until a good one is read.
        clearQuest();
    }
    startChecks();
}

void qstOnPackageSwitched(const std::string& package)
{
    std::lock_guard lock(gMutex);
    const int64_t now = nowNs();
    // Must be worked out before foreground and lastSwitchNs change, as the time belongs to the
    // package that is leaving.
    const int64_t elapsed = secondsSinceSwitch();
    if (!gState.foreground.empty()) {
        gState.usage[gState.foreground] += elapsed;
        gState.usage[kTotalUsage] += elapsed;
    }
    gState.foreground = lower(package);
    gState.lastSwitchNs = now;
}

void qstUpdateClickForPackage(const std::string& package)
{
    std::lock_guard lock(gMutex);
    // Packages that no current rule names have no entry and are ignored.
    const auto it = gState.clicks.find(lower(package));
    if (it == gState.clicks.end())
        return;
    ++it->second;
    XLOGD(XLOG_MOD_PLR, "adding clicks for package: {} and count: {}", xlogEscape(package), it->second);
}

int64_t qstGetTotalTimeForPackage(const std::string& package)
{
    std::lock_guard lock(gMutex);
    const std::string key = lower(package);
    int64_t total = valueOr0(gState.usage, key);
    // The map holds time only up to the last switch, so the running stretch is added: 40 seconds
    // booked and 5 in front give 45.
    if (!key.empty() && key == gState.foreground)
        total += secondsSinceSwitch();
    XLOGD(XLOG_MOD_PLR, "total time for package {} is: {}", xlogEscape(package), total);
    return total;
}

int64_t qstGetTotalUsageTime()
{
    std::lock_guard lock(gMutex);
    int64_t total = 0;
    for (const auto& [package, seconds] : gState.usage) {
        // The total entry already holds the sum of the others; adding it would count booked time
        // twice.
        if (package != kTotalUsage)
            total += seconds;
    }
    return total + secondsSinceSwitch();
}

void qstUpdate()
{
    std::lock_guard lock(gMutex);
    State& s = gState;
    // One copy serves the whole check, and later supplies the click baseline of new rules.
    s.snapshot = s.clicks;
    struct Passed {
        const QstQuestRule* rule;
        int64_t clicks;
    };
    std::vector<Passed> passed;
    std::string anyPackage; // the "?" package of this check
    for (const QstQuestRule& r : s.rules) {
        if (s.finished.count(r.ruleId))
            continue;
        // A recurring rule with no occurrence left is not examined.
        if (r.recurring) {
            const int64_t left = valueOr0(s.remaining, r.ruleId);
            if (left != -1 && left <= 0)
                continue;
        }
        const std::string package = lower(r.package);
        XLOGD(XLOG_MOD_PLR, "checking min interaction check for package: {}", xlogEscape(package));
        const auto it = s.snapshot.find(package);
        if (it == s.snapshot.end())
            continue;
        // Picks the last key in byte order other than "?": of "?", "com.a" and "com.b" that is
        // com.b. Its usage stands in for a "?" rule below.
        if (s.snapshot.count("?")) {
            for (auto k = s.snapshot.rbegin(); k != s.snapshot.rend(); ++k) {
                if (k->first != "?") {
                    anyPackage = k->first;
                    break;
                }
            }
        }
        const int64_t base = s.baselines.count(r.ruleId) ? s.baselines[r.ruleId].clicks : 0;
        XLOGD(XLOG_MOD_PLR, "interactions:{} and reset.. {}", it->second, base);
        XLOGD(XLOG_MOD_PLR, "interactions for package:{} and clicks.. {}", xlogEscape(package), it->second);
        // With 10 clicks, a baseline of 4 and 6 required, 10 - 4 >= 6 passes. Usage is tested in a
        // second pass, only for rules that got this far.
        if (it->second - base >= r.userInteractions)
            passed.push_back({ &r, it->second });
    }
    struct Done {
        const QstQuestRule* rule;
        int64_t clicks;
        int64_t usage;
    };
    std::vector<Done> done;
    for (const Passed& p : passed) {
        const QstQuestRule& r = *p.rule;
        const std::string package = lower(r.package);
        const int64_t usage = package == "*" ? qstGetTotalUsageTime()
            : package == "?"                 ? qstGetTotalTimeForPackage(anyPackage)
                                             : qstGetTotalTimeForPackage(package);
        Baseline& base = s.baselines[r.ruleId];
        if (usage - base.usage < r.usageTime)
            continue;
        done.push_back({ &r, p.clicks, usage });
        // Moves the baseline to now, so a recurring rule has to earn its next occurrence afresh:
        // met at 190 seconds with 60 required, it is due again at 250.
        base = Baseline { valueOr0(s.snapshot, package), usage };
    }
    if (done.empty())
        return;
    boost::json::object usageData;
    // Only booked time, without the running stretch, so a rule's own usage figure can be higher
    // than its entry here.
    for (const auto& [package, seconds] : s.usage)
        usageData[package] = seconds;
    const std::string usageText = xjsonPrettyString(usageData);
    for (const Done& d : done) {
        const QstQuestRule& r = *d.rule;
        XLOGI(XLOG_MOD_PLR, "{}: rule {} of {} accomplished", __func__, xlogEscape(r.ruleId),
            xlogEscape(r.package));
        // The figures sent are the full counters, not the differences from the baseline.
        cldSendQuestRuleComplete(r.cloudHandler.empty() ? CLD_QUEST_RULE_DEFAULT_PATH : r.cloudHandler,
            s.questName, r.ruleId, r.package, std::to_string(d.usage), std::to_string(d.clicks), usageText);
        if (r.recurring) {
            int64_t& left = s.remaining[r.ruleId];
            // -1 is never lowered. Otherwise 3 occurrences go 2, 1, 0, and the third report
            // finishes the rule.
            if (left != -1 && --left <= 0)
                s.finished.insert(r.ruleId);
        } else {
            s.finished.insert(r.ruleId);
        }
    }
}

void qstSetClockForTest(std::function<int64_t()> clock)
{
    std::lock_guard lock(gSeamMutex);
    gNowNs = std::move(clock);
}

void qstSetPeriodForTest(std::chrono::milliseconds period)
{
    {
        std::lock_guard lock(gSeamMutex);
        gPeriod = period;
    }
    gPeriodChanged.notify_all();
}

uint64_t qstChecksForTest() { return gChecks.load(); }

void qstResetForTest()
{
    std::lock_guard lock(gMutex);
    // The thread outlives a reset. Forgetting it would let the next quest start a second one.
    const bool started = gState.threadStarted;
    gState = State();
    gState.threadStarted = started;
}
