// The parsers of "requirements.json" and "translations.json".
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "conf/Conf.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xsem.h"

#include <QString>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Turns the JSON text of the two rule files into GrmRuleData. grmParseDocument yields the root
// value; grmParseRequirements then descends through grmParseRuleSet, grmParseRule and
// grmParseExpression, and through the window and button parsers, while grmParseTranslations fills
// the locale maps. Failure travels up as -1, null or nullopt, and each caller decides how much to
// drop. A liveness flag travels up by reference and separates rules that need testing later from
// rules already settled by facts. Strings are copied out of the document, so the result does not
// depend on its lifetime. GRM_WHERE is a macro so that __LINE__ is that of the line using it.
#define GRM_WHERE(function) (XjsonWhere { XLOG_MOD_GRM, (function), __LINE__, __FILE__ })

bool equalsNoCase(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A required member of the given type number, else null after logging
// (absent or null: not defined; another type: its type number).
const boost::json::value* member(
    const boost::json::object& o, const char* key, int type, const char* typeName, const XjsonWhere& where)
{
    // The returned pointer points into o, so it is usable only while the document lives and is not
    // changed.
    const boost::json::value* v = o.if_contains(key);
    if (!v || v->is_null()) {
        xjsonLogNotDefined(where, key);
        return nullptr;
    }
    if (xjsonTypeNumber(v) != type) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), typeName);
        return nullptr;
    }
    return v;
}

// Null means missing or of another type; an empty array gives a non-null pointer, so callers can
// tell the two apart.
const boost::json::array* arrayMember(const boost::json::object& o, const char* key, const XjsonWhere& where)
{
    const boost::json::value* v = member(o, key, XJSON_TYPE_ARRAY, "Array", where);
    return v ? &v->get_array() : nullptr;
}

// A whole string, zero characters included.
bool stringMember(const boost::json::object& o, const char* key, const XjsonWhere& where, std::string& out)
{
    const boost::json::value* v = member(o, key, XJSON_TYPE_STRING, "String", where);
    if (!v)
        return false;
    // out is written only on success; a failed read leaves the caller's string as it was.
    out = std::string(v->get_string());
    return true;
}

// The key of a Conf expression: the text between the first two double
// quotes of contextJson (all of it without a quote).
std::string confKeyOf(const std::string& context)
{
    // For get("a.b") the quotes are at 4 and 8, so substr(5, 3) gives a.b. With an opening quote
    // but no closing one, the rest of the text is the key.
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
    // The text up to the first dot is a prefix that the type lookup does not want; a key without a
    // dot is looked up whole.
    const size_t dot = key.find('.');
    const std::string rest = dot == std::string::npos ? key : key.substr(dot + 1);
    ConfPropType type = ConfPropType::None;
    if (rest.substr(0, rest.find('.')) == "instance") {
        static constexpr std::string_view kMark = "{instance}";
        const size_t at = rest.find(kMark);
        if (at == std::string::npos)
            return ConfPropType::None;
        // In x.instance.{instance}.fps, rest is instance.{instance}.fps, the mark is at 9 and
        // nameAt is 9 + 10 + 1 = 20, which gives fps. When the mark ends the key, nameAt is one
        // past the size and substr would throw, hence the size test.
        const size_t nameAt = at + kMark.size() + 1;
        type = confGetPropType(nameAt < rest.size() ? rest.substr(nameAt) : std::string(), true);
        const size_t inKey = key.find(kMark);
        // key is rewritten in place, because the operand built from it must read the current
        // instance's property and not the template. The mark is certain to be found here, as rest
        // is a part of key.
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

// The property type picks the operand class and with it the comparison rules. None gives null, so
// grmParseExpression turns None away before calling.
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
    // The index in this table is the operator's code, so the order must match GrmOperator:
    // LikeRegex is at index 9, which is GRM_OP_LIKE_REGEX. Add a name in both places, at the same
    // position.
    static const char* const kNames[] = { "LessThan", "GreaterThan", "Equal", "NotEqual", "LessThanEqual",
        "GreaterThanEqual", "StartsWith", "Contains", "DoesNotContain", "LikeRegex", "In", "NotIn" };
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (equalsNoCase(name, kNames[i]))
            return i;
    return GRM_OP_NONE;
}

int grmGetTriggerCode(const std::string& text)
{
    // The match is exact: "01" or " 1" gives 0, the same value a set without a trigger has.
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
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // end == begin means no digits were found. " +3" gives 3 and "12abc" gives 12, while "-1"
    // fails. The range is checked on the wide value, before the cast narrows it, and count stays
    // untouched on failure.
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

// Returns 0 for a live expression that was stored and for a fact that holds; -1 makes the caller
// drop the whole rule. ruleIsLive is only ever raised here, so the caller must start each rule
// with false.
int grmParseExpression(const std::string& package, const boost::json::object& object, GrmRule& rule,
    const std::string& ruleId, bool& ruleIsLive)
{
    constexpr char kParser[] = "grmParseExpression";
    std::string context, left, right, opName;
    // All four members are required for every expression, even though contextJson is used only by
    // Conf operands.
    if (!stringMember(object, "contextJson", GRM_WHERE(kParser), context)
        || !stringMember(object, "leftOperand", GRM_WHERE(kParser), left)
        || !stringMember(object, "rightOperand", GRM_WHERE(kParser), right)
        || !stringMember(object, "operator", GRM_WHERE(kParser), opName))
        return -1;
    GrmExpression e;
    // An unknown operator does not fail at this point; a live expression is stored with
    // GRM_OP_NONE.
    e.op = grmGetOperator(opName);
    // Stores a live expression in the rule. It moves e away, so it may run once per call, and e.op
    // must be final before it runs.
    const auto live = [&](std::unique_ptr<GrmOperand> l, std::unique_ptr<GrmOperand> r) {
        if (e.op == GRM_OP_LIKE_REGEX) {
            // The cast gives null for a boolean right operand, which has no pattern to check. The
            // check comes before ruleIsLive is raised, so a rejected expression leaves the flag
            // alone.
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
    // The right side stays text even for a numeric left operand, since grmCompareInt takes its
    // right side as a string.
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
        // The file's operator is replaced. With a right operand of "2" and both units taken, the
        // left operand's value is false, which equals the stored false, so the expression holds.
        e.op = GRM_OP_EQUAL; // holds when no unit is free
        rule.launchCount = true;
        return live(std::make_unique<GrmOperandAppRunningCountAcrossInstances>(package, count),
            std::make_unique<GrmOperandBool>(false));
    }
    // Operand names ignore case but this value does not: "True" counts as false.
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
        // This call may also replace the instance mark in key, so it has to come before
        // confOperand copies the key.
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

// Expressions are read in order and the first failure ends the rule, so later ones are not
// evaluated. An empty list succeeds with ruleIsLive still false, which makes the set hold always.
int grmParseRule(
    const std::string& package, const boost::json::object& object, GrmRuleSet& set, bool& ruleIsLive)
{
    constexpr char kParser[] = "grmParseRule";
    GrmRule rule;
    const boost::json::array* list = arrayMember(object, "expressions", GRM_WHERE(kParser));
    if (!list)
        return -1;
    for (const boost::json::value& v : *list) {
        if (!v.is_object()) {
            XLOGW(XLOG_MOD_GRM, "Expression in GRM Requirement RuleSet {} has incorrect format",
                xlogEscape(set.ruleId));
            return -1;
        }
        if (grmParseExpression(package, v.get_object(), rule, set.ruleId, ruleIsLive) != 0)
            return -1;
    }
    // set is changed only once every expression has passed. Facts leave no trace: a rule with a
    // Ram fact that holds and an Fps test is stored with the Fps test alone.
    set.rules.push_back(std::move(rule));
    return 0;
}

std::optional<GrmButton> grmParseButton(const boost::json::object& object)
{
    constexpr char kParser[] = "grmParseButton";
    GrmButton button;
    const boost::json::array* actions = nullptr;
    if (!stringMember(object, "buttonColor", GRM_WHERE(kParser), button.buttonColor)
        || !stringMember(object, "buttonStringKey", GRM_WHERE(kParser), button.buttonStringKey)
        || !(actions = arrayMember(object, "actions", GRM_WHERE(kParser))))
        return std::nullopt;
    // An empty actions list is accepted and gives a button without actions, but one bad action
    // fails the whole button.
    for (const boost::json::value& a : *actions) {
        if (!a.is_object())
            return std::nullopt;
        const boost::json::object& o = a.get_object();
        GrmAction action;
        // actionType is optional: absent or null means NoAction, while any other non-string type
        // fails the button.
        const boost::json::value* type = o.if_contains("actionType");
        if (!type || type->is_null()) {
            action.actionType = grmGetActionType("NoAction");
        } else if (!type->is_string()) {
            xjsonLogInvalidType(GRM_WHERE(kParser), "actionType", xjsonTypeNumber(type), "String");
            return std::nullopt;
        } else {
            action.actionType = grmGetActionType(std::string(type->get_string()));
        }
        // The dictionary is required even for NoAction; an empty object will do.
        const boost::json::value* dictionary
            = member(o, "actionDictionary", XJSON_TYPE_OBJECT, "Object", GRM_WHERE(kParser));
        if (!dictionary)
            return std::nullopt;
        // A value that is not a string keeps its key with an empty text and does not fail the
        // button.
        for (const auto& [key, value] : dictionary->get_object())
            action.actionDictionary[std::string(key)]
                = value.is_string() ? std::string(value.get_string()) : std::string();
        button.actions.push_back(std::move(action));
    }
    return button;
}

std::shared_ptr<GrmMessageWindow> grmParseMessageWindow(
    const boost::json::object& object, const std::string& ruleId)
{
    constexpr char kParser[] = "grmParseMessageWindow";
    auto w = std::make_shared<GrmMessageWindow>();
    const boost::json::value* dontShow = nullptr;
    const boost::json::array* buttons = nullptr;
    // The chain stops at the first bad member, so only that one is logged.
    if (!stringMember(object, "headerStringKey", GRM_WHERE(kParser), w->headerStringKey)
        || !stringMember(object, "messageStringKey", GRM_WHERE(kParser), w->messageStringKey)
        || !stringMember(object, "messageType", GRM_WHERE(kParser), w->messageType)
        || !(dontShow = member(object, "dontShowOption", XJSON_TYPE_BOOL, "Bool", GRM_WHERE(kParser)))
        || !(buttons = arrayMember(object, "buttons", GRM_WHERE(kParser))))
        return nullptr;
    w->dontShowOption = dontShow->get_bool();
    w->ruleId = ruleId;
    for (const boost::json::value& b : *buttons) {
        if (!b.is_object()) {
            XLOGW(XLOG_MOD_GRM, "Cannot parse Message Window for GRM for ruleID : {}", xlogEscape(ruleId));
            return nullptr;
        }
        // One bad button fails the window, and grmParseRuleSet then drops the whole set.
        std::optional<GrmButton> button = grmParseButton(b.get_object());
        if (!button)
            return nullptr;
        w->buttons.push_back(std::move(*button));
    }
    return w;
}

// setHasLiveRules must be false on entry: it is only raised here, and the final check uses it to
// drop a set that kept no rule.
std::optional<GrmRuleSet> grmParseRuleSet(
    const std::string& package, const boost::json::object& object, bool& setHasLiveRules)
{
    constexpr char kParser[] = "grmParseRuleSet";
    const std::vector<std::string> ignored = grmIgnoredRules();
    GrmRuleSet set;
    if (!stringMember(object, "description", GRM_WHERE(kParser), set.description)
        || !stringMember(object, "ruleId", GRM_WHERE(kParser), set.ruleId))
        return std::nullopt;
    // An ignored set is left out before its rules are read, so none of its facts are evaluated.
    // Taking the id off the list later does not bring the set back without another parse.
    if (std::find(ignored.begin(), ignored.end(), set.ruleId) != ignored.end())
        return std::nullopt;
    const boost::json::value* trigger = object.if_contains("grmEvaluation");
    if (trigger && !trigger->is_null()) {
        if (!trigger->is_string()) {
            xjsonLogInvalidType(GRM_WHERE(kParser), "grmEvaluation", xjsonTypeNumber(trigger), "String");
            return std::nullopt;
        }
        set.trigger = grmGetTriggerCode(std::string(trigger->get_string()));
    }
    const boost::json::array* rules = arrayMember(object, "rules", GRM_WHERE(kParser));
    if (!rules)
        return std::nullopt;
    for (const boost::json::value& r : *rules) {
        // A rule that is not an object drops the whole set, unlike a rule that fails to parse,
        // which is merely skipped below.
        if (!r.is_object()) {
            XLOGW(XLOG_MOD_GRM, "Rule in GRM Requirement RuleSet {} has incorrect format",
                xlogEscape(set.ruleId));
            return std::nullopt;
        }
        bool ruleIsLive = false;
        if (grmParseRule(package, r.get_object(), set, ruleIsLive) != 0)
            continue;
        // The rule passed on facts alone. Since one holding rule is enough, the live rules
        // gathered so far are cleared and the remaining ones are not read.
        if (!ruleIsLive) {
            set.rules.clear();
            set.alwaysHolds = true;
            break;
        }
        setHasLiveRules = true;
    }
    // The window is required even for a set that always holds.
    const boost::json::value* window
        = member(object, "messageWindow", XJSON_TYPE_OBJECT, "Object", GRM_WHERE(kParser));
    if (!window)
        return std::nullopt;
    set.window = grmParseMessageWindow(window->get_object(), set.ruleId);
    if (!set.window)
        return std::nullopt;
    // Reached with neither flag set when the rules list was empty or every rule failed; such a set
    // could not hold.
    if (!set.alwaysHolds && !setHasLiveRules)
        return std::nullopt;
    return set;
}

// Returns 0 once the root is an array, even if every element was skipped, so 0 does not mean that
// any rule was added.
int grmParseRequirements(GrmRuleData* data, const boost::json::value* document)
{
    constexpr char kParser[] = "grmParseRequirements";
    if (!data || !document || document->is_null())
        return -1;
    if (!document->is_array()) {
        XLOGW(XLOG_MOD_GRM, "Grm Requirements has incorrect format");
        return -1;
    }
    for (const boost::json::value& element : document->get_array()) {
        if (!element.is_object()) {
            XLOGW(XLOG_MOD_GRM, "Grm Requirements array has incorrect format");
            continue;
        }
        const boost::json::object& o = element.get_object();
        std::string package;
        const boost::json::array* sets = nullptr;
        if (!stringMember(o, "pkgName", GRM_WHERE(kParser), package)
            || !(sets = arrayMember(o, "RuleSets", GRM_WHERE(kParser))))
            continue;
        std::vector<GrmRuleSet> list;
        bool skip = false;
        for (const boost::json::value& s : *sets) {
            if (!s.is_object()) {
                XLOGW(XLOG_MOD_GRM, "Grm Requirements ruleSet object has incorrect format");
                // A set that is not an object discards the whole package, including sets already
                // read; a set that grmParseRuleSet rejects is simply left out.
                skip = true;
                break;
            }
            bool live = false;
            if (std::optional<GrmRuleSet> set = grmParseRuleSet(package, s.get_object(), live))
                list.push_back(std::move(*set));
        }
        // Assignment replaces: if two elements name the same package, the later one with a usable
        // set wins and the lists are not merged. An empty list leaves an earlier entry in place.
        if (!skip && !list.empty())
            data->rules[package] = std::move(list);
    }
    return 0;
}

// Stricter than grmParseRequirements: one null or wrongly typed entry ends the parse with -1.
// Entries read before it stay in data, so a failed call can leave it partly filled.
int grmParseTranslations(GrmRuleData* data, const boost::json::value* document)
{
    constexpr char kParser[] = "grmParseTranslations";
    if (!data || !document || document->is_null())
        return -1;
    if (!document->is_object())
        return 0; // an array: no locales
    for (const auto& [locale, v] : document->get_object()) {
        const std::string name(locale);
        if (v.is_null()) {
            xjsonLogNotDefined(GRM_WHERE(kParser), name);
            return -1;
        }
        if (!v.is_object()) {
            xjsonLogInvalidType(GRM_WHERE(kParser), name, xjsonTypeNumber(&v), "Object");
            return -1;
        }
        // This creates the locale's map even if it gets no texts. If the locale is already in
        // data, its other texts stay and equal keys are overwritten.
        auto& target = data->translations[name];
        for (const auto& [key, text] : v.get_object()) {
            if (text.is_null()) {
                xjsonLogNotDefined(GRM_WHERE(kParser), key);
                return -1;
            }
            if (!text.is_string()) {
                xjsonLogInvalidType(GRM_WHERE(kParser), key, xjsonTypeNumber(&text), "String");
                return -1;
            }
            target[std::string(key)] = std::string(text.get_string());
        }
    }
    return 0;
}

boost::json::value grmParseDocument(std::string_view text)
{
    boost::system::error_code ec;
    boost::json::value doc = xjsonParse(text, ec);
    // A root such as 5 parses but is refused too. nullptr becomes a JSON null value, which both
    // parsers answer with -1, so a caller may pass the result straight on.
    if (ec || !(doc.is_array() || doc.is_object()))
        return nullptr;
    return doc;
}
