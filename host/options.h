// The launcher's command line: the machine's options (the program itself
// takes none), the front end, the input script and the output files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "machine/machine.h"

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
    std::string script;                 // empty: none given
    bool demo = false;                  // play the built-in demo script
    std::optional<uint64_t> frames;     // switch off at this retrace
    std::string screenshot;             // final picture, PNG
    std::string end_screenshot;         // the screen as the run ends, PNG
    std::string record;                 // the session's input, as a script
    std::string report;                 // JSON report
    int handles_used = 0;               // handles held open before the program starts
    int scale = 0;                      // window scale, 0: fit the display
    double mouse_speed = 1.0;           // mickeys per host pixel while the mouse is captured
    bool help = false;
    machine::Config config;
};

// args excludes the program name. Throws OptionError.
Options parse_options(std::span<const char* const> args);

// A size such as 0, 4096, 48K, 640K, 16M (K = 1024 bytes). Throws OptionError.
uint32_t parse_size(std::string_view text, std::string_view option);

// OP:NAME:CODE:COUNT, e.g. read:TESTMAP.BPP:2:1, write:*:0:always.
machine::Fault parse_fault(std::string_view text);

std::string usage();

// The front end and timing an automatic choice resolves to.
FrontEnd resolve_front(const Options& o, bool display_available);
bool resolve_paced(const Options& o, FrontEnd front);

}  // namespace host
