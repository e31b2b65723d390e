/*
 * Writes JSON values as indented text with sorted keys and reads such text back. mnsFileBytes
 * walks the value recursively through appendValue, choosing the fewest digits that restore each
 * double. mnsFileParse tries the strict parser first, with Builder collecting the values on a
 * stack, and only if that fails mends the known leniencies and tries once more. The number code on
 * both sides belongs together: the writer's short digits restore the same double only because the
 * reader converts them to the nearest one.
 */
#include "mns/MnsFile.h"

#include "xpl/Xerr.h"
#include "xpl/Xjson.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

void appendIndent(std::string& out, int level) { out.append(static_cast<size_t>(4 * level), ' '); }

// Bytes from 0x20 up, apart from the quote and the backslash, are copied as they are, so UTF-8
// text passes through unescaped.
void appendString(std::string& out, std::string_view s)
{
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(c >> 4) & 0xf];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The fewest digits that read back as d (d finite, not 0): the digits and the
// exponent of the first one (d = 0.d1d2... * 10^(exponent + 1)).
void shortestDigits(double d, std::string& digits, int& exponent)
{
    char buf[64];
    // The shortest scientific form of a double has at most 17 digits, a point and a short
    // exponent, so it fits the buffer and the error code needs no check. 1234.5 comes out as
    // 1.2345e+03, giving the digits 12345 and the exponent 3.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    (void)ec;
    const std::string_view text(buf, static_cast<size_t>(end - buf));
    const size_t e = text.find('e');
    digits.clear();
    for (const char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    exponent = std::stoi(std::string(text.substr(e + 1)));
    // appendDouble compares the digit count with the exponent to place the point, so trailing
    // zeros must not count; one digit is always left.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

void appendDouble(std::string& out, double d)
{
    // JSON has no infinity or NaN, so these are written as null and do not come back as numbers.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Negative zero compares equal to 0 and loses its sign here. Zero must not reach
    // shortestDigits, which expects a nonzero value.
    if (d == 0) {
        out += '0';
        return;
    }
    constexpr double kExact = 9007199254740992.0; // 2^53
    // Whole values up to 2^53 are written as plain integers, so 5.0 becomes 5 and is read back as
    // an integer kind. The size test also keeps the cast to int64_t in range.
    if (d == std::trunc(d) && std::fabs(d) <= kExact) {
        out += std::to_string(static_cast<int64_t>(d));
        return;
    }
    std::string digits;
    int exponent = 0;
    shortestDigits(d, digits, exponent);
    if (d < 0)
        out += '-';
    const int n = static_cast<int>(digits.size());
    // Very small and very large values take the exponent form, with at least two exponent digits:
    // 1.5e-7 is written 1.5e-07 and 1e20 is written 1e+20. 0.0001 has the exponent -4 and stays in
    // plain form.
    if (exponent < -4 || exponent >= 20) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const std::string power = std::to_string(std::abs(exponent));
        if (power.size() < 2)
            out += '0';
        out += power;
    } else if (exponent < 0) {
        // For 0.05 the digits are 5 and the exponent is -2, so one zero goes between the point and
        // the 5.
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= n) {
        // All digits lie before the point, so zeros fill up to the units: 1e17 has one digit and
        // gets 17 zeros. Whole values up to 2^53 have already returned above.
        out += digits;
        out.append(static_cast<size_t>(exponent + 1 - n), '0');
    } else {
        // The point falls inside the digits: 12345 with the exponent 3 splits after four of them
        // into 1234.5.
        out.append(digits, 0, static_cast<size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<size_t>(exponent + 1));
    }
}

// Recurses once for each nesting level. The caller has already written the indent of the opening
// bracket, so level only indents the elements, one step deeper, and the closing bracket. An empty
// array or object still takes two lines.
void appendValue(std::string& out, const boost::json::value& v, int level)
{
    switch (v.kind()) {
    case boost::json::kind::null:
        out += "null";
        break;
    case boost::json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        break;
    case boost::json::kind::int64:
        out += std::to_string(v.get_int64());
        break;
    case boost::json::kind::uint64:
        out += std::to_string(v.get_uint64());
        break;
    case boost::json::kind::double_:
        appendDouble(out, v.get_double());
        break;
    case boost::json::kind::string:
        appendString(out, v.get_string());
        break;
    case boost::json::kind::array: {
        out += "[\n";
        const boost::json::array& a = v.get_array();
        for (size_t i = 0; i < a.size(); ++i) {
            appendIndent(out, level + 1);
            appendValue(out, a[i], level + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        appendIndent(out, level);
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        out += "{\n";
        // Pointers are sorted rather than the members, which leaves the object unchanged. Keys
        // compare byte by byte, so "Z" comes before "a", and equal content gives the same text
        // whatever order the keys were added in.
        std::vector<const boost::json::key_value_pair*> members;
        for (const boost::json::key_value_pair& m : v.get_object())
            members.push_back(&m);
        std::stable_sort(
            members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
        for (size_t i = 0; i < members.size(); ++i) {
            appendIndent(out, level + 1);
            appendString(out, members[i]->key());
            out += ": ";
            appendValue(out, members[i]->value(), level + 1);
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        appendIndent(out, level);
        out += '}';
        break;
    }
    }
}

// Builds the value of a document, reading every double from its text to the
// nearest value (the library's own reader may miss it by a unit in the last
// place, and a file would then not come back as it was).
struct Builder {
    // basic_parser requires these limits from its handler; the largest size_t means that no length
    // is refused.
    static constexpr size_t max_object_size = size_t(-1);
    static constexpr size_t max_array_size = size_t(-1);
    static constexpr size_t max_key_size = size_t(-1);
    static constexpr size_t max_string_size = size_t(-1);

    boost::json::value_stack stack;
    std::string number; // the parts of a number read so far

    // The stack must be reset before a new top-level value is built on it.
    Builder() { stack.reset(); }
    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) { return true; }
    bool on_object_end(size_t n, boost::system::error_code&)
    {
        // The n members are already on the stack as keys and values; this replaces them with one
        // object. Arrays are built the same way from their elements.
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(size_t n, boost::system::error_code&)
    {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, size_t, boost::system::error_code&)
    {
        stack.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, size_t, boost::system::error_code&)
    {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, size_t, boost::system::error_code&)
    {
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, size_t, boost::system::error_code&)
    {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code&)
    {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(int64_t i, boost::json::string_view, boost::system::error_code&)
    {
        // An integer may have arrived in parts too. Its text is dropped, or it would be put in
        // front of the next double's digits.
        number.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(uint64_t u, boost::json::string_view, boost::system::error_code&)
    {
        number.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::system::error_code& ec)
    {
        // s holds only the last piece of the number; the earlier ones were gathered by
        // on_number_part, and the conversion needs the whole text.
        number.append(s.data(), s.size());
        double exact = d;
        const auto [end, why] = std::from_chars(number.data(), number.data() + number.size(), exact);
        const bool whole = end == number.data() + number.size();
        number.clear();
        if (why == std::errc::result_out_of_range) {
            // Beyond the doubles (1e400) or below the least of them (1e-400):
            // no number of the files, as they have always been read.
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        // The parser's own value d is the fallback if the text was not converted to its end.
        stack.push_double(why == std::errc() && whole ? exact : d);
        return true;
    }
    bool on_bool(bool b, boost::system::error_code&)
    {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::system::error_code&)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

} // namespace

// The closing newline is part of the file's bytes; mnsFileParse accepts it as white space after
// the value.
std::string mnsFileBytes(const boost::json::value& document)
{
    std::string out;
    appendValue(out, document, 0);
    out += '\n';
    return out;
}

namespace {

// Nesting as deep as the files have always been read.
constexpr size_t kMaxDepth = 1024;

bool parseExact(std::string_view bytes, boost::json::value& out)
{
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    boost::json::basic_parser<Builder> parser { options };
    boost::system::error_code ec;
    // The false says that no more input follows, so a document cut short is an error rather than a
    // wait for more. Comparing the bytes used with the size refuses text left over after the
    // value.
    const size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec || used != bytes.size() || !parser.done())
        return false;
    // Reached only on success; after a failure out is untouched, which lets the caller try again
    // with mended text.
    out = parser.handler().stack.release();
    return true;
}

// The \uXXXX escape at text[at] (at the backslash), or -1.
int escapedUnit(std::string_view text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    const char* digits = text.data() + at + 2;
    unsigned unit = 0;
    const auto [end, ec] = std::from_chars(digits, digits + 4, unit, 16);
    return ec == std::errc() && end == digits + 4 ? static_cast<int>(unit) : -1;
}

// What the strict parser refuses but the files have always been read with:
// control characters written raw inside strings (escaped here), and escapes
// of lone UTF-16 surrogates (a '?', as their text has always come out in
// UTF-8). Everything else is left for the parser.
std::string mendLenient(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    bool inString = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Outside strings the text is copied unchanged, as raw line breaks and tabs are ordinary
        // white space there.
        if (!inString) {
            inString = c == '"';
            out += c;
        } else if (c == '"') {
            inString = false;
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(c >> 4) & 0xf];
            out += kHex[c & 0xf];
        } else if (c != '\\' || i + 1 >= bytes.size()) {
            out += c;
        } else if (const int unit = escapedUnit(bytes, i); unit >= 0xD800 && unit <= 0xDFFF) {
            const int low = unit <= 0xDBFF ? escapedUnit(bytes, i + 6) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(bytes.substr(i, 12));
                // The loop adds one more, so 11 skips the 12 characters of a pair and the 5 below
                // skips the 6 of a single escape.
                i += 11;
            } else {
                out += '?';
                i += 5;
            }
        } else {
            out += c; // any other escape: its next character is not the string's end
            out += bytes[++i];
        }
    }
    return out;
}

} // namespace

int mnsFileParse(std::string_view bytes, boost::json::value& out)
{
    bytes = xjsonSkipBom(bytes); // as every reader of JSON texts does
    if (parseExact(bytes, out))
        return 0;
    const std::string mended = mendLenient(bytes);
    // When nothing was mended, a second parse would fail just like the first, so it is skipped. A
    // number such as 1e400 ends here: mending does not alter it and the file is refused.
    if (mended != bytes && parseExact(mended, out))
        return 0;
    // On failure the caller's value is overwritten with null, so whatever it held before is gone.
    out = nullptr;
    return XERR_INVAL;
}
