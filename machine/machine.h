// The virtual PC that the engine runs on: one linear address space, one
// clock in PIT clocks, a CPU model with interrupt flag, two modes and two
// vector tables, the devices (PIC, PIT, VGA + DAC, keyboard controller, game
// port) and the services (video and keyboard BIOS, mouse driver, DOS, DPMI).
//
// Ownership: a Machine owns every device; devices are small classes of their
// own under machine/. The machine knows nothing of SDL or of the engine.
//
// Threading: everything runs on the thread that runs the program, except
// post_input() and switch_off(), which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/config.h"
#include "machine/ends.h"
#include "machine/frame.h"
#include "machine/host_input.h"
#include "machine/regs.h"
#include "machine/state.h"
#include "machine/time.h"
#include "machine/timing.h"
#include "machine/trace.h"

namespace machine {

class Card;

// ---- Front ends ----------------------------------------------------------

// Told at the start of every vertical retrace (on the program's thread).
// Capturing the picture costs a copy; a listener does it only when needed.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    virtual void retrace(class Machine& m, uint64_t frame) = 0;
    // The program is about to change the video mode or restore the state
    // (int 10h 00h, 1C02h): the last frame shown ends here.
    virtual void mode_change(class Machine&) {}
    // The machine takes this input now (posted, scheduled or applied).
    virtual void input(class Machine&, const struct Input&) {}
};

class Machine {
public:
    explicit Machine(const Config& config = {});
    // With further devices on the bus, each attached after the machine's
    // own (machine/device.h); they must outlive the machine.
    Machine(const Config& config, const std::vector<Card*>& cards);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Power on: memory map, BIOS data area, vector tables and default
    // handlers, PIT channel 0 in mode 3 with count 0, video mode 3.
    void boot();
    const Config& config() const;

    // ---- Memory ---------------------------------------------------------
    uint8_t* ptr(uint32_t linear, uint32_t size = 1);  // halts when out of range
    uint32_t linear(const void* p) const;              // halts when not inside
    uint32_t memory_size() const;

    // Program heap in extended memory (null when full). At most 16 bytes of
    // bookkeeping a chunk; addresses are stable from run to run.
    void* heap_alloc(uint32_t size);
    void heap_free(void* p);
    uint32_t heap_in_use() const;          // bytes handed out, bookkeeping included
    uint32_t conventional_in_use() const;  // bytes handed out by DPMI 0100h

    // ---- Time and the CPU -------------------------------------------------
    Time now() const;
    // An instruction boundary after work of `cpu_cycles` cycles: the clock
    // advances, due device events run, a pending interrupt is taken.
    void boundary(uint32_t cpu_cycles);
    // The pause of a busy-wait: may jump to the next device event.
    void relax();
    // Let `t` of machine time pass in steps (a long service in real mode).
    void pass_time(Time t);

    // The program's own work between boundaries: `cycles` of the CPU, and
    // the bus time of `stores` stores at `at` when that is video memory. An
    // interrupt that falls due meanwhile is taken at its time.
    void work(uint64_t cycles, const void* at = nullptr, uint32_t stores = 0);

    // REP MOVS and REP STOS of `count` elements of `size` bytes (1, 2 or 4),
    // costed as a 486 runs them, video memory at its bus's speed; they run
    // in pieces, an interrupt being taken between two iterations.
    void rep_movs(void* dst, const void* src, uint32_t count, unsigned size);
    void rep_stos(void* dst, uint32_t value, uint32_t count, unsigned size);

    bool interrupts_enabled() const;
    void disable_interrupts();
    void enable_interrupts();  // takes what is pending
    bool real_mode() const;

    // ---- Ports --------------------------------------------------------------
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t v);
    void outw(uint16_t port, uint16_t v);  // low byte to port, high byte to port + 1

    // ---- Code addresses and vectors -------------------------------------
    // A protected-mode routine's far pointer (registered on first use).
    FarPtr pm_routine(IntRoutine r);
    // Writes the real-mode stub that makes the code at `code` (inside the
    // program image or conventional memory) run `r` when entered; needs at
    // least kStubSize bytes.
    static constexpr uint32_t kStubSize = 8;
    void write_rm_stub(uint8_t* code, IntRoutine r);

    // DOS 35h. For a software interrupt not hooked in protected mode: the
    // real-mode handler's flat address (segment * 16 + offset) as the offset.
    FarPtr pm_vector(uint8_t vec) const;
    void set_pm_vector(uint8_t vec, FarPtr p);  // DOS 25h
    FarPtr rm_vector(uint8_t vec) const;        // DPMI 0200h
    void set_rm_vector(uint8_t vec, FarPtr p);  // DPMI 0201h
    // Call a far pointer as an interrupt would (flags pushed, interrupts
    // enabled for the call); in the CPU's current mode.
    void call_as_interrupt(FarPtr p, IntFrame& f);
    // Issue a software interrupt from the program (int 10h, 16h, 33h).
    void int86(uint8_t vec, Regs& r);
    // Charges the cost and the count of an INT the extender answers itself in
    // protected mode (DOS 25h/35h, DPMI 0200h/0201h), which the vector calls
    // above leave out; it calls nothing.
    void charge_extender_int(uint8_t vec);

    // ---- DOS and DPMI (typed calls of the program's run time) ----------
    // Results as DOS gives them: carry set and AX = DOS error code on failure.
    using DosResult = machine::DosResult;
    DosResult dos_open(const char* name, uint8_t access);            // 3Dh, access 0/1/2
    DosResult dos_create(const char* name);                          // 3Ch
    DosResult dos_close(int handle);                                 // 3Eh
    DosResult dos_read(int handle, void* buf, uint32_t len);         // 3Fh
    DosResult dos_write(int handle, const void* buf, uint32_t len);  // 40h
    DosResult dos_seek(int handle, int32_t offset, uint8_t whence);  // 42h: value = new position
    Regs dos_free_space(uint8_t drive);                              // 36h
    [[noreturn]] void dos_exit(int status);                          // 4Ch
    std::vector<std::string> open_files() const;                     // DOS names of open handles

    bool dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest);  // 0100h

    // ---- Front ends and input --------------------------------------------
    void set_frame_listener(FrameListener* l);
    uint64_t frames() const;  // retraces since power-on
    void capture(Frame& f);   // the picture and DAC as they are now
    // Any thread; taken at the next device event (or retrace), so that the
    // time it is taken at is one the machine reaches without it.
    void post_input(const Input& in);
    // Program thread: taken at the first boundary at or after `at`.
    void schedule_input(Time at, const Input& in);
    void apply_input(const Input& in);  // program thread, at once
    void switch_off();                  // any thread
    bool switched_off() const;
    void add_fault(const Fault& f);

    // ---- Observation ------------------------------------------------------
    State state();  // for comparing with the boot state
    const State& boot_state() const;
    uint32_t bios_ticks();                                        // dword at 046Ch
    const std::vector<InterruptCount>& interrupt_counts() const;  // 256 entries
    // Latencies and interrupts-off stretches so far, one still open counted to now.
    TimingStats timing() const;
    // Trace what `kinds` (TraceKind bits) name into `sink` (null: no trace).
    void set_trace(TraceSink* sink, unsigned kinds = kTraceAll);
    // Report the machine's signals into `sink` from now on (null: stop);
    // a sink taken off has had every change up to now.
    void set_signals(class SignalSink* sink);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace machine
