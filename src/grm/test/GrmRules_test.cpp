// The comparison rules, the facts of the machine and the instance, and what
// the parsers keep of a rule file.
#include "GrmTestEnv.h"

#include "grm/GrmRules.h"

#include "appc/Appc.h"
#include "xpl/Xreg.h"

#include <boost/json.hpp>

#include <thread>

namespace {

// Checks the requirement rules from the bottom up: the comparison functions, the facts of the
// machine and instance, the parsers, and finally whole evaluations. Small text builders nest into
// one another (expression, rule, set, package) to make a rule file. The parser tests hand that
// text to grmParseDocument and grmParseRequirements and inspect the GrmRuleData, while the
// evaluation tests install it with grmLoadRules and ask grmEvaluate which window comes back.
// Configuration that facts or the ignore list depend on has to be stored before the text is
// parsed, because parsing already decides them; live operands may change afterwards.
TEST(GrmCompare, EachValueFamilyFollowsItsRule)
{
    // Chooses the grmCompare function a row is fed to, and with it how the left text is decoded;
    // the right text goes through as the rule file would carry it, except for Bool.
    enum Family { Bool, Int, String, Multi, Version };
    struct Case {
        Family family;
        const char* left; // Bool: "1"/"0"; Multi: items joined by "|"
        const char* right;
        int op;
        bool holds;
    };
    // The rows where neither an operator nor its opposite holds matter most: 42 against "abc"
    // fails both Equal and NotEqual, so a number that cannot be read is not taken as "different".
    // An operator outside a family's repertoire, such as GreaterThanEqual on two true bools, does
    // not hold either.
    const Case cases[] = {
        { Bool, "1", "1", GRM_OP_EQUAL, true },
        { Bool, "1", "0", GRM_OP_NOT_EQUAL, true },
        { Bool, "1", "1", GRM_OP_GREATER_THAN_EQUAL, false },
        { Int, "20", "10, 20 ,30", GRM_OP_IN, true },
        { Int, "20", "", GRM_OP_IN, false },
        { Int, "20", "", GRM_OP_NOT_IN, true },
        { Int, "-5", "4,-5", GRM_OP_IN, true },
        { Int, "42", "42abc", GRM_OP_EQUAL, true },
        { Int, "42", "  +42", GRM_OP_EQUAL, true },
        { Int, "42", "abc", GRM_OP_EQUAL, false },
        { Int, "42", "abc", GRM_OP_NOT_EQUAL, false },
        { Int, "42", "99999999999", GRM_OP_LESS_THAN, false },
        { Int, "-1", "100", GRM_OP_LESS_THAN, true },
        { Int, "5", "5", GRM_OP_GREATER_THAN_EQUAL, true },
        { Int, "5", "5", GRM_OP_STARTS_WITH, false },
        { String, "Vulkan", "VULKAN", GRM_OP_EQUAL, true },
        { String, "Vulkan", "VULKAN", GRM_OP_NOT_EQUAL, false },
        { String, "Pie64", "^pie.*", GRM_OP_LIKE_REGEX, true },
        { String, "Pie64", "^Pie.*", GRM_OP_LIKE_REGEX, false },
        { String, "Pie64", "pie", GRM_OP_LIKE_REGEX, false }, // the whole text must match
        { String, "aga_gl", "Aga_GL, pga_vulkan", GRM_OP_IN, true },
        { String, "aga", "Aga_GL, pga_vulkan", GRM_OP_NOT_IN, true },
        { String, "", "", GRM_OP_IN, false },
        { String, "Nvidia GeForce", "GEFORCE", GRM_OP_CONTAINS, true },
        { String, "Nvidia GeForce", "", GRM_OP_CONTAINS, true },
        { String, "Nvidia GeForce", "amd", GRM_OP_DOES_NOT_CONTAIN, true },
        { String, "Nvidia", "nv", GRM_OP_STARTS_WITH, true },
        { String, "b", "a", GRM_OP_GREATER_THAN, false },
        { String, "a", "a", GRM_OP_NONE, false },
        { Multi, "arm64", "ARM64", GRM_OP_EQUAL, false },
        { Multi, "a|b", "b,a", GRM_OP_EQUAL, true },
        { Multi, "a|a", "a,b", GRM_OP_EQUAL, true },
        { Multi, "a|b", "a,a", GRM_OP_EQUAL, false },
        { Multi, "a", "a,b", GRM_OP_NOT_EQUAL, true },
        { Multi, "a|b", "", GRM_OP_CONTAINS, true },
        { Multi, "a|b", "", GRM_OP_DOES_NOT_CONTAIN, false },
        { Multi, "a||b", "a,,b", GRM_OP_EQUAL, true }, // three items, one empty
        { Multi, "a|b", "a,,b", GRM_OP_CONTAINS, false },
        { Multi, "x86|arm", "arm", GRM_OP_DOES_NOT_CONTAIN, false },
        { Multi, "x86|arm", "arm,mips", GRM_OP_DOES_NOT_CONTAIN, true },
        { Version, "5.13", "5.13.0", GRM_OP_EQUAL, false },
        { Version, "5.13.0", "5.13", GRM_OP_GREATER_THAN, true },
        { Version, "5.13.200.1028", "5.13", GRM_OP_GREATER_THAN_EQUAL, true },
        { Version, "5.13.200.1028", "5.13", GRM_OP_STARTS_WITH, true },
        { Version, "5.9", "5.13", GRM_OP_LESS_THAN, true },
        { Version, "5.13", "5.13", GRM_OP_CONTAINS, false },
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT_EQ, so without this trace a failure would not tell which row
        // it came from.
        SCOPED_TRACE(std::string(c.left) + " " + std::to_string(c.op) + " " + c.right);
        bool got = false;
        switch (c.family) {
        case Bool:
            got = grmCompareBool(c.left[0] == '1', c.right[0] == '1', c.op);
            break;
        case Int:
            // Only the left side is converted here. The right stays text because reading it is
            // part of the rule: "42abc" and "  +42" both count as 42, while 99999999999 does not
            // fit 32 bits and so fails LessThan, although 42 is the smaller number.
            got = grmCompareInt(std::stoi(c.left), c.right, c.op);
            break;
        case String:
            // Equality, lists and substrings ignore case, but LikeRegex does not: "^pie.*" holds
            // for Pie64 because... the row expects it, whereas "^Pie.*" fails, so patterns have to
            // be written in lower case.
            got = grmCompareString(c.left, c.right, c.op);
            break;
        case Multi: {
            std::vector<std::string> items;
            std::string l = c.left;
            // Splits at the bars and keeps empty items: "a||b" has bars at 1 and 2 and gives "a",
            // "" and "b". The loop has no condition because the last item, which no bar follows,
            // still has to be added before it ends.
            for (size_t at = 0;;) {
                const size_t bar = l.find('|', at);
                // With no bar left the length is npos, which makes substr take the rest of the
                // text.
                items.push_back(l.substr(at, bar == std::string::npos ? bar : bar - at));
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
            // Equal wants the same number of items and each left item present on the right, which
            // is not symmetric: a,a equals a,b, but a,b does not equal a,a because b is missing.
            // Case counts here, unlike in the single string family. DoesNotContain fails as soon
            // as one listed item is present.
            got = grmCompareMultiString(items, c.right, c.op);
            break;
        }
        case Version:
            // Parts compare as numbers, so 5.9 is below 5.13, and a longer version is greater than
            // its own prefix: 5.13.0 is greater than 5.13, not equal to it.
            got = grmCompareVersion(c.left, c.right, c.op);
            break;
        }
        EXPECT_EQ(got, c.holds);
    }
}

// A pattern from the cloud never stops or hangs the player: an invalid one
// and one whose match would backtrack without end do not hold, logged.
TEST(GrmCompare, ABadOrCostlyPatternDoesNotHold)
{
    // This test runs without the GrmEnv fixture and therefore needs a log capture of its own.
    XplTestLog log;
    EXPECT_FALSE(grmCompareString("abc", "(a", GRM_OP_LIKE_REGEX));
    EXPECT_TRUE(log.contains("LikeRegex: pattern (a does not hold"));
    log.clear();
    // Forty a's can be divided among the nested stars in exponentially many ways, and as the text
    // holds no b, a backtracking matcher would try them before giving up. The comparison has to
    // end with a logged "does not hold" instead.
    EXPECT_FALSE(grmCompareString(std::string(40, 'a') + "!", "(a*)*b", GRM_OP_LIKE_REGEX));
    EXPECT_TRUE(log.contains("LikeRegex: pattern (a*)*b does not hold"));
    EXPECT_FALSE(grmCompareString("a", std::string(GRM_REGEX_MAX_PATTERN + 1, 'a'), GRM_OP_LIKE_REGEX));
    // A reversed range is a syntax error, found from the pattern alone without a text to match.
    EXPECT_FALSE(grmIsRegexUsable("[z-a]"));
    EXPECT_TRUE(grmIsRegexUsable("^pie.*"));
}

// Gives the instance a name the table can test: from Rvc64_3 the ImageName fact is expected to be
// rvc64, without the number, and GuestOs to start with rvc.
class GrmFacts : public GrmEnv {
protected:
    std::string instance() const override { return "Rvc64_3"; }
};

TEST_F(GrmFacts, FactsReadTheMachineAndTheInstance)
{
    // The values are picked to sit on the edges of the rows below: with 4096 the Ram fact meets
    // "at least 4096" and misses 4097. The width and height are read back joined as 1920x1080, and
    // the engine and renderer joined as aga_gl.
    ASSERT_EQ(confSetInstanceI32("ram", 4096), 0);
    ASSERT_EQ(confSetInstanceI32("cpus", 4), 0);
    ASSERT_EQ(confSetInstanceI32("fb_width", 1920), 0);
    ASSERT_EQ(confSetInstanceI32("fb_height", 1080), 0);
    ASSERT_EQ(confSetInstanceString("graphics_engine", "aga"), 0);
    ASSERT_EQ(confSetInstanceString("graphics_renderer", "gl"), 0);
    ASSERT_EQ(confSetInstanceList("abi_list", { "x64", "arm64" }), 0);
    ASSERT_EQ(confSetString("kbo.country", "AT"), 0);
    ASSERT_EQ(confSetBool("kbo.status.raw_mode", true), 0);
    // Installed editions: the product's keys with a version, named after their edition.
    const auto edition = [](const std::string& name, const std::string& version) {
        // An ASSERT inside a lambda returns from the lambda alone, so a failed write is reported
        // but the test goes on to the table.
        ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\" + name, "Version", version));
    };
    // The InstalledOems row expects a list of two, vyn and wqk. The key with an empty version and
    // the three whose names merely resemble the product's must therefore add nothing, or the item
    // counts would differ and Equal would fail.
    edition("KestraBox_vyn", "5.13");
    edition("KestraBox", "4.0");
    edition("KestraBox_old", "");
    edition("KestraBoxGP_x", "1");
    edition("KestraBoxInstaller_y", "1");
    edition("Other_z", "1");
    int performance = 2;
    // The source is kept in process-wide state and refers to a local variable, so it must be taken
    // out again before this test returns.
    grmSetMemoryOptimizationLevelSource([&] { return performance; });
    // The expected core count is taken from the running machine, so that the row does not depend
    // on where the test runs.
    const unsigned cores = std::thread::hardware_concurrency();

    struct Case {
        const char* fact;
        // Owns its text because one row builds it with to_string; a plain pointer would dangle
        // once that temporary was gone.
        std::string right;
        const char* op;
        bool holds;
    };
    // Fact and operator names match without regard to case, but the bool text does not: "True" is
    // read as false, so Equal fails on a 64-bit machine. An unknown fact and an unknown operator
    // do not hold, even where the values would agree, as with Geo and AT.
    const Case cases[] = {
        { "ProductVersion", "5.13", "GreaterThanEqual", true },
        { "productversion", "5.13.200.1028", "equal", true },
        { "Geo", "at", "Equal", true },
        { "Ram", "4096", "GreaterThanEqual", true },
        { "Ram", "4097", "GreaterThanEqual", false },
        { "PhysicalRam", "1", "GreaterThan", true },
        { "EngineMode", "plus,raw", "In", true },
        { "EngineMode", "raw", "Equal", true },
        { "GlMode", "AGA_GL", "Equal", true },
        { "Is64Bit", "True", "Equal", false },
        { "Is64Bit", "true", "Equal", true },
        { "Is64Bit", "false", "NotEqual", true },
        { "Is64Bit", "true", "In", false },
        { "CpuCoresAllocated", "4", "Equal", true },
        { "PhysicalCoresAvailable", std::to_string(cores), "Equal", true },
        { "Resolution", "1920x1080", "Equal", true },
        { "GuestOs", "rvc", "StartsWith", true },
        { "Oem", "VYN", "Equal", true },
        { "InstalledOems", "vyn,wqk", "Equal", true },
        { "InstalledOems", "old", "DoesNotContain", true },
        { "ABIMode", "arm64", "Contains", true },
        { "ImageName", "rvc64", "Equal", true },
        { "EvaluatorAppName", "ZQ5", "Equal", true },
        { "PerformanceMode", "2", "Equal", true },
        { "NoSuchFact", "", "Equal", false },
        { "Geo", "AT", "Whatever", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(grmEvaluateContextFact(c.fact, c.right, c.op), c.holds)
            << c.fact << " " << c.op << " " << c.right;
    // Removes the function before performance goes out of scope. The loop above uses EXPECT, which
    // does not return early, so a failing row cannot skip this.
    grmSetMemoryOptimizationLevelSource({});
}

// ---- Parsing ---------------------------------------------------------------------------------

std::string expr(
    const std::string& left, const std::string& op, const std::string& right, const std::string& context = "")
{
    // The arguments are pasted in without escaping, so a context that itself contains quotes must
    // be passed with backslashes already in it.
    return R"({"contextJson": ")" + context + R"(", "leftOperand": ")" + left + R"(", "rightOperand": ")"
        + right + R"(", "operator": ")" + op + "\"}";
}

// A non-empty extra takes the place of the dontShowOption member, which lets a test give it
// another value or a wrong type.
std::string window(const std::string& extra = "")
{
    return R"({"headerStringKey": "h", "messageStringKey": "m", "messageType": "Info", )"
        + (extra.empty() ? std::string(R"("dontShowOption": false)") : extra) + R"(, "buttons": []})";
}

// The trigger is raw member text and must bring its own trailing comma, as in "grmEvaluation":
// "2", followed by a blank. Left empty, the set has no such member.
std::string set(const std::string& id, const std::string& rules, const std::string& trigger = "",
    const std::string& win = window())
{
    return R"({"description": "d", "ruleId": ")" + id + "\", " + trigger + R"("rules": [)" + rules
        + R"(], "messageWindow": )" + win + "}";
}

// An empty argument gives a rule without expressions, the shortest way to a set that holds
// unconditionally.
std::string rule(const std::string& expressions) { return R"({"expressions": [)" + expressions + "]}"; }

std::string package(const std::string& name, const std::string& sets)
{
    return R"({"pkgName": ")" + name + R"(", "RuleSets": [)" + sets + "]}";
}

// Facts and the ignore list are settled during this call, so a test must store its configuration
// first. The data is returned after the document is destroyed.
GrmRuleData parse(const std::string& text, int expect = 0)
{
    GrmRuleData data;
    const boost::json::value doc = grmParseDocument(text);
    EXPECT_EQ(grmParseRequirements(&data, &doc), expect) << text;
    return data;
}

// The ids of a package's sets ("" when the package has none).
std::string ids(const GrmRuleData& d, const std::string& pkg = "p")
{
    // Uses find because a package whose sets were all dropped may be absent, where at would throw.
    const auto it = d.rules.find(pkg);
    std::string out;
    if (it != d.rules.end())
        for (const GrmRuleSet& s : it->second)
            out += (out.empty() ? "" : ",") + s.ruleId;
    return out;
}

using GrmParse = GrmEnv;

TEST_F(GrmParse, WhatASetKeepsOfItsRules)
{
    // The app's version can change while the player runs, so this expression must survive parsing.
    // The two Oem expressions below are facts: their answer is known at parse time and they vanish
    // into the result.
    const std::string live = expr("AppVersionCode", "LessThan", "100");
    const std::string factHolds = expr("Oem", "Equal", "vyn");
    const std::string factFails = expr("Oem", "Equal", "other");
    // Has to come before the parse, which already leaves out sets on this list.
    ASSERT_EQ(confSetInstanceList("grm_ignored_rules", { "ignored" }), 0);
    const GrmRuleData d = parse("["
        + package("p",
            set("ignored", rule("")) + ","
                + set("empty", rule("") + "," + rule(live)) // an empty rule: always holds, the next not read
                + ","
                + set("facts", rule(factHolds) + "," + rule(live), "", window(R"("dontShowOption": true)"))
                + "," + set("dead", rule(factFails + "," + live) + "," + rule(live + "," + factFails)) + ","
                + set("badwin", rule(""), "", window(R"("dontShowOption": "true")")) + ","
                + set("live", rule(factHolds + "," + live) + "," + rule(factFails)) + ","
                + set("t-num", rule(""), R"("grmEvaluation": 1, )") + ","
                + set("t-3", rule(""), R"("grmEvaluation": "3", )") + ","
                + set("t-null", rule(""), R"("grmEvaluation": null, )") + ","
                + set("t-2", rule(""), R"("grmEvaluation": "2", )"))
        + "]");
    // Ten sets go in and six come out. "ignored" is on the list, "dead" has a failing fact in both
    // of its rules, once first and once last, "badwin" has text where a bool belongs, and "t-num"
    // has a number where the trigger text belongs. The survivors keep their file order, which the
    // indexes below rely on.
    EXPECT_EQ(ids(d), "empty,facts,live,t-3,t-null,t-2");
    const std::vector<GrmRuleSet>& sets = d.rules.at("p");
    EXPECT_TRUE(sets[0].alwaysHolds);
    EXPECT_TRUE(sets[0].rules.empty());
    // The first rule consisted of one fact that holds. With the fact removed nothing is left to
    // test, so the set becomes unconditional, just like the one with an empty rule.
    EXPECT_TRUE(sets[1].alwaysHolds);
    EXPECT_FALSE(sets[2].alwaysHolds);
    ASSERT_EQ(sets[2].rules.size(), 1u); // the rule with the failing fact is gone
    EXPECT_EQ(sets[2].rules[0].expressions.size(), 1u); // the fact is not kept
    EXPECT_EQ(sets[2].window->ruleId, "live");
    EXPECT_TRUE(sets[1].window->dontShowOption);
    EXPECT_FALSE(sets[2].window->dontShowOption);
    // An unknown trigger text such as "3" falls back to 0 rather than dropping the set, unlike a
    // trigger of the wrong type.
    EXPECT_EQ(sets[3].trigger, 0);
    EXPECT_EQ(sets[5].trigger, 2);
    EXPECT_TRUE(log_.contains("grmParseRuleSet: ")
        && log_.contains("json value grmEvaluation: Invalid type 2 expected String"));
    // The message numbers the kind of value it found: 2 for the number above, 3 for the text here.
    EXPECT_TRUE(log_.contains("json value dontShowOption: Invalid type 3 expected Bool"));
}

TEST_F(GrmParse, OperandsAndOperatorsAreBuiltAsTheirNamesSay)
{
    // The name opened here is what {instance} in a Conf key is replaced with, as the max_fps key
    // below shows.
    openConf("Pie64_2");
    const GrmRuleData d = parse("["
        + package("p",
            set("a",
                rule(expr("APPVERSIONCODE", "greaterthanequal", "5") + "," + expr("Fps", "Bogus", "60") + ","
                    + expr("CustomKeymappingExists", "Equal", "True") + ","
                    + expr("AppRunningCountAcrossInstances", "NotEqual", " 2") + ","
                    + expr("Conf", "Equal", "60", "kbo.instance.{instance}.max_fps") + ","
                    + expr("conf", "Equal", "en-US", R"({\"kbo.locale\": \"x\"})") + ","
                    + expr("Conf", "Equal", "true", "kbo.enable_adb_access"))))
        + "]");
    ASSERT_EQ(ids(d), "a");
    const GrmRule& r = d.rules.at("p")[0].rules.at(0);
    ASSERT_EQ(r.expressions.size(), 7u);
    EXPECT_TRUE(r.launchCount);
    EXPECT_NE(dynamic_cast<const GrmOperandAppVersionCode*>(r.expressions[0].left.get()), nullptr);
    EXPECT_EQ(r.expressions[0].op, GRM_OP_GREATER_THAN_EQUAL);
    // An unknown operator does not drop the expression. It is kept with GRM_OP_NONE, which no
    // comparison satisfies, so the rule can be loaded but cannot hold.
    EXPECT_EQ(r.expressions[1].op, GRM_OP_NONE);
    const auto* keymap = dynamic_cast<const GrmOperandBool*>(r.expressions[2].right.get());
    ASSERT_NE(keymap, nullptr);
    EXPECT_FALSE(keymap->getValue()); // "True" is not "true"
    const auto* count
        = dynamic_cast<const GrmOperandAppRunningCountAcrossInstances*>(r.expressions[3].left.get());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->count, 2);
    // The file said NotEqual, yet the operator is stored as Equal: for the launch count the
    // operator in the file has no effect. The count itself moves into the left operand, with the
    // blank in " 2" skipped.
    EXPECT_EQ(r.expressions[3].op, GRM_OP_EQUAL);
    // The operand class follows the type of the configuration property, not the look of the right
    // text: an integer, a string and a bool property give three different classes.
    const auto* fps = dynamic_cast<const GrmOperandConfI32*>(r.expressions[4].left.get());
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->key, "kbo.instance.Pie64_2.max_fps");
    const auto* locale = dynamic_cast<const GrmOperandConfString*>(r.expressions[5].left.get());
    ASSERT_NE(locale, nullptr);
    // When the context is a JSON object the key is its member name; the value "x" plays no part in
    // it.
    EXPECT_EQ(locale->key, "kbo.locale");
    EXPECT_NE(dynamic_cast<const GrmOperandConfBool*>(r.expressions[6].left.get()), nullptr);
}

// Nothing in a rule file stops the player: each of these fails its
// expression (and so drops its rule and set), logged.
TEST_F(GrmParse, ExpressionsTheStoreOrTheSemaphoreWouldRefuseAreDropped)
{
    openConf("Pie64_2");
    // The first row names Pie64 while the open instance is Pie64_2, so its property has no known
    // type. The launch counts are refused when negative, not a number or too large; 0 and 2 are
    // accepted in other tests.
    const struct {
        std::string expression;
        const char* logged;
    } cases[] = {
        { expr("Conf", "Equal", "1", "kbo.instance.Pie64.max_fps"),
            "Undefined expression type in Conf for GRM" },
        { expr("Conf", "Equal", "1", "kbo.instance.{instance}.locale"),
            "is not one the configuration store accepts" },
        { expr("Conf", "Equal", "1", "other.locale"), "is not one the configuration store accepts" },
        { expr("Conf", "Equal", "1", "kbo.no_such_property"), "Undefined expression type in Conf for GRM" },
        { expr("AppRunningCountAcrossInstances", "Equal", "-1"), "launch count -1 has incorrect format" },
        { expr("AppRunningCountAcrossInstances", "Equal", "two"), "launch count two has incorrect format" },
        { expr("AppRunningCountAcrossInstances", "Equal", "100000"),
            "launch count 100000 has incorrect format" },
        { expr("Gpu", "LikeRegex", "(unclosed"), "LikeRegex expression dropped" },
        { R"({"contextJson": "", "leftOperand": "Gpu", "operator": "Equal"})",
            "json value rightOperand: Not defined" },
        { R"({"contextJson": "", "leftOperand": 5, "rightOperand": "", "operator": "Equal"})",
            "json value leftOperand: Invalid type 2 expected String" },
    };
    for (const auto& c : cases) {
        // Cleared for each row so that a message left by an earlier one cannot satisfy the check.
        log_.clear();
        EXPECT_EQ(ids(parse("[" + package("p", set("x", rule(c.expression))) + "]")), "") << c.expression;
        EXPECT_TRUE(log_.contains(c.logged)) << c.expression;
    }
}

TEST_F(GrmParse, PackagesAndFilesOfTheWrongShape)
{
    const std::string ok = set("ok", rule(""));
    // The later element of a package wins when it has sets; a set element
    // that is not an object drops its whole package element.
    GrmRuleData d = parse("[" + package("p", set("first", rule(""))) + "," + package("p", ok) + ","
        + package("q", ok) + "," + package("q", set("none", rule(expr("Oem", "Equal", "x")))) + ","
        + package("r", ok + ", 7") + ", 3, " + R"({"pkgName": 1, "RuleSets": []})" + "]");
    EXPECT_EQ(ids(d), "ok");
    EXPECT_EQ(ids(d, "q"), "ok");
    EXPECT_EQ(ids(d, "r"), "");
    EXPECT_TRUE(log_.contains("Grm Requirements ruleSet object has incorrect format"));
    EXPECT_TRUE(log_.contains("Grm Requirements array has incorrect format"));
    // An object is a valid document root but not a valid requirements root, so the refusal comes
    // from grmParseRequirements and not from grmParseDocument.
    parse("{}", -1);
    EXPECT_TRUE(log_.contains("Grm Requirements has incorrect format"));
    EXPECT_EQ(grmParseRequirements(nullptr, nullptr), -1);

    GrmRuleData t;
    boost::json::value doc = grmParseDocument(R"(["en-US"])");
    // An array root is not an error for translations: the call succeeds and adds nothing.
    // Requirements of the wrong root shape return -1 instead.
    EXPECT_EQ(grmParseTranslations(&t, &doc), 0);
    EXPECT_TRUE(t.translations.empty());
    doc = grmParseDocument(R"({"en-US": {"a": "A"}, "de": {"a": 1}})");
    // One bad text in one language fails the whole call, although en-US before it was well formed.
    EXPECT_EQ(grmParseTranslations(&t, &doc), -1);
    EXPECT_TRUE(log_.contains("grmParseTranslations: ")
        && log_.contains("json value a: Invalid type 2 expected String"));
    doc = grmParseDocument(R"({"en-US": null})");
    EXPECT_EQ(grmParseTranslations(&t, &doc), -1);
    EXPECT_TRUE(log_.contains("json value en-US: Not defined"));
    doc = grmParseDocument(R"({"en-US": {"a": "A", "b": []}})");
    EXPECT_EQ(grmParseTranslations(&t, &doc), -1);
    EXPECT_TRUE(log_.contains("json value b: Invalid type 4 expected String"));
    doc = nullptr; // a file that did not parse
    EXPECT_EQ(grmParseTranslations(&t, &doc), -1);
    EXPECT_EQ(grmParseRequirements(&t, &doc), -1);
}

// A rule file's document: an array or object root, a leading byte-order
// mark skipped; anything else is no document.
TEST(GrmDocument, OnlyAnArrayOrObjectRootIsADocument)
{
    // The root must be an array or object with nothing but white space after it, so "[1] x" fails,
    // as does the trailing comma in "[1,]". Two of the three bytes of a byte-order mark are not
    // skipped and spoil the text.
    const struct {
        std::string text;
        bool document;
    } cases[] = {
        { "[]", true },
        { " {\"a\": [1, {\"b\": null}]} \n", true },
        { "\xEF\xBB\xBF[{\"pkgName\": \"p\"}]", true },
        { "", false },
        { "null", false },
        { "5", false },
        { "\"text\"", false },
        { "[1,]", false },
        { "[1] x", false },
        { "{\"a\": \"\xFF\"}", false }, // not UTF-8
        { "\xEF\xBB[]", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(!grmParseDocument(c.text).is_null(), c.document) << c.text;
    EXPECT_EQ(grmParseDocument("\xEF\xBB\xBF{\"a\": 1}"), (boost::json::object { { "a", 1 } }));
}

TEST_F(GrmParse, ButtonsTheirActionsAndDictionaries)
{
    const auto button = [](const std::string& actions) {
        // The button is built from a temporary value, so what is returned must not point into the
        // parsed JSON.
        return grmParseButton(boost::json::parse(
            R"({"buttonColor": "Blue", "buttonStringKey": "k", "actions": [)" + actions + "]}")
                                  .as_object());
    };
    const std::optional<GrmButton> b = button(R"({"actionType": "ContinueAnyway", "actionDictionary": {}},
        {"actionDictionary": {"url": "https://x", "n": 5, "z": null}},
        {"actionType": null, "actionDictionary": {}})");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->buttonColor, "Blue");
    ASSERT_EQ(b->actions.size(), 3u);
    EXPECT_EQ(b->actions[0].actionType, GRM_ACTION_CONTINUE_ANYWAY);
    // A missing or null actionType becomes GRM_ACTION_NONE and the action stays in the list; a
    // type that is present but not text refuses the button, as the first row below shows.
    EXPECT_EQ(b->actions[1].actionType, GRM_ACTION_NONE);
    EXPECT_EQ(b->actions[2].actionType, GRM_ACTION_NONE);
    // Every member is kept, a value that is not a string as empty text.
    EXPECT_EQ(b->actions[1].actionDictionary,
        (std::map<std::string, std::string> { { "n", "" }, { "url", "https://x" }, { "z", "" } }));

    // One bad action is enough to lose the whole button, rather than a button with fewer actions.
    const struct {
        std::string actions;
        const char* logged; // nullptr: nothing
    } bad[] = {
        { R"({"actionType": 3, "actionDictionary": {}})",
            "json value actionType: Invalid type 2 expected String" },
        { R"({"actionType": "ContinueAnyway"})", "json value actionDictionary: Not defined" },
        { R"({"actionDictionary": []})", "json value actionDictionary: Invalid type 4 expected Object" },
        { "7", nullptr },
    };
    for (const auto& c : bad) {
        log_.clear();
        EXPECT_FALSE(button(c.actions)) << c.actions;
        if (c.logged) {
            EXPECT_TRUE(log_.contains("grmParseButton: ") && log_.contains(c.logged)) << c.actions;
        }
    }
}

// ---- Evaluation --------------------------------------------------------------------------------

using GrmEvaluate = GrmEnv;

TEST_F(GrmEvaluate, TriggersOrderAndTheIgnoreList)
{
    ASSERT_EQ(grmLoadRules("["
                      + package("p",
                          set("install", rule(""), R"("grmEvaluation": "1", )") + ","
                              + set("both", rule(""), R"("grmEvaluation": "2", )") + ","
                              + set("launch", rule(""), R"("grmEvaluation": "0", )"))
                      + "]",
                  "{}"),
        0);
    // The first set in file order whose trigger fits wins. For "0" the install set is passed over
    // and "both" comes before "launch"; for "1" install is first. "01" is not read as 1, or it
    // would give install too.
    const struct {
        const char* trigger;
        const char* ruleId;
    } cases[] = { { "0", "both" }, { "1", "install" }, { "2", "both" }, { "01", "both" } };
    for (const auto& c : cases) {
        const auto w = grmEvaluate("p", c.trigger);
        ASSERT_TRUE(w) << c.trigger;
        EXPECT_EQ(w->ruleId, c.ruleId) << c.trigger;
    }
    EXPECT_FALSE(grmEvaluate("P", "0")); // package names are exact
    // A set put on the ignore list while the player runs is skipped from the
    // next request on; the next set can then hold.
    ASSERT_EQ(confSetInstanceList("grm_ignored_rules", { "both" }), 0);
    EXPECT_EQ(grmEvaluate("p", "0")->ruleId, "launch");
    // With "both" ignored no set with trigger 2 remains, and a request for 2 does not fall back to
    // the sets for 0 or 1.
    EXPECT_FALSE(grmEvaluate("p", "2"));
}

TEST_F(GrmEvaluate, LiveOperandsAreReadAtEachEvaluation)
{
    // Not in the installed-app cache: version -1, so LessThan holds.
    ASSERT_EQ(
        grmLoadRules("["
                + package("com.example.gone", set("old", rule(expr("AppVersionCode", "LessThan", "100"))))
                + "," + package("com.example.fps", set("fps", rule(expr("Fps", "GreaterThan", "60")))) + ","
                + package(
                    "com.example.keys", set("keys", rule(expr("CustomKeymappingExists", "Equal", "true"))))
                + ","
                + package("com.example.both",
                    set("both",
                        rule(expr("Fps", "GreaterThan", "60") + ","
                            + expr("CustomKeymappingExists", "Equal", "true"))))
                + "]",
            "{}"),
        0);
    EXPECT_TRUE(grmEvaluate("com.example.gone", "0"));
    // Exactly 60 is not greater than 60. Raising the value to 90 changes the answer without
    // loading the rules again, which shows the operand is read at evaluation.
    ASSERT_EQ(confSetInstanceI32("max_fps", 60), 0);
    EXPECT_FALSE(grmEvaluate("com.example.fps", "0"));
    ASSERT_EQ(confSetInstanceI32("max_fps", 90), 0);
    EXPECT_TRUE(grmEvaluate("com.example.fps", "0"));
    EXPECT_FALSE(grmEvaluate("com.example.keys", "0"));
    EXPECT_FALSE(grmEvaluate("com.example.both", "0")) << "a rule holds when all its expressions do";
    // The keymapping operand looks for a file named after the package in this folder, so creating
    // the .cfg is enough to turn it true.
    const std::filesystem::path keys = utlDataDir() / "Engine" / "UserData" / "DoduzOvozoz" / "UserFiles";
    std::filesystem::create_directories(keys);
    std::ofstream(keys / "com.example.keys.cfg") << "{}";
    EXPECT_TRUE(grmEvaluate("com.example.keys", "0"));
    std::ofstream(keys / "com.example.both.cfg") << "{}";
    // max_fps is still 90 from above, so the missing file was the one thing that kept this rule
    // from holding.
    EXPECT_TRUE(grmEvaluate("com.example.both", "0"));
}

TEST_F(GrmEvaluate, TheLaunchCountFlagFollowsTheRuleThatHeld)
{
    // Count 0: never a free unit, so the launch-count rule holds when reached.
    const std::string count = expr("AppRunningCountAcrossInstances", "Equal", "0");
    const std::string fps = expr("Fps", "GreaterThan", "60");
    ASSERT_EQ(
        grmLoadRules("[" + package("com.example.flag", set("s", rule(fps) + "," + rule(count))) + ","
                + package("com.example.unreached", set("first", rule(fps)) + "," + set("s2", rule(count)))
                + "]",
            "{}"),
        0);
    // At 30 the first rule fails and evaluation goes on to the launch-count rule, the rules of a
    // set being alternatives. At 90 the first rule holds, and the flag must be written back to
    // false instead of keeping its earlier value.
    ASSERT_EQ(confSetInstanceI32("max_fps", 30), 0);
    auto w = grmEvaluate("com.example.flag", "0");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->launchCountMatch);
    ASSERT_EQ(confSetInstanceI32("max_fps", 90), 0);
    w = grmEvaluate("com.example.flag", "0");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->launchCountMatch); // held through the first rule this time

    // A launch-count expression evaluation never reaches leaves no trace.
    EXPECT_EQ(grmEvaluate("com.example.unreached", "0")->ruleId, "first");
    EXPECT_FALSE(grmIsPackageSemaphoreHeld("com.example.unreached"));
}

// A bool property holding other text is no reason to stop: the expression
// does not hold, logged.
TEST_F(GrmEvaluate, ABoolPropertyHoldingOtherTextDoesNotHold)
{
    ASSERT_EQ(
        grmLoadRules("["
                + package("p", set("adb", rule(expr("Conf", "NotEqual", "true", "kbo.enable_adb_access"))))
                + "]",
            "{}"),
        0);
    // Goes through the untyped setter to place text that a bool property would not normally hold.
    ASSERT_EQ(confSetStringInternal("kbo.enable_adb_access", ConfPropType::None, "yes"), 0);
    // The operator is NotEqual, so treating "yes" as false, or comparing it as text, would make
    // the rule hold. The value has to fail the expression whatever the operator; the real false
    // stored below then holds.
    EXPECT_FALSE(grmEvaluate("p", "0"));
    EXPECT_TRUE(log_.contains("Conf kbo.enable_adb_access holds yes, not a bool"));
    ASSERT_EQ(confSetBool("kbo.enable_adb_access", false), 0);
    EXPECT_TRUE(grmEvaluate("p", "0"));
}

} // namespace
