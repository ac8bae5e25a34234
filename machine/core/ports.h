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
    // read since the last pause can read differently, in a bit the loop
    // waits for (kNever if none can change between device events). A loop
    // that reads one port and pauses, again and again, shows which bits it
    // waits for: a bit that changed while it went on waiting is not one.
    Time poll_limit(Time now);

private:
    uint8_t read(uint16_t port);
    void note_read(uint16_t port, uint8_t v);

    Machine::Impl& m_;
    Devices devices_;
    // What the program did since its last pause, and the loop of one read
    // and a pause that is going on.
    struct Poll {
        int accesses = 0;
        uint16_t last_port = 0;
        uint8_t last_value = 0;
        bool last_was_read = false;
        bool watching = false;
        uint16_t watch_port = 0;
        uint8_t watch_value = 0;
        uint8_t ignored = 0;      // bits that changed while the loop went on
        uint64_t read_slots = 0;  // watch slots read (bit slot - 1)
    } poll_;
    uint16_t slot_port_[Devices::kMaxWatched] = {};  // the last port read through each watch slot
};

}  // namespace machine
