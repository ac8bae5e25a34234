#include "options.h"

#include <charconv>
#include <string_view>

namespace host {
namespace {

constexpr uint64_t kMaxHeap = 256u << 20;
constexpr uint64_t kMaxConventional = 640u << 10;
constexpr int kMaxFilesLimit = 255;
constexpr int kFirstFreeHandle = 5;  // 0-4 belong to the standard devices

std::string quoted(std::string_view s) {
    std::string q(1, '\'');
    q.append(s);
    q += '\'';
    return q;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int parse_int(std::string_view text, std::string_view option, int lo, int hi) {
    int v = 0;
    if (!parse_number(text, v) || v < lo || v > hi)
        throw OptionError(std::string(option) + ": " + quoted(text) + " is not a whole number from " +
                          std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

}  // namespace

uint32_t parse_size(std::string_view text, std::string_view option) {
    std::string_view digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        char last = digits.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        if (unit != 1) digits.remove_suffix(1);
    }
    uint64_t n = 0;
    if (!parse_number(digits, n) || n > UINT32_MAX / unit)
        throw OptionError(std::string(option) + ": " + quoted(text) +
                          " is not a size (bytes, or a number followed by K or M)");
    return uint32_t(n * unit);
}

machine::Fault parse_fault(std::string_view text) {
    // The name may itself hold a colon (C:NAME), so split at the first and
    // the last two colons.
    const std::string bad = "--fault: " + quoted(text) + ": ";
    size_t first = text.find(':');
    size_t last = text.rfind(':');
    size_t middle = last == std::string_view::npos || last == 0 ? std::string_view::npos : text.rfind(':', last - 1);
    if (first == std::string_view::npos || middle == std::string_view::npos || middle <= first)
        throw OptionError(bad + "expected OP:NAME:CODE:COUNT");
    std::string_view op = text.substr(0, first);
    std::string_view name = text.substr(first + 1, middle - first - 1);
    std::string_view code = text.substr(middle + 1, last - middle - 1);
    std::string_view count = text.substr(last + 1);

    machine::Fault f;
    if (op == "read") f.op = machine::FaultOp::read;
    else if (op == "write") f.op = machine::FaultOp::write;
    else throw OptionError(bad + "OP must be read or write");
    if (name.empty()) throw OptionError(bad + "NAME is empty (use * for any file)");
    f.name = std::string(name);
    int c = 0;
    if (!parse_number(code, c) || c < 0 || c > 15)
        throw OptionError(bad + "CODE must be a DOS critical-error code from 0 to 15");
    f.code = uint8_t(c);
    if (count == "always") {
        f.count = -1;
    } else if (!parse_number(count, f.count) || f.count < 1) {
        throw OptionError(bad + "COUNT must be a number of attempts (1 or more) or 'always'");
    }
    return f;
}

Options parse_options(std::span<const char* const> args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        if (arg.starts_with("--")) {
            if (size_t eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        } else {
            throw OptionError("unexpected argument " + quoted(arg) + " (the program takes no arguments; see --help)");
        }
        auto value = [&]() -> std::string_view {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) throw OptionError(std::string(name) + " needs a value");
            return args[++i];
        };
        auto flag = [&] {
            if (inline_value) throw OptionError(std::string(name) + " takes no value");
        };

        if (name == "--help" || name == "-h") { flag(); o.help = true; }
        else if (name == "--headless") { flag(); o.front = FrontEnd::headless; }
        else if (name == "--window") { flag(); o.front = FrontEnd::window; }
        else if (name == "--paced") { flag(); o.timing = Timing::paced; }
        else if (name == "--virtual") { flag(); o.timing = Timing::virtual_time; }
        else if (name == "--no-mouse") { flag(); o.config.mouse = machine::MouseKind::absent_zero; }
        else if (name == "--mouse") {
            std::string_view v = value();
            if (v == "present") o.config.mouse = machine::MouseKind::present;
            else if (v == "none") o.config.mouse = machine::MouseKind::absent_zero;
            else if (v == "iret") o.config.mouse = machine::MouseKind::absent_iret;
            else throw OptionError("--mouse: " + quoted(v) + " must be present, none or iret");
        }
        else if (name == "--mouse-buttons") o.config.mouse_buttons = uint16_t(parse_int(value(), name, 1, 3));
        else if (name == "--demo") { flag(); o.demo = true; }
        else if (name == "--script") {
            o.script = value();
            if (o.script.empty()) throw OptionError("--script needs a file name");
        }
        else if (name == "--frames") {
            std::string_view v = value();
            uint64_t n = 0;
            if (!parse_number(v, n) || n == 0)
                throw OptionError("--frames: " + quoted(v) + " is not a number of frames (1 or more)");
            o.frames = n;
        }
        else if (name == "--screenshot") {
            o.screenshot = value();
            if (o.screenshot.empty()) throw OptionError("--screenshot needs a file name");
        }
        else if (name == "--end-screenshot") {
            o.end_screenshot = value();
            if (o.end_screenshot.empty()) throw OptionError("--end-screenshot needs a file name");
        }
        else if (name == "--record") {
            o.record = value();
            if (o.record.empty()) throw OptionError("--record needs a file name");
        }
        else if (name == "--mouse-speed") {
            std::string_view v = value();
            double speed = 0;
            if (!parse_number(v, speed) || !(speed >= 0.1 && speed <= 10.0))
                throw OptionError("--mouse-speed: " + quoted(v) + " is not a factor from 0.1 to 10");
            o.mouse_speed = speed;
        }
        else if (name == "--report") {
            o.report = value();
            if (o.report.empty()) throw OptionError("--report needs a file name");
        }
        else if (name == "--memory") {
            uint32_t s = parse_size(value(), name);
            if (s > kMaxHeap) throw OptionError("--memory: at most 256M");
            o.config.heap_size = s;
        }
        else if (name == "--conventional") {
            uint32_t s = parse_size(value(), name);
            if (s > kMaxConventional) throw OptionError("--conventional: at most 640K");
            o.config.conventional_free = s;
        }
        else if (name == "--fault") o.config.faults.push_back(parse_fault(value()));
        else if (name == "--drive-c") {
            o.config.drive_c = value();
            if (o.config.drive_c.empty()) throw OptionError("--drive-c needs a directory");
        }
        else if (name == "--files") o.config.files_limit = parse_int(value(), name, kFirstFreeHandle, kMaxFilesLimit);
        else if (name == "--handles-used") o.handles_used = parse_int(value(), name, 0, kMaxFilesLimit - kFirstFreeHandle);
        else if (name == "--cpu-mhz") {
            std::string_view v = value();
            double mhz = 0;
            if (!parse_number(v, mhz) || !(mhz >= 1.0 && mhz <= 1000.0))
                throw OptionError("--cpu-mhz: " + quoted(v) + " is not a clock from 1 to 1000 MHz");
            o.config.cpu_mhz = mhz;
        }
        else if (name == "--scale") o.scale = parse_int(value(), name, 1, 16);
        else throw OptionError("unknown option " + quoted(name) + " (see --help)");
    }
    if (o.demo && !o.script.empty()) throw OptionError("--demo and --script exclude each other");
    if (o.handles_used > o.config.files_limit - kFirstFreeHandle)
        throw OptionError("--handles-used: " + std::to_string(o.handles_used) + " handles do not fit under FILES=" +
                          std::to_string(o.config.files_limit) + " (--files)");
    return o;
}

FrontEnd resolve_front(const Options& o, bool display_available) {
    if (o.front != FrontEnd::automatic) return o.front;
    return display_available ? FrontEnd::window : FrontEnd::headless;
}

bool resolve_paced(const Options& o, FrontEnd front) {
    if (o.timing != Timing::automatic) return o.timing == Timing::paced;
    return front == FrontEnd::window;
}

std::string usage() {
    return R"(Usage: vosk [OPTION]...
Builds the virtual PC, boots it and runs the engine test bed on it. The
program's own output (its exit report) goes to stdout; launcher messages go
to stderr.

Front end and time:
  --window              show the machine in a window (default with a display)
  --headless            no window (default without a display); without
                        --script the built-in demo script is played
  --paced               keep the machine at wall-clock speed (window default)
  --virtual             run as fast as the host allows, deterministic
                        (headless default)
  --scale N             window scale, 1 to 16 (default: fit the display; a
                        scale larger than the display is cut to fit)
  --mouse-speed F       mickeys per host pixel of mouse motion while the
                        mouse is captured, 0.1 to 10 (default 1: one
                        mickey a pixel at every scale and in full screen)

Input and output:
  --script FILE         input script: one action a line, "FRAME ACTION ..."
                        ("-" reads it from standard input)
  --demo                play the built-in demo script (calibrates joystick
                        1, shows the test picture, presses Esc)
  --frames N            switch the machine off at retrace N
  --screenshot FILE     write the last picture shown before the program
                        switched the display back, or the text screen at
                        the end when no graphics picture was shown (8-bit
                        indexed PNG)
  --end-screenshot FILE write the screen as the run ends, whatever it shows
                        (in text mode: the exit report)
  --record FILE         write every input the machine takes as an input
                        script that replays the session: vosk --headless
                        --script FILE
  --report FILE         write the machine's state after the run (JSON)

The machine:
  --memory SIZE         the program's heap (default 16M, at most 256M)
  --conventional SIZE   free conventional memory for DPMI (default 448K,
                        at most 640K)
  --no-mouse            no mouse driver (vector 33h is 0000:0000)
  --mouse KIND          present, none, or iret (33h points at an IRET)
  --mouse-buttons N     buttons of the mouse, 1 to 3 (default 3)
  --drive-c DIR         host directory behind drive C: (default: current)
  --files N             DOS handle limit, FILES= (default 40)
  --handles-used N      handles the parent holds open when the program
                        starts, from handle 5 on (default 0)
  --fault OP:NAME:CODE:COUNT
                        make transfers fail with a critical error: OP read
                        or write, NAME a DOS file name or *, CODE the DOS
                        critical-error code 0 to 15, COUNT the number of
                        attempts that fail or 'always' (repeatable)
  --cpu-mhz MHZ         clock of the modelled 486 (default 66)
  --help                show this text

SIZE is bytes, or a number followed by K (1024 bytes) or M.

In the window every key reaches the program, F1 to F12 included. The
window's own keys:
  Alt+Enter             full screen on and off
  Ctrl+F10              capture or release the mouse (a click into the
                        window captures it too)
  Ctrl+F5               screenshot, vosk-NNNN.png in the current directory
Closing the window, SIGINT, SIGTERM or SIGHUP switch the machine off (the
report and screenshots are still written); a second SIGINT ends at once.

Exit status: the program's own status (0); 2 bad options or script;
3 the machine was switched off before the program ended; 4 the machine
halted; 5 the report or a screenshot could not be written.
)";
}

}  // namespace host
