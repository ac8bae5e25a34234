// Generated programs that hold the fast machine against its exact run. A
// seeded generator writes small programs that use the machine's facade as
// the engine's platform layer does: port reads and writes, CLI and STI,
// busy-waits of every shape over the ports a DOS program polls (3DAh, 201h,
// 40h-43h, 61h, 60h/64h, 70h/71h), paced by pauses or not, string
// operations into memory and video memory, charged work. The interpreter
// runs one on a machine and logs what the program sees: each value a wait
// loop reads that differs from its last (under the bits the loop tests),
// the other reads, every interrupt handler's entry and how far a string
// operation had got when it came. Every step of a program starts at one
// machine time in both runs (the fast run sets it, the exact run waits for
// it), so what one step sees is compared with the same step of the other
// run: the same values in the same order, each time within one pass of the
// loop that read it.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/core/clock.h"
#include "machine/core/costs.h"
#include "machine/devices/gameport.h"
#include "machine/machine.h"

namespace machine::exact_test {

enum class Kind : uint8_t {
    retrace_rise,      // 3DAh bit 3 rises
    retrace_fall,      // 3DAh bit 3 falls
    enable_rise,       // 3DAh bit 0 (display disabled) rises
    enable_fall,       // and falls
    enable_edges,      // 3DAh read once a pass, display-enable edges counted
    two_loops_a_line,  // a wait for the line's display, then for its blank, line after line
    stick_fall,        // 201h written, then a wait for axis lines to fall
    count_past,        // a latched count of channel 0 or 2 until it passes a value
    count_edges,       // counter 2 counting bytes, the edges of a bit of its count read at 42h
    refresh_edges,     // 61h bit 4 edges counted
    speaker_edges,     // counter 2 started, 61h bit 5 edges counted
    keyboard_answer,   // a command to 64h or 60h, 64h bit 0 waited for, 60h read
    two_ports,         // 3DAh and 61h read each pass, display-enable edges counted
    uip_window,        // 71h register A: UIP waited for to rise, then to fall
    periodic_flag,     // 71h register C: the periodic flag at a rate written to A
    seconds_change,    // 71h register 0 waited for to change
    ticks,             // a count that the timer handler keeps waited for
    rep_movs,          // into memory or video memory
    rep_stos,
    work,       // charged work, with stores into memory or video memory
    pass_time,  // the machine's own wait
    cli,
    sti,            // and, after some, a paced wait for the retrace in the same breath
    program_timer,  // channel 0: mode 2 or 3, a new count
    bios_time,      // int 1Ah 02h, which waits out an update
    count
};

inline const char* kind_name(Kind k) {
    static const char* const names[] = {"retrace_rise",  "retrace_fall",
                                        "enable_rise",   "enable_fall",
                                        "enable_edges",  "two_loops_a_line",
                                        "stick_fall",    "count_past",
                                        "count_edges",   "refresh_edges",
                                        "speaker_edges", "keyboard_answer",
                                        "two_ports",     "uip_window",
                                        "periodic_flag", "seconds_change",
                                        "ticks",         "rep_movs",
                                        "rep_stos",      "work",
                                        "pass_time",     "cli",
                                        "sti",           "program_timer",
                                        "bios_time"};
    static_assert(sizeof names / sizeof *names == size_t(Kind::count));
    return names[size_t(k)];
}

struct Op {
    Kind kind = Kind::work;
    bool paced = true;       // a pause a pass (cpu_relax), else a bare loop
    uint32_t loop_work = 0;  // cycles charged each pass besides
    uint32_t a = 0, b = 0, c = 0;
};

struct Program {
    double cpu_mhz = 66.0;
    bool mode13 = true;
    double axes[2] = {0.0, 0.0};  // stick 0; stick 1 has one axis and no second pot
    double axis1 = 0.0;
    bool axis1_pot = true;     // stick 1's second axis has a pot
    uint16_t timer_count = 0;  // channel 0 in mode 3 at start (0: the BIOS's 65536)
    uint8_t pic_mask = 0xFC;
    std::vector<Op> ops;
};

// ---- The generator ------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // A program of `length` steps; with `only` below Kind::count, steps of
    // that kind alone (and what they need around them).
    Program program(int length, Kind only = Kind::count, bool long_waits = true) {
        Program p;
        static const double mhz[] = {25.0, 33.0, 50.0, 66.0, 100.0};
        p.cpu_mhz = mhz[pick(5)];
        p.mode13 = pick(2);
        p.axes[0] = uniform();
        p.axes[1] = uniform();
        p.axis1 = uniform();
        p.axis1_pot = pick(2);
        lines_ = p.axis1_pot ? 4 : 3;
        p.timer_count = pick(3) ? uint16_t(2000 + pick(60000)) : 0;
        p.pic_mask = pick(4) ? 0xFC : (pick(2) ? 0xFE : 0xFF);
        reload_ = p.timer_count ? p.timer_count : 65536;
        if_ = true;
        mask_ = p.pic_mask;
        for (int i = 0; i < length; ++i) {
            Kind k = only;
            if (k == Kind::count) {
                do k = Kind(pick(uint32_t(Kind::count)));
                while (!allowed(k, long_waits));
            } else if (!allowed(k, true)) {
                // What the kind needs: interrupts on and the timer unmasked.
                p.ops.push_back(op_of(Kind::sti));
                if (mask_ & 1) p.pic_mask = mask_ = uint8_t(mask_ & ~1);
            }
            p.ops.push_back(op_of(k));
        }
        return p;
    }

private:
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); }

    bool allowed(Kind k, bool long_waits) const {
        switch (k) {
        case Kind::ticks: return if_ && !(mask_ & 1);
        case Kind::uip_window:
        case Kind::seconds_change: return long_waits;
        default: return true;
        }
    }

    // Whether what the step waits for holds once it has come (a line that
    // fell, a flag, a count past its value), so that long passes miss nothing.
    static bool holds(Kind k) {
        switch (k) {
        case Kind::stick_fall:
        case Kind::count_past:
        case Kind::keyboard_answer:
        case Kind::periodic_flag:
        case Kind::seconds_change:
        case Kind::uip_window:
        case Kind::ticks: return true;
        default: return false;
        }
    }

    Op op_of(Kind k) {
        Op o;
        o.kind = k;
        o.paced = pick(4) != 0;
        // Work in a pass keeps the pass shorter than the shortest level it
        // watches (a horizontal blank is 6.4 us); a wait on a level that
        // holds may take longer passes.
        o.loop_work = pick(3) == 0 ? pick(holds(k) ? 400 : 40) : 0;
        switch (k) {
        case Kind::enable_edges: o.a = pick(4) ? 1 + pick(60) : 500 + pick(600); break;  // some over a frame's end
        case Kind::two_loops_a_line: o.a = 1 + pick(30); break;
        case Kind::stick_fall:
            // Lines 0, 1 (stick 0), 2 and 3 (stick 1) if it has its second
            // pot: one a paced wait, since
            // its passes may be longer than one line falls after another;
            // any of them a bare loop, which counts its passes as a
            // program that times the pots does.
            o.a = o.paced ? 1u << pick(lines_) : 1 + pick((1u << lines_) - 1);
            break;
        case Kind::count_past:
            o.a = pick(2) ? 0 : 2;  // the channel
            o.b = reload_ / 4 + pick(uint32_t(reload_ / 2));
            o.c = 200 + pick(60000);  // channel 2's count
            break;
        case Kind::refresh_edges: o.a = 1 + pick(40); break;
        case Kind::speaker_edges:
            o.a = 1 + pick(12);
            o.c = 100 + pick(4000);
            break;
        case Kind::keyboard_answer: o.a = pick(5); break;
        case Kind::uip_window: o.a = pick(2); break;  // index written once, or every pass
        case Kind::periodic_flag:
            o.a = 3 + pick(6);  // rate: 122 us to 3.9 ms
            o.b = 1 + pick(6);
            break;
        case Kind::ticks: o.a = 1 + pick(2); break;
        case Kind::rep_movs:
        case Kind::rep_stos:
            o.a = pick(2);  // destination: memory or video memory
            o.b = std::array<uint32_t, 3>{1, 2, 4}[pick(3)];
            o.c = 1 + pick(60000 / o.b);
            break;
        case Kind::work:
            o.a = 1 + pick(pick(2) ? 2000 : 300000);
            o.b = pick(2) ? pick(2000) : 0;
            o.c = pick(2);  // the stores go to memory or video memory
            break;
        case Kind::pass_time: o.a = 1 + pick(3000); break;
        case Kind::cli: if_ = false; break;
        case Kind::sti:
            if_ = true;
            o.a = pick(2);
            break;
        case Kind::count_edges:
            // Bit 1 or 2 of a count that is a multiple of 8 changes every 2 or
            // 4 clocks, the reload included: longer than a bare pass.
            o.a = 1 + pick(40);
            o.b = 2u << pick(2);
            o.c = 8 * (3 + pick(29));
            o.loop_work = 0;
            break;
        case Kind::two_ports: o.a = pick(4) ? 1 + pick(40) : 500 + pick(600); break;
        case Kind::program_timer:
            o.a = pick(2);  // mode 2, else mode 3
            o.b = 1000 + pick(64000);
            reload_ = o.b;
            break;
        default: break;
        }
        return o;
    }

    std::mt19937_64 rng_;
    uint32_t reload_ = 65536;
    bool if_ = true;
    uint8_t mask_ = 0xFC;
    uint32_t lines_ = 4;  // game-port lines that fall
};

// ---- What a run saw -------------------------------------------------------------

enum class Seen : uint8_t { loop, read, irq, progress };

struct Entry {
    Seen what;
    uint32_t key;  // loop number within the step, port or vector
    uint32_t value;
    Time at;
};

struct StepLog {
    Time start = 0, end = 0;
    Time pass = 0;  // the longest pass of a wait loop of the step
    bool late = false, timed_out = false;
    std::vector<Entry> entries;
};

struct Log {
    std::vector<StepLog> steps;
    uint64_t memory_sum = 0;
};

// ---- The interpreter ------------------------------------------------------------

class Runner;
inline Runner* g_runner = nullptr;

class Runner {
public:
    static constexpr Time kGap = Clock::micros(200);            // between steps
    static constexpr Time kLoopLimit = Clock::micros(3000000);  // a wait that never ends
    static constexpr uint32_t kLoopCycles = 3;
    static constexpr uint32_t kRam = 0x200000, kSource = 0x300000, kVram = 0xA0000;

    // Runs `p`; the exact run takes the fast run's step times as `starts`.
    Log run(const Program& p, bool exact, const std::vector<Time>* starts = nullptr) {
        Config cfg;
        cfg.cpu_mhz = p.cpu_mhz;
        cfg.exact_time = exact;
        Machine machine(cfg);
        machine.boot();
        machine.set_trace(trace);
        m_ = &machine;
        g_runner = this;
        log_ = {};
        ticks_ = 0;
        rep_ = {};
        set_up(p);
        for (size_t i = 0; i < p.ops.size(); ++i) {
            log_.steps.emplace_back();
            StepLog& s = log_.steps.back();
            const Time start = starts && i < starts->size() ? (*starts)[i] : m().now() + kGap;
            s.late = m().now() > start;
            if (m().now() < start) m().pass_time(start - m().now());
            s.start = m().now();
            step(p.ops[i]);
            s.end = m().now();
        }
        log_.memory_sum = memory_sum();
        g_runner = nullptr;
        m_ = nullptr;
        return std::move(log_);
    }

    TraceSink* trace = nullptr;  // what the machine traces of a run, to look into one

    static std::vector<Time> starts(const Log& l) {
        std::vector<Time> s;
        for (const StepLog& st : l.steps) s.push_back(st.start);
        return s;
    }

private:
    Machine& m() { return *m_; }
    StepLog& cur() { return log_.steps.back(); }
    void note(Seen w, uint32_t key, uint32_t value) { cur().entries.push_back({w, key, value, m().now()}); }

    static void timer_handler(IntFrame&) {
        Runner& r = *g_runner;
        ++r.ticks_;
        if (!r.log_.steps.empty()) {
            r.note(Seen::irq, 0x08, 0);
            if (r.rep_.dst) r.note(Seen::progress, 0x08, r.progress());
        }
        r.m().out(0x20, 0x20);
    }
    static void keyboard_handler(IntFrame&) {
        Runner& r = *g_runner;
        if (!r.log_.steps.empty()) r.note(Seen::irq, 0x09, 0);
        r.m().out(0x20, 0x20);
    }

    void set_up(const Program& p) {
        if (p.mode13) {
            Regs r;
            r.eax = 0x13;
            m().int86(0x10, r);
        }
        m().set_pm_vector(0x08, m().pm_routine(timer_handler));
        m().set_pm_vector(0x09, m().pm_routine(keyboard_handler));
        Input in{};
        for (int stick = 0; stick < 2; ++stick) {
            in.kind = Input::Kind::joy_connect;
            in.stick = stick;
            m().apply_input(in);
        }
        in.kind = Input::Kind::joy_axis;
        for (int axis = 0; axis < 2; ++axis) {
            in.stick = 0;
            in.axis = axis;
            in.value = p.axes[axis];
            m().apply_input(in);
        }
        in.stick = 1;
        in.axis = 0;
        in.value = p.axis1;
        m().apply_input(in);
        in.axis = 1;
        in.value = p.axis1_pot ? -p.axis1 : GamePort::kNoPot;
        m().apply_input(in);
        if (p.timer_count) timer(0x36, p.timer_count);
        m().out(0x21, p.pic_mask);
        // Sources of the copies: no zero byte, so that progress shows.
        uint8_t* src = m().ptr(kSource, 0x10000);
        for (uint32_t i = 0; i < 0x10000; ++i) src[i] = uint8_t(i * 7 + 1) | 1;
    }

    void timer(uint8_t command, uint32_t count) {
        m().out(0x43, command);
        m().out(uint16_t(0x40 + (command >> 6)), uint8_t(count));
        m().out(uint16_t(0x40 + (command >> 6)), uint8_t(count >> 8));
    }

    uint8_t cmos(uint8_t index) {
        m().out(0x70, index);
        return m().in(0x71);
    }

    // A wait loop: `observe` reads what a pass reads and gives what the
    // loop tests; `done` says whether that ends it.
    template <class Observe, class Done>
    void wait(const Op& o, Observe observe, Done done) {
        StepLog& s = cur();
        const uint32_t loop = loops_++;
        const Time start = m().now();
        uint32_t v = observe();
        Time prev = m().now();
        note(Seen::loop, loop, v);
        while (!done(v)) {
            m().boundary(kLoopCycles);  // the test and the jump back
            if (o.paced) m().relax();
            if (o.loop_work) m().work(o.loop_work);
            const uint32_t w = observe();
            const Time t = m().now();
            s.pass = std::max(s.pass, t - prev);
            prev = t;
            if (w != v) note(Seen::loop, loop, w);
            v = w;
            if (t - start > kLoopLimit) {
                s.timed_out = true;
                return;
            }
        }
    }
    template <class Observe>
    void edges(const Op& o, uint32_t n, Observe observe) {
        uint32_t count = 0, last = 0;
        bool first = true;
        wait(o, observe, [&](uint32_t v) {
            if (!first && v != last) ++count;
            first = false;
            last = v;
            return count >= n;
        });
    }
    void wait_bit(const Op& o, uint16_t port, uint8_t mask, bool set) {
        wait(
            o, [&] { return uint32_t(m().in(port)&mask); }, [&](uint32_t v) { return (v != 0) == set; });
    }

    // Waits on pulses shorter than an interrupt handler at 25 MHz (a line's
    // blank, the refresh toggle, a count's low bits) run with interrupts
    // off: a handler that comes in the same pass as a change may hide the
    // pulse in one run and not in the other.
    static bool pulses(Kind k) {
        switch (k) {
        case Kind::enable_rise:
        case Kind::enable_fall:
        case Kind::enable_edges:
        case Kind::two_loops_a_line:
        case Kind::two_ports:
        case Kind::refresh_edges:
        case Kind::count_edges: return true;
        default: return false;
        }
    }

    void step(const Op& o) {
        const bool quiet = pulses(o.kind) && m().interrupts_enabled();
        if (quiet) m().disable_interrupts();
        act(o);
        if (quiet) m().enable_interrupts();
    }

    void act(const Op& o) {
        loops_ = 0;
        switch (o.kind) {
        case Kind::retrace_rise: wait_bit(o, 0x3DA, 0x08, true); break;
        case Kind::retrace_fall: wait_bit(o, 0x3DA, 0x08, false); break;
        case Kind::enable_rise: wait_bit(o, 0x3DA, 0x01, true); break;
        case Kind::enable_fall: wait_bit(o, 0x3DA, 0x01, false); break;
        case Kind::enable_edges: edges(o, o.a, [&] { return uint32_t(m().in(0x3DA) & 1); }); break;
        case Kind::two_loops_a_line:
            for (uint32_t i = 0; i < o.a; ++i) {
                wait_bit(o, 0x3DA, 0x01, false);
                wait_bit(o, 0x3DA, 0x01, true);
            }
            break;
        case Kind::stick_fall: {
            m().out(0x201, 0xFF);
            wait_bit(o, 0x201, uint8_t(o.a & 15), false);
            break;
        }
        case Kind::count_past: {
            const uint8_t ch = uint8_t(o.a);
            if (ch == 2) {
                m().out(0x61, 0x01);  // gate on, speaker off
                timer(0xB4, o.c);     // mode 2
            }
            wait(
                o,
                [&] {
                    m().out(0x43, uint8_t(ch << 6));
                    const uint8_t lo = m().in(uint16_t(0x40 + ch));
                    const uint32_t count = lo | uint32_t(m().in(uint16_t(0x40 + ch))) << 8;
                    return uint32_t(count <= (ch == 2 ? o.c / 2 : o.b));
                },
                [](uint32_t v) { return v != 0; });
            break;
        }
        case Kind::count_edges:
            m().out(0x61, 0x01);  // gate on, speaker off
            m().out(0x43, 0x94);  // counter 2, low byte only, mode 2
            m().out(0x42, uint8_t(o.c));
            edges(o, o.a, [&] { return uint32_t(m().in(0x42) & o.b); });
            break;
        case Kind::refresh_edges: edges(o, o.a, [&] { return uint32_t(m().in(0x61) & 0x10); }); break;
        case Kind::two_ports:
            // Counted on 3DAh alone: the two change independently, and a
            // pass may be longer than the time between a change of each.
            edges(o, o.a, [&] {
                const uint32_t status = m().in(0x3DA) & 1;
                m().in(0x61);
                return status;
            });
            break;
        case Kind::speaker_edges:
            m().out(0x61, 0x01);
            timer(0xB6, o.c);  // mode 3
            edges(o, o.a, [&] { return uint32_t(m().in(0x61) & 0x20); });
            break;
        case Kind::keyboard_answer: {
            // Commands the controller or the keyboard answers, and how many bytes.
            static const struct {
                uint16_t port;
                uint8_t command, bytes;
            } commands[] = {{0x64, 0x20, 1}, {0x64, 0xAA, 1}, {0x64, 0xAB, 1}, {0x60, 0xEE, 1}, {0x60, 0xF2, 3}};
            const auto& c = commands[o.a % 5];
            m().out(c.port, c.command);
            for (int i = 0; i < c.bytes; ++i) {
                wait_bit(o, 0x64, 0x01, true);
                note(Seen::read, 0x60, m().in(0x60));
            }
            break;
        }
        case Kind::uip_window:
            if (o.a) {  // the index written every pass, as the BIOS does
                for (bool rise : {true, false})
                    wait(
                        o, [&] { return uint32_t(cmos(0x0A) & 0x80); }, [&](uint32_t v) { return (v != 0) == rise; });
            } else {
                m().out(0x70, 0x0A);
                wait_bit(o, 0x71, 0x80, true);
                wait_bit(o, 0x71, 0x80, false);
            }
            break;
        case Kind::periodic_flag:
            m().out(0x70, 0x0A);
            m().out(0x71, uint8_t(0x20 | o.a));
            for (uint32_t i = 0; i < o.b; ++i)
                wait(
                    o, [&] { return uint32_t(cmos(0x0C) & 0x40); }, [](uint32_t v) { return v != 0; });
            break;
        case Kind::seconds_change: edges(o, 1, [&] { return uint32_t(cmos(0x00)); }); break;
        case Kind::ticks: {
            const uint32_t until = ticks_ + o.a;
            wait(
                o, [&] { return ticks_; }, [&](uint32_t v) { return v >= until; });
            break;
        }
        case Kind::rep_movs:
        case Kind::rep_stos: {
            const uint32_t bytes = o.c * o.b;
            uint8_t* dst = m().ptr(o.a ? kVram : kRam, bytes);
            std::memset(dst, 0, bytes);
            rep_ = {dst, bytes};
            if (o.kind == Kind::rep_movs) m().rep_movs(dst, m().ptr(kSource, bytes), o.c, o.b);
            else m().rep_stos(dst, 0x5A3C1E0Fu, o.c, o.b);
            rep_ = {};
            break;
        }
        case Kind::work: m().work(o.a, m().ptr(o.c ? kVram : kRam), o.b); break;
        case Kind::pass_time: m().pass_time(Clock::micros(o.a)); break;
        case Kind::cli: m().disable_interrupts(); break;
        case Kind::sti:
            m().enable_interrupts();
            if (o.a) {  // the pause in STI's shadow, as the engine's sync does
                m().relax();
                wait_bit(o, 0x3DA, 0x08, true);
            }
            break;
        case Kind::program_timer: timer(o.a ? 0x34 : 0x36, o.b); break;
        case Kind::bios_time: {
            Regs r;
            r.set_ah(0x02);
            m().int86(0x1A, r);
            note(Seen::read, 0x1A, uint32_t(r.cx()) << 16 | r.dx());
            break;
        }
        case Kind::count: break;
        }
    }

    // Leading bytes of the destination already written.
    uint32_t progress() const {
        uint32_t n = 0;
        while (n < rep_.bytes && rep_.dst[n] != 0) ++n;
        return n;
    }

    uint64_t memory_sum() {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t base : {kRam, kVram}) {
            const uint8_t* p = m().ptr(base, 0x10000);
            for (uint32_t i = 0; i < 0x10000; ++i) h = (h ^ p[i]) * 1099511628211ull;
        }
        return h;
    }

    Machine* m_ = nullptr;
    Log log_;
    uint32_t ticks_ = 0;
    uint32_t loops_ = 0;
    struct {
        const uint8_t* dst = nullptr;
        uint32_t bytes = 0;
    } rep_;
};

// ---- The comparison ---------------------------------------------------------------

// Where the two runs part ("" when they agree): the same steps, each
// starting on time, no wait left unfinished; in each step the same loop
// changes, reads and progress of string operations, and over the whole run
// the same interrupts, in the same order; memory the same at the end. The
// exact run's times lie within a pass of the step's loops of the fast
// run's, give or take a pause: for a loop's change, a pass for it and each
// wait before it in the step (a wait that ends a pass later starts what
// follows a pass later); for the rest, a pass for each of them; and the
// length of an interrupt handler for each interrupt of the step, which may
// come before a read in one run and after it in the other.
inline std::string compare(const Program& p, const Log& fast, const Log& exact) {
    if (fast.steps.size() != exact.steps.size()) return "the runs have different numbers of steps";
    // Besides the passes: a pause of a wait, in which an interrupt is taken
    // at its time in the fast run and at the pause's end in the exact one.
    const Time slack = Clock(p.cpu_mhz).cycles(16);
    // The test's interrupt handlers: entry and IRET, and the EOI.
    const Time handler = Clock(p.cpu_mhz).cycles(2 * cost::kIntCyclesPm) + cost::kPortTime;
    struct Item {
        const Entry* e;
        Time tol;
        size_t step;
    };
    char buf[320];
    // Compares two lists of one kind of entry; "" when they agree.
    auto agree = [&](const std::vector<Item>& a, const std::vector<Item>& b, const char* what) -> std::string {
        for (size_t j = 0; j < std::max(a.size(), b.size()); ++j) {
            if (j >= a.size() || j >= b.size()) {
                std::snprintf(buf, sizeof buf, "%zu %s in the fast run, %zu in the exact run", a.size(), what,
                              b.size());
                return buf;
            }
            const Entry &x = *a[j].e, &y = *b[j].e;
            const Time tol = std::max(a[j].tol, b[j].tol);
            if (x.key != y.key || x.value != y.value || y.at + tol < x.at || y.at > x.at + tol) {
                const size_t i = a[j].step;
                std::snprintf(buf, sizeof buf,
                              "step %zu (%s), %s %zu: fast %X=%X at %.3f us, exact %X=%X %+.3f us later "
                              "(allowed %.3f us)",
                              i, kind_name(p.ops[i].kind), what, j, unsigned(x.key), unsigned(x.value),
                              to_seconds(x.at) * 1e6, unsigned(y.key), unsigned(y.value),
                              (double(y.at) - double(x.at)) / 65536.0 / kPitHz * 1e6, to_seconds(tol) * 1e6);
                return buf;
            }
        }
        return "";
    };
    std::vector<Item> irqs[2];
    Time before = 0;
    for (size_t i = 0; i < fast.steps.size(); ++i) {
        const StepLog* s[2] = {&fast.steps[i], &exact.steps[i]};
        const char* kind = kind_name(p.ops[i].kind);
        if (s[1]->late) return "step " + std::to_string(i) + " (" + kind + "): the exact run came late to it";
        for (int r = 0; r < 2; ++r)
            if (s[r]->timed_out)
                return "step " + std::to_string(i) + " (" + kind + "): a wait never ended in the " +
                       (r ? "exact" : "fast") + " run";
        uint32_t loops = 1, irqs_seen = 0;
        for (const Entry& x : s[1]->entries) {
            if (x.what == Seen::loop) loops = std::max(loops, x.key + 1);
            irqs_seen += x.what == Seen::irq;
        }
        const Time pass = s[1]->pass;
        // An interrupt due in the same pass as a change is taken before the
        // read that sees it in one run and after it in the other.
        const Time around = slack + handler * irqs_seen;
        for (Seen w : {Seen::loop, Seen::read, Seen::progress}) {
            std::vector<Item> lists[2];
            for (int r = 0; r < 2; ++r)
                for (const Entry& x : s[r]->entries)
                    if (x.what == w) lists[r].push_back({&x, pass * (w == Seen::loop ? x.key + 1 : loops) + around, i});
            static const char* const names[] = {"loop changes", "reads", "interrupts", "progress entries"};
            const std::string d = agree(lists[0], lists[1], names[int(w)]);
            if (!d.empty()) return d;
        }
        // An interrupt held back by CLI comes with the STI that ends the
        // step before, a pass of its loops apart.
        const Time irq_tol = std::max(pass * loops, before) + slack;
        before = pass * loops;
        for (int r = 0; r < 2; ++r)
            for (const Entry& x : s[r]->entries)
                if (x.what == Seen::irq) irqs[r].push_back({&x, irq_tol, i});
    }
    const std::string d = agree(irqs[0], irqs[1], "interrupts");
    if (!d.empty()) return d;
    if (fast.memory_sum != exact.memory_sum) return "memory differs at the end";
    return "";
}

// Generates program `seed`, runs it fast and exact, and compares.
inline std::string fast_against_exact(const Program& p) {
    Runner r;
    const Log fast = r.run(p, false);
    const std::vector<Time> starts = Runner::starts(fast);
    const Log exact = r.run(p, true, &starts);
    return compare(p, fast, exact);
}

}  // namespace machine::exact_test
