// The resident mouse driver behind int 33h: functions 00h, 03h, 07h, 08h,
// 1Ah, 1Ch; host motion in mickeys, scaled by the sensitivity and the
// double-speed threshold, clamped to the limits.
#pragma once
#include <cstdint>

#include "machine/regs.h"

namespace machine {

class MouseDriver {
public:
    explicit MouseDriver(uint16_t buttons);
    void int33(Regs& r);
    void motion(int dx, int dy);         // mickeys
    void button(int button, bool down);  // 0 left, 1 right, 2 middle
    uint16_t buttons_held() const;
    int x() const;
    int y() const;

    // At sensitivity kUnitSensitivity one mickey moves the position by one
    // driver unit; the motion scales linearly with the sensitivity (0-100).
    static constexpr int kUnitSensitivity = 50;

private:
    struct Axis {
        int min = 0, max = 0;
        int pos = 0;
        int sensitivity = kUnitSensitivity;
        int rest = 0;  // motion below one unit, in mickeys x sensitivity
        void reset(int lo, int hi);
        void limits(int lo, int hi);
        void move(int mickeys, int factor);
    };

    void reset();

    uint16_t buttons_;
    uint16_t held_ = 0;
    int double_speed_ = kUnitSensitivity;  // mickeys in one report
    Axis x_, y_;
};

}  // namespace machine
