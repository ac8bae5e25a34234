#include "machine/devices/pic.h"

#include "machine/device.h"

namespace machine {

// The BIOS leaves the timer, keyboard, cascade and floppy lines unmasked.
constexpr uint8_t kBootMask = 0xB8;

void Pic::reset() {
    irr_ = isr_ = 0;
    imr_ = kBootMask;
    read_isr_ = false;
    icw_step_ = 0;
}

uint8_t Pic::read(uint16_t port) const {
    if (port & 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(uint16_t port, uint8_t v) {
    if (port & 1) {
        if (icw_step_ == 0) {
            imr_ = v;
            return;
        }
        // ICW2 (vector base: fixed at 08h here), ICW3, ICW4: taken and
        // otherwise ignored.
        --icw_step_;
        return;
    }
    if (v & 0x10) {                          // ICW1: start of initialisation
        icw_step_ = 1 + !(v & 2) + (v & 1);  // ICW2, ICW3 unless single, ICW4 if asked
        imr_ = 0;
        isr_ = 0;
        read_isr_ = false;
        return;
    }
    if ((v & 0x18) == 0x08) {  // OCW3
        if (v & 2) read_isr_ = v & 1;
        return;
    }
    // OCW2
    switch (v & 0xE0) {
    case 0x20:  // non-specific EOI: the highest-priority request in service
    case 0xA0:
        if (isr_) isr_ &= uint8_t(isr_ - 1);
        break;
    case 0x60:  // specific EOI
    case 0xE0: isr_ &= uint8_t(~(1u << (v & 7))); break;
    default: break;
    }
}

void Pic::attach(Devices& d) {
    // An EOI or a new mask may let a pending request through.
    d.ports(0x20, 0x21,
            {"8259 interrupt controller", this,
             [](void* p, uint16_t port, Time) { return static_cast<Pic*>(p)->read(port); },
             [](void* p, uint16_t port, uint8_t v, Time) { static_cast<Pic*>(p)->write(port, v); }, nullptr,
             kReleasesRequests});
    d.hooks({"8259 interrupt controller", this, [](void* p, const Config&) { static_cast<Pic*>(p)->reset(); }});
}

}  // namespace machine
