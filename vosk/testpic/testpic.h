// The engine's test program: a 128 x 128 picture in the top-right corner of
// the back buffer, and a quadrilateral drawn into it as vertical spans, pass
// after pass, until Esc is held down.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr int TEXTURE_SIZE = 128;  // pixels a side
inline constexpr u32 TEXTURE_BYTES = TEXTURE_SIZE * TEXTURE_SIZE;
inline constexpr int TEXTURE_COLUMN = 160;  // left column of the picture in the back buffer
inline constexpr u8 FILL_COLOUR = 100;      // draw_section
inline constexpr u8 FILL_COLOUR2 = 20;      // draw_section2
inline constexpr char TESTMAP_NAME[] = "datas\\testmap.bpp";

// ---- The test program ------------------------------------------------------------
extern u8* texture;  // the picture file as install loaded it

// Loads the picture and runs the frame loop until Esc is down.
void my_main();
// One pass of the frame loop: the back buffer to the screen, then the
// quadrilateral into the back buffer; keys pressed meanwhile are dropped.
void testpic_pass();
// The picture's 128 rows into columns 160 to 287 of the back buffer's top
// 128 rows; bytes from `length` on (a short file) are drawn as colour 0.
void drawtestpic(const u8* texture, u32 length = TEXTURE_BYTES);

// ---- The quadrilateral renderer ----------------------------------------------------
// Rows are 8.8 fixed point: 0x6480 is row 100.5.
extern s32 xcur;           // first column drawn
extern u8* screenpnt;      // row 0 of the next column to fill
extern s16 xtemp;          // width of the strip at hand
extern s32 ytemp, ytemp2;  // where a side crosses the other side's corner column

// Column buffer, reset before every quadrilateral; nothing reads it yet.
extern s16 ybuffer[288];
extern s16* ybufferpnt;

// What a textured fill would step; set as a textured fill would, unused by
// the flat fill.
extern u8* acttexture;
extern u16 tempactx, tempacty;
extern u16 actxchg, actychg;
extern u16 actxtop, actytop, actxbot, actybot;
extern u16 textopaddx, textopaddy, texbotaddx, texbotaddy;
extern s32 texchgtob, texchgbot;

// The test quadrilateral into backscr.
void draw_texture();
// One strip of xsize columns between the upper and the lower side, whose row
// values are y1top / y1bot at its first column and y2top / y2bot at the
// column after it. Each column fills the rows below the upper side's row
// down to the lower side's row. No clipping: the caller keeps the strip in
// the picture.
void draw_section(s16 xsize, s32 y1top, s32 y1bot, s32 y2top, s32 y2bot);   // colour 100
void draw_section2(s16 xsize, s32 y1top, s32 y1bot, s32 y2top, s32 y2bot);  // colour 20
// Every entry of ybuffer to 100.
void init_screen();

void reset_testpic_state();

}  // namespace vosk
