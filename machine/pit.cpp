#include "machine/pit.h"

namespace machine {

void Pit::reset(Time now) {
    mode_ = 3;
    access_ = kBoth;
    reload_ = 65536;
    next_reload_ = 0;
    write_high_next_ = read_high_next_ = false;
    latched_ = false;
    start(now);
}

void Pit::start(Time now) {
    counting_ = !(mode_ == 1 || mode_ == 5);
    start_ = whole_clock_at_or_after(now);
    next_irq_ = counting_ ? start_ + clocks(reload_) : kNever;
}

bool Pit::fire(Time now) {
    if (next_irq_ > now) return false;
    if (mode_ == 0 || mode_ == 4) {  // one edge at terminal count; the count wraps on
        next_irq_ = kNever;
        return true;
    }
    while (next_irq_ <= now) {
        start_ = next_irq_;
        if (next_reload_) {
            reload_ = next_reload_;
            next_reload_ = 0;
        }
        next_irq_ = start_ + clocks(reload_);
    }
    return true;
}

uint16_t Pit::count(Time now) const {
    if (!counting_) return uint16_t(reload_);
    const uint64_t e = now > start_ ? (now - start_) >> 16 : 0;
    const uint32_t n = reload_;
    switch (mode_) {
    case 0:
    case 4:
        return uint16_t(n - e);
    case 2: {
        const uint32_t p = uint32_t(e % n);
        return uint16_t(n - p);
    }
    default: {  // 3: by two a clock in each half; an odd count's halves differ by one clock
        const uint32_t p = uint32_t(e % n);
        if ((n & 1) == 0) {
            const uint32_t half = n / 2;
            return uint16_t(n - 2 * (p < half ? p : p - half));
        }
        const uint32_t high = (n + 1) / 2;
        if (p < high) return uint16_t(p == 0 ? n : n + 1 - 2 * p);
        const uint32_t q = p - high;
        return uint16_t(q == 0 ? n : n - 1 - 2 * q);
    }
    }
}

uint8_t Pit::read(uint16_t port, Time now) {
    if (port != 0x40) return port == 0x43 ? 0xFF : 0x00;
    const uint16_t v = latched_ ? latch_ : count(now);
    uint8_t out;
    bool done = true;
    switch (access_) {
    case kLow: out = uint8_t(v); break;
    case kHigh: out = uint8_t(v >> 8); break;
    default:
        out = read_high_next_ ? uint8_t(v >> 8) : uint8_t(v);
        done = read_high_next_;
        read_high_next_ = !read_high_next_;
        break;
    }
    if (done) latched_ = false;
    return out;
}

void Pit::write(uint16_t port, uint8_t v, Time now) {
    if (port == 0x43) {
        const int channel = v >> 6;
        if (channel == 3) {  // read-back: latch channel 0's count if asked
            if (!(v & 0x20) && (v & 0x02) && !latched_) {
                latch_ = count(now);
                latched_ = true;
                read_high_next_ = false;
            }
            return;
        }
        if (channel != 0) return;
        const Access a = Access((v >> 4) & 3);
        if (a == kLatch) {
            if (!latched_) {
                latch_ = count(now);
                latched_ = true;
                read_high_next_ = false;
            }
            return;
        }
        // A control word stops the channel until its new count is written.
        access_ = a;
        mode_ = (v >> 1) & 7;
        if (mode_ >= 6) mode_ -= 4;
        counting_ = false;
        next_irq_ = kNever;
        next_reload_ = 0;
        latched_ = false;
        write_high_next_ = read_high_next_ = false;
        return;
    }
    if (port != 0x40) return;
    uint16_t value;
    switch (access_) {
    case kLow: value = v; break;
    case kHigh: value = uint16_t(v << 8); break;
    default:
        if (!write_high_next_) {
            written_low_ = v;
            write_high_next_ = true;
            return;
        }
        write_high_next_ = false;
        value = uint16_t(written_low_ | v << 8);
        break;
    }
    const uint32_t n = value ? value : 65536;
    if (counting_ && (mode_ == 2 || mode_ == 3)) {
        next_reload_ = n;  // takes effect at the end of the running period
        return;
    }
    reload_ = n;
    start(now);
}

}  // namespace machine
