/*
 * Creates, prints and parses UUIDs, with 16 bytes in text order as the common ground. Generating
 * fills these bytes from the kernel's random source and parsing fills them from hex pairs; both
 * then assemble the numeric fields with the most significant byte first, so the text reads the
 * same on any host byte order.
 */
#include "utl/UtlUuid.h"

#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

UtlGuid& utlGenerateUuid(UtlGuid& out)
{
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof(b)) {
        const ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        // A signal may interrupt the call before it delivers bytes; that is not a failure, so the
        // loop asks again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            XLOGE(XLOG_MOD_UTL, "{}: UuidCreate failed: status {}", "utlGenerateUuid", errno);
            XFATAL(XLOG_MOD_UTL);
        }
        got += static_cast<size_t>(n);
    }
    // Only the high four bits are replaced: 0xa7 becomes 0x47, so the third text group starts with
    // 4.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    // The top two bits become 10, so the fourth text group starts with 8, 9, a or b.
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    out.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(out.data4, b + 8, 8);
    return out;
}

std::string utlUuidToString(const UtlGuid& g)
{
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1,
        g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
        g.data4[7]);
}

bool utlTryStringToUuid(const std::string& text, UtlGuid& out)
{
    if (text.size() != 36)
        return false;
    // Bytes are collected here first, so a bad digit near the end leaves out unchanged.
    uint8_t b[16];
    size_t k = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        // Reading i + 1 stays in range: the length is exactly 36 and the dashes sit where no pair
        // can straddle them.
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        b[k++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    out.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(out.data4, b + 8, 8);
    return true;
}

UtlGuid& utlStringToUuid(UtlGuid& out, const std::string& text)
{
    if (!utlTryStringToUuid(text, out)) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to parse uuidStr: {}", "utlStringToUuid", text);
        XFATAL(XLOG_MOD_UTL);
    }
    return out;
}
