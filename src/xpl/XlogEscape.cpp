#include "xpl/XlogEscape.h"

#include "xpl/Xstr.h"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t xlogControlLength(std::string_view text, size_t p, bool keepTab)
{
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x20 || b == 0x7f)
        return b == '\t' && keepTab ? 0 : 1;
    if (b != 0xc2 && b != 0xe2)
        return 0;
    const auto at
        = [&](size_t k) { return p + k < text.size() ? static_cast<unsigned char>(text[p + k]) : 0; };
    if (b == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f)
        return 2;
    if (b == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9))
        return 3;
    return 0;
}

size_t xlogFindControl(std::string_view text, bool keepTab)
{
    const char* const s = text.data();
    const size_t n = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, looked at byte by byte only when one of them
    // may start a control: a byte outside 0x20-0x7e. Plus one, as a signed
    // byte, every byte of 0x20-0x7e is above 0x20 and every other byte is not
    // (0x00-0x1f become 0x01-0x20, 0x7f-0xfe negative, 0xff zero).
    const __m128i one = _mm_set1_epi8(1), space = _mm_set1_epi8(0x20);
    const auto mayHold = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        return _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(v, one), space)) != 0xffff;
    };
    for (; i + 16 <= n; i += 16) {
        if (!mayHold(i))
            continue;
        for (size_t k = i; k < i + 16; ++k)
            if (xlogControlLength(text, k, keepTab) != 0)
                return k;
    }
    // The rest, within the last sixteen bytes.
    if (i < n && n >= 16 && !mayHold(n - 16))
        return n;
#endif
    for (; i < n; ++i)
        if (xlogControlLength(text, i, keepTab) != 0)
            return i;
    return n;
}

void xlogEscapeByte(char* out, unsigned char b)
{
    static const char digits[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[b >> 4];
    out[3] = digits[b & 15];
}

void xlogEscapeAppend(std::string& out, std::string_view text, char quote)
{
    out.reserve(out.size() + text.size());
    for (size_t p = 0; p < text.size();) {
        const char c = text[p];
        if (c == '\\' || (quote && c == quote)) {
            out += '\\';
            out += c;
            ++p;
            continue;
        }
        const size_t n = xlogControlLength(text, p);
        if (n == 0) {
            // Text, UTF-8 included, stays; a byte that is no part of a
            // well-formed character is escaped like a control.
            const size_t len = static_cast<unsigned char>(c) < 0x80 ? 1 : xstrUtf8CharLength(text, p);
            if (len != 0) {
                out.append(text.data() + p, len);
                p += len;
                continue;
            }
            char escape[4];
            xlogEscapeByte(escape, static_cast<unsigned char>(c));
            out.append(escape, sizeof(escape));
            ++p;
            continue;
        }
        for (size_t k = 0; k < n; ++k, ++p) {
            char escape[4];
            xlogEscapeByte(escape, static_cast<unsigned char>(text[p]));
            out.append(escape, sizeof(escape));
        }
    }
}

std::string xlogEscape(std::string_view text)
{
    std::string out;
    xlogEscapeAppend(out, text);
    return out;
}

namespace {

// The bytes of the character at text[p]; a byte that starts no well-formed
// character counts as one.
size_t characterLength(std::string_view text, size_t p)
{
    const size_t n = xstrUtf8CharLength(text, p);
    return n != 0 ? n : 1;
}

} // namespace

size_t xlogEscapeCutAppend(std::string& out, std::string_view text, char quote, size_t maxChars)
{
    size_t end = 0;
    size_t shown = 0;
    for (; end < text.size() && shown < maxChars; ++shown)
        end += characterLength(text, end);
    xlogEscapeAppend(out, text.substr(0, end), quote);
    if (end == text.size())
        return 0;
    size_t whole = shown;
    for (size_t p = end; p < text.size(); ++whole)
        p += characterLength(text, p);
    return whole;
}

std::string xlogCutNote(size_t characters) { return fmt::format("... ({} characters)", characters); }

std::string xlogEscapeCut(std::string_view text, size_t maxChars)
{
    std::string out;
    if (const size_t whole = xlogEscapeCutAppend(out, text, 0, maxChars))
        out += xlogCutNote(whole);
    return out;
}
