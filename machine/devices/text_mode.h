// The VGA's text modes as the screen shows them: character and attribute
// cells from text memory, glyphs from the font ROM, colours through the
// attribute controller's palette, blinking or bright backgrounds as its
// mode control says, and the cursor the CRTC describes.
#pragma once
#include <cstdint>

#include "machine/frame.h"
#include "machine/devices/vga.h"

namespace machine {

// Frames per blink period, counted in retraces as the VGA does: the cursor
// blinks every 16 frames, blinking characters every 32.
constexpr uint64_t kCursorBlinkFrames = 16;
constexpr uint64_t kCharBlinkFrames = 32;

// Draws the text screen into f.pixels (f.width x f.height set by the
// caller) as DAC indices. `text` is the 32 KB of text memory at B8000h;
// `frame` (the retrace count) sets the blink phase.
void render_text(const VgaRegisters& r, uint8_t pel_mask, const uint8_t* text, uint64_t frame, Frame& f);

}  // namespace machine
