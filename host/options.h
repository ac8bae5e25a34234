// The launcher's command line: the machine's options (the program itself
// takes none), the front end, the input script and the output files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/config.h"
#include "machine/trace.h"

namespace host {

// A bad command line; what() is the message for stderr.
struct OptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class FrontEnd { automatic, window, headless };
enum class Timing { automatic, paced, virtual_time };

struct Options {
    FrontEnd front = FrontEnd::automatic;
    Timing timing = Timing::automatic;
    std::string script;              // empty: none given
    bool demo = false;               // play the built-in demo script
    std::optional<uint64_t> frames;  // switch off at this retrace
    std::string screenshot;          // final picture, PNG
    std::string end_screenshot;      // the screen as the run ends, PNG
    std::string record;              // the session's input, as a script
    std::string report;              // JSON report
    std::string trace;               // trace file
    unsigned trace_kinds = machine::kTraceAll;
    int handles_used = 0;      // handles held open before the program starts
    int scale = 0;             // window scale, 0: fit the display
    double mouse_speed = 1.0;  // mickeys per host pixel while the mouse is captured
    bool fullscreen = false;   // the window starts full screen
    bool help = false;
    bool version = false;
    bool drive_c_given = false;  // --drive-c was on the command line
    std::set<std::string, std::less<>> given;  // the options on the command line, by long name
    machine::Config config;
};

// One option of the command line. --help, the man page and the README show
// every entry of the table, with the same limits; a recording heads its
// script with the values of the entries that change what the machine does.
struct OptionSpec {
    std::string_view name;     // "--memory"
    std::string_view alias;    // "-h", or ""
    std::string_view value;    // what it takes ("SIZE"), "" for a flag
    std::string_view section;  // the heading of --help it stands under
    std::string_view help;     // one paragraph, wrapped by --help
    std::string_view limits;   // its bounds as every text states them ("1 to 16"), or ""
    void (*apply)(Options& o, std::string_view value);
    // The values a recording writes for it ("option NAME VALUE" lines);
    // nullptr: not recorded.
    std::vector<std::string> (*recorded)(const Options& o) = nullptr;
    // Given more than once, each adds to a list (--fault's plan); the
    // list is cleared before a recording's lines are applied. Fault lists
    // are the only repeatable ones.
    bool repeatable = false;
};

std::span<const OptionSpec> option_table();
const OptionSpec* find_option(std::string_view name);  // by long name or alias

// args excludes the program name. Throws OptionError.
Options parse_options(std::span<const char* const> args);

// What needs the options as a whole (--demo with --script, --handles-used
// under --files). Throws OptionError.
void check_options(const Options& o);

// A size such as 0, 4096, 48K, 640K, 16M (K = 1024 bytes); a number too
// large for 64 bits gives UINT64_MAX. Throws OptionError.
uint64_t parse_size(std::string_view text, std::string_view option);

// OP:NAME:CODE:COUNT[:MODE], e.g. read:TESTMAP.BPP:2:1, write:*:0:always,
// read:*:2:1:protected (int 24h raised in protected mode).
machine::Fault parse_fault(std::string_view text);

// YYYY-MM-DD HH:MM:SS (or with a T between), 1980 to 2099, or "now": the
// host's local time. Throws OptionError.
machine::DateTime parse_boot_time(std::string_view text);

// The --help text, made from the option table.
std::string usage();
// The --version text: version, compiler, the vector instruction sets the
// build may use, SDL's version compiled against and linked.
std::string version_text();

// The option lines that head a recording, from the table's recorded
// entries ("option --cpu-mhz 66\n" ...).
std::string recorded_options(const Options& o);

// One option line of a script: the option (a recorded one) and its value.
struct ScriptOption {
    std::string name, value;
    int line = 0;
};

// Applies a recording's option lines to `o`: an option the command line
// gave wins, and each one whose value differs from the recording's gets a
// line in `notes`. A repeatable option (--fault) counts as a whole list; a
// recording without it had none. Throws OptionError naming the line.
void apply_recorded(Options& o, const std::vector<ScriptOption>& recorded, std::string_view source,
                    std::vector<std::string>& notes);

// Whether `dir` holds the program's picture, datas\testmap.bpp, with its
// letters in any case (as DOS finds it on drive C:).
bool holds_test_picture(const std::filesystem::path& dir);

// Drive C: when --drive-c was not given: `current` when it holds the
// picture, otherwise `data_dir` (the installed data) when that does, else
// `current`. Returns the line for stderr that says which ("" when --drive-c
// was given).
std::string choose_drive_c(Options& o, const std::filesystem::path& current, const std::filesystem::path& data_dir);

// The front end and timing an automatic choice resolves to.
FrontEnd resolve_front(const Options& o, bool display_available);
bool resolve_paced(const Options& o, FrontEnd front);

}  // namespace host
