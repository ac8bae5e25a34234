// The game port at 201h: a write starts four one-shots whose lengths follow
// each stick's position; a missing stick's lines never drop; bits 4-7 read 0
// while a button is held.
#pragma once
#include <cstdint>

#include "machine/machine.h"

namespace machine {

class GamePort {
public:
    void write(Time now);
    uint8_t read(Time now) const;
    void connect(int stick, bool connected);   // stick 0 or 1
    void axis(int stick, int axis, double v);  // -1.0 .. 1.0
    void button(int stick, int button, bool down);
    bool connected(int stick) const;
    // Time the one-shot of an axis at position v stays high.
    static Time pulse(double v);
};

}  // namespace machine
