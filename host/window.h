// The SDL2 front end: the program runs on a thread of its own; this thread
// presents the picture handed over at every retrace (288 x 224 scaled by a
// whole number, square pixels, nearest scaling) and turns host keys, mouse
// motion and joysticks into machine input.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "report.h"
#include "session.h"

namespace host {

// What one SDL event means for the machine and the window.
struct Mapped {
    enum class Command { none, screenshot, fullscreen, grab, close };
    std::vector<machine::Input> inputs;
    Command command = Command::none;
};

// Host keys, mouse and joysticks to machine input. Joystick devices are
// opened as they appear; the first two become sticks 1 and 2.
class InputMapper {
public:
    InputMapper() = default;
    ~InputMapper();
    InputMapper(const InputMapper&) = delete;
    InputMapper& operator=(const InputMapper&) = delete;

    Mapped map(const SDL_Event& e);

private:
    int stick_of(SDL_JoystickID id) const;
    SDL_Joystick* sticks_[2] = {nullptr, nullptr};
    SDL_JoystickID ids_[2] = {-1, -1};
};

struct WindowSettings {
    int scale = 0;  // 0: the largest whole number that fits the display
};

// Opens the window, runs the program on its own thread and presents until
// it ends (closing the window switches the machine off). Throws
// std::runtime_error when no window can be opened (before the program
// starts).
Outcome run_window(machine::Machine& m, Player& player, const WindowSettings& settings);

}  // namespace host
