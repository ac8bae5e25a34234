/*
 * Models the four axis one-shots and the button bits by time stamps. A write records when each
 * line will drop, and a read compares those times with the current one, so nothing runs in
 * between. The host sets stick state at any time, but positions affect only the next write.
 * Attaching registers the port handlers and a reset hook.
 */
#include "machine/devices/gameport.h"

#include <algorithm>
#include <cmath>

#include "machine/device.h"

namespace machine {

// Time the one-shot stays high, in Time units. NaN counts as centre: v = 0 gives 50000 ohms, so
// 24.2 + 550 = 574.2 us; the range runs from 24.2 to 1124.2 us.
Time GamePort::pulse(double v) {
    if (std::isnan(v)) v = 0.0;
    v = std::clamp(v, -1.0, 1.0);
    const double ohms = (v + 1.0) / 2.0 * kPotOhms;
    const double us = kPulseBaseUs + kPulseUsPerOhm * ohms;
    return Time(std::llround(us * 1e-6 * kPitHz * double(kOneClock)));
}

// A write fires all four one-shots at once (and restarts any still running);
// each runs for the time its stick's position gives at this moment.
void GamePort::write(Time now) {
    started_ = true;
    for (int line = 0; line < 4; ++line) {
        const Stick& s = sticks_[line / 2];
        endless_[line] = !s.connected || !s.pot[line % 2];
        end_[line] = now + pulse(s.axis[line % 2]);
    }
}

uint8_t GamePort::read(Time now) const {
    uint8_t v = 0;
    for (int line = 0; line < 4; ++line) {
        const Stick& s = sticks_[line / 2];
        // Unplugging a stick or pot lifts its line at once, but plugging it back in cannot end a
        // pulse that the last write marked endless; that takes another write.
        const bool high = started_ && (endless_[line] || !s.connected || !s.pot[line % 2] || now < end_[line]);
        if (high) v |= uint8_t(1u << line);
    }
    // Buttons are active low, and a missing stick reads as not pressed. Stick 1, button 0 is bit
    // 6.
    for (int stick = 0; stick < 2; ++stick)
        for (int b = 0; b < 2; ++b)
            if (!sticks_[stick].connected || !sticks_[stick].held[b]) v |= uint8_t(0x10u << (stick * 2 + b));
    return v;
}

void GamePort::connect(int stick, bool connected) {
    if (valid(stick)) sticks_[stick].connected = connected;
}

void GamePort::axis(int stick, int axis, double v) {
    if (!valid(stick) || (axis != 0 && axis != 1)) return;
    Stick& s = sticks_[stick];
    // Losing the pot leaves the last position stored.
    s.pot[axis] = v != kNoPot;
    if (s.pot[axis]) s.axis[axis] = std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0);
}

void GamePort::button(int stick, int button, bool down) {
    if (valid(stick) && (button == 0 || button == 1)) sticks_[stick].held[button] = down;
}

bool GamePort::connected(int stick) const { return valid(stick) && sticks_[stick].connected; }

Time GamePort::next_change(Time now, uint8_t lines) const {
    Time t = kNever;
    if (!started_) return t;
    for (int line = 0; line < 4; ++line)
        if ((lines >> line & 1) && !endless_[line] && end_[line] > now) t = std::min(t, end_[line]);
    return t;
}

void GamePort::attach(Devices& d) {
    // The one-shots' ends are what a loop timing them waits for.
    d.port(0x201, {"game port", this, [](void* p, uint16_t, Time now) { return static_cast<GamePort*>(p)->read(now); },
                   [](void* p, uint16_t, uint8_t, Time now) { static_cast<GamePort*>(p)->write(now); },
                   [](void* p, uint16_t, Time now, uint8_t bits) {
                       return static_cast<GamePort*>(p)->next_change(now, bits);
                   }});
    d.hooks({"game port", this, [](void* p, const Config&) { *static_cast<GamePort*>(p) = GamePort{}; }});
}

}  // namespace machine
