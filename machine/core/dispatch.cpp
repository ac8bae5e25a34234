#include "machine/core/dispatch.h"

#include <cstdio>

#include "machine/core/costs.h"
#include "machine/core/impl.h"

namespace machine {

namespace {

bool hardware_vector(uint8_t v) { return v >= 8 && v < 16; }

// Where a halt message names the code address it could not enter.
std::string halt_origin(int vec, const char* kind) {
    char b[64];
    if (vec >= 0) std::snprintf(b, sizeof b, "interrupt %02Xh: %s vector", unsigned(vec), kind);
    else std::snprintf(b, sizeof b, "call as interrupt: %s address", kind);
    return b;
}

}  // namespace

Dispatch::Dispatch(Machine::Impl& m) : m_(m) {
    Cpu& cpu = m.cpu;
    fw_.bios_timer = cpu.add_builtin(Builtin::bios_timer);
    fw_.bios_keyboard = cpu.add_builtin(Builtin::bios_keyboard);
    fw_.bios_video = cpu.add_builtin(Builtin::bios_video);
    fw_.bios_keys = cpu.add_builtin(Builtin::bios_keys);
    fw_.bios_break = cpu.add_builtin(Builtin::bios_break);
    fw_.bios_clock = cpu.add_builtin(Builtin::bios_clock);
    fw_.user_tick = cpu.add_builtin(Builtin::reflect_up, 0x1C);
    fw_.dos = cpu.add_builtin(Builtin::dos);
    fw_.dos_break = cpu.add_builtin(Builtin::dos_break);
    fw_.dos_critical = cpu.add_builtin(Builtin::dos_critical);
    fw_.mouse = cpu.add_builtin(Builtin::mouse);
    for (int i = 0; i < 8; ++i) fw_.reflect_irq[i] = cpu.add_builtin(Builtin::reflect_irq, uint8_t(8 + i));
    for (int v = 0; v < 256; ++v) fw_.reflect_soft[v] = cpu.add_builtin(Builtin::reflect_soft, uint8_t(v));
}

void Dispatch::reset() {
    for (auto& c : counts_) c = {};
    shadow_ = false;
}

void Dispatch::keep_boot_vectors() {
    for (int v = 0; v < 256; ++v) boot_rm_[v] = rm_vector(uint8_t(v));
}

// ---- Vectors ------------------------------------------------------------------

FarPtr Dispatch::rm_vector(uint8_t v) const {
    return {m_.mem.read16(map::kIvt + v * 4u + 2), m_.mem.read16(map::kIvt + v * 4u)};
}

void Dispatch::set_rm_vector(uint8_t v, FarPtr p) {
    m_.mem.write16(map::kIvt + v * 4u, uint16_t(p.off));
    m_.mem.write16(map::kIvt + v * 4u + 2, p.seg);
}

FarPtr Dispatch::default_pm_vector(uint8_t v) const {
    return m_.cpu.pm_address(hardware_vector(v) ? fw_.reflect_irq[v - 8] : fw_.reflect_soft[v]);
}

// DOS 35h: an unhooked software interrupt shows its real-mode handler's
// flat address, under the selector that names real-mode code.
FarPtr Dispatch::pm_vector(uint8_t v) const {
    const FarPtr p = m_.cpu.pm_vector[v];
    if (!hardware_vector(v) && p == default_pm_vector(v)) {
        const FarPtr r = rm_vector(v);
        return {Cpu::kRealCode, uint32_t(r.seg) * 16 + r.off};
    }
    return p;
}

void Dispatch::set_pm_vector(uint8_t v, FarPtr p) {
    // Putting back what 35h reported for an unhooked vector restores the default.
    if (!hardware_vector(v) && p.seg == Cpu::kRealCode) p = default_pm_vector(v);
    m_.cpu.pm_vector[v] = p;
}

// ---- The interrupt flag ---------------------------------------------------------

[[gnu::always_inline]] inline void Dispatch::change_if(bool on, const char* why, int vector) {
    if (m_.cpu.if_flag == on) return;
    m_.cpu.if_flag = on;
    const Time now = m_.clock.now();
    // A stretch begun by entering a handler belongs to it, a CLI to the handler it is in.
    m_.timing.interrupts(on, now, m_.scheduler.frames(), vector >= 0 && !on ? vector : handler_);
    if (m_.trace.on(kTraceIf)) [[unlikely]]
        trace_if(on, why, vector);
    if (m_.signals.on()) [[unlikely]]
        m_.signals.interrupt_flag(now);
}

void Dispatch::set_if(bool on, const char* why, int vector) { change_if(on, why, vector); }

void Dispatch::disable_interrupts() {
    change_if(false, "cli", -1);
    m_.scheduler.boundary(cost::kFlagCycles);
}

// STI holds interrupts off for one boundary more when it sets IF: a pending
// interrupt is taken after the instruction that follows it.
void Dispatch::enable_interrupts() {
    if (!m_.cpu.if_flag) shadow_ = true;
    change_if(true, "sti", -1);
    m_.clock.kick();
    m_.scheduler.boundary(cost::kFlagCycles);
}

void Dispatch::sti() {
    if (!m_.cpu.if_flag) enable_interrupts();
}

void Dispatch::take_interrupts() {
    if (shadow_) {
        shadow_ = false;
        m_.clock.kick();  // the next boundary takes them
        return;
    }
    int irq;
    while (m_.cpu.if_flag && (irq = m_.pic.pending()) >= 0) deliver(irq);
}

CpuScope Dispatch::scope(int vector) { return CpuScope(*this, m_.cpu, vector); }
CpuScope::~CpuScope() { d_.restore(if_flag_, real_mode_, vector_); }

void Dispatch::trace_if(bool on, const char* why, int vector) {
    const Time now = m_.clock.now();
    const uint64_t frame = m_.scheduler.frames();
    if (vector >= 0) m_.trace.emit(now, frame, "if %d %s %02X", int(on), why, unsigned(vector));
    else m_.trace.emit(now, frame, "if %d %s", int(on), why);
}

void Dispatch::restore(bool if_flag, bool real_mode, int vector) {
    change_if(if_flag, "iret", vector);
    m_.cpu.real_mode = real_mode;
    if (if_flag && m_.pic.pending() >= 0) m_.clock.kick();  // taken at the next boundary
}

uint32_t Dispatch::int_cycles() const { return m_.cpu.real_mode ? cost::kIntCyclesRm : cost::kIntCyclesPm; }

void Dispatch::count(uint8_t vec) {
    if (m_.cpu.real_mode) ++counts_[vec].real_mode;
    else ++counts_[vec].protected_mode;
}

// ---- Entering code ----------------------------------------------------------------

void Dispatch::halt_pm(FarPtr p, int vec) const {
    char b[160];
    std::snprintf(b, sizeof b, "%s %04X:%08X points at no known code", halt_origin(vec, "protected-mode").c_str(),
                  p.seg, p.off);
    throw MachineHalt(b);
}

void Dispatch::halt_rm(FarPtr p, int vec) const {
    Memory& mem = m_.mem;
    const uint32_t lin = uint32_t(p.seg) * 16 + p.off;
    char bytes[32] = "";
    if (lin + 4 <= mem.size())
        std::snprintf(bytes, sizeof bytes, " (bytes %02X %02X %02X %02X)", mem.read8(lin), mem.read8(lin + 1),
                      mem.read8(lin + 2), mem.read8(lin + 3));
    char b[200];
    std::snprintf(b, sizeof b, "%s %04X:%04X (linear %05Xh) points at no known code%s",
                  halt_origin(vec, "real-mode").c_str(), p.seg, unsigned(p.off & 0xFFFF), lin, bytes);
    throw MachineHalt(b);
}

void Dispatch::run_routine(uint32_t index, IntFrame& f, uint16_t cs, uint32_t ip) {
    const Routine r = m_.cpu.routine(index);  // a copy: the table may grow meanwhile
    f.cs = cs;
    f.ip = uint16_t(ip);
    if (r.builtin == Builtin::none) r.fn(f);
    else builtin(r, f);
}

void Dispatch::call_pm(FarPtr p, IntFrame& f, int vec) {
    if (p.seg == Cpu::kRealCode) {  // real-mode code named by its flat address
        m_.cpu.real_mode = true;
        m_.scheduler.boundary(cost::kModeSwitchCycles * 2);
        call_rm({uint16_t(p.off >> 4), uint16_t(p.off & 15)}, f, vec);
        return;
    }
    const auto index = m_.cpu.decode_pm(p);
    if (!index) halt_pm(p, vec);
    run_routine(*index, f, p.seg, p.off);
}

void Dispatch::call_rm(FarPtr p, IntFrame& f, int vec) {
    const uint32_t lin = uint32_t(p.seg) * 16 + p.off;
    if (lin >= map::kExtended || lin + Cpu::kStubSize > m_.mem.size()) halt_rm(p, vec);
    const uint8_t* code = m_.mem.ptr(lin, Cpu::kStubSize);
    if (code[0] == kIret) return;
    const auto index = m_.cpu.decode_stub(code);
    if (!index) halt_rm(p, vec);
    run_routine(*index, f, p.seg, p.off);
}

[[gnu::always_inline]] inline void Dispatch::call_vector(uint8_t vec, IntFrame& f) {
    if (m_.signals.on()) [[unlikely]]
        m_.signals.handler(vec, true, m_.clock.now());
    if (m_.cpu.real_mode) call_rm(rm_vector(vec), f, vec);
    else call_pm(m_.cpu.pm_vector[vec], f, vec);
    if (m_.signals.on()) [[unlikely]]
        m_.signals.handler(vec, false, m_.clock.now());
}

namespace {

// The innermost handler running, put back when a handler returns or is left
// by an exception (a program ending inside it).
struct Running {
    int& slot;
    int saved;
    Running(int& s, int vec) : slot(s), saved(s) { s = vec; }
    ~Running() { slot = saved; }
};

}  // namespace

// Enters the handler of `vec`; traced, with its return, when asked.
void Dispatch::traced_call(TraceKind k, uint8_t vec, IntFrame& f, const char* what) {
    Running running(handler_, vec);
    if (!m_.trace.on(k)) [[likely]]
        return call_vector(vec, f);
    const char* mode = m_.cpu.real_mode ? "rm" : "pm";
    m_.traced(k, "%s %02X %s AX=%04X", what, unsigned(vec), mode, unsigned(f.regs.ax()));
    call_vector(vec, f);
    m_.traced(k, "iret %02X %s", unsigned(vec), mode);
}

// The CPU takes a hardware interrupt at a boundary.
// The acknowledge is traced at once; the latency is measured at the handler's
// entry, after the INT's own cycles.
void Dispatch::deliver(int irq) {
    m_.pic.acknowledge(irq);
    if (m_.trace.on(kTraceIrq)) [[unlikely]]
        m_.trace.emit(m_.clock.now(), m_.scheduler.frames(), "ack %d", irq);
    const uint8_t vec = uint8_t(8 + irq);
    count(vec);
    IntFrame f;
    f.vector = vec;
    CpuScope scope(*this, m_.cpu, vec);
    change_if(false, "enter", vec);
    m_.scheduler.boundary(int_cycles());
    m_.timing.entered(irq, m_.clock.now());
    traced_call(kTraceIrq, vec, f, "enter");
}

void Dispatch::soft_int(uint8_t vec, Regs& r) {
    count(vec);
    IntFrame f;
    f.regs = r;
    f.vector = vec;
    {
        CpuScope scope(*this, m_.cpu, vec);
        change_if(false, "int", vec);
        m_.scheduler.boundary(int_cycles());
        traced_call(kTraceInt, vec, f, "int");
    }
    r = f.regs;
}

void Dispatch::call_as_interrupt(FarPtr p, IntFrame& f) {
    CpuScope scope(*this, m_.cpu);
    set_if(true, "call");
    m_.clock.kick();
    m_.scheduler.boundary(int_cycles());
    if (m_.cpu.real_mode) call_rm(p, f, -1);
    else call_pm(p, f, -1);
}

void Dispatch::dos_raise(uint8_t vec, IntFrame& f, bool protected_mode) {
    f.vector = vec;
    CpuScope scope(*this, m_.cpu, vec);
    m_.cpu.real_mode = !protected_mode;
    count(vec);
    set_if(false, "int", vec);
    m_.scheduler.boundary(int_cycles());
    traced_call(kTraceInt, vec, f, "int");
}

// ---- The machine's own firmware ------------------------------------------------------

void Dispatch::builtin(Routine r, IntFrame& f) {
    switch (r.builtin) {
    case Builtin::bios_timer: m_.bios.timer_interrupt(); break;
    case Builtin::bios_keyboard: m_.bios.keyboard_interrupt(); break;
    case Builtin::bios_video: m_.video.int10(f.regs); break;
    case Builtin::bios_keys: m_.bios.int16(f.regs); break;
    case Builtin::bios_clock: m_.bios.int1a(f.regs); break;
    case Builtin::bios_break: m_.dos_gate.break_pressed(); break;
    case Builtin::dos:  // int 21h issued by real-mode code: not offered
        f.regs.cf = true;
        f.regs.set_ax(Dos::kBadFunction);
        break;
    case Builtin::dos_break: throw ProgramExit{ProgramExit::kBreakStatus};
    case Builtin::dos_critical: f.regs.set_al(3); break;
    case Builtin::mouse:
        sti();
        m_.scheduler.boundary(cost::kIntCyclesRm);
        if (m_.mouse) m_.mouse->int33(f.regs);
        break;
    case Builtin::reflect_irq:
        m_.cpu.real_mode = true;
        m_.scheduler.boundary(cost::kModeSwitchCycles * 2);
        call_rm(boot_rm_[r.arg], f, r.arg);
        break;
    case Builtin::reflect_soft:
        m_.cpu.real_mode = true;
        m_.scheduler.boundary(cost::kModeSwitchCycles * 2);
        call_rm(rm_vector(r.arg), f, r.arg);
        break;
    case Builtin::reflect_up:
        // A DPMI host hands the tick to a protected-mode hook; without one the
        // real-mode chain ends at the BIOS's IRET.
        if (m_.cpu.pm_vector[r.arg] != default_pm_vector(r.arg)) {
            m_.cpu.real_mode = false;
            m_.scheduler.boundary(cost::kModeSwitchCycles * 2);
            call_pm(m_.cpu.pm_vector[r.arg], f, r.arg);
        }
        break;
    case Builtin::none: break;
    }
}

}  // namespace machine
