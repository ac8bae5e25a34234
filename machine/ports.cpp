#include "machine/ports.h"

#include "machine/costs.h"
#include "machine/impl.h"

namespace machine {

uint8_t Ports::in(uint16_t port) {
    m_.scheduler.tick(cost::kPortTime);
    const Time now = m_.clock.now();
    switch (port) {
    case 0x20:
    case 0x21: return m_.pic.read(port);
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: return m_.pit.read(port, now);
    case 0x61: return m_.pit.read_port_b(now);
    case 0x60: {
        const uint8_t v = m_.kbd.read_data(now);
        m_.scheduler.update_deadline();
        return v;
    }
    case 0x64: return m_.kbd.read_status();
    case 0x70:
    case 0x71: return m_.rtc.read(port, now);
    case 0x201: return m_.gameport.read(now);
    default: return m_.vga.handles(port) ? m_.vga.read(port, now) : 0xFF;
    }
}

void Ports::out(uint16_t port, uint8_t v) {
    m_.scheduler.tick(cost::kPortTime);
    const Time now = m_.clock.now();
    switch (port) {
    case 0x20:
    case 0x21:
        m_.pic.write(port, v);
        m_.clock.kick();  // an EOI or a new mask may let a request through
        break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        m_.pit.write(port, v, now);
        m_.scheduler.update_deadline();
        break;
    case 0x61: m_.pit.write_port_b(v, now); break;
    case 0x60:
        m_.kbd.write_data(v, now);
        m_.scheduler.update_deadline();
        break;
    case 0x64:
        m_.kbd.write_command(v, now);
        m_.scheduler.update_deadline();
        break;
    case 0x70:
    case 0x71: m_.rtc.write(port, v, now); break;
    case 0x201: m_.gameport.write(now); break;
    default:
        if (m_.vga.handles(port)) {
            m_.vga.write(port, v, now);
            m_.scheduler.update_deadline();
        }
        break;
    }
}

}  // namespace machine
