/*
 * Computes the timer's counters from time stamps instead of ticking them. A counter keeps the
 * start, length and phase of its current run, and its output, count and edges follow from the
 * whole clocks elapsed. A count that must wait for a period or half-cycle to end is held as
 * pending, and advance() switches to it before a query looks at the run, so calls must come in
 * time order. Before a run is replaced, its rising edges are added to a total. The chip part
 * decodes the ports, gates counter 2 from port 61h and turns counter 0's rises into IRQ events.
 */
#include "machine/devices/pit.h"

#include "machine/device.h"
#include "machine/state.h"

namespace machine {

namespace {

// Weights each nibble as a decimal digit: 1234h becomes 1234.
uint32_t from_bcd(uint32_t v) { return (v >> 12 & 15) * 1000 + (v >> 8 & 15) * 100 + (v >> 4 & 15) * 10 + (v & 15); }

}  // namespace

// ---- One counter ------------------------------------------------------------------

void PitCounter::program(uint8_t control_word, uint32_t count, bool gate, Time now) {
    *this = PitCounter{};
    // The gate must be set before load(), which decides by it whether counting begins, and
    // control() must come first because load() also depends on the mode.
    gate_ = gate;
    control(control_word, now);
    load(count, now);
}

// Time carries 16 fractional bits below one clock, so the shift leaves whole clocks. A run may
// start at a clock edge still ahead; until then the result is 0. While paused the held value
// stands in for the time difference.
uint64_t PitCounter::elapsed(Time now) const {
    if (paused_) return held_e_;
    return now > start_ ? (now - start_) >> 16 : 0;
}

// Begins a new run at `at`. It overwrites the old run without counting its edges, so callers
// replacing an active run call fold() first. A nonzero phase starts mode 3 partway through its
// period.
void PitCounter::start(uint32_t n, Time at, uint32_t phase) {
    n_ = n;
    start_ = at;
    phase_ = phase;
    armed_ = true;
    paused_ = false;
    held_e_ = 0;
    loaded_at_ = at;
}

// Rising edges of the current run only, up to t. Mode 3 starts a period high, so a rise falls on
// each multiple of n_ in e + phase_: with n_ = 10 and phase 5, the first comes after 5 clocks.
uint64_t PitCounter::segment_rises(Time t) const {
    if (!armed_) return 0;
    const uint64_t e = elapsed(t);
    switch (mode_) {
    case 0:
    case 1: return e >= n_ ? 1 : 0;
    case 2: return e / n_;
    case 3: return (e + phase_) / n_;
    default: return e >= uint64_t(n_) + 1 ? 1 : 0;  // 4, 5: after the one-clock strobe
    }
}

void PitCounter::fold(Time t) { rises_ += segment_rises(t); }

// Folds and restarts at pending_at_, not at now, so a late call gives the same edges and counts as
// a punctual one. A rise at the very end of the old period is counted by the fold; the new run
// does not count its own start.
void PitCounter::advance(Time now) {
    if (!pending_ || pending_at_ > now) return;
    fold(pending_at_);
    const uint32_t n = pending_;
    pending_ = 0;
    start(n, pending_at_, pending_phase_);
    pending_at_ = kNever;
}

// Output, count and edges are taken first because they depend on the old mode and length. The
// counter then idles with the frozen count until load(). Returns true if the output went from low
// to high, which happens when it was low and the new mode is not 0.
bool PitCounter::control(uint8_t v, Time now) {
    advance(now);
    const bool was = out(now);
    idle_count_ = raw_count(now);
    fold(now);
    armed_ = false;
    paused_ = false;
    pending_ = 0;
    pending_at_ = kNever;
    mode_bits_ = (v >> 1) & 7;
    // Modes 6 and 7 act as 2 and 3, while mode_bits_ keeps the written value for the status byte.
    mode_ = mode_bits_ >= 6 ? uint8_t(mode_bits_ - 4) : mode_bits_;
    access_ = Access((v >> 4) & 3);
    bcd_ = v & 1;
    cr_written_ = false;
    write_high_next_ = read_high_next_ = false;
    count_latched_ = status_latched_ = false;
    loaded_at_ = kNever;
    idle_out_ = mode_ != 0;
    const bool rose = !was && idle_out_;
    rises_ += rose;
    return rose;
}

// Takes n as a real length, from 1 up to the modulus; write() has already turned a written 0 into
// the modulus, and a 0 here would divide by zero in modes 2 and 3.
void PitCounter::load(uint32_t n, Time now) {
    cr_ = n;
    cr_written_ = true;
    const Time at = whole_clock_at_or_after(now);
    switch (mode_) {
    case 0:
    case 4:  // loaded at the next clock, counting from the new count at once
        fold(now);
        start(n, at);
        // start() has just cleared held_e_, so the counter stands at the full count until the gate
        // rises.
        if (!gate_) paused_ = true;
        break;
    case 1:
    case 5:  // waits for a rising gate
        // A one-shot already running keeps its old length; the new count is used at the next
        // trigger, and the status shows it as not yet loaded until then.
        loaded_at_ = kNever;
        break;
    default:  // 2, 3
        if (!gate_) {
            // Loaded at the next clock all the same; counting waits for the
            // gate, whose rise loads the count register again.
            fold(now);
            armed_ = false;
            pending_ = 0;
            pending_at_ = kNever;
            idle_count_ = uint16_t(n % modulus());
            idle_out_ = true;
            loaded_at_ = at;
        } else if (!armed_) {
            start(n, at);
        } else {
            // Running: mode 2 takes the count at the end of the period,
            // mode 3 at the end of the current half-cycle.
            const uint64_t e = elapsed(now);
            uint64_t end;
            uint32_t phase = 0;
            if (mode_ == 2) {
                // With n_ = 10 and 23 clocks elapsed, the period ends at clock 30.
                end = (e / n_ + 1) * n_;
            } else {
                // q is the position counted from the start of a period, p the part within the
                // current one. With n_ = 10, phase 0 and e = 12, p is 2, in the high half, so the
                // switch comes at clock 15; with e = 17 it comes at 20. Subtracting phase_ turns
                // the position back into clocks since start_.
                const uint64_t q = e + phase_, p = q % n_;
                if (p < half(n_)) {
                    end = q - p + half(n_) - phase_;
                    phase = half(n);  // the new count starts with its low half
                } else {
                    end = q - p + n_ - phase_;
                }
            }
            // A second count written before the switch replaces the first; the running period is
            // left as it is.
            pending_ = n;
            pending_at_ = start_ + clocks(end);
            pending_phase_ = phase;
            loaded_at_ = pending_at_;
        }
        break;
    }
}

void PitCounter::write(uint8_t v, Time now) {
    advance(now);
    uint32_t value;
    switch (access_) {
    case kLow: value = v; break;
    case kHigh: value = uint32_t(v) << 8; break;
    default:
        if (!write_high_next_) {
            low_byte_ = v;
            write_high_next_ = true;
            // Mode 0: the first byte stops counting and drives OUT low at once.
            if (mode_ == 0 && armed_) {
                // The count must be read and the edges folded while the run is still armed, since
                // both ignore it afterwards.
                idle_count_ = raw_count(now);
                fold(now);
                armed_ = false;
                paused_ = false;
                idle_out_ = false;
            }
            return;
        }
        write_high_next_ = false;
        value = low_byte_ | uint32_t(v) << 8;
        break;
    }
    // BCD is decoded before the test for 0, so that 0 stands for the whole modulus in either
    // number format.
    if (bcd_) value = from_bcd(value);
    load(value ? value : modulus(), now);
}

// Returns true if the gate change itself made the output rise. Repeating the current level does
// nothing, so it neither retriggers nor reloads.
bool PitCounter::set_gate(bool high, Time now) {
    advance(now);
    if (high == gate_) return false;
    const bool was = out(now);
    const Time at = whole_clock_at_or_after(now);
    if (high) {
        gate_ = true;
        switch (mode_) {
        case 0:
        case 4:  // counting resumes where it was held
            if (armed_ && paused_) {
                paused_ = false;
                // Moves the start back by the clocks already counted: held at 30 of 100, the
                // counter has 70 left from `at`.
                start_ = at - clocks(held_e_);
                held_e_ = 0;
            }
            break;
        default:  // 1, 5 trigger; 2, 3 reload: from the count register
            // Without a count since the last control word there is nothing to start. A pending
            // count can be dropped because cr_ already holds it.
            if (cr_written_) {
                fold(now);
                pending_ = 0;
                pending_at_ = kNever;
                start(cr_, at);
            }
            break;
        }
    } else {
        switch (mode_) {
        case 0:
        case 4:
            if (armed_ && !paused_) {
                // elapsed() must be read before paused_ is set, as it returns held_e_ from then
                // on.
                held_e_ = elapsed(now);
                paused_ = true;
            }
            break;
        case 2:
        case 3:  // counting stops and the output goes high
            if (armed_) {
                idle_count_ = raw_count(now);
                fold(now);
                armed_ = false;
                pending_ = 0;
                pending_at_ = kNever;
                loaded_at_ = kNever;
                idle_out_ = true;
            }
            break;
        default: break;  // 1, 5: the gate only triggers
        }
        gate_ = false;
    }
    const bool rose = !was && out(now);
    rises_ += rose;
    return rose;
}

bool PitCounter::out(Time now) {
    advance(now);
    if (!armed_) return idle_out_;
    const uint64_t e = elapsed(now);
    switch (mode_) {
    case 0:
    case 1: return e >= n_;
    // Mode 2 is low for the last clock of each period: with n_ = 10, when e % 10 is 9. A count of
    // 1 has no room for a high clock, so it is kept high.
    case 2: return n_ == 1 || e % n_ != n_ - 1;
    case 3: return (e + phase_) % n_ < half(n_);
    default: return e != n_;  // 4, 5: low for the one clock at terminal count
    }
}

// The binary value of the counting element, before BCD encoding. Taking it modulo m makes a
// full-length count read as 0.
uint16_t PitCounter::raw_count(Time now) {
    if (!armed_) return idle_count_;
    const uint64_t e = elapsed(now);
    const uint32_t m = modulus(), n = n_;
    switch (mode_) {
    case 2: return uint16_t((n - e % n) % m);
    case 3: {  // by two a clock in each half; an odd count's halves differ by one clock
        const uint32_t p = uint32_t((e + phase_) % n);
        uint32_t v;
        if ((n & 1) == 0) {
            // With n = 8 and p = 5, the second half is one clock old, so the count is 8 - 2 = 6.
            v = n - 2 * (p < n / 2 ? p : p - n / 2);
        } else if (p < half(n)) {
            // For n = 5 the high half reads 5, 4, 2 and the low half 5, 2.
            v = p == 0 ? n : n + 1 - 2 * p;
        } else {
            const uint32_t q = p - half(n);
            v = q == 0 ? n : n - 1 - 2 * q;
        }
        return uint16_t(v % m);
    }
    default:  // 0, 1, 4, 5: down by one, wrapping after terminal count
        // Adding m first keeps the unsigned subtraction from going below zero: n = 5 after 7
        // clocks in binary gives 65534.
        return uint16_t((n + m - uint32_t(e % m)) % m);
    }
}

uint16_t PitCounter::encode(uint32_t v) const {
    if (!bcd_) return uint16_t(v);
    v %= 10000;
    return uint16_t((v / 1000) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 | v % 10);
}

uint16_t PitCounter::count(Time now) {
    advance(now);
    return encode(raw_count(now));
}

// Bit 6 stays set until the written count has reached the counter, which for a pending count is
// the end of the period or half-cycle.
uint8_t PitCounter::status(Time now) {
    const bool o = out(now);
    const bool null_count = now < loaded_at_;
    return uint8_t((o ? 0x80 : 0) | (null_count ? 0x40 : 0) | access_ << 4 | mode_bits_ << 1 | (bcd_ ? 1 : 0));
}

void PitCounter::latch_count(Time now) {
    if (count_latched_) return;  // a second latch before the first is read changes nothing
    latch_ = count(now);
    count_latched_ = true;
    // A latched count is read from its low byte, even if an earlier read stopped halfway.
    read_high_next_ = false;
}

void PitCounter::latch_status(Time now) {
    if (status_latched_) return;
    status_ = status(now);
    status_latched_ = true;
}

uint8_t PitCounter::read(Time now) {
    if (status_latched_) {  // the status comes before a latched count
        status_latched_ = false;
        return status_;
    }
    // Without a latch, each byte of a two-byte read samples the count anew, so the halves may
    // belong to different counts. A latch holds both together and is released after the last byte.
    const uint16_t v = count_latched_ ? latch_ : count(now);
    uint8_t b;
    bool done = true;
    switch (access_) {
    case kLow: b = uint8_t(v); break;
    case kHigh: b = uint8_t(v >> 8); break;
    default:
        b = read_high_next_ ? uint8_t(v >> 8) : uint8_t(v);
        done = read_high_next_;
        read_high_next_ = !read_high_next_;
        break;
    }
    if (done) count_latched_ = false;
    return b;
}

// The first rise after now, or kNever. In mode 2 a pending count needs no special case, since it
// takes over exactly at this rise.
Time PitCounter::next_rise(Time now) {
    advance(now);
    if (!armed_) return kNever;
    const uint64_t e = elapsed(now);
    switch (mode_) {
    case 0:
    case 1: return paused_ || e >= n_ ? kNever : start_ + clocks(n_);
    case 2: return start_ + clocks((e / n_ + 1) * n_);
    case 3: {
        const uint64_t q = e + phase_;
        // With n_ = 10, e = 12 and 6 pending, the switch is at clock 15 and the low half lasts 3
        // clocks, so the rise is at 18 instead of 20.
        if (pending_ && q % n_ < half(n_))  // the new count's low half comes first
            return pending_at_ + clocks(pending_ - half(pending_));
        return start_ + clocks((q / n_ + 1) * n_ - phase_);
    }
    default: return paused_ || e > n_ ? kNever : start_ + clocks(uint64_t(n_) + 1);
    }
}

// The next edge in either direction. Pending counts take over on an edge of the old run, so they
// cannot move this one.
Time PitCounter::next_change(Time now) {
    advance(now);
    if (!armed_) return kNever;
    const uint64_t e = elapsed(now);
    switch (mode_) {
    case 0:
    case 1: return paused_ || e >= n_ ? kNever : start_ + clocks(n_);
    case 2: {
        if (n_ == 1) return kNever;
        const uint64_t p = e % n_;
        // With n_ = 10 the output falls at clock 9 and rises at 10 of each period; e = 23 gives
        // 29.
        return start_ + clocks(e - p + (p < n_ - 1 ? n_ - 1 : n_));
    }
    case 3: {
        const uint64_t q = e + phase_, p = q % n_;
        return start_ + clocks(q - p + (p < half(n_) ? half(n_) : n_) - phase_);
    }
    default:
        if (paused_ || e > n_) return kNever;
        return start_ + clocks(e < n_ ? n_ : uint64_t(n_) + 1);
    }
}

// Total since program(): the folded runs plus the current one.
uint64_t PitCounter::rises(Time now) {
    advance(now);
    return rises_ + segment_rises(now);
}

// ---- The chip and port 61h -----------------------------------------------------------

void Pit::reset(Time now) {
    c_[0].program(0x36, 65536, true, now);  // 18.2 Hz, IRQ 0
    c_[1].program(0x54, 18, true, now);     // refresh every 15.085 us
    c_[2].program(0xB6, 1331, false, now);  // the POST's beep tone, gate off
    port_b_ = 0;
    edge_ = false;
    next_irq_ = c_[0].next_rise(now);
}

// Keeps a rise caused by a control word until fire() delivers it; otherwise recomputing from the
// stopped counter would give kNever and lose the interrupt. A later rise before delivery merges
// with the first.
void Pit::update_irq(Time now, bool rose) {
    if (rose && !edge_) {
        edge_ = true;
        edge_at_ = now;
    }
    next_irq_ = edge_ ? edge_at_ : c_[0].next_rise(now);
}

bool Pit::fire(Time now) {
    if (next_irq_ > now) return false;
    edge_ = false;
    // next_rise() lies after now, so one edge is not delivered twice; several edges passed before
    // a late call give one interrupt.
    next_irq_ = c_[0].next_rise(now);
    return true;
}

uint8_t Pit::read(uint16_t port, Time now) {
    if (port >= 0x40 && port <= 0x42) return c_[port - 0x40].read(now);
    return 0xFF;  // the control port reads nothing
}

void Pit::write(uint16_t port, uint8_t v, Time now) {
    if (port >= 0x40 && port <= 0x42) {
        const int i = port - 0x40;
        c_[i].write(v, now);
        // A new count can move the next rise, so the event time is worked out again.
        if (i == 0) update_irq(now, false);
        return;
    }
    if (port != 0x43) return;
    const int channel = v >> 6;
    if (channel == 3) {  // read-back: bit 5 clear latches counts, bit 4 clear latches status
        for (int i = 0; i < 3; ++i) {
            // Bits 1 to 3 select counters 0 to 2: E2h latches only the status of counter 0.
            if (!(v & (2 << i))) continue;
            if (!(v & 0x20)) c_[i].latch_count(now);
            if (!(v & 0x10)) c_[i].latch_status(now);
        }
        return;
    }
    // Access bits of 0 make this a latch command, which leaves mode and counting untouched.
    if (((v >> 4) & 3) == 0) {
        c_[channel].latch_count(now);
        return;
    }
    // A control word stops the counter until its new count is written; in
    // every mode but 0 its output goes high, which raises IRQ 0 when it was low.
    const bool rose = c_[channel].control(v, now);
    if (channel == 0) update_irq(now, rose);
}

uint8_t Pit::read_port_b(Time now) {
    // The refresh bit flips at each rise of counter 1, so it is the parity of the total; an edge
    // lost when a run is replaced would invert it from then on.
    const bool refresh = c_[1].rises(now) & 1;
    return uint8_t(port_b_ | (refresh ? 0x10 : 0) | (c_[2].out(now) ? 0x20 : 0));
}

void Pit::write_port_b(uint8_t v, Time now) {
    const bool gate = v & 1;
    if (gate != bool(port_b_ & 1)) c_[2].set_gate(gate, now);
    // Only the low four bits are stored; bits 4 and 5 are worked out at each read.
    port_b_ = v & 0x0F;
}

Time Pit::next_port_b_change(Time now) {
    // The refresh bit changes on rises alone, while counter 2's output shows both edges, hence the
    // two different queries.
    const Time refresh = c_[1].next_rise(now), out2 = c_[2].next_change(now);
    return refresh < out2 ? refresh : out2;
}

// ---- In the machine ------------------------------------------------------------

void Pit::attach(Devices& d) {
    auto read = [](void* p, uint16_t port, Time now) { return static_cast<Pit*>(p)->read(port, now); };
    auto write = [](void* p, uint16_t port, uint8_t v, Time now) { static_cast<Pit*>(p)->write(port, v, now); };
    // A count read back changes with every clock.
    auto count_change = [](void*, uint16_t, Time now, uint8_t) { return (now + kOneClock) & ~(kOneClock - 1); };
    // count_change gives the next whole clock strictly after now; on a boundary, that is the
    // following one.
    d.ports(0x40, 0x42, {"8254 timer", this, read, write, count_change, kMovesEventOnWrite});
    d.port(0x43, {"8254 timer", this, read, write, nullptr, kMovesEventOnWrite});
    // 61h: the refresh toggle and counter 2's output change at the counters' edges.
    d.port(0x61, {"8254 timer (port B)", this,
                  [](void* p, uint16_t, Time now) { return static_cast<Pit*>(p)->read_port_b(now); },
                  [](void* p, uint16_t, uint8_t v, Time now) { static_cast<Pit*>(p)->write_port_b(v, now); },
                  [](void* p, uint16_t, Time now, uint8_t) { return static_cast<Pit*>(p)->next_port_b_change(now); }});
    // The event refers to next_irq_ by address, so the object must stay where it is once attached.
    d.events({"8254 timer", this, &next_irq_,
              [](void* p, Time now) { return static_cast<Pit*>(p)->fire(now) ? Fired::irq : Fired::nothing; }, 0});
    d.hooks({"8254 timer", this, [](void* p, const Config&) { static_cast<Pit*>(p)->reset(0); },
             [](const void* p, State& s) {
                 const Pit& pit = *static_cast<const Pit*>(p);
                 s.pit_mode = pit.mode();
                 s.pit_count = pit.reload();
             }});
}

}  // namespace machine
