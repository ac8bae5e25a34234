// The engine's platform layer over the machine: every operation is an
// instruction (or a service call) of the program and goes through the
// machine's ports, clock and services.
#include "vosk/platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/machine.h"

namespace vosk {

int rt_errno = 0;

namespace {

machine::Machine* g_machine = nullptr;

machine::Machine& m() {
    if (!g_machine) throw machine::MachineHalt("the platform layer has no machine attached");
    return *g_machine;
}

// The run time's error number for a DOS error code.
int errno_of_dos(uint16_t code) {
    // clang-format off
    enum { kNoent = 1, kBadf = 4, kNomem = 5, kAcces = 6, kExist = 7, kXdev = 8, kInval = 9,
           kMfile = 11, kNospc = 12, kIo = 21, kNodev = 36 };
    // clang-format on
    switch (code) {
    case 2:   // file not found
    case 3:   // path not found
    case 18:  // no more files
        return kNoent;
    case 4: return kMfile;  // too many open files
    case 5:                 // access denied
    case 16:                // attempt to remove the current directory
    case 32:                // sharing violation
    case 33:                // lock violation
        return kAcces;
    case 6: return kBadf;    // invalid handle
    case 7:                  // memory control blocks destroyed
    case 8: return kNomem;   // insufficient memory
    case 15: return kNodev;  // invalid drive
    case 17: return kXdev;   // not the same device
    case 39: return kNospc;  // disk full
    case 80: return kExist;  // file exists
    case 83: return kIo;     // fail on int 24h
    default:
        // 19 to 31 are the critical-error codes reported as DOS errors.
        if (code >= 19 && code <= 31) return kIo;
        return kInval;  // invalid function, access code, data and the rest
    }
}

// The run time's answer to a DOS result: `value` on success; on failure -1,
// with the error in rt_errno.
template <class R>
R value_or_fail(const machine::Machine::DosResult& r, R value) {
    if (r.ok) return value;
    rt_errno = errno_of_dos(r.error);
    return R(-1);
}

}  // namespace

void platform_attach(machine::Machine* machine) { g_machine = machine; }

uint8_t inp(uint16_t port) { return m().in(port); }
void outp(uint16_t port, uint8_t value) { m().out(port, value); }
void outpw(uint16_t port, uint16_t value) { m().outw(port, value); }
void _disable() { m().disable_interrupts(); }
void _enable() { m().enable_interrupts(); }
void cpu_relax() { m().relax(); }

void cpu_work(uint32_t cycles, const void* stores_at, uint32_t stores) {
    if (g_machine) g_machine->work(cycles, stores_at, stores);
}

void rep_movsd(void* dst, const void* src, uint32_t dwords) { m().rep_movs(dst, src, dwords, 4); }
void rep_stosd(void* dst, uint32_t value, uint32_t dwords) { m().rep_stos(dst, value, dwords, 4); }
void rep_stosw(void* dst, uint16_t value, uint32_t words) { m().rep_stos(dst, value, words, 2); }

uint8_t* linear_ptr(uint32_t linear) { return m().ptr(linear); }
uint32_t linear_addr(const void* p) { return m().linear(p); }

void int386(uint8_t vector, Regs& regs) { m().int86(vector, regs); }

FarPtr pm_code(IntRoutine r) { return m().pm_routine(r); }

void make_rm_code(uint8_t* code, uint32_t size, IntRoutine r) {
    if (size < machine::Machine::kStubSize)
        throw machine::MachineHalt("a real-mode code part of " + std::to_string(size) +
                                   " bytes cannot hold the entry stub");
    m().write_rm_stub(code, r);
}

void chain_pm(FarPtr handler, IntFrame& frame) { m().call_as_interrupt(handler, frame); }
void chain_rm(uint16_t segment, uint16_t offset, IntFrame& frame) { m().call_as_interrupt({segment, offset}, frame); }

FarPtr dos_getvect(uint8_t vector) {
    m().charge_extender_int(0x21);
    return m().pm_vector(vector);
}
void dos_setvect(uint8_t vector, FarPtr handler) {
    m().charge_extender_int(0x21);
    m().set_pm_vector(vector, handler);
}

void dpmi_get_rm_vector(uint8_t vector, uint16_t& segment, uint16_t& offset) {
    m().charge_extender_int(0x31);
    const FarPtr p = m().rm_vector(vector);
    segment = p.seg;
    offset = uint16_t(p.off);
}
void dpmi_set_rm_vector(uint8_t vector, uint16_t segment, uint16_t offset) {
    m().charge_extender_int(0x31);
    m().set_rm_vector(vector, {segment, offset});
}
bool dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment) {
    uint16_t selector = 0, largest = 0;
    return m().dpmi_alloc_dos(paragraphs, segment, selector, largest);
}

void* heap_alloc(uint32_t size) { return m().heap_alloc(size); }
void heap_free(void* p) { m().heap_free(p); }

int dos_open(const char* name, int access) {
    const auto r = m().dos_open(name, uint8_t(access));
    return value_or_fail(r, int(r.value));
}
int dos_creat(const char* name) {
    const auto r = m().dos_create(name);
    return value_or_fail(r, int(r.value));
}
int dos_close(int handle) { return value_or_fail(m().dos_close(handle), 0); }

int32_t dos_read(int handle, void* buf, uint32_t len) {
    const auto r = m().dos_read(handle, buf, len);
    return value_or_fail(r, int32_t(r.value));
}
int32_t dos_write(int handle, const void* buf, uint32_t len) {
    const auto r = m().dos_write(handle, buf, len);
    // DOS reports a full disk as a short count; the run time names it.
    if (r.ok && r.value < len) rt_errno = 12;  // no space left on device
    return value_or_fail(r, int32_t(r.value));
}
int printf(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // Writing the console leaves the error number as it was.
    const int saved = rt_errno;
    const int32_t written = dos_write(1, out.data(), uint32_t(out.size()));
    rt_errno = saved;
    return written < 0 ? -1 : n;
}

int32_t dos_tell(int handle) {
    const auto r = m().dos_seek(handle, 0, 1);
    return value_or_fail(r, int32_t(r.value));
}
int32_t dos_seek(int handle, int32_t pos) {
    const auto r = m().dos_seek(handle, pos, 0);
    return value_or_fail(r, int32_t(r.value));
}
int32_t dos_filelength(int handle) {
    // As the run time does it: note the position, seek to the end, go back.
    const auto here = m().dos_seek(handle, 0, 1);
    if (!here.ok) return value_or_fail(here, int32_t(-1));
    const auto end = m().dos_seek(handle, 0, 2);
    if (!end.ok) return value_or_fail(end, int32_t(-1));
    const auto back = m().dos_seek(handle, int32_t(here.value), 0);
    if (!back.ok) return value_or_fail(back, int32_t(-1));
    return int32_t(end.value);
}

DiskFree dos_getdiskfree(uint8_t drive) {
    const Regs r = m().dos_free_space(drive);
    return {r.ax(), r.bx(), r.cx()};
}

void dos_exit(int status) { m().dos_exit(status); }

}  // namespace vosk
