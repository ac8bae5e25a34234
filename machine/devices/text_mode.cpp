/*
 * Computes a whole frame of DAC indices from register values, text memory and a frame number,
 * keeping no state between calls. Geometry, blink phase, cursor cell and the sixteen colours are
 * settled first, so the loop over cells only picks a glyph row and chooses between two colours for
 * each pixel.
 */
#include "machine/devices/text_mode.h"

#include <algorithm>

#include "machine/devices/font_rom.h"

namespace machine {

namespace {

constexpr uint32_t kTextCells = 0x4000;  // 32 KB of character and attribute pairs

// An attribute's colour (0-15) through the palette registers and the
// colour select register, as a DAC index.
uint8_t dac_index(const VgaRegisters& r, uint8_t pel_mask, int colour) {
    const uint8_t mode = r.ac[0x10], select = r.ac[0x14];
    uint8_t p = r.ac[colour & r.ac[0x12] & 0x0F] & 0x3F;
    // Mode bit 7 takes DAC bits 4-5 from the select register instead of the palette; bits 6-7 come
    // from it either way. Palette 14h with select 06h gives 64h with the bit set, 54h without,
    // before the pel mask.
    if (mode & 0x80) p = uint8_t((p & 0x0F) | (select & 0x03) << 4);
    return uint8_t((p | (select & 0x0C) << 4) & pel_mask);
}

}  // namespace

// f.pixels must already hold f.width * f.height entries, as nothing here resizes it.
void render_text(const VgaRegisters& r, uint8_t pel_mask, const uint8_t* text, uint64_t frame, Frame& f) {
    const int char_w = (r.seq[1] & 1) ? 8 : 9;
    const int char_h = (r.crtc[9] & 0x1F) + 1;
    const int cols = f.width / char_w;
    // Rounded up so that a cut-off last row is still drawn: 410 lines of 16 give 26 rows, the last
    // clipped below.
    const int rows = (f.height + char_h - 1) / char_h;
    const uint32_t start = uint32_t(r.crtc[0x0C]) << 8 | r.crtc[0x0D];
    const uint32_t stride = r.crtc[0x13] * 2u;
    const bool blink_mode = r.ac[0x10] & 0x08;
    const bool line_graphics = r.ac[0x10] & 0x04;
    const bool chars_visible = (frame / (kCharBlinkFrames / 2)) % 2 == 0;
    const bool cursor_visible = (frame / (kCursorBlinkFrames / 2)) % 2 == 0;

    // The cursor's cell, if it is on and on the screen.
    int cursor_row = -1, cursor_col = -1;
    const int cursor_top = r.crtc[0x0A] & 0x1F, cursor_bottom = std::min(r.crtc[0x0B] & 0x1F, char_h - 1);
    if (!(r.crtc[0x0A] & 0x20) && cursor_top <= cursor_bottom && cursor_visible && stride > 0) {
        // The mask wraps the offset as text memory wraps: start 3FF0h and cursor 0010h give cell
        // 20h.
        const uint32_t at = ((uint32_t(r.crtc[0x0E]) << 8 | r.crtc[0x0F]) - start) & (kTextCells - 1);
        if (at / stride < uint32_t(rows) && at % stride < uint32_t(cols)) {
            cursor_row = int(at / stride);
            cursor_col = int(at % stride);
        }
    }

    uint8_t colours[16];
    for (int c = 0; c < 16; ++c) colours[c] = dac_index(r, pel_mask, c);

    // Pixels right of the last whole column keep colour 0.
    std::fill(f.pixels.begin(), f.pixels.end(), colours[0]);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const uint32_t cell = (start + uint32_t(row) * stride + uint32_t(col)) & (kTextCells - 1);
            const uint8_t ch = text[cell * 2], attr = text[cell * 2 + 1];
            int fg = attr & 0x0F, bg = attr >> 4;
            if (blink_mode) {
                // Bit 7 means blink here, leaving backgrounds 0-7.
                bg &= 7;
                if ((attr & 0x80) && !chars_visible) fg = bg;
            }
            const uint8_t fore = colours[fg], back = colours[bg];
            const bool wide = char_w == 9 && line_graphics && ch >= 0xC0 && ch <= 0xDF;
            for (int y = 0; y < char_h; ++y) {
                const int py = row * char_h + y;
                if (py >= f.height) break;
                const bool cursor = row == cursor_row && col == cursor_col && y >= cursor_top && y <= cursor_bottom;
                // Scan lines past the font's height are blank, though the cursor still fills them.
                const uint8_t bits = cursor ? 0xFF : y < kGlyphRows ? kFontRom[ch][y] : 0;
                // The ninth column repeats the eighth for the line-drawing characters.
                const bool ninth = cursor || (wide && (bits & 1));
                uint8_t* out = f.pixels.data() + size_t(py) * size_t(f.width) + size_t(col * char_w);
                for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fore : back;
                if (char_w == 9) out[8] = ninth ? fore : back;
            }
        }
    }
}

}  // namespace machine
