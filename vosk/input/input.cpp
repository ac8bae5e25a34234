// The mouse through its driver (int 33h) and the joysticks on the game port.
#include "vosk/input/input.h"

#include "vosk/include/hardware.h"
#include "vosk/interrupts/misc.h"
#include "vosk/platform/platform.h"

namespace vosk {

// ---- Mouse ---------------------------------------------------------------------

u16 mouse_buttons = 0;
u16 mbut = 0;
u16 mx = 0;
u16 my = 0;
u16 mouse_xmin = 0, mouse_xmax = 0;
u16 mouse_ymin = 0, mouse_ymax = 0;
u16 mouse_xsens = 0, mouse_ysens = 0;
u16 mouse_dblspeed = 0;

namespace {

constexpr u8 MOUSE_INT = 0x33;
constexpr u8 IRET = 0xCF;

u16 mouse_call(u16 function, u16 bx = 0, u16 cx = 0, u16 dx = 0, Regs* out = nullptr) {
    Regs r;
    r.set_ax(function);
    r.set_bx(bx);
    r.set_cx(cx);
    r.set_dx(dx);
    int386(MOUSE_INT, r);
    if (out) *out = r;
    return r.ax();
}

}  // namespace

u16 init_mouse() {
    // Without a driver the vector is 0000:0000 or points at a bare IRET.
    const FarPtr vector = dos_getvect(MOUSE_INT);
    if (vector.off == 0 || *linear_ptr(vector.off) == IRET) return 0;
    Regs reset;
    if (mouse_call(0x00, 0, 0, 0, &reset) != 0xFFFF) return 0;
    const u16 buttons = reset.bx();
    mouse_call(0x1C, 0);  // interrupt rate
    mouse_xmin = 0;
    mouse_xmax = 574;  // twice the 288 columns
    mouse_ymin = 0;
    mouse_ymax = 223;
    mouse_xsens = 25;
    mouse_ysens = 25;
    mouse_dblspeed = 50;
    set_mouseparams();
    return buttons;
}

void set_mouseparams() {
    mouse_call(0x07, 0, mouse_xmin, mouse_xmax);
    mouse_call(0x08, 0, mouse_ymin, mouse_ymax);
    mouse_call(0x1A, mouse_xsens, mouse_ysens, mouse_dblspeed);
}

void read_mouse() {
    Regs r;
    mouse_call(0x03, 0, 0, 0, &r);
    mbut = r.bx();
    mx = r.cx() >> 1;
    my = r.dx();
}

// ---- Joysticks -----------------------------------------------------------------

u16 joy_timeout = JOY_TIMEOUT_START;
u8 joy_mask = 0x0F;
u8 joy_check = 0;
u8 joy1_fire = 0, joy2_fire = 0;

namespace {
constexpr s16 RAW_START = 1000;  // raw times before the first measurement

constexpr joy_record initial_record() {
    joy_record j{};
    j.xc = j.yc = RAW_START;
    return j;
}
}  // namespace

joy_record joy_data[2] = {initial_record(), initial_record()};

s16 &joy1_xc = joy_data[0].xc, &joy1_yc = joy_data[0].yc;
s16 &joy1_prevxc = joy_data[0].prevxc, &joy1_prevyc = joy_data[0].prevyc;
s16 &joy1_lscale = joy_data[0].lscale, &joy1_rscale = joy_data[0].rscale;
s16 &joy1_uscale = joy_data[0].uscale, &joy1_dscale = joy_data[0].dscale;
s16 &joy1_xcentre = joy_data[0].xcentre, &joy1_ycentre = joy_data[0].ycentre;
s16 &joy1_x = joy_data[0].x, &joy1_y = joy_data[0].y;
s16 &joy1_lthresh = joy_data[0].lthresh, &joy1_rthresh = joy_data[0].rthresh;
s16 &joy1_uthresh = joy_data[0].uthresh, &joy1_dthresh = joy_data[0].dthresh;
s16 &joy2_xc = joy_data[1].xc, &joy2_yc = joy_data[1].yc;
s16 &joy2_prevxc = joy_data[1].prevxc, &joy2_prevyc = joy_data[1].prevyc;
s16 &joy2_lscale = joy_data[1].lscale, &joy2_rscale = joy_data[1].rscale;
s16 &joy2_uscale = joy_data[1].uscale, &joy2_dscale = joy_data[1].dscale;
s16 &joy2_xcentre = joy_data[1].xcentre, &joy2_ycentre = joy_data[1].ycentre;
s16 &joy2_x = joy_data[1].x, &joy2_y = joy_data[1].y;
s16 &joy2_lthresh = joy_data[1].lthresh, &joy2_rthresh = joy_data[1].rthresh;
s16 &joy2_uthresh = joy_data[1].uthresh, &joy2_dthresh = joy_data[1].dthresh;

namespace {

// The raw field of axis bit 0..3.
s16& raw_field(int bit) {
    joy_record& j = joy_data[bit >> 1];
    return bit & 1 ? j.yc : j.xc;
}

// Turns the raw field into the axis's time since `start` and returns the
// position, -16 .. 16, with the dead zone and scales of its two sides.
s16 axis_position(s16& raw, u16 start, s16 centre, s16 neg_thresh, s16 neg_scale, s16 pos_thresh, s16 pos_scale) {
    raw = s16(u16(start - u16(raw)));
    const s16 d = s16(raw - centre);
    s32 r = 0;
    if (d < 0) {
        if (d < neg_thresh) {
            r = s32(d) * neg_scale;
            if (r < -FULL_SCALE) r = -FULL_SCALE;
        }
    } else if (d > pos_thresh) {
        r = s32(d) * pos_scale;
        if (r > FULL_SCALE) r = FULL_SCALE;
    }
    return s16(r >> 10);
}

// The measurement reached joy_timeout with the port reading p. A joystick
// with a line still high and none of its enabled axes ended did not answer:
// its values read 0 and, while calibrating, it leaves the mask. One whose
// other axis did end answered. While calibrating, an axis of it still high
// is dead (no pot on that line): that axis alone leaves the mask, and reads
// 0 from the conversion on, so that it never stretches the time-out. After
// calibration the axis still high counts the whole time-out, a deflection
// beyond the calibrated range.
void time_out(u8 p) {
    for (int stick = 0; stick < 2; ++stick) {
        const u8 bits = u8(0x03 << (2 * stick));
        const bool high = p & bits;
        const bool answered = u8(~p) & joy_mask & bits;
        if (answered) {
            if (joy_check) joy_mask &= u8(~(p & bits));
            continue;
        }
        if (!high) continue;
        joy_record& j = joy_data[stick];
        j.xc = j.yc = j.x = j.y = 0;
        (stick == 0 ? joy1_fire : joy2_fire) = 0;
        if (joy_check) joy_mask &= u8(~bits);
    }
}

// The enabled axes of a joystick that answered are converted; an axis left
// out of the mask reads 0.
void convert(u8 v, u16 start) {
    const u8 low = u8(~v);
    joy1_fire = (low >> 4) & 3;
    joy2_fire = (low >> 6) & 3;
    const u8 ended = low & joy_mask;
    for (int stick = 0; stick < 2; ++stick) {
        if (!(ended & (0x03 << (2 * stick)))) continue;
        joy_record& j = joy_data[stick];
        if (joy_mask & (0x01 << (2 * stick)))
            j.x = axis_position(j.xc, start, j.xcentre, j.lthresh, j.lscale, j.rthresh, j.rscale);
        else j.xc = j.x = 0;
        if (joy_mask & (0x02 << (2 * stick)))
            j.y = axis_position(j.yc, start, j.ycentre, j.uthresh, j.uscale, j.dthresh, j.dscale);
        else j.yc = j.y = 0;
    }
}

}  // namespace

void read_joy() {
    if (joy_check) _disable();
    for (joy_record& j : joy_data) {
        j.prevxc = j.xc;
        j.prevyc = j.yc;
    }
    outp(JOY_PORT, 0xFF);  // starts the four one-shots
    const u16 start = read_timer();
    const u8 watched = joy_mask | JOY_BUTTON_BITS;
    u8 v = 0;
    for (;;) {
        const u16 now = read_timer();
        if (s16(now) > s16(start)) {
            // The counter was reloaded meanwhile: the reading is dropped.
            for (joy_record& j : joy_data) {
                j.xc = j.prevxc;
                j.yc = j.prevyc;
            }
            _enable();
            return;
        }
        const u8 p = inp(JOY_PORT);
        if (u16(start - now) >= joy_timeout) {
            time_out(p);
            v = p;
            break;
        }
        const u8 live = p & watched;
        if (!live) break;  // every enabled axis ended and all four buttons are held
        for (int bit = 0; bit < 4; ++bit)
            if (live & (1 << bit)) raw_field(bit) = s16(now);
    }
    convert(v, start);
    _enable();
}

void reset_input_state() {
    mouse_buttons = mbut = mx = my = 0;
    mouse_xmin = mouse_xmax = mouse_ymin = mouse_ymax = 0;
    mouse_xsens = mouse_ysens = mouse_dblspeed = 0;
    joy_timeout = JOY_TIMEOUT_START;
    joy_mask = 0x0F;
    joy_check = 0;
    joy1_fire = joy2_fire = 0;
    for (joy_record& j : joy_data) j = initial_record();
}

}  // namespace vosk
