#include "machine/firmware/mouse.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace machine {

namespace {

// Registers carry signed 16-bit coordinates.
int coord(uint16_t v) { return int16_t(v); }

// Sensitivities and the threshold are 0-100.
int percent(uint16_t v) { return std::min<int>(v, 100); }

}  // namespace

void MouseDriver::Axis::reset(int lo, int hi) {
    min = lo;
    max = hi;
    pos = (lo + hi + 1) / 2;
    sensitivity = kUnitSensitivity;
    rest = 0;
}

void MouseDriver::Axis::limits(int lo, int hi) {
    if (lo > hi) std::swap(lo, hi);
    min = lo;
    max = hi;
    pos = std::clamp(pos, min, max);
}

// Whole units move the position; what is left below one unit is kept for
// the next report, so slow motion adds up instead of being lost. Motion
// against a limit is lost, as with a real driver.
void MouseDriver::Axis::move(int mickeys, int factor) {
    rest += mickeys * factor * sensitivity;
    const int units = rest / kUnitSensitivity;
    rest -= units * kUnitSensitivity;
    pos = int(std::clamp<long long>((long long)pos + units, min, max));
}

MouseDriver::MouseDriver(uint16_t buttons) : buttons_(buttons) { reset(); }

void MouseDriver::reset() {
    x_.reset(0, 639);
    y_.reset(0, 199);
    double_speed_ = kUnitSensitivity;
}

void MouseDriver::int33(Regs& r) {
    switch (r.ax()) {
    case 0x00:  // reset and status
        reset();
        r.set_ax(0xFFFF);
        r.set_bx(buttons_);
        break;
    case 0x03:  // position and buttons
        r.set_bx(buttons_held());
        r.set_cx(uint16_t(x_.pos));
        r.set_dx(uint16_t(y_.pos));
        break;
    case 0x07:  // horizontal limits
        x_.limits(coord(r.cx()), coord(r.dx()));
        break;
    case 0x08:  // vertical limits
        y_.limits(coord(r.cx()), coord(r.dx()));
        break;
    case 0x1A:  // sensitivity
        x_.sensitivity = percent(r.bx());
        y_.sensitivity = percent(r.cx());
        double_speed_ = percent(r.dx());
        break;
    case 0x1C:  // interrupt rate: motion arrives as the host reports it
        break;
    default: break;
    }
}

// One report of host motion. When either axis moves more than the
// double-speed threshold in this report, both move twice as far.
void MouseDriver::motion(int dx, int dy) {
    // Keep a report within what the arithmetic can hold.
    constexpr int kMaxReport = 1 << 20;
    dx = std::clamp(dx, -kMaxReport, kMaxReport);
    dy = std::clamp(dy, -kMaxReport, kMaxReport);
    const int factor = std::max(std::abs(dx), std::abs(dy)) > double_speed_ ? 2 : 1;
    x_.move(dx, factor);
    y_.move(dy, factor);
}

void MouseDriver::button(int button, bool down) {
    if (button < 0 || button > 2) return;
    const uint16_t bit = uint16_t(1u << button);
    held_ = down ? uint16_t(held_ | bit) : uint16_t(held_ & ~bit);
}

// A button the mouse does not have is never reported.
uint16_t MouseDriver::buttons_held() const { return uint16_t(held_ & ((1u << std::min<uint16_t>(buttons_, 3)) - 1)); }

int MouseDriver::x() const { return x_.pos; }

int MouseDriver::y() const { return y_.pos; }

}  // namespace machine
