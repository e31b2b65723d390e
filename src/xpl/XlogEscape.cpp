#include "xpl/XlogEscape.h"

namespace {

// Bytes from p on that start a character to escape as a whole: 1 for a single
// control byte, 2 or 3 for a UTF-8 encoded C1 control or line separator, 0
// for a byte to keep.
size_t controlLength(std::string_view text, size_t p)
{
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < 0x20 || b == 0x7f)
        return 1;
    const auto at
        = [&](size_t k) { return p + k < text.size() ? static_cast<unsigned char>(text[p + k]) : 0; };
    if (b == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f)
        return 2;
    if (b == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9))
        return 3;
    return 0;
}

} // namespace

void xlogEscapeAppend(std::string& out, std::string_view text, char quote)
{
    static const char* const digits = "0123456789abcdef";
    out.reserve(out.size() + text.size());
    for (size_t p = 0; p < text.size();) {
        const char c = text[p];
        if (c == '\\' || (quote && c == quote)) {
            out += '\\';
            out += c;
            ++p;
            continue;
        }
        const size_t n = controlLength(text, p);
        if (n == 0) {
            out += c;
            ++p;
            continue;
        }
        for (size_t k = 0; k < n; ++k, ++p) {
            const auto b = static_cast<unsigned char>(text[p]);
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
}

std::string xlogEscape(std::string_view text)
{
    std::string out;
    xlogEscapeAppend(out, text);
    return out;
}
