#include "cam/CamConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct Bgr {
    uint8_t b, g, r;
};

// A width x height BGRA picture; alpha 0xFF.
std::vector<uint8_t> picture(uint32_t width, uint32_t height, const std::vector<Bgr>& pixels)
{
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < width * height; ++i) {
        const Bgr& c = pixels[i];
        p.insert(p.end(), { c.b, c.g, c.r, 0xFF });
    }
    return p;
}

// Grey picture whose pixel (x, y) has the level 10 * (y * width + x + 1), so
// that every pixel can be told apart by its luma.
std::vector<uint8_t> numbered(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint8_t v = static_cast<uint8_t>(10 * (i + 1));
        p.insert(p.end(), { v, v, v, 0xFF });
    }
    return p;
}

// The level numbered() gave the source pixel that landed at (x, y).
uint8_t levelAt(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t x, uint32_t y)
{
    return bgra[(y * width + x) * 4];
}

struct ColourCase {
    const char* name;
    Bgr p0, p1;
    std::array<uint8_t, 4> yuyv; // Y0 U Y1 V
};

TEST(CamConvert, PairsBecomeBt601LimitedRangeYuyv)
{
    // Expected values: the studio-swing BT.601 colours (black 16/128/128,
    // white 235/128/128, red 81/90/240, green 145/54/34, blue 41/240/110),
    // which the 16-bit fixed-point sums give exactly.
    const ColourCase cases[] = {
        { "black", { 0, 0, 0 }, { 0, 0, 0 }, { 16, 128, 16, 128 } },
        { "white", { 255, 255, 255 }, { 255, 255, 255 }, { 235, 128, 235, 128 } },
        { "red", { 0, 0, 255 }, { 0, 0, 255 }, { 81, 90, 81, 240 } },
        { "green", { 0, 255, 0 }, { 0, 255, 0 }, { 145, 54, 145, 34 } },
        { "blue", { 255, 0, 0 }, { 255, 0, 0 }, { 41, 240, 41, 110 } },
        // The chroma of a pair is its first pixel's alone.
        { "red then blue", { 0, 0, 255 }, { 255, 0, 0 }, { 81, 90, 41, 240 } },
        { "white then black", { 255, 255, 255 }, { 0, 0, 0 }, { 235, 128, 16, 128 } },
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = picture(2, 1, { c.p0, c.p1 });
        std::array<uint8_t, 4> out {};
        camConvertFrame(in.data(), 8, 2, 1, out.data(), false);
        EXPECT_EQ(out, c.yuyv);
    }
}

TEST(CamConvert, RowsFollowTheStrideAndFlipTurnsThePictureUpsideDown)
{
    // 2 x 3 picture with 4 bytes of padding after each row.
    const uint32_t w = 2, h = 3;
    const size_t stride = w * 4 + 4;
    const uint8_t levels[h] = { 0, 255, 255 }; // black, white, white
    std::vector<uint8_t> in(stride * h, 0xAA);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &in[r * stride + x * 4];
            p[0] = p[1] = p[2] = levels[r];
            p[3] = 0xFF;
        }
    }
    std::vector<uint8_t> out(w * 2 * h, 0);
    camConvertFrame(in.data(), stride, w, h, out.data(), false);
    EXPECT_EQ(
        std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t> { 16, 128, 16, 128 }));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()),
        (std::vector<uint8_t> { 235, 128, 235, 128, 235, 128, 235, 128 }));

    camConvertFrame(in.data(), stride, w, h, out.data(), true);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
        (std::vector<uint8_t> { 235, 128, 235, 128, 235, 128, 235, 128 }));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), (std::vector<uint8_t> { 16, 128, 16, 128 }))
        << "the first input row is the last output row";
}

// The conversion's definition, one pair at a time, for checking every lane of
// the vectorised path on arbitrary pixels.
std::array<uint8_t, 4> referencePair(const uint8_t* p0, const uint8_t* p1)
{
    auto y
        = [](const uint8_t* p) { return ((6416 * p[0] + 33039 * p[1] + 16829 * p[2] + 0x8000) >> 16) + 16; };
    const int u = ((28784 * p0[0] - 19070 * p0[1] - 9714 * p0[2] + 0x8000) >> 16) + 128;
    const int v = ((28784 * p0[2] - 24103 * p0[1] - 4681 * p0[0] + 0x8000) >> 16) + 128;
    return { static_cast<uint8_t>(y(p0)), static_cast<uint8_t>(std::min(u, 255)),
        static_cast<uint8_t>(std::min(y(p1), 255)), static_cast<uint8_t>(std::min(v, 255)) };
}

TEST(CamConvert, EveryPixelOfAnArbitraryPictureFollowsTheDefinition)
{
    // 22 pixels a row: two blocks of eight and three pairs after them.
    const uint32_t w = 22, h = 5;
    const size_t stride = w * 4 + 12;
    std::vector<uint8_t> in(stride * h);
    uint32_t seed = 12345;
    for (uint8_t& b : in) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // The extremes in the first pairs: every channel 0 or 255.
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t c = 0; c < 3; ++c)
            in[i * 4 + c] = (i >> c) & 1 ? 255 : 0;
    }
    std::vector<uint8_t> out(w * 2 * h);
    camConvertFrame(in.data(), stride, w, h, out.data(), false);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t pair = 0; pair < w / 2; ++pair) {
            const uint8_t* p0 = &in[r * stride + pair * 8];
            const auto expected = referencePair(p0, p0 + 4);
            const std::array<uint8_t, 4> got = { out[(r * w + pair * 2) * 2], out[(r * w + pair * 2) * 2 + 1],
                out[(r * w + pair * 2) * 2 + 2], out[(r * w + pair * 2) * 2 + 3] };
            EXPECT_EQ(got, expected) << "row " << r << " pair " << pair;
        }
    }
}

TEST(CamTransform, MirrorReversesEachRow)
{
    const auto in = numbered(4, 2);
    std::vector<uint8_t> out(4 * 2 * 4);
    camTransformFrame(in.data(), 16, 4, 2, { true, false }, out.data(), 4, 2);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(levelAt(out, 4, x, y), levelAt(in, 4, 3 - x, y)) << x << "," << y;
    }
}

TEST(CamTransform, RotateCropsTheCentreStripTurnsItAndScalesItBack)
{
    // 8 x 4: the strip is 4 * 4 / 8 = 2 columns wide from column (8 - 2) / 2 =
    // 3, so columns 3 and 4. Turned by 270 degrees it is 4 wide and 2 high, its
    // top row being column 4 top to bottom and its second row column 3; scaled
    // twice in each direction back to 8 x 4.
    const uint32_t w = 8, h = 4;
    const auto in = numbered(w, h);
    std::vector<uint8_t> out(w * h * 4);
    camTransformFrame(in.data(), w * 4, w, h, { false, true }, out.data(), w, h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t column = y < 2 ? 4 : 3;
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(levelAt(out, w, x, y), levelAt(in, w, column, x / 2)) << x << "," << y;
    }

    // Mirrored first, the strip holds the mirrored picture's columns 3 and 4:
    // the source's columns 4 and 3.
    camTransformFrame(in.data(), w * 4, w, h, { true, true }, out.data(), w, h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t column = y < 2 ? 3 : 4;
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(levelAt(out, w, x, y), levelAt(in, w, column, x / 2)) << x << "," << y;
    }
}

TEST(CamTransform, AStripWiderThanThePictureTakesItsEdgePixels)
{
    // A portrait capture (2 x 4) makes a strip of 4 * 4 / 2 = 8 columns of a
    // 2-column picture: every sample stays inside the picture.
    const auto in = numbered(2, 4);
    std::vector<uint8_t> out(2 * 4 * 4, 0);
    camTransformFrame(in.data(), 8, 2, 4, { false, true }, out.data(), 2, 4);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t level = out[i * 4];
        EXPECT_TRUE(level % 10 == 0 && level >= 10 && level <= 80) << int { level };
    }
}

} // namespace
