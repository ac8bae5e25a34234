// The I/O address space: each port access costs its bus time (a boundary,
// so due events run first) and goes to the device that decodes it; writes
// that change when a device's next event falls move the clock's deadline.
#pragma once
#include <cstdint>

#include "machine/machine.h"

namespace machine {

class Ports {
public:
    explicit Ports(Machine::Impl& m) : m_(m) {}
    void reset() { poll_ = {}; }
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t v);

    // A busy-wait pauses: the earliest time at which a port that the loop
    // read since the last pause can read differently (kNever if none can
    // change between device events). Every bit counts: a loop that goes on
    // after a bit changed may be counting its edges.
    Time poll_limit(Time now);
    // The program changed the interrupt flag: like a port write, it makes a
    // pause that follows with no read in between take its cycles alone.
    void acted() { poll_.acted = true; }

private:
    enum : uint8_t { kReadPit = 1, kReadStatus = 2, kReadGamePort = 4, kReadPortB = 8 };
    uint8_t read(uint16_t port);
    void note_read(uint16_t port, uint8_t v);

    Machine::Impl& m_;
    // What the program read since its last pause.
    struct Poll {
        uint8_t read_kinds = 0;
        bool acted = false;        // a port written, or CLI or STI, and no read since
        Time first_read = 0;       // of the kinds above
        Time rtc_change = kNever;  // when a register read at 71h can next change
    } poll_;
};

}  // namespace machine
