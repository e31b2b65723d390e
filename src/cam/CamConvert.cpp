#include "cam/CamConvert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One pair of pixels: Y0 U Y1 V.
inline void camConvertPair(const uint8_t* in, uint8_t* o)
{
    const int b0 = in[0], g0 = in[1], r0 = in[2];
    const int b1 = in[4], g1 = in[5], r1 = in[6];
    // The sums of U and V may be negative; >> keeps the sign.
    const int y0 = ((6416 * b0 + 33039 * g0 + 16829 * r0 + 0x8000) >> 16) + 16;
    const int u = ((28784 * b0 - 19070 * g0 - 9714 * r0 + 0x8000) >> 16) + 128;
    const int y1 = ((6416 * b1 + 33039 * g1 + 16829 * r1 + 0x8000) >> 16) + 16;
    const int v = ((28784 * r0 - 24103 * g0 - 4681 * b0 + 0x8000) >> 16) + 128;
    o[0] = static_cast<uint8_t>(y0);
    o[1] = static_cast<uint8_t>(std::min(u, 255));
    o[2] = static_cast<uint8_t>(std::min(y1, 255));
    o[3] = static_cast<uint8_t>(std::min(v, 255));
}

#if defined(__SSE2__)
// The same sums, four pixels a vector. Every coefficient must fit 16 bits for
// _mm_madd_epi16, so G's 33039 is split as 16520 + 16519 by putting G in the
// alpha lane: madd of (B, G, R, G) gives B x c0 + G x c1 and R x c2 + G x c3,
// whose sum is the exact 32-bit sum of the scalar code.
inline __m128i camSumPairs(__m128i a, __m128i b)
{
    // [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
    const __m128 af = _mm_castsi128_ps(a), bf = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Four pixels as 16-bit B G R G lanes, two pixels a register.
struct CamBgrg4 {
    __m128i lo, hi;
};

inline CamBgrg4 camBgrg4(__m128i px)
{
    const __m128i zero = _mm_setzero_si128();
    constexpr int bgrg = _MM_SHUFFLE(1, 2, 1, 0);
    const __m128i lo = _mm_unpacklo_epi8(px, zero); // pixels 0, 1 as 16-bit B G R A
    const __m128i hi = _mm_unpackhi_epi8(px, zero); // pixels 2, 3
    return { _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, bgrg), bgrg),
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, bgrg), bgrg) };
}

// (sum + 0x8000) >> 16, plus offset, of the four pixels' weighted sums.
inline __m128i camDot4(const CamBgrg4& p, __m128i weights, int offset)
{
    const __m128i sums = camSumPairs(_mm_madd_epi16(p.lo, weights), _mm_madd_epi16(p.hi, weights));
    return _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(0x8000)), 16), _mm_set1_epi32(offset));
}

inline __m128i camLuma4(__m128i px)
{
    return camDot4(camBgrg4(px), _mm_setr_epi16(6416, 16520, 16829, 16519, 6416, 16520, 16829, 16519), 16);
}

// Y0 U0 Y1 V0 Y2 U2 Y3 V2 as 16-bit lanes, from four Y and the pairs [U0 V0 U2 V2].
inline __m128i camInterleave4(__m128i y, __m128i uv)
{
    return _mm_packs_epi32(_mm_unpacklo_epi32(y, uv), _mm_unpackhi_epi32(y, uv));
}

// Eight pixels at in to YUYV at o. Each pair keeps the chroma of its first
// pixel, so U and V are computed for pixels 0, 2, 4 and 6 only.
inline void camConvert8(const uint8_t* in, uint8_t* o)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const CamBgrg4 even = camBgrg4(_mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0))));
    const __m128i u = camDot4(even, _mm_setr_epi16(28784, -19070, -9714, 0, 28784, -19070, -9714, 0), 128);
    const __m128i v = camDot4(even, _mm_setr_epi16(-4681, -24103, 28784, 0, -4681, -24103, 28784, 0), 128);
    const __m128i lo = camInterleave4(camLuma4(first), _mm_unpacklo_epi32(u, v));
    const __m128i hi = camInterleave4(camLuma4(second), _mm_unpackhi_epi32(u, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(lo, hi));
}
#endif

} // namespace

void camConvertFrame(
    const uint8_t* bgra, size_t srcStride, uint32_t width, uint32_t height, uint8_t* out, bool flip)
{
    const uint32_t pairs = width / 2;
    const size_t outStride = size_t { width } * 2;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* in = bgra + r * srcStride;
        uint8_t* o = out + (flip ? height - 1 - r : r) * outStride;
        uint32_t p = 0;
#if defined(__SSE2__)
        // Eight pixels a step; the unsigned saturation of the final pack is
        // the scalar code's limit of 255 (no value falls below 16).
        for (; p + 4 <= pairs; p += 4, in += 32, o += 16)
            camConvert8(in, o);
#endif
        for (; p < pairs; ++p, in += 8, o += 4)
            camConvertPair(in, o);
    }
}

namespace {

uint32_t clampIndex(int64_t i, uint32_t size)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, int64_t { size } - 1));
}

} // namespace

void camTransformFrame(const uint8_t* bgra, size_t srcStride, uint32_t srcWidth, uint32_t srcHeight,
    const CamTransform& transform, uint8_t* out, uint32_t outWidth, uint32_t outHeight)
{
    if (srcWidth == 0 || srcHeight == 0 || outWidth == 0 || outHeight == 0)
        return;
    const size_t outStride = size_t { outWidth } * 4;
    // Source column of picture column x, after the optional mirror.
    auto column = [&](int64_t x) {
        const uint32_t c = clampIndex(x, srcWidth);
        return transform.mirror ? srcWidth - 1 - c : c;
    };

    if (!transform.rotate) {
        for (uint32_t y = 0; y < outHeight; ++y) {
            const uint8_t* in = bgra + clampIndex(y, srcHeight) * srcStride;
            uint8_t* o = out + y * outStride;
            for (uint32_t x = 0; x < outWidth; ++x)
                std::memcpy(o + size_t { x } * 4, in + size_t { column(x) } * 4, 4);
        }
        return;
    }

    // The strip: stripWidth columns from left, the full height. Rotated by 270
    // degrees it is srcHeight wide and stripWidth high, and its pixel (rx, ry)
    // is the strip's (stripWidth - 1 - ry, rx).
    const int64_t stripWidth = int64_t { outHeight } * outHeight / outWidth;
    const int64_t left = (int64_t { srcWidth } - stripWidth) / 2;
    std::vector<uint32_t> rowOfX(outWidth);
    for (uint32_t x = 0; x < outWidth; ++x) {
        const int64_t rx = int64_t { x } * srcHeight / outWidth;
        rowOfX[x] = clampIndex(rx, srcHeight);
    }
    for (uint32_t y = 0; y < outHeight; ++y) {
        const int64_t ry = int64_t { y } * stripWidth / outHeight;
        const size_t sx = size_t { column(left + stripWidth - 1 - ry) } * 4;
        uint8_t* o = out + y * outStride;
        for (uint32_t x = 0; x < outWidth; ++x)
            std::memcpy(o + size_t { x } * 4, bgra + rowOfX[x] * srcStride + sx, 4);
    }
}
