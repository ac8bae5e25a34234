#include "machine/core/ports.h"

#include <algorithm>

#include "machine/core/costs.h"
#include "machine/core/impl.h"

namespace machine {

uint8_t Ports::in(uint16_t port) {
    const uint8_t v = read(port);
    note_read(port, v);
    if (m_.timing.wants_ports()) m_.timing.port(port);
    m_.traced(kTracePorts, "in %04X %02X", unsigned(port), unsigned(v));
    if (m_.signals.on()) m_.signals.in(port, v, m_.clock.now());
    return v;
}

void Ports::note_read(uint16_t port, uint8_t) {
    Poll& p = poll_;
    p.acted = false;
    if (const int slot = devices_.decode(port).watch) {
        if (!p.read_slots) p.first_read = m_.clock.now();
        p.read_slots |= uint64_t(1) << (slot - 1);
        slot_port_[slot - 1] = port;
    }
}

Time Ports::poll_limit(Time now) {
    Poll& p = poll_;
    const uint64_t slots = p.read_slots;
    // Changes are looked for from the first read on: one that came between
    // a read and the pause is one the loop has not seen yet (a toggle that
    // flips back by the next change would be lost to it).
    const Time since = slots ? p.first_read : now;
    // A pause that follows a write (or CLI or STI) with no read after it is
    // no pass of a wait for a port (set-up before a wait, the pause in STI's
    // shadow): it takes its cycles alone. A wait that reads nothing (for
    // what an interrupt does) jumps from its second pause on.
    Time limit = p.acted ? now : kNever;
    p = {};
    // Each port read since the last pause says when it can next read
    // differently. Every bit counts: a loop that goes on after a bit
    // changed may be counting its edges.
    for (uint64_t s = slots; s; s &= s - 1) {
        const int slot = __builtin_ctzll(s) + 1;
        const PortHandler& h = devices_.watched(slot);
        limit = std::min(limit, h.next_change(h.device, slot_port_[slot - 1], since, 0xFF));
    }
    return limit;
}

uint8_t Ports::read(uint16_t port) {
    const PortEntry& h = devices_.decode(port);
    m_.scheduler.tick((h.effects & kOnVideoCard) ? m_.video_cost.port_in : cost::kPortTime);
    const uint8_t v = h.read(h.device, port, m_.clock.now());
    if (h.effects & kMovesEventOnRead) m_.scheduler.update_deadline();
    return v;
}

void Ports::out(uint16_t port, uint8_t v) {
    poll_.acted = true;
    const PortEntry& h = devices_.decode(port);
    m_.scheduler.tick((h.effects & kOnVideoCard) ? m_.video_cost.port_out : cost::kPortTime);
    m_.traced(kTracePorts, "out %04X %02X", unsigned(port), unsigned(v));
    if (m_.timing.wants_ports()) m_.timing.port(port);
    const Time now = m_.clock.now();
    if (m_.signals.on()) m_.signals.before_out(now);
    h.write(h.device, port, v, now);
    const uint8_t e = h.effects;
    if (e & kMovesEventOnWrite) m_.scheduler.update_deadline();
    if (e & kReleasesRequests) m_.clock.kick();
    if (m_.signals.on()) m_.signals.after_out(port, v, now);
}

}  // namespace machine
