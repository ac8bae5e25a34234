// How a device joins the machine. A device says everything it is to the
// machine in one `attach(Devices&)` of its own: the ports it answers, when
// a read of them can next change (what a busy-wait may jump to), its event
// and the IRQ the event raises, its reset at power-on and what it adds to
// the observed state. The port decode, the scheduler, the busy-wait, boot
// and the observed state go over this one list; none of them names a device.
//
// Entries hold plain function pointers and the device's address. The port
// decode is a table with an entry for every port (the device and its
// routines side by side): an access costs one load and an indirect call.
// The event times are pointers into the devices' own state, read as a fixed
// set of loads.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "machine/time.h"

namespace machine {

struct Config;
struct State;

// What the machine does after an access, beyond handing it to the device.
enum PortEffect : uint8_t {
    kMovesEventOnRead = 1,   // the read may move the device's next event
    kMovesEventOnWrite = 2,  // the write may move it
    kReleasesRequests = 4,   // the write may let a pending interrupt request through
    kOnVideoCard = 8,        // on the VGA card: an access costs the card's bus time, not the board's
};

// One or more ports of a device; the port decode passes the port itself.
struct PortHandler {
    const char* name = "";  // the device, for messages
    void* device = nullptr;
    uint8_t (*read)(void* device, uint16_t port, Time now) = nullptr;           // null: the port reads FFh
    void (*write)(void* device, uint16_t port, uint8_t v, Time now) = nullptr;  // null: writes are lost
    // The earliest time after `now` at which a read of `port` can give a
    // value that differs from the last one in `bits` (kNever: only at a
    // device event). Null: the port changes at device events alone.
    Time (*next_change)(void* device, uint16_t port, Time now, uint8_t bits) = nullptr;
    uint8_t effects = 0;  // PortEffect bits
};

// What a device's event did.
enum class Fired : uint8_t {
    nothing,
    irq,    // raise the source's IRQ
    frame,  // a vertical retrace began: a frame is complete
};

// A device's events. The device keeps `*at`, the time of its next event
// (kNever when none is due), up to date in its own state; an access that can
// move it says so (kMovesEventOnRead/Write), and so does firing.
struct EventSource {
    const char* name = "";
    void* device = nullptr;
    const Time* at = nullptr;
    Fired (*fire)(void* device, Time now) = nullptr;  // runs the event due at `now`
    int irq = -1;                                     // the line `Fired::irq` raises
};

// A device's part at power-on and in the observed state.
struct DeviceHooks {
    const char* name = "";
    void* device = nullptr;
    void (*reset)(void* device, const Config& c) = nullptr;   // power-on state
    void (*observe)(const void* device, State& s) = nullptr;  // what the report reads of it
};

// A port no device answers: reads see the open bus, writes are lost.
inline uint8_t open_bus_read(void*, uint16_t, Time) { return 0xFF; }
inline void open_bus_write(void*, uint16_t, uint8_t, Time) {}

// What the port decode finds for one port: the device and its routines
// side by side, so that an access loads one entry and calls.
struct PortEntry {
    void* device = nullptr;
    uint8_t (*read)(void* device, uint16_t port, Time now) = open_bus_read;
    void (*write)(void* device, uint16_t port, uint8_t v, Time now) = open_bus_write;
    uint8_t effects = 0;  // PortEffect bits
    uint8_t watch = 0;    // 1 + the handler's watch slot, 0: a busy-wait learns nothing from it
    uint8_t handler = 0;  // 0: no device (the open bus)
};

// The machine's list of devices. It holds a decode entry for each of the
// 64K ports (2 MB): keep it on the heap, inside the machine.
class Devices {
public:
    static constexpr int kMaxHandlers = 64;
    static constexpr int kMaxWatched = 64;
    static constexpr int kMaxEvents = 4;  // the timer, the keyboard, the VGA and one more

    Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // ---- What a device registers -----------------------------------------
    // Ports first..last answer through `h`; a port that another device
    // already answers throws std::logic_error naming both.
    void ports(uint16_t first, uint16_t last, const PortHandler& h);
    void port(uint16_t p, const PortHandler& h) { ports(p, p, h); }
    // Of events due at the same time, the source registered first runs first.
    void events(const EventSource& e);
    void hooks(const DeviceHooks& h);

    // ---- What the machine goes over --------------------------------------
    const PortEntry& decode(uint16_t port) const { return table_[port]; }
    // The handler of watch slot `slot` (1-based, as PortEntry::watch).
    const PortHandler& watched(int slot) const { return handlers_[watched_[slot - 1]]; }
    // Where each source keeps the time of its next event (unused slots
    // point at kNever), and the sources in the same slots.
    using EventTimes = std::array<const Time*, kMaxEvents>;
    const EventTimes& event_times() const { return at_; }
    const EventSource* event_sources() const { return events_.data(); }
    // The earliest of the times, and the slot of the first source that
    // holds it: a fixed set of independent loads, no loop.
    struct Earliest {
        Time at;
        int slot;
    };
    static Time earliest(const EventTimes& at) {
        static_assert(kMaxEvents == 4);
        return std::min(std::min(*at[0], *at[1]), std::min(*at[2], *at[3]));
    }
    static Earliest earliest_slot(const EventTimes& at) {
        static_assert(kMaxEvents == 4);
        const Time a = *at[0], b = *at[1], c = *at[2], d = *at[3];
        const Earliest x = b < a ? Earliest{b, 1} : Earliest{a, 0};
        const Earliest y = d < c ? Earliest{d, 3} : Earliest{c, 2};
        return y.at < x.at ? y : x;
    }
    void reset(const Config& c) const;
    void observe(State& s) const;

private:
    std::array<PortEntry, 65536> table_;                // every entry the open bus until claimed
    std::array<PortHandler, kMaxHandlers> handlers_{};  // 0: the open bus
    std::array<uint8_t, kMaxWatched> watched_{};        // handler by watch slot - 1
    int handler_count_ = 1;
    int watched_count_ = 0;
    static constexpr Time kNoEvent = kNever;  // what an unused event slot points at
    EventTimes at_;
    std::array<EventSource, kMaxEvents> events_{};
    int event_count_ = 0;
    std::vector<DeviceHooks> hooks_;
};

// A device member of the machine that registers itself as it is built:
// `Attached<Pit> pit{devices};` owns the device and joins it to the list.
template <class D>
struct Attached : D {
    explicit Attached(Devices& d) { D::attach(d); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
};

// A device from outside the machine's own set, plugged in as the machine is
// built (an expansion card): it attaches itself as the machine's own do.
class Card {
public:
    virtual void attach(Devices& d) = 0;

protected:
    ~Card() = default;
};

}  // namespace machine
