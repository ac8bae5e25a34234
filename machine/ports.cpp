#include "machine/ports.h"

#include <algorithm>

#include "machine/costs.h"
#include "machine/impl.h"

namespace machine {

uint8_t Ports::in(uint16_t port) {
    const uint8_t v = read(port);
    note_read(port, v);
    m_.traced(kTracePorts, "in %04X %02X", unsigned(port), unsigned(v));
    return v;
}

void Ports::note_read(uint16_t port, uint8_t) {
    Poll& p = poll_;
    uint8_t kind = 0;
    if (port >= 0x40 && port <= 0x42) kind = kReadPit;
    else if (port == 0x3DA || port == 0x3BA) kind = kReadStatus;
    else if (port == 0x201) kind = kReadGamePort;
    else if (port == 0x61) kind = kReadPortB;
    else if (port == 0x71) p.rtc_change = std::min(p.rtc_change, m_.rtc.next_change(m_.rtc.index(), m_.clock.now()));
    if (kind && !p.read_kinds) p.first_read = m_.clock.now();
    p.read_kinds |= kind;
    p.acted = false;
}

Time Ports::poll_limit(Time now) {
    Poll& p = poll_;
    const uint8_t kinds = p.read_kinds;
    // Changes are looked for from the first read on: one that came between
    // a read and the pause is one the loop has not seen yet (a toggle that
    // flips back by the next change would be lost to it).
    const Time since = kinds ? p.first_read : now;
    // A pause that follows a write (or CLI or STI) with no read after it is
    // no pass of a wait for a port (set-up before a wait, the pause in STI's
    // shadow): it takes its cycles alone. A wait that reads nothing (for
    // what an interrupt does) jumps from its second pause on.
    Time limit = p.acted ? now : p.rtc_change;
    p = {};
    // A count changes with every clock.
    if (kinds & kReadPit) limit = std::min(limit, (since + kOneClock) & ~(kOneClock - 1));
    // Display enable changes twice a line; the retrace bit at device events.
    if (kinds & kReadStatus) limit = std::min(limit, m_.vga.display_change(since));
    // 61h: the refresh toggle and counter 2's output.
    if (kinds & kReadPortB) limit = std::min(limit, m_.pit.next_port_b_change(since));
    if (kinds & kReadGamePort) limit = std::min(limit, m_.gameport.next_change(since, 0x0F));
    return limit;
}

uint8_t Ports::read(uint16_t port) {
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
    poll_.acted = true;
    m_.scheduler.tick(cost::kPortTime);
    m_.traced(kTracePorts, "out %04X %02X", unsigned(port), unsigned(v));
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
    case 0x201:
        m_.gameport.write(now);
        if (!m_.cpu.if_flag) m_.timing.deliberate_stretch();
        break;
    default:
        if (m_.vga.handles(port)) {
            m_.vga.write(port, v, now);
            m_.scheduler.update_deadline();
        }
        break;
    }
}

}  // namespace machine
