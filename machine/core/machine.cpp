// The facade: builds the machine and forwards to its parts.
#include "machine/machine.h"

#include <string>

#include "machine/core/impl.h"

namespace machine {

// Members are built in the order impl.h declares them, not the order of this list. The scheduler's
// constructor reads the device list's event times and sources, so ports and devices must stay
// declared before it.
Machine::Impl::Impl(Machine& m, const Config& c, const std::vector<Card*>& cards)
    : self(m),
      cfg(c),
      video_cost(cost::video(c.video_bus, c.cpu_mhz)),
      mem(c.heap_size),
      clock(c.cpu_mhz),
      bios(*this, mem),
      video(*this, mem, vga),
      input(*this),
      scheduler(*this, clock),
      dispatch(*this),
      dos_gate(*this) {
    // The room runs from kLowEnd to kConventionalEnd: 0xA0000 - 0x2000 = 647168 bytes, and asking
    // for exactly that much is still accepted.
    if (cfg.conventional_free > map::kConventionalEnd - map::kLowEnd)
        throw std::invalid_argument("conventional_free leaves no room for DOS and the drivers (at most " +
                                    std::to_string(map::kConventionalEnd - map::kLowEnd) + " bytes)");
    // Cards join after the built-in devices, so at equal times their events run later. They must
    // be attached before power_on, which sets the devices' reset states.
    for (Card* card : cards) card->attach(devices);
    power_on();
}

// impl_ is not set until Impl's constructor returns, and that constructor runs power_on. Code
// reached from there can keep the Machine reference but must not call methods that go through
// impl_.
Machine::Machine(const Config& config) : impl_(std::make_unique<Impl>(*this, config)) {}
Machine::Machine(const Config& config, const std::vector<Card*>& cards)
    : impl_(std::make_unique<Impl>(*this, config, cards)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
Machine::~Machine() = default;

// Powers on again with the same Impl and attached cards; the constructor has already done it once.
void Machine::boot() { impl_->power_on(); }
const Config& Machine::config() const { return impl_->cfg; }

// ---- Memory ---------------------------------------------------------------------

uint8_t* Machine::ptr(uint32_t linear, uint32_t size) { return impl_->mem.ptr(linear, size); }
uint32_t Machine::linear(const void* p) const { return impl_->mem.linear(p); }
uint32_t Machine::memory_size() const { return impl_->mem.size(); }

// The heap is optional: without one, allocation gives null, freeing does nothing and the amount in
// use is 0.
void* Machine::heap_alloc(uint32_t size) { return impl_->heap ? impl_->heap->alloc(size) : nullptr; }
void Machine::heap_free(void* p) {
    if (impl_->heap) impl_->heap->free(p);
}
uint32_t Machine::heap_in_use() const { return impl_->heap ? impl_->heap->in_use() : 0; }
uint32_t Machine::conventional_in_use() const { return impl_->dpmi.in_use(); }

// ---- Time and the CPU -------------------------------------------------------------

Time Machine::now() const { return impl_->clock.now(); }
void Machine::boundary(uint32_t cpu_cycles) { impl_->scheduler.boundary(cpu_cycles); }
void Machine::relax() { impl_->scheduler.relax(); }
void Machine::pass_time(Time t) { impl_->scheduler.pass_time(t); }

bool Machine::interrupts_enabled() const { return impl_->cpu.if_flag; }
void Machine::disable_interrupts() {
    // Marks the poll state, so that a relax with no port read in between costs just its pause
    // cycles instead of jumping ahead to the next event.
    impl_->ports.acted();
    impl_->dispatch.disable_interrupts();
}
void Machine::enable_interrupts() {
    impl_->ports.acted();
    impl_->dispatch.enable_interrupts();
}
bool Machine::real_mode() const { return impl_->cpu.real_mode; }

// ---- Ports ------------------------------------------------------------------------

uint8_t Machine::in(uint16_t port) { return impl_->ports.in(port); }
void Machine::out(uint16_t port, uint8_t v) { impl_->ports.out(port, v); }
// Two byte accesses, low byte first, each paying its own bus time: outw(0x3C4, 0x0F02) writes 02
// to 3C4 and then 0F to 3C5. An index and data register pair relies on that order. The cast wraps
// port FFFF to 0.
void Machine::outw(uint16_t port, uint16_t v) {
    impl_->ports.out(port, uint8_t(v));
    impl_->ports.out(uint16_t(port + 1), uint8_t(v >> 8));
}

// ---- Code addresses and vectors -------------------------------------------------------

FarPtr Machine::pm_routine(IntRoutine r) { return impl_->cpu.pm_address(impl_->cpu.add_routine(r)); }
void Machine::write_rm_stub(uint8_t* code, IntRoutine r) { impl_->cpu.write_stub(code, impl_->cpu.add_routine(r)); }

FarPtr Machine::pm_vector(uint8_t vec) const { return impl_->dispatch.pm_vector(vec); }
void Machine::set_pm_vector(uint8_t vec, FarPtr p) { impl_->dispatch.set_pm_vector(vec, p); }
FarPtr Machine::rm_vector(uint8_t vec) const { return impl_->dispatch.rm_vector(vec); }
void Machine::set_rm_vector(uint8_t vec, FarPtr p) { impl_->dispatch.set_rm_vector(vec, p); }
void Machine::call_as_interrupt(FarPtr p, IntFrame& f) { impl_->dispatch.call_as_interrupt(p, f); }
void Machine::int86(uint8_t vec, Regs& r) { impl_->dispatch.soft_int(vec, r); }
// Counts, traces and charges the interrupt but runs no handler; int86 is the one that goes through
// dispatch.
void Machine::charge_extender_int(uint8_t vec) { impl_->dos_gate.extender_call(vec); }

// ---- Input ------------------------------------------------------------------------

void Machine::post_input(const Input& in) { impl_->input.post(in); }
void Machine::schedule_input(Time at, const Input& in) { impl_->input.schedule(at, in); }
// Bypasses both queues and acts at once, so only the program's thread may call it.
void Machine::apply_input(const Input& in) { impl_->input.apply(in); }
void Machine::switch_off() { impl_->input.switch_off(); }
bool Machine::switched_off() const { return impl_->input.off(); }

}  // namespace machine
