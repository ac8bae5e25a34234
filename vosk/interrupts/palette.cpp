// Fade requests on the main line and the fade step of the timer interrupt.
//
// fade_count is the lock between the two: the main line stores 0 before it
// touches the other fade fields and the step count last; the interrupt runs a
// step only while the count is non-zero.
#include "vosk/interrupts/palette.h"

#include "vosk/include/hardware.h"
#include "vosk/interrupts/interrup.h"

namespace vosk {

namespace {

constexpr u32 HALF = PAL_SIZE / 2;  // components of 128 colours

// What the fade costs on a 486, in cycles: a requested component's copy,
// subtraction and 16-bit division; a component's fixed-point addition in a
// step.
constexpr u32 FADE_START_CYCLES = 40;
constexpr u32 FADE_STEP_CYCLES = 6;

void start_fade(u8* t, int steps, const u8* target) {
    // Each half of the palette gets steps / 2 updates of twice the step's
    // increment, so the count is even: 1 (and less) runs as 2, and an odd
    // count as the next even one, which lands both halves on the target
    // instead of taking the first half past it.
    if (steps < 2) steps = 2;
    if (steps > FADE_MAX_STEPS) steps = FADE_MAX_STEPS;
    steps += steps & 1;

    wr16(t, fade_count, 0);
    for (u32 j = 0; j < PAL_SIZE; ++j) t[fade_from + j] = u8(rd16(t, fade_pal + 2 * j) >> 8);
    t[fade_skip] = 1;
    t[fade_done] = 0;
    t[fade_half] = 0;
    for (u32 j = 0; j < PAL_SIZE; ++j) {
        // The DAC keeps 6 bits of a level; so does the fade, which keeps the
        // difference within the signed 8 bits it is computed in.
        const s16 d = s8(u8((target[j] & DAC_LEVEL_MASK) - t[fade_from + j]));
        const s16 q = s16(d * 256 / steps);
        wr16(t, fade_delta + 2 * j, u16(2 * q));
    }
    cpu_work(FADE_START_CYCLES * PAL_SIZE);
    wr16(t, fade_count, u16(steps));
}

// One step: write the half that is due, then move the other half on.
void fade_work(u8* t) {
    if (t[fade_skip] == 0) {
        const u8 half = t[fade_half];
        const u32 first = half == 0 ? 0 : HALF;
        outp(DAC_WRITE_INDEX, half == 0 ? 0 : 128);
        for (u32 j = first; j < first + HALF; ++j) outp(DAC_DATA, u8(rd16(t, fade_pal + 2 * j) >> 8));
        t[fade_half] = u8(~half);
    }
    t[fade_skip] = 0;

    const u32 first = t[fade_half] == 0 ? 0 : HALF;
    const u16 count = u16(rd16(t, fade_count) - 1);
    wr16(t, fade_count, count);
    if (count == 0) {
        if (t[fade_done] != 0) return;
        t[fade_done] = 1;
        wr16(t, fade_count, 1);
    }
    for (u32 j = first; j < first + HALF; ++j) {
        const u32 off = 2 * j;
        wr16(t, fade_pal + off, u16(rd16(t, fade_pal + off) + rd16(t, fade_delta + off)));
    }
    cpu_work(FADE_STEP_CYCLES * HALF);
}

}  // namespace

void fade_to_pal(int steps, const u8* palette) {
    if (toddata == nullptr) return;
    start_fade(toddata, steps, palette);
}

void fade_to_col(int steps, u32 colour) {
    if (toddata == nullptr) return;
    wr16(toddata, fade_count, 0);
    u8 target[PAL_SIZE];
    for (u32 i = 0; i < PAL_SIZE; i += 3) {
        target[i] = u8(colour >> 16);
        target[i + 1] = u8(colour >> 8);
        target[i + 2] = u8(colour);
    }
    start_fade(toddata, steps, target);
}

void wait_fade() {
    if (toddata == nullptr) return;
    while (rd16(toddata, fade_count) != 0) cpu_relax();
}

void setcol(u8 level) {
    outp(DAC_WRITE_INDEX, 0);
    outp(DAC_DATA, level);
    outp(DAC_DATA, level);
    outp(DAC_DATA, level);
}

void fade(u8* block) { fade_work(block); }
void rm_fade(u8* block) { fade_work(block); }

}  // namespace vosk
