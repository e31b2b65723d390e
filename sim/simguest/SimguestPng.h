#pragma once
// PNG files of the simulated Android's pictures (its screenshots): 8-bit
// RGBA, one zlib stream, no filtering.

#include <cstdint>
#include <vector>

// The file's bytes for width x height RGBA pixels (row after row); empty
// when the sizes do not match the pixels or the stream cannot be made.
std::vector<uint8_t> simguestEncodePng(int width, int height, const std::vector<uint8_t>& rgba);
