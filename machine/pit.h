// Channel 0 of the 8254 interval timer (ports 40h, 43h), clocked at
// 1,193,182 Hz, its output wired to IRQ 0. Modes 0, 2 and 3 count as the
// chip does (6 and 7 are 2 and 3; 1 and 5 wait for a gate edge that never
// comes on channel 0; 4 counts like 0); lobyte, hibyte or both; the latch
// command; a count of 0 is 65536. Channels 1 and 2 are not modelled.
#pragma once
#include <cstdint>

#include "machine/time.h"

namespace machine {

class Pit {
public:
    void reset(Time now);  // mode 3, count 0 (65536), counting from now
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t v, Time now);

    // When the output's next rising edge raises IRQ 0 (kNever if none).
    Time next_event() const { return next_irq_; }
    // Passes every edge up to `now`; true if IRQ 0 is to be raised.
    bool fire(Time now);

    uint8_t mode() const { return mode_; }
    uint32_t reload() const { return reload_; }
    bool counting() const { return counting_; }
    uint16_t count(Time now) const;  // what a latch would take now

private:
    enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kBoth = 3 };
    void start(Time now);
    static Time whole_clock_at_or_after(Time t) { return (t + kOneClock - 1) & ~(kOneClock - 1); }

    uint8_t mode_ = 3;
    Access access_ = kBoth;
    uint32_t reload_ = 65536;     // 1 .. 65536
    uint32_t next_reload_ = 0;    // a count written while running (modes 2, 3)
    uint16_t written_low_ = 0;
    bool write_high_next_ = false;
    bool read_high_next_ = false;
    bool counting_ = false;
    bool latched_ = false;
    uint16_t latch_ = 0;
    Time start_ = 0;              // start of the current period (a whole clock)
    Time next_irq_ = kNever;
};

}  // namespace machine
