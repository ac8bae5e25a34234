// The window on a real X display: an Xvfb server of the tests' own, driven
// by xdotool. Skipped where Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "program.h"
#include "window.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";

// An Xvfb on a display number it picks: one for all the tests of this
// file, and those of tests that end one.
class XServer {
public:
    static XServer& get() {
        static XServer x;
        return x;
    }
    bool up() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    XServer() {
        if (access(kXvfb, X_OK) != 0 || access(kXdotool, X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

private:
    pid_t pid_ = -1;
    std::string display_;
};

class Window : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!XServer::get().up()) GTEST_SKIP() << "no Xvfb or xdotool";
        std::ofstream(path("empty.txt")).flush();
    }

    // The environment of a program on `display` (the shared server's by
    // default).
    std::vector<std::string> env(const std::string& display = "") const {
        return {"DISPLAY=" + (display.empty() ? XServer::get().display() : display),
                "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "ASAN_OPTIONS=detect_leaks=0"};
    }

    // Runs xdotool with `args`; its output.
    std::string xdotool(const std::vector<std::string>& args, const std::string& display = "") {
        std::vector<std::string> argv = {kXdotool};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = path("xdotool_out");
        const int pid = start(argv, out, path("xdotool_err"), env(display));
        EXPECT_EQ(wait_for(pid, 20), 0) << read_text(path("xdotool_err"));
        return read_text(out);
    }

    // Waits for vosk's window; its id.
    std::string window_id(const std::string& display = "") {
        std::string id = xdotool({"search", "--sync", "--onlyvisible", "--name", "^vosk"}, display);
        return id.substr(0, id.find('\n'));
    }

    // Waits for vosk's window and gives it the keyboard.
    void focus_window() {
        const std::string id = window_id();
        ASSERT_FALSE(id.empty());
        xdotool({"windowfocus", "--sync", id});
    }

    // Esc held until the program has seen it and ended, however late the
    // machine runs; the process's status.
    int hold_esc_until_exit(int pid) {
        xdotool({"keydown", "Escape"});
        const int status = wait_for(pid, 30);
        xdotool({"keyup", "Escape"});
        return status;
    }

    int start_vosk(std::vector<std::string> args, const std::string& name, const std::string& display = "") {
        std::vector<std::string> argv = {VOSK_BIN, "--window", "--drive-c", drive().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return start(argv, path(name + "_out"), path(name + "_err"), env(display), dir().string());
    }
};

std::string without_lines(const std::string& text, const std::string& what) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line))
        if (line.find(what) == std::string::npos) out += line + "\n";
    return out;
}

// The bounding box of the pixels that are not black: {x0, y0, x1, y1}, or
// all -1 when every pixel is.
struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    void add(int x, int y) {
        if (x0 < 0) {
            x0 = x1 = x;
            y0 = y1 = y;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

Box lit(const Indexed& img) {
    Box b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* rgb = &img.palette[3 * size_t(img.at(x, y))];
            if (rgb[0] | rgb[1] | rgb[2]) b.add(x, y);
        }
    return b;
}

// What a window shows, from xwd's dump of it (32-bit pixels, as on the
// tests' 24-bit server): the size and the box of pixels not black.
struct Shown {
    int width = 0, height = 0;
    Box box;
};

Shown lit(const std::string& xwd_dump) {
    const auto* d = reinterpret_cast<const uint8_t*>(xwd_dump.data());
    auto card = [&](size_t i) {
        return uint32_t(d[4 * i]) << 24 | uint32_t(d[4 * i + 1]) << 16 | uint32_t(d[4 * i + 2]) << 8 | d[4 * i + 3];
    };
    Shown s;
    if (xwd_dump.size() < 100) return s;
    const uint32_t header = card(0), width = card(4), height = card(5), msb_first = card(7), bpp = card(11),
                   line = card(12), rgb = card(14) | card(15) | card(16), colours = card(19);
    const size_t start = header + size_t(colours) * 12;
    if (bpp != 32 || xwd_dump.size() < start + size_t(line) * height) return s;
    s.width = int(width);
    s.height = int(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = d + start + size_t(y) * line + 4 * size_t(x);
            const uint32_t v = msb_first ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                                         : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
            if (v & rgb) s.box.add(int(x), int(y));
        }
    return s;
}

int int09(const json& report) {
    const json& v = report["interrupts"]["0x09"];
    return v["protected"].get<int>() + v["real"].get<int>();
}

// The picture's place in the window: whole multiples centred, smaller
// windows scaled down in proportion.
TEST(WindowGeometry, PictureRectKeepsTheAspect) {
    struct Case {
        int w, h, out_w, out_h;
        SDL_Rect want;
    };
    const Case cases[] = {
        {288, 224, 864, 672, {0, 0, 864, 672}},
        {288, 224, 1280, 1024, {64, 64, 1152, 896}},
        {288, 224, 1000, 700, {68, 14, 864, 672}},
        {288, 224, 200, 224, {0, 34, 200, 155}},  // narrower than the picture
        {288, 224, 288, 100, {80, 0, 128, 100}},  // lower than the picture
        {288, 224, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SDL_Rect r = host::picture_rect(c.w, c.h, c.out_w, c.out_h);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.w << "x" << c.h << " in " << c.out_w << "x" << c.out_h;
    }
}

// The window is handed a retrace's picture only when its pixels or its DAC
// changed since the last one handed over.
TEST(WindowPresenter, HandsOverOnlyWhatChanged) {
    machine::Machine m;
    m.boot();
    machine::Regs r;
    r.eax = 0x13;
    m.int86(0x10, r);
    host::Presenter p;
    machine::Frame got;
    uint64_t frame = 0;
    auto handed = [&] {
        p.retrace(m, ++frame);
        return p.take(got);
    };
    EXPECT_TRUE(handed());
    EXPECT_EQ(got.width, 320);
    EXPECT_FALSE(handed());
    EXPECT_FALSE(handed());
    m.ptr(0xA0000 + 320 * 10 + 5)[0] = 7;  // one pixel
    EXPECT_TRUE(handed());
    EXPECT_EQ(got.pixels[320 * 10 + 5], 7);
    EXPECT_FALSE(handed());
    m.out(0x3C8, 200);  // one DAC colour (it takes effect with its blue)
    m.out(0x3C9, 63);
    m.out(0x3C9, 0);
    m.out(0x3C9, 0);
    EXPECT_TRUE(handed());
    EXPECT_EQ(got.dac[600], 63);
    EXPECT_FALSE(handed());
    r.eax = 0x03;  // a text screen
    m.int86(0x10, r);
    EXPECT_TRUE(handed());
    EXPECT_TRUE(got.text_mode);
    EXPECT_EQ(got.width, 720);
}

// A text screen takes the picture's place at 4:3, whatever the window.
TEST(WindowGeometry, TextScreenIsFourByThreeInThePicturesPlace) {
    struct Case {
        int out_w, out_h;
        SDL_Rect want;
    };
    const Case cases[] = {
        {864, 672, {0, 12, 864, 648}},        // scale 3
        {288, 224, {0, 4, 288, 216}},         // scale 1
        {1280, 1024, {64, 80, 1152, 864}},    // full screen on 1280x1024: the picture's 4x
        {1920, 1080, {384, 108, 1152, 864}},  // full screen on 1920x1080: the picture's 4x too
        {200, 224, {0, 37, 200, 150}},        // narrower than the picture
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SDL_Rect r = host::text_rect(c.out_w, c.out_h);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.out_w << "x" << c.out_h;
        if (r.h > 0) {
            EXPECT_NEAR(double(r.w) / r.h, 4.0 / 3.0, 0.01) << c.out_w << "x" << c.out_h;
        }
    }
}

TEST(WindowRenderer, SoftwareOpenGlIsToldByItsName) {
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer"})
        EXPECT_TRUE(host::software_opengl(name)) << name;
    for (const char* name :
         {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)",
          "NVIDIA GeForce GTX 1060/PCIe/SSE2", ""})
        EXPECT_FALSE(host::software_opengl(name)) << name;
}

TEST(WindowGeometry, ScaleIsCutToTheDisplay) {
    std::string note;
    EXPECT_EQ(host::window_scale(0, 1280, 1024, note), 3);
    EXPECT_EQ(note, "");
    EXPECT_EQ(host::window_scale(4, 1280, 1024, note), 4);
    EXPECT_EQ(note, "");
    EXPECT_EQ(host::window_scale(16, 800, 600, note), 2);
    EXPECT_NE(note.find("--scale 16 does not fit"), std::string::npos) << note;
    EXPECT_EQ(host::window_scale(0, 200, 100, note), 1);
}

// A session with keys the program keeps (F10, F12), the window's
// screenshot key and Esc, recorded and replayed headless: the same
// picture, output and report.
TEST_F(Window, SessionRecordedAndReplayedHeadless) {
    const int pid =
        start_vosk({"--record", path("rec.txt"), "--screenshot", path("w.png"), "--report", path("w.json")}, "win");
    focus_window();
    xdotool({"key", "--delay", "60", "F10", "F12", "ctrl+F5"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(hold_esc_until_exit(pid), 0) << read_text(path("win_err"));

    const std::string rec = read_text(path("rec.txt"));
    for (const char* line : {"key make f10", "key break f10", "key make f12", "key break f12", "key make esc"})
        EXPECT_NE(rec.find(line), std::string::npos) << line << " in\n" << rec;
    // Ctrl+F5 is the window's: Ctrl reaches the program, F5 does not.
    EXPECT_EQ(rec.find("f5"), std::string::npos) << rec;
    EXPECT_NE(rec.find("key make lctrl"), std::string::npos) << rec;
    // Inputs taken between retraces carry their offset.
    std::istringstream lines(rec);
    std::string line;
    int offsets = 0;
    while (std::getline(lines, line))
        offsets += line[0] != '#' && line.substr(0, line.find(' ')).find('+') != std::string::npos;
    EXPECT_GT(offsets, 0) << rec;
    const Indexed shot = read_indexed_png(path("vosk-0001.png"));
    EXPECT_EQ(shot.width, 288);
    EXPECT_EQ(shot.height, 224);

    const int status = spawn({VOSK_BIN, "--headless", "--drive-c", drive().string(), "--script", path("rec.txt"),
                              "--screenshot", path("r.png"), "--report", path("r.json")},
                             path("rep_out"), path("rep_err"));
    ASSERT_EQ(status, 0) << read_text(path("rep_err"));
    EXPECT_EQ(read_text(path("r.png")), read_text(path("w.png")));
    EXPECT_EQ(read_text(path("rep_out")), read_text(path("win_out")));
    const json window = json::parse(read_text(path("w.json"))), replay = json::parse(read_text(path("r.json")));
    EXPECT_EQ(replay, window);

    // F10 reached the program: without it, interrupt 09h comes twice less.
    std::ofstream(path("no_f10.txt")) << without_lines(rec, "f10");
    ASSERT_EQ(spawn({VOSK_BIN, "--headless", "--drive-c", drive().string(), "--script", path("no_f10.txt"), "--report",
                     path("n.json")},
                    path("n_out"), path("n_err")),
              0);
    EXPECT_EQ(int09(window) - int09(json::parse(read_text(path("n.json")))), 2);
}

// The same host motion gives the same mickeys at scale 1 and 3.
TEST_F(Window, MouseMotionIsTheSameAtEveryScale) {
    std::vector<int> totals;
    for (const char* scale : {"1", "3"}) {
        SCOPED_TRACE(scale);
        const std::string rec = path(std::string("mouse") + scale + ".txt");
        const int pid = start_vosk({"--scale", scale, "--record", rec}, std::string("mouse") + scale);
        focus_window();
        xdotool({"key", "ctrl+F10"});
        xdotool({"search", "--sync", "--name", "mouse captured"});
        for (int i = 0; i < 5; ++i) {
            xdotool({"mousemove_relative", "--", "20", "0"});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(hold_esc_until_exit(pid), 0) << read_text(path(std::string("mouse") + scale + "_err"));
        std::istringstream in(read_text(rec));
        std::string line;
        int dx = 0;
        while (std::getline(in, line)) {
            const size_t at = line.find("mouse move ");
            if (at != std::string::npos) dx += std::stoi(line.substr(at + 11));
        }
        totals.push_back(dx);
    }
    EXPECT_EQ(totals[0], 100);
    EXPECT_EQ(totals[1], totals[0]);
}

// A failing start-up in a window a person watches: the exit report stays
// on the text screen until a key is pressed. The window's own commands and
// the modifiers alone leave it there; Ctrl+F5 saves it.
TEST_F(Window, ExitReportStaysUntilAKey) {
    const int pid = start_vosk({"--memory", "0", "--end-screenshot", path("end.png")}, "held");
    focus_window();
    std::string id = xdotool({"search", "--sync", "--name", "has ended"});
    EXPECT_FALSE(id.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the window closed by itself";
    xdotool({"key", "--delay", "100", "ctrl+F5", "shift", "ctrl", "alt+Return", "alt+Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "a window command or a modifier closed the window";
    const Indexed shot = read_indexed_png(path("vosk-0001.png"));
    EXPECT_EQ(shot.width, 720);
    EXPECT_EQ(read_text_screen(shot)[0], "Error: Not enough memory");
    xdotool({"key", "space"});
    ASSERT_EQ(wait_for(pid, 10), 0) << read_text(path("held_err"));
    EXPECT_EQ(read_text_screen(read_indexed_png(path("end.png")))[0], "Error: Not enough memory");
    EXPECT_EQ(read_text(path("held_out")).rfind("Error: Not enough memory\n", 0), 0u);
}

// Losing the display in any way switches the machine off as closing the
// window does: status 3, one line on stderr, and every output written.
TEST_F(Window, LosingTheDisplaySwitchesTheMachineOff) {
    enum class Way { server_killed, connection_dropped, window_destroyed };
    const struct {
        Way way;
        const char* name;
        const char* says;
    } ways[] = {
        {Way::server_killed, "server killed", "the display is gone"},
        {Way::connection_dropped, "connection dropped", "the display is gone"},
        {Way::window_destroyed, "window destroyed", "the window was destroyed"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        XServer own;  // one to kill
        ASSERT_TRUE(own.up());
        for (const char* f : {"lost.json", "lost.txt", "lost.png", "lost_end.png"}) fs::remove(path(f));
        const int pid = start_vosk({"--report", path("lost.json"), "--record", path("lost.txt"), "--screenshot",
                                    path("lost.png"), "--end-screenshot", path("lost_end.png")},
                                   "lost", own.display());
        const std::string id = window_id(own.display());
        ASSERT_FALSE(id.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        switch (w.way) {
        case Way::server_killed: own.kill_now(); break;
        case Way::connection_dropped: xdotool({"windowkill", id}, own.display()); break;
        case Way::window_destroyed: xdotool({"windowclose", id}, own.display()); break;
        }
        ASSERT_EQ(wait_for(pid, 20), 3) << read_text(path("lost_err"));
        const std::string err = read_text(path("lost_err"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(w.says), std::string::npos) << err;
        EXPECT_NE(err.find("switching the machine off"), std::string::npos) << err;
        EXPECT_EQ(json::parse(read_text(path("lost.json")))["end"], "switched_off");
        const std::string rec = read_text(path("lost.txt"));
        EXPECT_NE(rec.find(" off\n"), std::string::npos) << rec;
        EXPECT_EQ(read_indexed_png(path("lost.png")).width, 288);
        EXPECT_EQ(read_indexed_png(path("lost_end.png")).width, 288);
    }

    // On the held exit report the program has ended: its status stands.
    XServer own;
    const int pid = start_vosk({"--memory", "0", "--report", path("held.json")}, "held", own.display());
    ASSERT_FALSE(xdotool({"search", "--sync", "--name", "has ended"}, own.display()).empty());
    own.kill_now();
    ASSERT_EQ(wait_for(pid, 20), 0) << read_text(path("held_err"));
    EXPECT_NE(read_text(path("held_err")).find("the display is gone (the X connection was lost): closing the window"),
              std::string::npos)
        << read_text(path("held_err"));
    EXPECT_EQ(json::parse(read_text(path("held.json")))["end"], "exit");
}

// The text screen in a window of scale 3 (864 x 672) takes the picture's
// place at 4:3: 864 x 648 from row 12, each of its pixels 1.2 wide and 1.62
// high, as it shows on the X server.
TEST_F(Window, TextScreenIsShownAtFourByThree) {
    if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
    const int pid = start_vosk({"--scale", "3", "--memory", "0", "--end-screenshot", path("text.png")}, "text");
    std::string id = xdotool({"search", "--sync", "--name", "has ended"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string dump = path("text.xwd");
    const int xwd =
        start({"/usr/bin/xwd", "-silent", "-id", id, "-out", dump}, path("xwd_out"), path("xwd_err"), env());
    ASSERT_EQ(wait_for(xwd, 20), 0) << read_text(path("xwd_err"));
    kill(pid, SIGTERM);
    ASSERT_EQ(wait_for(pid, 10), 0) << read_text(path("text_err"));

    const Box text = lit(read_indexed_png(path("text.png")));
    ASSERT_GE(text.x0, 0);
    const Shown shown = lit(read_text(dump));
    ASSERT_EQ(shown.width, 864);
    ASSERT_EQ(shown.height, 672);
    // Filtering may light a pixel beside the scaled edge.
    SCOPED_TRACE(testing::Message() << "text " << text.x0 << "," << text.y0 << "-" << text.x1 << "," << text.y1
                                    << ", shown " << shown.box.x0 << "," << shown.box.y0 << "-" << shown.box.x1 << ","
                                    << shown.box.y1);
    EXPECT_NEAR(shown.box.x0, text.x0 * 1.2, 2);
    EXPECT_NEAR(shown.box.x1, (text.x1 + 1) * 1.2 - 1, 2);
    EXPECT_NEAR(shown.box.y0, 12 + text.y0 * 1.62, 2);
    EXPECT_NEAR(shown.box.y1, 12 + (text.y1 + 1) * 1.62 - 1, 2);
}

// SIGTERM and SIGHUP switch the machine off: status 3, the report and the
// screenshot written.
TEST_F(Window, SignalsSwitchTheMachineOff) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const int pid = start_vosk({"--report", path("sig.json"), "--screenshot", path("sig.png")}, "sig");
        focus_window();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, sig);
        ASSERT_EQ(wait_for(pid, 10), 3) << read_text(path("sig_err"));
        EXPECT_EQ(json::parse(read_text(path("sig.json")))["end"], "switched_off");
        EXPECT_GT(read_indexed_png(path("sig.png")).width, 0);
    }
}

// --fullscreen: the window starts over the whole display.
TEST_F(Window, FullscreenStartsOverTheWholeDisplay) {
    const int pid = start_vosk({"--fullscreen", "--script", path("empty.txt")}, "full");
    std::string id = xdotool({"search", "--sync", "--onlyvisible", "--name", "^vosk"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    const std::string display = xdotool({"getdisplaygeometry"});
    std::string size;
    for (int i = 0; i < 100; ++i) {  // until the window has been moved and resized
        std::istringstream shell(xdotool({"getwindowgeometry", "--shell", id}));
        std::string line, w, h;
        while (std::getline(shell, line)) {
            if (line.starts_with("WIDTH=")) w = line.substr(6);
            if (line.starts_with("HEIGHT=")) h = line.substr(7);
        }
        size = w + " " + h + "\n";
        if (size == display) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(size, display);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid, 10), 3) << read_text(path("full_err"));
}

}  // namespace
}  // namespace host_test
