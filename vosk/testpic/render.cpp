// The test quadrilateral, cut into vertical strips at its corners' columns
// and filled column by column by stepping its two sides in 8.8 fixed point.
#include "vosk/display/screen.h"
#include "vosk/platform/platform.h"
#include "vosk/testpic/testpic.h"

namespace vosk {

s32 xcur = 0;
u8* screenpnt = nullptr;
s16 xtemp = 0;
s32 ytemp = 0, ytemp2 = 0;
s16 ybuffer[288];
s16* ybufferpnt = nullptr;
u8* acttexture = nullptr;
u16 tempactx = 0, tempacty = 0;
u16 actxchg = 512, actychg = 400;
u16 actxtop = 0, actytop = 0, actxbot = 0, actybot = 0;
u16 textopaddx = 0, textopaddy = 0, texbotaddx = 0, texbotaddy = 0;
s32 texchgtob = 0, texchgbot = 0;

namespace {

constexpr s32 PITCH = SCREEN_WIDTH;

// What the filler costs on a 486, in cycles: a strip's two divisions and
// set-up; a column's row arithmetic, side steps and loop (a textured column
// adds its two multiplications); a pixel's store, pointer step and loop.
constexpr u32 STRIP_CYCLES = 110;
constexpr u32 COLUMN_CYCLES = 16;
constexpr u32 TEXTURED_COLUMN_CYCLES = 46;
constexpr u32 PIXEL_CYCLES = 6;

// The strip filler of both colours. `Textured` adds what a textured fill
// would step per column and per pixel (draw_section2).
template <u8 Colour, bool Textured>
void fill_strip(s16 xsize, s32 top, s32 bot, s32 top_end, s32 bot_end) {
    if (xsize <= 0) return;
    const s32 steptop = s32((std::int64_t(top_end) - top) / xsize);
    const s32 stepbot = s32((std::int64_t(bot_end) - bot) / xsize);
    u8* const first = screenpnt;
    const u32 columns = u32(xsize);
    u32 pixels = 0;
    for (; xsize > 0; --xsize) {
        const s32 row_top = top / 256, row_bot = bot / 256;  // truncated toward zero
        const s16 ylinesize = s16(row_bot - row_top);
        u8* const column = screenpnt++;
        if constexpr (Textured) {
            acttexture = texture;
            tempactx = tempacty = 0;
        }
        if (ylinesize > 0) {
            pixels += u32(ylinesize);
            // Rows row_top + 1 to row_bot: the upper side's own row stays.
            u8* screenpnt2 = column + (row_top + 1) * PITCH;
            for (s16 n = ylinesize;;) {
                *screenpnt2 = Colour;
                if (--n == 0) break;
                screenpnt2 += PITCH;
            }
            if constexpr (Textured) {
                tempactx = u16(actxchg * ylinesize);
                tempacty = u16(actychg * ylinesize);
            }
        }
        top = s32(u32(top) + u32(steptop));
        bot = s32(u32(bot) + u32(stepbot));
    }
    cpu_work(STRIP_CYCLES + (Textured ? TEXTURED_COLUMN_CYCLES : COLUMN_CYCLES) * columns + PIXEL_CYCLES * pixels,
             first, pixels);
}

// The row value of a side at a corner column of the other side:
// from + (to - from) * w / span, truncated toward zero.
s32 split(s32 from, s32 to, s16 w, s32 span) {
    if (w == 0 || span == 0) return from;
    return s32(std::int64_t(from) + (std::int64_t(to) - from) * w / span);
}

using Filler = void (*)(s16, s32, s32, s32, s32);

void strip(Filler filler, s32 x_from, s32 x_to, s32 y1top, s32 y1bot, s32 y2top, s32 y2bot) {
    xtemp = s16(x_to - x_from);
    if (xtemp != 0) filler(xtemp, y1top, y1bot, y2top, y2bot);
}

}  // namespace

void draw_section(s16 xsize, s32 y1top, s32 y1bot, s32 y2top, s32 y2bot) {
    textopaddx = 128;
    textopaddy = texbotaddx = texbotaddy = 0;
    fill_strip<FILL_COLOUR, false>(xsize, y1top, y1bot, y2top, y2bot);
}

void draw_section2(s16 xsize, s32 y1top, s32 y1bot, s32 y2top, s32 y2bot) {
    actxtop = actytop = actxbot = actybot = 0;
    fill_strip<FILL_COLOUR2, true>(xsize, y1top, y1bot, y2top, y2bot);
}

void draw_texture() {
    if (!backscr) return;
    // Corner 1 leftmost, 2 on the upper side, 3, 4 on the lower side;
    // clockwise on screen.
    constexpr s32 x1 = 20, y1 = 0x6480;   // row 100.5
    constexpr s32 x2 = 90, y2 = 0x2880;   // row 40.5
    constexpr s32 x3 = 180, y3 = 0x9680;  // row 150.5
    constexpr s32 x4 = 100, y4 = 0x9B80;  // row 155.5
    xcur = x1;
    screenpnt = backscr + xcur;
    ybufferpnt = ybuffer + xcur;
    if (x2 < x4) {
        // The upper corner comes first.
        ytemp = split(y1, y4, s16(x2 - x1), x4 - x1);
        strip(draw_section2, x1, x2, y1, y1, y2, ytemp);
        if (x3 < x4) {
            ytemp2 = split(ytemp, y4, s16(x3 - x2), x4 - x2);
            strip(draw_section, x2, x3, y2, ytemp, y3, ytemp2);
            strip(draw_section, x3, x4, y3, ytemp2, y4, y4);
        } else {
            ytemp2 = split(y2, y3, s16(x4 - x2), x3 - x2);
            strip(draw_section, x2, x4, y2, ytemp, ytemp2, y4);
            strip(draw_section, x4, x3, ytemp2, y4, y3, y3);
        }
    } else {
        // The lower corner comes first, or both together.
        ytemp = split(y1, y2, s16(x4 - x1), x2 - x1);
        strip(draw_section, x1, x4, y1, y1, ytemp, y4);
        if (x3 < x2) {
            ytemp2 = split(ytemp, y2, s16(x3 - x4), x2 - x4);
            strip(draw_section, x4, x3, ytemp, y4, ytemp2, y3);
            strip(draw_section, x3, x2, ytemp2, y3, y2, y2);
        } else {
            ytemp2 = split(y4, y3, s16(x2 - x4), x3 - x4);
            strip(draw_section, x4, x2, ytemp, y4, y2, ytemp2);
            strip(draw_section, x2, x3, y2, ytemp2, y3, y3);
        }
    }
}

void init_screen() {
    for (s16& entry : ybuffer) entry = 100;
}

void reset_testpic_state() {
    texture = nullptr;
    xcur = 0;
    screenpnt = nullptr;
    xtemp = 0;
    ytemp = ytemp2 = 0;
    for (s16& entry : ybuffer) entry = 0;
    ybufferpnt = nullptr;
    acttexture = nullptr;
    tempactx = tempacty = 0;
    actxchg = 512;
    actychg = 400;
    actxtop = actytop = actxbot = actybot = 0;
    textopaddx = textopaddy = texbotaddx = texbotaddy = 0;
    texchgtob = texchgbot = 0;
}

}  // namespace vosk
