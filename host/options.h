// The launcher's command line: the machine's options (the program itself
// takes none), the front end, the input script and the output files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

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
    bool help = false;
    bool drive_c_given = false;  // --drive-c was on the command line
    machine::Config config;
};

// args excludes the program name. Throws OptionError.
Options parse_options(std::span<const char* const> args);

// A size such as 0, 4096, 48K, 640K, 16M (K = 1024 bytes); a number too
// large for 64 bits gives UINT64_MAX. Throws OptionError.
uint64_t parse_size(std::string_view text, std::string_view option);

// OP:NAME:CODE:COUNT[:MODE], e.g. read:TESTMAP.BPP:2:1, write:*:0:always,
// read:*:2:1:protected (int 24h raised in protected mode).
machine::Fault parse_fault(std::string_view text);

// YYYY-MM-DD HH:MM:SS (or with a T between), 1980 to 2099, or "now": the
// host's local time. Throws OptionError.
machine::DateTime parse_boot_time(std::string_view text);

std::string usage();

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
