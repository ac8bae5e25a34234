// Text in a proportional 8-pixel-high bitmap font, drawn into a picture of
// the screen's layout, and boxes cleared on the VGA screen.
//
// Where text goes, the row width and the colour are globals that start-up
// sets: the screen first, the back buffer once it exists. Glyphs and boxes
// are clipped to the 64512 bytes of their destination, so no position can
// write outside it.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr int FONT_FIRST = 33;    // code of the first glyph record
inline constexpr int FONT_GLYPHS = 95;   // codes 33 to 127
inline constexpr int SPACE_ADVANCE = 6;  // codes 1 to 32
inline constexpr int TXT_BUFFER_SIZE = 256;

extern u8* txt_screen;                    // top-left byte of the destination
extern s32 txt_linewid;                   // bytes per row of the destination (also blank_box)
extern s32 txt_linewid8;                  // 8 * txt_linewid
extern u8 txt_col;                        // colour of a glyph's set pixels
extern char txt_buffer[TXT_BUFFER_SIZE];  // the formatted text of print
// Per glyph: the width in pixels, then 8 rows, bit 7 the leftmost pixel.
extern const u8 txt_font[FONT_GLYPHS][9];

// Draws `text` with the top-left corner of its first glyph at (x, y) in
// txt_screen; a negative x centres it (-1 on the row's middle, -c on column
// c). A control character starts the next line 8 rows lower.
void print_text(const char* text, s32 x, s32 y);
// print_text of the formatted text, cut to 255 characters.
void print(s32 x, s32 y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Clears width / 2 words in each of `height` rows of the screen from (x, y).
void blank_box(s32 x, s32 y, s32 width, s32 height);

void reset_print_state();

}  // namespace vosk
