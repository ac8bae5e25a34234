// The machine's signals as a logic analyser would see them, and what a
// recorder of them is handed: the IRQ request lines, the interrupt flag,
// each interrupt handler while it runs, the VGA's vertical retrace, PIT OUT
// 0 and OUT 2, the speaker, the game port's one-shots and buttons, the
// keyboard controller's output buffer and the frame count, each change with
// the machine time it happened at. The probe that works them out is
// machine/signals.h.
#pragma once
#include <cstdint>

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

}  // namespace machine
