// Vectors and dispatch: the two vector tables, the interrupt flag and the
// mode as INT, IRQ and IRET change them, and entering the code a vector
// names (a program routine, a real-mode stub, the machine's own firmware).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/machine.h"
#include "machine/trace.h"

namespace machine {

class Dispatch;

// Saves IF and the mode; the destructor puts them back, as IRET does.
class CpuScope {
public:
    // `vector`: the handler whose IRET this is (-1: a call made as an interrupt).
    CpuScope(Dispatch& d, const Cpu& cpu, int vector = -1)
        : d_(d), if_flag_(cpu.if_flag), real_mode_(cpu.real_mode), vector_(vector) {}
    ~CpuScope();
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;

private:
    Dispatch& d_;
    bool if_flag_, real_mode_;
    int vector_;
};

// The machine's own routines, as the boot layout places them.
struct FirmwareRoutines {
    uint32_t bios_timer, bios_keyboard, bios_video, bios_keys, bios_break, bios_clock, user_tick;
    uint32_t dos, dos_break, dos_critical, mouse;
    uint32_t reflect_irq[8], reflect_soft[256];
};

class Dispatch {
public:
    explicit Dispatch(Machine::Impl& m);  // registers the firmware routines
    void reset();                         // counts to zero
    // Keeps the real-mode vectors in place at power-on: the extender
    // reflects hardware interrupts to them.
    void keep_boot_vectors();

    const FirmwareRoutines& firmware() const { return fw_; }

    FarPtr rm_vector(uint8_t v) const;
    void set_rm_vector(uint8_t v, FarPtr p);
    FarPtr default_pm_vector(uint8_t v) const;
    FarPtr pm_vector(uint8_t v) const;
    void set_pm_vector(uint8_t v, FarPtr p);

    void disable_interrupts();
    void enable_interrupts();  // takes what is pending
    void sti();
    void take_interrupts();

    // An INT instruction, in the current mode.
    void soft_int(uint8_t vec, Regs& r);
    void call_as_interrupt(FarPtr p, IntFrame& f);
    // A software interrupt raised by DOS while it works (23h, 24h): real
    // mode unless asked otherwise.
    void dos_raise(uint8_t vec, IntFrame& f, bool protected_mode);

    CpuScope scope(int vector);
    // Sets the interrupt flag (no time passes), as CLI, STI, INT and IRET do.
    // `why` names the cause in the trace ("cli", "sti", "enter", "int",
    // "iret", ...) and `vector` the handler entered or left (-1: none).
    void set_if(bool on, const char* why, int vector = -1);
    // What IRET of the handler of `vector` puts back.
    void restore(bool if_flag, bool real_mode, int vector);
    void count(uint8_t vec);
    const std::vector<InterruptCount>& counts() const { return counts_; }

private:
    uint32_t int_cycles() const;
    // Defined inline in dispatch.cpp, the one file that calls them: the body
    // of set_if, and the call of a vector's handler.
    inline void change_if(bool on, const char* why, int vector);
    void trace_if(bool on, const char* why, int vector);
    void deliver(int irq);
    inline void call_vector(uint8_t vec, IntFrame& f);
    void traced_call(TraceKind k, uint8_t vec, IntFrame& f, const char* what);
    void call_pm(FarPtr p, IntFrame& f, int vec);
    void call_rm(FarPtr p, IntFrame& f, int vec);
    void run_routine(uint32_t index, IntFrame& f, uint16_t cs, uint32_t ip);
    void builtin(Routine r, IntFrame& f);
    [[noreturn]] void halt_pm(FarPtr p, int vec) const;
    [[noreturn]] void halt_rm(FarPtr p, int vec) const;

    Machine::Impl& m_;
    FirmwareRoutines fw_;
    FarPtr boot_rm_[256];
    bool shadow_ = false;  // the boundary after an STI takes no interrupt
    int handler_ = -1;     // the vector of the innermost handler running (-1: none)
    std::vector<InterruptCount> counts_ = std::vector<InterruptCount>(256);
};

}  // namespace machine
