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

void Ports::note_read(uint16_t port, uint8_t v) {
    Poll& p = poll_;
    ++p.accesses;
    p.last_port = port;
    p.last_value = v;
    p.last_was_read = true;
    if (const int slot = devices_.decode(port).watch) {
        p.read_slots |= uint64_t(1) << (slot - 1);
        slot_port_[slot - 1] = port;
    }
}

Time Ports::poll_limit(Time now) {
    Poll& p = poll_;
    const bool single = p.accesses == 1 && p.last_was_read;
    if (single && p.watching && p.last_port == p.watch_port) p.ignored |= uint8_t(p.watch_value ^ p.last_value);
    else p.ignored = 0;
    p.watching = single;
    p.watch_port = p.last_port;
    p.watch_value = p.last_value;
    const uint64_t slots = p.read_slots;
    const uint8_t wanted = single ? uint8_t(~p.ignored) : 0xFF;
    p.accesses = 0;
    p.read_slots = 0;
    p.last_was_read = false;

    // Each port read since the last pause says when it can next read
    // differently in the bits the loop waits for.
    Time limit = kNever;
    for (uint64_t s = slots; s; s &= s - 1) {
        const int slot = __builtin_ctzll(s) + 1;
        const PortHandler& h = devices_.watched(slot);
        limit = std::min(limit, h.next_change(h.device, slot_port_[slot - 1], now, wanted));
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
    ++poll_.accesses;
    poll_.last_was_read = false;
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
