// Host input to machine input: SDL keys (through the key table), relative
// mouse motion in mickeys, and joysticks on the game port. The window's own
// keys (F10 mouse grab, F11 full screen, F12 screenshot) become commands.
#pragma once

#include <SDL.h>

#include <vector>

#include "machine/machine.h"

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

}  // namespace host
