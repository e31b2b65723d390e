#include "grm/Grm.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xsem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {

// One expression the rules of this build can test: the launch count.
struct GrmLaunchCount {
    int32_t count = 0;
};

struct GrmRule {
    std::vector<GrmLaunchCount> expressions; // all live; an empty rule holds
    bool launchCount = false;
};

struct GrmRuleSet {
    std::string ruleId;
    std::string description;
    int trigger = 0;
    std::vector<GrmRule> rules;
    GrmMessageWindow window;
};

struct GrmRuleData {
    std::map<std::string, std::vector<GrmRuleSet>> rules;
    std::map<std::string, std::map<std::string, std::string>> translations;
};

struct GrmState {
    // Guards everything below; an evaluation holds it whole, so that the
    // rule data is never replaced under it and the package set and the
    // windows' flags are written by one thread at a time.
    std::recursive_mutex mutex;
    std::shared_ptr<GrmRuleData> data;
    std::string instanceName;
    std::unordered_set<std::string> launchCountPackages; // never cleared while the process runs
};

GrmState& state()
{
    static GrmState* s = new GrmState; // never destroyed
    return *s;
}

int triggerCode(const std::string& text)
{
    if (text == "1")
        return 1;
    if (text == "2")
        return 2;
    return 0;
}

bool equalsNoCase(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A required member of the given type; logs and returns false otherwise.
bool member(const QJsonObject& o, const char* key, QJsonValue::Type type, const char* typeName,
    const char* parser, QJsonValue& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        XLOGE(XLOG_MOD_GRM, "{}: {}: json value {}: Not defined", parser, __LINE__, key);
        return false;
    }
    if (v.type() != type) {
        XLOGE(XLOG_MOD_GRM, "{}: {}: json value {}: Invalid type {} expected {}", parser, __LINE__, key,
            static_cast<int>(v.type()), typeName);
        return false;
    }
    out = v;
    return true;
}

bool stringMember(const QJsonObject& o, const char* key, const char* parser, std::string& out)
{
    QJsonValue v;
    if (!member(o, key, QJsonValue::String, "String", parser, v))
        return false;
    out = v.toString().toStdString();
    return true;
}

// The count of a launch-count expression: a decimal integer as the standard
// conversion reads it (leading blanks and a sign, trailing text ignored),
// 0 to the largest semaphore. False for anything else.
bool parseCount(const std::string& text, int32_t& count)
{
    size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos)
        return false;
    if (text[i] == '+')
        ++i;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + i || value < 0 || value > XSEM_MAX_COUNT)
        return false;
    count = static_cast<int32_t>(value);
    return true;
}

// A rule: false when it is dropped (an operand this build cannot test, a bad
// count), logged.
bool parseRule(const QJsonObject& o, const std::string& ruleId, GrmRule& rule)
{
    constexpr char kParser[] = "grmParseRule";
    QJsonValue list;
    if (!member(o, "expressions", QJsonValue::Array, "Array", kParser, list))
        return false;
    for (const QJsonValue& e : list.toArray()) {
        const QJsonObject x = e.toObject();
        std::string context, left, right, op;
        if (!e.isObject() || !stringMember(x, "contextJson", kParser, context)
            || !stringMember(x, "leftOperand", kParser, left)
            || !stringMember(x, "rightOperand", kParser, right) || !stringMember(x, "operator", kParser, op))
            return false;
        if (!equalsNoCase(QString::fromStdString(left), "AppRunningCountAcrossInstances")) {
            XLOGW(XLOG_MOD_GRM, "{}: rule {}: operand {} is not tested by this build; rule dropped", kParser,
                xlogEscape(ruleId), xlogEscape(left));
            return false;
        }
        GrmLaunchCount count;
        if (!parseCount(right, count.count)) {
            XLOGW(XLOG_MOD_GRM, "{}: rule {}: count {} has incorrect format", kParser, xlogEscape(ruleId),
                xlogEscape(right));
            return false;
        }
        rule.expressions.push_back(count);
        rule.launchCount = true;
    }
    return true;
}

// A button's "actions" (none when the member is absent): each an object with
// "actionType" (absent or null: no action) and the object
// "actionDictionary", whose values that are not strings read as "".
bool parseActions(const QJsonObject& button, std::vector<GrmAction>& out)
{
    constexpr char kParser[] = "grmParseActions";
    const QJsonValue list = button.value(QLatin1String("actions"));
    if (list.isUndefined() || list.isNull())
        return true;
    if (!list.isArray()) {
        XLOGE(XLOG_MOD_GRM, "{}: json value actions: Invalid type {} expected Array", kParser,
            static_cast<int>(list.type()));
        return false;
    }
    for (const QJsonValue& a : list.toArray()) {
        if (!a.isObject()) {
            XLOGE(XLOG_MOD_GRM, "{}: an action is not an object", kParser);
            return false;
        }
        const QJsonObject o = a.toObject();
        GrmAction action;
        const QJsonValue type = o.value(QLatin1String("actionType"));
        if (!type.isUndefined() && !type.isNull()) {
            if (!type.isString()) {
                XLOGE(XLOG_MOD_GRM, "{}: json value actionType: Invalid type {} expected String", kParser,
                    static_cast<int>(type.type()));
                return false;
            }
            action.actionType = grmGetActionType(type.toString().toStdString());
        }
        QJsonValue dictionary;
        if (!member(o, "actionDictionary", QJsonValue::Object, "Object", kParser, dictionary))
            return false;
        const QJsonObject d = dictionary.toObject();
        for (auto it = d.begin(); it != d.end(); ++it)
            action.actionDictionary[it.key().toStdString()] = it.value().toString().toStdString();
        out.push_back(std::move(action));
    }
    return true;
}

bool parseWindow(const QJsonObject& o, const std::string& ruleId, GrmMessageWindow& w)
{
    constexpr char kParser[] = "grmParseMessageWindow";
    QJsonValue dontShow, buttons;
    if (!stringMember(o, "headerStringKey", kParser, w.headerStringKey)
        || !stringMember(o, "messageStringKey", kParser, w.messageStringKey)
        || !stringMember(o, "messageType", kParser, w.messageType)
        || !member(o, "dontShowOption", QJsonValue::Bool, "Bool", kParser, dontShow)
        || !member(o, "buttons", QJsonValue::Array, "Array", kParser, buttons))
        return false;
    w.dontShowOption = dontShow.toBool();
    w.ruleId = ruleId;
    for (const QJsonValue& b : buttons.toArray()) {
        GrmButton button;
        if (!b.isObject() || !stringMember(b.toObject(), "buttonColor", kParser, button.buttonColor)
            || !stringMember(b.toObject(), "buttonStringKey", kParser, button.buttonStringKey)
            || !parseActions(b.toObject(), button.actions))
            return false;
        w.buttons.push_back(std::move(button));
    }
    return true;
}

// The rule sets of one package; sets that cannot be used are left out.
std::vector<GrmRuleSet> parseRuleSets(const QJsonArray& sets)
{
    constexpr char kParser[] = "grmParseRuleSet";
    std::vector<GrmRuleSet> out;
    for (const QJsonValue& v : sets) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        GrmRuleSet set;
        QJsonValue rules, window;
        if (!stringMember(o, "description", kParser, set.description)
            || !stringMember(o, "ruleId", kParser, set.ruleId)
            || !member(o, "rules", QJsonValue::Array, "Array", kParser, rules)
            || !member(o, "messageWindow", QJsonValue::Object, "Object", kParser, window))
            continue;
        const QJsonValue trigger = o.value(QLatin1String("grmEvaluation"));
        set.trigger = trigger.isString() ? triggerCode(trigger.toString().toStdString()) : 0;
        if (!parseWindow(window.toObject(), set.ruleId, set.window)) {
            XLOGW(
                XLOG_MOD_GRM, "Cannot parse Message Window for GRM for ruleID : {}", xlogEscape(set.ruleId));
            continue;
        }
        for (const QJsonValue& r : rules.toArray()) {
            GrmRule rule;
            if (r.isObject() && parseRule(r.toObject(), set.ruleId, rule))
                set.rules.push_back(std::move(rule));
        }
        if (set.rules.empty())
            continue; // nothing left that could hold
        out.push_back(std::move(set));
    }
    return out;
}

// The launch-count test: creates the package's semaphore with the count
// (an existing one keeps its own), records the package, and answers whether
// a unit is free (taken and given back at once).
bool launchUnitFree(const std::string& package, int32_t count)
{
    state().launchCountPackages.insert(package);
    const std::string name = grmLaunchSemaphoreName(package);
    XLOGI(XLOG_MOD_GRM, "Acquiring package semaphore: {}, count: {}", xlogEscape(name), count);
    XsemNamed sem;
    if (const int err = sem.create(name, static_cast<uint32_t>(count)); err != 0) {
        // No semaphore, no limit that could be enforced: the launch goes ahead.
        XLOGE(XLOG_MOD_GRM, "cannot create package semaphore {}: err {}", xlogEscape(name), err);
        return true;
    }
    if (sem.tryWait()) {
        sem.post();
        return true;
    }
    XLOGW(
        XLOG_MOD_GRM, "Count exceeded to acquire package semaphore: {}, count: {}", xlogEscape(name), count);
    return false;
}

// Whether the set holds now; records in its window whether a launch-count
// rule made it hold.
bool evaluateSet(GrmRuleSet& set, const std::string& package, const std::vector<std::string>& ignored)
{
    if (std::find(ignored.begin(), ignored.end(), set.ruleId) != ignored.end())
        return false;
    for (const GrmRule& rule : set.rules) {
        bool holds = true;
        for (const GrmLaunchCount& e : rule.expressions) {
            // The expression holds when no unit is free (the operand is false).
            if (launchUnitFree(package, e.count)) {
                holds = false;
                break;
            }
        }
        if (holds) {
            set.window.launchCountMatch = rule.launchCount;
            return true;
        }
    }
    return false;
}

} // namespace

std::string grmLaunchSemaphoreName(const std::string& package) { return "plr_" + package + "_launch"; }

std::filesystem::path grmRulesFolder() { return utlDataDir() / "Engine"; }

int grmLoadRules(const std::string& requirementsJson, const std::string& translationsJson)
{
    auto data = std::make_shared<GrmRuleData>();
    const QJsonDocument req = QJsonDocument::fromJson(QByteArray::fromStdString(requirementsJson));
    if (!req.isArray()) {
        XLOGW(XLOG_MOD_GRM, "requirements file has incorrect format");
        return -1;
    }
    for (const QJsonValue& v : req.array()) {
        std::string package;
        QJsonValue sets;
        if (!v.isObject() || !stringMember(v.toObject(), "pkgName", "grmParseRequirements", package)
            || !member(v.toObject(), "RuleSets", QJsonValue::Array, "Array", "grmParseRequirements", sets))
            continue;
        std::vector<GrmRuleSet> parsed = parseRuleSets(sets.toArray());
        if (!parsed.empty()) {
            auto& list = data->rules[package];
            std::move(parsed.begin(), parsed.end(), std::back_inserter(list));
        }
    }
    const QJsonObject tr = QJsonDocument::fromJson(QByteArray::fromStdString(translationsJson)).object();
    for (auto locale = tr.begin(); locale != tr.end(); ++locale) {
        const QJsonObject texts = locale.value().toObject();
        for (auto t = texts.begin(); t != texts.end(); ++t) {
            if (t.value().isString())
                data->translations[locale.key().toStdString()][t.key().toStdString()]
                    = t.value().toString().toStdString();
        }
    }
    GrmState& s = state();
    std::lock_guard lock(s.mutex);
    s.data = std::move(data);
    return 0;
}

int grmInit(const std::string& instanceName)
{
    {
        std::lock_guard lock(state().mutex);
        state().instanceName = instanceName;
    }
    const std::filesystem::path folder = grmRulesFolder();
    const std::string requirements = utlReadSmallFile(folder / "requirements.json");
    if (requirements.empty()) {
        XLOGI(XLOG_MOD_GRM, "no requirement rules in {}", folder.string());
        return -1;
    }
    return grmLoadRules(requirements, utlReadSmallFile(folder / "translations.json"));
}

std::optional<GrmMessageWindow> grmEvaluate(const std::string& package, const std::string& trigger)
{
    GrmState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.data)
        return std::nullopt;
    const auto it = s.data->rules.find(package);
    if (it == s.data->rules.end())
        return std::nullopt;
    const int code = triggerCode(trigger);
    const std::vector<std::string> ignored
        = confGetInstance().empty() ? std::vector<std::string>() : confGetInstanceList("grm_ignored_rules");
    for (GrmRuleSet& set : it->second) {
        if (set.trigger != code && set.trigger != 2)
            continue;
        if (evaluateSet(set, package, ignored))
            return set.window;
    }
    return std::nullopt;
}

bool grmIsPackageSemaphoreHeld(const std::string& package)
{
    GrmState& s = state();
    std::lock_guard lock(s.mutex);
    return s.launchCountPackages.contains(package);
}

std::string grmGetTranslatedString(const std::string& key)
{
    GrmState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.data)
        return key;
    for (const std::string& locale : { confGetString("kbo.locale"), std::string("en-US") }) {
        const auto l = s.data->translations.find(locale);
        if (l == s.data->translations.end())
            continue;
        const auto t = l->second.find(key);
        if (t != l->second.end() && !t->second.empty())
            return t->second;
    }
    return key;
}

void grmResetForTest()
{
    GrmState& s = state();
    std::lock_guard lock(s.mutex);
    s.data.reset();
    s.launchCountPackages.clear();
}

int grmGetActionType(const std::string& name)
{
    static const char* const kNames[]
        = { "UpdateRam", "UserBrowser", "DownloadFileAndExecute", "GlMode", "MemAllocator", "DeviceProfile",
              "DPI", "CpuCores", "Resolution", "RestartKestrabox", "RestartMachine", "Fps", "EditConf",
              "ClearAppData", "ContinueAnyway", "ChangeAndroidImage", "UpgradeEngine" };
    for (int i = 0; i < static_cast<int>(std::size(kNames)); i++)
        if (name == kNames[i])
            return i;
    return GRM_ACTION_NONE;
}

GrmActionResult grmPerformAction(const std::string& package, const std::vector<GrmAction>& actions,
    bool dontShowAgain, const std::string& ruleId, const std::string& selectedOption,
    const std::string& messageType)
{
    XLOGI(XLOG_MOD_GRM, "{}: package {} rule {} actions {} dontShowAgain {} option {} type {}", __func__,
        xlogEscape(package), xlogEscape(ruleId), actions.size(), dontShowAgain ? 1 : 0,
        xlogEscape(selectedOption), xlogEscape(messageType));
    GrmActionResult result;
    for (const GrmAction& a : actions) {
        switch (a.actionType) {
        case GRM_ACTION_CONTINUE_ANYWAY:
            if (dontShowAgain) {
                std::vector<std::string> ignored = confGetInstanceList("grm_ignored_rules");
                ignored.push_back(ruleId);
                if (confSetInstanceList("grm_ignored_rules", ignored) != 0 || confCommit() != 0)
                    XLOGE(XLOG_MOD_GRM, "{}: cannot remember the dismissed rule {}", __func__,
                        xlogEscape(ruleId));
            }
            result.continueLaunch = true;
            break;
        case GRM_ACTION_RESTART_KESTRABOX:
            result.restart = true;
            break;
        case GRM_ACTION_USER_BROWSER:
            if (const auto it = a.actionDictionary.find("click_action_value"); it != a.actionDictionary.end())
                result.urls.push_back(it->second);
            break;
        case GRM_ACTION_NONE:
            break;
        default:
            XLOGW(XLOG_MOD_GRM, "{}: action {} of rule {} is not carried out in this build", __func__,
                a.actionType, xlogEscape(ruleId));
            break;
        }
    }
    return result;
}
