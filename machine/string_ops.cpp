// The program's string instructions and its own work between boundaries.
// A REP MOVS or STOS runs iteration by iteration up to the next due event
// (one iteration at a time in the exact run); an interrupt due meanwhile is taken between two iterations, with the
// count and both pointers as far as they got, and the rest follows, as a
// 486 re-runs the REP after the handler returns.
#include <cstring>

#include "machine/costs.h"
#include "machine/impl.h"

namespace machine {

namespace {

bool in_vram(const Memory& mem, const void* p) {
    if (!mem.contains(p)) return false;
    const uint32_t a = mem.linear(p);
    return a >= cost::kVramBegin && a < cost::kVramEnd;
}

// Runs `count` iterations of `each` cycles and `bus` bus time each, in
// pieces that end where the deadline falls; `step(n)` does n iterations.
template <class Step>
void rep(Machine::Impl& m, uint32_t count, uint32_t base, uint32_t each, Time bus, Step&& step) {
    m.scheduler.boundary(base);
    // An iteration's time rounded up: the clock carries the fraction that
    // cycles() drops, and a piece that counted with it would overshoot
    // the deadline by an iteration.
    const Time per = m.clock.cycles(each) + 1 + bus;
    while (count) {
        const uint64_t due = m.cfg.exact_time ? 1 : m.scheduler.iterations_to_due(per);
        const uint32_t n = due < count ? uint32_t(due) : count;
        step(n);
        count -= n;
        m.clock.advance(bus * n);
        m.scheduler.boundary(uint64_t(each) * n);
    }
}

}  // namespace

void Machine::rep_movs(void* dst, const void* src, uint32_t count, unsigned size) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    // Overlapping upwards: MOVS copies one element after another, so what
    // it has just written is what it reads next.
    const bool upwards = d > s && d < s + size_t(count) * size;
    const Time bus = (in_vram(impl_->mem, d) ? cost::kVramWrite : 0) + (in_vram(impl_->mem, s) ? cost::kVramRead : 0);
    rep(*impl_, count, cost::kMovsBase, cost::kMovsEach, bus, [&](uint32_t n) {
        const size_t bytes = size_t(n) * size;
        if (upwards) {
            for (size_t i = 0; i < bytes; i += size) std::memcpy(d + i, s + i, size);
        } else {
            std::memmove(d, s, bytes);
        }
        d += bytes;
        s += bytes;
    });
}

void Machine::rep_stos(void* dst, uint32_t value, uint32_t count, unsigned size) {
    auto* d = static_cast<uint8_t*>(dst);
    const Time bus = in_vram(impl_->mem, d) ? cost::kVramWrite : 0;
    rep(*impl_, count, cost::kStosBase, cost::kStosEach, bus, [&](uint32_t n) {
        switch (size) {
        case 1: std::memset(d, int(value & 0xFF), n); break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(d + size_t(i) * 2, &value, 2);
            break;
        default:
            for (uint32_t i = 0; i < n; ++i) std::memcpy(d + size_t(i) * 4, &value, 4);
            break;
        }
        d += size_t(n) * size;
    });
}

void Machine::work(uint64_t cycles, const void* at, uint32_t stores) {
    Time t = impl_->clock.cycles(cycles);
    if (stores && in_vram(impl_->mem, at)) t += cost::kVramWrite * stores;
    impl_->scheduler.spend(t);
}

}  // namespace machine
