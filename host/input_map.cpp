#include "input_map.h"

#include <algorithm>
#include <cmath>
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

void InputMapper::set_captured(bool captured) {
    captured_ = captured;
    rest_x_ = rest_y_ = 0;
}

Mapped InputMapper::key(const SDL_KeyboardEvent& k) {
    Mapped out;
    const bool down = k.type == SDL_KEYDOWN;
    const SDL_Scancode sc = k.keysym.scancode;
    if (sc < 0 || sc >= SDL_NUM_SCANCODES) return out;
    // A key that completed a window command stays the window's until released.
    if (swallowed_[size_t(sc)]) {
        if (!down) swallowed_[size_t(sc)] = false;
        return out;
    }
    const Uint16 mod = k.keysym.mod;
    const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
    if (down) {
        Mapped::Command c = Mapped::Command::none;
        if (alt && !ctrl && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)) c = Mapped::Command::fullscreen;
        if (ctrl && !alt && sc == SDL_SCANCODE_F10) c = Mapped::Command::grab;
        if (ctrl && !alt && sc == SDL_SCANCODE_F5) c = Mapped::Command::screenshot;
        if (c != Mapped::Command::none) {
            swallowed_[size_t(sc)] = true;
            if (!k.repeat) out.command = c;
            return out;
        }
    }
    // Pause with Ctrl held is Ctrl+Break, as on a PC keyboard.
    std::optional<Key> key = sc == SDL_SCANCODE_PAUSE && ctrl ? find_key("ctrlbreak") : key_from_sdl(sc);
    if (!key) return out;
    // A held key repeats as repeated make codes, at the host's rate.
    Input in = input(down ? Input::Kind::key_down : Input::Kind::key_up);
    in.bytes = down ? make_bytes(*key) : break_bytes(*key);
    if (!in.bytes.empty()) out.inputs.push_back(std::move(in));
    return out;
}

Mapped InputMapper::map(const SDL_Event& e) {
    Mapped out;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return key(e.key);
    case SDL_MOUSEMOTION: {
        if (!captured_) break;
        // Host pixels to mickeys at a fixed rate; fractions carry over.
        const double x = e.motion.xrel * mickeys_per_pixel_ + rest_x_;
        const double y = e.motion.yrel * mickeys_per_pixel_ + rest_y_;
        // A motion beyond what an input script can say (16 bits a step) is
        // cut there, so that a recording of it replays; fractions carry over.
        const double whole_x = std::trunc(x), whole_y = std::trunc(y);
        rest_x_ = x - whole_x;
        rest_y_ = y - whole_y;
        const int dx = int(std::clamp(whole_x, -32768.0, 32767.0)), dy = int(std::clamp(whole_y, -32768.0, 32767.0));
        if (dx || dy) {
            Input in = input(Input::Kind::mouse_move);
            in.dx = dx;
            in.dy = dy;
            out.inputs.push_back(in);
        }
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (!captured_) {
            if (down && e.button.button == SDL_BUTTON_LEFT) {
                out.command = Mapped::Command::grab;
                swallow_release_ = true;
            }
            break;
        }
        if (!down && swallow_release_ && e.button.button == SDL_BUTTON_LEFT) {
            swallow_release_ = false;
            break;
        }
        int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                : e.button.button == SDL_BUTTON_RIGHT  ? 1
                : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                       : -1;
        if (b < 0) break;
        Input in = input(Input::Kind::mouse_button);
        in.button = b;
        in.down = down;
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
    case SDL_QUIT: out.command = Mapped::Command::close; break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.command = Mapped::Command::close;
        break;
    default: break;
    }
    return out;
}

}  // namespace host
