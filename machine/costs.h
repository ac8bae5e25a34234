// The CPU cost model of the machine's own work, in cycles of the modelled
// 486 unless stated.
#pragma once
#include <cstdint>

#include "machine/clock.h"

namespace machine::cost {

constexpr uint32_t kRelaxCycles = 10;          // PAUSE of a busy-wait
constexpr uint32_t kFlagCycles = 5;            // CLI / STI
constexpr uint32_t kIntCyclesPm = 100;         // INT or IRQ entry and IRET, protected mode
constexpr uint32_t kIntCyclesRm = 40;          // the same in real mode
constexpr uint32_t kModeSwitchCycles = 600;    // one switch between the modes
constexpr uint32_t kExtenderCycles = 150;      // a DPMI or extender-handled DOS call
constexpr Time kPortTime = Clock::micros(1);       // an I/O port access on the bus
constexpr Time kRelaxCap = Clock::micros(20000);   // longest jump of a pause with no event due

}  // namespace machine::cost
