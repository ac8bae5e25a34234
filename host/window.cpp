#include "window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "png_writer.h"

namespace host {
namespace {

using machine::Input;

constexpr int kBaseWidth = 288, kBaseHeight = 224;
constexpr int kMaxScale = 16;

// Whether a window manager runs on the window's X display (one that
// follows the extended window manager hints). Other displays have a
// compositor that does full screen itself.
bool window_manager_running(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
}

struct SdlError : std::runtime_error {
    explicit SdlError(const std::string& what) : std::runtime_error(what + ": " + SDL_GetError()) {}
};

// The next free "vosk-NNNN.png" in the current directory.
std::string next_shot_name() {
    for (int n = 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "vosk-%04d.png", n);
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) return name;
    }
    return "vosk-9999.png";
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string title(bool captured) {
    if (captured) return std::string("vosk - mouse captured (") + kCaptureKeys + " releases it)";
    return std::string("vosk - ") + kCaptureKeys + " captures the mouse, " + kFullscreenKeys + " full screen, " +
           kScreenshotKeys + " screenshot";
}

class Screen {
public:
    explicit Screen(int scale) {
        window_ = SDL_CreateWindow(title(false).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   kBaseWidth * scale, kBaseHeight * scale, SDL_WINDOW_RESIZABLE);
        if (!window_) throw SdlError("cannot open a window");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            SDL_DestroyWindow(window_);
            throw SdlError("cannot create a renderer");
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    }
    ~Screen() {
        if (texture_) SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    SDL_Window* window() const { return window_; }

    // Full screen on the desktop's mode. Without a window manager nobody
    // resizes the window for it (the picture would be cropped): then the
    // window loses its border and is put over the whole display by hand,
    // and back afterwards.
    void toggle_fullscreen() {
        if (window_manager_running(window_)) {
            const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            return;
        }
        if (!covering_) {
            SDL_Rect b;
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &b) != 0) return;
            SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, b.x, b.y);
            SDL_SetWindowSize(window_, b.w, b.h);
            SDL_RaiseWindow(window_);
        } else {
            SDL_SetWindowBordered(window_, SDL_TRUE);
            SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        }
        covering_ = !covering_;
    }

    void upload(const machine::Frame& f) {
        if (f.width <= 0 || f.height <= 0 || f.pixels.size() != size_t(f.width) * size_t(f.height)) return;
        if (f.width != tex_w_ || f.height != tex_h_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
            tex_w_ = texture_ ? f.width : 0;
            tex_h_ = texture_ ? f.height : 0;
        }
        if (!texture_) return;
        uint32_t palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | uint32_t(dac_to_8bit(f.dac[3 * i])) << 16 |
                         uint32_t(dac_to_8bit(f.dac[3 * i + 1])) << 8 | dac_to_8bit(f.dac[3 * i + 2]);
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
        for (int y = 0; y < f.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
            const uint8_t* src = f.pixels.data() + size_t(y) * size_t(f.width);
            for (int x = 0; x < f.width; ++x) row[x] = palette[src[x]];
        }
        SDL_UnlockTexture(texture_);
    }

    void present() {
        int out_w = 0, out_h = 0;
        if (SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0) return;
        SDL_RenderSetViewport(renderer_, nullptr);
        SDL_RenderClear(renderer_);
        if (texture_) {
            const SDL_Rect dst = picture_rect(tex_w_, tex_h_, out_w, out_h);
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
    SDL_Rect windowed_{};
    bool covering_ = false;  // full screen by hand, without a window manager
};

// Whether the display is a text mode with anything written on its page.
bool text_on_screen(machine::Machine& m) {
    machine::Frame f;
    m.capture(f);
    if (!f.text_mode) return false;
    const uint8_t* cells = m.ptr(0xB8000, 80 * 25 * 2);
    for (int i = 0; i < 80 * 25; ++i)
        if (cells[2 * i] != ' ' && cells[2 * i] != 0) return true;
    return false;
}

}  // namespace

namespace {

bool same_picture(const machine::Frame& a, const machine::Frame& b) {
    return a.width == b.width && a.height == b.height && a.text_mode == b.text_mode && a.pixels == b.pixels &&
           std::memcmp(a.dac, b.dac, sizeof a.dac) == 0;
}

}  // namespace

void Presenter::retrace(machine::Machine& m, uint64_t) {
    m.capture(work_);
    if (have_last_ && same_picture(work_, last_)) return;
    last_ = work_;
    have_last_ = true;
    std::lock_guard lock(mutex_);
    std::swap(work_, shared_);
    fresh_ = true;
    if (!posted_) {
        SDL_Event e{};
        e.type = event_;
        posted_ = SDL_PushEvent(&e) == 1;
    }
}

bool Presenter::take(machine::Frame& out) {
    std::lock_guard lock(mutex_);
    posted_ = false;
    if (!fresh_) return false;
    std::swap(out, shared_);
    fresh_ = false;
    return true;
}

SDL_Rect picture_rect(int w, int h, int out_w, int out_h) {
    if (w <= 0 || h <= 0 || out_w <= 0 || out_h <= 0) return {0, 0, 0, 0};
    int dw, dh;
    const int whole = std::min(out_w / w, out_h / h);
    if (whole >= 1) {
        dw = w * whole;
        dh = h * whole;
    } else {
        // Smaller than the picture: scaled down by the side that binds.
        if (int64_t(out_w) * h <= int64_t(out_h) * w) {
            dw = out_w;
            dh = std::max(1, int(int64_t(out_w) * h / w));
        } else {
            dh = out_h;
            dw = std::max(1, int(int64_t(out_h) * w / h));
        }
    }
    return {(out_w - dw) / 2, (out_h - dh) / 2, dw, dh};
}

int window_scale(int requested, int usable_w, int usable_h, std::string& note) {
    note.clear();
    const int fits = std::clamp(std::min(usable_w / kBaseWidth, usable_h / kBaseHeight), 1, kMaxScale);
    if (requested <= 0) {
        // Four fifths of the display at most, as a window should leave room.
        const int s = std::min(usable_w * 4 / 5 / kBaseWidth, usable_h * 4 / 5 / kBaseHeight);
        return std::clamp(s, 1, fits);
    }
    if (requested <= fits) return requested;
    note = "--scale " + std::to_string(requested) + " does not fit the display (" + std::to_string(usable_w) + "x" +
           std::to_string(usable_h) + "): using " + std::to_string(fits);
    return fits;
}

std::string open_display() {
    // SIGINT, SIGTERM and SIGHUP are the launcher's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const std::string display = env("DISPLAY"), wayland = env("WAYLAND_DISPLAY");
    if (display.empty() && wayland.empty() && env("SDL_VIDEODRIVER").empty())
        return "no display: DISPLAY and WAYLAND_DISPLAY are unset";
    // Only the drivers of the displays named (SDL_VIDEODRIVER still wins):
    // no fallback, and no Wayland library complaining where X11 was meant.
    if (env("SDL_VIDEODRIVER").empty())
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                                wayland.empty()   ? "x11"
                                : display.empty() ? "wayland"
                                                  : "wayland,x11",
                                SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string why = SDL_GetError();
        return "cannot open the display (DISPLAY=" + display + ", WAYLAND_DISPLAY=" + wayland + "): " + why;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if (name.empty() || name == "offscreen" || name == "dummy" || name == "evdev") {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return "cannot open the display (DISPLAY=" + display + ", WAYLAND_DISPLAY=" + wayland +
               "): SDL found only its '" + name + "' video driver, which shows nothing";
    }
    return "";
}

std::string display_name() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "?";
    if (name == "wayland") return "WAYLAND_DISPLAY=" + env("WAYLAND_DISPLAY");
    if (name == "x11") return "DISPLAY=" + env("DISPLAY");
    return name;
}

Outcome run_window(machine::Machine& m, Player& player, Recorder* recorder, const WindowSettings& settings) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Relative motion in window pixels, never divided by a scale.
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        throw SdlError("cannot start SDL");
    struct Quit {
        ~Quit() { SDL_Quit(); }
    } quit;

    const Uint32 events = SDL_RegisterEvents(2);
    if (events == Uint32(-1)) throw SdlError("cannot register events");
    const Uint32 frame_event = events, done_event = events + 1;

    SDL_Rect usable{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    std::string note;
    const int scale = window_scale(settings.scale, usable.w, usable.h, note);
    if (!note.empty()) std::fprintf(stderr, "vosk: %s\n", note.c_str());

    Screen screen(scale);
    if (settings.fullscreen) screen.toggle_fullscreen();
    InputMapper mapper(settings.mouse_speed);
    Presenter presenter(frame_event);
    if (recorder) {
        player.set_next(recorder);
        recorder->set_next(&presenter);
    } else {
        player.set_next(&presenter);
    }
    m.set_frame_listener(&player);

    Outcome outcome;
    std::thread engine([&] {
        outcome = run_program(m, player);
        SDL_Event e{};
        e.type = done_event;
        while (SDL_PushEvent(&e) != 1) SDL_Delay(1);
    });

    machine::Frame shown;
    bool done = false, visible = true, have_picture = false, stale = false;
    auto set_captured = [&](bool captured) {
        if (SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE) != 0) captured = false;
        mapper.set_captured(captured);
        SDL_SetWindowTitle(screen.window(), title(captured).c_str());
    };
    while (!done) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100)) continue;
        bool redraw = false;
        do {
            if (e.type == done_event) {
                done = true;
                continue;
            }
            if (e.type == frame_event) continue;
            if (e.type == SDL_WINDOWEVENT) {
                switch (e.window.event) {
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED: visible = false; break;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    visible = true;
                    redraw = true;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    if (mapper.captured()) set_captured(false);
                    break;
                default: break;
                }
            }
            Mapped mapped = mapper.map(e);
            for (const Input& in : mapped.inputs) m.post_input(in);
            switch (mapped.command) {
            case Mapped::Command::none: break;
            case Mapped::Command::close: m.switch_off(); break;
            case Mapped::Command::fullscreen:
                screen.toggle_fullscreen();
                redraw = true;
                break;
            case Mapped::Command::grab: set_captured(!mapper.captured()); break;
            case Mapped::Command::screenshot: {
                const std::string name = next_shot_name();
                try {
                    if (!have_picture) throw std::runtime_error("nothing has been shown yet");
                    write_png(name, shown);
                    std::fprintf(stderr, "vosk: screenshot %s\n", name.c_str());
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "vosk: screenshot %s: %s\n", name.c_str(), ex.what());
                }
                break;
            }
            }
        } while (SDL_PollEvent(&e));
        if (presenter.take(shown)) {
            have_picture = true;
            stale = true;
        }
        // Nothing is uploaded or presented while the window cannot be seen.
        if (done || !visible) continue;
        if (stale) {
            screen.upload(shown);
            stale = false;
            redraw = true;
        }
        if (redraw) screen.present();
    }
    engine.join();
    if (mapper.captured()) set_captured(false);
    if (settings.hold_report && outcome.end == Outcome::End::exited && text_on_screen(m)) {
        // Keep the program's last words readable: the final screen (its
        // exit report) stays until a key, a click, closing or a signal.
        machine::Frame last;
        m.capture(last);
        screen.upload(last);
        screen.present();
        SDL_SetWindowTitle(screen.window(), "vosk - the program has ended: any key closes the window");
        bool hold = true;
        while (hold && !m.switched_off()) {
            SDL_Event e;
            if (!SDL_WaitEventTimeout(&e, 100)) continue;
            do {
                if ((e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_QUIT ||
                    (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                    hold = false;
                if (e.type == SDL_WINDOWEVENT &&
                    (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                    screen.present();
            } while (SDL_PollEvent(&e));
        }
    }
    m.set_frame_listener(nullptr);
    player.set_next(nullptr);
    if (recorder) recorder->set_next(nullptr);
    return outcome;
}

}  // namespace host
