#include "machine/device.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace machine {

namespace {

bool same(const PortHandler& a, const PortHandler& b) {
    return a.device == b.device && a.read == b.read && a.write == b.write && a.next_change == b.next_change &&
           a.effects == b.effects;
}

std::string hex(uint16_t port) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04Xh", unsigned(port));
    return buf;
}

}  // namespace

Devices::Devices() {
    handlers_[0] = {"no device", nullptr, open_bus_read, open_bus_write, nullptr, 0};
    at_.fill(&kNoEvent);
}

void Devices::ports(uint16_t first, uint16_t last, const PortHandler& h) {
    if (first > last)
        throw std::logic_error(std::string(h.name) + ": empty port range " + hex(first) + "-" + hex(last));
    for (uint32_t p = first; p <= last; ++p)
        if (table_[p].handler)
            throw std::logic_error("port " + hex(uint16_t(p)) + " is claimed by " + handlers_[table_[p].handler].name +
                                   " and by " + h.name);
    PortHandler entry = h;
    if (!entry.read) entry.read = open_bus_read;
    if (!entry.write) entry.write = open_bus_write;
    // One handler serves every range a device registers with the same routines.
    int i = 1;
    while (i < handler_count_ && !same(handlers_[i], entry)) ++i;
    uint8_t watch = 0;
    if (i == handler_count_) {
        if (handler_count_ == kMaxHandlers) throw std::logic_error(std::string(h.name) + ": too many port handlers");
        handlers_[i] = entry;
        ++handler_count_;
        if (entry.next_change) {
            if (watched_count_ == kMaxWatched)
                throw std::logic_error(std::string(h.name) + ": too many ports a busy-wait watches");
            watched_[watched_count_++] = uint8_t(i);
            watch = uint8_t(watched_count_);
        }
    } else if (entry.next_change) {
        while (watched_[watch] != i) ++watch;
        ++watch;
    }
    for (uint32_t p = first; p <= last; ++p)
        table_[p] = {entry.device, entry.read, entry.write, entry.effects, watch, uint8_t(i)};
}

void Devices::events(const EventSource& e) {
    if (!e.at || !e.fire)
        throw std::logic_error(std::string(e.name) + ": an event source needs its time and its event");
    if (event_count_ == kMaxEvents) throw std::logic_error(std::string(e.name) + ": too many event sources");
    events_[event_count_] = e;
    at_[event_count_++] = e.at;
}

void Devices::hooks(const DeviceHooks& h) { hooks_.push_back(h); }

void Devices::reset(const Config& c) const {
    for (const DeviceHooks& h : hooks_)
        if (h.reset) h.reset(h.device, c);
}

void Devices::observe(State& s) const {
    for (const DeviceHooks& h : hooks_)
        if (h.observe) h.observe(h.device, s);
}

}  // namespace machine
