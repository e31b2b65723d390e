#pragma once
// The requirement rules in memory and their parsers.
//
// "requirements.json" is an array of packages, each with rule sets; a set
// holds when one of its rules holds, a rule when all of its expressions
// hold. An expression compares a left operand with the text of its right
// operand under an operator. Operands that can change while the player runs
// (the package's version code, a configuration property, the frame-rate
// cap, the renderer, the launch count) become operand objects tested at
// each evaluation; every other operand name is a fact of the machine or the
// instance, decided once while the file is parsed: a rule with a fact that
// does not hold is dropped, a rule of facts that hold makes its set hold
// always.
//
// The parsers read Boost.JSON values, log under "GRM" with the xjson log
// helpers and type numbers, and keep as much of a file as they can: a bad
// expression drops its rule, a bad button its set, a bad package element
// that element.
// Nothing in a rule file can stop the player: a configuration key the store
// would refuse, a launch count that is not a decimal count and a regular
// expression that is invalid or too costly fail the expression (logged).

#include "grm/Grm.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum GrmOperator : int {
    GRM_OP_LESS_THAN = 0,
    GRM_OP_GREATER_THAN = 1,
    GRM_OP_EQUAL = 2,
    GRM_OP_NOT_EQUAL = 3,
    GRM_OP_LESS_THAN_EQUAL = 4,
    GRM_OP_GREATER_THAN_EQUAL = 5,
    GRM_OP_STARTS_WITH = 6,
    GRM_OP_CONTAINS = 7,
    GRM_OP_DOES_NOT_CONTAIN = 8,
    GRM_OP_LIKE_REGEX = 9,
    GRM_OP_IN = 10,
    GRM_OP_NOT_IN = 11,
    GRM_OP_NONE = 12,
};

// The longest "LikeRegex" pattern compiled; a longer one does not hold.
inline constexpr size_t GRM_REGEX_MAX_PATTERN = 1024;

// ---- Comparison rules ----------------------------------------------------------------------

bool grmCompareBool(bool left, bool right, int op);
bool grmCompareInt(int32_t left, const std::string& right, int op);
bool grmCompareString(const std::string& left, const std::string& right, int op);
bool grmCompareMultiString(const std::vector<std::string>& left, const std::string& right, int op);
bool grmCompareVersion(const std::string& left, const std::string& right, int op);

// Whether pattern compiles as a "LikeRegex" pattern (logged when not).
bool grmIsRegexUsable(const std::string& pattern);

// ---- Operands --------------------------------------------------------------------------------

class GrmOperand {
public:
    virtual ~GrmOperand() = default;
    // This operand's current value against the right operand under op.
    virtual bool compare(const GrmOperand& right, int op) const = 0;
};

class GrmOperandBool : public GrmOperand {
public:
    explicit GrmOperandBool(bool value = false)
        : mValue(value)
    {
    }
    bool compare(const GrmOperand& right, int op) const override;
    virtual bool getValue() const { return mValue; }

private:
    bool mValue;
};

class GrmOperandInt : public GrmOperand {
public:
    explicit GrmOperandInt(int32_t value = 0)
        : mValue(value)
    {
    }
    bool compare(const GrmOperand& right, int op) const override;
    virtual int32_t getValue() const { return mValue; }

private:
    int32_t mValue;
};

class GrmOperandString : public GrmOperand {
public:
    explicit GrmOperandString(std::string value = {})
        : mValue(std::move(value))
    {
    }
    bool compare(const GrmOperand& right, int op) const override;
    virtual std::string getValue() const { return mValue; }

private:
    std::string mValue;
};

class GrmOperandMultiString : public GrmOperand {
public:
    explicit GrmOperandMultiString(std::vector<std::string> value = {})
        : mValue(std::move(value))
    {
    }
    bool compare(const GrmOperand& right, int op) const override;
    virtual std::vector<std::string> getValue() const { return mValue; }

private:
    std::vector<std::string> mValue;
};

// The full configuration key of a Conf operand.
struct GrmOperandConf {
    std::string key;
};

class GrmOperandAppVersionCode : public GrmOperandInt {
public:
    explicit GrmOperandAppVersionCode(std::string package)
        : package(std::move(package))
    {
    }
    int32_t getValue() const override; // -1 when the app is not in the installed-app cache
    const std::string package;
};

// True when a unit of the package's launch semaphore is free; each call
// records the package (grmIsPackageSemaphoreHeld) and creates the semaphore
// with count units when the machine has none yet.
class GrmOperandAppRunningCountAcrossInstances : public GrmOperandBool {
public:
    GrmOperandAppRunningCountAcrossInstances(std::string package, int32_t count)
        : package(std::move(package))
        , count(count)
    {
    }
    bool getValue() const override;
    const std::string package;
    const int32_t count;
};

class GrmOperandCustomKeyMappingExists : public GrmOperandBool {
public:
    explicit GrmOperandCustomKeyMappingExists(std::string package)
        : package(std::move(package))
    {
    }
    bool getValue() const override;
    const std::string package;
};

class GrmOperandFps : public GrmOperandInt {
public:
    int32_t getValue() const override;
};

class GrmOperandDeviceProfile : public GrmOperandString {
public:
    std::string getValue() const override;
};

class GrmOperandGpu : public GrmOperandString {
public:
    std::string getValue() const override;
};

class GrmOperandConfI32 : public GrmOperandInt, public GrmOperandConf {
public:
    explicit GrmOperandConfI32(std::string key)
        : GrmOperandConf { std::move(key) }
    {
    }
    int32_t getValue() const override;
};

class GrmOperandConfI64 : public GrmOperandInt, public GrmOperandConf {
public:
    explicit GrmOperandConfI64(std::string key)
        : GrmOperandConf { std::move(key) }
    {
    }
    int32_t getValue() const override; // the low 32 bits
};

class GrmOperandConfBool : public GrmOperandBool, public GrmOperandConf {
public:
    explicit GrmOperandConfBool(std::string key)
        : GrmOperandConf { std::move(key) }
    {
    }
    // A stored text other than "0" and "1" makes every comparison false (logged).
    bool compare(const GrmOperand& right, int op) const override;
    bool getValue() const override;
};

class GrmOperandConfString : public GrmOperandString, public GrmOperandConf {
public:
    explicit GrmOperandConfString(std::string key)
        : GrmOperandConf { std::move(key) }
    {
    }
    std::string getValue() const override;
};

class GrmOperandConfMultiString : public GrmOperandMultiString, public GrmOperandConf {
public:
    explicit GrmOperandConfMultiString(std::string key)
        : GrmOperandConf { std::move(key) }
    {
    }
    std::vector<std::string> getValue() const override;
};

// A fact of the machine or the instance ("Ram", "GlMode", "ImageName", ...)
// compared with right under the operator name; false for a name that is not
// a fact.
bool grmEvaluateContextFact(const std::string& fact, const std::string& right, const std::string& op);

// The product editions installed on the machine ("InstalledOems").
std::vector<std::string> grmInstalledOems();

// ---- Model -----------------------------------------------------------------------------------

struct GrmExpression {
    std::unique_ptr<GrmOperand> left;
    std::unique_ptr<GrmOperand> right;
    int op = GRM_OP_NONE;
};

struct GrmRule {
    std::vector<GrmExpression> expressions; // live expressions only; none: holds
    bool launchCount = false; // one of them is a launch-count expression
};

struct GrmRuleSet {
    std::string ruleId;
    std::string description;
    int trigger = 0;
    std::vector<GrmRule> rules;
    std::shared_ptr<GrmMessageWindow> window; // always present in a kept set
    bool alwaysHolds = false;

    // Whether the set holds now (its ruleId not in "grm_ignored_rules"; one
    // of its rules holds); records in the window whether the rule that made
    // it hold was a launch-count rule.
    bool evaluate() const;
};

struct GrmRuleData {
    std::map<std::string, std::vector<GrmRuleSet>> rules; // by package, file order
    std::map<std::string, std::map<std::string, std::string>> translations; // locale -> key -> text
};

// ---- Parsers ---------------------------------------------------------------------------------

// The document of a rule file's text (read by xjsonParse): its root, an array or an object; null when the
// text does not parse or its root is neither.
boost::json::value grmParseDocument(std::string_view text);

// A null document, or none, fails (-1).
int grmParseRequirements(GrmRuleData* data, const boost::json::value* document);
int grmParseTranslations(GrmRuleData* data, const boost::json::value* document);
std::optional<GrmRuleSet> grmParseRuleSet(
    const std::string& package, const boost::json::object& object, bool& setHasLiveRules);
int grmParseRule(
    const std::string& package, const boost::json::object& object, GrmRuleSet& set, bool& ruleIsLive);
int grmParseExpression(const std::string& package, const boost::json::object& object, GrmRule& rule,
    const std::string& ruleId, bool& ruleIsLive);
std::shared_ptr<GrmMessageWindow> grmParseMessageWindow(
    const boost::json::object& object, const std::string& ruleId);
std::optional<GrmButton> grmParseButton(const boost::json::object& object);
int grmGetOperator(const std::string& name);
int grmGetTriggerCode(const std::string& text);

// The launch count of an "AppRunningCountAcrossInstances" expression: a
// decimal integer as a standard conversion reads it (leading blanks and a
// sign, trailing text ignored), 0 to XSEM_MAX_COUNT. False otherwise.
bool grmParseLaunchCount(const std::string& text, int32_t& count);

// The ruleIds of "grm_ignored_rules" of the current instance (none without one).
std::vector<std::string> grmIgnoredRules();
