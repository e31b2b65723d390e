// The parsers of "requirements.json" and "translations.json".
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "conf/Conf.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xsem.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

#define GRM_WHERE(function) (XjsonWhere { XLOG_MOD_GRM, (function), __LINE__, __FILE__ })

bool equalsNoCase(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A required member of the given type, else logged with the Qt type number.
bool member(const QJsonObject& o, const char* key, QJsonValue::Type type, const char* typeName,
    const XjsonWhere& where, QJsonValue& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        xjsonLogNotDefined(where, key);
        return false;
    }
    if (v.type() != type) {
        xjsonLogInvalidType(where, key, static_cast<int>(v.type()), typeName);
        return false;
    }
    out = v;
    return true;
}

bool stringMember(const QJsonObject& o, const char* key, const XjsonWhere& where, std::string& out)
{
    QJsonValue v;
    if (!member(o, key, QJsonValue::String, "String", where, v))
        return false;
    out = v.toString().toStdString();
    return true;
}

// The key of a Conf expression: the text between the first two double
// quotes of contextJson (all of it without a quote).
std::string confKeyOf(const std::string& context)
{
    const size_t open = context.find('"');
    if (open == std::string::npos)
        return context;
    const size_t close = context.find('"', open + 1);
    return context.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// The type and full key of a Conf expression's property; None when the
// store has no such property or would refuse the key.
ConfPropType confOperandType(std::string& key)
{
    const size_t dot = key.find('.');
    const std::string rest = dot == std::string::npos ? key : key.substr(dot + 1);
    ConfPropType type = ConfPropType::None;
    if (rest.substr(0, rest.find('.')) == "instance") {
        static constexpr std::string_view kMark = "{instance}";
        const size_t at = rest.find(kMark);
        if (at == std::string::npos)
            return ConfPropType::None;
        const size_t nameAt = at + kMark.size() + 1;
        type = confGetPropType(nameAt < rest.size() ? rest.substr(nameAt) : std::string(), true);
        const size_t inKey = key.find(kMark);
        key = key.substr(0, inKey) + grmInstanceName() + key.substr(inKey + kMark.size());
    } else {
        type = confGetPropType(rest, false);
    }
    if (type == ConfPropType::None)
        return type;
    // The typed reads stop the process on a key the store refuses.
    if (!confValidateProp(key, type, false)) {
        XLOGE(XLOG_MOD_GRM, "Conf key {} is not one the configuration store accepts", xlogEscape(key));
        return ConfPropType::None;
    }
    return type;
}

std::unique_ptr<GrmOperand> confOperand(ConfPropType type, const std::string& key)
{
    switch (type) {
    case ConfPropType::I32:
        return std::make_unique<GrmOperandConfI32>(key);
    case ConfPropType::I64:
        return std::make_unique<GrmOperandConfI64>(key);
    case ConfPropType::List:
        return std::make_unique<GrmOperandConfMultiString>(key);
    case ConfPropType::Bool:
        return std::make_unique<GrmOperandConfBool>(key);
    case ConfPropType::String:
        return std::make_unique<GrmOperandConfString>(key);
    default:
        return nullptr;
    }
}

} // namespace

int grmGetOperator(const std::string& name)
{
    static const char* const kNames[] = { "LessThan", "GreaterThan", "Equal", "NotEqual", "LessThanEqual",
        "GreaterThanEqual", "StartsWith", "Contains", "DoesNotContain", "LikeRegex", "In", "NotIn" };
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (equalsNoCase(name, kNames[i]))
            return i;
    return GRM_OP_NONE;
}

int grmGetTriggerCode(const std::string& text)
{
    if (text == "1")
        return 1;
    if (text == "2")
        return 2;
    return 0;
}

bool grmParseLaunchCount(const std::string& text, int32_t& count)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < 0 || v > XSEM_MAX_COUNT)
        return false;
    count = static_cast<int32_t>(v);
    return true;
}

std::vector<std::string> grmIgnoredRules()
{
    if (confGetInstance().empty())
        return {};
    return confGetInstanceList("grm_ignored_rules");
}

int grmParseExpression(const std::string& package, const QJsonObject& object, GrmRule& rule,
    const std::string& ruleId, bool& ruleIsLive)
{
    constexpr char kParser[] = "grmParseExpression";
    std::string context, left, right, opName;
    if (!stringMember(object, "contextJson", GRM_WHERE(kParser), context)
        || !stringMember(object, "leftOperand", GRM_WHERE(kParser), left)
        || !stringMember(object, "rightOperand", GRM_WHERE(kParser), right)
        || !stringMember(object, "operator", GRM_WHERE(kParser), opName))
        return -1;
    GrmExpression e;
    e.op = grmGetOperator(opName);
    const auto live = [&](std::unique_ptr<GrmOperand> l, std::unique_ptr<GrmOperand> r) {
        if (e.op == GRM_OP_LIKE_REGEX) {
            const auto* pattern = dynamic_cast<const GrmOperandString*>(r.get());
            if (pattern && !grmIsRegexUsable(pattern->getValue())) {
                XLOGW(XLOG_MOD_GRM, "{}: rule set {}: LikeRegex expression dropped", kParser,
                    xlogEscape(ruleId));
                return -1;
            }
        }
        ruleIsLive = true;
        e.left = std::move(l);
        e.right = std::move(r);
        rule.expressions.push_back(std::move(e));
        return 0;
    };
    if (equalsNoCase(left, "AppVersionCode"))
        return live(
            std::make_unique<GrmOperandAppVersionCode>(package), std::make_unique<GrmOperandString>(right));
    if (equalsNoCase(left, "AppRunningCountAcrossInstances")) {
        int32_t count = 0;
        if (!grmParseLaunchCount(right, count)) {
            XLOGW(XLOG_MOD_GRM, "{}: rule set {}: launch count {} has incorrect format", kParser,
                xlogEscape(ruleId), xlogEscape(right));
            return -1;
        }
        e.op = GRM_OP_EQUAL; // holds when no unit is free
        rule.launchCount = true;
        return live(std::make_unique<GrmOperandAppRunningCountAcrossInstances>(package, count),
            std::make_unique<GrmOperandBool>(false));
    }
    if (equalsNoCase(left, "CustomKeymappingExists"))
        return live(std::make_unique<GrmOperandCustomKeyMappingExists>(package),
            std::make_unique<GrmOperandBool>(right == "true"));
    if (equalsNoCase(left, "Fps"))
        return live(std::make_unique<GrmOperandFps>(), std::make_unique<GrmOperandString>(right));
    if (equalsNoCase(left, "DeviceProfile"))
        return live(std::make_unique<GrmOperandDeviceProfile>(), std::make_unique<GrmOperandString>(right));
    if (equalsNoCase(left, "Gpu"))
        return live(std::make_unique<GrmOperandGpu>(), std::make_unique<GrmOperandString>(right));
    if (equalsNoCase(left, "Conf")) {
        std::string key = confKeyOf(context);
        const ConfPropType type = confOperandType(key);
        if (type == ConfPropType::None) {
            XLOGE(XLOG_MOD_GRM, "Undefined expression type in Conf for GRM {}", xlogEscape(key));
            return -1;
        }
        std::unique_ptr<GrmOperand> r;
        if (type == ConfPropType::Bool)
            r = std::make_unique<GrmOperandBool>(right == "true");
        else
            r = std::make_unique<GrmOperandString>(right);
        return live(confOperand(type, key), std::move(r));
    }
    // A fact: decided now, and only kept in the rule's fate.
    return grmEvaluateContextFact(left, right, opName) ? 0 : -1;
}

int grmParseRule(const std::string& package, const QJsonObject& object, GrmRuleSet& set, bool& ruleIsLive)
{
    constexpr char kParser[] = "grmParseRule";
    GrmRule rule;
    QJsonValue list;
    if (!member(object, "expressions", QJsonValue::Array, "Array", GRM_WHERE(kParser), list))
        return -1;
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject()) {
            XLOGW(XLOG_MOD_GRM, "Expression in GRM Requirement RuleSet {} has incorrect format",
                xlogEscape(set.ruleId));
            return -1;
        }
        if (grmParseExpression(package, v.toObject(), rule, set.ruleId, ruleIsLive) != 0)
            return -1;
    }
    set.rules.push_back(std::move(rule));
    return 0;
}

std::optional<GrmButton> grmParseButton(const QJsonObject& object)
{
    constexpr char kParser[] = "grmParseButton";
    GrmButton button;
    QJsonValue actions;
    if (!stringMember(object, "buttonColor", GRM_WHERE(kParser), button.buttonColor)
        || !stringMember(object, "buttonStringKey", GRM_WHERE(kParser), button.buttonStringKey)
        || !member(object, "actions", QJsonValue::Array, "Array", GRM_WHERE(kParser), actions))
        return std::nullopt;
    for (const QJsonValue& a : actions.toArray()) {
        if (!a.isObject())
            return std::nullopt;
        const QJsonObject o = a.toObject();
        GrmAction action;
        const QJsonValue type = o.value(QLatin1String("actionType"));
        if (type.isUndefined() || type.isNull()) {
            action.actionType = grmGetActionType("NoAction");
        } else if (!type.isString()) {
            xjsonLogInvalidType(GRM_WHERE(kParser), "actionType", static_cast<int>(type.type()), "String");
            return std::nullopt;
        } else {
            action.actionType = grmGetActionType(type.toString().toStdString());
        }
        QJsonValue dictionary;
        if (!member(o, "actionDictionary", QJsonValue::Object, "Object", GRM_WHERE(kParser), dictionary))
            return std::nullopt;
        const QJsonObject d = dictionary.toObject();
        for (auto it = d.begin(); it != d.end(); ++it)
            action.actionDictionary[it.key().toStdString()] = it.value().toString().toStdString();
        button.actions.push_back(std::move(action));
    }
    return button;
}

std::shared_ptr<GrmMessageWindow> grmParseMessageWindow(const QJsonObject& object, const std::string& ruleId)
{
    constexpr char kParser[] = "grmParseMessageWindow";
    auto w = std::make_shared<GrmMessageWindow>();
    QJsonValue dontShow, buttons;
    if (!stringMember(object, "headerStringKey", GRM_WHERE(kParser), w->headerStringKey)
        || !stringMember(object, "messageStringKey", GRM_WHERE(kParser), w->messageStringKey)
        || !stringMember(object, "messageType", GRM_WHERE(kParser), w->messageType)
        || !member(object, "dontShowOption", QJsonValue::Bool, "Bool", GRM_WHERE(kParser), dontShow)
        || !member(object, "buttons", QJsonValue::Array, "Array", GRM_WHERE(kParser), buttons))
        return nullptr;
    w->dontShowOption = dontShow.toBool();
    w->ruleId = ruleId;
    for (const QJsonValue& b : buttons.toArray()) {
        if (!b.isObject()) {
            XLOGW(XLOG_MOD_GRM, "Cannot parse Message Window for GRM for ruleID : {}", xlogEscape(ruleId));
            return nullptr;
        }
        std::optional<GrmButton> button = grmParseButton(b.toObject());
        if (!button)
            return nullptr;
        w->buttons.push_back(std::move(*button));
    }
    return w;
}

std::optional<GrmRuleSet> grmParseRuleSet(
    const std::string& package, const QJsonObject& object, bool& setHasLiveRules)
{
    constexpr char kParser[] = "grmParseRuleSet";
    const std::vector<std::string> ignored = grmIgnoredRules();
    GrmRuleSet set;
    if (!stringMember(object, "description", GRM_WHERE(kParser), set.description)
        || !stringMember(object, "ruleId", GRM_WHERE(kParser), set.ruleId))
        return std::nullopt;
    if (std::find(ignored.begin(), ignored.end(), set.ruleId) != ignored.end())
        return std::nullopt;
    const QJsonValue trigger = object.value(QLatin1String("grmEvaluation"));
    if (!trigger.isUndefined() && !trigger.isNull()) {
        if (!trigger.isString()) {
            xjsonLogInvalidType(
                GRM_WHERE(kParser), "grmEvaluation", static_cast<int>(trigger.type()), "String");
            return std::nullopt;
        }
        set.trigger = grmGetTriggerCode(trigger.toString().toStdString());
    }
    QJsonValue rules;
    if (!member(object, "rules", QJsonValue::Array, "Array", GRM_WHERE(kParser), rules))
        return std::nullopt;
    for (const QJsonValue& r : rules.toArray()) {
        if (!r.isObject()) {
            XLOGW(XLOG_MOD_GRM, "Rule in GRM Requirement RuleSet {} has incorrect format",
                xlogEscape(set.ruleId));
            return std::nullopt;
        }
        bool ruleIsLive = false;
        if (grmParseRule(package, r.toObject(), set, ruleIsLive) != 0)
            continue;
        if (!ruleIsLive) {
            set.rules.clear();
            set.alwaysHolds = true;
            break;
        }
        setHasLiveRules = true;
    }
    QJsonValue window;
    if (!member(object, "messageWindow", QJsonValue::Object, "Object", GRM_WHERE(kParser), window))
        return std::nullopt;
    set.window = grmParseMessageWindow(window.toObject(), set.ruleId);
    if (!set.window)
        return std::nullopt;
    if (!set.alwaysHolds && !setHasLiveRules)
        return std::nullopt;
    return set;
}

int grmParseRequirements(GrmRuleData* data, const QJsonDocument* document)
{
    constexpr char kParser[] = "grmParseRequirements";
    if (!data || !document || document->isNull())
        return -1;
    if (!document->isArray()) {
        XLOGW(XLOG_MOD_GRM, "Grm Requirements has incorrect format");
        return -1;
    }
    for (const QJsonValue& element : document->array()) {
        if (!element.isObject()) {
            XLOGW(XLOG_MOD_GRM, "Grm Requirements array has incorrect format");
            continue;
        }
        const QJsonObject o = element.toObject();
        std::string package;
        QJsonValue sets;
        if (!stringMember(o, "pkgName", GRM_WHERE(kParser), package)
            || !member(o, "RuleSets", QJsonValue::Array, "Array", GRM_WHERE(kParser), sets))
            continue;
        std::vector<GrmRuleSet> list;
        bool skip = false;
        for (const QJsonValue& s : sets.toArray()) {
            if (!s.isObject()) {
                XLOGW(XLOG_MOD_GRM, "Grm Requirements ruleSet object has incorrect format");
                skip = true;
                break;
            }
            bool live = false;
            if (std::optional<GrmRuleSet> set = grmParseRuleSet(package, s.toObject(), live))
                list.push_back(std::move(*set));
        }
        if (!skip && !list.empty())
            data->rules[package] = std::move(list);
    }
    return 0;
}

int grmParseTranslations(GrmRuleData* data, const QJsonDocument* document)
{
    constexpr char kParser[] = "grmParseTranslations";
    if (!data || !document || document->isNull())
        return -1;
    const QJsonObject root = document->object(); // not an object: no members
    for (auto locale = root.begin(); locale != root.end(); ++locale) {
        const std::string name = locale.key().toStdString();
        const QJsonValue v = locale.value();
        if (v.isUndefined() || v.isNull()) {
            xjsonLogNotDefined(GRM_WHERE(kParser), name);
            return -1;
        }
        if (!v.isObject()) {
            xjsonLogInvalidType(GRM_WHERE(kParser), name, static_cast<int>(v.type()), "Object");
            return -1;
        }
        const QJsonObject texts = v.toObject();
        auto& target = data->translations[name];
        for (auto t = texts.begin(); t != texts.end(); ++t) {
            const std::string key = t.key().toStdString();
            if (t.value().isUndefined() || t.value().isNull()) {
                xjsonLogNotDefined(GRM_WHERE(kParser), key);
                return -1;
            }
            if (!t.value().isString()) {
                xjsonLogInvalidType(GRM_WHERE(kParser), key, static_cast<int>(t.value().type()), "String");
                return -1;
            }
            target[key] = t.value().toString().toStdString();
        }
    }
    return 0;
}
