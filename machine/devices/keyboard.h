// The keyboard controller (8042) at ports 60h/64h with the keyboard behind
// it: scan code set 1 bytes queue up and reach the output buffer one at a
// time, each a transmission time after the controller could take it; each
// byte raises IRQ 1 while the command byte enables it.
//
// The controller's own commands (64h): 20h/60h read and write the command
// byte, AAh self test (55h; the command byte becomes 10h, as an AT's
// controller starts afresh), ABh keyboard interface test (00h), A9h aux
// interface test (00h), A7h/A8h and ADh/AEh disable and enable the aux and
// keyboard interfaces, C0h, D0h and E0h read the input port, the output port
// and the test inputs, D1h writes the output port, D2h puts the next byte
// into the output buffer as if the keyboard had sent it. Its answers come a
// few microseconds later and go ahead of the keyboard's bytes.
//
// The keyboard's commands (60h): it acknowledges with FAh, EEh echoes EEh,
// F2h identifies (ABh 83h, which the controller's translation turns into
// ABh 41h), EDh/F0h/F3h take one more byte (F0h 00h reports the scan set
// after its second FAh), F4h/F5h/F6h enable, disable and
// reset scanning (clearing the keys it holds), FEh resends its last byte,
// FFh resets it: ACK, then AAh when its self test has passed; anything else
// is answered with FEh (resend). Its answers go ahead of the keys it holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "machine/time.h"

namespace machine {

class Devices;

class KeyboardController {
public:
    // Ports 60h/64h, IRQ 1 and the reset.
    void attach(Devices& d);
    // About eleven bits at 10-16 kHz: a byte a millisecond.
    static Time spacing() { return Time((uint64_t(kPitHz) << 16) / 1000); }
    // The controller's own answer to a command.
    static Time answer_delay() { return Time((uint64_t(kPitHz) << 16) / 50000); }  // 20 us

    void reset();
    void push(const std::vector<uint8_t>& bytes, Time now);
    uint8_t read_data(Time now);              // port 60h: clears the output buffer
    uint8_t read_status() const;              // port 64h
    void write_data(uint8_t v, Time now);     // port 60h: a command or its argument
    void write_command(uint8_t v, Time now);  // port 64h

    // When the next byte reaches the output buffer (kNever if none waits).
    Time next_event() const { return next_; }
    // Moves the due byte into the output buffer; true if IRQ 1 is to be raised.
    bool fire(Time now);

    size_t queued() const { return queue_.size(); }
    bool output_full() const { return full_; }
    // When a byte last reached the output buffer (0 before the first).
    Time filled_at() const { return filled_at_; }
    uint8_t command_byte() const { return command_; }

private:
    // Keyboard clock and data high, A20 enabled (DOS runs with it on),
    // the reset line released.
    static constexpr uint8_t kOutputPortAtBoot = 0xDF;

    enum class Expect : uint8_t { nothing, command_byte, output_byte, output_port, keyboard_argument };

    void schedule(Time now);
    void controller_answer(uint8_t v, Time now);
    void keyboard_answer(std::initializer_list<uint8_t> bytes, Time now);
    void keyboard_command(uint8_t v, Time now);
    void drop_keys();
    bool keyboard_enabled() const { return !(command_ & 0x10); }

    std::deque<uint8_t> queue_;  // what the keyboard has yet to send: its answers, then keys
    size_t answers_ = 0;         // how many of the front bytes are answers
    std::optional<uint8_t> controller_;
    uint8_t data_ = 0;
    bool full_ = false;
    uint8_t command_ = 0x45;   // translate, system flag, keyboard IRQ
    bool system_flag_ = true;  // status bit 2: the self test has passed
    uint8_t output_port_ = kOutputPortAtBoot;
    bool last_was_command_ = false;
    Expect expect_ = Expect::nothing;
    uint8_t keyboard_pending_ = 0;  // the keyboard command waiting for its argument
    bool scanning_ = true;
    uint8_t last_sent_ = 0xAA;  // for the keyboard's resend
    uint8_t scan_set_ = 2;      // as selected with F0h; keys are sent as set 2 translated all the same
    Time next_ = kNever;
    Time filled_at_ = 0;
};

}  // namespace machine
