#include "machine/devices/keyboard.h"

#include <algorithm>

#include "machine/device.h"

namespace machine {

namespace {
constexpr uint8_t kAck = 0xFA, kResend = 0xFE, kEcho = 0xEE, kSelfTestPassed = 0xAA;
constexpr size_t kMaxQueue = 4096;  // a keyboard's buffer overflows long before this
// Command byte bits.
constexpr uint8_t kKeyboardIrq = 0x01, kSystemFlag = 0x04, kKeyboardOff = 0x10, kAuxOff = 0x20, kTranslate = 0x40;
// The input port: keyboard not inhibited (bit 7), no manufacturing jumper
// (bit 5), base memory on board (bit 4); bit 6 clear for a colour display.
constexpr uint8_t kInputPort = 0xBF;
// The output port of an AT after the controller's self test: keyboard
// clock and data high, A20 enabled, the reset line released.
constexpr uint8_t kOutputPortAfterTest = 0xCF;
// What the controller's translation makes of the scan set numbers 1-3.
constexpr uint8_t kTranslatedSet[4] = {0x00, 0x43, 0x41, 0x3F};
}  // namespace

void KeyboardController::reset() { *this = KeyboardController{}; }

void KeyboardController::schedule(Time now) {
    if (full_) {
        next_ = kNever;
    } else if (controller_) {
        next_ = std::min(next_, now + answer_delay());
    } else if (queue_.empty() || !keyboard_enabled()) {
        next_ = kNever;
    } else if (next_ == kNever) {
        // The keyboard sends a byte once the controller can take it; the
        // byte is there one transmission time later.
        next_ = now + spacing();
    }
}

void KeyboardController::push(const std::vector<uint8_t>& bytes, Time now) {
    if (!scanning_) return;  // a keyboard that does not scan sends no keys
    for (uint8_t b : bytes)
        if (queue_.size() < kMaxQueue) queue_.push_back(b);
    schedule(now);
}

bool KeyboardController::fire(Time now) {
    if (next_ > now) return false;
    const Time at = next_;
    next_ = kNever;
    if (controller_) {
        data_ = *controller_;
        controller_.reset();
    } else if (!queue_.empty() && keyboard_enabled()) {
        data_ = last_sent_ = queue_.front();
        queue_.pop_front();
        if (answers_) --answers_;
    } else {
        return false;
    }
    full_ = true;
    filled_at_ = at;
    return command_ & kKeyboardIrq;
}

uint8_t KeyboardController::read_data(Time now) {
    full_ = false;
    schedule(now);
    return data_;
}

uint8_t KeyboardController::read_status() const {
    // bit 0 output buffer full, bit 2 system flag, bit 3 the last write was
    // a command, bit 4 keyboard not inhibited (no key lock)
    return uint8_t((full_ ? 0x01 : 0x00) | (system_flag_ ? 0x04 : 0x00) | (last_was_command_ ? 0x08 : 0x00) | 0x10);
}

void KeyboardController::controller_answer(uint8_t v, Time now) {
    controller_ = v;
    schedule(now);
}

void KeyboardController::keyboard_answer(std::initializer_list<uint8_t> bytes, Time now) {
    for (uint8_t b : bytes) queue_.insert(queue_.begin() + std::ptrdiff_t(answers_++), b);
    schedule(now);
}

void KeyboardController::drop_keys() { queue_.resize(answers_); }

void KeyboardController::write_command(uint8_t v, Time now) {
    last_was_command_ = true;
    expect_ = Expect::nothing;
    switch (v) {
    case 0x20: controller_answer(command_, now); break;
    case 0x60: expect_ = Expect::command_byte; break;
    case 0xA7: command_ |= kAuxOff; break;
    case 0xA8: command_ &= ~kAuxOff; break;
    case 0xA9: controller_answer(0x00, now); break;  // aux lines pass
    case 0xAA:  // self test: the controller starts afresh with the keyboard interface off
        command_ = kKeyboardOff;
        output_port_ = kOutputPortAfterTest;
        system_flag_ = true;
        if (!controller_) next_ = kNever;
        controller_answer(0x55, now);
        break;
    case 0xAB: controller_answer(0x00, now); break;  // keyboard lines pass
    case 0xAD:
        command_ |= kKeyboardOff;
        if (!controller_) next_ = kNever;
        break;
    case 0xAE:
        command_ &= ~kKeyboardOff;
        schedule(now);
        break;
    case 0xC0: controller_answer(kInputPort, now); break;
    case 0xD0:  // with the keyboard interface off the controller holds the keyboard's clock (bit 6) low
        controller_answer(keyboard_enabled() ? output_port_ : uint8_t(output_port_ & ~0x40), now);
        break;
    case 0xD1: expect_ = Expect::output_port; break;
    case 0xD2: expect_ = Expect::output_byte; break;
    case 0xE0: controller_answer(0x00, now); break;  // test inputs T0, T1 (keyboard clock and data) low
    default: break;
    }
}

void KeyboardController::write_data(uint8_t v, Time now) {
    last_was_command_ = false;
    const Expect e = expect_;
    expect_ = Expect::nothing;
    switch (e) {
    case Expect::command_byte:
        command_ = v;
        system_flag_ = v & kSystemFlag;
        if (!keyboard_enabled() && !controller_) next_ = kNever;
        else schedule(now);
        return;
    case Expect::output_byte: controller_answer(v, now); return;
    case Expect::output_port:
        // A20 is always on in this machine's memory, and the reset line
        // (bit 0) is not pulsed: the port keeps the byte as it reads back.
        output_port_ = uint8_t(v | 0x01);
        return;
    default: break;
    }
    // A byte for the keyboard: sending it enables the keyboard interface.
    command_ &= ~kKeyboardOff;
    if (keyboard_pending_) {  // the argument of EDh, F0h or F3h
        const uint8_t command = keyboard_pending_;
        keyboard_pending_ = 0;
        if (command == 0xF0 && v == 0x00) {  // report the scan code set
            keyboard_answer({kAck, uint8_t(command_ & kTranslate ? kTranslatedSet[scan_set_] : scan_set_)}, now);
        } else {
            if (command == 0xF0 && v <= 3) scan_set_ = v;
            keyboard_answer({kAck}, now);
        }
        return;
    }
    keyboard_command(v, now);
}

void KeyboardController::keyboard_command(uint8_t v, Time now) {
    switch (v) {
    case 0xED:  // set the LEDs
    case 0xF0:  // select the scan code set
    case 0xF3:  // typematic rate and delay
        keyboard_pending_ = v;
        keyboard_answer({kAck}, now);
        break;
    case 0xEE: keyboard_answer({kEcho}, now); break;
    case 0xF2: keyboard_answer({kAck, 0xAB, uint8_t(command_ & kTranslate ? 0x41 : 0x83)}, now); break;
    case 0xF4:
        drop_keys();
        scanning_ = true;
        keyboard_answer({kAck}, now);
        break;
    case 0xF5:
    case 0xF6:
        drop_keys();
        scanning_ = v == 0xF6;
        keyboard_answer({kAck}, now);
        break;
    case 0xFE: keyboard_answer({last_sent_}, now); break;
    case 0xFF:
        drop_keys();
        scanning_ = true;
        keyboard_answer({kAck, kSelfTestPassed}, now);
        break;
    default:
        if (v >= 0xF7) keyboard_answer({kAck}, now);  // set 3's key types
        else keyboard_answer({kResend}, now);
        break;
    }
}

// ---- In the machine ------------------------------------------------------------

void KeyboardController::attach(Devices& d) {
    using K = KeyboardController;
    // Reading the output buffer lets the next byte follow; commands and
    // their bytes schedule answers.
    d.port(0x60,
           {"keyboard controller", this, [](void* p, uint16_t, Time now) { return static_cast<K*>(p)->read_data(now); },
            [](void* p, uint16_t, uint8_t v, Time now) { static_cast<K*>(p)->write_data(v, now); }, nullptr,
            kMovesEventOnRead | kMovesEventOnWrite});
    d.port(0x64,
           {"keyboard controller", this, [](void* p, uint16_t, Time) { return static_cast<K*>(p)->read_status(); },
            [](void* p, uint16_t, uint8_t v, Time now) { static_cast<K*>(p)->write_command(v, now); }, nullptr,
            kMovesEventOnWrite});
    d.events({"keyboard controller", this, &next_,
              [](void* p, Time now) { return static_cast<K*>(p)->fire(now) ? Fired::irq : Fired::nothing; }, 1});
    d.hooks({"keyboard controller", this, [](void* p, const Config&) { static_cast<K*>(p)->reset(); }});
}

}  // namespace machine
