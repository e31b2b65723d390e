/*
 * Builds a PNG in memory: the rows are joined into one buffer, each behind a filter byte, deflated
 * in one call and wrapped in chunks after the signature. Both the chunk framing and the image
 * header get their numbers from the same big-endian helper. Nothing is kept between calls.
 */
#include "simguest/SimguestPng.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Highest byte first, as PNG stores numbers: 640 (0x280) becomes 00 00 02 80.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    // The CRC leaves the length out, so it starts here. An offset stays valid when the inserts
    // below reallocate the vector; a pointer would not.
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(crc32_z(0, out.data() + typeAt, out.size() - typeAt)));
}

} // namespace

std::vector<uint8_t> simguestEncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
        return {};
    // Each row: filter type 0 (none), then its pixels.
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> raw;
    // One extra byte a row: 640 x 360 needs (2560 + 1) * 360 = 921960 bytes.
    raw.reserve((row + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + ptrdiff_t(row * size_t(y)),
            rgba.begin() + ptrdiff_t(row * size_t(y + 1)));
    }
    // Holds the buffer's capacity going in and the real stream length coming out, hence the resize
    // after the call.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED)
        != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), { 8, 6, 0, 0, 0 }); // 8 bits, RGBA, deflate, no filter set, no interlace

    static constexpr std::array<uint8_t, 8> kSignature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}
