// The machine's signals as a logic analyser would see them: the IRQ request
// lines, the interrupt flag, each interrupt handler while it runs, the
// VGA's vertical retrace, PIT OUT 0 and OUT 2, the speaker, the game port's
// one-shots and buttons, the keyboard controller's output buffer and the
// frame count. Every change comes with the machine time it happened at.
//
// Signals that change on their own between two accesses (PIT outputs, the
// retrace, the one-shots) are worked out from the devices' state at each
// point where the probe looks, edge by edge in time order, so each edge is
// stamped with its own time and not with the moment it was noticed. The
// probe only reads the devices (and runs copies of the PIT's counters), so
// a run with it attached takes exactly the course of one without it. With
// no sink attached every hook costs one test.
#pragma once
#include <cstdint>

#include "machine/machine.h"
#include "machine/devices/pit.h"
#include "machine/signal_sink.h"
#include "machine/time.h"

namespace machine {

class SignalProbe {
public:
    explicit SignalProbe(Machine::Impl& m) : m_(m) {}
    bool on() const { return sink_ != nullptr; }
    void attach(SignalSink* sink);

    // Hooks, each behind `if (on())` at its place.
    void before_out(Time now);                           // before a port write reaches its device
    void after_out(uint16_t port, uint8_t v, Time now);  // and after
    void in(uint16_t port, uint8_t v, Time now);         // after a port read
    void request(int irq, Time at);                      // a device raises an IRQ
    void interrupt_flag(Time now);                       // IF changed
    void handler(uint8_t vector, bool running, Time now);
    // Around a change the probe cannot work out from the ports: input
    // taken (a stick plugged in, a button), a register restore.
    void look(Time now);
    void resync(Time now);

private:
    enum Source { kSrcPit0, kSrcPit2, kSrcRetrace, kSrcJoy, kSources };

    void catch_up(Time now);
    void emit(Time t, Signal s, uint32_t v);
    void advance(Source s);
    void restart_pit(Time now);
    void restart_retrace(Time now);
    void restart_joy(Time now);
    void read_levels(Time now);  // signals read as they stand: IRR, IF, OBF

    Machine::Impl& m_;
    SignalSink* sink_ = nullptr;
    uint32_t value_[kSignalCount] = {};
    uint8_t irr_ = 0;            // the request bits as last reported
    Time last_ = 0;              // the latest time reported
    Time seen_ = 0;              // catch_up has worked out every edge up to here
    PitCounter pit_[2];          // copies of counters 0 and 2, run ahead of the device
    bool speaker_gate_ = false;  // 61h bit 1
    Time next_[kSources] = {};
    Time filled_ = 0;           // the keyboard output buffer's last fill reported
    uint64_t vga_timings_ = 0;  // the VGA's retimings the retrace source follows
    uint8_t depth_[256] = {};   // nesting of each vector's handler
};

}  // namespace machine
