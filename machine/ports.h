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
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t v);

private:
    Machine::Impl& m_;
};

}  // namespace machine
