#include "machine/dos_gate.h"

#include "machine/costs.h"
#include "machine/impl.h"

namespace machine {

namespace {

// A DOS call issued in protected mode: the extender carries it to DOS in
// real mode, where DOS enables interrupts.
template <class F>
auto dos_call(Machine::Impl& m, F&& f) {
    m.dispatch.count(0x21);
    CpuScope scope = m.dispatch.scope();
    m.scheduler.boundary(cost::kIntCyclesPm + cost::kModeSwitchCycles);
    m.cpu.real_mode = true;
    m.dispatch.set_if(true);
    auto result = f();
    m.scheduler.boundary(cost::kModeSwitchCycles);
    return result;
}

}  // namespace

void DosGate::pass_time(Time t) { m_.scheduler.pass_time(t); }

uint8_t DosGate::critical_error(uint8_t code, bool to_protected_mode) {
    IntFrame f;
    f.regs.set_ah(0x38);  // disk error; fail, retry and ignore allowed
    f.regs.set_al(2);     // drive C:
    f.regs.edi = code;
    m_.dispatch.dos_raise(0x24, f, to_protected_mode);
    return f.regs.al();
}

void DosGate::check_break() {
    if (!break_pending_) return;
    break_pending_ = false;
    IntFrame f;
    m_.dispatch.dos_raise(0x23, f, false);
}

void DosGate::extender_call(uint8_t vec) {
    m_.dispatch.count(vec);
    m_.scheduler.boundary(cost::kExtenderCycles);
}

// ---- The facade's DOS and DPMI calls ------------------------------------------

Machine::DosResult Machine::dos_open(const char* name, uint8_t access) {
    return dos_call(*impl_, [&] { return impl_->dos->open(name, access); });
}
Machine::DosResult Machine::dos_create(const char* name) {
    return dos_call(*impl_, [&] { return impl_->dos->create(name); });
}
Machine::DosResult Machine::dos_close(int handle) {
    return dos_call(*impl_, [&] { return impl_->dos->close(handle); });
}
Machine::DosResult Machine::dos_read(int handle, void* buf, uint32_t len) {
    return dos_call(*impl_, [&] { return impl_->dos->read(handle, buf, len); });
}
Machine::DosResult Machine::dos_write(int handle, const void* buf, uint32_t len) {
    return dos_call(*impl_, [&] { return impl_->dos->write(handle, buf, len); });
}
Machine::DosResult Machine::dos_seek(int handle, int32_t offset, uint8_t whence) {
    return dos_call(*impl_, [&] { return impl_->dos->seek(handle, offset, whence); });
}
Regs Machine::dos_free_space(uint8_t drive) {
    return dos_call(*impl_, [&] { return impl_->dos->free_space(drive); });
}
void Machine::dos_exit(int status) {
    impl_->dispatch.count(0x21);
    throw ProgramExit{status};
}
std::vector<std::string> Machine::open_files() const { return impl_->dos->open_files(); }
void Machine::add_fault(const Fault& f) { impl_->dos->add_fault(f); }

bool Machine::dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest) {
    impl_->dos_gate.extender_call(0x31);
    return impl_->dpmi.alloc(paragraphs, segment, selector, largest);
}

}  // namespace machine
