// What the machine measures of its own time for the exit report: each
// hardware interrupt's latency from its request to its handler's entry, and
// the longest stretch with interrupts disabled.
#pragma once
#include <cstdint>

#include "machine/time.h"

namespace machine {

struct LatencyStats {
    uint64_t count = 0;
    Time total = 0, max = 0;
};

struct TimingStats {
    LatencyStats irq[8];  // by IRQ line, vectors 08h-0Fh
    Time interrupts_off_max = 0;
};

class TimingRecorder {
public:
    void reset() { *this = TimingRecorder{}; }
    // A device raised IRQ `irq` at `at` (a request already pending keeps its time).
    void request(int irq, Time at, bool already_pending) {
        if (!already_pending) requested_[irq] = at;
    }
    void entered(int irq, Time now) {
        LatencyStats& s = stats_.irq[irq];
        const Time l = now > requested_[irq] ? now - requested_[irq] : 0;
        ++s.count;
        s.total += l;
        if (l > s.max) s.max = l;
    }
    // The interrupt flag changed.
    void interrupts(bool on, Time now) {
        if (!on) {
            off_since_ = now;
            counted_ = true;
        } else if (counted_ && now - off_since_ > stats_.interrupts_off_max) {
            stats_.interrupts_off_max = now - off_since_;
        }
    }
    // The program times the game port's one-shots in this stretch, with
    // interrupts off on purpose: it is left out of the longest stretch.
    void deliberate_stretch() { counted_ = false; }
    const TimingStats& stats() const { return stats_; }

private:
    TimingStats stats_;
    Time requested_[8] = {};
    Time off_since_ = 0;
    bool counted_ = false;
};

}  // namespace machine
