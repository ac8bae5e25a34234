// The CPU as the machine models it: the interrupt flag, the mode (protected
// while the program runs, real inside BIOS/DOS/driver services and real-mode
// handlers), the protected-mode vector table of the extender, and the table
// of routines that code addresses resolve to.
//
// Code addresses. A protected-mode handler is a far pointer whose selector
// is kProgramCode (the program's routines) or kHostCode (the extender's own)
// and whose offset indexes the routine table. Real-mode code is bytes in
// memory: a stub of kStubSize bytes (signature, routine index, check byte)
// that the CPU recognises when it enters the code, or a bare IRET byte.
// The real-mode vector table itself lives in memory at linear 0.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/regs.h"

namespace machine {

// The machine's own routines, run by the machine itself when entered.
enum class Builtin : uint8_t {
    none,
    bios_timer,     // int 08h default: ticks at 046Ch, int 1Ch, EOI
    bios_keyboard,  // int 09h default: scan codes into the BIOS buffer, EOI
    bios_video,     // int 10h
    bios_keys,      // int 16h
    bios_clock,     // int 1Ah: tick count and the real-time clock
    bios_break,     // int 1Bh default (DOS's): marks a break pending
    dos,            // int 21h issued in real mode
    dos_break,      // int 23h default: ends the program
    dos_critical,   // int 24h default: answers "fail"
    mouse,          // int 33h: the resident driver
    reflect_irq,    // extender: a hardware interrupt taken in protected mode
                    // goes to the real-mode handler in place at start (arg = vector)
    reflect_soft,   // extender: a software interrupt not hooked in protected
                    // mode goes to its current real-mode vector
    reflect_up,     // extender: its real-mode hook of int 1Ch passes the tick
                    // to a protected-mode handler set with DOS 25h (arg = vector)
};

struct Routine {
    IntRoutine fn = nullptr;
    Builtin builtin = Builtin::none;
    uint8_t arg = 0;
};

constexpr uint8_t kIret = 0xCF;

class Cpu {
public:
    static constexpr uint16_t kProgramCode = 0x0170;  // the program's code selector
    static constexpr uint16_t kHostCode = 0x0178;     // the extender's code selector
    static constexpr uint16_t kFlatData = 0x0180;     // flat data selector
    // A far pointer with this selector names real-mode code by its flat
    // address (segment * 16 + offset): what DOS 35h reports for a software
    // interrupt that is not hooked in protected mode. Calling it reflects
    // to that real-mode code.
    static constexpr uint16_t kRealCode = 0x0188;
    static constexpr uint32_t kCodeBase = 0x1000;  // offset of routine 0
    static constexpr uint32_t kStubSize = 8;

    Cpu();
    void reset();

    bool if_flag = false;
    bool real_mode = false;

    // Routines: the program's are registered on first use; builtins once.
    uint32_t add_routine(IntRoutine r);
    uint32_t add_builtin(Builtin b, uint8_t arg = 0);
    const Routine& routine(uint32_t index) const { return routines_[index]; }

    FarPtr pm_address(uint32_t index) const;
    // The routine a protected-mode far pointer names, if any (inline: every
    // interrupt taken in protected mode asks).
    std::optional<uint32_t> decode_pm(FarPtr p) const {
        if (p.seg != kProgramCode && p.seg != kHostCode) return std::nullopt;
        if (p.off < kCodeBase || (p.off - kCodeBase) % 16) return std::nullopt;
        const uint32_t i = (p.off - kCodeBase) / 16;
        if (i >= routines_.size()) return std::nullopt;
        if ((routines_[i].builtin != Builtin::none) != (p.seg == kHostCode)) return std::nullopt;
        return i;
    }
    void write_stub(uint8_t* code, uint32_t index) const;
    // The routine a real-mode stub names, if `code` holds one.
    std::optional<uint32_t> decode_stub(const uint8_t* code) const;

    FarPtr pm_vector[256];

private:
    static uint8_t check_byte(const uint8_t* code);
    std::vector<Routine> routines_;
};

}  // namespace machine
