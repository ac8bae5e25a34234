// The SDL2 front end: the window and its events run on a thread of their
// own, the program on the caller's. The window presents the picture handed
// over at a retrace when it differs from the one shown (288 x 224 scaled by
// a whole number, square pixels, nearest scaling; a smaller window scales
// it down, letterboxed; a text screen at 4:3 in the picture's place),
// nothing while the window is hidden, and turns host keys, mouse motion and
// joysticks into machine input. Losing the display (the X server gone, the
// connection dropped, the window destroyed from outside) switches the
// machine off, as closing the window does.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "input_map.h"
#include "machine/machine.h"
#include "report.h"
#include "session.h"

namespace host {

// Hands the picture over from the program's thread: at a retrace whose
// picture or DAC differs from the last one handed over, a copy under a
// mutex, taken by the window's thread when it next looks (within a frame).
// A picture that stands still costs a compare a frame.
class Presenter : public machine::FrameListener {
public:
    void retrace(machine::Machine& m, uint64_t frame) override;
    // The newest picture, if there is one since the last call.
    bool take(machine::Frame& out);

private:
    machine::Frame work_, last_;
    bool have_last_ = false;
    std::mutex mutex_;
    machine::Frame shared_;
    bool fresh_ = false;
};

struct WindowSettings {
    int scale = 0;             // 0: the largest whole number that fits the display, less a margin
    double mouse_speed = 1.0;  // mickeys per host pixel, times kMickeysPerPixel
    // When the program ends with text on a text screen (its exit report),
    // keep the window until a key (not a modifier, not one of the window's
    // commands, which still work), a click or closing it.
    bool hold_report = false;
    bool fullscreen = false;  // start in full screen (Alt+Enter still toggles it)
};

// Starts SDL's video on a real display: never on the offscreen or dummy
// driver SDL falls back to. Returns "" on success, else why not, naming
// DISPLAY or WAYLAND_DISPLAY. Every later SDL_Init needs no more.
std::string open_display();
// The display open_display() opened, for the launcher's line on stderr.
std::string display_name();

// Opens the window, runs the program on the calling thread and presents
// until it ends (closing the window or losing the display switches the
// machine off; a display lost is said in one line on stderr). `recorder`,
// when given, sits between the player and the presenter. Throws
// std::runtime_error when no window can be opened (before the program
// starts). Needs open_display().
Outcome run_window(machine::Machine& m, Player& player, Recorder* recorder, const WindowSettings& settings);

// Where a picture of w x h goes in an output of out_w x out_h: the largest
// whole multiple that fits, centred; below 1x scaled down keeping its
// aspect, letterboxed.
SDL_Rect picture_rect(int w, int h, int out_w, int out_h);

// Where a text screen goes in an output of out_w x out_h: the largest 4:3
// rectangle inside the place picture_rect() gives the 288 x 224 picture,
// centred, so that it is as large as the picture at every scale.
SDL_Rect text_rect(int out_w, int out_h);

// Whether an OpenGL renderer's name (GL_RENDERER) is a software
// rasteriser, where SDL's software path costs a fraction of the work.
bool software_opengl(std::string_view renderer);

// The scale of the window: `requested` (0 for the default) cut to the
// largest that fits `usable` (the display less its panels); `note` says why
// when it was cut.
int window_scale(int requested, int usable_w, int usable_h, std::string& note);

}  // namespace host
