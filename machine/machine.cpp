// The machine: Impl owns and wires the devices; the facade forwards to it.
#include "machine/machine.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "machine/bios.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/dpmi.h"
#include "machine/gameport.h"
#include "machine/heap.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vga.h"
#include "machine/video_bios.h"

namespace machine {

namespace {

// The CPU cost model, in cycles of the modelled 486 unless stated.
constexpr uint32_t kRelaxCycles = 10;          // PAUSE of a busy-wait
constexpr uint32_t kFlagCycles = 5;            // CLI / STI
constexpr uint32_t kIntCyclesPm = 100;         // INT or IRQ entry and IRET, protected mode
constexpr uint32_t kIntCyclesRm = 40;          // the same in real mode
constexpr uint32_t kModeSwitchCycles = 600;    // one switch between the modes
constexpr uint32_t kExtenderCycles = 150;      // a DPMI or extender-handled DOS call
const Time kPortTime = Clock::micros(1);       // an I/O port access on the bus
const Time kRelaxCap = Clock::micros(20000);   // longest jump of a pause with no event due

}  // namespace

struct Machine::Impl final : DosHooks, Bus {
    Machine& self;
    Config cfg;
    Memory mem;
    Clock clock;
    Cpu cpu;
    Pic pic;
    Pit pit;
    Dpmi dpmi;
    Vga vga;
    Bios bios;
    VideoBios video;
    KeyboardController kbd;
    GamePort gameport;
    std::optional<Heap> heap;
    std::optional<Dos> dos;
    std::optional<MouseDriver> mouse;

    std::vector<InterruptCount> counts = std::vector<InterruptCount>(256);
    FarPtr boot_rm[256];
    State boot;
    bool booted = false;
    bool break_pending = false;
    FrameListener* listener = nullptr;
    uint64_t frames = 0;
    // Paced time: the wall clock that machine time `pace_origin` stands for.
    bool pace_started = false;
    Time pace_origin = 0;
    int64_t pace_wall_ns = 0;

    std::mutex input_mutex;
    std::vector<Input> posted;
    std::atomic<bool> input_posted{false};
    // Input the program's thread scheduled for a machine time (a replayed
    // session), in the order of their times.
    std::vector<std::pair<Time, Input>> timed;
    std::atomic<bool> off{false};

    // Builtin routine indices of the default handlers.
    uint32_t r_bios_timer, r_bios_keyboard, r_bios_video, r_bios_keys, r_bios_break;
    uint32_t r_dos, r_dos_break, r_dos_critical, r_mouse;
    uint32_t r_reflect_irq[8], r_reflect_soft[256];

    Impl(Machine& m, const Config& c)
        : self(m), cfg(c), mem(c.heap_size), clock(c.cpu_mhz), bios(*this, mem), video(*this, mem, vga) {
        if (cfg.conventional_free > map::kConventionalEnd - map::kLowEnd)
            throw std::invalid_argument("conventional_free leaves no room for DOS and the drivers (at most " +
                                        std::to_string(map::kConventionalEnd - map::kLowEnd) + " bytes)");
        r_bios_timer = cpu.add_builtin(Builtin::bios_timer);
        r_bios_keyboard = cpu.add_builtin(Builtin::bios_keyboard);
        r_bios_video = cpu.add_builtin(Builtin::bios_video);
        r_bios_keys = cpu.add_builtin(Builtin::bios_keys);
        r_bios_break = cpu.add_builtin(Builtin::bios_break);
        r_dos = cpu.add_builtin(Builtin::dos);
        r_dos_break = cpu.add_builtin(Builtin::dos_break);
        r_dos_critical = cpu.add_builtin(Builtin::dos_critical);
        r_mouse = cpu.add_builtin(Builtin::mouse);
        for (int i = 0; i < 8; ++i) r_reflect_irq[i] = cpu.add_builtin(Builtin::reflect_irq, uint8_t(8 + i));
        for (int v = 0; v < 256; ++v) r_reflect_soft[v] = cpu.add_builtin(Builtin::reflect_soft, uint8_t(v));
        do_boot();
    }

    // ---- Time ---------------------------------------------------------------

    void boundary(uint64_t cycles) {
        while (cycles > 0xFFFFFFFFu) {
            clock.advance_cycles(0xFFFFFFFFu);
            cycles -= 0xFFFFFFFFu;
        }
        if (clock.advance_cycles(uint32_t(cycles))) slow();
    }
    void tick(Time t) {
        if (clock.advance(t)) slow();
    }

    Time next_event() const {
        const Time t = timed.empty() ? kNever : timed.front().first;
        return std::min({pit.next_event(), kbd.next_event(), vga.next_event(), t});
    }

    void update_deadline() {
        // Posted input does not hurry the clock: it waits for the next
        // device event, so that its arrival leaves the machine's timeline
        // alone and a recorded session replays exactly.
        clock.set_deadline(off.load(std::memory_order_relaxed) ? 0 : next_event());
    }

    // Everything that is not the fast path of a boundary: switch-off, posted
    // input, due device events, then pending interrupts.
    void slow() {
        while (!timed.empty() && timed.front().first <= clock.now()) {
            const Input in = std::move(timed.front().second);
            timed.erase(timed.begin());
            apply_input(in);
        }
        if (off.load(std::memory_order_relaxed)) throw PowerOff{};
        if (input_posted.load(std::memory_order_relaxed)) drain_input();
        run_events();
        update_deadline();
        take_interrupts();
    }

    // Due device events in the order of their times.
    void run_events() {
        for (;;) {
            const Time now = clock.now();
            const Time tp = pit.next_event(), tk = kbd.next_event(), tv = vga.next_event();
            const Time t = std::min({tp, tk, tv});
            if (t > now) return;
            if (t == tp) {
                if (pit.fire(now)) pic.raise(0);
            } else if (t == tk) {
                if (kbd.fire(now)) pic.raise(1);
            } else if (vga.fire(now) == Vga::Event::retrace_start) {
                retrace();
            }
        }
    }

    // The start of a vertical retrace: a frame is complete.
    void retrace() {
        ++frames;
        if (input_posted.load(std::memory_order_relaxed)) drain_input();
        if (listener) listener->retrace(self, frames);
        if (cfg.paced) pace();
    }

    static int64_t wall_ns() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // Sleeps until the wall clock catches up with the machine. Deadlines are
    // absolute, so the long-run rate is exact; a machine far behind (the
    // host was busy) starts afresh instead of racing to catch up.
    void pace() {
        const int64_t wall = wall_ns();
        if (!pace_started) {
            pace_started = true;
            pace_origin = clock.now();
            pace_wall_ns = wall;
            return;
        }
        const int64_t due = pace_wall_ns + int64_t(to_seconds(clock.now() - pace_origin) * 1e9);
        if (due > wall) {
            timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
        } else if (wall - due > 250000000) {
            pace_origin = clock.now();
            pace_wall_ns = wall;
        }
    }

    void take_interrupts() {
        int irq;
        while (cpu.if_flag && (irq = pic.pending()) >= 0) deliver(irq);
    }

    void relax() {
        const Time now = clock.now();
        const Time target = std::min(next_event(), now + kRelaxCap);
        // Something asking for attention (a switch-off, a pending interrupt
        // just enabled) is taken before any jump.
        if (target <= now || clock.due()) {
            boundary(kRelaxCycles);
            return;
        }
        clock.jump_to(target);
        slow();
    }

    void pass_time(Time t) override {
        const Time end = clock.now() + t;
        while (clock.now() < end) {
            clock.jump_to(std::min(next_event(), end));
            slow();
        }
    }

    Time now() const override { return clock.now(); }
    void idle() override { relax(); }

    // ---- Interrupt flag and modes -----------------------------------------

    // Saves IF and the mode; the destructor puts them back, as IRET does.
    struct CpuScope {
        Impl& m;
        bool if_flag, real_mode;
        explicit CpuScope(Impl& im) : m(im), if_flag(im.cpu.if_flag), real_mode(im.cpu.real_mode) {}
        ~CpuScope() {
            m.cpu.if_flag = if_flag;
            m.cpu.real_mode = real_mode;
            if (if_flag && m.pic.pending() >= 0) m.clock.kick();  // taken at the next boundary
        }
        CpuScope(const CpuScope&) = delete;
        CpuScope& operator=(const CpuScope&) = delete;
    };

    void disable_interrupts() {
        cpu.if_flag = false;
        boundary(kFlagCycles);
    }
    void enable_interrupts() {
        cpu.if_flag = true;
        clock.kick();
        boundary(kFlagCycles);
    }
    void sti() override {
        if (!cpu.if_flag) enable_interrupts();
    }

    uint32_t int_cycles() const { return cpu.real_mode ? kIntCyclesRm : kIntCyclesPm; }
    void count(uint8_t vec) {
        if (cpu.real_mode) ++counts[vec].real_mode;
        else ++counts[vec].protected_mode;
    }

    // ---- Vectors and dispatch ---------------------------------------------

    FarPtr rm_vector(uint8_t v) {
        return {mem.read16(map::kIvt + v * 4u + 2), mem.read16(map::kIvt + v * 4u)};
    }
    void set_rm_vector(uint8_t v, FarPtr p) {
        mem.write16(map::kIvt + v * 4u, uint16_t(p.off));
        mem.write16(map::kIvt + v * 4u + 2, p.seg);
    }
    static bool hardware_vector(uint8_t v) { return v >= 8 && v < 16; }
    FarPtr default_pm_vector(uint8_t v) const {
        return cpu.pm_address(hardware_vector(v) ? r_reflect_irq[v - 8] : r_reflect_soft[v]);
    }
    // DOS 35h: an unhooked software interrupt shows its real-mode handler's
    // flat address, under the selector that names real-mode code.
    FarPtr pm_vector(uint8_t v) {
        const FarPtr p = cpu.pm_vector[v];
        if (!hardware_vector(v) && p == default_pm_vector(v)) {
            const FarPtr r = rm_vector(v);
            return {Cpu::kRealCode, uint32_t(r.seg) * 16 + r.off};
        }
        return p;
    }
    void set_pm_vector(uint8_t v, FarPtr p) {
        // Putting back what 35h reported for an unhooked vector restores the default.
        if (!hardware_vector(v) && p.seg == Cpu::kRealCode) p = default_pm_vector(v);
        cpu.pm_vector[v] = p;
    }

    // Where a halt message names the code address it could not enter.
    static std::string halt_origin(int vec, const char* kind) {
        char b[64];
        if (vec >= 0) std::snprintf(b, sizeof b, "interrupt %02Xh: %s vector", unsigned(vec), kind);
        else std::snprintf(b, sizeof b, "call as interrupt: %s address", kind);
        return b;
    }
    [[noreturn]] void halt_pm(FarPtr p, int vec) {
        char b[160];
        std::snprintf(b, sizeof b, "%s %04X:%08X points at no known code",
                      halt_origin(vec, "protected-mode").c_str(), p.seg, p.off);
        throw MachineHalt(b);
    }
    [[noreturn]] void halt_rm(FarPtr p, int vec) {
        const uint32_t lin = uint32_t(p.seg) * 16 + p.off;
        char bytes[32] = "";
        if (lin + 4 <= mem.size())
            std::snprintf(bytes, sizeof bytes, " (bytes %02X %02X %02X %02X)", mem.read8(lin),
                          mem.read8(lin + 1), mem.read8(lin + 2), mem.read8(lin + 3));
        char b[200];
        std::snprintf(b, sizeof b, "%s %04X:%04X (linear %05Xh) points at no known code%s",
                      halt_origin(vec, "real-mode").c_str(), p.seg, unsigned(p.off & 0xFFFF), lin, bytes);
        throw MachineHalt(b);
    }

    void run_routine(uint32_t index, IntFrame& f, uint16_t cs, uint32_t ip) {
        const Routine r = cpu.routine(index);  // a copy: the table may grow meanwhile
        f.cs = cs;
        f.ip = uint16_t(ip);
        if (r.builtin == Builtin::none) r.fn(f);
        else builtin(r, f);
    }

    void call_pm(FarPtr p, IntFrame& f, int vec) {
        if (p.seg == Cpu::kRealCode) {  // real-mode code named by its flat address
            cpu.real_mode = true;
            boundary(kModeSwitchCycles * 2);
            call_rm({uint16_t(p.off >> 4), uint16_t(p.off & 15)}, f, vec);
            return;
        }
        const auto index = cpu.decode_pm(p);
        if (!index) halt_pm(p, vec);
        run_routine(*index, f, p.seg, p.off);
    }

    void call_rm(FarPtr p, IntFrame& f, int vec) {
        const uint32_t lin = uint32_t(p.seg) * 16 + p.off;
        if (lin >= map::kExtended || lin + Cpu::kStubSize > mem.size()) halt_rm(p, vec);
        const uint8_t* code = mem.ptr(lin, Cpu::kStubSize);
        if (code[0] == kIret) return;
        const auto index = cpu.decode_stub(code);
        if (!index) halt_rm(p, vec);
        run_routine(*index, f, p.seg, p.off);
    }

    void call_vector(uint8_t vec, IntFrame& f) {
        if (cpu.real_mode) call_rm(rm_vector(vec), f, vec);
        else call_pm(cpu.pm_vector[vec], f, vec);
    }

    // The CPU takes a hardware interrupt at a boundary.
    void deliver(int irq) {
        pic.acknowledge(irq);
        const uint8_t vec = uint8_t(8 + irq);
        count(vec);
        IntFrame f;
        f.vector = vec;
        CpuScope scope(*this);
        cpu.if_flag = false;
        boundary(int_cycles());
        call_vector(vec, f);
    }

    // An INT instruction, in the current mode.
    void soft_int(uint8_t vec, Regs& r) override {
        count(vec);
        IntFrame f;
        f.regs = r;
        f.vector = vec;
        {
            CpuScope scope(*this);
            cpu.if_flag = false;
            boundary(int_cycles());
            call_vector(vec, f);
        }
        r = f.regs;
    }

    void call_as_interrupt(FarPtr p, IntFrame& f) {
        CpuScope scope(*this);
        cpu.if_flag = true;
        clock.kick();
        boundary(int_cycles());
        if (cpu.real_mode) call_rm(p, f, -1);
        else call_pm(p, f, -1);
    }

    // A software interrupt raised by DOS while it works (23h, 24h): real
    // mode unless asked otherwise.
    void dos_raise(uint8_t vec, IntFrame& f, bool protected_mode) {
        f.vector = vec;
        CpuScope scope(*this);
        cpu.real_mode = !protected_mode;
        count(vec);
        cpu.if_flag = false;
        boundary(int_cycles());
        call_vector(vec, f);
    }

    void builtin(const Routine& r, IntFrame& f) {
        switch (r.builtin) {
        case Builtin::bios_timer: bios.timer_interrupt(); break;
        case Builtin::bios_keyboard: bios.keyboard_interrupt(); break;
        case Builtin::bios_video: video.int10(f.regs); break;
        case Builtin::bios_keys: bios.int16(f.regs); break;
        case Builtin::bios_break: break_pressed(); break;
        case Builtin::dos:  // int 21h issued by real-mode code: not offered
            f.regs.cf = true;
            f.regs.set_ax(Dos::kBadFunction);
            break;
        case Builtin::dos_break: throw ProgramExit{ProgramExit::kBreakStatus};
        case Builtin::dos_critical: f.regs.set_al(3); break;
        case Builtin::mouse:
            sti();
            boundary(kIntCyclesRm);
            if (mouse) mouse->int33(f.regs);
            break;
        case Builtin::reflect_irq:
            cpu.real_mode = true;
            boundary(kModeSwitchCycles * 2);
            call_rm(boot_rm[r.arg], f, r.arg);
            break;
        case Builtin::reflect_soft:
            cpu.real_mode = true;
            boundary(kModeSwitchCycles * 2);
            call_rm(rm_vector(r.arg), f, r.arg);
            break;
        case Builtin::none: break;
        }
    }

    // ---- Ports --------------------------------------------------------------

    uint8_t in(uint16_t port) override {
        tick(kPortTime);
        const Time now = clock.now();
        switch (port) {
        case 0x20:
        case 0x21: return pic.read(port);
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: return pit.read(port, now);
        case 0x60: {
            const uint8_t v = kbd.read_data(now);
            update_deadline();
            return v;
        }
        case 0x64: return kbd.read_status();
        case 0x201: return gameport.read(now);
        default: return vga.handles(port) ? vga.read(port, now) : 0xFF;
        }
    }

    void out(uint16_t port, uint8_t v) override {
        tick(kPortTime);
        const Time now = clock.now();
        switch (port) {
        case 0x20:
        case 0x21:
            pic.write(port, v);
            clock.kick();  // an EOI or a new mask may let a request through
            break;
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43:
            pit.write(port, v, now);
            update_deadline();
            break;
        case 0x60:
            kbd.write_data(v, now);
            update_deadline();
            break;
        case 0x64:
            kbd.write_command(v, now);
            update_deadline();
            break;
        case 0x201: gameport.write(now); break;
        default:
            if (vga.handles(port)) {
                vga.write(port, v, now);
                update_deadline();
            }
            break;
        }
    }

    // ---- Boot ---------------------------------------------------------------

    void write_stub(uint16_t seg, uint16_t off, uint32_t routine) {
        cpu.write_stub(mem.ptr(map::linear(seg, off), Cpu::kStubSize), routine);
    }
    // Places the stub of a builtin handler and points the vector at it.
    void install_rm(uint8_t vec, uint16_t seg, uint16_t off, uint32_t routine) {
        write_stub(seg, off, routine);
        set_rm_vector(vec, {seg, off});
    }

    void do_boot() {
        if (booted) mem.clear();  // fresh memory comes zeroed
        clock.reset();
        cpu.reset();
        pic.reset();
        pit.reset(0);
        kbd.reset();
        vga.reset(0);
        frames = 0;
        pace_started = false;
        const uint32_t free_bytes = cfg.conventional_free & ~15u;
        dpmi.reset((map::kConventionalEnd - free_bytes) / 16, map::kConventionalEnd / 16);
        heap.emplace(mem.ptr(map::kExtended, cfg.heap_size), map::kExtended, cfg.heap_size);
        dos.emplace(cfg, *this);
        if (cfg.mouse == MouseKind::present) mouse.emplace(cfg.mouse_buttons);
        else mouse.reset();
        gameport = GamePort{};
        for (auto& c : counts) c = {};
        break_pending = false;

        // System BIOS ROM: a bare IRET every unused vector points at, the
        // default handlers, the reset vector, date and model bytes.
        mem.write8(map::linear(map::kBiosRomSeg, kDummyIret), kIret);
        for (int v = 0; v < 256; ++v) set_rm_vector(uint8_t(v), {map::kBiosRomSeg, kDummyIret});
        install_rm(0x08, map::kBiosRomSeg, 0xFEA5, r_bios_timer);
        install_rm(0x09, map::kBiosRomSeg, 0xE987, r_bios_keyboard);
        install_rm(0x16, map::kBiosRomSeg, 0xE82E, r_bios_keys);
        install_rm(0x1B, map::kDosSeg, 0x0120, r_bios_break);  // DOS hooks it
        const uint8_t reset_vector[5] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};  // JMP F000:E05B
        std::copy(reset_vector, reset_vector + 5, mem.ptr(map::linear(map::kBiosRomSeg, 0xFFF0), 5));
        const char date[] = "06/15/93";
        std::copy(date, date + 8, mem.ptr(map::linear(map::kBiosRomSeg, 0xFFF5), 8));
        mem.write8(map::linear(map::kBiosRomSeg, 0xFFFE), 0xFC);  // AT class
        // Video BIOS ROM: signature, 32 KB.
        mem.write8(map::linear(map::kVideoRomSeg, 0), 0x55);
        mem.write8(map::linear(map::kVideoRomSeg, 1), 0xAA);
        mem.write8(map::linear(map::kVideoRomSeg, 2), 0x40);
        install_rm(0x10, map::kVideoRomSeg, 0x0100, r_bios_video);
        // DOS.
        install_rm(0x21, map::kDosSeg, 0x0100, r_dos);
        install_rm(0x23, map::kDosSeg, 0x0108, r_dos_break);
        install_rm(0x24, map::kDosSeg, 0x0110, r_dos_critical);
        // The mouse driver, or what a machine without one shows.
        switch (cfg.mouse) {
        case MouseKind::present: install_rm(0x33, map::kDriverSeg, 0x0000, r_mouse); break;
        case MouseKind::absent_zero: set_rm_vector(0x33, {0, 0}); break;
        case MouseKind::absent_iret: break;  // the BIOS's dummy IRET
        }
        // The extender's protected-mode defaults.
        for (int v = 0; v < 256; ++v) cpu.pm_vector[v] = default_pm_vector(uint8_t(v));

        bios.reset();
        video.power_on_mode(0x03);
        for (int v = 0; v < 256; ++v) boot_rm[v] = rm_vector(uint8_t(v));
        cpu.if_flag = true;
        cpu.real_mode = false;
        update_deadline();
        booted = true;
        boot = state();
    }
    static constexpr uint16_t kDummyIret = 0xFF53;

    // ---- DOS hooks --------------------------------------------------------

    uint8_t critical_error(uint8_t code, bool to_protected_mode) override {
        IntFrame f;
        f.regs.set_ah(0x38);  // disk error; fail, retry and ignore allowed
        f.regs.set_al(2);     // drive C:
        f.regs.edi = code;
        dos_raise(0x24, f, to_protected_mode);
        return f.regs.al();
    }
    void check_break() override {
        if (!break_pending) return;
        break_pending = false;
        IntFrame f;
        dos_raise(0x23, f, false);
    }
    void console_output(const uint8_t* bytes, uint32_t len) override {
        for (uint32_t i = 0; i < len; ++i) video.console(bytes[i]);
    }
    void break_pressed() override { break_pending = true; }
    void mode_change() override {
        if (listener) listener->mode_change(self);
    }

    // A DOS call issued in protected mode: the extender carries it to DOS in
    // real mode, where DOS enables interrupts.
    template <class F>
    auto dos_call(F&& f) {
        count(0x21);
        CpuScope scope(*this);
        boundary(kIntCyclesPm + kModeSwitchCycles);
        cpu.real_mode = true;
        cpu.if_flag = true;
        auto result = f();
        boundary(kModeSwitchCycles);
        return result;
    }
    // A DOS or DPMI call the extender answers itself, in protected mode.
    void extender_call(uint8_t vec) {
        count(vec);
        boundary(kExtenderCycles);
    }

    // ---- Input ------------------------------------------------------------

    void drain_input() {
        std::vector<Input> batch;
        {
            std::lock_guard<std::mutex> lock(input_mutex);
            batch.swap(posted);
            input_posted.store(false, std::memory_order_relaxed);
        }
        for (const Input& in : batch) apply_input(in);
    }

    void schedule_input(Time at, const Input& in) {
        auto later = std::upper_bound(timed.begin(), timed.end(), at,
                                      [](Time t, const std::pair<Time, Input>& e) { return t < e.first; });
        timed.insert(later, {at, in});
        update_deadline();
    }

    void apply_input(const Input& in) {
        if (listener) listener->input(self, in);
        switch (in.kind) {
        case Input::Kind::key_down:
        case Input::Kind::key_up:
        case Input::Kind::scan_bytes:
            kbd.push(in.bytes, clock.now());
            update_deadline();
            break;
        case Input::Kind::joy_connect: gameport.connect(in.stick, true); break;
        case Input::Kind::joy_disconnect: gameport.connect(in.stick, false); break;
        case Input::Kind::joy_axis: gameport.axis(in.stick, in.axis, in.value); break;
        case Input::Kind::joy_button: gameport.button(in.stick, in.button, in.down); break;
        case Input::Kind::mouse_move:
            if (mouse) mouse->motion(in.dx, in.dy);
            break;
        case Input::Kind::mouse_button:
            if (mouse) mouse->button(in.button, in.down);
            break;
        case Input::Kind::ctrl_break: break_pending = true; break;
        case Input::Kind::power_off: switch_off(); break;
        }
    }

    void switch_off() {
        off.store(true, std::memory_order_relaxed);
        clock.kick();
    }

    // ---- Observation ------------------------------------------------------

    State state() {
        State s;
        s.pm_vectors.resize(256);
        s.rm_vectors.resize(256);
        for (int v = 0; v < 256; ++v) {
            s.pm_vectors[v] = pm_vector(uint8_t(v));
            s.rm_vectors[v] = rm_vector(uint8_t(v));
        }
        s.pit_mode = pit.mode();
        s.pit_count = pit.reload();
        s.video_mode = mem.read8(bda::kVideoMode);
        const VgaRegisters& r = vga.registers();
        s.video_registers.push_back(r.misc);
        s.video_registers.insert(s.video_registers.end(), r.seq, r.seq + VgaRegisters::kSeq);
        s.video_registers.insert(s.video_registers.end(), r.crtc, r.crtc + VgaRegisters::kCrtc);
        // The cursor location follows console output, not the program's
        // care of the display: it is left out (kept 0).
        s.video_registers[1 + VgaRegisters::kSeq + 0x0E] = 0;
        s.video_registers[1 + VgaRegisters::kSeq + 0x0F] = 0;
        s.video_registers.insert(s.video_registers.end(), r.gc, r.gc + VgaRegisters::kGc);
        s.video_registers.insert(s.video_registers.end(), r.ac, r.ac + VgaRegisters::kAc);
        s.dac.assign(vga.dac().levels, vga.dac().levels + 768);
        return s;
    }
};

// ---- The facade --------------------------------------------------------------

Machine::Machine(const Config& config) : impl_(std::make_unique<Impl>(*this, config)) {}
Machine::~Machine() = default;

void Machine::boot() { impl_->do_boot(); }
const Config& Machine::config() const { return impl_->cfg; }

uint8_t* Machine::ptr(uint32_t linear, uint32_t size) { return impl_->mem.ptr(linear, size); }
uint32_t Machine::linear(const void* p) const { return impl_->mem.linear(p); }
uint32_t Machine::memory_size() const { return impl_->mem.size(); }

void* Machine::heap_alloc(uint32_t size) { return impl_->heap ? impl_->heap->alloc(size) : nullptr; }
void Machine::heap_free(void* p) {
    if (impl_->heap) impl_->heap->free(p);
}
uint32_t Machine::heap_in_use() const { return impl_->heap ? impl_->heap->in_use() : 0; }
uint32_t Machine::conventional_in_use() const { return impl_->dpmi.in_use(); }

Time Machine::now() const { return impl_->clock.now(); }
void Machine::boundary(uint32_t cpu_cycles) { impl_->boundary(cpu_cycles); }
void Machine::relax() { impl_->relax(); }
void Machine::pass_time(Time t) { impl_->pass_time(t); }

bool Machine::interrupts_enabled() const { return impl_->cpu.if_flag; }
void Machine::disable_interrupts() { impl_->disable_interrupts(); }
void Machine::enable_interrupts() { impl_->enable_interrupts(); }
bool Machine::real_mode() const { return impl_->cpu.real_mode; }

uint8_t Machine::in(uint16_t port) { return impl_->in(port); }
void Machine::out(uint16_t port, uint8_t v) { impl_->out(port, v); }
void Machine::outw(uint16_t port, uint16_t v) {
    impl_->out(port, uint8_t(v));
    impl_->out(uint16_t(port + 1), uint8_t(v >> 8));
}

FarPtr Machine::pm_routine(IntRoutine r) { return impl_->cpu.pm_address(impl_->cpu.add_routine(r)); }
void Machine::write_rm_stub(uint8_t* code, IntRoutine r) {
    impl_->cpu.write_stub(code, impl_->cpu.add_routine(r));
}

FarPtr Machine::pm_vector(uint8_t vec) const { return impl_->pm_vector(vec); }
void Machine::set_pm_vector(uint8_t vec, FarPtr p) { impl_->set_pm_vector(vec, p); }
FarPtr Machine::rm_vector(uint8_t vec) const { return impl_->rm_vector(vec); }
void Machine::set_rm_vector(uint8_t vec, FarPtr p) { impl_->set_rm_vector(vec, p); }
void Machine::call_as_interrupt(FarPtr p, IntFrame& f) { impl_->call_as_interrupt(p, f); }
void Machine::int86(uint8_t vec, Regs& r) { impl_->soft_int(vec, r); }
void Machine::int_call(uint8_t vec) { impl_->extender_call(vec); }

Machine::DosResult Machine::dos_open(const char* name, uint8_t access) {
    return impl_->dos_call([&] { return impl_->dos->open(name, access); });
}
Machine::DosResult Machine::dos_create(const char* name) {
    return impl_->dos_call([&] { return impl_->dos->create(name); });
}
Machine::DosResult Machine::dos_close(int handle) {
    return impl_->dos_call([&] { return impl_->dos->close(handle); });
}
Machine::DosResult Machine::dos_read(int handle, void* buf, uint32_t len) {
    return impl_->dos_call([&] { return impl_->dos->read(handle, buf, len); });
}
Machine::DosResult Machine::dos_write(int handle, const void* buf, uint32_t len) {
    return impl_->dos_call([&] { return impl_->dos->write(handle, buf, len); });
}
Machine::DosResult Machine::dos_seek(int handle, int32_t offset, uint8_t whence) {
    return impl_->dos_call([&] { return impl_->dos->seek(handle, offset, whence); });
}
Regs Machine::dos_free_space(uint8_t drive) {
    return impl_->dos_call([&] { return impl_->dos->free_space(drive); });
}
void Machine::dos_exit(int status) {
    impl_->count(0x21);
    throw ProgramExit{status};
}
std::vector<std::string> Machine::open_files() const { return impl_->dos->open_files(); }

bool Machine::dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest) {
    impl_->extender_call(0x31);
    return impl_->dpmi.alloc(paragraphs, segment, selector, largest);
}

void Machine::set_frame_listener(FrameListener* l) { impl_->listener = l; }
uint64_t Machine::frames() const { return impl_->frames; }
void Machine::capture(Frame& f) {
    impl_->vga.capture(impl_->mem.ptr(map::kVgaWindow, 0x10000), impl_->mem.ptr(map::kTextBuffer, 0x8000),
                       impl_->frames, f);
    f.frame = impl_->frames;
    f.time = impl_->clock.now();
}
void Machine::post_input(const Input& in) {
    {
        std::lock_guard<std::mutex> lock(impl_->input_mutex);
        impl_->posted.push_back(in);
        impl_->input_posted.store(true, std::memory_order_relaxed);
    }
}
void Machine::schedule_input(Time at, const Input& in) { impl_->schedule_input(at, in); }
void Machine::apply_input(const Input& in) { impl_->apply_input(in); }
void Machine::switch_off() { impl_->switch_off(); }
bool Machine::switched_off() const { return impl_->off.load(std::memory_order_relaxed); }
void Machine::add_fault(const Fault& f) { impl_->dos->add_fault(f); }

State Machine::state() { return impl_->state(); }
const State& Machine::boot_state() const { return impl_->boot; }
uint32_t Machine::bios_ticks() { return impl_->bios.ticks(); }
const std::vector<InterruptCount>& Machine::interrupt_counts() const { return impl_->counts; }

}  // namespace machine
