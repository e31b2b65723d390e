/*
 * Checks imgdCrc32 against standard CRC-32 results for strings of several lengths.
 */
#include "imgd/Imgd.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(ImgdCrc32, StandardCheckValuesAndNullBuffer)
{
    const struct {
        std::string_view text;
        uint32_t crc;
    } cases[] = {
        { "", 0x00000000 },
        { "a", 0xE8B7BE43 },
        { "123456789", 0xCBF43926 }, // the CRC-32 check value
        { "The quick brown fox jumps over the lazy dog", 0x414FA339 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(imgdCrc32(c.text.data(), c.text.size()), c.crc) << c.text;
    // A null buffer gives 0 even though the length says 9 bytes follow.
    EXPECT_EQ(imgdCrc32(nullptr, 9), 0u);
}
