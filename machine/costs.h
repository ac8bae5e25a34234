// The CPU cost model of the machine's own work, in cycles of the modelled
// 486 unless stated.
#pragma once
#include <cstdint>

#include "machine/clock.h"

namespace machine::cost {

constexpr uint32_t kRelaxCycles = 10;             // PAUSE of a busy-wait
constexpr uint32_t kFlagCycles = 5;               // CLI / STI
constexpr uint32_t kIntCyclesPm = 100;            // INT or IRQ entry and IRET, protected mode
constexpr uint32_t kIntCyclesRm = 40;             // the same in real mode
constexpr uint32_t kModeSwitchCycles = 600;       // one switch between the modes
constexpr uint32_t kExtenderCycles = 150;         // a DPMI or extender-handled DOS call
constexpr Time kPortTime = Clock::micros(1);      // an I/O port access on the bus
constexpr Time kRelaxCap = Clock::micros(20000);  // longest jump of a pause with no event due

// The 486's string instructions: a start-up cost, then so much an iteration.
constexpr uint32_t kMovsBase = 12, kMovsEach = 3;  // REP MOVS (bytes, words, dwords)
constexpr uint32_t kStosBase = 7, kStosEach = 4;   // REP STOS

// Video memory (A0000h-BFFFFh) sits on the VESA local bus of a 486 board:
// the CPU's external 33 MHz clock, 32 bits wide. A VGA of the time takes
// about four bus clocks for a write transfer of up to a dword (121 ns,
// 33 MB/s; 8 CPU cycles at 66 MHz) and about twice that for a read.
constexpr Time kVramWrite = Time((uint64_t(kPitHz) << 16) * 121 / 1000000000);
constexpr Time kVramRead = Time((uint64_t(kPitHz) << 16) * 242 / 1000000000);
constexpr uint32_t kVramBegin = 0xA0000, kVramEnd = 0xC0000;

}  // namespace machine::cost
