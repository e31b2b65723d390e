#pragma once
// The rules by which the game-graphics features recognise a game texture:
// bytes per pixel of a GL upload, the size of a GL data type, and the CRC-32
// of an upload's pixels. Image detection and texture replacement share them,
// each logging under its own tag. Pure functions, any thread.

#include <cstddef>
#include <cstdint>

// Bytes per pixel of an upload of format and type (GL enums); 0 for a pair
// outside the table (the caller logs it).
int32_t utlGlPixelSize(uint32_t format, uint32_t type);

// Bytes of one value of a GL data type (attribute component, uniform); 0
// for a type outside the list.
int32_t utlGlTypeSize(uint32_t type);

// The standard CRC-32 (reflected, polynomial 0xEDB88320, initial value all
// ones, final complement) of length bytes; 0 for null data.
uint32_t utlCrc32(const void* data, size_t length);

// The CRC-32 of one upload: exactly pixel size x width x height bytes from
// the start of pixels (no row padding). 0 when pixels are absent, a side is
// not positive, the pair is outside the table or the byte count does not fit
// an int32. The caller knows that pixels hold that many bytes.
uint32_t utlGlUploadCrc(const void* pixels, int32_t width, int32_t height, uint32_t format, uint32_t type);
