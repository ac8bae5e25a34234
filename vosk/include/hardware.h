// The PC hardware the engine programs directly: I/O ports, the command bytes
// written to them, the status bits read back, and the scan codes it tests.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

// ---- Interrupt controller (8259) ----------------------------------------------
inline constexpr u16 PIC_CMD = 0x20;
inline constexpr u8 PIC_EOI = 0x20;  // non-specific end of interrupt

// ---- Interval timer (8253/8254) -----------------------------------------------
inline constexpr u16 PIT_DATA0 = 0x40;      // channel 0 counter
inline constexpr u16 PIT_CTRL = 0x43;       // mode/command register
inline constexpr u8 PIT_CH0_SQUARE = 0x36;  // channel 0, lobyte/hibyte, mode 3, binary
inline constexpr u8 PIT_CH0_LATCH = 0x00;   // latch channel 0's count

// ---- Keyboard controller (8042) -----------------------------------------------
inline constexpr u16 KBD_DATA = 0x60;

// ---- Game port ----------------------------------------------------------------
inline constexpr u16 JOY_PORT = 0x201;  // write: start the one-shots; read: bits 0-3 axes, 4-7 buttons
inline constexpr u8 JOY_BUTTON_BITS = 0xF0;

// ---- VGA ----------------------------------------------------------------------
inline constexpr u16 VGA_MISC_WRITE = 0x3C2;
inline constexpr u16 DAC_WRITE_INDEX = 0x3C8;
inline constexpr u16 DAC_DATA = 0x3C9;
inline constexpr u16 CRTC_INDEX = 0x3D4;
inline constexpr u16 CRTC_DATA = 0x3D5;
inline constexpr u16 INPUT_STATUS_1 = 0x3DA;  // reading it also resets the attribute flip-flop
inline constexpr u8 VGA_VRETRACE = 0x08;      // INPUT_STATUS_1: vertical retrace in progress
inline constexpr u8 DAC_LEVEL_MASK = 0x3F;    // six bits a component

// ---- Scan codes (set 1, make codes) -------------------------------------------
inline constexpr u8 SCAN_ESC = 0x01;
inline constexpr u8 SCAN_Y = 0x15;
inline constexpr u8 SCAN_N = 0x31;

}  // namespace vosk
