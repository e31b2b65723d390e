#include "utl/UtlGlTexture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

uint32_t zlibCrc(const uint8_t* data, size_t length)
{
    return static_cast<uint32_t>(crc32_z(0, data, length));
}

} // namespace

// The texture CRC is the value zlib's crc32 gives, on every length and
// alignment the faster implementation treats in its own way (tails, short
// buffers, unaligned starts, folds of 64 bytes and more).
TEST(UtlGlTexture, Crc32IsZlibsOnATableOfInputs)
{
    const struct {
        std::string_view text;
        uint32_t crc;
    } checks[] = {
        { "", 0x00000000 },
        { "a", 0xE8B7BE43 },
        { "123456789", 0xCBF43926 },
        { "The quick brown fox jumps over the lazy dog", 0x414FA339 },
    };
    for (const auto& c : checks)
        EXPECT_EQ(utlCrc32(c.text.data(), c.text.size()), c.crc) << c.text;
    EXPECT_EQ(utlCrc32(nullptr, 9), 0u);

    std::mt19937 random(100);
    std::vector<uint8_t> bytes((1 << 20) + 64);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    for (const size_t length : { 1, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257,
             1000, 4095, 4096, 4097, 65535, 65536, (1 << 20) + 3 })
        for (const size_t offset : { 0, 1, 3, 8, 13 })
            ASSERT_EQ(utlCrc32(bytes.data() + offset, length), zlibCrc(bytes.data() + offset, length))
                << length << " bytes at " << offset;
    const std::vector<uint8_t> zeros(5000), ones(5000, 0xFF);
    EXPECT_EQ(utlCrc32(zeros.data(), zeros.size()), zlibCrc(zeros.data(), zeros.size()));
    EXPECT_EQ(utlCrc32(ones.data(), ones.size()), zlibCrc(ones.data(), ones.size()));

    // An upload's CRC covers exactly its pixel size x width x height bytes.
    EXPECT_EQ(utlGlUploadCrc(bytes.data(), 17, 9, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */),
        zlibCrc(bytes.data(), 17 * 9 * 3));
    EXPECT_EQ(utlGlUploadCrc(bytes.data(), 0, 9, 0x1907, 0x1401), 0u);
}
