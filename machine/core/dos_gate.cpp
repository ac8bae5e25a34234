/*
 * Runs the program's DOS and DPMI requests and charges machine time for them. File and disk calls
 * pass through dos_call, which pays for the interrupt and the mode switch, puts the CPU in real
 * mode with interrupts on, runs the service and pays for the switch back. Calls the extender
 * answers itself pay one flat cost instead. While DOS works it can call back into DosGate to pass
 * time, print, or raise int 23h and 24h through dispatch.
 */
#include "machine/core/dos_gate.h"

#include "machine/core/costs.h"
#include "machine/core/impl.h"

namespace machine {

namespace {

// A DOS call issued in protected mode: the extender carries it to DOS in
// real mode, where DOS enables interrupts.
template <class F>
auto dos_call(Machine::Impl& m, F&& f) {
    m.dispatch.count(0x21);
    CpuScope scope = m.dispatch.scope(0x21);
    // Paid before real_mode is set, so what falls due during the switch is handled before this
    // call puts the CPU in real mode.
    m.scheduler.boundary(cost::kIntCyclesPm + cost::kModeSwitchCycles);
    m.cpu.real_mode = true;
    m.dispatch.set_if(true, "dos");
    auto result = f();
    // The scope is still alive here, so the way back is charged inside it. If f throws, this
    // charge is skipped.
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
    // AL took the drive number in and brings the handler's answer out, so it is read only after
    // the raise.
    return f.regs.al();
}

void DosGate::check_break() {
    if (!break_pending_) return;
    // Cleared before the raise, so a nested check does not raise the same break again, and a
    // Ctrl-Break pressed meanwhile stays pending for the next check. Several presses before one
    // check give a single int 23h, in the mode of the last press.
    break_pending_ = false;
    IntFrame f;
    m_.dispatch.dos_raise(0x23, f, break_to_pm_);
}

void DosGate::console_output(const uint8_t* bytes, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) m_.video.console(bytes[i]);
}

void DosGate::extender_call(uint8_t vec, bool traced) {
    if (traced) m_.traced(kTraceDos, "extender %02X", unsigned(vec));
    m_.dispatch.count(vec);
    m_.scheduler.boundary(cost::kExtenderCycles);
}

// ---- The facade's DOS and DPMI calls ------------------------------------------

namespace {

// Callers pass dos_call's result as r, so the call has finished, closing boundary included, before
// its outcome is traced.
DosResult traced_result(Machine::Impl& m, uint8_t ah, DosResult r) {
    if (r.ok) m.traced(kTraceDos, "dos %02X = %u", unsigned(ah), unsigned(r.value));
    else m.traced(kTraceDos, "dos %02X error %u", unsigned(ah), unsigned(r.error));
    return r;
}

}  // namespace

Machine::DosResult Machine::dos_open(const char* name, uint8_t access) {
    // The empty string replaces a null name only in the trace, where %s needs a real string; open
    // gets the pointer as it came.
    impl_->traced(kTraceDos, "dos 3D open \"%s\" %u", name ? name : "", unsigned(access));
    return traced_result(*impl_, 0x3D, dos_call(*impl_, [&] { return impl_->dos->open(name, access); }));
}
Machine::DosResult Machine::dos_create(const char* name) {
    impl_->traced(kTraceDos, "dos 3C create \"%s\"", name ? name : "");
    return traced_result(*impl_, 0x3C, dos_call(*impl_, [&] { return impl_->dos->create(name); }));
}
Machine::DosResult Machine::dos_close(int handle) {
    impl_->traced(kTraceDos, "dos 3E close %d", handle);
    return traced_result(*impl_, 0x3E, dos_call(*impl_, [&] { return impl_->dos->close(handle); }));
}
Machine::DosResult Machine::dos_read(int handle, void* buf, uint32_t len) {
    impl_->traced(kTraceDos, "dos 3F read %d %u", handle, unsigned(len));
    return traced_result(*impl_, 0x3F, dos_call(*impl_, [&] { return impl_->dos->read(handle, buf, len); }));
}
Machine::DosResult Machine::dos_write(int handle, const void* buf, uint32_t len) {
    impl_->traced(kTraceDos, "dos 40 write %d %u", handle, unsigned(len));
    return traced_result(*impl_, 0x40, dos_call(*impl_, [&] { return impl_->dos->write(handle, buf, len); }));
}
Machine::DosResult Machine::dos_seek(int handle, int32_t offset, uint8_t whence) {
    impl_->traced(kTraceDos, "dos 42 seek %d %d %u", handle, int(offset), unsigned(whence));
    return traced_result(*impl_, 0x42, dos_call(*impl_, [&] { return impl_->dos->seek(handle, offset, whence); }));
}
Regs Machine::dos_free_space(uint8_t drive) {
    impl_->traced(kTraceDos, "dos 36 free space %u", unsigned(drive));
    return dos_call(*impl_, [&] { return impl_->dos->free_space(drive); });
}
void Machine::dos_exit(int status) {
    impl_->traced(kTraceDos, "dos 4C exit %d", status);
    // Exit is counted as an int 21h but skips dos_call: it costs no time, and the exception
    // unwinds the program instead of returning to it.
    impl_->dispatch.count(0x21);
    throw ProgramExit{status};
}
std::vector<std::string> Machine::open_files() const { return impl_->dos->open_files(); }
void Machine::add_fault(const Fault& f) { impl_->dos->add_fault(f); }

bool Machine::dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest) {
    impl_->traced(kTraceDos, "dpmi 0100 %u", unsigned(paragraphs));
    // Untraced here because the line above already names the call with its argument.
    impl_->dos_gate.extender_call(0x31, false);
    return impl_->dpmi.alloc(paragraphs, segment, selector, largest);
}

}  // namespace machine
