#include "machine/keyboard.h"

namespace machine {

namespace {
constexpr uint8_t kAck = 0xFA;
constexpr size_t kMaxQueue = 4096;  // a keyboard's buffer overflows long before this
}  // namespace

void KeyboardController::reset() {
    queue_.clear();
    data_ = 0;
    full_ = false;
    enabled_ = true;
    next_ = kNever;
}

void KeyboardController::schedule(Time earliest) {
    if (queue_.empty() || full_ || !enabled_) {
        next_ = kNever;
        return;
    }
    // The keyboard sends a byte once the controller can take it; the byte
    // is there one transmission time later.
    next_ = earliest + spacing();
}

void KeyboardController::push(const std::vector<uint8_t>& bytes, Time now) {
    for (uint8_t b : bytes)
        if (queue_.size() < kMaxQueue) queue_.push_back(b);
    if (next_ == kNever) schedule(now);
}

bool KeyboardController::fire(Time now) {
    if (next_ > now) return false;
    data_ = queue_.front();
    queue_.pop_front();
    full_ = true;
    next_ = kNever;
    return true;
}

uint8_t KeyboardController::read_data(Time now) {
    full_ = false;
    schedule(now);
    return data_;
}

uint8_t KeyboardController::read_status() const {
    // bit 0 output buffer full, bit 2 system flag, bit 4 keyboard not inhibited
    return uint8_t((full_ ? 0x01 : 0x00) | 0x04 | 0x10);
}

void KeyboardController::write_data(uint8_t, Time now) {
    // Every command byte the keyboard is sent is acknowledged.
    queue_.push_front(kAck);
    if (next_ == kNever) schedule(now);
}

void KeyboardController::write_command(uint8_t v, Time now) {
    if (v == 0xAD) {  // disable the keyboard
        enabled_ = false;
        next_ = kNever;
    } else if (v == 0xAE) {  // enable it
        enabled_ = true;
        schedule(now);
    }
}

}  // namespace machine
