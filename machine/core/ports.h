// The I/O address space: each port access costs its bus time (a boundary,
// so due events run first) and goes to the device that claimed the port in
// the machine's device list; accesses that move a device's next event move
// the clock's deadline.
#pragma once
#include <cstdint>

#include "machine/device.h"
#include "machine/machine.h"

namespace machine {

class Ports {
public:
    explicit Ports(Machine::Impl& m) : m_(m) {}
    // The decode table sits in the port decode itself: an access reaches
    // its device's entry in one load.
    Devices& devices() { return devices_; }
    const Devices& devices() const { return devices_; }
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
    uint8_t read(uint16_t port);
    void note_read(uint16_t port, uint8_t v);

    Machine::Impl& m_;
    Devices devices_;
    // What the program did since its last pause.
    struct Poll {
        bool acted = false;       // a port written, or CLI or STI, and no read since
        Time first_read = 0;      // of a port a busy-wait may learn from
        uint64_t read_slots = 0;  // watch slots read (bit slot - 1)
    } poll_;
    uint16_t slot_port_[Devices::kMaxWatched] = {};  // the last port read through each watch slot
};

}  // namespace machine
