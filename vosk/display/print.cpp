// The text printer: proportional glyphs into txt_screen, centring, line
// breaks, formatted text, and boxes cleared on the screen.
#include "vosk/display/print.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "vosk/display/screen.h"
#include "vosk/platform/platform.h"

namespace vosk {

u8* txt_screen = nullptr;
s32 txt_linewid = 0;
s32 txt_linewid8 = 0;
u8 txt_col = 0;
char txt_buffer[TXT_BUFFER_SIZE];

namespace {

constexpr u8 FIRST_HIGH = 128;  // bytes from here up neither draw nor move the pen

// Width in pixels of what the bytes from `s` to the terminating zero occupy,
// line breaks included (a control character counts as a space).
std::int64_t measure(const u8* s) {
    std::int64_t width = 0;
    for (; *s; ++s) {
        const u8 c = *s;
        if (c >= FIRST_HIGH) continue;
        width += c <= ' ' ? SPACE_ADVANCE : txt_font[c - FONT_FIRST][0] + 1;
    }
    return width;
}

// What a glyph costs on a 486, in cycles: its set-up, each of its eight
// rows, each pixel tested (shift, test, branch) and each pixel stored.
constexpr u32 GLYPH_CYCLES = 20;
constexpr u32 GLYPH_ROW_CYCLES = 6;
constexpr u32 GLYPH_TEST_CYCLES = 4;
constexpr u32 GLYPH_STORE_CYCLES = 1;

void charge_glyph(int width, u32 stores, const void* at) {
    cpu_work(GLYPH_CYCLES + 8 * GLYPH_ROW_CYCLES + 8 * GLYPH_TEST_CYCLES * u32(width) + GLYPH_STORE_CYCLES * stores, at,
             stores);
}

// One glyph with its top-left pixel `pen` bytes into txt_screen. Pixels that
// would fall outside the destination's picture are left out.
void draw_glyph(std::int64_t pen, const u8* glyph) {
    const int width = glyph[0];
    u32 stores = 0;
    const std::int64_t lw = txt_linewid;
    const std::int64_t last = pen + 7 * lw + (width - 1);
    if (pen >= 0 && lw >= 0 && last < std::int64_t(SCREEN_BYTES)) {
        u8* p = txt_screen + pen;
        for (int row = 1; row <= 8; ++row) {
            const u8 bits = glyph[row];
            for (int col = 0; col < width; ++col)
                if (bits & (0x80 >> col)) {
                    p[col] = txt_col;
                    ++stores;
                }
            p += lw;
        }
        charge_glyph(width, stores, txt_screen + pen);
        return;
    }
    std::int64_t rowpos = pen;
    for (int row = 1; row <= 8; ++row, rowpos += lw) {
        const u8 bits = glyph[row];
        for (int col = 0; col < width; ++col) {
            const std::int64_t at = rowpos + col;
            if ((bits & (0x80 >> col)) && at >= 0 && at < std::int64_t(SCREEN_BYTES)) {
                txt_screen[at] = txt_col;
                ++stores;
            }
        }
    }
    charge_glyph(width, stores, txt_screen);
}

}  // namespace

void print_text(const char* text, s32 x, s32 y) {
    if (!text || !txt_screen) return;
    const u8* s = reinterpret_cast<const u8*>(text);
    for (;;) {
        if (x < 0) {
            const std::int64_t centre = x == -1 ? txt_linewid / 2 : -std::int64_t(x);
            x = s32(centre - (measure(s) >> 1));
        }
        // The offset of the line start keeps its low 16 bits only.
        std::int64_t pen = (u32(y) * u32(txt_linewid) + u32(x)) & 0xFFFFu;
        for (;;) {
            const u8 c = *s++;
            if (c == 0) return;
            if (c >= FIRST_HIGH) continue;
            if (c == ' ') {
                pen += SPACE_ADVANCE;
            } else if (c < ' ') {
                y = s32(u32(y) + 8);
                break;
            } else {
                const u8* glyph = txt_font[c - FONT_FIRST];
                draw_glyph(pen, glyph);
                pen += glyph[0] + 1;
            }
        }
    }
}

void print(s32 x, s32 y, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(txt_buffer, sizeof txt_buffer, format, args) < 0) txt_buffer[0] = 0;
    va_end(args);
    print_text(txt_buffer, x, y);
}

void blank_box(s32 x, s32 y, s32 width, s32 height) {
    if (width < 2 || height < 1) return;
    u8* screen = linear_ptr(VGA_LINEAR);
    const u32 words = u32(width) >> 1;
    std::int64_t row = std::int64_t(x) + std::int64_t(y) * txt_linewid;
    for (s32 n = 0; n < height; ++n, row += txt_linewid) {
        std::int64_t from = row, to = row + 2 * std::int64_t(words);
        if (from < 0) from = 0;
        if (to > std::int64_t(SCREEN_BYTES)) to = SCREEN_BYTES;
        if (from >= to) continue;
        const std::int64_t bytes = to - from;
        rep_stosw(screen + from, 0, u32(bytes >> 1));
        if (bytes & 1) screen[to - 1] = 0;  // a row cut by the edge of the screen
    }
}

void reset_print_state() {
    txt_screen = nullptr;
    txt_linewid = 0;
    txt_linewid8 = 0;
    txt_col = 0;
    txt_buffer[0] = 0;
}

}  // namespace vosk
