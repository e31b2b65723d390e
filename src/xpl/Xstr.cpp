/*
 * Compares, cuts, formats and converts text, with the public functions mostly thin layers over a
 * few local helpers. Case-insensitive comparisons share caseCompare, while both the UTF-8 checks
 * and the conversion to UTF-16 rest on decodeUtf8, so they agree on what is well-formed. The
 * conversions measure their input up to its first zero before calling the helpers, which
 * themselves work on explicit lengths. Formatting may run vsnprintf twice over the same arguments,
 * which is why a va_list copy is taken before the first pass.
 */
#include "xpl/Xstr.h"

#include "xpl/Xmem.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// ASCII-only folding, as tolower/toupper behave in the UTF-8 process locale.
inline unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline unsigned char upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
// The range from tab to carriage return also takes in newline, vertical tab and form feed.
inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Case-insensitive strncmp.
int caseCompare(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int ca = lowerAscii(static_cast<unsigned char>(a[i]));
        const int cb = lowerAscii(static_cast<unsigned char>(b[i]));
        // Equal zeros end the loop with 0, so a huge n is fine for zero-terminated text. "Ab"
        // against "aC" differs at the second character and gives 'b' - 'c' = -1.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

void appendUtf8(std::string& out, char32_t cp)
{
    // The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One UTF-8 sequence at s[i], i < n: its length (1 to 4) with the code point
// in *cp, or 0 for an ill-formed one with the length of its maximal
// ill-formed subpart (a bad lead byte, or a lead byte with the valid
// continuation bytes that follow it) in *bad. Overlong forms, encoded
// surrogates and values past U+10FFFF are ill-formed.
size_t decodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t* cp, size_t* bad)
{
    const unsigned char b = s[i];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        value = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0; // overlong
        else if (b == 0xED)
            hi = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        value = b & 0x07;
        if (b == 0xF0)
            lo = 0x90; // overlong
        else if (b == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    size_t j = 1;
    for (; j < len && i + j < n; ++j) {
        const unsigned char c = s[i + j];
        if (c < lo || c > hi)
            break;
        value = (value << 6) | (c & 0x3F);
        // The narrowed range applies to the second byte only; later bytes may be anything from 80
        // to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    // Reached both at the end of the input and at a byte out of range. For E2 82 41, j stops at 2,
    // so the caller skips two bytes and decodes 41 as a character of its own.
    if (j < len) {
        *bad = j;
        return 0;
    }
    *cp = value;
    return len;
}

// Decodes UTF-8 of the given length; every maximal ill-formed subpart
// becomes one U+FFFD, as Unicode recommends.
std::u16string utf8ToUtf16(const unsigned char* s, size_t n)
{
    std::u16string out;
    // Enough for any input: a sequence never gives more UTF-16 units than it has bytes.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        char32_t cp = 0;
        size_t bad = 0;
        const size_t len = decodeUtf8(s, n, i, &cp, &bad);
        if (len == 0) {
            out += kReplacement;
            // bad is at least 1, so the loop advances even though len is 0 here.
            i += bad;
        } else if (cp >= 0x10000) {
            // The remaining 20 bits are split into two halves: U+1F600 leaves F600, which gives
            // D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* s, size_t n)
{
    std::string out;
    out.reserve(n * 3 / 2);
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = s[i];
        // A high surrogate counts only with a low one right after it, and the pair consumes both
        // units. One at the very end falls through to the replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

size_t length16(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

bool xstrContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool xstrContainsNoCase(const std::string& text, const std::string& part)
{
    return xstrToLower(text).find(xstrToLower(part)) != std::string::npos;
}

bool xstrEqualsNoCase(const std::string& a, const std::string& b)
{
    // The size_t maximum means no length limit; the zero that c_str() guarantees ends the
    // comparison.
    return caseCompare(a.c_str(), b.c_str(), static_cast<size_t>(-1)) == 0;
}

bool xstrStartsWith(const std::string& text, const std::string& prefix)
{
    // An empty prefix compares zero characters and therefore matches every text.
    return strncmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool xstrStartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return caseCompare(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool xstrEndsWith(const std::string& text, const std::string& suffix)
{
    // Without this test the subtraction below would wrap around and point outside the text.
    if (text.size() < suffix.size())
        return false;
    return strcmp(text.c_str() + (text.size() - suffix.size()), suffix.c_str()) == 0;
}

bool xstrEndsWithNoCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    return caseCompare(text.c_str() + (text.size() - suffix.size()), suffix.c_str(), static_cast<size_t>(-1))
        == 0;
}

std::string xstrToLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    return out;
}

std::string xstrToUpper(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
    return out;
}

std::string xstrTrim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // Text of white space alone moves begin up to end, so the second loop does nothing and the
    // result is empty.
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string xstrFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte is for the terminating zero, which lands on the one the string already
        // keeps after its n characters.
        vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, copy);
    }
    va_end(copy);
    return out;
}

std::vector<std::string> xstrSplit(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> items;
    size_t pos = 0;
    for (;;) {
        const size_t next = text.find_first_of(delimiters, pos);
        // A delimiter right at pos would give an empty piece and is skipped. After the last
        // delimiter next is npos, which never equals pos, so the final piece is added even when
        // empty: for "a:" pos is 2 and the piece is "".
        if (next != pos)
            items.push_back(
                xstrTrim(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos)));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return items;
}

std::u16string xstrToWide(const std::string& text)
{
    return utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.c_str()), strlen(text.c_str()));
}

std::u16string xstrUtf8ToWide(const char* text)
{
    if (!text)
        return u"(nullptr)";
    return utf8ToUtf16(reinterpret_cast<const unsigned char*>(text), strlen(text));
}

std::string xstrToUtf8(const std::u16string& text)
{
    return utf16ToUtf8(text.c_str(), length16(text.c_str()));
}

std::string xstrWideToUtf8(const char16_t* text)
{
    if (!text)
        return "(nullptr)";
    return utf16ToUtf8(text, length16(text));
}

// A single unit cannot form a pair, so either half of a surrogate pair gives U+FFFD.
std::string xstrWcharToUtf8(char16_t unit) { return utf16ToUtf8(&unit, 1); }

bool xstrIsValidUtf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    char32_t cp = 0;
    size_t bad = 0;
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        // len is set here before the loop adds it to i, and zero leaves at once, so each step
        // moves forward.
        if ((len = decodeUtf8(s, text.size(), i, &cp, &bad)) == 0)
            return false;
    }
    return true;
}

size_t xstrUtf8CharLength(std::string_view text, size_t p)
{
    char32_t cp = 0;
    size_t bad = 0;
    // p must be below text.size(), because the decoder reads the byte at p before any length
    // check.
    return decodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), p, &cp, &bad);
}

char* xstrCopy(char* destination, const char* source) { return strcpy(destination, source); }

// As with strncpy, a source of n or more characters leaves the destination without a zero, and a
// shorter one is padded with zeros up to n.
char* xstrNCopy(char* destination, const char* source, size_t n) { return strncpy(destination, source, n); }

char* xstrDup(const char* source)
{
    if (!source)
        return nullptr;
    const size_t size = strlen(source) + 1;
    char* copy = static_cast<char*>(xmemAlloc(size));
    if (copy)
        memcpy(copy, source, size);
    return copy;
}

int xstrCaseCmp(const char* a, const char* b) { return caseCompare(a, b, static_cast<size_t>(-1)); }

int xstrNCaseCmp(const char* a, const char* b, size_t n) { return caseCompare(a, b, n); }

int xstrVsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(buffer, size, format, args);
    int result;
    if (n < 0) {
        result = -1;
    } else if (static_cast<size_t>(n) < size) {
        result = n;
    } else {
        // The result does not fit with its zero: vsnprintf left the last
        // byte for the zero, so format again to get the first size characters.
        if (size > 0) {
            // With size 4, "abcdef" first leaves "abc" and a zero; this pass replaces that with
            // "abcd" and the result is -1. "abcd" itself takes the same path but returns 4.
            std::string full(static_cast<size_t>(n), '\0');
            vsnprintf(full.data(), full.size() + 1, format, copy);
            memcpy(buffer, full.data(), size);
        }
        result = static_cast<size_t>(n) == size ? n : -1;
    }
    va_end(copy);
    return result;
}

int xstrSnprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = xstrVsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int xstrSscanf(const char* input, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsscanf(input, format, args);
    va_end(args);
    return n;
}
