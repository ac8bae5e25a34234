// The CPU cost model of the machine's own work, in cycles of the modelled
// 486 unless stated.
#pragma once
#include <cstdint>

#include "machine/core/clock.h"
#include "machine/config.h"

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

// ---- The video card ----------------------------------------------------------
//
// Video memory (A0000h-BFFFFh) and the VGA's ports (3B0h-3DFh) are reached
// over the card's bus. Each card's cost is the bus clocks of one access by
// width (byte, word, dword), writes and reads, as 86Box's per-card timing
// tables give them (the vid_* sources); a 16-bit ISA card's dword entries
// are already its two transfers.
constexpr uint32_t kVramBegin = 0xA0000, kVramEnd = 0xC0000;

enum Width : unsigned { kByte = 0, kWord = 1, kDword = 2 };
constexpr Width width_of(unsigned size) { return size >= 4 ? kDword : size >= 2 ? kWord : kByte; }

struct Card {
    VideoBus bus;
    bool isa;                   // on the 8.33 MHz ISA bus, else on the VESA local bus
    uint8_t write[3], read[3];  // bus clocks by width
};

// clang-format off
constexpr Card kCards[] = {
    // A Tseng ET4000AX on a 16-bit ISA card.
    {VideoBus::isa,      true,  {3, 3, 6}, {5, 5, 10}},
    // A Cirrus Logic GD5428 on VLB, the usual card of a 1993 VLB board.
    {VideoBus::vlb,      false, {4, 4, 8}, {10, 10, 20}},
    // A Tseng ET4000/W32 on VLB, a fast card of 1993: a dword in one transfer.
    {VideoBus::vlb_fast, false, {4, 4, 4}, {10, 10, 10}},
};
// clang-format on

constexpr const Card& card(VideoBus b) {
    for (const Card& c : kCards)
        if (c.bus == b) return c;
    return kCards[1];
}

constexpr double kIsaMhz = 8.33;

// The VESA local bus runs at the 486's external clock: the CPU clock over
// the smallest whole multiplier that brings it to 40 MHz or less. 25, 33
// and 40 MHz boards run it at their clock, DX2-50 at 25, DX2-66 at 33,
// DX4-100 at 33.
constexpr double local_bus_mhz(double cpu_mhz) {
    int k = 1;
    while (cpu_mhz / k > 40.0) ++k;
    return cpu_mhz / k;
}

constexpr double bus_mhz(VideoBus b, double cpu_mhz) { return card(b).isa ? kIsaMhz : local_bus_mhz(cpu_mhz); }

// `n` clocks of a bus at `mhz` as machine time.
constexpr Time bus_clocks(double n, double mhz) { return Time(n / mhz * (double(kPitHz) * 65536.0 / 1e6)); }

// What the card costs on a machine: the bus time of each access.
struct Video {
    Time write[3] = {}, read[3] = {};
    // An I/O access to the card's ports (3B0h-3DFh); the board's own ports
    // cost kPortTime.
    Time port_in = kPortTime, port_out = kPortTime;
};

constexpr Video video(VideoBus b, double cpu_mhz) {
    const Card& c = card(b);
    const double mhz = bus_mhz(b, cpu_mhz);
    Video v;
    for (unsigned w = 0; w < 3; ++w) {
        v.write[w] = bus_clocks(c.write[w], mhz);
        v.read[w] = bus_clocks(c.read[w], mhz);
    }
    // On ISA an I/O cycle costs what every ISA port does; on the local bus
    // the card answers as fast as a byte of its memory.
    if (!c.isa) {
        v.port_in = v.read[kByte];
        v.port_out = v.write[kByte];
    }
    return v;
}

}  // namespace machine::cost
