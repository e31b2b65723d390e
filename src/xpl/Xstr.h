#pragma once
// String toolkit: comparisons, splitting, trimming, formatting, UTF-8/UTF-16
// conversion and thin wrappers of the zero-terminated string functions.
//
// Text inside the process is UTF-8 in std::string; UTF-16 is std::u16string.
// Case-insensitive operations fold the ASCII letters only; bytes of 0x80 and
// above compare as they are.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Searches and comparisons.
bool xstrContains(const std::string& text, const std::string& part);
bool xstrContainsNoCase(const std::string& text, const std::string& part);
// Equality up to the first zero character of each side, ignoring case.
bool xstrEqualsNoCase(const std::string& a, const std::string& b);
// The first size(prefix) characters of text equal prefix (compared as
// zero-terminated strings, so a shorter text never matches a prefix without a
// zero in it).
bool xstrStartsWith(const std::string& text, const std::string& prefix);
bool xstrStartsWithNoCase(const std::string& text, const std::string& prefix);
// False when text is shorter than suffix.
bool xstrEndsWith(const std::string& text, const std::string& suffix);
bool xstrEndsWithNoCase(const std::string& text, const std::string& suffix);

// Transformations.
std::string xstrToLower(const std::string& text);
std::string xstrToUpper(const std::string& text);
// Without leading and trailing white space; all white space gives "".
std::string xstrTrim(const std::string& text);
// printf-style formatting into a text of exactly the needed length; a format
// that cannot be formatted gives "".
std::string xstrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Splits at every character of delimiters. Items are trimmed of white space;
// leading and repeated delimiters make no item, a trailing delimiter makes an
// empty last item, and an empty text gives one empty item:
//   "a::b" -> {"a", "b"}   ":a" -> {"a"}   "a:" -> {"a", ""}   "" -> {""}
std::vector<std::string> xstrSplit(const std::string& text, const std::string& delimiters);

// UTF-8 <-> UTF-16. Conversions stop at the first zero character; invalid
// input (bad or truncated UTF-8 sequences, overlong forms, encoded
// surrogates, lone UTF-16 surrogates) becomes U+FFFD. A null pointer gives
// the text "(nullptr)".
std::u16string xstrToWide(const std::string& text);
std::u16string xstrUtf8ToWide(const char* text);
std::string xstrToUtf8(const std::u16string& text);
std::string xstrWideToUtf8(const char16_t* text);
std::string xstrWcharToUtf8(char16_t unit);
// True when the whole of text (zero bytes included) is well-formed UTF-8:
// no bad or truncated sequences, overlong forms, encoded surrogates or values
// past U+10FFFF.
bool xstrIsValidUtf8(std::string_view text);
// The length (1 to 4) of the well-formed UTF-8 character at text[p], p <
// text.size(); 0 when the bytes there are none (as xstrIsValidUtf8 judges).
size_t xstrUtf8CharLength(std::string_view text, size_t p);

// UTF-8 text of a std::filesystem::path (a template so that this header does
// not pull in <filesystem>).
template <typename Path> std::string xstrPathToUtf8(const Path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Zero-terminated string wrappers with the standard library's semantics.
char* xstrCopy(char* destination, const char* source);
char* xstrNCopy(char* destination, const char* source, size_t n);
// A copy from xmemAlloc, freed with xmemFree; null for a null source.
char* xstrDup(const char* source);
// Lower-cased character of a minus that of b at the first difference.
int xstrCaseCmp(const char* a, const char* b);
int xstrNCaseCmp(const char* a, const char* b, size_t n);

// Bounded formatting:
//  - a result shorter than size is written with its zero; returns its length;
//  - a result of exactly size characters is written without a zero; returns size;
//  - a longer result writes its first size characters, no zero; returns -1;
//  - a formatting error returns -1.
int xstrSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int xstrVsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int xstrSscanf(const char* input, const char* format, ...) __attribute__((format(scanf, 2, 3)));
