#include "input_map.h"

#include <algorithm>
#include <optional>

#include "keys.h"

namespace host {
namespace {

using machine::Input;

Input input(Input::Kind kind) {
    Input in{};
    in.kind = kind;
    return in;
}

}  // namespace

InputMapper::~InputMapper() {
    for (SDL_Joystick* j : sticks_)
        if (j) SDL_JoystickClose(j);
}

int InputMapper::stick_of(SDL_JoystickID id) const {
    for (int s = 0; s < 2; ++s)
        if (sticks_[s] && ids_[s] == id) return s;
    return -1;
}

Mapped InputMapper::map(const SDL_Event& e) {
    Mapped out;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Scancode sc = e.key.keysym.scancode;
        // The window's own keys never reach the machine.
        if (sc == SDL_SCANCODE_F10 || sc == SDL_SCANCODE_F11 || sc == SDL_SCANCODE_F12) {
            if (down && !e.key.repeat)
                out.command = sc == SDL_SCANCODE_F12   ? Mapped::Command::screenshot
                              : sc == SDL_SCANCODE_F11 ? Mapped::Command::fullscreen
                                                       : Mapped::Command::grab;
            break;
        }
        std::optional<Key> k = key_from_sdl(sc);
        if (!k) break;
        // A held key repeats as repeated make codes, at the host's rate.
        Input in = input(down ? Input::Kind::key_down : Input::Kind::key_up);
        in.bytes = down ? make_bytes(*k) : break_bytes(*k);
        if (!in.bytes.empty()) out.inputs.push_back(std::move(in));
        break;
    }
    case SDL_MOUSEMOTION:
        if (e.motion.xrel || e.motion.yrel) {
            Input in = input(Input::Kind::mouse_move);
            in.dx = e.motion.xrel;
            in.dy = e.motion.yrel;
            out.inputs.push_back(in);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int b = e.button.button == SDL_BUTTON_LEFT    ? 0
                : e.button.button == SDL_BUTTON_RIGHT ? 1
                : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                      : -1;
        if (b < 0) break;
        Input in = input(Input::Kind::mouse_button);
        in.button = b;
        in.down = e.type == SDL_MOUSEBUTTONDOWN;
        out.inputs.push_back(in);
        break;
    }
    case SDL_JOYDEVICEADDED: {
        int slot = !sticks_[0] ? 0 : !sticks_[1] ? 1 : -1;
        if (slot < 0) break;
        SDL_Joystick* j = SDL_JoystickOpen(e.jdevice.which);
        if (!j) break;
        if (stick_of(SDL_JoystickInstanceID(j)) >= 0) {  // already ours
            SDL_JoystickClose(j);
            break;
        }
        sticks_[slot] = j;
        ids_[slot] = SDL_JoystickInstanceID(j);
        Input in = input(Input::Kind::joy_connect);
        in.stick = slot;
        out.inputs.push_back(in);
        for (int axis = 0; axis < std::min(2, SDL_JoystickNumAxes(j)); ++axis) {
            Input a = input(Input::Kind::joy_axis);
            a.stick = slot;
            a.axis = axis;
            a.value = std::clamp(SDL_JoystickGetAxis(j, axis) / 32767.0, -1.0, 1.0);
            out.inputs.push_back(a);
        }
        break;
    }
    case SDL_JOYDEVICEREMOVED: {
        int s = stick_of(e.jdevice.which);
        if (s < 0) break;
        SDL_JoystickClose(sticks_[s]);
        sticks_[s] = nullptr;
        ids_[s] = -1;
        Input in = input(Input::Kind::joy_disconnect);
        in.stick = s;
        out.inputs.push_back(in);
        break;
    }
    case SDL_JOYAXISMOTION: {
        int s = stick_of(e.jaxis.which);
        if (s < 0 || e.jaxis.axis > 1) break;
        Input in = input(Input::Kind::joy_axis);
        in.stick = s;
        in.axis = e.jaxis.axis;
        in.value = std::clamp(e.jaxis.value / 32767.0, -1.0, 1.0);
        out.inputs.push_back(in);
        break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        int s = stick_of(e.jbutton.which);
        if (s < 0 || e.jbutton.button > 1) break;
        Input in = input(Input::Kind::joy_button);
        in.stick = s;
        in.button = e.jbutton.button;
        in.down = e.type == SDL_JOYBUTTONDOWN;
        out.inputs.push_back(in);
        break;
    }
    case SDL_QUIT:
        out.command = Mapped::Command::close;
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.command = Mapped::Command::close;
        break;
    default:
        break;
    }
    return out;
}

}  // namespace host
