// What the machine's own firmware (BIOS, DOS defaults, the extender) uses of
// the rest of the machine: the same ports, time and software interrupts the
// program has, so that its work costs time and follows the same rules.
#pragma once
#include <cstdint>

#include "machine/regs.h"
#include "machine/time.h"

namespace machine {

class Memory;

class Bus {
public:
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t v) = 0;
    virtual Time now() const = 0;
    // Let time pass in steps (interrupts are taken in between).
    virtual void pass_time(Time t) = 0;
    // Wait for something to happen (the next device event).
    virtual void idle() = 0;
    // An INT instruction of real-mode firmware code.
    virtual void soft_int(uint8_t vector, Regs& r) = 0;
    // STI: firmware services run with interrupts enabled, as the BIOS does.
    virtual void sti() = 0;
    // The keyboard BIOS saw Ctrl-Break: DOS will raise int 23h.
    virtual void break_pressed() = 0;
    // The video mode is about to change (int 10h 00h, 1C02h).
    virtual void mode_change() = 0;

protected:
    ~Bus() = default;
};

}  // namespace machine
