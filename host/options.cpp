#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>

#include "trace_file.h"

namespace host {
namespace {

constexpr uint64_t kMaxHeap = 256u << 20;
// 640K less what DOS, the drivers and the extender keep below 2000h.
constexpr uint64_t kMaxConventional = 632u << 10;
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

uint64_t parse_size(std::string_view text, std::string_view option) {
    std::string_view digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        char last = digits.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        if (unit != 1) digits.remove_suffix(1);
    }
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits)
        throw OptionError(std::string(option) + ": " + quoted(text) +
                          " is not a size (bytes, or a number followed by K or M)");
    // A number too large for any limit still reads as one.
    uint64_t n = 0;
    if (!parse_number(digits, n) || n > UINT64_MAX / unit) return UINT64_MAX;
    return n * unit;
}

machine::Fault parse_fault(std::string_view text) {
    const std::string bad = "--fault: " + quoted(text) + ": ";
    // An optional fifth field names the mode DOS raises int 24h in. No
    // COUNT reads "real" or "protected", so the field is told by its word.
    machine::Fault f;
    for (auto [word, pm] : {std::pair{std::string_view(":real"), false}, {":protected", true}}) {
        if (text.ends_with(word)) {
            text.remove_suffix(word.size());
            f.to_protected_mode = pm;
            break;
        }
    }
    // The name may itself hold a colon (C:NAME), so split at the first and
    // the last two colons.
    size_t first = text.find(':');
    size_t last = text.rfind(':');
    size_t middle = last == std::string_view::npos || last == 0 ? std::string_view::npos : text.rfind(':', last - 1);
    if (first == std::string_view::npos || middle == std::string_view::npos || middle <= first)
        throw OptionError(bad + "expected OP:NAME:CODE:COUNT[:MODE]");
    std::string_view op = text.substr(0, first);
    std::string_view name = text.substr(first + 1, middle - first - 1);
    std::string_view code = text.substr(middle + 1, last - middle - 1);
    std::string_view count = text.substr(last + 1);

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

machine::DateTime parse_boot_time(std::string_view text) {
    machine::DateTime d;
    if (text == "now") {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        if (!localtime_r(&t, &tm)) throw OptionError("--boot-time: the host's local time is not available");
        d = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)};
        if (d.year < 1980 || d.year > 2099) throw OptionError("--boot-time: the host's year is outside 1980-2099");
        return d;
    }
    const std::string bad = "--boot-time: " + quoted(text) + " is not a date and time YYYY-MM-DD HH:MM:SS";
    // Fixed positions: YYYY-MM-DD, a space or T, HH:MM:SS.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':')
        throw OptionError(bad);
    auto field = [&](size_t at, size_t len) {
        int v = 0;
        if (!parse_number(text.substr(at, len), v)) throw OptionError(bad);
        return v;
    };
    d = {field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
    const std::chrono::year_month_day ymd{std::chrono::year{d.year}, std::chrono::month{unsigned(d.month)},
                                          std::chrono::day{unsigned(d.day)}};
    if (!ymd.ok() || d.hour > 23 || d.minute > 59 || d.second > 59) throw OptionError(bad);
    if (d.year < 1980 || d.year > 2099) throw OptionError("--boot-time: the year must be from 1980 to 2099");
    return d;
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

        if (name == "--help" || name == "-h") {
            flag();
            o.help = true;
        } else if (name == "--headless") {
            flag();
            o.front = FrontEnd::headless;
        } else if (name == "--window") {
            flag();
            o.front = FrontEnd::window;
        } else if (name == "--paced") {
            flag();
            o.timing = Timing::paced;
        } else if (name == "--virtual") {
            flag();
            o.timing = Timing::virtual_time;
        } else if (name == "--exact-time") {
            flag();
            o.config.exact_time = true;
        } else if (name == "--no-mouse") {
            flag();
            o.config.mouse = machine::MouseKind::absent_zero;
        } else if (name == "--mouse") {
            std::string_view v = value();
            if (v == "present") o.config.mouse = machine::MouseKind::present;
            else if (v == "none") o.config.mouse = machine::MouseKind::absent_zero;
            else if (v == "iret") o.config.mouse = machine::MouseKind::absent_iret;
            else throw OptionError("--mouse: " + quoted(v) + " must be present, none or iret");
        } else if (name == "--mouse-buttons") o.config.mouse_buttons = uint16_t(parse_int(value(), name, 1, 3));
        else if (name == "--demo") {
            flag();
            o.demo = true;
        } else if (name == "--script") {
            o.script = value();
            if (o.script.empty()) throw OptionError("--script needs a file name");
        } else if (name == "--frames") {
            std::string_view v = value();
            uint64_t n = 0;
            if (!parse_number(v, n) || n == 0)
                throw OptionError("--frames: " + quoted(v) + " is not a number of frames (1 or more)");
            o.frames = n;
        } else if (name == "--screenshot") {
            o.screenshot = value();
            if (o.screenshot.empty()) throw OptionError("--screenshot needs a file name");
        } else if (name == "--end-screenshot") {
            o.end_screenshot = value();
            if (o.end_screenshot.empty()) throw OptionError("--end-screenshot needs a file name");
        } else if (name == "--record") {
            o.record = value();
            if (o.record.empty()) throw OptionError("--record needs a file name");
        } else if (name == "--mouse-speed") {
            std::string_view v = value();
            double speed = 0;
            if (!parse_number(v, speed) || !(speed >= 0.1 && speed <= 10.0))
                throw OptionError("--mouse-speed: " + quoted(v) + " is not a factor from 0.1 to 10");
            o.mouse_speed = speed;
        } else if (name == "--report") {
            o.report = value();
            if (o.report.empty()) throw OptionError("--report needs a file name");
        } else if (name == "--trace") {
            o.trace = value();
            if (o.trace.empty()) throw OptionError("--trace needs a file name");
        } else if (name == "--trace-only") {
            std::string_view v = value();
            try {
                o.trace_kinds = parse_trace_kinds(v);
            } catch (const std::invalid_argument& e) {
                throw OptionError(std::string("--trace-only: ") + e.what());
            }
        } else if (name == "--memory") {
            std::string_view v = value();
            uint64_t s = parse_size(v, name);
            if (s > kMaxHeap) throw OptionError("--memory: " + quoted(v) + " is too large (at most 256M)");
            o.config.heap_size = uint32_t(s);
        } else if (name == "--conventional") {
            std::string_view v = value();
            uint64_t s = parse_size(v, name);
            if (s > kMaxConventional)
                throw OptionError("--conventional: " + quoted(v) + " is too large (at most 632K)");
            o.config.conventional_free = uint32_t(s);
        } else if (name == "--fault") o.config.faults.push_back(parse_fault(value()));
        else if (name == "--drive-c") {
            o.config.drive_c = value();
            if (o.config.drive_c.empty()) throw OptionError("--drive-c needs a directory");
            o.drive_c_given = true;
        } else if (name == "--files") o.config.files_limit = parse_int(value(), name, kFirstFreeHandle, kMaxFilesLimit);
        else if (name == "--handles-used")
            o.handles_used = parse_int(value(), name, 0, kMaxFilesLimit - kFirstFreeHandle);
        else if (name == "--cpu-mhz") {
            std::string_view v = value();
            double mhz = 0;
            if (!parse_number(v, mhz) || !(mhz >= 1.0 && mhz <= 1000.0))
                throw OptionError("--cpu-mhz: " + quoted(v) + " is not a clock from 1 to 1000 MHz");
            o.config.cpu_mhz = mhz;
        } else if (name == "--boot-time") o.config.boot_time = parse_boot_time(value());
        else if (name == "--scale") o.scale = parse_int(value(), name, 1, 16);
        else throw OptionError("unknown option " + quoted(name) + " (see --help)");
    }
    if (o.demo && !o.script.empty()) throw OptionError("--demo and --script exclude each other");
    if (o.handles_used > o.config.files_limit - kFirstFreeHandle)
        throw OptionError("--handles-used: " + std::to_string(o.handles_used) +
                          " handles do not fit under FILES=" + std::to_string(o.config.files_limit) + " (--files)");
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
  --exact-time          skip nothing: every pause of a busy-wait, every
                        iteration of a string operation and every wait runs
                        at its own cost (slower; the program reads the same
                        as without it)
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
  --trace FILE          write a line for every port access, interrupt request,
                        handler entry and return, software interrupt and
                        DOS or DPMI call, with machine time and frame
  --trace-only LIST     trace only these: ports, irq, int, dos (comma-separated)

The machine:
  --memory SIZE         the program's heap (default 16M, at most 256M)
  --conventional SIZE   free conventional memory for DPMI (default 448K,
                        at most 632K)
  --no-mouse            no mouse driver (vector 33h is 0000:0000)
  --mouse KIND          present, none, or iret (33h points at an IRET)
  --mouse-buttons N     buttons of the mouse, 1 to 3 (default 3)
  --drive-c DIR         host directory behind drive C: (default: the current
                        directory when it holds datas/testmap.bpp, otherwise
                        the installed data directory)
  --files N             DOS handle limit, FILES= (default 40)
  --handles-used N      handles the parent holds open when the program
                        starts, from handle 5 on (default 0)
  --fault OP:NAME:CODE:COUNT[:MODE]
                        make transfers fail with a critical error: OP read
                        or write, NAME a DOS file name or *, CODE the DOS
                        critical-error code 0 to 15, COUNT the number of
                        attempts that fail or 'always', MODE the processor
                        mode DOS raises int 24h in, real (default) or
                        protected (repeatable)
  --cpu-mhz MHZ         clock of the modelled 486 (default 66)
  --boot-time TIME      date and time the real-time clock shows at power-on,
                        "YYYY-MM-DD HH:MM:SS" or "now" (the host's local
                        time); default 1994-01-03 00:00:00, so that runs
                        repeat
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
halted; 5 the report, a screenshot or the trace could not be written; 6 standard
output could not be written (the program's output is lost).
)";
}

namespace {

// The entry of `dir` named `name` in any case of its letters, or "".
std::filesystem::path entry_any_case(const std::filesystem::path& dir, std::string_view name) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.size() == name.size() && std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
                return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
            }))
            return it->path();
    }
    return {};
}

}  // namespace

bool holds_test_picture(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path datas = entry_any_case(dir, "datas");
    if (datas.empty() || !std::filesystem::is_directory(datas, ec)) return false;
    const std::filesystem::path picture = entry_any_case(datas, "testmap.bpp");
    return !picture.empty() && std::filesystem::is_regular_file(picture, ec);
}

std::string choose_drive_c(Options& o, const std::filesystem::path& current, const std::filesystem::path& data_dir) {
    if (o.drive_c_given) return "";
    if (holds_test_picture(current)) {
        o.config.drive_c = current.string();
        return "drive C: is the current directory, " + current.string();
    }
    if (!data_dir.empty() && holds_test_picture(data_dir)) {
        o.config.drive_c = data_dir.string();
        return "drive C: is " + data_dir.string() + " (no datas/testmap.bpp in the current directory)";
    }
    o.config.drive_c = current.string();
    return "drive C: is the current directory, " + current.string() + "; neither it nor " +
           (data_dir.empty() ? std::string("an installed data directory") : data_dir.string()) +
           " holds datas/testmap.bpp";
}

}  // namespace host
