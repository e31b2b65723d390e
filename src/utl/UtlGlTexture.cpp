/*
 * Turns a pair of GL enums into a byte count, and the pixels of an upload into a CRC-32.
 * utlGlPixelSize picks a helper by component type and the helper picks the size by format;
 * utlGlUploadCrc multiplies that size by width and height and hands exactly so many bytes to
 * utlCrc32. A refusal is 0 at each stage, so an unlisted pair ends as a CRC of 0 without a pixel
 * being read. utlGlTypeSize stands apart: it sizes single values, not pixels. No state is kept
 * between calls.
 */
#include "utl/UtlGlTexture.h"

#include <libdeflate.h>

#include <climits>

namespace {

// GL enums of the table.
enum : uint32_t {
    // The values down to kHalfFloatOes are component types, compared with the type argument; those
    // after it are formats, compared with format. The packed types have no name here and stand as
    // plain numbers in the switches that accept them.
    kByte = 0x1400,
    kUnsignedByte = 0x1401,
    kShort = 0x1402,
    kUnsignedShort = 0x1403,
    kInt = 0x1404,
    kUnsignedInt = 0x1405,
    kFloat = 0x1406,
    kFixed = 0x140C,
    kHalfFloat = 0x140B,
    // The OES extension numbers half floats differently from core GL, so both values have to be
    // listed wherever a half float is accepted.
    kHalfFloatOes = 0x8D61,
    kDepthComponent = 0x1902,
    kRed = 0x1903,
    kAlpha = 0x1906,
    kRgb = 0x1907,
    kRgba = 0x1908,
    kLuminance = 0x1909,
    kLuminanceAlpha = 0x190A,
    kAlpha8 = 0x803C,
    kLuminance8 = 0x8040,
    kLuminance8Alpha8 = 0x8045,
    kRgb8 = 0x8051,
    kRgba8 = 0x8058,
    kBgra = 0x80E1,
    kDepth16 = 0x81A5,
    kDepth24 = 0x81A6,
    kDepth32 = 0x81A7,
    kRg = 0x8227,
    kRgInteger = 0x8228,
    kR8 = 0x8229,
    kRg8 = 0x822B,
    kR16f = 0x822D,
    kR32f = 0x822E,
    kRg16f = 0x822F,
    kRg32f = 0x8230,
    kR8i = 0x8231,
    kR8ui = 0x8232,
    kR16i = 0x8233,
    kR16ui = 0x8234,
    kR32i = 0x8235,
    kR32ui = 0x8236,
    kRg8i = 0x8237,
    kRg8ui = 0x8238,
    kRg16i = 0x8239,
    kRg16ui = 0x823A,
    kRg32i = 0x823B,
    kRg32ui = 0x823C,
    kRgba32f = 0x8814,
    kRgb32f = 0x8815,
    kAlpha32fExt = 0x8816,
    kLuminance32fExt = 0x8818,
    kLuminanceAlpha32fExt = 0x8819,
    kRgba16f = 0x881A,
    kRgb16f = 0x881B,
    kAlpha16fExt = 0x881C,
    kLuminance16fExt = 0x881E,
    kLuminanceAlpha16fExt = 0x881F,
    kSrgb8 = 0x8C41,
    kSrgb8Alpha8 = 0x8C43,
    kDepth32f = 0x8CAC,
    kRgba32ui = 0x8D70,
    kRgb32ui = 0x8D71,
    kRgba16ui = 0x8D76,
    kRgb16ui = 0x8D77,
    kRgba8ui = 0x8D7C,
    kRgb8ui = 0x8D7D,
    kRgba32i = 0x8D82,
    kRgb32i = 0x8D83,
    kRgba16i = 0x8D88,
    kRgb16i = 0x8D89,
    kRgba8i = 0x8D8E,
    kRgb8i = 0x8D8F,
    kRedInteger = 0x8D94,
    kRgbInteger = 0x8D98,
    kRgbaInteger = 0x8D99,
    kR8Snorm = 0x8F94,
    kRg8Snorm = 0x8F95,
    kRgb8Snorm = 0x8F96,
    kRgba8Snorm = 0x8F97,
    kBgra8Ext = 0x93A1,
};

// One byte per component, so the result equals the number of components. Unsized (kRgba), sized
// (kRgba8) and integer (kRgba8ui) formats share a row because their uploads take the same number
// of bytes. Signed formats such as kR8i give 0 here; they belong to bytePixel.
int32_t unsignedBytePixel(uint32_t format)
{
    switch (format) {
    case kRed:
    case kAlpha:
    case kLuminance:
    case kAlpha8:
    case kLuminance8:
    case kR8:
    case kR8ui:
    case kRedInteger:
        return 1;
    case kLuminanceAlpha:
    case kLuminance8Alpha8:
    case kRg:
    case kRgInteger:
    case kRg8:
    case kRg8ui:
        return 2;
    case kRgb:
    case kRgb8:
    case kSrgb8:
    case kRgb8ui:
    case kRgbInteger:
        return 3;
    case kRgba:
    case kRgba8:
    case kBgra:
    case kBgra8Ext:
    case kSrgb8Alpha8:
    case kRgba8ui:
    case kRgbaInteger:
        return 4;
    default:
        return 0;
    }
}

// kRedInteger and its wider siblings name no sign, so they are in this table and in the unsigned
// one. Alpha, luminance and BGRA give 0 with signed bytes.
int32_t bytePixel(uint32_t format)
{
    switch (format) {
    case kRed:
    case kR8:
    case kR8i:
    case kR8Snorm:
    case kRedInteger:
        return 1;
    case kRg:
    case kRg8:
    case kRg8i:
    case kRg8Snorm:
    case kRgInteger:
        return 2;
    case kRgb:
    case kRgb8:
    case kRgb8i:
    case kRgb8Snorm:
    case kRgbInteger:
        return 3;
    case kRgba:
    case kRgba8:
    case kRgba8i:
    case kRgba8Snorm:
    case kRgbaInteger:
        return 4;
    default:
        return 0;
    }
}

// Two bytes per component. Plain colour formats are not in this table: kRgba with kUnsignedShort
// gives 0, while kRgbaInteger gives 4 x 2 = 8.
int32_t unsignedShortPixel(uint32_t format)
{
    switch (format) {
    case kDepthComponent:
    case kDepth16:
    case kR16ui:
    case kRedInteger:
        return 2;
    case kRg16ui:
    case kRgInteger:
        return 4;
    case kRgb16ui:
    case kRgbInteger:
        return 6;
    case kRgba16ui:
    case kRgbaInteger:
        return 8;
    default:
        return 0;
    }
}

int32_t shortPixel(uint32_t format)
{
    switch (format) {
    case kR16i:
    case kRedInteger:
        return 2;
    case kRg16i:
    case kRgInteger:
        return 4;
    case kRgb16i:
    case kRgbInteger:
        return 6;
    case kRgba16i:
    case kRgbaInteger:
        return 8;
    default:
        return 0;
    }
}

int32_t unsignedIntPixel(uint32_t format)
{
    switch (format) {
    case kDepthComponent:
    // The size follows the type of the uploaded data, not the depth the texture stores: kDepth16
    // takes 4 bytes per pixel here and 2 in unsignedShortPixel.
    case kDepth16:
    case kDepth24:
    case kDepth32:
    case kR32ui:
    case kRedInteger:
        return 4;
    case kRg32ui:
    case kRgInteger:
        return 8;
    case kRgb32ui:
    case kRgbInteger:
        return 12;
    case kRgba32ui:
    case kRgbaInteger:
        return 16;
    default:
        return 0;
    }
}

int32_t intPixel(uint32_t format)
{
    switch (format) {
    case kR32i:
    case kRedInteger:
        return 4;
    case kRg32i:
    case kRgInteger:
        return 8;
    case kRgb32i:
    case kRgbInteger:
        return 12;
    case kRgba32i:
    case kRgbaInteger:
        return 16;
    default:
        return 0;
    }
}

// Four bytes per component. Unlike the 32-bit integer tables, this one takes the unsized colour
// formats and not the integer ones: kRgb gives 3 x 4 = 12, kRgbInteger gives 0.
int32_t floatPixel(uint32_t format)
{
    switch (format) {
    case kDepthComponent:
    case kDepth32f:
    case kRed:
    case kAlpha:
    case kLuminance:
    case kR32f:
    case kAlpha32fExt:
    case kLuminance32fExt:
        return 4;
    case kLuminanceAlpha:
    case kRg:
    case kRg32f:
    case kLuminanceAlpha32fExt:
        return 8;
    case kRgb:
    case kRgb32f:
        return 12;
    case kRgba:
    case kRgba32f:
        return 16;
    default:
        return 0;
    }
}

// The colour rows of floatPixel at half the size. There is no depth row, so kDepthComponent gives
// 0.
int32_t halfFloatPixel(uint32_t format)
{
    switch (format) {
    case kRed:
    case kAlpha:
    case kLuminance:
    case kR16f:
    case kAlpha16fExt:
    case kLuminance16fExt:
        return 2;
    case kLuminanceAlpha:
    case kRg:
    case kRg16f:
    case kLuminanceAlpha16fExt:
        return 4;
    case kRgb:
    case kRgb16f:
        return 6;
    case kRgba:
    case kRgba16f:
        return 8;
    default:
        return 0;
    }
}

} // namespace

int32_t utlGlPixelSize(uint32_t format, uint32_t type)
{
    switch (type) {
    case kUnsignedByte:
        return unsignedBytePixel(format);
    case kByte:
        return bytePixel(format);
    case kUnsignedShort:
        return unsignedShortPixel(format);
    case kShort:
        return shortPixel(format);
    case kUnsignedInt:
        return unsignedIntPixel(format);
    case kInt:
        return intPixel(format);
    case kFloat:
        return floatPixel(format);
    case kHalfFloat:
    case kHalfFloatOes:
        return halfFloatPixel(format);
    // A packed type holds a whole pixel in one value, so its own size is the pixel size and format
    // is not looked at, even when it is in none of the tables.
    case 0x8033: // GL_UNSIGNED_SHORT_4_4_4_4
    case 0x8034: // GL_UNSIGNED_SHORT_5_5_5_1
    case 0x8363: // GL_UNSIGNED_SHORT_5_6_5
    case 0x8365: // GL_UNSIGNED_SHORT_4_4_4_4_REV
    case 0x8366: // GL_UNSIGNED_SHORT_1_5_5_5_REV
        return 2;
    case 0x8368: // GL_UNSIGNED_INT_2_10_10_10_REV
    case 0x84FA: // GL_UNSIGNED_INT_24_8
    case 0x8C3B: // GL_UNSIGNED_INT_10F_11F_11F_REV
    case 0x8C3E: // GL_UNSIGNED_INT_5_9_9_9_REV
        return 4;
    case 0x8DAD: // GL_FLOAT_32_UNSIGNED_INT_24_8_REV
        return 8;
    default:
        return 0;
    }
}

int32_t utlGlTypeSize(uint32_t type)
{
    switch (type) {
    case kByte:
    case kUnsignedByte:
        return 1;
    case kShort:
    case kUnsignedShort:
    case kHalfFloat:
    case kHalfFloatOes:
        return 2;
    case kInt:
    case kUnsignedInt:
    case kFloat:
    case kFixed:
    // A packed value carries all components of an attribute, so this 4 is the size of the whole
    // attribute and not of one component.
    case 0x8368: // GL_UNSIGNED_INT_2_10_10_10_REV
    case 0x8D9F: // GL_INT_2_10_10_10_REV
    case 0x8B56: // GL_BOOL
    case 0x8B5E: // GL_SAMPLER_2D
    case 0x8B60: // GL_SAMPLER_CUBE
        return 4;
    case 0x8B50: // GL_FLOAT_VEC2
    case 0x8B53: // GL_INT_VEC2
    case 0x8B57: // GL_BOOL_VEC2
        return 8;
    case 0x8B51: // GL_FLOAT_VEC3
    case 0x8B54: // GL_INT_VEC3
    case 0x8B58: // GL_BOOL_VEC3
        return 12;
    case 0x8B52: // GL_FLOAT_VEC4
    case 0x8B55: // GL_INT_VEC4
    case 0x8B59: // GL_BOOL_VEC4
    case 0x8B5A: // GL_FLOAT_MAT2
        return 16;
    // Nine floats, 9 x 4 = 36, without the column padding that a std140 uniform block would add.
    case 0x8B5B: // GL_FLOAT_MAT3
        return 36;
    case 0x8B5C: // GL_FLOAT_MAT4
        return 64;
    default:
        return 0;
    }
}

uint32_t utlCrc32(const void* data, size_t length)
{
    if (!data)
        return 0;
    // libdeflate's: the value of zlib's crc32, several times faster (it folds
    // with the processor's carry-less multiply where there is one).
    return libdeflate_crc32(0, data, length);
}

// For example, kRgba with kUnsignedByte at 64 x 64 reads 4 x 64 x 64 = 16384 bytes. Real pixels
// can also have the CRC 0, so a result of 0 does not prove a refusal.
uint32_t utlGlUploadCrc(const void* pixels, int32_t width, int32_t height, uint32_t format, uint32_t type)
{
    // Held in 64 bits so that the products below cannot overflow: bpp * width is at most 16 x
    // INT32_MAX.
    const int64_t bpp = utlGlPixelSize(format, type);
    // This test has to come first, because the next one divides by height.
    if (!pixels || width <= 0 || height <= 0 || bpp == 0)
        return 0;
    // With 4 bytes per pixel at 32768 x 16384, 131072 is compared with 2147483647 / 16384 = 131071
    // and the upload is refused: it would be 2^31 bytes, one more than fits.
    if (bpp * width > INT32_MAX / height) // the byte count does not fit an int32
        return 0;
    return utlCrc32(pixels, static_cast<size_t>(bpp * width * height));
}
