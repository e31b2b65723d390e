#include "grm/Grm.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"
#include "xpl/Xsem.h"
#include "xpl/Xstr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>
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

namespace {

std::mutex gToolMutex;
GrmToolRunner gToolRunner; // tests

int runTool(const std::vector<std::string>& argv, int* exitCode)
{
    {
        std::lock_guard lock(gToolMutex);
        if (gToolRunner)
            return gToolRunner(argv, exitCode);
    }
    XprocHandle h;
    if (const int err = xprocCreate(&h, argv))
        return err;
    return xprocWait(&h, exitCode);
}

// The text up to the first separator (all of it without one).
std::string_view upTo(std::string_view text, char separator)
{
    return text.substr(0, std::min(text.find(separator), text.size()));
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// One call's run of a button's actions.
class ActionRun {
public:
    ActionRun(const std::string& package, bool dontShowAgain, const std::string& ruleId,
        const std::string& selectedOption, const std::string& messageType)
        : mPackage(package)
        , mDontShowAgain(dontShowAgain)
        , mRuleId(ruleId)
        , mOption(selectedOption)
        , mType(messageType)
    {
    }

    // false: the remaining actions are not run.
    bool run(const GrmAction& a)
    {
        const auto param = [&](const char* key) -> const std::string* {
            const auto it = a.actionDictionary.find(key);
            return it == a.actionDictionary.end() ? nullptr : &it->second;
        };
        const std::string* value = param("actionValue");
        switch (a.actionType) {
        case GRM_ACTION_UPDATE_RAM:
            if (value)
                setInt(*value, "ram", "Could not set RAM : {} for ruleId : {}", true);
            break;
        case GRM_ACTION_USER_BROWSER:
            if (const std::string* url = param("click_action_value"))
                mResult.urls.push_back(*url);
            break;
        case GRM_ACTION_DOWNLOAD_FILE_AND_EXECUTE:
            if (param("url"))
                XLOGW(XLOG_MOD_GRM,
                    "{}: rule {} asks to download and run a program; refused, it cannot be checked", kWhat,
                    xlogEscape(mRuleId));
            break;
        case GRM_ACTION_GL_MODE:
            if (value)
                glMode(*value);
            break;
        case GRM_ACTION_MEM_ALLOCATOR:
            if (value) {
                confSetInstanceString("libc_mem_allocator", *value);
                commit();
                mResult.restart = true;
            }
            break;
        case GRM_ACTION_DEVICE_PROFILE:
            if (const std::string* code = param("pCode")) {
                const std::string profile(upTo(*code, ','));
                confSetInstanceString("device_profile_code", profile); // left for a later commit
                gcallSetDeviceProfileRpc(profile, confGetInstanceString("device_carrier_code"));
            }
            break;
        case GRM_ACTION_DPI:
            if (value)
                setInt(*value, "dpi", "Could not set dpi : {} for ruleId : {}", false);
            break;
        case GRM_ACTION_CPU_CORES:
            if (value) {
                int32_t cores = 0;
                if (!grmParseInt32(*value, cores)) {
                    XLOGE(XLOG_MOD_GRM, "Could not set cores : {} for ruleId : {}", xlogEscape(*value),
                        xlogEscape(mRuleId));
                    break;
                }
                confSetInstanceI32("cpus", std::min(cores, 8));
                commit();
                mResult.configChanged = mResult.restart = true;
            }
            break;
        case GRM_ACTION_RESOLUTION:
            if (value)
                resolution(std::string(upTo(*value, ',')));
            break;
        case GRM_ACTION_RESTART_KESTRABOX:
            mResult.restart = true;
            break;
        case GRM_ACTION_RESTART_MACHINE:
            // Never carried out: the request is recorded for the user's host.
            if (const int err = xplHostAction("shutdown -r -t 0"))
                XLOGE(XLOG_MOD_GRM, "{}: cannot record the machine restart: err {}", kWhat, err);
            break;
        case GRM_ACTION_FPS:
            if (value)
                fps(*value);
            break;
        case GRM_ACTION_EDIT_CONF:
            if (value || param("param"))
                editConf(value ? *value : std::string(), param("param") ? *param("param") : std::string());
            break;
        case GRM_ACTION_CLEAR_APP_DATA:
            gcallClearAppDataRpc(mPackage);
            break;
        case GRM_ACTION_CONTINUE_ANYWAY:
            continueAnyway();
            break;
        case GRM_ACTION_CHANGE_ANDROID_IMAGE:
        case GRM_ACTION_UPGRADE_ENGINE:
            changeImage(param("url"));
            return false;
        default:
            break;
        }
        return true;
    }

    GrmActionResult result() const { return mResult; }

private:
    static constexpr const char* kWhat = "grmPerformAction";

    void commit()
    {
        if (const int err = confCommit())
            XLOGE(XLOG_MOD_GRM, "{}: rule {}: commit failed: err {}", kWhat, xlogEscape(mRuleId), err);
    }
    void setInt(const std::string& text, const char* name, fmt::format_string<std::string, std::string> fail,
        bool notify)
    {
        int32_t v = 0;
        if (!grmParseInt32(text, v)) {
            XLOGE(XLOG_MOD_GRM, fail, xlogEscape(text), xlogEscape(mRuleId));
            return;
        }
        confSetInstanceI32(name, v);
        commit();
        mResult.restart = true;
        mResult.configChanged = mResult.configChanged || notify;
    }
    void glMode(const std::string& value)
    {
        const std::string_view mode = upTo(value, ',');
        const size_t cut = mode.find('_');
        const std::string engine = lower(cut == std::string_view::npos ? mode : mode.substr(0, cut));
        const std::string renderer = lower(cut == std::string_view::npos ? mode : mode.substr(cut + 1));
        const std::vector<std::string> argv = { xstrPathToUtf8(utlInstallDir() / "QV-GLCheck.exe"),
            renderer == "gl" ? "1" : "4", engine == "pga" ? "1" : "2" };
        int code = 0;
        if (const int err = runTool(argv, &code)) {
            XLOGE(XLOG_MOD_GRM, "{}: xprocCreate failed for QV-GlCheck.exe: err {}", kWhat, err);
            return;
        }
        if (code != 0) {
            XLOGE(XLOG_MOD_GRM, "Cannot switch to glmode: {} for ruleId: {}", xlogEscape(value),
                xlogEscape(mRuleId));
            return;
        }
        confSetInstanceString("graphics_engine", engine);
        confSetInstanceString("graphics_renderer", renderer);
        commit();
        mResult.configChanged = mResult.restart = true;
    }
    void resolution(const std::string& value)
    {
        const size_t x = value.find('x');
        const std::string width = x == std::string::npos ? value : value.substr(0, x);
        const std::string height = x == std::string::npos ? value : value.substr(x + 1);
        int32_t w = 0, h = 0;
        if (!grmParseInt32(width, w) || !grmParseInt32(height, h)) {
            XLOGE(XLOG_MOD_GRM, "Could not set height : {} and width : {} for ruleId : {}",
                xlogEscape(height), xlogEscape(width), xlogEscape(mRuleId));
            return;
        }
        confSetInstanceI32("fb_height", h);
        confSetInstanceI32("fb_width", w);
        commit();
        mResult.restart = true;
    }
    void fps(const std::string& value)
    {
        int32_t v = 0;
        if (!grmParseInt32(value, v)) {
            XLOGE(XLOG_MOD_GRM, "Could not set fps : {} for ruleId : {}", xlogEscape(value),
                xlogEscape(mRuleId));
            return;
        }
        if (v > 60) {
            confSetInstanceBool("enable_high_fps", true);
            if (confGetInstanceBool("enable_vsync"))
                confSetInstanceBool("enable_vsync", false);
        }
        confSetInstanceI32("max_fps", v);
        commit();
        mResult.restart = true;
    }
    void editConf(const std::string& value, const std::string& pattern)
    {
        const size_t dot = pattern.find('.');
        const std::string rest = dot == std::string::npos ? pattern : pattern.substr(dot + 1);
        ConfPropType type = ConfPropType::None;
        std::string key = pattern;
        if (upTo(rest, '.') == "instance") {
            static constexpr std::string_view kMark = "{instance}";
            if (const size_t at = rest.find(kMark); at != std::string::npos) {
                const size_t nameAt = at + kMark.size() + 1;
                type = confGetPropType(nameAt < rest.size() ? rest.substr(nameAt) : std::string(), true);
                const size_t inPattern = pattern.find(kMark);
                key = pattern.substr(0, inPattern) + state().instanceName
                    + pattern.substr(inPattern + kMark.size());
            }
        } else {
            type = confGetPropType(rest, false);
        }
        int rc = 0;
        bool parsed = true;
        switch (type) {
        case ConfPropType::I32: {
            int32_t v = 0;
            parsed = grmParseInt32(value, v);
            if (parsed)
                rc = confSetI32(key, v);
            break;
        }
        case ConfPropType::I64: {
            int64_t v = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            parsed = ec == std::errc() && end != value.data();
            if (parsed)
                rc = confSetI64(key, v);
            break;
        }
        case ConfPropType::List:
            rc = confSetListString(key, value);
            break;
        case ConfPropType::Bool:
            rc = confSetBool(key, value == "true");
            break;
        case ConfPropType::String:
            rc = confSetString(key, value);
            break;
        default:
            return; // not a property of this build
        }
        if (!parsed || rc != 0) {
            XLOGE(XLOG_MOD_GRM, "Could not set conf value : {} to {} for ruleId : {}", xlogEscape(pattern),
                xlogEscape(value), xlogEscape(mRuleId));
            return;
        }
        commit();
        mResult.restart = true;
    }
    bool imageWindow() const
    {
        return mType == "changeAndroidImage" || mType == "upgradeEngine"
            || mType == "upgradeEngineWithChangeAndroidImage";
    }
    void continueAnyway()
    {
        if (mDontShowAgain) {
            std::vector<std::string> ignored = confGetInstanceList("grm_ignored_rules");
            ignored.push_back(mRuleId);
            if (confSetInstanceList("grm_ignored_rules", ignored) != 0 || confCommit() != 0)
                XLOGE(XLOG_MOD_GRM, "{}: cannot remember the dismissed rule {}", kWhat, xlogEscape(mRuleId));
        }
        if (imageWindow())
            cldSendPopupStats(mType, "skipped", mPackage, "", mDontShowAgain ? "true" : "false");
        mResult.continueLaunch = true;
    }
    void changeImage(const std::string* url)
    {
        if (mOption == "primary") {
            boost::json::object data;
            data["package"] = mPackage;
            data["instance"] = mType == "upgradeEngine" ? state().instanceName : std::string();
            boost::json::object event;
            event["event"] = "changeAndroidImage";
            event["data"] = std::move(data);
            mResult.kbxArgument = "KestraBoxX:" + boost::json::serialize(event);
            cldSendPopupStats(mType, "continue_clicked", mPackage, "", "kbx");
        } else if (mOption == "secondary" && url) {
            mResult.urls.push_back(*url);
            cldSendPopupStats(mType, "continue_clicked", mPackage, *url, "website");
        }
    }

    const std::string& mPackage;
    const bool mDontShowAgain;
    const std::string& mRuleId;
    const std::string& mOption;
    const std::string& mType;
    GrmActionResult mResult;
};

} // namespace

bool grmParseInt32(std::string_view text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1); // from_chars takes "-" only
        if (!text.empty() && text.front() == '-')
            return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end != text.data();
}

void grmSetToolRunnerForTest(GrmToolRunner runner)
{
    std::lock_guard lock(gToolMutex);
    gToolRunner = std::move(runner);
}

GrmActionResult grmPerformAction(const std::string& package, const std::vector<GrmAction>& actions,
    bool dontShowAgain, const std::string& ruleId, const std::string& selectedOption,
    const std::string& messageType)
{
    XLOGI(XLOG_MOD_GRM, "{}: package {} rule {} actions {} dontShowAgain {} option {} type {}", __func__,
        xlogEscape(package), xlogEscape(ruleId), actions.size(), dontShowAgain ? 1 : 0,
        xlogEscape(selectedOption), xlogEscape(messageType));
    ActionRun run(package, dontShowAgain, ruleId, selectedOption, messageType);
    for (const GrmAction& a : actions)
        if (!run.run(a))
            break;
    return run.result();
}
