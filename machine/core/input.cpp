/*
 * Carries host input to the devices by two routes. Posted input crosses threads through a locked
 * queue and a flag the scheduler polls; scheduled input belongs to the program's thread and sits
 * in a list sorted by time, whose front helps set the clock's deadline. Both end in apply, which
 * must run on the program's thread.
 */
#include "machine/core/input.h"

#include "machine/core/impl.h"

#include <algorithm>

namespace machine {

void InputQueue::post(const Input& in) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(in);
        posted_.store(true, std::memory_order_relaxed);
    }
}

void InputQueue::schedule(Time at, const Input& in) {
    // upper_bound places a new entry after those of equal time, keeping their order: with entries
    // at 5, 5 and 9, another 5 goes in third.
    auto later = std::upper_bound(timed_.begin(), timed_.end(), at,
                                  [](Time t, const std::pair<Time, Input>& e) { return t < e.first; });
    timed_.insert(later, {at, in});
    m_.scheduler.update_deadline();
}

void InputQueue::apply_scheduled(Time now) {
    while (!timed_.empty() && timed_.front().first <= now) {
        const Input in = std::move(timed_.front().second);
        // Taken off the list before it is applied, so apply never works on a reference into a list
        // that may change.
        timed_.erase(timed_.begin());
        apply(in);
    }
}

void InputQueue::drain() {
    std::vector<Input> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the swap needs the lock; applying the batch outside it keeps posting threads from
        // waiting on the devices.
        batch.swap(queue_);
        posted_.store(false, std::memory_order_relaxed);
    }
    for (const Input& in : batch) apply(in);
}

void InputQueue::apply(const Input& in) {
    if (m_.signals.on()) m_.signals.look(m_.clock.now());
    if (FrameListener* l = m_.scheduler.listener()) l->input(m_.self, in);
    switch (in.kind) {
    case Input::Kind::key_down:
    case Input::Kind::key_up:
    case Input::Kind::scan_bytes:
        m_.kbd.push(in.bytes, m_.clock.now());
        m_.scheduler.update_deadline();
        break;
    case Input::Kind::joy_connect: m_.gameport.connect(in.stick, true); break;
    case Input::Kind::joy_disconnect: m_.gameport.connect(in.stick, false); break;
    case Input::Kind::joy_axis: m_.gameport.axis(in.stick, in.axis, in.value); break;
    case Input::Kind::joy_button: m_.gameport.button(in.stick, in.button, in.down); break;
    case Input::Kind::mouse_move:
        if (m_.mouse) m_.mouse->motion(in.dx, in.dy);
        break;
    case Input::Kind::mouse_button:
        if (m_.mouse) m_.mouse->button(in.button, in.down);
        break;
    case Input::Kind::ctrl_break: m_.dos_gate.break_pressed(in.to_protected_mode); break;
    case Input::Kind::power_off: switch_off(); break;
    }
    if (m_.signals.on()) m_.signals.resync(m_.clock.now());
}

void InputQueue::switch_off() {
    off_.store(true, std::memory_order_relaxed);
    // The flag is set before the kick, which makes the next boundary look for it.
    m_.clock.kick();
}

}  // namespace machine
