// Host input for the machine: what a front end or an input script hands it.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

namespace machine {

// An axis position that says the axis has no pot (a stick wired for one
// axis, a broken pot): its one-shot never ends.
inline constexpr double kNoPot = std::numeric_limits<double>::infinity();

// Host input, stamped with the machine time at which it is taken.
struct Input {
    // clang-format off
    enum class Kind {
        key_down, key_up,        // bytes: the key's make or break sequence
        scan_bytes,              // bytes: raw bytes for port 60h
        joy_connect, joy_disconnect, joy_axis, joy_button,
        mouse_move, mouse_button,
        ctrl_break, power_off,
    } kind;
    // clang-format on
    int stick = 0;   // 0 or 1
    int axis = 0;    // 0 x, 1 y
    int button = 0;  // joy 0/1; mouse 0 left, 1 right, 2 middle
    bool down = false;
    bool to_protected_mode = false;  // ctrl_break: DOS raises int 23h in protected mode
    double value = 0;                // axis position -1.0 .. 1.0, or kNoPot
    int dx = 0, dy = 0;              // mouse motion in mickeys
    std::vector<uint8_t> bytes;      // scan code set 1 bytes (make or break sequence)
};

}  // namespace machine
