#include "machine/core/scheduler.h"

#include <algorithm>

#include "machine/core/costs.h"
#include "machine/core/impl.h"

namespace machine {

Scheduler::Scheduler(Machine::Impl& m, Clock& clock)
    : m_(m), clock_(clock), at_(m.devices.event_times()), sources_(m.devices.event_sources()) {}

void Scheduler::reset() {
    frames_ = 0;
    pacer_.reset();
    at_ = m_.devices.event_times();
}

Time Scheduler::next_event() const { return std::min(Devices::earliest(at_), m_.input.next_scheduled()); }

// The deadline from the devices' next event: a few loads, inlined where the
// slow path and the ports ask for it.
inline void Scheduler::set_deadline(Time device_event) {
    clock_.set_deadline(m_.input.wants_attention() ? 0 : std::min(device_event, m_.input.next_scheduled()));
}

void Scheduler::update_deadline() { set_deadline(Devices::earliest(at_)); }

// Everything that is not the fast path of a boundary: switch-off, posted
// input, due device events, then pending interrupts.
void Scheduler::slow() {
    m_.input.apply_due(clock_.now());
    if (m_.input.off()) throw PowerOff{};
    if (m_.input.posted()) m_.input.drain();
    set_deadline(run_events());
    m_.dispatch.take_interrupts();
}

// Due device events in the order of their times (of equal times, the
// device registered first). Returns the time of the next event, which the
// deadline takes.
Time Scheduler::run_events() {
    for (;;) {
        const Devices::Earliest due = Devices::earliest_slot(at_);
        const Time now = clock_.now();
        if (due.at > now) return due.at;
        const EventSource& e = sources_[due.slot];
        switch (e.fire(e.device, now)) {
        case Fired::irq: request(e.irq, due.at); break;
        case Fired::frame: retrace(); break;
        case Fired::nothing: break;
        }
    }
}

void Scheduler::request(int irq, Time at) {
    m_.timing.request(irq, at, (m_.pic.irr() >> irq) & 1);
    if (m_.trace.on(kTraceIrq)) [[unlikely]]
        m_.trace.emit(at, frames_, "irq %d", irq);
    if (m_.signals.on()) [[unlikely]]
        m_.signals.request(irq, at);
    m_.pic.raise(irq);
}

// The start of a vertical retrace: a frame is complete.
void Scheduler::retrace() {
    ++frames_;
    if (m_.input.posted()) m_.input.drain();
    if (listener_) listener_->retrace(m_.self, frames_);
    if (m_.cfg.paced) pacer_.pace(clock_.now());
}

void Scheduler::spend(Time t) {
    for (;;) {
        const Time now = clock_.now(), d = clock_.deadline();
        if (d > now && d - now > t) {
            clock_.advance(t);
            return;
        }
        const Time step = d > now ? d - now : 0;
        clock_.advance(step);
        t -= step;
        slow();
        if (t == 0) return;
    }
}

void Scheduler::relax() {
    if (m_.cfg.exact_time) {
        boundary(cost::kRelaxCycles);
        return;
    }
    const Time now = clock_.now();
    const Time target = std::min({next_event(), now + cost::kRelaxCap, m_.ports.poll_limit(now)});
    // Something asking for attention (a switch-off, a pending interrupt
    // just enabled) is taken before any jump.
    if (target <= now || clock_.due()) {
        boundary(cost::kRelaxCycles);
        return;
    }
    // Short of the deadline nothing is due at the target: no slow path.
    clock_.jump_to(target);
    if (clock_.due()) slow();
}

void Scheduler::pass_time(Time t) {
    const Time end = clock_.now() + t;
    if (m_.cfg.exact_time) {
        // Polled at the cost of a pause, as a wait loop on the CPU would
        // be; the last step ends where the wait ends.
        const Time pause = clock_.cycles(cost::kRelaxCycles);
        while (clock_.now() + pause < end) boundary(cost::kRelaxCycles);
        if (clock_.now() < end) tick(end - clock_.now());
        return;
    }
    while (clock_.now() < end) {
        // Something asking for attention (an interrupt let through by STI)
        // is taken before any jump, at the cost of a pause.
        if (clock_.due()) {
            boundary(cost::kRelaxCycles);
            continue;
        }
        clock_.jump_to(std::min(next_event(), end));
        slow();
    }
}

}  // namespace machine
