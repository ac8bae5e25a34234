#include "window.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "png_writer.h"

namespace host {
namespace {

using machine::Input;

// Hands the picture over from the program's thread: a copy at every
// retrace under a mutex, and one SDL event to wake the presenting thread
// when none is waiting already.
class Presenter : public machine::FrameListener {
public:
    explicit Presenter(Uint32 event) : event_(event) {}

    void retrace(machine::Machine& m, uint64_t) override {
        m.capture(work_);
        std::lock_guard lock(mutex_);
        std::swap(work_, shared_);
        fresh_ = true;
        if (!posted_) {
            SDL_Event e{};
            e.type = event_;
            posted_ = SDL_PushEvent(&e) == 1;
        }
    }

    // The newest picture, if there is one since the last call.
    bool take(machine::Frame& out) {
        std::lock_guard lock(mutex_);
        posted_ = false;
        if (!fresh_) return false;
        std::swap(out, shared_);
        fresh_ = false;
        return true;
    }

private:
    const Uint32 event_;
    machine::Frame work_;
    std::mutex mutex_;
    machine::Frame shared_;
    bool fresh_ = false;
    bool posted_ = false;
};

struct SdlError : std::runtime_error {
    explicit SdlError(const std::string& what) : std::runtime_error(what + ": " + SDL_GetError()) {}
};

int fitting_scale(int requested) {
    if (requested > 0) return requested;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 2;
    int s = std::min(mode.w * 4 / 5 / 288, mode.h * 4 / 5 / 224);
    return std::clamp(s, 1, 16);
}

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

class Screen {
public:
    explicit Screen(int scale) {
        window_ = SDL_CreateWindow("vosk", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 288 * scale, 224 * scale,
                                   SDL_WINDOW_RESIZABLE);
        if (!window_) throw SdlError("cannot open a window");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            SDL_DestroyWindow(window_);
            throw SdlError("cannot create a renderer");
        }
        SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
        SDL_RenderSetLogicalSize(renderer_, 288, 224);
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

    void show(const machine::Frame& f) {
        if (f.width > 0 && f.height > 0 && (f.width != tex_w_ || f.height != tex_h_)) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, f.width,
                                         f.height);
            tex_w_ = texture_ ? f.width : 0;
            tex_h_ = texture_ ? f.height : 0;
            SDL_RenderSetLogicalSize(renderer_, f.width, f.height);
        }
        if (texture_ && f.width == tex_w_ && f.height == tex_h_) upload(f);
        SDL_RenderClear(renderer_);
        if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

private:
    void upload(const machine::Frame& f) {
        uint32_t palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | uint32_t(dac_to_8bit(f.dac[3 * i])) << 16 |
                         uint32_t(dac_to_8bit(f.dac[3 * i + 1])) << 8 | dac_to_8bit(f.dac[3 * i + 2]);
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
        const bool have = f.pixels.size() == size_t(f.width) * size_t(f.height);
        for (int y = 0; y < f.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
            const uint8_t* src = have ? f.pixels.data() + size_t(y) * size_t(f.width) : nullptr;
            for (int x = 0; x < f.width; ++x) row[x] = src ? palette[src[x]] : 0xFF000000u;
        }
        SDL_UnlockTexture(texture_);
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
};

}  // namespace

Outcome run_window(machine::Machine& m, Player& player, const WindowSettings& settings) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        throw SdlError("cannot start SDL");
    struct Quit {
        ~Quit() { SDL_Quit(); }
    } quit;

    const Uint32 events = SDL_RegisterEvents(2);
    if (events == Uint32(-1)) throw SdlError("cannot register events");
    const Uint32 frame_event = events, done_event = events + 1;

    Screen screen(fitting_scale(settings.scale));
    InputMapper mapper;
    Presenter presenter(frame_event);
    player.set_next(&presenter);
    m.set_frame_listener(&player);

    Outcome outcome;
    std::thread engine([&] {
        outcome = run_program(m, player);
        SDL_Event e{};
        e.type = done_event;
        while (SDL_PushEvent(&e) != 1) SDL_Delay(1);
    });

    machine::Frame shown;
    bool done = false, grabbed = false;
    while (!done) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100)) continue;
        bool redraw = false;
        do {
            if (e.type == done_event) {
                done = true;
                continue;
            }
            if (e.type == frame_event) {
                redraw = true;
                continue;
            }
            if (e.type == SDL_WINDOWEVENT &&
                (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                redraw = true;
            Mapped mapped = mapper.map(e);
            for (const Input& in : mapped.inputs) m.post_input(in);
            switch (mapped.command) {
            case Mapped::Command::none: break;
            case Mapped::Command::close: m.switch_off(); break;
            case Mapped::Command::fullscreen: {
                const bool full = SDL_GetWindowFlags(screen.window()) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                SDL_SetWindowFullscreen(screen.window(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                break;
            }
            case Mapped::Command::grab:
                grabbed = !grabbed;
                SDL_SetRelativeMouseMode(grabbed ? SDL_TRUE : SDL_FALSE);
                break;
            case Mapped::Command::screenshot: {
                const std::string name = next_shot_name();
                try {
                    write_png(name, shown);
                    std::fprintf(stderr, "vosk: screenshot %s\n", name.c_str());
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "vosk: screenshot: %s\n", ex.what());
                }
                break;
            }
            }
        } while (SDL_PollEvent(&e));
        presenter.take(shown);
        if (redraw && !done) screen.show(shown);
    }
    engine.join();
    m.set_frame_listener(nullptr);
    player.set_next(nullptr);
    return outcome;
}

}  // namespace host
