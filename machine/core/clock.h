// The machine's one clock: PIT clocks in 48.16 fixed point, advanced by the
// CPU cost model at every instruction boundary. The deadline is the time of
// the next device event (or 0 when something asks for attention at once);
// the boundary's fast path is one add and one compare with it.
#pragma once
#include <atomic>
#include <cstdint>

#include "machine/time.h"

namespace machine {

class Clock {
public:
    explicit Clock(double cpu_mhz);

    Time now() const { return now_; }
    // Advance by `cycles` of the modelled CPU; true when the deadline is reached.
    bool advance_cycles(uint32_t cycles) {
        const uint64_t d = uint64_t(cycles) * per_cycle_ + frac_;
        now_ += d >> 16;
        frac_ = uint32_t(d & 0xFFFF);
        return due();
    }
    bool advance(Time t) {
        now_ += t;
        return due();
    }
    // Jump forward to `t` (never backwards).
    void jump_to(Time t) {
        if (t > now_) {
            now_ = t;
            frac_ = 0;
        }
    }
    bool due() const { return now_ >= deadline_.load(std::memory_order_relaxed); }
    Time deadline() const { return deadline_.load(std::memory_order_relaxed); }
    void set_deadline(Time t) { deadline_.store(t, std::memory_order_relaxed); }
    // Make the next boundary take the slow path; any thread may call it.
    void kick() { deadline_.store(0, std::memory_order_relaxed); }

    Time cycles(uint64_t n) const { return Time((n * per_cycle_) >> 16); }
    static constexpr Time micros(uint64_t us) { return machine::micros(us); }
    void reset() {
        now_ = 0;
        frac_ = 0;
        kick();
    }

private:
    Time now_ = 0;
    uint32_t frac_ = 0;   // below 2^-16 clock, in 2^-32 clocks
    uint64_t per_cycle_;  // one CPU cycle in 2^-32 PIT clocks
    std::atomic<Time> deadline_{0};
};

}  // namespace machine
