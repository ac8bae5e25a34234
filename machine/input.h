// Host input on its way into the machine: any thread posts it; the program's
// thread takes it at the next boundary and hands it to the devices (keyboard
// controller, game port, mouse driver) or acts on it (Ctrl-Break, power off).
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "machine/machine.h"

namespace machine {

class InputQueue {
public:
    explicit InputQueue(Machine::Impl& m) : m_(m) {}

    void post(const Input& in);   // any thread
    void apply(const Input& in);  // program thread, at once
    void drain();                 // applies what was posted
    void switch_off();            // any thread

    bool posted() const { return posted_.load(std::memory_order_relaxed); }
    bool off() const { return off_.load(std::memory_order_relaxed); }
    // Something the next boundary must see at once.
    bool wants_attention() const { return off() || posted(); }

private:
    Machine::Impl& m_;
    std::mutex mutex_;
    std::vector<Input> queue_;
    std::atomic<bool> posted_{false};
    std::atomic<bool> off_{false};
};

}  // namespace machine
