#include "machine/ports.h"

#include <algorithm>

#include "machine/costs.h"
#include "machine/impl.h"

namespace machine {

uint8_t Ports::in(uint16_t port) {
    const uint8_t v = read(port);
    note_read(port, v);
    if (m_.timing.wants_ports()) m_.timing.port(port);
    m_.traced(kTracePorts, "in %04X %02X", unsigned(port), unsigned(v));
    if (m_.signals.on()) m_.signals.in(port, v, m_.clock.now());
    return v;
}

void Ports::note_read(uint16_t port, uint8_t v) {
    Poll& p = poll_;
    ++p.accesses;
    p.last_port = port;
    p.last_value = v;
    p.last_was_read = true;
    if (port >= 0x40 && port <= 0x42) p.read_kinds |= kReadPit;
    else if (port == 0x3DA || port == 0x3BA) p.read_kinds |= kReadStatus;
    else if (port == 0x201) p.read_kinds |= kReadGamePort;
    else if (port == 0x61) p.read_kinds |= kReadPortB;
}

Time Ports::poll_limit(Time now) {
    Poll& p = poll_;
    const bool single = p.accesses == 1 && p.last_was_read;
    if (single && p.watching && p.last_port == p.watch_port) p.ignored |= uint8_t(p.watch_value ^ p.last_value);
    else p.ignored = 0;
    p.watching = single;
    p.watch_port = p.last_port;
    p.watch_value = p.last_value;
    const uint8_t kinds = p.read_kinds;
    const uint8_t wanted = single ? uint8_t(~p.ignored) : 0xFF;
    p.accesses = 0;
    p.read_kinds = 0;
    p.last_was_read = false;

    Time limit = kNever;
    // A count changes with every clock.
    if (kinds & kReadPit) limit = std::min(limit, (now + kOneClock) & ~(kOneClock - 1));
    // Display enable changes twice a line; the retrace bit at device events.
    if ((kinds & kReadStatus) && (!single || (wanted & 0x01))) limit = std::min(limit, m_.vga.display_change(now));
    // 61h: the refresh toggle and counter 2's output.
    if (kinds & kReadPortB) limit = std::min(limit, m_.pit.next_port_b_change(now));
    if (kinds & kReadGamePort) limit = std::min(limit, m_.gameport.next_change(now, single ? wanted : 0x0F));
    return limit;
}

uint8_t Ports::read(uint16_t port) {
    m_.scheduler.tick(m_.video_cost.port(port, false));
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
    ++poll_.accesses;
    poll_.last_was_read = false;
    m_.scheduler.tick(m_.video_cost.port(port, true));
    m_.traced(kTracePorts, "out %04X %02X", unsigned(port), unsigned(v));
    if (m_.timing.wants_ports()) m_.timing.port(port);
    const Time now = m_.clock.now();
    if (m_.signals.on()) m_.signals.before_out(now);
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
    if (m_.signals.on()) m_.signals.after_out(port, v, now);
}

}  // namespace machine
