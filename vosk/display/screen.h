// Display modes, the saved video state, the 288 x 224 mode and the two
// whole-screen operations all drawing goes through.
//
// The picture is 288 pixels a row, 224 rows, one colour index a pixel, rows
// 288 bytes apart: 64512 bytes. The VGA screen at linear 0xA0000 and the
// back buffer `backscr` share that layout; drawing goes into `backscr`,
// which dump_screen copies to the screen.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr int SCREEN_WIDTH = 288;
inline constexpr int SCREEN_HEIGHT = 224;
inline constexpr u32 SCREEN_BYTES = SCREEN_WIDTH * SCREEN_HEIGHT;  // 64512
inline constexpr u32 SCREEN_DWORDS = SCREEN_BYTES / 4;             // 16128
inline constexpr u32 BACKSCR_SIZE = 0x10000;                       // the last 1024 bytes are never shown
inline constexpr u32 VGA_LINEAR = 0xA0000;

extern s32 display_mode;      // BIOS mode before start-up, -1 while unread
extern s32 dispinfo_membase;  // memdata index of the saved state, -1 while none
extern u8 dispinfo[64];       // functionality and state information
// CRTC settings of the 288 x 224 mode: register index in the low byte, value
// in the high byte, in the order they are written.
extern const u16 scrsetup_data2[8];
extern const u8 (&game_palette)[768];  // r, g, b per colour, 0..63
extern u8* backscr;                    // 65536-byte back buffer
extern u8* copysource;                 // source of dump_screen
extern u8* copydest;                   // destination of dump_screen and clr_screen

// Video BIOS mode into display_mode.
void get_dispmode();
// Functionality and state information into dispinfo.
void get_dispinfo();
// The whole video state into a new registered chunk; no memory ends the
// program with -2.
void save_display();
// Puts back the state save_display took.
void restore_display();
// Sets a BIOS video mode.
void set_display(s32 mode);
// Turns mode 13h into the 288 x 224 mode; returns the byte read last from
// input status 1.
int ext_screen();
// Fade to game_palette, or to black, over the next frames.
void set_palette();
void wipe_palette();
// 64512 zero bytes at copydest.
void clr_screen();
// 64512 bytes from copysource to copydest.
void dump_screen();

void reset_display_state();

}  // namespace vosk
