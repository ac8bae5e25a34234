// The 8254 interval timer (ports 40h-43h), its three counters clocked at
// 1,193,182 Hz, and system control port B (61h) that carries counter 2's
// gate and output and the refresh toggle.
//
// Counter 0's output raises IRQ 0 on every rising edge; its gate is tied
// high. Counter 1 paces DRAM refresh (the BIOS leaves it in mode 2 with a
// count of 18, 15.085 us): each rising edge of its output flips bit 4 of
// 61h. Counter 2's gate is bit 0 of 61h, its output reads back as bit 5 and,
// ANDed with bit 1, drives the speaker.
//
// Each counter runs all six modes (6 and 7 are 2 and 3) with the gate rules
// of the chip, binary or BCD, lobyte/hibyte/both, the latch command and the
// read-back command with status bytes. A count is loaded at the next whole
// clock after it is written. A count written while counting takes effect
// as the chip takes it: mode 2 at the end of the period, mode 3 at the end
// of the current half-cycle, modes 0 and 4 at once, modes 1 and 5 at the
// next trigger. In mode 0 the first byte of a two-byte count stops the
// counter with OUT low; in modes 2 and 3 a count written while the gate is
// low is loaded (and reads back) at the next clock and waits for the gate.
// Nothing here is stepped clock by clock: counts and outputs
// are computed from the time at which the counter was loaded.
#pragma once
#include <cstdint>

#include "machine/time.h"

namespace machine {

class Devices;

class PitCounter {
public:
    // As a control word and a count written at `now` leave it.
    void program(uint8_t control, uint32_t count, bool gate, Time now);

    // A control word for this counter (not a latch command). True when it
    // makes the output rise (modes other than 0 start with OUT high).
    bool control(uint8_t v, Time now);
    void write(uint8_t v, Time now);  // a byte of a count
    uint8_t read(Time now);           // status, latched or live count
    void latch_count(Time now);
    void latch_status(Time now);
    // True when the change makes the output rise.
    bool set_gate(bool high, Time now);

    bool out(Time now);
    uint16_t count(Time now);  // what a latch would take now
    // The first rising edge of the output after `now` (kNever if none).
    Time next_rise(Time now);
    // The first change of the output after `now` (kNever if none).
    Time next_change(Time now);
    // Rising edges of the output since power-on, up to `now`.
    uint64_t rises(Time now);

    uint8_t mode() const { return mode_; }
    uint32_t reload() const { return n_; }

private:
    enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kBoth = 3 };

    void advance(Time now);           // applies a reload that has fallen due
    void load(uint32_t n, Time now);  // a whole count has been written
    void start(uint32_t n, Time at, uint32_t phase = 0);
    void fold(Time t);                 // counts the edges of the running segment
    uint64_t elapsed(Time now) const;  // whole clocks counted since start_
    uint64_t segment_rises(Time t) const;
    uint32_t half(uint32_t n) const { return (n + 1) / 2; }  // mode 3's high half
    uint32_t modulus() const { return bcd_ ? 10000 : 65536; }
    uint16_t encode(uint32_t v) const;
    uint16_t raw_count(Time now);
    uint8_t status(Time now);
    static Time whole_clock_at_or_after(Time t) { return (t + kOneClock - 1) & ~(kOneClock - 1); }

    uint8_t mode_ = 3;
    uint8_t mode_bits_ = 3;  // as written (6 and 7 stay 6 and 7 in the status)
    Access access_ = kBoth;
    bool bcd_ = false;
    bool gate_ = true;

    uint32_t cr_ = 65536;      // the count register: the last count written
    bool cr_written_ = false;  // a count since the control word
    uint8_t low_byte_ = 0;
    bool write_high_next_ = false;
    bool read_high_next_ = false;
    bool count_latched_ = false;
    uint16_t latch_ = 0;
    bool status_latched_ = false;
    uint8_t status_ = 0;

    // The counting element: loaded with n_ at start_ (a whole clock),
    // phase_ clocks into a mode-3 period (a reload at a falling edge).
    bool armed_ = false;  // loaded (or triggered) and not stopped by a control word
    uint32_t n_ = 65536;
    Time start_ = 0;
    uint32_t phase_ = 0;
    bool paused_ = false;      // modes 0 and 4 with the gate low: counting held
    uint64_t held_e_ = 0;      // clocks counted when paused
    uint16_t idle_count_ = 0;  // what the stopped element holds
    bool idle_out_ = true;     // the output while not armed
    Time loaded_at_ = 0;       // null count until then (kNever: waits for a gate edge)

    uint32_t pending_ = 0;  // a count waiting for the end of a period or half-cycle
    Time pending_at_ = kNever;
    uint32_t pending_phase_ = 0;

    uint64_t rises_ = 0;  // edges before start_
};

class Pit {
public:
    // Ports 40h-43h and 61h, IRQ 0, the reset, counter 0 in the observed state.
    void attach(Devices& d);
    void reset(Time now);  // as the BIOS leaves it: 0 mode 3 count 65536, 1 mode 2 count 18, 2 mode 3
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t v, Time now);
    uint8_t read_port_b(Time now);  // 61h
    void write_port_b(uint8_t v, Time now);

    // When IRQ 0 is next to be raised (kNever if never).
    Time next_event() const { return next_irq_; }
    // Passes every edge of counter 0 up to `now`; true if IRQ 0 is to be raised.
    bool fire(Time now);
    // When bit 4 or bit 5 of 61h next changes after `now` (kNever if never).
    Time next_port_b_change(Time now);

    // Counter 0, as the exit report shows it.
    uint8_t mode() const { return c_[0].mode(); }
    uint32_t reload() const { return c_[0].reload(); }
    PitCounter& counter(int i) { return c_[i]; }
    uint8_t port_b_written() const { return port_b_; }  // bits 0-3 of 61h as last written

private:
    void update_irq(Time now, bool rose);

    PitCounter c_[3];
    uint8_t port_b_ = 0;  // bits 0-3 as written
    bool edge_ = false;   // counter 0 rose outside its own counting
    Time edge_at_ = 0;
    Time next_irq_ = kNever;
};

}  // namespace machine
