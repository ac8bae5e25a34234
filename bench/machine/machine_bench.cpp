// Host costs of the machine's hot paths and its speed under the engine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "machine/machine.h"
#include "vosk/platform/platform.h"
#include "vosk/control/control.h"
#include "vosk/interrupts/handlers.h"
#include "vosk/interrupts/misc.h"
#include "vosk/interrupts/palette.h"

namespace {

using machine::Machine;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void set_mode(Machine& m, uint8_t mode) {
    machine::Regs r;
    r.eax = mode;
    m.int86(0x10, r);
}

struct Run {
    double secs, units;
};

Run ports() {
    Machine m;
    m.boot();
    vosk::platform_attach(&m);
    set_mode(m, 0x13);
    constexpr int kRounds = 1000000;
    unsigned sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        vosk::outp(0x3C9, uint8_t(i));
        sink += vosk::inp(0x3DA);
    }
    const double s = seconds_since(t0);
    vosk::platform_attach(nullptr);
    return {s + (sink == 1 ? 1e-12 : 0), 2.0 * kRounds};
}

unsigned g_irqs = 0;
void eoi_handler(machine::IntFrame&) {
    ++g_irqs;
    vosk::outp(0x20, 0x20);
}

Run interrupts() {
    Machine m;
    m.boot();
    vosk::platform_attach(&m);
    vosk::dos_setvect(0x08, vosk::pm_code(eoi_handler));
    vosk::outp(0x43, 0x34);  // mode 2, an IRQ every 4 clocks
    vosk::outp(0x40, 4);
    vosk::outp(0x40, 0);
    g_irqs = 0;
    constexpr unsigned kIrqs = 500000;
    const auto t0 = Clock::now();
    while (g_irqs < kIrqs) vosk::cpu_relax();
    const double s = seconds_since(t0);
    vosk::platform_attach(nullptr);
    return {s, double(g_irqs)};
}

// The engine's frame timer synchronised to the 70 Hz retrace, fading back
// and forth between two palettes, the main line waiting for each fade.
Run engine() {
    Machine m;
    m.boot();
    vosk::platform_attach(&m);
    vosk::reset_state();
    set_mode(m, 0x13);
    vosk::handler(1, vosk::HAND_TIMER);
    vosk::init_vbl();
    std::vector<uint8_t> pal[2] = {std::vector<uint8_t>(768), std::vector<uint8_t>(768)};
    for (int i = 0; i < 768; ++i) {
        pal[0][i] = uint8_t(i % 64);
        pal[1][i] = uint8_t(63 - i % 64);
    }
    const machine::Time t_start = m.now();
    const machine::Time length = machine::clocks(uint64_t(machine::kPitHz) * 60);
    const auto t0 = Clock::now();
    for (int n = 0; m.now() - t_start < length; ++n) {
        vosk::fade_to_pal(64, pal[n & 1].data());
        vosk::wait_fade();
    }
    const double s = seconds_since(t0);
    const double emulated = machine::to_seconds(m.now() - t_start);
    // The figure only means something if the timer did run once a frame.
    const uint64_t irqs = m.interrupt_counts()[0x08].protected_mode;
    if (irqs + 5 < m.frames() * 9 / 10)
        std::fprintf(stderr, "machine.speed: only %llu timer interrupts in %llu frames\n", (unsigned long long)irqs,
                     (unsigned long long)m.frames());
    vosk::handler(0, vosk::HAND_TIMER);
    vosk::reset_tod();
    vosk::platform_attach(nullptr);
    return {s, emulated};
}

}  // namespace

// The three measures taken in turn, seven rounds; each figure is the median
// of its rounds.
int main() {
    std::vector<double> port, irq, speed;
    for (int i = 0; i < 7; ++i) {
        const Run p = ports(), q = interrupts(), e = engine();
        port.push_back(p.secs / p.units);
        irq.push_back(q.secs / q.units);
        speed.push_back(e.units / e.secs);
    }
    std::printf("figure machine.port_ns %.1f ns\n", median(port) * 1e9);
    std::printf("figure machine.irq_ns %.1f ns\n", median(irq) * 1e9);
    std::printf("figure machine.speed %.0f x\n", median(speed));
    return 0;
}
