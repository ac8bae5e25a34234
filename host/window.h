// The SDL2 front end: the program runs on a thread of its own; this thread
// presents the picture handed over at every retrace (288 x 224 scaled by a
// whole number, square pixels, nearest scaling) and turns host keys, mouse
// motion and joysticks into machine input.
#pragma once

#include "input_map.h"
#include "machine/machine.h"
#include "report.h"
#include "session.h"

namespace host {

struct WindowSettings {
    int scale = 0;  // 0: the largest whole number that fits the display
};

// Opens the window, runs the program on its own thread and presents until
// it ends (closing the window switches the machine off). Throws
// std::runtime_error when no window can be opened (before the program
// starts).
Outcome run_window(machine::Machine& m, Player& player, const WindowSettings& settings);

}  // namespace host
