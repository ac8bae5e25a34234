// What the machine measures of its own time for the exit report: each
// hardware interrupt's latency from its request to its handler's entry, and
// the stretches with interrupts disabled: the longest, and the few longest
// with where they were.
#pragma once
#include <cstdint>

#include "machine/time.h"

namespace machine {

struct LatencyStats {
    uint64_t count = 0;
    Time total = 0, max = 0;
};

// A stretch with the interrupt flag clear.
struct OffStretch {
    static constexpr int kPortsKept = 6;
    Time length = 0;
    Time start = 0;
    uint64_t frame = 0;  // retraces before it began
    int vector = -1;     // the handler it began in, or -1 outside any
    // Outside a handler: the first kPortsKept ports it used, in ascending
    // order; `more_ports` when it used others besides.
    uint16_t ports[kPortsKept] = {};
    int port_count = 0;
    bool more_ports = false;
};

struct TimingStats {
    static constexpr int kLongestKept = 5;
    LatencyStats irq[8];  // by IRQ line, vectors 08h-0Fh
    Time interrupts_off_max = 0;
    // The longest stretches, longest first (the earlier of two as long).
    OffStretch longest[kLongestKept];
    int longest_count = 0;
};

class TimingRecorder {
public:
    void reset() { *this = TimingRecorder{}; }
    // A device raised IRQ `irq` at `at` (a request already pending keeps its time).
    void request(int irq, Time at, bool already_pending) {
        if (!already_pending) requested_[irq] = at;
    }
    // The handler of IRQ `irq` is entered, the INT's own cycles spent.
    void entered(int irq, Time now) {
        LatencyStats& s = stats_.irq[irq];
        const Time l = now > requested_[irq] ? now - requested_[irq] : 0;
        ++s.count;
        s.total += l;
        if (l > s.max) s.max = l;
    }
    // The interrupt flag changed; `vector` is the handler the CPU is in or
    // enters (-1: none). Only a stretch among the longest costs more than a
    // few stores and a compare.
    void interrupts(bool on, Time now, uint64_t frame, int vector) {
        if (!on) {
            off_ = true;
            open_.start = now;
            open_.frame = frame;
            open_.vector = vector;
            ports_wanted_ = vector < 0;
            if (ports_wanted_) {  // a handler's stretch keeps no ports (keep() leaves them out)
                open_.port_count = 0;
                open_.more_ports = false;
                last_port_ = kNoPort;
            }
        } else if (off_) {
            off_ = false;
            ports_wanted_ = false;
            const Time length = now - open_.start;
            if (length >= keep_from_) close_kept(length);
        }
    }
    // Whether port() is to hear of the ports accessed: while interrupts are
    // disabled outside any handler (a handler's stretch is named by its vector).
    bool wants_ports() const { return ports_wanted_; }
    __attribute__((noinline)) void port(uint16_t p) {
        if (p == last_port_) return;  // a run of accesses to one port (DAC data, a status poll)
        last_port_ = p;
        OffStretch& s = open_;
        int i = 0;
        while (i < s.port_count && s.ports[i] < p) ++i;
        if (i < s.port_count && s.ports[i] == p) return;
        if (s.port_count == OffStretch::kPortsKept) {
            s.more_ports = true;
            return;
        }
        for (int j = s.port_count; j > i; --j) s.ports[j] = s.ports[j - 1];
        s.ports[i] = p;
        ++s.port_count;
    }
    // What was measured up to `now`, a stretch still open counted to `now`.
    TimingStats stats(Time now) const {
        TimingStats s = stats_;
        if (off_) {
            OffStretch o = open_;
            o.length = now - o.start;
            keep(s, o);
        }
        return s;
    }

private:
    // The stretch just closed is among the longest.
    __attribute__((noinline)) void close_kept(Time length) {
        open_.length = length;
        keep(stats_, open_);
        keep_from_ = stats_.longest_count < TimingStats::kLongestKept
                         ? 0
                         : stats_.longest[TimingStats::kLongestKept - 1].length + 1;
    }
    // Among the longest, when it is one of them.
    __attribute__((noinline)) static void keep(TimingStats& s, const OffStretch& o) {
        if (o.length > s.interrupts_off_max) s.interrupts_off_max = o.length;
        int i = s.longest_count;
        while (i > 0 && s.longest[i - 1].length < o.length) --i;
        if (i == TimingStats::kLongestKept) return;
        if (s.longest_count < TimingStats::kLongestKept) ++s.longest_count;
        for (int j = s.longest_count - 1; j > i; --j) s.longest[j] = s.longest[j - 1];
        s.longest[i] = o;
        if (o.vector >= 0) {  // ports are kept for stretches outside handlers alone
            s.longest[i].port_count = 0;
            s.longest[i].more_ports = false;
        }
    }

    TimingStats stats_;
    Time requested_[8] = {};
    static constexpr uint32_t kNoPort = 0x10000;
    OffStretch open_;
    uint32_t last_port_ = kNoPort;
    // The shortest stretch that gets among the longest kept (0 while fewer are kept).
    Time keep_from_ = 0;
    bool off_ = false;
    bool ports_wanted_ = false;
};

}  // namespace machine
