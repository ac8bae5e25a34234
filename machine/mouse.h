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
    void motion(int dx, int dy);          // mickeys
    void button(int button, bool down);   // 0 left, 1 right, 2 middle
    uint16_t buttons_held() const;
    int x() const;
    int y() const;
};

}  // namespace machine
