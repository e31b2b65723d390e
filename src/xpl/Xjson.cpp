/*
 * Reads typed values out of parsed JSON, parses files and prints values as text. There are three
 * families of readers: the xjsonGet functions throw the library's errors or XjsonParseError, the
 * xjsonRead functions for members log and return false or null, and the xjsonMember functions
 * throw standard exceptions that name the key. Printing goes through JsonText, which collects the
 * text in chunks that are then streamed, joined or saved. A file is read through xfileReadRegular
 * and written through XfileAtomic, so a failed save leaves the old file in place.
 */
#include "xpl/Xjson.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json = boost::json;

namespace {

// ---- Getters ----

// The member, or null when missing; "not an object" when value is no object.
const json::value* findMember(const json::value& value, std::string_view key)
{
    return value.as_object().if_contains(key);
}

// The member; the library's out-of-range error when missing.
const json::value& needMember(const json::value& value, std::string_view key)
{
    return value.as_object().at(key);
}

// Cuts the string at its first zero character, as a C string would end: "ab\0cd" gives "ab".
std::string upToZero(json::string_view s)
{
    const size_t zero = s.find('\0');
    return std::string(s.data(), zero == json::string_view::npos ? s.size() : zero);
}

int64_t toInt64(const json::value& v)
{
    // A uint64 within the signed range is the same integer; above it the
    // library's own "not an int64" error applies.
    if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(v.get_uint64());
    // A double is refused as well, even a whole one such as 3.0.
    return v.as_int64();
}

bool isNumber(const json::value& v) { return v.is_double() || v.is_int64() || v.is_uint64(); }

// The caller must have checked isNumber: whatever is neither double nor int64 is taken as uint64
// unchecked. Integers beyond 2^53 may be rounded.
double numberToDouble(const json::value& v)
{
    if (v.is_double())
        return v.get_double();
    if (v.is_int64())
        return static_cast<double>(v.get_int64());
    return static_cast<double>(v.get_uint64());
}

// The wrong kind for a double or float: log the member name, then the
// exception line with the getter's name, then throw the default error.
[[noreturn]] void numberTypeError(std::string_view key, bool isFloat, const char* getter, int line)
{
    if (isFloat)
        XLOGE(XLOG_MOD_XJSON, "Illegal type for a float value. index = {}", key);
    else
        XLOGE(XLOG_MOD_XJSON, "Illegal type for a double value. index = {}", key);
    xlogException(XLOG_MOD_XJSON, __FILE__, line, getter);
    throw XjsonParseError();
}

// getter and line come from the public getter, so that the log names the function the caller used
// and not this helper.
double readDouble(const json::value& v, std::string_view key, const char* getter, int line)
{
    if (!isNumber(v))
        numberTypeError(key, false, getter, line);
    return numberToDouble(v);
}

// Integers and doubles may be mixed. One element of another kind fails the whole vector, and an
// empty array gives an empty vector.
std::vector<double> readDoubleVector(const json::value& v, std::string_view key, const char* getter, int line)
{
    const json::array& arr = v.as_array();
    std::vector<double> out;
    out.reserve(arr.size());
    for (const json::value& e : arr) {
        if (!isNumber(e))
            numberTypeError(key, false, getter, line);
        out.push_back(numberToDouble(e));
    }
    return out;
}

std::vector<std::string> readStringVector(const json::value& v)
{
    const json::array& arr = v.as_array();
    std::vector<std::string> out;
    out.reserve(arr.size());
    for (const json::value& e : arr)
        out.push_back(upToZero(e.as_string()));
    return out;
}

// The result is sorted by key, so the order of the members in the object is lost. Values are cut
// at a zero character, keys are not.
std::map<std::string, std::string> readStringMap(const json::value& v)
{
    std::map<std::string, std::string> out;
    for (const auto& member : v.as_object())
        out.emplace(std::string(member.key()), upToZero(member.value().as_string()));
    return out;
}

// ---- Printing ----

void appendDouble(std::string& out, double d)
{
    // Non-finite values have no JSON text; write what reads back (the parser
    // takes 1e99999 as infinity) rather than a file nothing can parse.
    if (std::isnan(d)) {
        out += "null";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "1e99999" : "-1e99999";
        return;
    }
    // Whole values in fixed notation with one decimal ("3.0"), others with 10
    // significant digits in the general format. Locale-independent, so the
    // files read the same under any locale.
    //
    // What is written must read back to a value that writes the same text:
    // the parser is exact for up to 16 digits (fixed) or 10 significant
    // digits within its table of powers, not for the 300 digits of a huge
    // whole value. So a value whose 10-digit form is whole (99.99999999999,
    // 12345678901.5) is written as that whole value, "100.0", not as "100"
    // (an integer) or "1.23456789e+10"; and whole values from 1e15 on take
    // the 10-digit general form ("1e+308"), which reads back as a double.
    char buf[512];
    // Traced for 12345678901.5: ten digits give "1.23456789e+10", which reads back as the whole
    // 12345678900, so d becomes that and is printed below as "12345678900.0". 0.1 reads back as no
    // whole value, and its short text is kept.
    if (std::trunc(d) != d) {
        const auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::general, 10);
        // from_chars leaves its output alone when it fails, so d then stands in and the ten-digit
        // text is used.
        double rounded = d;
        std::from_chars(buf, res.ptr, rounded);
        if (std::trunc(rounded) != rounded) {
            out.append(buf, res.ptr);
            return;
        }
        d = rounded;
    }
    constexpr double kFixedLimit = 1e15;
    // Below the limit a whole value has at most 15 digits, so the fixed form is exact and short:
    // -2 gives "-2.0".
    if (std::fabs(d) < kFixedLimit) {
        const auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 1);
        out.append(buf, res.ptr);
        return;
    }
    // From 1e15 on the general form always has an exponent ("1e+15").
    const auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::general, 10);
    out.append(buf, res.ptr);
}

// A quoted JSON string, escaped exactly as the library's serializer does
// (the short escapes, other control characters as \u00xx, everything else
// as it is), without its per-call set-up cost.
void appendQuoted(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0; // start of the pending run of plain characters
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because the bytes of a UTF-8 sequence are negative where char is signed and
        // would pass for control characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Plain characters are appended as one run, up to the character that needs an escape; the
        // next run starts behind it.
        out.append(s.data() + run, i - run);
        run = i + 1;
        out += '\\';
        switch (c) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void appendScalar(std::string& out, const json::value& v)
{
    switch (v.kind()) {
    case json::kind::null:
        out += "null";
        break;
    case json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        break;
    case json::kind::int64: {
        // The longest value, "-9223372036854775808", has 20 characters, so to_chars cannot run out
        // of room.
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof(buf), v.get_int64()).ptr);
        break;
    }
    case json::kind::uint64: {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof(buf), v.get_uint64()).ptr);
        break;
    }
    case json::kind::double_:
        appendDouble(out, v.get_double());
        break;
    case json::kind::string:
        appendQuoted(out, std::string_view(v.get_string().data(), v.get_string().size()));
        break;
    // Containers print nothing here; appendPretty and appendCompact handle them before they call
    // this.
    case json::kind::array:
    case json::kind::object:
        break;
    }
}

// Printed text, kept in chunks of about kChunk bytes: growing one large
// string costs several times more in reallocation than the printing itself.
class JsonText {
public:
    static constexpr size_t kChunk = 64 * 1024;

    // The extra quarter (81920 bytes in all) takes the item that runs past the limit, since the
    // size is only looked at between items.
    JsonText() { cur.reserve(kChunk + kChunk / 4); }

    // The chunk being filled; stays the same object across chunk ends.
    std::string cur;

    // Called between items: starts a new chunk once this one is full.
    void endItem()
    {
        // A chunk is never split inside an item, so a single long string makes its chunk larger
        // than kChunk.
        if (cur.size() < kChunk)
            return;
        m_done.push_back(std::move(cur));
        // A moved-from string has no specified content, so it is set to an empty one before the
        // next chunk is filled.
        cur = std::string();
        cur.reserve(kChunk + kChunk / 4);
    }

    // Visits the full chunks in the order they were filled, then the current one, which may be
    // empty.
    template <typename F> void forEach(F&& f) const
    {
        for (const std::string& c : m_done)
            f(c);
        f(cur);
    }

    std::string join() const
    {
        if (m_done.empty())
            return cur;
        // The sizes are added up first so that the joined string is allocated once.
        size_t total = 0;
        forEach([&](const std::string& c) { total += c.size(); });
        std::string out;
        out.reserve(total);
        forEach([&](const std::string& c) { out += c; });
        return out;
    }

private:
    std::vector<std::string> m_done;
};

// indent grows by four blanks inside a container and is restored on return.
void appendPretty(JsonText& t, const json::value& v, std::string& indent)
{
    // This reference is held across the recursive calls: endItem moves the text away but keeps the
    // same string object, so it stays valid.
    std::string& out = t.cur;
    if (v.is_array()) {
        // An empty array prints as "[", an empty line and "]" on its own line, since both line
        // ends are written whatever the number of elements.
        out += "[\n";
        indent.append(4, ' ');
        bool first = true;
        for (const json::value& e : v.get_array()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            appendPretty(t, e, indent);
            t.endItem();
        }
        out += '\n';
        // Taking off exactly the four blanks added above lines the bracket up with the line that
        // opened it, and gives the caller its indent back.
        indent.resize(indent.size() - 4);
        out += indent;
        out += ']';
    } else if (v.is_object()) {
        out += "{\n";
        indent.append(4, ' ');
        bool first = true;
        for (const auto& member : v.get_object()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            appendQuoted(out, std::string_view(member.key().data(), member.key().size()));
            // The blanks around the colon are part of the format in both printers: a member prints
            // as "a" : 1.
            out += " : ";
            appendPretty(t, member.value(), indent);
            t.endItem();
        }
        out += '\n';
        indent.resize(indent.size() - 4);
        out += indent;
        out += '}';
    } else {
        appendScalar(out, v);
    }
}

// Leaves out line ends and indentation but keeps the blanks around the colon: {"a" : 1,"b" :
// [1,2]}.
void appendCompact(JsonText& t, const json::value& v)
{
    std::string& out = t.cur;
    if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const json::value& e : v.get_array()) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(t, e);
            t.endItem();
        }
        out += ']';
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& member : v.get_object()) {
            if (!first)
                out += ',';
            first = false;
            appendQuoted(out, std::string_view(member.key().data(), member.key().size()));
            out += " : ";
            appendCompact(t, member.value());
            t.endItem();
        }
        out += '}';
    } else {
        appendScalar(out, v);
    }
}

// indent is what the lines after the first start with, for a value printed inside other text. The
// first line goes out without it, and a closing line end is added only when there is no indent.
// The copy is needed because appendPretty changes its indent while it runs.
void prettyText(JsonText& t, const json::value& value, std::string_view indent)
{
    std::string ind(indent);
    appendPretty(t, value, ind);
    if (ind.empty())
        t.cur += '\n';
}

void writeText(std::ostream& out, const JsonText& t)
{
    t.forEach([&](const std::string& c) { out.write(c.data(), static_cast<std::streamsize>(c.size())); });
}

// ---- Files ----

[[noreturn]] void throwWriteFailure(const std::string& path, const std::string& what, int err)
{
    // The function name is given as text, since __func__ would name this helper instead.
    XLOGW(XLOG_MOD_XJSON, "{}: failed to write file: filePath {}, exc {}: {}", "xjsonWriteToFile", path, what,
        strerror(err));
    // The errno travels in the generic category, so a caller can compare the exception's code with
    // std::errc values.
    throw std::ios_base::failure(what + " " + path, std::error_code(err, std::generic_category()));
}

// The file a write really replaces: the target of a symbolic link, so that
// the link itself survives.
std::string writeTarget(const std::string& path)
{
    struct stat st;
    // The save renames a new file over its target, which would replace a link by a file. canonical
    // needs the target to exist, so for a dangling link path itself is returned.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(path, ec);
        if (!ec)
            return real.string();
    }
    return path;
}

} // namespace

// ---- Typed getters ----

bool xjsonGetBool(const json::value& value, std::string_view key) { return needMember(value, key).as_bool(); }

// The default stands in for a missing member only: a null or a value of another kind still throws.
// The other xjsonGet functions with a default work the same way, except xjsonGetStringOrDefault.
bool xjsonGetBool(const json::value& value, std::string_view key, bool dflt)
{
    const json::value* m = findMember(value, key);
    return m ? m->as_bool() : dflt;
}

// Takes the int64 kind only; a double throws, even a whole one.
int xjsonGetInt(const json::value& value, std::string_view key)
{
    return static_cast<int>(needMember(value, key).as_int64());
}

int xjsonGetInt(const json::value& value, std::string_view key, int dflt)
{
    const json::value* m = findMember(value, key);
    return m ? static_cast<int>(m->as_int64()) : dflt;
}

int64_t xjsonGetInt64(const json::value& value, std::string_view key)
{
    return toInt64(needMember(value, key));
}

int64_t xjsonGetInt64(const json::value& value, std::string_view key, int64_t dflt)
{
    const json::value* m = findMember(value, key);
    return m ? toInt64(*m) : dflt;
}

double xjsonGetDouble(const json::value& value, std::string_view key)
{
    // __func__ and __LINE__ are expanded here, which is why they are passed down as arguments.
    return readDouble(needMember(value, key), key, __func__, __LINE__);
}

double xjsonGetDouble(const json::value& value, std::string_view key, double dflt)
{
    const json::value* m = findMember(value, key);
    return m ? readDouble(*m, key, __func__, __LINE__) : dflt;
}

std::string xjsonGetString(const json::value& value, std::string_view key)
{
    return upToZero(needMember(value, key).as_string());
}

std::string xjsonGetString(const json::value& value, std::string_view key, const std::string& dflt)
{
    const json::value* m = findMember(value, key);
    return m ? upToZero(m->as_string()) : dflt;
}

// More lenient than xjsonGetString: a null, a number or any other kind gives the default too. Only
// a value that is no object still throws.
std::string xjsonGetStringOrDefault(const json::value& value, std::string_view key, const std::string& dflt)
{
    const json::value* m = findMember(value, key);
    return m && m->is_string() ? upToZero(m->get_string()) : dflt;
}

std::vector<double> xjsonGetDoubleVector(const json::value& value, std::string_view key)
{
    return readDoubleVector(needMember(value, key), key, __func__, __LINE__);
}

std::vector<double> xjsonGetDoubleVector(
    const json::value& value, std::string_view key, const std::vector<double>& dflt)
{
    const json::value* m = findMember(value, key);
    return m ? readDoubleVector(*m, key, __func__, __LINE__) : dflt;
}

std::vector<float> xjsonGetFloatVector(
    const json::value& value, std::string_view key, const std::vector<float>& dflt)
{
    const json::value* m = findMember(value, key);
    if (!m)
        return dflt;
    // An array that is present is taken as it is, even when empty; dflt does not fill it up.
    const json::array& arr = m->as_array();
    std::vector<float> out;
    out.reserve(arr.size());
    for (const json::value& e : arr) {
        if (!isNumber(e))
            numberTypeError(key, true, __func__, __LINE__);
        // Narrowed one by one, so a double such as 0.1 becomes the nearest float.
        out.push_back(static_cast<float>(numberToDouble(e)));
    }
    return out;
}

std::vector<std::string> xjsonGetStringVector(const json::value& value, std::string_view key)
{
    return readStringVector(needMember(value, key));
}

std::vector<std::string> xjsonGetStringVector(
    const json::value& value, std::string_view key, const std::vector<std::string>& dflt)
{
    const json::value* m = findMember(value, key);
    return m ? readStringVector(*m) : dflt;
}

std::map<std::string, std::string> xjsonGetStringMap(const json::value& value, std::string_view key)
{
    return readStringMap(needMember(value, key));
}

std::map<std::string, std::string> xjsonGetStringMap(
    const json::value& value, std::string_view key, const std::map<std::string, std::string>& dflt)
{
    const json::value* m = findMember(value, key);
    return m ? readStringMap(*m) : dflt;
}

// ---- Checked readers ----

int xjsonTypeNumber(const json::value* value)
{
    // No value at all is told apart from a JSON null, which has a number of its own below.
    if (!value)
        return XJSON_TYPE_UNDEFINED;
    switch (value->kind()) {
    case json::kind::null:
        return XJSON_TYPE_NULL;
    case json::kind::bool_:
        return XJSON_TYPE_BOOL;
    // The three ways the library holds a number are one type in JSON, and the log shows them as
    // one.
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
        return XJSON_TYPE_NUMBER;
    case json::kind::string:
        return XJSON_TYPE_STRING;
    case json::kind::array:
        return XJSON_TYPE_ARRAY;
    case json::kind::object:
        return XJSON_TYPE_OBJECT;
    }
    // The switch returns for each kind; this line gives the function a result for a value outside
    // the enumeration.
    return XJSON_TYPE_UNDEFINED;
}

void xjsonLogNotDefined(const XjsonWhere& where, std::string_view key)
{
    // The level is checked first so that the key is copied only for a message that will be
    // written.
    const XlogFuncs& f = xlogGetFuncs();
    if (!f.isEnabled(where.module, XLOG_LEVEL_E))
        return;
    // A string_view need not end in a zero character, which the %s below relies on.
    const std::string k(key);
    f.write(XLOG_LEVEL_E, where.module, where.file, where.function, where.line,
        "%s: %d: json value %s: Not defined", where.function, where.line, k.c_str());
}

// type is the number xjsonTypeNumber gives for the value found, and expected names the kind the
// reader wanted.
void xjsonLogInvalidType(const XjsonWhere& where, std::string_view key, int type, const char* expected)
{
    const XlogFuncs& f = xlogGetFuncs();
    if (!f.isEnabled(where.module, XLOG_LEVEL_E))
        return;
    const std::string k(key);
    f.write(XLOG_LEVEL_E, where.module, where.file, where.function, where.line,
        "%s: %d: json value %s: Invalid type %d expected %s", where.function, where.line, k.c_str(), type,
        expected);
}

namespace {

// The member when present and not null; otherwise logs "Not defined" unless
// the member is optional. *usable tells the caller whether to go on.
const json::value* checkedMember(
    const json::object& obj, std::string_view key, const XjsonWhere& where, XjsonNeed need, bool* usable)
{
    // A JSON null is treated like a missing member. With Required the result is null, *usable is
    // false and a line is logged; with Optional it is null with *usable true, and nothing is
    // logged.
    const json::value* v = obj.if_contains(key);
    if (v && !v->is_null()) {
        *usable = true;
        return v;
    }
    *usable = need == XjsonNeed::Optional;
    if (!*usable)
        xjsonLogNotDefined(where, key);
    return nullptr;
}

} // namespace

// out is written only when a string was found, so a caller can preset its default and pass
// Optional: a missing member then returns true and keeps the preset. A member of another kind
// returns false and is logged even when optional. The readers for bool, double and int64 follow
// the same rules.
bool xjsonReadString(
    const json::object& obj, std::string_view key, std::string& out, const XjsonWhere& where, XjsonNeed need)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, need, &usable);
    if (!v)
        return usable;
    if (!v->is_string()) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "String");
        return false;
    }
    out = upToZero(v->get_string());
    return true;
}

bool xjsonReadBool(
    const json::object& obj, std::string_view key, bool& out, const XjsonWhere& where, XjsonNeed need)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, need, &usable);
    if (!v)
        return usable;
    if (!v->is_bool()) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "Bool");
        return false;
    }
    out = v->get_bool();
    return true;
}

bool xjsonReadDouble(
    const json::object& obj, std::string_view key, double& out, const XjsonWhere& where, XjsonNeed need)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, need, &usable);
    if (!v)
        return usable;
    // Integers are accepted too, so 3 reads as 3.0.
    if (!isNumber(*v)) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "Double");
        return false;
    }
    out = numberToDouble(*v);
    return true;
}

bool xjsonReadInt64(
    const json::object& obj, std::string_view key, int64_t& out, const XjsonWhere& where, XjsonNeed need)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, need, &usable);
    if (!v)
        return usable;
    if (v->is_int64()) {
        out = v->get_int64();
        return true;
    }
    // An unsigned value that fits is taken. One above INT64_MAX falls through and is logged as an
    // invalid type, as is a double such as 5.0.
    if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v->get_uint64());
        return true;
    }
    xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "Int");
    return false;
}

// There is no optional form: a missing or null member is logged and gives null. The pointer leads
// into obj and is good only while obj lives and the member is not changed.
const json::object* xjsonReadObject(const json::object& obj, std::string_view key, const XjsonWhere& where)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, XjsonNeed::Required, &usable);
    if (!v)
        return nullptr;
    if (!v->is_object()) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "Object");
        return nullptr;
    }
    return &v->get_object();
}

// Null means missing or of another kind; an empty array gives a valid pointer. As with
// xjsonReadObject, the result belongs to obj.
const json::array* xjsonReadArray(const json::object& obj, std::string_view key, const XjsonWhere& where)
{
    bool usable = false;
    const json::value* v = checkedMember(obj, key, where, XjsonNeed::Required, &usable);
    if (!v)
        return nullptr;
    if (!v->is_array()) {
        xjsonLogInvalidType(where, key, xjsonTypeNumber(v), "Array");
        return nullptr;
    }
    return &v->get_array();
}

// ---- Named readers ----

namespace {

// Throws std::invalid_argument for a value of the wrong kind; a missing member or a number out of
// range is std::out_of_range instead. namedInt64 ends in this call without a return, so it has to
// stay noreturn.
[[noreturn]] void namedError(std::string_view key, const char* reason)
{
    throw std::invalid_argument(std::string(key) + ": " + reason);
}

// The member; null when missing and not required.
const json::value* namedMember(const json::object& obj, std::string_view key, bool required)
{
    // A JSON null counts as present here, unlike in checkedMember, so it fails the type check that
    // follows and does not give way to a default.
    const json::value* v = obj.if_contains(key);
    if (!v && required)
        throw std::out_of_range(std::string(key) + ": missing");
    return v;
}

std::string namedString(const json::value& v, std::string_view key)
{
    if (!v.is_string())
        namedError(key, "not a string");
    // The whole string is kept, zero characters included, unlike in the xjsonGet functions.
    return std::string(v.get_string());
}

bool namedBool(const json::value& v, std::string_view key)
{
    if (!v.is_bool())
        namedError(key, "bool required");
    return v.get_bool();
}

int64_t namedInt64(const json::value& v, std::string_view key)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64()) {
        if (v.get_uint64() > static_cast<uint64_t>(INT64_MAX))
            throw std::out_of_range(std::string(key) + ": out of the 64-bit range");
        return static_cast<int64_t>(v.get_uint64());
    }
    namedError(key, "not an integer");
}

// Reads 64 bits first and checks the range before narrowing: 2147483647 passes, 2147483648 throws.
int32_t namedInt32(const json::value& v, std::string_view key)
{
    const int64_t n = namedInt64(v, key);
    if (n < INT32_MIN || n > INT32_MAX)
        throw std::out_of_range(std::string(key) + ": out of the 32-bit range");
    return static_cast<int32_t>(n);
}

} // namespace

// what is the name the error message begins with. The reference leads into value, which must
// outlive it.
const json::object& xjsonAsObject(const json::value& value, std::string_view what)
{
    if (!value.is_object())
        namedError(what, "object required");
    return value.get_object();
}

std::string xjsonMemberString(const json::object& obj, std::string_view key)
{
    // The dereference needs no check: with required set, namedMember throws and never returns
    // null.
    return namedString(*namedMember(obj, key, true), key);
}

// The default is used only when the key is missing; a value of another kind throws as in the form
// without a default. The same holds for the other xjsonMember functions that take a default.
std::string xjsonMemberString(const json::object& obj, std::string_view key, std::string_view dflt)
{
    const json::value* v = namedMember(obj, key, false);
    return v ? namedString(*v, key) : std::string(dflt);
}

bool xjsonMemberBool(const json::object& obj, std::string_view key)
{
    return namedBool(*namedMember(obj, key, true), key);
}

bool xjsonMemberBool(const json::object& obj, std::string_view key, bool dflt)
{
    const json::value* v = namedMember(obj, key, false);
    return v ? namedBool(*v, key) : dflt;
}

int32_t xjsonMemberInt32(const json::object& obj, std::string_view key)
{
    return namedInt32(*namedMember(obj, key, true), key);
}

int32_t xjsonMemberInt32(const json::object& obj, std::string_view key, int32_t dflt)
{
    const json::value* v = namedMember(obj, key, false);
    return v ? namedInt32(*v, key) : dflt;
}

int64_t xjsonMemberInt64(const json::object& obj, std::string_view key)
{
    return namedInt64(*namedMember(obj, key, true), key);
}

int64_t xjsonMemberInt64(const json::object& obj, std::string_view key, int64_t dflt)
{
    const json::value* v = namedMember(obj, key, false);
    return v ? namedInt64(*v, key) : dflt;
}

const json::object& xjsonMemberObject(const json::object& obj, std::string_view key)
{
    return xjsonAsObject(*namedMember(obj, key, true), key);
}

// The array stays owned by obj, so the reference must not be used after obj is gone.
const json::array& xjsonMemberArray(const json::object& obj, std::string_view key)
{
    const json::value& v = *namedMember(obj, key, true);
    if (!v.is_array())
        namedError(key, "array required");
    return v.get_array();
}

// ---- Texts ----

std::string_view xjsonSkipBom(std::string_view text)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // substr stops at the end of the text, so a text shorter than the mark just compares unequal.
    // One mark at most is removed.
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());
    return text;
}

// A syntax error is reported in ec and not thrown, and the result is then a null value; check ec,
// because the text "null" gives the same value.
json::value xjsonParse(
    std::string_view text, boost::system::error_code& ec, const json::parse_options& options)
{
    return json::parse(xjsonSkipBom(text), ec, {}, options);
}

// The form without an error code throws boost::system::system_error on a syntax error.
json::value xjsonParse(std::string_view text, const json::parse_options& options)
{
    return json::parse(xjsonSkipBom(text), {}, options);
}

// ---- Files and printing ----

json::value xjsonReadFromFile(const std::string& path)
{
    return xjsonReadFromFile(path, XFILE_READ_MAX_BYTES);
}

// The two exception types tell the cases apart: XjsonFileError when the file could not be read or
// was refused (missing, too large, not a regular file), XjsonParseError when its content is no
// valid JSON.
json::value xjsonReadFromFile(const std::string& path, int64_t maxBytes)
{
    std::string text;
    std::string why;
    const int rc = xfileReadRegular(path, &text, maxBytes, &why);
    if (rc != 0) {
        XLOGW(XLOG_MOD_XJSON, "{}: failed to open file: filePath {}, exc {}", __func__, path, why);
        XLOG_EXCEPTION(XLOG_MOD_XJSON);
        throw XjsonFileError();
    }
    std::string failure;
    json::value result;
    {
        // Parsed through the error code form, so that the message can be logged with the path
        // before this module's own exception is thrown.
        boost::system::error_code ec;
        result = xjsonParse(text, ec);
        if (ec)
            failure = ec.message();
    }
    if (!failure.empty()) {
        XLOGW(XLOG_MOD_XJSON, "{}: failed to parse file: filePath {}, exc {}", __func__, path, failure);
        XLOG_EXCEPTION(XLOG_MOD_XJSON);
        throw XjsonParseError();
    }
    return result;
}

// The whole text is printed to memory before a file is created, then written beside the target and
// renamed over it. Any failure ends in throwWriteFailure, which logs and throws.
void xjsonWriteToFile(const json::value& value, const std::string& path)
{
    JsonText text;
    prettyText(text, value, {});
    const std::string target = writeTarget(path);

    // The new file takes the old one's permissions; a new one gets 0666 less
    // the umask, as a plain create would.
    struct stat st;
    // A folder is refused before any temporary file is made. When stat itself fails, as for a file
    // not there yet, the save goes on and reports its own errors.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throwWriteFailure(path, "target is a folder", EISDIR);

    XfileAtomicOptions options;
    options.keepMode = true;
    XfileAtomic save;
    int err = save.open(target, options);
    // The first error is kept and the chunks after it are skipped.
    text.forEach([&](const std::string& c) { err = err ? err : save.write(c); });
    if (err == 0)
        err = save.commit();
    // The message carries the path the caller gave, not the link's target. When commit was not
    // reached or failed, save takes its temporary file away.
    if (err != 0)
        throwWriteFailure(path, save.failedStep(), err);
}

void xjsonPrettyPrint(const json::value& value, std::ostream& out, std::string_view indent)
{
    JsonText text;
    prettyText(text, value, indent);
    writeText(out, text);
}

// One line of text with no line end after it, unlike the pretty form without an indent.
void xjsonPrint(const json::value& value, std::ostream& out)
{
    JsonText text;
    appendCompact(text, value);
    writeText(out, text);
}

// The same text that xjsonWriteToFile saves, closing line end included.
std::string xjsonPrettyString(const json::value& value)
{
    JsonText text;
    prettyText(text, value, {});
    return text.join();
}
