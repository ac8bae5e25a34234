// Timer and retrace routines: the frame-synchronised timer's installation
// hook, arming and measuring channel 0, and waiting for the retrace.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

// The interval list holds the frame period less this margin, so the timer
// interrupt arrives just before the retrace it then waits for.
inline constexpr u16 VBL_MARGIN = 150;

// Installation hook of the timer handler: previous vectors into the block,
// a one-entry list at the full count, channel 0 armed.
void start_tod();
// Restarts the interval list and arms channel 0 with its first interval.
void init_tod();
// Channel 0 back to the BIOS rate.
void reset_tod();
// Returns at the start of a vertical retrace.
void wait_vblstart();
// Channel 0's current count, latched.
u16 read_timer();
// Measures the frame period in timer clocks; also stored in chain_add.
int calc_vbltimer();
// Synchronises the timer to the display: one interrupt per frame.
void init_vbl();
// Waits for the next retrace interrupt; tod_frames is 0 afterwards.
void sync();

}  // namespace vosk
