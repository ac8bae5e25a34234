#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include <SDL.h>

#include "input_map.h"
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
    // No DOS name holds one, and a recording could not write it on its line.
    if (std::any_of(name.begin(), name.end(), [](char ch) { return uint8_t(ch) < 0x20 || ch == 0x7F; }))
        throw OptionError(bad + "NAME holds a control character");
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

namespace {

// Formats of the recorded values; each reads back through its option.
// The shortest form that reads back as the same number.
std::string format_double(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string format_fault(const machine::Fault& f) {
    return std::string(f.op == machine::FaultOp::read ? "read:" : "write:") + f.name + ":" + std::to_string(f.code) +
           ":" + (f.count < 0 ? std::string("always") : std::to_string(f.count)) +
           (f.to_protected_mode ? ":protected" : ":real");
}

std::string format_boot_time(const machine::DateTime& d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return b;
}

std::string mouse_word(machine::MouseKind k) {
    switch (k) {
    case machine::MouseKind::present: return "present";
    case machine::MouseKind::absent_zero: return "none";
    case machine::MouseKind::absent_iret: return "iret";
    }
    return "present";
}

machine::VideoBus parse_video_bus(std::string_view v) {
    for (const machine::VideoBusName& k : machine::kVideoBusNames)
        if (v == k.name) return k.bus;
    throw OptionError("--video-bus: " + quoted(v) + " must be isa, vlb or vlb-fast");
}

std::string_view video_bus_name(machine::VideoBus b) {
    for (const machine::VideoBusName& k : machine::kVideoBusNames)
        if (b == k.bus) return k.name;
    return "vlb";
}

std::string needs_file(std::string_view name, std::string_view v) {
    if (v.empty()) throw OptionError(std::string(name) + " needs a file name");
    return std::string(v);
}

double parse_factor(std::string_view name, std::string_view v, double lo, double hi, const char* what) {
    double d = 0;
    if (!parse_number(v, d) || !(d >= lo && d <= hi))
        throw OptionError(std::string(name) + ": " + quoted(v) + " is not " + what);
    return d;
}

uint32_t parse_bounded_size(std::string_view name, std::string_view v, uint64_t most, const char* limit) {
    const uint64_t s = parse_size(v, name);
    if (s > most) throw OptionError(std::string(name) + ": " + quoted(v) + " is too large (" + limit + ")");
    return uint32_t(s);
}

template <typename T>
std::vector<std::string> one(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return {v};
    else return {std::to_string(v)};
}

// clang-format off
const OptionSpec kOptions[] = {
    {"--window", "", "", "Front end and time",
     "show the machine in a window (default with a display)", "",
     [](Options& o, std::string_view) { o.front = FrontEnd::window; }},
    {"--headless", "", "", "Front end and time",
     "no window (default without a display); without --script the built-in demo script is played", "",
     [](Options& o, std::string_view) { o.front = FrontEnd::headless; }},
    {"--fullscreen", "", "", "Front end and time",
     "start the window full screen (Alt+Enter leaves it)", "",
     [](Options& o, std::string_view) { o.fullscreen = true; }},
    {"--paced", "", "", "Front end and time",
     "keep the machine at wall-clock speed (window default)", "",
     [](Options& o, std::string_view) { o.timing = Timing::paced; }},
    {"--virtual", "", "", "Front end and time",
     "run as fast as the host allows, deterministic (headless default)", "",
     [](Options& o, std::string_view) { o.timing = Timing::virtual_time; }},
    {"--exact-time", "", "", "Front end and time",
     "skip nothing: every pause of a busy-wait, every iteration of a string operation and every wait runs at its own "
     "cost (slower; the program reads the same as without it)", "",
     [](Options& o, std::string_view) { o.config.exact_time = true; }},
    {"--scale", "", "N", "Front end and time",
     "window scale, 1 to 16 (default: fit the display; a scale larger than the display is cut to fit)", "1 to 16",
     [](Options& o, std::string_view v) { o.scale = parse_int(v, "--scale", 1, 16); }},
    {"--mouse-speed", "", "F", "Front end and time",
     "mickeys per host pixel of mouse motion while the mouse is captured, 0.1 to 10 (default 1: one mickey a pixel "
     "at every scale and in full screen)", "0.1 to 10",
     [](Options& o, std::string_view v) {
         o.mouse_speed = parse_factor("--mouse-speed", v, 0.1, 10.0, "a factor from 0.1 to 10");
     }},

    {"--script", "", "FILE", "Input and output",
     "input script: one action a line, \"FRAME ACTION ...\" (\"-\" reads it from standard input); a recorded "
     "script's option lines set the machine as it was", "",
     [](Options& o, std::string_view v) {
         if (v.empty()) throw OptionError("--script needs a file name");
         o.script = v;
     }},
    {"--demo", "", "", "Input and output",
     "play the built-in demo script (calibrates joystick 1, shows the test picture, presses Esc)", "",
     [](Options& o, std::string_view) { o.demo = true; }},
    {"--frames", "", "N", "Input and output",
     "switch the machine off at retrace N (1 or more)", "1 or more",
     [](Options& o, std::string_view v) {
         uint64_t n = 0;
         if (!parse_number(v, n) || n == 0)
             throw OptionError("--frames: " + quoted(v) + " is not a number of frames (1 or more)");
         o.frames = n;
     }},
    {"--screenshot", "", "FILE", "Input and output",
     "write the last picture shown before the program switched the display back, or the text screen at the end "
     "when no graphics picture was shown (8-bit indexed PNG)", "",
     [](Options& o, std::string_view v) { o.screenshot = needs_file("--screenshot", v); }},
    {"--end-screenshot", "", "FILE", "Input and output",
     "write the screen as the run ends, whatever it shows (in text mode: the exit report)", "",
     [](Options& o, std::string_view v) { o.end_screenshot = needs_file("--end-screenshot", v); }},
    {"--record", "", "FILE", "Input and output",
     "write every input the machine takes as an input script, headed by the machine's options, that replays the "
     "session: vosk --headless --script FILE", "",
     [](Options& o, std::string_view v) { o.record = needs_file("--record", v); }},
    {"--report", "", "FILE", "Input and output",
     "write the machine's state after the run (JSON)", "",
     [](Options& o, std::string_view v) { o.report = needs_file("--report", v); }},
    {"--trace", "", "FILE", "Input and output",
     "write a line for every port access, interrupt request and acknowledge, handler entry and return, change of "
     "the interrupt flag, software interrupt and DOS or DPMI call, with machine time and frame; FILE.vcd: the PC's "
     "signals as a waveform (Value Change Dump), FILE.json: Chrome trace events", "",
     [](Options& o, std::string_view v) { o.trace = needs_file("--trace", v); }},
    {"--trace-only", "", "LIST", "Input and output",
     "trace only these: ports, irq, int, dos, if (comma-separated; needs --trace; a .vcd holds every signal)", "",
     [](Options& o, std::string_view v) {
         try {
             o.trace_kinds = parse_trace_kinds(v);
         } catch (const std::invalid_argument& e) {
             throw OptionError(std::string("--trace-only: ") + e.what());
         }
     }},

    {"--memory", "", "SIZE", "The machine",
     "the program's heap (default 16M, at most 256M)", "at most 256M",
     [](Options& o, std::string_view v) {
         o.config.heap_size = parse_bounded_size("--memory", v, kMaxHeap, "at most 256M");
     },
     [](const Options& o) { return one(o.config.heap_size); }},
    {"--conventional", "", "SIZE", "The machine",
     "free conventional memory for DPMI (default 448K, at most 632K)", "at most 632K",
     [](Options& o, std::string_view v) {
         o.config.conventional_free = parse_bounded_size("--conventional", v, kMaxConventional, "at most 632K");
     },
     [](const Options& o) { return one(o.config.conventional_free); }},
    {"--no-mouse", "", "", "The machine",
     "no mouse driver (vector 33h is 0000:0000), as --mouse none", "",
     [](Options& o, std::string_view) { o.config.mouse = machine::MouseKind::absent_zero; }},
    {"--mouse", "", "KIND", "The machine",
     "present, none, or iret (33h points at an IRET)", "",
     [](Options& o, std::string_view v) {
         if (v == "present") o.config.mouse = machine::MouseKind::present;
         else if (v == "none") o.config.mouse = machine::MouseKind::absent_zero;
         else if (v == "iret") o.config.mouse = machine::MouseKind::absent_iret;
         else throw OptionError("--mouse: " + quoted(v) + " must be present, none or iret");
     },
     [](const Options& o) { return one(mouse_word(o.config.mouse)); }},
    {"--mouse-buttons", "", "N", "The machine",
     "buttons of the mouse, 1 to 3 (default 3)", "1 to 3",
     [](Options& o, std::string_view v) { o.config.mouse_buttons = uint16_t(parse_int(v, "--mouse-buttons", 1, 3)); },
     [](const Options& o) { return one(int(o.config.mouse_buttons)); }},
    {"--drive-c", "", "DIR", "The machine",
     "host directory behind drive C: (default: the current directory when it holds datas/testmap.bpp, otherwise "
     "the installed data directory)", "",
     [](Options& o, std::string_view v) {
         if (v.empty()) throw OptionError("--drive-c needs a directory");
         o.config.drive_c = v;
         o.drive_c_given = true;
     }},
    {"--files", "", "N", "The machine",
     "DOS handle limit, FILES=, 5 to 255 (default 40)", "5 to 255",
     [](Options& o, std::string_view v) {
         o.config.files_limit = parse_int(v, "--files", kFirstFreeHandle, kMaxFilesLimit);
     },
     [](const Options& o) { return one(o.config.files_limit); }},
    {"--handles-used", "", "N", "The machine",
     "handles the parent holds open when the program starts, from handle 5 on, 0 to 250 (default 0)", "0 to 250",
     [](Options& o, std::string_view v) {
         o.handles_used = parse_int(v, "--handles-used", 0, kMaxFilesLimit - kFirstFreeHandle);
     },
     [](const Options& o) { return one(o.handles_used); }},
    {"--fault", "", "OP:NAME:CODE:COUNT[:MODE]", "The machine",
     "make transfers fail with a critical error: OP read or write, NAME a DOS file name or *, CODE the DOS "
     "critical-error code 0 to 15, COUNT the number of attempts that fail or 'always', MODE the processor mode DOS "
     "raises int 24h in, real (default) or protected (repeatable)", "0 to 15",
     [](Options& o, std::string_view v) { o.config.faults.push_back(parse_fault(v)); },
     [](const Options& o) {
         std::vector<std::string> v;
         for (const machine::Fault& f : o.config.faults) v.push_back(format_fault(f));
         return v;
     },
     true},
    {"--cpu-mhz", "", "MHZ", "The machine",
     "clock of the modelled 486, 1 to 1000 (default 66)", "1 to 1000",
     [](Options& o, std::string_view v) {
         o.config.cpu_mhz = parse_factor("--cpu-mhz", v, 1.0, 1000.0, "a clock from 1 to 1000 MHz");
     },
     [](const Options& o) { return one(format_double(o.config.cpu_mhz)); }},
    {"--video-bus", "", "NAME", "The machine",
     "the VGA card and its bus: isa (16-bit ISA), vlb (VESA local bus, the default) or vlb-fast (a faster VLB "
     "card)", "",
     [](Options& o, std::string_view v) { o.config.video_bus = parse_video_bus(v); },
     [](const Options& o) { return one(std::string(video_bus_name(o.config.video_bus))); }},
    {"--boot-time", "", "TIME", "The machine",
     "date and time the real-time clock shows at power-on, \"YYYY-MM-DD HH:MM:SS\" or \"now\" (the host's local "
     "time), 1980 to 2099; default 1994-01-03 00:00:00, so that runs repeat", "1980 to 2099",
     [](Options& o, std::string_view v) { o.config.boot_time = parse_boot_time(v); },
     [](const Options& o) { return one(format_boot_time(o.config.boot_time)); }},

    {"--help", "-h", "", "Information",
     "show this text", "",
     [](Options& o, std::string_view) { o.help = true; }},
    {"--version", "", "", "Information",
     "show the version and how this build was made (compiler, vector instruction sets, SDL)", "",
     [](Options& o, std::string_view) { o.version = true; }},
};
// clang-format on

// The option an argument names, and its value when given as NAME=VALUE.
struct Named {
    const OptionSpec* spec;
    std::optional<std::string_view> inline_value;
};

Named name_of(std::string_view arg) {
    if (!arg.starts_with("-"))
        throw OptionError("unexpected argument " + quoted(arg) + " (the program takes no arguments; see --help)");
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--"))
        if (size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
    const OptionSpec* spec = find_option(name);
    if (!spec) throw OptionError("unknown option " + quoted(name) + " (see --help)");
    if (spec->value.empty() && inline_value) throw OptionError(std::string(name) + " takes no value");
    return {spec, inline_value};
}

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& s : kOptions)
        if (name == s.name || (!s.alias.empty() && name == s.alias)) return &s;
    return nullptr;
}

Options parse_options(std::span<const char* const> args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto [spec, inline_value] = name_of(args[i]);
        std::string_view value;
        if (!spec->value.empty()) {
            if (inline_value) value = *inline_value;
            else if (i + 1 < args.size()) value = args[++i];
            else throw OptionError(std::string(spec->name) + " needs a value");
        }
        spec->apply(o, value);
        // --no-mouse sets what --mouse sets: a recording's --mouse yields to it.
        o.given.emplace(spec->name == "--no-mouse" ? "--mouse" : spec->name);
    }
    check_options(o);
    return o;
}

void check_options(const Options& o) {
    if (o.demo && !o.script.empty()) throw OptionError("--demo and --script exclude each other");
    if (o.given.contains("--trace-only") && o.trace.empty())
        throw OptionError("--trace-only chooses what --trace FILE writes: no --trace given");
    if (o.handles_used > o.config.files_limit - kFirstFreeHandle)
        throw OptionError("--handles-used: " + std::to_string(o.handles_used) +
                          " handles do not fit under FILES=" + std::to_string(o.config.files_limit) + " (--files)");
}

std::string recorded_options(const Options& o) {
    std::string lines;
    for (const OptionSpec& s : kOptions) {
        if (!s.recorded) continue;
        for (const std::string& v : s.recorded(o)) lines.append("option ").append(s.name).append(" ").append(v) += '\n';
    }
    return lines;
}

void apply_recorded(Options& o, const std::vector<ScriptOption>& recorded, std::string_view source,
                    std::vector<std::string>& notes) {
    if (recorded.empty()) return;  // not a recording
    auto join = [](const std::vector<std::string>& v) {
        std::string j;
        for (const std::string& x : v) j += (j.empty() ? "" : " ") + x;
        return j.empty() ? std::string("none") : j;
    };
    for (const OptionSpec& s : kOptions) {
        if (!s.recorded) continue;
        // The recording's value, as the option's own form writes it. A list
        // the recording does not hold was empty there; a single value it does
        // not hold stays as it is.
        Options theirs = o;
        if (s.repeatable) theirs.config.faults.clear();
        bool held = s.repeatable;
        for (const ScriptOption& r : recorded) {
            if (r.name != s.name) continue;
            held = true;
            try {
                s.apply(theirs, r.value);
            } catch (const OptionError& e) {
                throw OptionError(std::string(source) + ":" + std::to_string(r.line) + ": " + e.what());
            }
        }
        if (!held) continue;
        if (!o.given.contains(s.name)) {
            o = std::move(theirs);
            continue;
        }
        if (const std::vector<std::string> mine = s.recorded(o), theirs_values = s.recorded(theirs);
            mine != theirs_values)
            notes.push_back(std::string(s.name) + " " + join(mine) + " from the command line, not the recording's " +
                            join(theirs_values));
    }
    check_options(o);
}

FrontEnd resolve_front(const Options& o, bool display_available) {
    if (o.front != FrontEnd::automatic) return o.front;
    return display_available ? FrontEnd::window : FrontEnd::headless;
}

bool resolve_paced(const Options& o, FrontEnd front) {
    if (o.timing != Timing::automatic) return o.timing == Timing::paced;
    return front == FrontEnd::window;
}

namespace {

// `text` in lines of at most `width` columns, each after `indent` spaces
// but the first, which goes after `head`.
std::string wrapped(std::string_view head, std::string_view text, size_t indent, size_t width) {
    std::string out(head);
    size_t column = out.size();
    if (column + 1 > indent) {
        out += '\n';
        column = 0;
    }
    out.append(indent - column, ' ');
    column = indent;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!first && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out.append(word);
        column += word.size();
        first = false;
    }
    out += '\n';
    return out;
}

}  // namespace

std::string usage() {
    std::string text = R"(Usage: vosk [OPTION]...
Builds the virtual PC, boots it and runs the engine test bed on it. The
program's own output (its exit report) goes to stdout; launcher messages go
to stderr.
)";
    std::string_view section;
    for (const OptionSpec& s : kOptions) {
        if (s.section != section) {
            section = s.section;
            text.append("\n").append(section).append(":\n");
        }
        std::string head = "  ";
        if (!s.alias.empty()) head.append(s.alias).append(", ");
        head.append(s.name);
        if (!s.value.empty()) head.append(" ").append(s.value);
        text += wrapped(head, s.help, 24, 79);
    }
    text += R"(
SIZE is bytes, or a number followed by K (1024 bytes) or M.

In the window every key reaches the program, F1 to F12 included. The
window's own keys:
)";
    text += wrapped(std::string("  ") + kFullscreenKeys, "full screen on and off", 24, 79);
    text += wrapped(std::string("  ") + kCaptureKeys,
                    "capture or release the mouse (a click into the window captures it too)", 24, 79);
    text += wrapped(std::string("  ") + kScreenshotKeys, "screenshot, vosk-NNNN.png in the current directory", 24, 79);
    text += R"(Closing the window, SIGINT, SIGTERM or SIGHUP switch the machine off (the
report and screenshots are still written); a second SIGINT ends at once.

Exit status: the program's own status (0); 2 bad options or script, or an
output that would replace an input or another output; 3 the machine was
switched off before the program ended; 4 the machine halted; 5 the report,
a screenshot, the recording or the trace could not be written; 6 standard
output could not be written (the program's output is lost).
)";
    return text;
}

std::string version_text() {
    std::string text = "vosk " VOSK_VERSION "\n";
#if defined(__clang__)
    text += "compiler: clang " __clang_version__ "\n";
#elif defined(__GNUC__)
    text += "compiler: GCC " __VERSION__ "\n";
#endif
    // The vector instruction sets the compiler may use for this build.
    std::string simd;
    auto add = [&](bool on, const char* name) {
        if (on) simd += std::string(simd.empty() ? "" : " ") + name;
    };
#if defined(__SSE2__)
    add(true, "SSE2");
#endif
#if defined(__SSE4_2__)
    add(true, "SSE4.2");
#endif
#if defined(__AVX__)
    add(true, "AVX");
#endif
#if defined(__AVX2__)
    add(true, "AVX2");
#endif
#if defined(__AVX512F__)
    add(true, "AVX-512F");
#endif
#if defined(__ARM_NEON)
    add(true, "NEON");
#endif
    text += "vector instructions: " + (simd.empty() ? std::string("none") : simd) + "\n";
    SDL_version compiled;
    SDL_VERSION(&compiled);
    SDL_version linked;
    SDL_GetVersion(&linked);
    text += "SDL: " + std::to_string(compiled.major) + "." + std::to_string(compiled.minor) + "." +
            std::to_string(compiled.patch) + " compiled, " + std::to_string(linked.major) + "." +
            std::to_string(linked.minor) + "." + std::to_string(linked.patch) + " linked\n";
    return text;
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
