// The keyboard controller (8042) at ports 60h/64h with the keyboard behind
// it: scan code set 1 bytes queue up and reach the output buffer one at a
// time, each a transmission time after the controller could take it; each
// byte raises IRQ 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/time.h"

namespace machine {

class KeyboardController {
public:
    // About eleven bits at 10-16 kHz: a byte a millisecond.
    static Time spacing() { return Time((uint64_t(kPitHz) << 16) / 1000); }

    void reset();
    void push(const std::vector<uint8_t>& bytes, Time now);
    uint8_t read_data(Time now);      // port 60h: clears the output buffer
    uint8_t read_status() const;      // port 64h
    void write_data(uint8_t v, Time now);     // port 60h: a command for the keyboard
    void write_command(uint8_t v, Time now);  // port 64h

    // When the next byte reaches the output buffer (kNever if none waits).
    Time next_event() const { return next_; }
    // Moves the due byte into the output buffer; true if IRQ 1 is to be raised.
    bool fire(Time now);

    size_t queued() const { return queue_.size(); }

private:
    void schedule(Time earliest);

    std::deque<uint8_t> queue_;
    uint8_t data_ = 0;
    bool full_ = false;
    bool enabled_ = true;
    Time next_ = kNever;
};

}  // namespace machine
