#include "window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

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

// The X display and window behind an SDL window; none on other displays.
std::pair<Display*, unsigned long> x_window_of(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {nullptr, 0};
    return {info.info.x11.display, info.info.x11.window};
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

std::string held_title() {
    return std::string("vosk - the program has ended: a key or a click closes the window (") + kScreenshotKeys +
           " screenshot, " + kFullscreenKeys + " full screen)";
}

// What GL_RENDERER names for the OpenGL context current on this thread, or
// "" when there is none.
std::string gl_renderer() {
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;
    const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get ? get(kGlRenderer) : nullptr;
    return name ? reinterpret_cast<const char*>(name) : "";
}

// Where SDL's renderer would draw through a software OpenGL, SDL's own
// software path draws the same picture for a fraction of the work: the
// frame goes to the window as an image, with no rasteriser between. Asked
// of a hidden window before the real one is made, as the choice holds for
// the window's life. The user's SDL_RENDER_DRIVER or
// SDL_FRAMEBUFFER_ACCELERATION wins.
void choose_software_path_without_gpu() {
    if (!env("SDL_RENDER_DRIVER").empty() || !env("SDL_FRAMEBUFFER_ACCELERATION").empty()) return;
    SDL_Window* probe = SDL_CreateWindow("vosk", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (!probe) return;
    bool software = false;
    if (SDL_Renderer* r = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(r, &info) == 0 && info.name && std::strncmp(info.name, "opengl", 6) == 0)
            software = software_opengl(gl_renderer());
        SDL_DestroyRenderer(r);
    }
    SDL_DestroyWindow(probe);
    if (!software) return;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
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
        // A text screen is stretched to 4:3 by factors that are no whole
        // numbers: filtered, so that no glyph's rows or columns come out
        // doubled and others not.
        text_ = f.text_mode;
        SDL_SetTextureScaleMode(texture_, text_ ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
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
            const SDL_Rect dst = text_ ? text_rect(out_w, out_h) : picture_rect(tex_w_, tex_h_, out_w, out_h);
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
    bool text_ = false;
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

bool same_picture(const machine::Frame& a, const machine::Frame& b) {
    return a.width == b.width && a.height == b.height && a.text_mode == b.text_mode && a.pixels == b.pixels &&
           std::memcmp(a.dac, b.dac, sizeof a.dac) == 0;
}

bool is_modifier(SDL_Scancode key) { return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI; }

// How long the window's thread waits for events at most: a picture handed
// over is presented within a frame (the program's thread never wakes it
// through SDL, which could reach the X server from that thread).
constexpr Uint32 kFrameWaitMs = 16, kIdleWaitMs = 100;

// One window session: the window and its events on a thread of their own,
// the program on the caller's. Losing the display cannot end the caller's
// work: Xlib's handler for a lost connection must not return into Xlib, so
// the window's thread stops there for good, the machine is switched off and
// the caller goes on to write the outputs as after a close.
class WindowRun {
public:
    WindowRun(machine::Machine& m, Player& player, Recorder* recorder, const WindowSettings& settings);
    ~WindowRun();
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    Outcome run();

    // Xlib's handlers, on the window's thread.
    [[noreturn]] void display_lost();
    void window_destroyed();
    bool destroyed() const { return destroyed_; }
    bool owns(unsigned long x_window) const { return x_window != 0 && x_window == x_window_; }
    bool on_window_thread() const { return std::this_thread::get_id() == window_thread_id_.load(); }

private:
    enum class State { opening, open, failed, closed, lost };

    void window_thread();
    void open();
    void close();
    void present_until_the_program_ends();
    void hold_report();
    bool handle(const SDL_Event& e);
    void command(Mapped::Command c);
    void save_screenshot();
    void set_captured(bool captured);
    void set_state(State s);
    bool program_done();
    void lost(const char* what);

    machine::Machine& m_;
    Player& player_;
    Recorder* recorder_;
    const WindowSettings settings_;
    Presenter presenter_;
    std::atomic<std::thread::id> window_thread_id_{};

    // The window's thread's own.
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<InputMapper> mapper_;
    machine::Frame shown_;
    bool visible_ = true, have_picture_ = false, stale_ = false;
    Display* x_display_ = nullptr;
    unsigned long x_window_ = 0;
    std::atomic<bool> destroyed_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::opening;
    std::string error_;
    bool program_done_ = false;
    Outcome outcome_;
};

// Xlib's handlers carry no pointer of their own: the window being run, and
// the error handler there was before, are found here.
struct XWatch {
    std::atomic<WindowRun*> run{nullptr};
    XErrorHandler previous = nullptr;
};
XWatch x_watch;

int on_x_io_error(Display*) {
    WindowRun* run = x_watch.run.load();
    if (run && run->on_window_thread()) run->display_lost();
    static const char kNote[] = "vosk: the X connection was lost\n";
    (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    _exit(kStatusBadUsage);
}

// An error about the window (what a window destroyed from outside earns
// every later request) ends the session; once it is destroyed every error
// is one of its consequences. Others go to the handler there was before.
int on_x_error(Display* d, XErrorEvent* e) {
    WindowRun* run = x_watch.run.load();
    if (run && (run->destroyed() ||
                ((e->error_code == BadWindow || e->error_code == BadDrawable) && run->owns(e->resourceid)))) {
        run->window_destroyed();
        return 0;
    }
    return x_watch.previous ? x_watch.previous(d, e) : 0;
}

}  // namespace

WindowRun::WindowRun(machine::Machine& m, Player& player, Recorder* recorder, const WindowSettings& settings)
    : m_(m), player_(player), recorder_(recorder), settings_(settings) {
    if (recorder_) {
        player_.set_next(recorder_);
        recorder_->set_next(&presenter_);
    } else {
        player_.set_next(&presenter_);
    }
    m_.set_frame_listener(&player_);
}

WindowRun::~WindowRun() {
    m_.set_frame_listener(nullptr);
    player_.set_next(nullptr);
    if (recorder_) recorder_->set_next(nullptr);
}

Outcome WindowRun::run() {
    std::thread window([this] {
        window_thread_id_.store(std::this_thread::get_id());
        window_thread();
    });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::opening; });
        if (state_ == State::failed) {
            lock.unlock();
            window.join();
            throw std::runtime_error(error_);
        }
    }
    const Outcome outcome = run_program(m_, player_);
    bool lost = false;
    {
        std::unique_lock lock(mutex_);
        outcome_ = outcome;
        program_done_ = true;
        changed_.wait(lock, [&] { return state_ == State::closed || state_ == State::lost; });
        lost = state_ == State::lost;
    }
    if (lost) {
        // The window's thread stays in Xlib's handler, holding the display,
        // until the process ends: what it had is left to the end too.
        window.detach();
        x_watch.run.store(nullptr);
        (void)screen_.release();
        (void)mapper_.release();
        // The libraries' own ends (OpenGL's among them) would wait for
        // that display: the process ends with the status main() gives,
        // its streams flushed, before them.
        on_exit(
            [](int status, void*) {
                std::fflush(nullptr);
                _exit(status);
            },
            nullptr);
    } else {
        window.join();
    }
    return outcome;
}

void WindowRun::window_thread() {
    try {
        open();
    } catch (const std::exception& e) {
        close();
        error_ = e.what();
        set_state(State::failed);
        return;
    }
    set_state(State::open);
    present_until_the_program_ends();
    hold_report();
    close();
    set_state(State::closed);
}

void WindowRun::open() {
    x_watch.run.store(this);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Relative motion in window pixels, never divided by a scale.
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        throw SdlError("cannot start SDL");
    SDL_Rect usable{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    std::string note;
    const int scale = window_scale(settings_.scale, usable.w, usable.h, note);
    if (!note.empty()) std::fprintf(stderr, "vosk: %s\n", note.c_str());
    choose_software_path_without_gpu();
    screen_ = std::make_unique<Screen>(scale);
    mapper_ = std::make_unique<InputMapper>(settings_.mouse_speed);
    if (settings_.fullscreen) screen_->toggle_fullscreen();
    std::tie(x_display_, x_window_) = x_window_of(screen_->window());
    // The window's destruction comes as an event too.
    if (x_window_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

// Everything SDL has, the display included: done on this thread, as a
// display lost meanwhile stops it here rather than in the caller's.
void WindowRun::close() {
    if (mapper_ && mapper_->captured()) set_captured(false);
    mapper_.reset();
    screen_.reset();
    // The errors a destroyed window earned come in while it is known.
    if (x_display_) XSync(x_display_, False);
    SDL_Quit();
    x_watch.run.store(nullptr);
}

void WindowRun::set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    changed_.notify_all();
}

bool WindowRun::program_done() {
    std::lock_guard lock(mutex_);
    return program_done_;
}

void WindowRun::lost(const char* what) {
    std::fprintf(stderr, "vosk: %s: %s\n", what, program_done() ? "closing the window" : "switching the machine off");
    m_.switch_off();
}

void WindowRun::display_lost() {
    lost("the display is gone (the X connection was lost)");
    set_state(State::lost);
    for (;;) ::pause();
}

void WindowRun::window_destroyed() {
    if (destroyed_.exchange(true)) return;
    lost("the window was destroyed");
}

void WindowRun::present_until_the_program_ends() {
    while (!program_done()) {
        SDL_Event e;
        bool redraw = false;
        if (SDL_WaitEventTimeout(&e, visible_ ? kFrameWaitMs : kIdleWaitMs)) {
            do {
                redraw |= handle(e);
            } while (SDL_PollEvent(&e));
        }
        if (presenter_.take(shown_)) {
            have_picture_ = true;
            stale_ = true;
        }
        // Nothing is uploaded or presented while the window cannot be seen.
        if (destroyed_ || !visible_) continue;
        if (stale_) {
            screen_->upload(shown_);
            stale_ = false;
            redraw = true;
        }
        if (redraw) screen_->present();
    }
}

// One event while the program runs; whether the window needs drawing.
bool WindowRun::handle(const SDL_Event& e) {
    if (e.type == SDL_SYSWMEVENT) {
        const XEvent& x = e.syswm.msg->msg.x11.event;
        if (x.type == DestroyNotify && owns(x.xdestroywindow.window)) window_destroyed();
        return false;
    }
    bool redraw = false;
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: visible_ = false; break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            visible_ = true;
            redraw = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (mapper_->captured()) set_captured(false);
            break;
        default: break;
        }
    }
    const Mapped mapped = mapper_->map(e);
    for (const Input& in : mapped.inputs) m_.post_input(in);
    command(mapped.command);
    return redraw || mapped.command == Mapped::Command::fullscreen;
}

void WindowRun::command(Mapped::Command c) {
    switch (c) {
    case Mapped::Command::none: break;
    case Mapped::Command::close: m_.switch_off(); break;
    case Mapped::Command::fullscreen: screen_->toggle_fullscreen(); break;
    case Mapped::Command::grab: set_captured(!mapper_->captured()); break;
    case Mapped::Command::screenshot: save_screenshot(); break;
    }
}

void WindowRun::save_screenshot() {
    const std::string name = next_shot_name();
    try {
        if (!have_picture_) throw std::runtime_error("nothing has been shown yet");
        write_png(name, shown_);
        std::fprintf(stderr, "vosk: screenshot %s\n", name.c_str());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "vosk: screenshot %s: %s\n", name.c_str(), ex.what());
    }
}

void WindowRun::set_captured(bool captured) {
    if (SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE) != 0) captured = false;
    mapper_->set_captured(captured);
    SDL_SetWindowTitle(screen_->window(), title(captured).c_str());
}

// Keeps the program's last words readable: its final screen (the exit
// report) stays until a key that is no modifier and no window command, a
// click, closing the window or a signal. The window's commands still work.
void WindowRun::hold_report() {
    bool exited = false;
    {
        std::lock_guard lock(mutex_);
        exited = outcome_.end == Outcome::End::exited;
    }
    if (destroyed_ || !settings_.hold_report || !exited || !text_on_screen(m_)) return;
    if (mapper_->captured()) set_captured(false);
    m_.capture(shown_);
    have_picture_ = true;
    screen_->upload(shown_);
    screen_->present();
    SDL_SetWindowTitle(screen_->window(), held_title().c_str());
    bool hold = true;
    while (hold && !m_.switched_off() && !destroyed_) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, kIdleWaitMs)) continue;
        bool redraw = false;
        do {
            if (e.type == SDL_MOUSEBUTTONDOWN) {
                hold = false;
                continue;
            }
            if (e.type == SDL_SYSWMEVENT) {
                handle(e);
                continue;
            }
            if (e.type == SDL_WINDOWEVENT &&
                (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                redraw = true;
            const Mapped mapped = mapper_->map(e);  // its inputs go nowhere: the program has ended
            switch (mapped.command) {
            case Mapped::Command::close: hold = false; break;
            case Mapped::Command::grab: break;
            case Mapped::Command::none:
                if (e.type == SDL_KEYDOWN && !e.key.repeat && !is_modifier(e.key.keysym.scancode)) hold = false;
                break;
            default:
                command(mapped.command);
                redraw = true;
                break;
            }
        } while (SDL_PollEvent(&e));
        if (hold && redraw && !destroyed_) screen_->present();
    }
}

void Presenter::retrace(machine::Machine& m, uint64_t) {
    m.capture(work_);
    if (have_last_ && same_picture(work_, last_)) return;
    last_ = work_;
    have_last_ = true;
    std::lock_guard lock(mutex_);
    std::swap(work_, shared_);
    fresh_ = true;
}

bool Presenter::take(machine::Frame& out) {
    std::lock_guard lock(mutex_);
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
    // Xlib's handlers go in before SDL's: SDL hands the errors it does not
    // take to the handler it found, and puts that one back when it ends.
    x_watch.previous = XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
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
    WindowRun run(m, player, recorder, settings);
    return run.run();
}

SDL_Rect text_rect(int out_w, int out_h) {
    const SDL_Rect p = picture_rect(kBaseWidth, kBaseHeight, out_w, out_h);
    int w = p.w, h = p.h;
    if (int64_t(w) * 3 <= int64_t(h) * 4) h = std::max(1, w * 3 / 4);
    else w = std::max(1, h * 4 / 3);
    if (p.w == 0 || p.h == 0) w = h = 0;
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

bool software_opengl(std::string_view renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

}  // namespace host
