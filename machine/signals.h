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
#include "machine/pit.h"
#include "machine/time.h"

namespace machine {

enum Signal : uint8_t {
    kSigIrq0,  // ... kSigIrq0 + 7: the PIC's request register bits
    kSigIf = 8,
    kSigVretrace,
    kSigPitOut0,
    kSigPitOut2,
    kSigSpeaker,  // port 61h bit 1 AND OUT 2
    kSigJoyAx,
    kSigJoyAy,
    kSigJoyBx,
    kSigJoyBy,
    kSigJoyButtons,  // 4 bits: port 201h bits 4-7 (1 while released)
    kSigKbdObf,
    kSigFrame,  // 32 bits: retraces since power-on
    kSignalCount
};

struct SignalInfo {
    const char* name;
    unsigned width;  // bits
};
const SignalInfo& signal_info(Signal s);

// What a probe reports; each call comes in time order (a time never goes
// back from one call to the next).
class SignalSink {
public:
    virtual ~SignalSink() = default;
    // The probe is attached: every signal's value at `now`.
    virtual void start(Time now, const uint32_t (&values)[kSignalCount]) = 0;
    virtual void change(Time t, Signal s, uint32_t value) = 0;
    // The handler of `vector` starts (running) or ends.
    virtual void handler(Time t, uint8_t vector, bool running) = 0;
    virtual void port(Time t, uint16_t port, uint8_t value, bool write) = 0;
    // A device raises an IRQ (also while its request is pending already).
    virtual void request(Time t, int irq) = 0;
};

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
