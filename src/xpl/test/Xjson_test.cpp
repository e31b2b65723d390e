/*
 * Tests a JSON layer built on Boost.JSON: its printers, three families of member readers, file
 * reading and writing, and the treatment of a leading byte-order mark. Tables of cases pair an
 * input with the exact text, error or log line expected, and small helpers turn a printed value or
 * a thrown exception into a string to compare. The fixtures hold a log capture and, for file
 * tests, a folder; loops that check log lines clear the capture before the next case, so the
 * counts belong to one call. File tests also compare the whole folder listing, which exposes
 * leftover temporary files.
 */
#include "xpl/Xjson.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xreg.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Uses the printer's default indent, so the result ends with a new line; a caller that passes a
// non-empty indent gets none.
std::string pretty(const json::value& v)
{
    // A fresh stream for the call keeps format flags and precision at their defaults.
    std::ostringstream out;
    xjsonPrettyPrint(v, out);
    return out.str();
}

// How a call ended: "ok", the library error's kind and text, or our own.
std::string outcome(const std::function<void()>& call)
{
    // The parse error comes first with its text because callers compare both. An out_of_range is
    // reduced to its kind, since its text is not part of what the getters are held to. Whatever
    // else is thrown, an XjsonFileError included, ends as "other" and so fails a comparison
    // instead of ending the test.
    try {
        call();
    } catch (const XjsonParseError& e) {
        return std::string("XjsonParseError: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (...) {
        return "other";
    }
    return "ok";
}

// ---- Pretty printer ----

TEST(XjsonPrint, PrettyLayoutByteForByte)
{
    // The kind of a number comes from its spelling in the input: json::parse makes 3.0 a double, 0
    // an int64 and 18446744073709551615 a uint64. That is why "3.0" and "5" can be expected to
    // print differently although both are whole.
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        // The seven lines of a member a = 1 and a member b = [true, 2.5].
        { R"({"a":1,"b":[true,2.5]})",
            "{\n"
            "    \"a\" : 1,\n"
            "    \"b\" : [\n"
            "        true,\n"
            "        2.5\n"
            "    ]\n"
            "}\n" },
        // Empty containers keep an empty line between their brackets, at any depth.
        { "[]", "[\n\n]\n" },
        { "{}", "{\n\n}\n" },
        { R"({"e":{},"f":[[]]})",
            "{\n"
            "    \"e\" : {\n"
            "\n"
            "    },\n"
            "    \"f\" : [\n"
            "        [\n"
            "\n"
            "        ]\n"
            "    ]\n"
            "}\n" },
        // Objects inside arrays start on the element's own indent.
        { R"([{"k":null},false])",
            "[\n"
            "    {\n"
            "        \"k\" : null\n"
            "    },\n"
            "    false\n"
            "]\n" },
        // Integers plainly, int64 and uint64 limits included.
        { "[-9223372036854775808,18446744073709551615,0]",
            "[\n    -9223372036854775808,\n    18446744073709551615,\n    0\n]\n" },
        // Whole doubles in fixed notation with one decimal, others with 10
        // significant digits in the general format. A value whose 10 digits
        // are whole is written as that whole value (2.0000000001 as 2.0,
        // 12345678901.5 as 12345678900.0: never an integer); whole values
        // from 1e15 on in the 10-digit general form.
        { "[3.0,-0.0,1e20,-0.5,0.1,1e-7,12345678901.5,0.30000000000000004,2.0000000001]",
            "[\n    3.0,\n    -0.0,\n    1e+20,\n    -0.5,\n    0.1,\n    1e-07,\n"
            "    12345678900.0,\n    0.3,\n    2.0\n]\n" },
        // Strings and keys in the library's escaping; UTF-8 passes through.
        { R"({"k\"ey":"q\"b\\n\n\t\u0001\u00e9"})",
            "{\n    \"k\\\"ey\" : \"q\\\"b\\\\n\\n\\t\\u0001\xc3\xa9\"\n}\n" },
        // A scalar at the top level still ends the text with a new line.
        { "5", "5\n" },
        { "\"x\"", "\"x\"\n" },
        { "true", "true\n" },
    };
    // The input is streamed into the failure message because the cases have no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(pretty(json::parse(c.input)), c.expected) << c.input;
}

TEST(XjsonPrint, StringsEscapedAsTheLibraryDoes)
{
    // Every byte value, alone and inside text, as a value and as a key: the
    // printer's escaping must match the library's serializer byte for byte.
    for (int c = 0; c < 256; ++c) {
        // The string is built with an explicit length of 1, since byte 0 would end a C string and
        // leave the text empty. The longer text puts the byte between plain characters and ends in
        // a two-byte UTF-8 character, so copying must resume correctly after an escape.
        for (const std::string& text : { std::string(1, static_cast<char>(c)),
                 "ab" + std::string(1, static_cast<char>(c)) + "cd\xc3\xa9" }) {
            // The string_view carries the length, so a zero byte inside the text reaches the
            // serializer too.
            const std::string quoted = json::serialize(json::string_view(text));
            EXPECT_EQ(pretty(json::value(json::string(text))), quoted + "\n") << "byte " << c;
            EXPECT_EQ(pretty(json::object { { text, 1 } }), "{\n    " + quoted + " : 1\n}\n") << "byte " << c;
        }
    }
}

// 0.1f widened to double is 0.10000000149..., whose first ten significant digits round to
// 0.1000000015. The printer works on the double and does not shorten the text to the float's own
// 0.1.
TEST(XjsonPrint, DoubleDetails)
{
    // A float read back as double: 0.1f prints as its 10 significant digits.
    EXPECT_EQ(pretty(json::value(static_cast<double>(0.1f))), "0.1000000015\n");

    // Non-finite values are written so that the file still parses.
    const std::string text = pretty(json::array { INFINITY, -INFINITY, NAN });
    // JSON has no word for infinity, but 1e99999 is a valid number beyond the range of a double,
    // and the parser turns it into infinity. NaN has no such spelling, so it becomes null and does
    // not come back as a number.
    EXPECT_EQ(text, "[\n    1e99999,\n    -1e99999,\n    null\n]\n");
    const json::value back = json::parse(text);
    EXPECT_EQ(back.at(0).as_double(), INFINITY);
    EXPECT_EQ(back.at(1).as_double(), -INFINITY);
    EXPECT_TRUE(back.at(2).is_null());
}

// What is written reads back as a double that writes the same text: a file
// written, read and written again does not change. The parser misreads the
// long fixed form of huge whole values (-1e307 came back 1e291 off) and takes
// a text without "." or exponent ("100" from 99.99999999999) as an integer.
TEST(XjsonPrint, WrittenDoublesReadBackToTheSameText)
{
    // The rows sit at the edges of the format choice. 999999999999999.0 is whole and below 1e15,
    // so its 15 digits are all kept, while 1e15 takes the general form. 0.99999999999 has eleven
    // nines, rounds to 1 at ten digits and gets ".0". 5e-324 is the smallest positive double, and
    // 12.345678901234 rounds to 12.34567890, whose last zero is dropped.
    const std::pair<double, const char*> cases[] = {
        { 1e308, "1e+308" },
        { -1e307, "-1e+307" },
        { 2.6317500308555149e+248, "2.631750031e+248" },
        { 1e15, "1e+15" },
        { 999999999999999.0, "999999999999999.0" },
        { 99.99999999999, "100.0" },
        { 0.99999999999, "1.0" },
        { -12345678901.5, "-12345678900.0" },
        { 5e-324, "4.940656458e-324" },
        { 12.345678901234, "12.3456789" },
    };
    // Ten digits do not identify a double, so the value read back may differ from the original;
    // 12.345678901234 returns as 12.3456789. What must hold is that the kind stays double and the
    // second text equals the first.
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        const std::string first = xjsonPrettyString(json::value(value));
        EXPECT_EQ(first, std::string(text) + "\n");
        const json::value back = json::parse(first);
        ASSERT_TRUE(back.is_double());
        EXPECT_EQ(xjsonPrettyString(back), first);
    }
    // Any double: bit patterns of every exponent.
    uint64_t bits = 0x9E3779B97F4A7C15ULL;
    // The three shifts are a xorshift step. From the fixed non-zero start it gives the same
    // sequence in each run and does not reach zero, so a failure can be repeated.
    for (int i = 0; i < 200000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double value;
        // Copying the bytes reinterprets the pattern as a double without breaking the aliasing
        // rules, as a pointer cast would.
        std::memcpy(&value, &bits, sizeof value);
        // Patterns with all exponent bits set are infinities or NaN. NaN is written as null, which
        // would fail the is_double check below.
        if (!std::isfinite(value))
            continue;
        const std::string first = xjsonPrettyString(json::value(value));
        const json::value back = json::parse(first);
        ASSERT_TRUE(back.is_double()) << first;
        // ASSERT rather than EXPECT stops at the first bad value; otherwise a broken format could
        // report up to 200000 failures.
        ASSERT_EQ(xjsonPrettyString(back), first) << value;
    }
}

// The opening bracket gets no indent, as the caller has already placed it; only later lines do.
// With two starting spaces the element is indented 2 + 4 = 6 and the closing bracket 2.
TEST(XjsonPrint, GivenIndentAndStreamState)
{
    // A non-empty starting indent: nested levels grow from it, no final new line.
    std::ostringstream out;
    xjsonPrettyPrint(json::parse("[1]"), out, "  ");
    EXPECT_EQ(out.str(), "[\n      1\n  ]");

    // The caller's stream settings do not change the layout.
    std::ostringstream fixed;
    // If the printer sent doubles through the stream's own formatting, these settings would turn
    // 0.25 into 0.250 and 4.0 into 4.000.
    fixed << std::fixed;
    fixed.precision(3);
    xjsonPrettyPrint(json::parse("[0.25,4.0]"), fixed);
    EXPECT_EQ(fixed.str(), "[\n    0.25,\n    4.0\n]\n");
}

// The one-line form keeps the " : " after a key but puts nothing after a comma. Unlike the
// indented form, it writes empty containers as {} and [] and adds no new line at the end. Numbers
// still follow the same rule: 3.0 keeps its decimal.
TEST(XjsonPrint, OneLine)
{
    std::ostringstream out;
    xjsonPrint(json::parse(R"({"a":1,"b":[true,2.5,{},[]],"c":"x\"","d":3.0})"), out);
    EXPECT_EQ(out.str(), R"({"a" : 1,"b" : [true,2.5,{},[]],"c" : "x\"","d" : 3.0})");
}

TEST(XjsonPrint, LargeValuesAcrossBufferBoundaries)
{
    // Far more text than one output buffer: nothing lost or doubled where
    // the printer moves on to a new buffer, whichever output is used.
    json::array arr;
    // The expected text is assembled by hand, not by another printer, so an error shared by the
    // three outputs below would still show.
    std::string expected = "[\n";
    for (int i = 0; i < 40000; ++i) {
        arr.emplace_back(i);
        // The separator belongs to the element after it: the first gets only the indent, later
        // ones ",\n" and the indent. So no comma has to be removed at the end. For the 40000
        // numbers the whole text comes to 428893 bytes.
        expected += (i ? ",\n    " : "    ") + std::to_string(i);
    }
    expected += "\n]\n";
    const json::value v = std::move(arr);
    EXPECT_EQ(pretty(v), expected);
    // The string, stream and file outputs must agree byte for byte; a change to how one of them
    // takes its buffers is caught here.
    EXPECT_EQ(xjsonPrettyString(v), expected);
    const fs::path p = kboTestMakeDir("xjson-large") / "large.json";
    xjsonWriteToFile(v, p.string());
    EXPECT_EQ(kboTestReadFile(p), expected);
}

// Equality is on values, so the numbers were picked to survive ten digits: 0.25 is exact, and -3
// stays an int64. A double that needs more digits would not compare equal after the trip.
TEST(XjsonPrint, RoundTrip)
{
    const json::value v
        = json::parse(R"({"name":"pad","keys":[{"x":0.25,"y":-3,"on":true}],"tags":{},"n":null})");
    EXPECT_EQ(json::parse(pretty(v)), v);
    EXPECT_EQ(xjsonPrettyString(v), pretty(v));
}

// ---- Typed getters ----

class XjsonGet : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test starts with its own capture and
    // lines from an earlier test do not count.
    XplTestLog log;
    // The members cover the kinds and the edges between them: "big" is 2^32 + 1, "u" is the
    // largest uint64 and does not fit an int64, "d" is whole but a double, and "z" has a zero byte
    // inside. "n" is present but null, which the getters treat as a wrong kind and not as missing.
    const json::value doc = json::parse(R"({
        "b": true, "i": 5, "big": 4294967297, "neg": -7, "d": 5.0, "f": 2.5,
        "u": 18446744073709551615, "s": "text", "z": "ab\u0000cd", "n": null,
        "arr": [1, 2.5], "sarr": ["x", "y"], "mixed": [1, "x"],
        "map": {"k": "v", "l": "w"}, "badmap": {"k": 1}
    })");
    // An array has no members to look up, so a getter must refuse it even when it was given a
    // default.
    const json::value notObject = json::parse("[1]");
};

// A getter without a default requires the member; with one, the default stands in for a missing
// member only. The integer getters differ on size: xjsonGetInt keeps the low 32 bits, while
// xjsonGetInt64 returns the number whole.
TEST_F(XjsonGet, ValuesAndDefaults)
{
    EXPECT_TRUE(xjsonGetBool(doc, "b"));
    EXPECT_FALSE(xjsonGetBool(doc, "missing", false));
    EXPECT_TRUE(xjsonGetBool(doc, "missing", true));

    EXPECT_EQ(xjsonGetInt(doc, "i"), 5);
    EXPECT_EQ(xjsonGetInt(doc, "big"), 1); // low 32 bits of 2^32 + 1
    EXPECT_EQ(xjsonGetInt(doc, "neg", 0), -7);
    EXPECT_EQ(xjsonGetInt(doc, "missing", 9), 9);

    EXPECT_EQ(xjsonGetInt64(doc, "big"), 4294967297);
    EXPECT_EQ(xjsonGetInt64(doc, "missing", -1), -1);
    EXPECT_EQ(xjsonGetInt64(json::value { { "small", 7u } }, "small", 0), 7); // uint64 in range

    EXPECT_EQ(xjsonGetDouble(doc, "i"), 5.0);
    EXPECT_EQ(xjsonGetDouble(doc, "f"), 2.5);
    // 2^64 - 1 has no exact double; the getter's conversion and the literal both round to 2^64, so
    // they compare equal.
    EXPECT_EQ(xjsonGetDouble(doc, "u"), 18446744073709551615.0);
    EXPECT_EQ(xjsonGetDouble(doc, "missing", 1.5), 1.5);

    EXPECT_EQ(xjsonGetString(doc, "s"), "text");
    EXPECT_EQ(xjsonGetString(doc, "z"), "ab"); // up to the first zero
    EXPECT_EQ(xjsonGetString(doc, "missing", "dflt"), "dflt");
    EXPECT_EQ(xjsonGetStringOrDefault(doc, "s", "dflt"), "text");
    // Here the two string getters part: with a member of the wrong kind this one returns the
    // default, while xjsonGetString throws even when given a default.
    EXPECT_EQ(xjsonGetStringOrDefault(doc, "i", "dflt"), "dflt");
    EXPECT_EQ(xjsonGetStringOrDefault(doc, "missing", "dflt"), "dflt");

    EXPECT_EQ(xjsonGetDoubleVector(doc, "arr"), (std::vector<double> { 1.0, 2.5 }));
    EXPECT_EQ(xjsonGetDoubleVector(doc, "missing", { 4.0 }), (std::vector<double> { 4.0 }));
    EXPECT_EQ(xjsonGetFloatVector(doc, "arr", {}), (std::vector<float> { 1.0f, 2.5f }));
    EXPECT_EQ(xjsonGetFloatVector(doc, "missing", { 3.0f }), (std::vector<float> { 3.0f }));
    EXPECT_EQ(xjsonGetStringVector(doc, "sarr"), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(xjsonGetStringVector(doc, "missing", { "q" }), (std::vector<std::string> { "q" }));
    EXPECT_EQ(
        xjsonGetStringMap(doc, "map"), (std::map<std::string, std::string> { { "k", "v" }, { "l", "w" } }));
    EXPECT_EQ(xjsonGetStringMap(doc, "missing", { { "a", "b" } }),
        (std::map<std::string, std::string> { { "a", "b" } }));

    // Falling back to a default is normal use and must leave no line in the log.
    EXPECT_TRUE(log.lines().empty());
}

// Three failures are kept apart. A wrong kind and a document that is not an object throw
// invalid_argument, with or without a default; a missing member throws out_of_range only in the
// form without a default. Callers that catch one of these depend on the split. A whole double such
// as 5.0 is not accepted as an integer.
TEST_F(XjsonGet, WrongKindsMissingMembersAndNonObjects)
{
    const struct {
        const char* what;
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        { "bool of number", [&] { xjsonGetBool(doc, "i"); }, "invalid_argument: bool required" },
        { "bool of null, default form", [&] { xjsonGetBool(doc, "n", true); },
            "invalid_argument: bool required" },
        { "int of double 5.0", [&] { xjsonGetInt(doc, "d"); }, "invalid_argument: not an int64" },
        { "int of uint64", [&] { xjsonGetInt(doc, "u", 0); }, "invalid_argument: not an int64" },
        { "int64 above the signed range", [&] { xjsonGetInt64(doc, "u", 0); },
            "invalid_argument: not an int64" },
        { "int64 of double", [&] { xjsonGetInt64(doc, "f", 0); }, "invalid_argument: not an int64" },
        { "int64 of string", [&] { xjsonGetInt64(doc, "s", 0); }, "invalid_argument: not an int64" },
        { "string of number", [&] { xjsonGetString(doc, "i", "x"); }, "invalid_argument: not a string" },
        { "double vector of string", [&] { xjsonGetDoubleVector(doc, "s"); },
            "invalid_argument: array required" },
        { "string vector of numbers", [&] { xjsonGetStringVector(doc, "arr"); },
            "invalid_argument: not a string" },
        { "string vector of string", [&] { xjsonGetStringVector(doc, "s", {}); },
            "invalid_argument: array required" },
        { "string map of array", [&] { xjsonGetStringMap(doc, "sarr"); }, "invalid_argument: not an object" },
        { "string map with a number", [&] { xjsonGetStringMap(doc, "badmap", {}); },
            "invalid_argument: not a string" },
        { "float vector of object", [&] { xjsonGetFloatVector(doc, "map", {}); },
            "invalid_argument: array required" },

        { "required bool missing", [&] { xjsonGetBool(doc, "missing"); }, "out_of_range" },
        { "required int missing", [&] { xjsonGetInt(doc, "missing"); }, "out_of_range" },
        { "required double missing", [&] { xjsonGetDouble(doc, "missing"); }, "out_of_range" },
        { "required string missing", [&] { xjsonGetString(doc, "missing"); }, "out_of_range" },
        { "required vector missing", [&] { xjsonGetStringVector(doc, "missing"); }, "out_of_range" },

        { "default bool, not an object", [&] { xjsonGetBool(notObject, "b", true); },
            "invalid_argument: not an object" },
        { "default int64, not an object", [&] { xjsonGetInt64(notObject, "i", 0); },
            "invalid_argument: not an object" },
        { "default double, not an object", [&] { xjsonGetDouble(notObject, "d", 0.0); },
            "invalid_argument: not an object" },
        { "default string, not an object", [&] { xjsonGetString(notObject, "s", ""); },
            "invalid_argument: not an object" },
        { "string-or-default, not an object", [&] { xjsonGetStringOrDefault(notObject, "s", ""); },
            "invalid_argument: not an object" },
        { "float vector, not an object", [&] { xjsonGetFloatVector(notObject, "v", {}); },
            "invalid_argument: not an object" },
        { "string map, not an object", [&] { xjsonGetStringMap(notObject, "m", {}); },
            "invalid_argument: not an object" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.call), c.expected) << c.what;
    // Only the double and float getters log.
    EXPECT_TRUE(log.lines().empty());
}

// The number getters report a bad kind through the log: first a line naming the member, then an
// "EXCEPTION: " line naming the getter. For the vector getters the index is the member's name, not
// the position of the bad element, so [1, "x"] in "mixed" reports "mixed".
TEST_F(XjsonGet, NumberGettersLogThenThrowParseError)
{
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
        const char* getter;
    } cases[] = {
        { "double of string", [&] { xjsonGetDouble(doc, "s"); }, "Illegal type for a double value. index = s",
            "xjsonGetDouble" },
        { "double of bool, default form", [&] { xjsonGetDouble(doc, "b", 1.0); },
            "Illegal type for a double value. index = b", "xjsonGetDouble" },
        { "double of null", [&] { xjsonGetDouble(doc, "n", 1.0); },
            "Illegal type for a double value. index = n", "xjsonGetDouble" },
        { "double vector with a string", [&] { xjsonGetDoubleVector(doc, "mixed"); },
            "Illegal type for a double value. index = mixed", "xjsonGetDoubleVector" },
        { "float vector with a string", [&] { xjsonGetFloatVector(doc, "mixed", {}); },
            "Illegal type for a float value. index = mixed", "xjsonGetFloatVector" },
    };
    for (const auto& c : cases) {
        // Without this, the lines of the previous case would be counted again and the size check
        // would fail from the second case on.
        log.clear();
        // The text repeats the class name because outcome() puts the kind in front of what(), and
        // what() is only the class's default text. The member's name is found in the log alone.
        EXPECT_EQ(outcome(c.call), "XjsonParseError: XjsonParseError") << c.what;
        const auto lines = log.lines();
        // ASSERT, since the lines below index both entries and would read past the end of a
        // shorter list.
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[0].text, c.message);
        EXPECT_EQ(lines[0].level, XLOG_LEVEL_E);
        EXPECT_EQ(lines[0].module, XLOG_MOD_XJSON);
        EXPECT_EQ(lines[1].text.rfind("EXCEPTION: ", 0), 0u) << lines[1].text;
        // The leading space and the "()" pin the whole name: " xjsonGetDouble()" does not match
        // inside "xjsonGetDoubleVector()".
        EXPECT_NE(lines[1].text.find(std::string(" ") + c.getter + "()"), std::string::npos) << lines[1].text;
        EXPECT_EQ(lines[1].level, XLOG_LEVEL_E);
    }
}

// The base classes are part of the contract: a handler for std::runtime_error also receives these
// errors. The two derived types carry their own name as text when built without arguments.
TEST(XjsonException, Hierarchy)
{
    // Callers catch every JSON error as XjsonException, or as Xexception.
    EXPECT_THROW(throw XjsonParseError(), XjsonException);
    EXPECT_THROW(throw XjsonFileError(), Xexception);
    EXPECT_THROW(throw XjsonFileError(), std::runtime_error);
    EXPECT_STREQ(XjsonFileError().what(), "XjsonFileError");
    EXPECT_STREQ(XjsonParseError().what(), "XjsonParseError");
    EXPECT_STREQ(XjsonException("detail").what(), "detail");
}

// ---- Named readers ----

TEST(XjsonMember, IntegersAreCheckedAgainstTheirRangeAndErrorsNameTheMember)
{
    // The limits come in pairs one apart: 2147483647 fits and 2147483648 does not, -2147483648
    // fits and -2147483649 does not. "wrap" would become 1 if only its low 32 bits were kept, so
    // it shows whether the range is really checked.
    const json::object o = json::parse(R"({"lo":-2147483648,"hi":2147483647,"over":2147483648,
        "under":-2147483649,"wrap":4294967297,"huge":18446744073709551615,"fraction":2.0,"text":"1",
        "s":"a\u0000b","b":true,"a":[],"o":{}})")
                               .as_object();
    EXPECT_EQ(xjsonMemberInt32(o, "lo"), INT32_MIN);
    EXPECT_EQ(xjsonMemberInt32(o, "hi"), INT32_MAX);
    EXPECT_EQ(xjsonMemberInt32(o, "gone", 7), 7);
    EXPECT_EQ(xjsonMemberInt64(o, "wrap"), 4294967297);
    // The length is given so that the expected string holds all three bytes. This reader keeps
    // text behind a zero byte, where xjsonGetString stops at it.
    EXPECT_EQ(xjsonMemberString(o, "s"), std::string("a\0b", 3));
    EXPECT_EQ(xjsonMemberString(o, "gone", "d"), "d");
    EXPECT_TRUE(xjsonMemberBool(o, "b"));
    EXPECT_FALSE(xjsonMemberBool(o, "gone", false));
    EXPECT_TRUE(xjsonMemberArray(o, "a").empty());
    EXPECT_TRUE(xjsonMemberObject(o, "o").empty());

    // The prefix records which exception type arrived, because "range" also covers a missing
    // member: reading "gone" gives out_of_range with the text "gone: missing". The two types are
    // siblings, so the order of the handlers does not matter.
    const auto what = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const std::out_of_range& e) {
            return std::string("range ") + e.what();
        } catch (const std::invalid_argument& e) {
            return std::string("kind ") + e.what();
        }
        return "no error";
    };
    // A default does not hide a bad member: "fraction" is 2.0 and "b" is a bool, and both still
    // throw although a default was passed. The last row checks a bare value, with the name for the
    // message supplied by the caller.
    const struct {
        std::function<void()> read;
        const char* error;
    } cases[] = {
        { [&] { xjsonMemberInt32(o, "over"); }, "range over: out of the 32-bit range" },
        { [&] { xjsonMemberInt32(o, "under"); }, "range under: out of the 32-bit range" },
        { [&] { xjsonMemberInt32(o, "wrap"); }, "range wrap: out of the 32-bit range" },
        { [&] { xjsonMemberInt64(o, "huge"); }, "range huge: out of the 64-bit range" },
        { [&] { xjsonMemberInt32(o, "fraction", 0); }, "kind fraction: not an integer" },
        { [&] { xjsonMemberInt32(o, "text"); }, "kind text: not an integer" },
        { [&] { xjsonMemberInt32(o, "gone"); }, "range gone: missing" },
        { [&] { xjsonMemberString(o, "b", ""); }, "kind b: not a string" },
        { [&] { xjsonMemberBool(o, "s"); }, "kind s: bool required" },
        { [&] { xjsonMemberArray(o, "o"); }, "kind o: array required" },
        { [&] { xjsonMemberObject(o, "a"); }, "kind a: object required" },
        { [&] { xjsonAsObject(json::value(1), "item"); }, "kind item: object required" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(what(c.read), c.error);
}

// ---- Checked readers ----

class XjsonRead : public testing::Test {
protected:
    XplTestLog log;
    // Stands for the calling code's position. The function name and the number 42 open the
    // expected lines and the module becomes the line's tag; the file name does not appear in those
    // lines.
    const XjsonWhere where { XLOG_MOD_PLR, "plrOnCaCodeReceived", 42, __FILE__ };
};

// These readers return a result instead of throwing. A missing or null member is "Not defined"
// when required, and silently accepted when optional. A wrong kind is logged and refused even for
// an optional member. Object and array readers return a pointer that is null on failure.
TEST_F(XjsonRead, NotDefinedAndInvalidTypeLines)
{
    const json::object obj
        = json::parse(R"({"s":"v","b":true,"i":5,"d":2.5,"n":null,"a":[],"o":{}})").as_object();
    std::string s = "unchanged";
    bool b = false;
    double d = 0;
    int64_t i = 0;

    // The number in "Invalid type" is the kind found: 1 bool, 2 number, 3 string, 4 array, 5
    // object. Integers and doubles share 2, so reading 2.5 as an int64 says "Invalid type 2
    // expected Int". An int is accepted where a double is asked for, not the other way round.
    const struct {
        const char* what;
        std::function<bool()> read;
        const char* line; // nullptr: no line expected
        bool ok;
    } cases[] = {
        { "string present", [&] { return xjsonReadString(obj, "s", s, where); }, nullptr, true },
        { "string missing", [&] { return xjsonReadString(obj, "p_code", s, where); },
            "plrOnCaCodeReceived: 42: json value p_code: Not defined", false },
        { "string null", [&] { return xjsonReadString(obj, "n", s, where); },
            "plrOnCaCodeReceived: 42: json value n: Not defined", false },
        { "string of number", [&] { return xjsonReadString(obj, "i", s, where); },
            "plrOnCaCodeReceived: 42: json value i: Invalid type 2 expected String", false },
        { "string of bool", [&] { return xjsonReadString(obj, "b", s, where); },
            "plrOnCaCodeReceived: 42: json value b: Invalid type 1 expected String", false },
        { "string of array", [&] { return xjsonReadString(obj, "a", s, where); },
            "plrOnCaCodeReceived: 42: json value a: Invalid type 4 expected String", false },
        { "string of object", [&] { return xjsonReadString(obj, "o", s, where); },
            "plrOnCaCodeReceived: 42: json value o: Invalid type 5 expected String", false },
        { "optional string missing", [&] { return xjsonReadString(obj, "x", s, where, XjsonNeed::Optional); },
            nullptr, true },
        { "optional string null", [&] { return xjsonReadString(obj, "n", s, where, XjsonNeed::Optional); },
            nullptr, true },
        { "optional string of number",
            [&] { return xjsonReadString(obj, "d", s, where, XjsonNeed::Optional); },
            "plrOnCaCodeReceived: 42: json value d: Invalid type 2 expected String", false },
        { "bool present", [&] { return xjsonReadBool(obj, "b", b, where); }, nullptr, true },
        { "bool of string", [&] { return xjsonReadBool(obj, "s", b, where); },
            "plrOnCaCodeReceived: 42: json value s: Invalid type 3 expected Bool", false },
        { "bool missing", [&] { return xjsonReadBool(obj, "success", b, where); },
            "plrOnCaCodeReceived: 42: json value success: Not defined", false },
        { "double of int", [&] { return xjsonReadDouble(obj, "i", d, where); }, nullptr, true },
        { "double of string", [&] { return xjsonReadDouble(obj, "s", d, where); },
            "plrOnCaCodeReceived: 42: json value s: Invalid type 3 expected Double", false },
        { "int64 of int", [&] { return xjsonReadInt64(obj, "i", i, where); }, nullptr, true },
        { "int64 of double", [&] { return xjsonReadInt64(obj, "d", i, where); },
            "plrOnCaCodeReceived: 42: json value d: Invalid type 2 expected Int", false },
        { "object present", [&] { return xjsonReadObject(obj, "o", where) != nullptr; }, nullptr, true },
        { "object of string", [&] { return xjsonReadObject(obj, "s", where) != nullptr; },
            "plrOnCaCodeReceived: 42: json value s: Invalid type 3 expected Object", false },
        { "object missing", [&] { return xjsonReadObject(obj, "properties", where) != nullptr; },
            "plrOnCaCodeReceived: 42: json value properties: Not defined", false },
        { "array present", [&] { return xjsonReadArray(obj, "a", where) != nullptr; }, nullptr, true },
        { "array of object", [&] { return xjsonReadArray(obj, "o", where) != nullptr; },
            "plrOnCaCodeReceived: 42: json value o: Invalid type 5 expected Array", false },
    };
    // The rows run in order and share the four output variables, so a later failing read that
    // wrote to its output would spoil the values checked after the loop.
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.read(), c.ok) << c.what;
        const auto lines = log.lines();
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.what;
            // A case without a line must leave the log empty; there is nothing to index, so the
            // checks below are passed over.
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].text, c.line);
        EXPECT_EQ(lines[0].level, XLOG_LEVEL_E);
        EXPECT_EQ(lines[0].module, XLOG_MOD_PLR); // the caller's tag, not "XJSON"
    }
    // Values read by the successful cases; the failures left theirs alone.
    EXPECT_EQ(s, "v");
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(i, 5);
    // With no value to look at, the number is 128, which lies outside the 1 to 5 seen for the
    // kinds above.
    EXPECT_EQ(xjsonTypeNumber(nullptr), 128);
}

// A failed read costs one record and one log line, and the loop goes on. Of five records, the
// first and last are kept; the number 5 is a wrong type, and the empty record and the null are
// both not defined, which makes three lines.
TEST_F(XjsonRead, BadItemsAreSkipped)
{
    // A reader of records that skips any record with a bad field.
    const json::array records
        = json::parse(R"([{"name":"a"},{"name":5},{},{"name":null},{"name":"b"}])").as_array();
    std::vector<std::string> names;
    for (const json::value& r : records) {
        // Declared inside the loop, so a record starts with an empty name and cannot inherit the
        // one before it.
        std::string name;
        if (xjsonReadString(r.as_object(), "name", name, XJSON_HERE(XLOG_MOD_APPC)))
            names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "a", "b" }));
    const auto texts = log.texts(XLOG_MOD_APPC);
    ASSERT_EQ(texts.size(), 3u);
    // XJSON_HERE names the calling function and its line.
    const std::string head = std::string(__func__) + ": ";
    // Only the function name is compared, not the number behind it, so edits that move the call do
    // not break the test.
    EXPECT_EQ(texts[0].rfind(head, 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find(": json value name: Invalid type 2 expected String"), std::string::npos);
    EXPECT_NE(texts[1].find(": json value name: Not defined"), std::string::npos);
    EXPECT_NE(texts[2].find(": json value name: Not defined"), std::string::npos);
}

// ---- Files ----

class XjsonFile : public testing::Test {
protected:
    XplTestLog log;
    fs::path dir = kboTestMakeDir("xjson");

    // Every file of the folder: nothing else may be left behind.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        // A directory iterator gives entries in no fixed order; sorting makes the list comparable
        // with a literal one.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(XjsonFile, ReadGoodAndBadFiles)
{
    // nested(2) gives "[[]]". The 32 and 33 level rows straddle the parser's default depth limit
    // of 32, which the file reader must keep: without it, a deeply nested file could use up the
    // stack.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const struct {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        { "object", R"({"a":[1,2.5,"x"]})", true },
        { "32 levels", nested(32), true },
        { "33 levels", nested(33), false },
        { "empty file", "", false },
        { "trailing comma", "[1,2,]", false },
        { "comment", "// note\n{}", false },
        { "invalid UTF-8", "\"\xff\"", false },
        { "truncated", R"({"a":[1,2)", false },
        { "two values", "{} {}", false },
    };
    for (const auto& c : cases) {
        log.clear();
        const fs::path p = dir / "in.json";
        // The same path is overwritten for each case, so a reader must take the content from the
        // file as it is now.
        kboTestWriteFile(p, c.text);
        if (c.ok) {
            // The expected value comes from the library's own parser, which makes that parser with
            // its default options the measure for accepted texts.
            EXPECT_EQ(xjsonReadFromFile(p.string()), json::parse(c.text)) << c.what;
            EXPECT_TRUE(log.lines().empty()) << c.what;
            continue;
        }
        EXPECT_THROW(xjsonReadFromFile(p.string()), XjsonParseError) << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[0].level, XLOG_LEVEL_W);
        EXPECT_EQ(lines[0].module, XLOG_MOD_XJSON);
        // Compared as a prefix only: what follows "exc " is the parser's wording, which differs
        // between the bad inputs.
        EXPECT_EQ(lines[0].text.rfind(
                      "xjsonReadFromFile: failed to parse file: filePath " + p.string() + ", exc ", 0),
            0u)
            << lines[0].text;
        EXPECT_EQ(lines[1].text.rfind("EXCEPTION: ", 0), 0u);
    }
}

// A file that cannot be opened and one that cannot be parsed throw different types, so a caller
// can tell absent from damaged. In both cases a warning with the path and reason comes first, then
// the exception's own line at error level.
TEST_F(XjsonFile, ReadMissingFileAndFolder)
{
    const std::string missing = (dir / "missing.json").string();
    EXPECT_THROW(xjsonReadFromFile(missing), XjsonFileError);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
        "xjsonReadFromFile: failed to open file: filePath " + missing + ", exc No such file or directory");
    EXPECT_EQ(lines[0].level, XLOG_LEVEL_W);
    EXPECT_EQ(lines[1].level, XLOG_LEVEL_E);
    EXPECT_NE(lines[1].text.find("xjsonReadFromFile()"), std::string::npos);

    // A folder is no regular file: refused before a byte is read.
    log.clear();
    // On POSIX systems opening a folder for reading can succeed, so the refusal has to come from
    // the file type and not from a failed open.
    EXPECT_THROW(xjsonReadFromFile(dir.string()), XjsonFileError);
    EXPECT_TRUE(log.contains("exc not a regular file")) << dir.string();
}

TEST_F(XjsonFile, WriteReplacesAtomicallyKeepingMode)
{
    const fs::path p = dir / "conf.json";
    // The old text is the longer one on purpose: writing over it in place without cutting the file
    // would leave its tail behind the new JSON.
    kboTestWriteFile(p, "old content that is longer than the new one .........................");
    // Replacing a file by renaming a new one over it gives the path the new file's mode, unless
    // the writer carries the old one across. 0640 differs from the 0644 that a plain create gives
    // under the usual umask of 022, so a lost mode shows.
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);

    const json::value v = json::parse(R"({"a":1,"b":[true,2.5]})");
    xjsonWriteToFile(v, p.string());

    EXPECT_EQ(kboTestReadFile(p), pretty(v));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string> { "conf.json" })); // no temporary file left

    // A new file is created as a plain create would.
    xjsonWriteToFile(json::array {}, (dir / "new.json").string());
    EXPECT_EQ(kboTestReadFile(dir / "new.json"), "[\n\n]\n");
}

// A rename onto the link's own path would put a plain file in its place and leave the old target
// unchanged. The writer therefore has to work on the file the link points to, and both ends are
// checked.
TEST_F(XjsonFile, WriteThroughSymlinkKeepsTheLink)
{
    const fs::path real = dir / "real.json";
    const fs::path link = dir / "link.json";
    kboTestWriteFile(real, "{}");
    fs::create_symlink(real, link);

    xjsonWriteToFile(json::parse("[7]"), link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(kboTestReadFile(real), "[\n    7\n]\n");
}

// Write errors arrive as std::ios_base::failure, not as an XjsonException, so handlers for the
// read errors do not catch them.
TEST_F(XjsonFile, WriteFailuresAreStreamFailuresAndLeaveNoTrace)
{
    // No folder is created for the file.
    EXPECT_THROW(
        xjsonWriteToFile(json::array {}, (dir / "no" / "such.json").string()), std::ios_base::failure);

    // The target is a folder: nothing is replaced, no temporary file stays.
    fs::create_directory(dir / "sub");
    // A file inside makes the folder non-empty, so its survival shows that the writer neither
    // removed nor emptied the folder.
    kboTestWriteFile(dir / "sub" / "keep", "x");
    EXPECT_THROW(xjsonWriteToFile(json::array {}, (dir / "sub").string()), std::ios_base::failure);
    EXPECT_EQ(kboTestReadFile(dir / "sub" / "keep"), "x");
    EXPECT_EQ(entries(), (std::vector<std::string> { "sub" }));
}

// The error comes after part of the text has been written, which is the case that would destroy a
// file written in place. The old content must remain and the unfinished temporary file must be
// gone.
TEST_F(XjsonFile, WriteThatFailsHalfWayThrowsAndKeepsTheOldFile)
{
    const fs::path p = dir / "big.json";
    kboTestWriteFile(p, "[1]");
    json::array big;
    for (int i = 0; i < 4000; ++i)
        big.emplace_back("a string of some length to fill the disk");
    {
        // Each string takes 48 bytes in the output with indent, quotes, comma and new line, about
        // 192000 for all 4000, so the limit of 8192 is hit early. The inner block ends the limit's
        // lifetime before the checks that follow.
        KboTestFileSizeLimit full(8 * 1024);
        EXPECT_THROW(xjsonWriteToFile(big, p.string()), std::ios_base::failure);
    }
    EXPECT_EQ(kboTestReadFile(p), "[1]");
    EXPECT_EQ(entries(), (std::vector<std::string> { "big.json" }));
}

// The two documents differ in length and in nearly every element, so a text made of parts of both
// equals neither and is counted as bad.
TEST_F(XjsonFile, ReadersNeverSeeAPartialFile)
{
    // Two large documents written in turn; a reader parsing the file all the
    // while must always get one of them whole, never a cut or mixed text.
    json::array big1, big2;
    for (int i = 0; i < 4000; ++i) {
        big1.emplace_back(json::object { { "i", i }, { "name", "first" } });
        big2.emplace_back(json::object { { "i", -i }, { "name", "second document" } });
    }
    const json::value v1 = big1, v2 = big2;
    const fs::path p = dir / "shared.json";
    xjsonWriteToFile(v1, p.string());

    // Shared between the threads and therefore atomic. The two counters below are touched by the
    // reading thread alone and can be plain ints.
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int n = 0; n < 30; ++n)
            xjsonWriteToFile(n % 2 ? v1 : v2, p.string());
        done = true;
    });
    int reads = 0, bad = 0;
    // The second condition guarantees at least one read even if the writer has finished all 30
    // rounds before the loop starts; without it the test could pass with nothing checked.
    while (!done || reads == 0) {
        // Both error types count as bad: a cut text fails to parse, and a moment with no file at
        // the path fails to open. Counting instead of asserting keeps control in the loop, so the
        // writer is still joined.
        try {
            const json::value got = xjsonReadFromFile(p.string());
            if (got != v1 && got != v2)
                ++bad;
        } catch (const XjsonException&) {
            ++bad;
        }
        ++reads;
    }
    // A std::thread destroyed while still joinable ends the program, so the join comes before the
    // test returns.
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// Every reader of JSON texts of this layer reads a text that starts with a
// UTF-8 byte-order mark as the text without it; a mark anywhere else, or a
// second one, is no JSON.
TEST_F(XjsonFile, EveryReaderSkipsALeadingByteOrderMark)
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string doc = R"({"a": [1, "x"]})";
    const fs::path file = dir / "in.json";
    // Storing a value first makes the registry write its hive, whose text then serves as a real
    // input for the last reader below.
    ASSERT_TRUE(xregWriteString(XREG_HKEY_CURRENT_USER, "Software\\Marked", "Name", "stored"));
    const std::string hive = xregHivePath(XREG_HKEY_CURRENT_USER);
    const std::string hiveText = kboTestReadFile(hive);
    // Reduces a parse to one string: "error" if the code is set, otherwise the value in the
    // library's compact form. The blanks of the input disappear there, which is why the expected
    // text has none.
    auto parsed = [](const std::string& text) {
        boost::system::error_code ec;
        const json::value v = xjsonParse(text, ec);
        return ec ? std::string("error") : json::serialize(v);
    };
    // The readers have different signatures, so each row wraps its own as text in, text out. The
    // hive row passes "none" as the default, which differs from the stored value, so a value that
    // was not found cannot pass as read.
    const struct {
        const char* reader;
        std::string text;
        std::function<std::string(const std::string&)> read; // what it made of the text
        std::string expected;
    } readers[] = {
        { "xjsonParse with an error code", doc, parsed, R"({"a":[1,"x"]})" },
        { "xjsonParse", doc, [](const std::string& text) { return json::serialize(xjsonParse(text)); },
            R"({"a":[1,"x"]})" },
        { "xjsonReadFromFile", doc,
            [&](const std::string& text) {
                kboTestWriteFile(file, text);
                return json::serialize(xjsonReadFromFile(file.string()));
            },
            R"({"a":[1,"x"]})" },
        { "registry hive", hiveText,
            [&](const std::string& text) {
                kboTestWriteFile(hive, text);
                return xregReadString(XREG_HKEY_CURRENT_USER, "Software\\Marked", "Name", "none");
            },
            "stored" },
    };
    for (const auto& r : readers) {
        for (const std::string& text : { r.text, mark + r.text }) {
            std::string got;
            // An exception's text becomes the result, so a failing reader shows up as a mismatch
            // with its reason and the remaining rows still run.
            try {
                got = r.read(text);
            } catch (const std::exception& e) {
                got = e.what();
            }
            EXPECT_EQ(got, r.expected) << r.reader << (text == r.text ? "" : ", with the mark");
        }
    }
    // In turn: a mark with nothing behind it, which leaves an empty text; two marks, of which only
    // one is skipped; a mark after a blank, so no longer at the start; two of the mark's three
    // bytes; and a mark behind a complete document.
    for (const std::string& text :
        { mark, mark + mark + doc, " " + mark + doc, "\xEF\xBB" + doc, doc + mark })
        EXPECT_EQ(parsed(text), "error") << text;
}

} // namespace
