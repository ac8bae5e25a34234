// Whole-program runs: vosk headless on a drive C: of each test's own, with
// input scripts, checked through the exit report on stdout, the JSON report
// and the screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <signal.h>

#include "program.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Esc shortly after start-up: with no stick connected the calibration
// screen ends at once, so this ends the test picture.
constexpr const char* kEscAt60 = "60 key tap esc\n";

// The first chunk of the heap (1 MB + its 16 bytes of bookkeeping): the
// saved video state, 15 blocks of 64 bytes; the back buffer follows it.
const std::string kStateChunk = "\tSize:\t960\tAddr: 1048592\n";
const std::string kBackChunk = "\tSize:\t65536\tAddr: 1049568\n";

// The machine as it was at boot after the program's exit: every vector
// back, the timer at the count the exit sets, text mode 3 with its
// registers and DAC, no file open, the heap empty.
void expect_restored(const VoskRun& r) {
    ASSERT_TRUE(r.report.is_object()) << r.err;
    EXPECT_EQ(r.report["end"], "exit");
    EXPECT_EQ(r.report["exit_status"], 0);
    EXPECT_EQ(r.report["switched_off"], false);
    EXPECT_EQ(r.report["vectors_changed"], json::array());
    EXPECT_EQ(r.report["pit"], (json{{"mode", 3}, {"count", 65535}}));
    EXPECT_EQ(r.report["video_mode"], 3);
    EXPECT_EQ(r.report["video_state_as_boot"], true);
    EXPECT_EQ(r.report["open_handles"], json::array());
    EXPECT_EQ(r.report["heap_in_use"], 0);
}

int interrupts(const VoskRun& r, const char* vector) {
    const json& v = r.report["interrupts"];
    if (!v.contains(vector)) return 0;
    return v[vector]["protected"].get<int>() + v[vector]["real"].get<int>();
}

// Checks the final frame of a run that reached the test picture.
void expect_final_frame(const Indexed& img) {
    ASSERT_EQ(img.width, 288);
    ASSERT_EQ(img.height, 224);
    // The quadrilateral, in its columns and rows.
    EXPECT_EQ(img.count(20), 3728);
    EXPECT_EQ(img.count(100), 5233);
    EXPECT_EQ(img.count(20, 20, 41, 179, 155), 3728);
    EXPECT_EQ(img.count(100, 20, 41, 179, 155), 5233);
    // The picture in the top-right corner; its two pixels under the
    // quadrilateral show colour 100.
    int mismatches = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool covered = x == 0 && (y == 126 || y == 127);
            mismatches += img.at(160 + x, y) != (covered ? 100 : texel(x, y));
        }
    EXPECT_EQ(mismatches, 0);
    // Everything else is the cleared back buffer.
    EXPECT_EQ(img.count(0), 288 * 224 - 3728 - 5233 - (128 * 128 - 2));
}

class Launcher : public ProgramTest {};

TEST_F(Launcher, NormalRunShowsThePictureAndTheQuadrilateral) {
    const std::string shot = path("final.png");
    VoskRun r = run(kEscAt60, {"--screenshot", shot});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // getout(0) prints nothing: the picture was closed
    EXPECT_EQ(r.err, "");
    expect_restored(r);
    // The handlers took their interrupts; their blocks in conventional
    // memory are never given back.
    EXPECT_GT(r.report["interrupts"]["0x08"]["protected"], 0);
    EXPECT_GT(r.report["interrupts"]["0x09"]["protected"], 0);
    EXPECT_GT(r.report["conventional_in_use"], 0);

    Indexed img = read_indexed_png(shot);
    expect_final_frame(img);
    // The palette of that frame is the program's, faded in.
    auto colour = [&](int i) { return std::vector<uint8_t>(&img.palette[3 * i], &img.palette[3 * i + 3]); };
    auto widened = [](int r, int g, int b) {
        auto w = [](int v) { return uint8_t((v << 2) | (v >> 4)); };
        return std::vector<uint8_t>{w(r), w(g), w(b)};
    };
    EXPECT_EQ(colour(0), widened(1, 0, 1));
    EXPECT_EQ(colour(1), widened(63, 63, 63));
    EXPECT_EQ(colour(20), widened(11, 9, 4));
    EXPECT_EQ(colour(100), widened(28, 26, 36));
}

// Start-up in its order: Ctrl-Break, critical error, keyboard and timer
// take their real-mode blocks from conventional memory one after another.
TEST_F(Launcher, HandlersAreInstalledInOrderWhileTheProgramRuns) {
    VoskRun r = run("", {"--frames", "100"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(r.report.is_object());
    EXPECT_EQ(r.report["switched_off"], true);
    EXPECT_EQ(r.report["frames"], 100);
    std::map<std::string, std::string> pm, rm;
    for (const json& v : r.report["vectors_changed"]) (v["table"] == "protected" ? pm : rm)[v["vector"]] = v["now"];
    const std::set<std::string> hooked = {"0x08", "0x09", "0x23", "0x24"};
    EXPECT_EQ(pm.size(), 4u);
    EXPECT_EQ(rm.size(), 4u);
    for (const std::string& v : hooked) {
        EXPECT_TRUE(pm.count(v)) << v;
        EXPECT_TRUE(rm.count(v)) << v;
    }
    // "SSSS:OOOO", segments ascending in the order of installation.
    EXPECT_LT(rm["0x23"], rm["0x24"]);
    EXPECT_LT(rm["0x24"], rm["0x09"]);
    EXPECT_LT(rm["0x09"], rm["0x08"]);
    // The timer runs at the frame rate; the heap holds the state buffer,
    // the back buffer and the picture.
    EXPECT_NE(r.report["pit"]["count"], 65535);
    EXPECT_EQ(r.report["video_mode"], 0x13);
    EXPECT_EQ(r.report["heap_in_use"], 960 + 65536 + 16384 + 3 * 16);
}

// The heap a byte short of each request in turn: the state buffer, the
// back buffer, the picture. SIZE bytes hold chunks and 16 bytes of
// bookkeeping each.
TEST_F(Launcher, ShortHeapAtEachRequest) {
    const std::string closing = "Closing file datas\\testmap.bpp\n";
    const std::string at_state =
        "Error: Not enough memory\nTried to allocate 960 bytes\n0 other memory chunks allocated:-\n\n";
    const std::string at_back =
        "Error: Not enough memory\nTried to allocate 65536 bytes\n1 other memory chunk allocated:-\n" + kStateChunk +
        "\n";
    const std::string at_picture =
        "Error: Not enough memory\nTried to allocate 16384 bytes\n2 other memory chunks allocated:-\n" + kStateChunk +
        kBackChunk + "\n" + closing;
    const struct {
        uint32_t memory;
        std::string out;
    } cases[] = {
        {0, at_state},       {975, at_state},     {976, at_back}, {66527, at_back},
        {66528, at_picture}, {82927, at_picture}, {82928, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--memory " + std::to_string(c.memory));
        VoskRun r = run(kEscAt60, {"--memory", std::to_string(c.memory)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        expect_restored(r);
    }
}

// Short conventional memory at each handler in turn: each run reports the
// size it tried and has taken the blocks before it; the next run gives
// exactly that much more, until all four handlers fit.
TEST_F(Launcher, ShortConventionalMemoryAtEachHandler) {
    uint32_t conventional = 0;
    for (int handler = 0; handler < 4; ++handler) {
        SCOPED_TRACE("handler " + std::to_string(handler) + ", --conventional " + std::to_string(conventional));
        VoskRun r = run(kEscAt60, {"--conventional", std::to_string(conventional)});
        EXPECT_EQ(r.status, 0);
        unsigned ask = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "Error: Not enough Base mem\nTried to allocate %u bytes\n", &ask), 1)
            << r.out;
        EXPECT_EQ(r.out, "Error: Not enough Base mem\nTried to allocate " + std::to_string(ask) +
                             " bytes\n1 other memory chunk allocated:-\n" + kStateChunk + "\n");
        EXPECT_EQ(r.report["conventional_in_use"], conventional);
        // Nothing is left hooked, whichever handler failed.
        expect_restored(r);
        conventional += ask;
    }
    VoskRun r = run(kEscAt60, {"--conventional", std::to_string(conventional)});
    EXPECT_EQ(r.out, "");
    expect_restored(r);
    EXPECT_EQ(r.report["conventional_in_use"], conventional);
}

TEST_F(Launcher, NoMouseDriverEndsBeforeAnyHandler) {
    for (const char* mouse : {"--no-mouse", "--mouse=iret"}) {
        SCOPED_TRACE(mouse);
        VoskRun r = run(kEscAt60, {mouse});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Error: No mouse driver installed\n\n");
        expect_restored(r);
        EXPECT_EQ(r.report["conventional_in_use"], 0);
        EXPECT_EQ(interrupts(r, "0x09"), 0);
    }
}

TEST_F(Launcher, MissingPicture) {
    fs::remove(drive() / "datas" / "testmap.bpp");
    VoskRun r = run(kEscAt60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error: Bad file open\nDOS error: No such file or directory\n\tFile: datas\\testmap.bpp\n\n");
    expect_restored(r);
}

// The program's first file gets handle 32 when the parent holds handles 5
// to 31 (on DOS's null device NUL).
TEST_F(Launcher, HandleThirtyTwo) {
    VoskRun r = run(kEscAt60, {"--handles-used", "27"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error: Too many files open, MAX_FILES needs to be increased\n\tFiles:-\n\n");
    expect_restored(r);

    VoskRun fits = run(kEscAt60, {"--handles-used", "26"});
    EXPECT_EQ(fits.out, "");
    expect_restored(fits);
}

// A file whose recorded length is more than it holds: a sysfs attribute
// claims a page and gives a few bytes.
TEST_F(Launcher, ShortRead) {
    const fs::path attribute = "/sys/devices/system/cpu/online";
    if (!fs::exists(attribute)) GTEST_SKIP() << attribute << " is not there";
    fs::remove(drive() / "datas" / "testmap.bpp");
    fs::create_symlink(attribute, drive() / "datas" / "testmap.bpp");
    VoskRun r = run(kEscAt60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error: Miscellaneous I/O\n\tFile: datas\\testmap.bpp\n\nClosing file datas\\testmap.bpp\n");
    expect_restored(r);
}

// Not ready: "Please insert disk" on the screen, no question, and the read
// tried again from the same position until it goes through.
TEST_F(Launcher, DriveNotReadyIsRetriedUntilItAnswers) {
    const std::string during = path("during.png"), shot = path("final.png");
    VoskRun r = run("20 screenshot " + during + "\n600 key tap esc\n",
                    {"--fault", "read:TESTMAP.BPP:2:3", "--screenshot", shot});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_restored(r);
    EXPECT_EQ(interrupts(r, "0x24"), 3);
    expect_final_frame(read_indexed_png(shot));
    // The message on the screen, in the text colour on its text row 108.
    Indexed msg = read_indexed_png(during);
    EXPECT_GT(msg.count(1), 0);
    EXPECT_EQ(msg.count(1), msg.count(1, 0, 108, 287, 115));
}

// The critical error raised in either processor mode reaches that mode's
// handler, and the retry goes through the same way.
TEST_F(Launcher, CriticalErrorInEitherModeReachesThatModesHandler) {
    for (const char* mode : {"real", "protected"}) {
        SCOPED_TRACE(mode);
        const std::string shot = path(std::string(mode) + ".png");
        VoskRun r =
            run("600 key tap esc\n", {"--fault", std::string("read:TESTMAP.BPP:2:2:") + mode, "--screenshot", shot});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        expect_restored(r);
        ASSERT_TRUE(r.report["interrupts"].contains("0x24"));
        EXPECT_EQ(r.report["interrupts"]["0x24"][mode], 2);
        EXPECT_EQ(interrupts(r, "0x24"), 2);
        expect_final_frame(read_indexed_png(shot));
    }
}

// Write-protect: the question; Y tries again, N ends the program.
TEST_F(Launcher, DiskErrorQuestionYesThenNo) {
    VoskRun r = run("30 key tap y\n60 key tap n\n", {"--fault", "read:*:0:always"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error: Disk problem\nDOS error: I/O error\n\nClosing file datas\\testmap.bpp\n");
    expect_restored(r);
    EXPECT_EQ(interrupts(r, "0x24"), 2);

    const std::string shot = path("final.png");
    VoskRun yes = run("30 key tap y\n120 key tap esc\n", {"--fault", "read:*:0:1", "--screenshot", shot});
    EXPECT_EQ(yes.out, "");
    expect_restored(yes);
    EXPECT_EQ(interrupts(yes, "0x24"), 1);
    expect_final_frame(read_indexed_png(shot));
}

// Ctrl-Break as the user answers N: DOS acts on it at the exit's first
// file close, and the exit goes through all the same.
TEST_F(Launcher, CtrlBreakDuringTheExitLetsItComplete) {
    VoskRun r = run("0 joy 1 connect\n120 key tap esc\n200 key tap n\n200 break\n", {"--fault", "read:*:4:always"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error: Disk problem\nDOS error: I/O error\n\nClosing file datas\\testmap.bpp\n");
    expect_restored(r);
    EXPECT_EQ(r.report["interrupts"]["0x23"]["real"], 1);
}

// A Ctrl-Break that DOS raises in either processor mode reaches that mode's
// handler (at the program's next DOS call: the retry of a read that found
// the drive not ready), and the program goes on and ends normally.
TEST_F(Launcher, CtrlBreakInEitherModeReachesThatModesHandler) {
    for (const char* mode : {"real", "protected"}) {
        SCOPED_TRACE(mode);
        VoskRun r = run(std::string("40 break ") + mode + "\n600 key tap esc\n", {"--fault", "read:TESTMAP.BPP:2:2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        expect_restored(r);
        ASSERT_TRUE(r.report["interrupts"].contains("0x23"));
        EXPECT_EQ(r.report["interrupts"]["0x23"][mode], 1);
        EXPECT_EQ(interrupts(r, "0x23"), 1);
    }
}

// The calibration screen with scripted sticks, through screenshots taken
// during its phases: the title (rows 0-7), "Move joystick N ..." (rows
// 20-27), the four extents (rows 32-63) and "Press Esc ..." (rows 80-87).
class LauncherCalibration : public ProgramTest {
protected:
    Indexed shot(const std::string& name) { return read_indexed_png(path(name)); }
    static bool same_rows(const Indexed& a, const Indexed& b, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < 288; ++x)
                if (a.at(x, y) != b.at(x, y)) return false;
        return true;
    }
    static int text(const Indexed& img, int y0, int y1) { return img.count(1, 0, y0, 287, y1); }
    std::string screenshot(int frame, const std::string& name) {
        return std::to_string(frame) + " screenshot " + path(name) + "\n";
    }
};

TEST_F(LauncherCalibration, BothSticksEachPhaseEndsWithItsOwnEsc) {
    VoskRun r = run("0 joy 1 connect\n0 joy 2 connect\n" + screenshot(8, "still.png") + "10 joy 1 axis x -1\n" +
                    screenshot(18, "left.png") +
                    "20 joy 1 axis x 0\n"
                    "40 key tap esc\n" +  // stick 1 done: its centre is measured
                    screenshot(250, "second.png") +
                    screenshot(500, "waiting.png") + "520 key tap esc\n" + screenshot(800, "picture.png") +
                    "820 key tap esc\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_restored(r);
    Indexed still = shot("still.png"), left = shot("left.png"), second = shot("second.png"),
            waiting = shot("waiting.png"), picture = shot("picture.png");
    // Only text, in colour 1, on a cleared screen.
    EXPECT_EQ(still.count(0) + still.count(1), 288 * 224);
    for (auto [y0, y1] : {std::pair{0, 7}, {20, 27}, {32, 63}, {80, 87}}) EXPECT_GT(text(still, y0, y1), 0);
    EXPECT_EQ(text(still, 88, 223), 0);
    // Moving stick 1 left changes the Left extent only.
    EXPECT_FALSE(same_rows(still, left, 32, 39));
    EXPECT_TRUE(same_rows(still, left, 0, 31));
    EXPECT_TRUE(same_rows(still, left, 40, 223));
    // Stick 2's phase: same title and footer, another number in line 2.
    EXPECT_TRUE(same_rows(still, second, 0, 7));
    EXPECT_TRUE(same_rows(still, second, 80, 87));
    EXPECT_FALSE(same_rows(still, second, 20, 27));
    // ... and it waits for a second Esc however long it takes.
    EXPECT_TRUE(same_rows(second, waiting, 0, 223));
    // Then the test picture.
    EXPECT_EQ(picture.count(1), 0);
    EXPECT_EQ(picture.count(20), 3728);
}

// Esc held down repeats after half a second: each repeat is a new Esc
// down, which ends stick 2's phase and then the test picture too.
TEST_F(LauncherCalibration, HeldEscRepeatsThroughEveryPhase) {
    const std::string sticks = "0 joy 1 connect\n0 joy 2 connect\n";
    VoskRun tapped = run(sticks + "40 key tap esc\n", {"--frames", "1500"});
    EXPECT_EQ(tapped.status, 3);  // waiting in stick 2's phase
    VoskRun held = run(sticks + "40 key down esc\n", {"--frames", "1500"});
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.out, "");
    expect_restored(held);
    EXPECT_GT(interrupts(held, "0x09"), 3);
}

TEST_F(LauncherCalibration, OnlyStickTwoSkipsStickOne) {
    VoskRun both = run("0 joy 1 connect\n0 joy 2 connect\n40 key tap esc\n" + screenshot(250, "both.png") +
                       "300 key tap esc\n600 key tap esc\n");
    VoskRun two = run("0 joy 2 connect\n" + screenshot(10, "two.png") + "30 key tap esc\n" +
                      screenshot(300, "after.png") + "320 key tap esc\n");
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, "");
    expect_restored(two);
    // Stick 2's phase comes first and looks as after stick 1's.
    Indexed b = shot("both.png"), t = shot("two.png");
    EXPECT_GT(text(t, 20, 27), 0);
    EXPECT_TRUE(same_rows(b, t, 0, 31));
    EXPECT_TRUE(same_rows(b, t, 64, 223));
    EXPECT_EQ(shot("after.png").count(20), 3728);
}

TEST_F(LauncherCalibration, NoStickShowsNoCalibrationScreen) {
    std::string script;
    for (int frame : {4, 8, 16, 32}) script += screenshot(frame, std::to_string(frame) + ".png");
    VoskRun r = run(script + kEscAt60);
    EXPECT_EQ(r.out, "");
    for (int frame : {4, 8, 16, 32}) EXPECT_EQ(shot(std::to_string(frame) + ".png").count(1), 0) << frame;
}

TEST_F(Launcher, BadScriptOrOptionStopsBeforeTheMachineStarts) {
    VoskRun r = run("0 joy 1 connect\n5 key tap escape\n7 mouse wiggle\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("script1.txt:3: mouse action 'wiggle'"), std::string::npos) << r.err;
    EXPECT_TRUE(r.report.is_null());

    VoskRun bad = run(kEscAt60, {"--memory", "lots"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--memory"), std::string::npos) << bad.err;
    EXPECT_TRUE(bad.report.is_null());

    VoskRun nodir = run(kEscAt60, {"--drive-c", path("nowhere")});
    EXPECT_EQ(nodir.status, 2);
    EXPECT_EQ(nodir.err, "vosk: --drive-c: " + path("nowhere") + ": No such file or directory\n");
    std::ofstream(path("plain")) << "x";
    VoskRun notdir = run(kEscAt60, {"--drive-c", path("plain")});
    EXPECT_EQ(notdir.status, 2);
    EXPECT_EQ(notdir.err, "vosk: --drive-c: " + path("plain") + ": not a directory\n");

    // A window asked for where there is no display.
    const int status = spawn({VOSK_BIN, "--window", "--drive-c", drive().string()}, path("nodisplay_out"),
                             path("nodisplay_err"), {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
    EXPECT_EQ(status, 2);
    EXPECT_NE(read_text(path("nodisplay_err")).find("no display"), std::string::npos);
}

// -h, --help and --version answer on stdout with status 0 before anything
// else: no drive C:, no display, no machine.
TEST_F(Launcher, HelpAndVersion) {
    for (const char* flag : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(flag);
        const int status = spawn({VOSK_BIN, flag, "--drive-c", path("nowhere")}, path("info_out"), path("info_err"),
                                 {"DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_text(path("info_err")), "");
        const std::string out = read_text(path("info_out"));
        if (std::string_view(flag) == "--version") {
            EXPECT_TRUE(out.starts_with("vosk 1.")) << out;
            EXPECT_NE(out.find("\ncompiler: "), std::string::npos) << out;
            EXPECT_NE(out.find("\nvector instructions: "), std::string::npos) << out;
            const size_t sdl = out.find("\nSDL: 2.");
            ASSERT_NE(sdl, std::string::npos) << out;
            EXPECT_NE(out.find(" compiled, 2.", sdl), std::string::npos) << out;
            EXPECT_TRUE(out.ends_with(" linked\n")) << out;
        } else {
            EXPECT_TRUE(out.starts_with("Usage: vosk [OPTION]...\n")) << out;
            EXPECT_NE(out.find("  --fullscreen "), std::string::npos) << out;
        }
    }
}

// Headless and paced, SIGINT and SIGHUP switch the machine off as closing
// the window does: status 3 and the report written.
TEST_F(Launcher, SignalsSwitchOffAPacedHeadlessRun) {
    std::ofstream(path("empty.txt")).flush();
    for (int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const int pid = start({VOSK_BIN, "--headless", "--paced", "--drive-c", drive().string(), "--script",
                               path("empty.txt"), "--report", path("sig.json")},
                              path("sig_out"), path("sig_err"));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(pid, sig);
        EXPECT_EQ(wait_for(pid, 10), 3) << read_text(path("sig_err"));
        const json report = json::parse(read_text(path("sig.json")));
        EXPECT_EQ(report["end"], "switched_off");
        EXPECT_GT(report["frames"].get<int>(), 5);
    }
}

// A second SIGINT ends the process at once, whenever it comes: before the
// run, while the trace grows, while the outputs are written. It never
// leaves a temporary file beside an output, nor an empty file where a
// dangling link led, and an output that is there is whole.
TEST_F(Launcher, SecondInterruptLeavesNoTemporaryFile) {
    std::ofstream(path("empty.txt")).flush();
    const fs::path out = dir() / "out", linked = dir() / "linked";
    int killed = 0;
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(out);
        fs::remove_all(linked);
        fs::create_directory(out);
        fs::create_directory(linked);
        fs::create_symlink(linked / "trace.txt", out / "trace.txt");
        const int pid =
            start({VOSK_BIN, "--headless", "--drive-c", drive().string(), "--script", path("empty.txt"), "--frames",
                   "1000000", "--trace", (out / "trace.txt").string(), "--report", (out / "r.json").string(),
                   "--record", (out / "rec.txt").string(), "--screenshot", (out / "s.png").string()},
                  path("int_out"), path("int_err"));
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 29 % 700));
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::microseconds(50 + i * 90));
        kill(pid, SIGINT);
        const int status = wait_for(pid, 30);
        EXPECT_TRUE(status == 3 || status == 128 + SIGINT) << status << ": " << read_text(path("int_err"));
        killed += status == 128 + SIGINT;
        for (const fs::path& d : {out, linked})
            for (const fs::directory_entry& e : fs::directory_iterator(d))
                EXPECT_NE(e.path().extension(), ".tmp") << e.path().filename() << " left behind";
        if (fs::exists(linked / "trace.txt")) {
            EXPECT_GT(fs::file_size(linked / "trace.txt"), 0u) << "an empty trace left where the link leads";
        }
        if (fs::exists(out / "r.json")) {
            EXPECT_NO_THROW(json::parse(read_text(out / "r.json")));
        }
    }
    EXPECT_GT(killed, 0) << "no second SIGINT ended a run";
}

// A display that cannot be had is an error, at once: never an invisible
// window on SDL's fallback driver.
TEST_F(Launcher, WrongDisplayWithWindowIsAnError) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status =
        spawn({VOSK_BIN, "--window", "--drive-c", drive().string()}, path("wrong_out"), path("wrong_err"),
              {"DISPLAY=:4711", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "ASAN_OPTIONS=detect_leaks=0"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(status, 2);
    EXPECT_LT(seconds, 2.0);
    const std::string err = read_text(path("wrong_err"));
    EXPECT_NE(err.find("DISPLAY=:4711"), std::string::npos) << err;
    EXPECT_EQ(read_text(path("wrong_out")), "");

    // Without --window the same display means a headless run, said once.
    std::ofstream(path("esc_script")) << kEscAt60;
    const std::vector<std::string> wrong = {"DISPLAY=:4711",
                                            "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "ASAN_OPTIONS=detect_leaks=0"};
    const int automatic =
        spawn({VOSK_BIN, "--drive-c", drive().string(), "--script", path("esc_script"), "--frames", "5000"},
              path("auto_out"), path("auto_err"), wrong);
    EXPECT_EQ(automatic, 0);
    const std::string said = read_text(path("auto_err"));
    EXPECT_NE(said.find("running headless"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// The run itself goes through; what cannot be written is reported and
// marked in the status.
TEST_F(Launcher, UnwritableOutputs) {
    VoskRun r = run("30 screenshot " + path("no/such/dir/a.png") + "\n" + kEscAt60,
                    {"--screenshot", path("no/such/dir/b.png")});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("b.png"), std::string::npos) << r.err;
    expect_restored(r);
}

// The heap too small for the state buffer: the program ends before it sets
// a graphics mode, so the screenshot is the text screen, with the exit
// report on it as stdout has it.
TEST_F(Launcher, TextScreenAfterAFailingStartUp) {
    const std::string shot = path("text.png"), end = path("end.png");
    VoskRun r = run(kEscAt60, {"--memory", "0", "--screenshot", shot, "--end-screenshot", end});
    EXPECT_EQ(r.status, 0) << r.err;
    const Indexed img = read_indexed_png(shot);
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 400);
    const std::vector<std::string> rows = read_text_screen(img);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "Error: Not enough memory");
    EXPECT_EQ(rows[1], "Tried to allocate 960 bytes");
    EXPECT_EQ(rows[2], "0 other memory chunks allocated:-");
    EXPECT_EQ(r.out, "Error: Not enough memory\nTried to allocate 960 bytes\n0 other memory chunks allocated:-\n\n");
    // Light grey on black: the attribute 07h through the palette of mode 3.
    EXPECT_EQ(img.palette[3 * img.at(0, 0) + 0], 0);
    std::set<uint8_t> colours(img.pixels.begin(), img.pixels.end());
    EXPECT_EQ(colours.size(), 2u);
    const uint8_t fore = *colours.rbegin() == img.at(0, 0) ? *colours.begin() : *colours.rbegin();
    EXPECT_EQ(img.palette[3 * fore], 0xAA);
    EXPECT_EQ(img.palette[3 * fore + 2], 0xAA);
    // The screen at the end is the same screen here.
    EXPECT_EQ(read_text(shot), read_text(end));

    // After the test picture, --screenshot keeps that picture while
    // --end-screenshot shows the text screen the program left.
    VoskRun full = run(kEscAt60, {"--screenshot", shot, "--end-screenshot", end});
    EXPECT_EQ(full.status, 0) << full.err;
    expect_final_frame(read_indexed_png(shot));
    const std::vector<std::string> blank = read_text_screen(read_indexed_png(end));
    EXPECT_EQ(blank[0], "");
}

TEST_F(Launcher, ScriptOffAndFrameLimitSwitchOff) {
    for (const auto& [script, args] :
         {std::pair<std::string, std::vector<std::string>>{"90 off\n", {}}, {"", {"--frames", "90"}}}) {
        VoskRun r = run(script, args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(r.report.is_object());
        EXPECT_EQ(r.report["end"], "switched_off");
        EXPECT_EQ(r.report["switched_off"], true);
        EXPECT_TRUE(r.report["exit_status"].is_null());
        EXPECT_EQ(r.report["frames"], 90);
    }
}

// The built-in demo, twice: the same stdout, report and picture, byte for
// byte.
TEST_F(Launcher, HeadlessRunsAreDeterministic) {
    std::vector<std::string> outs, reports, shots;
    for (int i = 0; i < 2; ++i) {
        const std::string shot = path("demo" + std::to_string(i) + ".png");
        const std::string report = path("demo" + std::to_string(i) + ".json");
        const std::string out = path("demo_out" + std::to_string(i));
        const int status = spawn({VOSK_BIN, "--headless", "--drive-c", drive().string(), "--screenshot", shot,
                                  "--report", report, "--frames", "5000"},
                                 out, path("demo_err"));
        EXPECT_EQ(status, 0);
        outs.push_back(read_text(out));
        reports.push_back(read_text(report));
        shots.push_back(read_text(shot));
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(shots[0], shots[1]);
    EXPECT_EQ(json::parse(reports[0])["end"], "exit");
    expect_final_frame(decode_indexed_png(std::vector<uint8_t>(shots[0].begin(), shots[0].end())));
}

}  // namespace
}  // namespace host_test
