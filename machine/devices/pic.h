// The master 8259 interrupt controller at ports 20h/21h: request, in-service
// and mask registers, fixed priorities (IRQ 0 highest), non-specific and
// specific EOI, reading IRR or ISR through OCW3, and the ICW sequence.
#pragma once
#include <cstdint>

namespace machine {

class Devices;

class Pic {
public:
    // Ports 20h/21h and the reset.
    void attach(Devices& d);
    void reset();
    void raise(int irq) { irr_ |= uint8_t(1u << irq); }
    // The IRQ the CPU would be given now, or -1: the highest-priority
    // unmasked request above everything in service.
    int pending() const {
        const uint8_t req = irr_ & ~imr_;
        if (!req) return -1;
        const int r = lowest_bit(req);
        return (isr_ && lowest_bit(isr_) <= r) ? -1 : r;
    }
    // The CPU takes `irq`: it leaves the request register for in-service.
    void acknowledge(int irq) {
        irr_ &= uint8_t(~(1u << irq));
        isr_ |= uint8_t(1u << irq);
    }
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t v);

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

private:
    static int lowest_bit(uint8_t v) { return __builtin_ctz(v); }
    uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
    bool read_isr_ = false;  // OCW3: port 20h reads ISR instead of IRR
    int icw_step_ = 0;       // ICWs still expected on port 21h
};

}  // namespace machine
