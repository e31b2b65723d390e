#pragma once
// The glyphs of the simulated guest's text: printable ASCII (32 to 126) of
// Inter Medium at 20 px, as coverage cells (tools/simguest-font.cpp makes
// SimguestFont.cpp).

#include <cstdint>

inline constexpr int SIMGUEST_FONT_HEIGHT = 25; // rows of every cell
inline constexpr int SIMGUEST_FONT_ASCENT = 20; // rows above the baseline
inline constexpr int SIMGUEST_FONT_FIRST = 32;
inline constexpr int SIMGUEST_FONT_GLYPHS = 95;

struct SimguestGlyph {
    int32_t width; // the cell's width, which is also the advance
    uint32_t offset; // of the cell's first pixel in kSimguestFontData
};

extern const SimguestGlyph kSimguestGlyphs[SIMGUEST_FONT_GLYPHS];
// One hex digit a pixel: the glyph's coverage, 0 to 15.
extern const char kSimguestFontData[];
