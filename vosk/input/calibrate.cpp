// The joystick calibration screen of start-up: each stick is moved to its
// extents and let go back to the centre; from these readings come its
// centre, scales and dead zones, and the measurement time-out.
#include <algorithm>

#include "vosk/display/print.h"
#include "vosk/display/screen.h"
#include "vosk/include/basics.h"
#include "vosk/include/hardware.h"
#include "vosk/input/input.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/interrupts/misc.h"
#include "vosk/platform/platform.h"

namespace vosk {

namespace {

constexpr int CENTRE_READS = 256;

// What the calibration's arithmetic costs on a 486, in cycles: a stick's
// derivation (four 32-bit divisions and their set-up), a centre reading's
// two additions.
constexpr u32 DERIVE_CYCLES = 4 * 43 + 60;
constexpr u32 CENTRE_READ_CYCLES = 8;

// 16384 / n for a side whose measured range is n; a side without a range
// gets scale 0 and so always reads position 0.
s16 scale_for(s32 n) { return n > 0 ? s16(FULL_SCALE / n) : 0; }

// Each frame shows what the frame before drew.
void draw_frame(int number, s32 left, s32 up, s32 right, s32 down) {
    copysource = backscr;
    copydest = linear_ptr(VGA_LINEAR);
    dump_screen();
    copydest = backscr;
    clr_screen();
    print(0, 0, "Joystick Calibration");
    print(0, 20, "Move joystick %d to all extents, then release to centre", number);
    print(0, 32, "Left:%d\nUp:%d\nRight:%d\nDown:%d", left, up, right, down);
    print(0, 80, "Press Esc when finished");
}

// One axis's dead zone and scales from its extents and its centre: the dead
// zone is a sixth of the range on the low side (left, up) and 1 / high_div
// of it on the high side; full deflection comes at the low extent and at
// 7/8 of the range on the high side.
void derive_axis(s16 centre, s32 low, s32 high, int high_div, s16& low_scale, s16& low_thresh, s16& high_thresh,
                 s16& high_scale) {
    s32 n = centre - low;
    low_scale = scale_for(n);
    low_thresh = s16(-n / 6);
    n = high - centre;
    high_thresh = s16(n / high_div);
    n -= n >> 3;
    high_scale = scale_for(n);
}

// A quarter of the range to the right is dead, a fifth downward.
void derive(joy_record& j, s32 left, s32 right, s32 up, s32 down) {
    derive_axis(j.xcentre, left, right, 4, j.lscale, j.lthresh, j.rthresh, j.rscale);
    derive_axis(j.ycentre, up, down, 5, j.uscale, j.uthresh, j.dthresh, j.dscale);
}

}  // namespace

void calibrate_joysticks() {
    joy_timeout = JOY_TIMEOUT_CALIBRATE;
    joy_mask = 0x0F;
    joy_check = 1;
    s32 extent = 0;
    for (int stick = 0; stick < 2; ++stick) {
        joy_record& j = joy_data[stick];
        // A joystick that did not answer has left the mask; one with a dead
        // axis keeps the other, and the dead one reads 0 throughout.
        const u8 axes = u8(0x03 << (2 * stick));
        if (keydata) wr8(keydata, key_state + SCAN_ESC, 0);
        s32 left = 20000, up = 20000, right = 0, down = 0;
        for (;;) {
            sync();
            read_joy();
            if (!(joy_mask & axes) || esc_down()) break;
            left = std::min<s32>(left, j.xc);
            right = std::max<s32>(right, j.xc);
            up = std::min<s32>(up, j.yc);
            down = std::max<s32>(down, j.yc);
            draw_frame(stick + 1, left, up, right, down);
        }
        if (!(joy_mask & axes)) continue;  // this stick did not answer
        extent = std::max({extent, right, down});
        s32 sum_x = 0, sum_y = 0;
        for (int i = 0; i < CENTRE_READS; ++i) {
            read_joy();
            sum_x += j.xc;
            sum_y += j.yc;
            cpu_work(CENTRE_READ_CYCLES);
        }
        j.xcentre = s16(sum_x >> 8);
        j.ycentre = s16(sum_y >> 8);
        derive(j, left, right, up, down);
        cpu_work(DERIVE_CYCLES);
    }
    joy_check = 0;
    joy_timeout = u16(extent + (extent >> 3));
    copydest = linear_ptr(VGA_LINEAR);
    clr_screen();
}

}  // namespace vosk
