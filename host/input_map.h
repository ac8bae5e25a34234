// Host input to machine input: SDL keys (through the key table), relative
// mouse motion in mickeys, and joysticks on the game port. Every key reaches
// the program, F1 to F12 included; the window's own commands are modifier
// combinations: Alt+Enter full screen, Ctrl+F10 capture or release the
// mouse, Ctrl+F5 screenshot.
#pragma once

#include <SDL.h>

#include <bitset>
#include <vector>

#include "machine/host_input.h"

namespace host {

// What one SDL event means for the machine and the window.
struct Mapped {
    enum class Command { none, screenshot, fullscreen, grab, close };
    std::vector<machine::Input> inputs;
    Command command = Command::none;
};

// Host keys, mouse and joysticks to machine input. Joystick devices are
// opened as they appear; the first two become sticks 1 and 2.
// While the mouse is captured, one host pixel of relative motion is this
// many mickeys (times --mouse-speed), whatever the window's scale.
constexpr double kMickeysPerPixel = 1.0;

// The window's own keys, for --help, the README and the window title.
constexpr const char* kFullscreenKeys = "Alt+Enter";
constexpr const char* kCaptureKeys = "Ctrl+F10";
constexpr const char* kScreenshotKeys = "Ctrl+F5";

class InputMapper {
public:
    explicit InputMapper(double mouse_speed = 1.0) : mickeys_per_pixel_(kMickeysPerPixel * mouse_speed) {}
    ~InputMapper();
    InputMapper(const InputMapper&) = delete;
    InputMapper& operator=(const InputMapper&) = delete;

    Mapped map(const SDL_Event& e);

    // Mouse motion and buttons reach the machine only while captured; a
    // click into the window captures it.
    void set_captured(bool captured);
    bool captured() const { return captured_; }

private:
    int stick_of(SDL_JoystickID id) const;
    Mapped key(const SDL_KeyboardEvent& k);
    double mickeys_per_pixel_;
    double rest_x_ = 0, rest_y_ = 0;  // motion below one mickey, carried on
    bool captured_ = false;
    bool swallow_release_ = false;              // the click that captured the mouse
    std::bitset<SDL_NUM_SCANCODES> swallowed_;  // keys pressed as part of a window command
    SDL_Joystick* sticks_[2] = {nullptr, nullptr};
    SDL_JoystickID ids_[2] = {-1, -1};
};

}  // namespace host
