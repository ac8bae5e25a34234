// The mouse, read through its driver, and two analogue joysticks measured
// directly on the game port, with the calibration screen of start-up.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

// ---- Mouse ---------------------------------------------------------------------
extern u16 mouse_buttons;  // buttons found at start-up, 0 without a mouse
extern u16 mbut;           // button bits of the last read_mouse: 0 left, 1 right, 2 middle
extern u16 mx;             // 0 .. 287
extern u16 my;             // 0 .. 223

// Driver parameters, applied by set_mouseparams.
extern u16 mouse_xmin, mouse_xmax;  // horizontal limits (twice the screen's resolution)
extern u16 mouse_ymin, mouse_ymax;
extern u16 mouse_xsens, mouse_ysens;
extern u16 mouse_dblspeed;

// The number of buttons, or 0 when there is no driver.
u16 init_mouse();
void set_mouseparams();
// Position and buttons into mbut, mx, my.
void read_mouse();

// ---- Joysticks -----------------------------------------------------------------
inline constexpr u16 JOY_TIMEOUT_START = 4000;  // timer counts
inline constexpr u16 JOY_TIMEOUT_CALIBRATE = 10000;
// An axis's deflection times its scale saturates here: position 16.
inline constexpr s32 FULL_SCALE = 16384;

extern u16 joy_timeout;          // longest measurement, in timer counts
extern u8 joy_mask;              // enabled axes: bit 0/1 stick 1 x/y, bit 2/3 stick 2 x/y
extern u8 joy_check;             // 1 while calibrating
extern u8 joy1_fire, joy2_fire;  // bit 0 first button, bit 1 second; 1 = held

// One joystick's measurement and calibration, sixteen 16-bit fields.
struct joy_record {
    s16 xc, yc;          // raw axis times in timer counts (0: did not answer)
    s16 prevxc, prevyc;  // the raw times when the latest measurement began
    s16 lscale, rscale, uscale, dscale;
    s16 xcentre, ycentre;
    s16 x, y;                                // positions, -16 (left, up) .. 16 (right, down)
    s16 lthresh, rthresh, uthresh, dthresh;  // dead zone: left, up negative
};
static_assert(sizeof(joy_record) == 32);

extern joy_record joy_data[2];

// The fields under their joystick's prefix.
extern s16 &joy1_xc, &joy1_yc, &joy1_prevxc, &joy1_prevyc;
extern s16 &joy1_lscale, &joy1_rscale, &joy1_uscale, &joy1_dscale;
extern s16 &joy1_xcentre, &joy1_ycentre, &joy1_x, &joy1_y;
extern s16 &joy1_lthresh, &joy1_rthresh, &joy1_uthresh, &joy1_dthresh;
extern s16 &joy2_xc, &joy2_yc, &joy2_prevxc, &joy2_prevyc;
extern s16 &joy2_lscale, &joy2_rscale, &joy2_uscale, &joy2_dscale;
extern s16 &joy2_xcentre, &joy2_ycentre, &joy2_x, &joy2_y;
extern s16 &joy2_lthresh, &joy2_rthresh, &joy2_uthresh, &joy2_dthresh;

// Measures both joysticks: raw times, positions and buttons. Returns with
// interrupts enabled.
void read_joy();
// The calibration screen: expects text going to backscr and the keyboard
// and frame timer running.
void calibrate_joysticks();

void reset_input_state();

}  // namespace vosk
