// Palette fades, run one step per frame inside the timer interrupt. The main
// line states a target and a step count; the interrupt moves an 8.8 copy of
// the palette towards it, writing half of the 256 colours to the DAC a frame.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr u32 PAL_SIZE = 768;
// Longest fade: fade_count is 16 bits and must stay below 32768.
inline constexpr int FADE_MAX_STEPS = 32766;

// Starts a fade from the current palette to `palette` (768 DAC levels).
void fade_to_pal(int steps, const u8* palette);
// Starts a fade of all 256 colours to one 0x00RRGGBB colour.
void fade_to_col(int steps, u32 colour);
// Returns when no fade is running.
void wait_fade();
// Sets colour 0 of the DAC to grey `level`, outside the fade.
void setcol(u8 level);
// One fade step on the timer block; the protected-mode and the real-mode
// timer handler's routine.
void fade(u8* block);
void rm_fade(u8* block);

}  // namespace vosk
