// The character generator ROM of the VGA: 256 glyphs of code page 437,
// 8 pixels wide and 16 rows high, one byte a row with bit 7 the leftmost
// pixel. Converted at build time from a free bitmap font (see README).
#pragma once
#include <cstdint>

namespace machine {

constexpr int kGlyphRows = 16;
extern const uint8_t kFontRom[256][kGlyphRows];

}  // namespace machine
