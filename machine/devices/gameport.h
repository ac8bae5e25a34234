// The game port at 201h: a write starts four one-shots whose lengths follow
// each stick's position; a missing stick's lines never drop, nor does the
// line of an axis without a pot; bits 4-7 read 0 while a button is held.
#pragma once
#include <cstdint>

#include "machine/host_input.h"
#include "machine/time.h"

namespace machine {

class Devices;

class GamePort {
public:
    // Port 201h and the reset (no stick, no one-shot running).
    void attach(Devices& d);
    void write(Time now);
    uint8_t read(Time now) const;
    void connect(int stick, bool connected);  // stick 0 or 1
    // -1.0 .. 1.0, or kNoPot: the axis has no pot (a stick wired for one
    // axis, a broken pot), and its one-shot never ends. A position plugs
    // the pot in again.
    void axis(int stick, int axis, double v);
    static constexpr double kNoPot = machine::kNoPot;
    void button(int stick, int button, bool down);
    bool connected(int stick) const;
    // When the next of the one-shots in `lines` (bits 0-3) ends (kNever if none will).
    Time next_change(Time now, uint8_t lines) const;
    // Time the one-shot of an axis at position v stays high.
    static Time pulse(double v);

    // The one-shot of a pot of R ohms: kPulseBaseUs + kPulseUsPerOhm * R
    // microseconds, with R from 0 (v = -1) to kPotOhms (v = 1).
    static constexpr double kPulseBaseUs = 24.2;
    static constexpr double kPulseUsPerOhm = 0.011;
    static constexpr double kPotOhms = 100000.0;

private:
    struct Stick {
        bool connected = false;
        double axis[2] = {0.0, 0.0};
        bool pot[2] = {true, true};
        bool held[2] = {false, false};
    };

    static bool valid(int stick) { return stick == 0 || stick == 1; }

    Stick sticks_[2];
    bool started_ = false;  // no one-shot has fired before the first write
    // When each one-shot ends (bits 0-3); a line of a stick that was missing
    // at the write, or of an axis without a pot, never drops.
    Time end_[4] = {};
    bool endless_[4] = {};
};

}  // namespace machine
