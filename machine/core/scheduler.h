// Time on the machine: instruction boundaries advance the clock; when the
// deadline is reached the slow path runs what is due (switch-off, posted
// input, device events in the order of their times) and then takes pending
// interrupts. Busy-waits and long services let time pass in jumps from one
// device event to the next. Retraces count frames and tell the listener.
#pragma once
#include <cstdint>

#include "machine/core/clock.h"
#include "machine/device.h"
#include "machine/machine.h"
#include "machine/core/pacer.h"

namespace machine {

class Scheduler {
public:
    Scheduler(Machine::Impl& m, Clock& clock);
    void reset();

    // An instruction boundary after `cycles` of work.
    void boundary(uint64_t cycles) {
        while (cycles > 0xFFFFFFFFu) {
            clock_.advance_cycles(0xFFFFFFFFu);
            cycles -= 0xFFFFFFFFu;
        }
        if (clock_.advance_cycles(uint32_t(cycles))) slow();
    }
    // A boundary after `t` of bus time (a port access).
    void tick(Time t) {
        if (clock_.advance(t)) slow();
    }
    // Work between boundaries that lasts `t`: an interrupt that falls due
    // meanwhile is taken at its time, and the rest of the work follows.
    void spend(Time t);
    // How many iterations of `each` run until the deadline is reached, the
    // one in which it is reached included (at least one).
    uint64_t iterations_to_due(Time each) const {
        const Time now = clock_.now(), d = clock_.deadline();
        if (d <= now) return 1;
        const Time gap = d - now;  // kNever when nothing is due: no overflow here
        return gap / each + (gap % each != 0);
    }
    // The pause of a busy-wait: may jump to the next device event.
    void relax();
    // Let `t` of machine time pass in steps (a long service in real mode).
    void pass_time(Time t);

    Time next_event() const;
    // Points the clock's deadline at the next device event, or at once when
    // something asks for attention.
    void update_deadline();
    void slow();
    // A device raises IRQ `irq`; its event fell due at `at`.
    void request(int irq, Time at);

    uint64_t frames() const { return frames_; }
    FrameListener* listener() const { return listener_; }
    void set_listener(FrameListener* l) { listener_ = l; }

private:
    void set_deadline(Time device_event);
    Time run_events();
    void retrace();

    Machine::Impl& m_;
    Clock& clock_;
    // The devices' event times, at hand for the deadline (taken again at
    // reset, when cards have joined too).
    Devices::EventTimes at_;
    const EventSource* sources_;
    Pacer pacer_;
    uint64_t frames_ = 0;
    FrameListener* listener_ = nullptr;
};

}  // namespace machine
