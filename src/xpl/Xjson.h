#pragma once
// JSON helpers over the Boost.JSON value model.
//
// Typed getters. Each takes a value that must hold an object (else the
// library's std::invalid_argument "not an object") and a member name. The
// form without a default throws the library's std::out_of_range for a missing
// member; the form with a default returns the default. A present member of
// the wrong kind throws the library's std::invalid_argument ("bool required",
// "not an int64", "not a string", "array required"), except for the double
// and float getters, which log the member name and throw XjsonParseError.
// Strings are taken up to their first zero character.
//
// Checked readers (xjsonReadString, ...). For record readers that skip an
// item with a bad field instead of failing: they never throw, and log
//   "%s: %d: json value %s: Not defined"
//   "%s: %d: json value %s: Invalid type %d expected %s"
// under the caller's module, with the caller's function name and line
// (XJSON_HERE). Type numbers: null 0, bool 1, number 2, string 3, array 4,
// object 5, missing 128 (the numbering Qt's JSON values use, so that Qt code
// logs the same numbers through xjsonLogInvalidType).
//
// Texts. xjsonParse is the one reader of JSON texts: files, cloud replies,
// guest and peer messages, links. It skips a leading UTF-8 byte-order mark
// (EF BB BF), which editors and some servers write before the text, and
// otherwise is the library's parse with the options given.
//
// Files. xjsonReadFromFile throws XjsonFileError (cannot open) or
// XjsonParseError (cannot read or parse), after a warning under "XJSON".
// xjsonWriteToFile replaces the file atomically (a temporary file in the same
// folder, flushed to disk, then renamed over the target), so a crash never
// leaves a truncated file; a failure throws std::ios_base::failure and leaves
// the previous file untouched.
//
// Printing. xjsonPrettyPrint writes the fixed layout of the product's JSON
// files: four blanks a level, members as key " : " value, one element or
// member a line, an empty line inside empty containers, doubles with 10
// significant digits (whole ones as "3.0"), a new line after the top value.

#include "xpl/Xexception.h"

#include <boost/json/fwd.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// ---- Typed getters ----

bool xjsonGetBool(const boost::json::value& value, std::string_view key);
bool xjsonGetBool(const boost::json::value& value, std::string_view key, bool dflt);

// The int64 value taken to its low 32 bits.
int xjsonGetInt(const boost::json::value& value, std::string_view key);
int xjsonGetInt(const boost::json::value& value, std::string_view key, int dflt);

// An integer in the signed 64-bit range (an unsigned one above it: "not an int64").
int64_t xjsonGetInt64(const boost::json::value& value, std::string_view key);
int64_t xjsonGetInt64(const boost::json::value& value, std::string_view key, int64_t dflt);

// A double, int64 or uint64 member as double.
double xjsonGetDouble(const boost::json::value& value, std::string_view key);
double xjsonGetDouble(const boost::json::value& value, std::string_view key, double dflt);

std::string xjsonGetString(const boost::json::value& value, std::string_view key);
std::string xjsonGetString(const boost::json::value& value, std::string_view key, const std::string& dflt);

// The string member, or the default when it is missing or of another kind.
std::string xjsonGetStringOrDefault(
    const boost::json::value& value, std::string_view key, const std::string& dflt);

std::vector<double> xjsonGetDoubleVector(const boost::json::value& value, std::string_view key);
std::vector<double> xjsonGetDoubleVector(
    const boost::json::value& value, std::string_view key, const std::vector<double>& dflt);

std::vector<float> xjsonGetFloatVector(
    const boost::json::value& value, std::string_view key, const std::vector<float>& dflt);

std::vector<std::string> xjsonGetStringVector(const boost::json::value& value, std::string_view key);
std::vector<std::string> xjsonGetStringVector(
    const boost::json::value& value, std::string_view key, const std::vector<std::string>& dflt);

std::map<std::string, std::string> xjsonGetStringMap(const boost::json::value& value, std::string_view key);
std::map<std::string, std::string> xjsonGetStringMap(
    const boost::json::value& value, std::string_view key, const std::map<std::string, std::string>& dflt);

// ---- Checked readers ----

// Where a checked read happens: the logging module, the function name and
// the source line shown in the "Not defined" and "Invalid type" lines.
struct XjsonWhere {
    int module;
    const char* function;
    int line;
    const char* file;
};
#define XJSON_HERE(module) (XjsonWhere { (module), __func__, __LINE__, __FILE__ })

// Type numbers of the log lines.
enum XjsonType : int {
    XJSON_TYPE_NULL = 0,
    XJSON_TYPE_BOOL = 1,
    XJSON_TYPE_NUMBER = 2,
    XJSON_TYPE_STRING = 3,
    XJSON_TYPE_ARRAY = 4,
    XJSON_TYPE_OBJECT = 5,
    XJSON_TYPE_UNDEFINED = 128,
};

// The type number of a member; null pointer (a missing member) is 128.
int xjsonTypeNumber(const boost::json::value* value);

void xjsonLogNotDefined(const XjsonWhere& where, std::string_view key);
void xjsonLogInvalidType(const XjsonWhere& where, std::string_view key, int type, const char* expected);

// Whether a missing or null member is an error ("Not defined") or gives the
// empty or default result.
enum class XjsonNeed { Required, Optional };

// Each returns true and fills out when the member is usable; a missing or
// null Optional member returns true with out unchanged. Otherwise the line
// is logged (expected "String", "Bool", "Double", "Int", "Object", "Array")
// and the result is false.
bool xjsonReadString(const boost::json::object& obj, std::string_view key, std::string& out,
    const XjsonWhere& where, XjsonNeed need = XjsonNeed::Required);
bool xjsonReadBool(const boost::json::object& obj, std::string_view key, bool& out, const XjsonWhere& where,
    XjsonNeed need = XjsonNeed::Required);
// Any number (int64, uint64 or double) as double.
bool xjsonReadDouble(const boost::json::object& obj, std::string_view key, double& out,
    const XjsonWhere& where, XjsonNeed need = XjsonNeed::Required);
// An integer in the signed 64-bit range; a double or a larger number is "Invalid type".
bool xjsonReadInt64(const boost::json::object& obj, std::string_view key, int64_t& out,
    const XjsonWhere& where, XjsonNeed need = XjsonNeed::Required);

// The member as object or array, or null after logging (also for an Optional
// member that is missing: there is nothing to return).
const boost::json::object* xjsonReadObject(
    const boost::json::object& obj, std::string_view key, const XjsonWhere& where);
const boost::json::array* xjsonReadArray(
    const boost::json::object& obj, std::string_view key, const XjsonWhere& where);

// ---- Named readers ----
//
// For a record that is read whole or not at all: each throws, and the text of
// the error names the member, so that the caller's one log line says what was
// wrong. A missing required member throws std::out_of_range "<key>: missing";
// a member of the wrong kind throws std::invalid_argument "<key>: <reason>"
// ("object required", "not a string", "bool required", "not an integer",
// "array required"). A member given with a default may be missing. Strings
// are taken whole. An integer is a number written without fraction or
// exponent (2.0 is "not an integer").

// value as object; "<what>: object required" otherwise.
const boost::json::object& xjsonAsObject(const boost::json::value& value, std::string_view what);
std::string xjsonMemberString(const boost::json::object& obj, std::string_view key);
std::string xjsonMemberString(const boost::json::object& obj, std::string_view key, std::string_view dflt);
bool xjsonMemberBool(const boost::json::object& obj, std::string_view key);
bool xjsonMemberBool(const boost::json::object& obj, std::string_view key, bool dflt);
// An integer in the signed 32-bit range; a larger one throws
// std::out_of_range "<key>: out of the 32-bit range" rather than wrapping.
int32_t xjsonMemberInt32(const boost::json::object& obj, std::string_view key);
int32_t xjsonMemberInt32(const boost::json::object& obj, std::string_view key, int32_t dflt);
// An integer in the signed 64-bit range; a larger one throws std::out_of_range
// "<key>: out of the 64-bit range".
int64_t xjsonMemberInt64(const boost::json::object& obj, std::string_view key);
int64_t xjsonMemberInt64(const boost::json::object& obj, std::string_view key, int64_t dflt);
const boost::json::object& xjsonMemberObject(const boost::json::object& obj, std::string_view key);
const boost::json::array& xjsonMemberArray(const boost::json::object& obj, std::string_view key);

// ---- Texts ----

// The text after a leading UTF-8 byte-order mark; the text itself without one.
std::string_view xjsonSkipBom(std::string_view text);

// The value of a JSON text (default options: at most 32 levels, no comments,
// no trailing commas, valid UTF-8 only). A text that is not one JSON value
// sets ec and gives null; the form without ec throws boost::system::system_error
// as the library's parse does.
boost::json::value xjsonParse(
    std::string_view text, boost::system::error_code& ec, const boost::json::parse_options& options = {});
boost::json::value xjsonParse(std::string_view text, const boost::json::parse_options& options = {});

// ---- Files and printing ----

// Reads with xfileReadRegular: a file that is not regular, a link out of its
// folder, and one larger than maxBytes (XFILE_READ_MAX_BYTES unless named)
// throw XjsonFileError, logged with the reason.
boost::json::value xjsonReadFromFile(const std::string& path);
boost::json::value xjsonReadFromFile(const std::string& path, int64_t maxBytes);
void xjsonWriteToFile(const boost::json::value& value, const std::string& path);

// indent: the text of blanks the value starts at; empty at the top level,
// which also adds the final new line.
void xjsonPrettyPrint(const boost::json::value& value, std::ostream& out, std::string_view indent = {});
// The same value on one line, no final new line.
void xjsonPrint(const boost::json::value& value, std::ostream& out);

// The pretty layout as a text (what xjsonWriteToFile writes).
std::string xjsonPrettyString(const boost::json::value& value);
