#pragma once
// Picture conversions of the camera device: BGRA to YUYV 4:2:2, and the
// mirror and crop-rotate-scale that run before it. Plain integer code
// without a camera or GUI library.

#include <cstddef>
#include <cstdint>

// Converts width x height BGRA pixels (rows srcStride bytes apart) to YUYV
// 4:2:2 at out (rows of width x 2 bytes, top row first; with flip, input row r
// goes to output row height - 1 - r). BT.601 limited range in 16-bit fixed
// point; each pair's chroma comes from its first pixel. width must be even (a
// last odd pixel is left out).
void camConvertFrame(
    const uint8_t* bgra, size_t srcStride, uint32_t width, uint32_t height, uint8_t* out, bool flip);

struct CamTransform {
    bool mirror = false; // left to right
    // Crop the centred strip of the full height and of width
    // outHeight * outHeight / outWidth, rotate it by 270 degrees and scale it
    // (nearest pixel) to outWidth x outHeight: a landscape capture of a
    // portrait display.
    bool rotate = false;
};

// Writes the picture at bgra (srcWidth x srcHeight, rows srcStride apart),
// transformed, to out as outWidth x outHeight BGRA (rows outWidth x 4 bytes).
// Without rotate the sizes must be equal. Samples outside the picture take
// its nearest edge pixel.
void camTransformFrame(const uint8_t* bgra, size_t srcStride, uint32_t srcWidth, uint32_t srcHeight,
    const CamTransform& transform, uint8_t* out, uint32_t outWidth, uint32_t outHeight);
