#include "machine/device.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace machine {

namespace {

uint8_t open_bus(void*, uint16_t, Time) { return 0xFF; }
void lost(void*, uint16_t, uint8_t, Time) {}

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

Devices::Devices() { handlers_[0] = {"no device", nullptr, open_bus, lost, nullptr, 0}; }

void Devices::ports(uint16_t first, uint16_t last, const PortHandler& h) {
    if (first > last)
        throw std::logic_error(std::string(h.name) + ": empty port range " + hex(first) + "-" + hex(last));
    for (uint32_t p = first; p <= last; ++p)
        if (index_[p])
            throw std::logic_error("port " + hex(uint16_t(p)) + " is claimed by " + handlers_[index_[p]].name +
                                   " and by " + h.name);
    PortHandler entry = h;
    if (!entry.read) entry.read = open_bus;
    if (!entry.write) entry.write = lost;
    // One entry serves every range a device registers with the same handler.
    int i = 1;
    while (i < handler_count_ && !same(handlers_[i], entry)) ++i;
    if (i == handler_count_) {
        if (handler_count_ == kMaxHandlers) throw std::logic_error(std::string(h.name) + ": too many port handlers");
        if (entry.next_change) {
            if (watched_count_ == kMaxWatched)
                throw std::logic_error(std::string(h.name) + ": too many ports a busy-wait watches");
            watched_[watched_count_] = uint8_t(i);
            watch_[i] = uint8_t(++watched_count_);
        }
        handlers_[i] = entry;
        ++handler_count_;
    }
    for (uint32_t p = first; p <= last; ++p) index_[p] = uint8_t(i);
}

void Devices::events(const EventSource& e) {
    if (!e.at || !e.fire)
        throw std::logic_error(std::string(e.name) + ": an event source needs its time and its event");
    events_.push_back(e);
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
