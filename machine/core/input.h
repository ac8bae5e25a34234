// Host input on its way into the machine: any thread posts it; the program's
// thread takes it at the next boundary and hands it to the devices (keyboard
// controller, game port, mouse driver) or acts on it (Ctrl-Break, power off).
#pragma once
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace machine {

class InputQueue {
public:
    explicit InputQueue(Machine::Impl& m) : m_(m) {}

    void post(const Input& in);  // any thread
    // Program thread: taken at the first boundary at or after `at` (a
    // replayed session), in the order of the times.
    void schedule(Time at, const Input& in);
    Time next_scheduled() const { return timed_.empty() ? kNever : timed_.front().first; }
    // Applies what is scheduled up to `now`; at most boundaries nothing is,
    // and that test stays inline.
    void apply_due(Time now) {
        if (!timed_.empty() && timed_.front().first <= now) apply_scheduled(now);
    }
    void apply(const Input& in);  // program thread, at once
    void drain();                 // applies what was posted
    void switch_off();            // any thread

    bool posted() const { return posted_.load(std::memory_order_relaxed); }
    bool off() const { return off_.load(std::memory_order_relaxed); }
    // Something the next boundary must see at once. Posted input is not:
    // it waits for the next device event, so that its arrival leaves the
    // machine's timeline alone and a recorded session replays exactly.
    bool wants_attention() const { return off(); }

private:
    void apply_scheduled(Time now);

    Machine::Impl& m_;
    std::mutex mutex_;
    std::vector<Input> queue_;
    std::vector<std::pair<Time, Input>> timed_;
    std::atomic<bool> posted_{false};
    std::atomic<bool> off_{false};
};

}  // namespace machine
