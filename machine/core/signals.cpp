#include "machine/core/signals.h"

#include <algorithm>

#include "machine/core/impl.h"

namespace machine {

const SignalInfo& signal_info(Signal s) {
    // clang-format off
    static const SignalInfo info[kSignalCount] = {
        {"irq0", 1}, {"irq1", 1}, {"irq2", 1}, {"irq3", 1}, {"irq4", 1}, {"irq5", 1}, {"irq6", 1}, {"irq7", 1},
        {"if", 1}, {"vretrace", 1}, {"pit_out0", 1}, {"pit_out2", 1}, {"speaker", 1},
        {"joy_ax", 1}, {"joy_ay", 1}, {"joy_bx", 1}, {"joy_by", 1}, {"joy_buttons", 4},
        {"kbd_obf", 1}, {"frame", 32},
    };
    // clang-format on
    return info[s];
}

void SignalProbe::attach(SignalSink* sink) {
    if (sink_) catch_up(m_.clock.now());  // the old sink gets every edge up to now
    sink_ = sink;
    if (!sink) return;
    const Time now = m_.clock.now();
    last_ = seen_ = now;
    std::fill(std::begin(depth_), std::end(depth_), 0);
    filled_ = m_.kbd.filled_at();
    value_[kSigFrame] = uint32_t(m_.scheduler.frames());
    speaker_gate_ = m_.pit.port_b_written() & 2;
    // The values as they stand, given to the sink whole and then kept in step.
    irr_ = uint8_t(~m_.pic.irr());  // every request bit read afresh
    SignalSink* s = sink_;
    sink_ = nullptr;
    restart_pit(now);
    restart_retrace(now);
    restart_joy(now);
    read_levels(now);
    sink_ = s;
    sink_->start(now, value_);
}

void SignalProbe::emit(Time t, Signal s, uint32_t v) {
    if (value_[s] == v) return;
    value_[s] = v;
    if (!sink_) return;
    // A device's event is handled a little after its time; an edge worked
    // out for a time already reported is given at that time.
    last_ = std::max(last_, t);
    sink_->change(last_, s, v);
}

// ---- Sources of edges between accesses ---------------------------------------

void SignalProbe::restart_pit(Time now) {
    pit_[0] = m_.pit.counter(0);
    pit_[1] = m_.pit.counter(2);
    const bool out2 = pit_[1].out(now);
    emit(now, kSigPitOut0, pit_[0].out(now));
    emit(now, kSigPitOut2, out2);
    emit(now, kSigSpeaker, out2 && speaker_gate_);
    next_[kSrcPit0] = pit_[0].next_change(now);
    next_[kSrcPit2] = pit_[1].next_change(now);
}

void SignalProbe::restart_retrace(Time now) {
    vga_timings_ = m_.vga.timings();
    emit(now, kSigVretrace, m_.vga.retrace_at(now));  // a new timing's retrace starts no frame
    next_[kSrcRetrace] = m_.vga.retrace_change(now);
}

void SignalProbe::restart_joy(Time now) {
    const uint8_t v = m_.gameport.read(now);
    for (int line = 0; line < 4; ++line) emit(now, Signal(kSigJoyAx + line), v >> line & 1);
    emit(now, kSigJoyButtons, v >> 4);
    next_[kSrcJoy] = m_.gameport.next_change(now, 0x0F);
}

void SignalProbe::advance(Source s) {
    const Time t = next_[s];
    switch (s) {
    case kSrcPit0:
        emit(t, kSigPitOut0, pit_[0].out(t));
        next_[s] = pit_[0].next_change(t);
        break;
    case kSrcPit2: {
        const bool out2 = pit_[1].out(t);
        emit(t, kSigPitOut2, out2);
        emit(t, kSigSpeaker, out2 && speaker_gate_);
        next_[s] = pit_[1].next_change(t);
        break;
    }
    case kSrcRetrace: {
        const bool on = m_.vga.retrace_at(t);
        emit(t, kSigVretrace, on);
        if (on) emit(t, kSigFrame, value_[kSigFrame] + 1);  // the machine counts a frame at each retrace start
        next_[s] = m_.vga.retrace_change(t);
        break;
    }
    case kSrcJoy: {
        const uint8_t v = m_.gameport.read(t);
        for (int line = 0; line < 4; ++line) emit(t, Signal(kSigJoyAx + line), v >> line & 1);
        next_[s] = m_.gameport.next_change(t, 0x0F);
        break;
    }
    case kSources: break;
    }
}

// Every edge of the computed signals up to `now`, in time order; the
// keyboard's output buffer filled at its device event, in its place.
void SignalProbe::catch_up(Time now) {
    if (m_.vga.timings() != vga_timings_) restart_retrace(seen_);
    for (;;) {
        const Time* first = std::min_element(std::begin(next_), std::end(next_));
        const Time t = *first;
        const Time fill = m_.kbd.filled_at();
        if (fill != filled_ && fill <= t && fill <= now) {
            filled_ = fill;
            emit(fill, kSigKbdObf, 1);
            continue;
        }
        if (t > now) break;
        advance(Source(first - std::begin(next_)));
    }
    seen_ = std::max(seen_, now);
}

// At every hook, so only what a hook can have changed: the request bits
// (compared whole), IF and the output buffer. The buttons change with input.
void SignalProbe::read_levels(Time now) {
    const uint8_t irr = m_.pic.irr();
    if (irr != irr_) {
        for (int i = 0; i < 8; ++i) emit(now, Signal(kSigIrq0 + i), irr >> i & 1);
        irr_ = irr;
    }
    emit(now, kSigIf, m_.cpu.if_flag);
    emit(now, kSigKbdObf, m_.kbd.output_full());
}

// ---- Hooks ---------------------------------------------------------------------

void SignalProbe::before_out(Time now) { catch_up(now); }

void SignalProbe::after_out(uint16_t port, uint8_t v, Time now) {
    sink_->port(now, port, v, true);
    if ((port >= 0x40 && port <= 0x43) || port == 0x61) {
        // Latch and read-back commands and counter 1 leave both outputs as they were.
        const bool latch = port == 0x43 && ((v >> 4 & 3) == 0 || v >> 6 == 3);
        speaker_gate_ = m_.pit.port_b_written() & 2;
        if (!latch && port != 0x41 && !(port == 0x43 && v >> 6 == 1)) restart_pit(now);
    } else if (port == 0x201) {
        restart_joy(now);
    }
    if (m_.vga.timings() != vga_timings_) restart_retrace(now);
    read_levels(now);
}

void SignalProbe::in(uint16_t port, uint8_t v, Time now) {
    catch_up(now);
    sink_->port(now, port, v, false);
    if (port == 0x60) emit(now, kSigKbdObf, m_.kbd.output_full());  // the one read that changes a level
}

void SignalProbe::request(int irq, Time at) {
    catch_up(at);
    last_ = std::max(last_, at);
    sink_->request(last_, irq);
    emit(at, Signal(kSigIrq0 + irq), 1);
    irr_ |= uint8_t(1u << irq);  // as the PIC has it once the request is in
}

void SignalProbe::interrupt_flag(Time now) {
    catch_up(now);
    read_levels(now);
}

void SignalProbe::handler(uint8_t vector, bool running, Time now) {
    catch_up(now);
    read_levels(now);
    uint8_t& d = depth_[vector];
    if (running ? d++ != 0 : (d == 0 || --d != 0)) return;  // a nested entry or return changes nothing
    last_ = std::max(last_, now);
    sink_->handler(last_, vector, running);
}

void SignalProbe::look(Time now) { catch_up(now); }

void SignalProbe::resync(Time now) {
    restart_joy(now);
    if (m_.vga.timings() != vga_timings_) restart_retrace(now);
    read_levels(now);
}

void Machine::set_signals(SignalSink* sink) { impl_->signals.attach(sink); }

}  // namespace machine
