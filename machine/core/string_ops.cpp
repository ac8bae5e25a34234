// The program's string instructions and its own work between boundaries.
// A REP MOVS or STOS runs iteration by iteration up to the next due event
// (one iteration at a time in the exact run); an interrupt due meanwhile is
// taken between two iterations, with the
// count and both pointers as far as they got, and the rest follows, as a
// 486 re-runs the REP after the handler returns.
#include <cstring>

#include "machine/core/costs.h"
#include "machine/core/impl.h"

namespace machine {

namespace {

// How many of `count` elements of `size` bytes from `p` start on the same
// side of video memory's bounds as the first, and whether that is video memory.
struct Run {
    uint32_t count;
    bool vram;
};
Run same_region(const Memory& mem, const uint8_t* p, uint32_t count, unsigned size) {
    if (!mem.contains(p)) return {count, false};
    const uint32_t a = mem.linear(p);
    const bool vram = a >= cost::kVramBegin && a < cost::kVramEnd;
    const uint32_t bound = a < cost::kVramBegin ? cost::kVramBegin : vram ? cost::kVramEnd : 0;
    if (!bound) return {count, false};
    const uint64_t n = (uint64_t(bound - a) + size - 1) / size;
    return {n < count ? uint32_t(n) : count, vram};
}

// Runs `count` iterations of `each` cycles, in parts that lie in one region
// each (`bus(left)` gives the part's iterations and the bus time of each
// one), in pieces that end where the deadline falls; `step(n)` does n
// iterations.
template <class BusOf, class Step>
void rep(Machine::Impl& m, uint32_t count, uint32_t base, uint32_t each, BusOf&& bus_of, Step&& step) {
    m.scheduler.boundary(base);
    while (count) {
        const auto [part, bus] = bus_of(count);
        // An iteration's time rounded up: the clock carries the fraction
        // that cycles() drops, and a piece that counted with it would
        // overshoot the deadline by an iteration.
        const Time per = m.clock.cycles(each) + 1 + bus;
        for (uint32_t left = part; left;) {
            const uint64_t due = m.cfg.exact_time ? 1 : m.scheduler.iterations_to_due(per);
            const uint32_t n = due < left ? uint32_t(due) : left;
            step(n);
            left -= n;
            count -= n;
            m.clock.advance(bus * n);
            m.scheduler.boundary(uint64_t(each) * n);
        }
    }
}

struct Part {
    uint32_t count;
    Time bus;
};

}  // namespace

void Machine::rep_movs(void* dst, const void* src, uint32_t count, unsigned size) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    // Overlapping upwards: MOVS copies one element after another, so what
    // it has just written is what it reads next.
    const bool upwards = d > s && d < s + size_t(count) * size;
    const cost::Video& video = impl_->video_cost;
    const cost::Width w = cost::width_of(size);
    // A part ends where either pointer crosses a bound of video memory.
    auto bus_of = [&](uint32_t left) {
        const Run rd = same_region(impl_->mem, d, left, size), rs = same_region(impl_->mem, s, left, size);
        return Part{rd.count < rs.count ? rd.count : rs.count,
                    (rd.vram ? video.write[w] : 0) + (rs.vram ? video.read[w] : 0)};
    };
    rep(*impl_, count, cost::kMovsBase, cost::kMovsEach, bus_of, [&](uint32_t n) {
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
    const Time write = impl_->video_cost.write[cost::width_of(size)];
    auto bus_of = [&](uint32_t left) {
        const Run r = same_region(impl_->mem, d, left, size);
        return Part{r.count, r.vram ? write : 0};
    };
    rep(*impl_, count, cost::kStosBase, cost::kStosEach, bus_of, [&](uint32_t n) {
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

// The program's stores are bytes (pixels and glyph rows).
void Machine::work(uint64_t cycles, const void* at, uint32_t stores) {
    Time t = impl_->clock.cycles(cycles);
    if (stores && same_region(impl_->mem, static_cast<const uint8_t*>(at), 1, 1).vram)
        t += impl_->video_cost.write[cost::kByte] * stores;
    impl_->scheduler.spend(t);
}

}  // namespace machine
