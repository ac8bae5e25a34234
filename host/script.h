// Input scripts: one action a line, "FRAME ACTION ...", FRAME being the
// retrace count since power-on at which the action is taken, or
// "FRAME+OFFSET" for an input taken OFFSET units of machine time (1/65536
// PIT clock) after that retrace (a recorded session). '#' starts a comment.
// The grammar is in the README (section "vosk").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "machine/host_input.h"
#include "options.h"
#include "machine/time.h"

namespace host {

// A bad script; what() names the source and line ("demo.txt:3: ...").
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Action {
    enum class Kind { input, screenshot, off };
    uint64_t frame = 0;
    machine::Time offset = 0;  // after the retrace of `frame`
    int line = 0;              // 1-based line of the script
    Kind kind = Kind::input;
    machine::Input input{};
    std::string file;     // screenshot
    Key key;              // key_down, key_up
    bool repeats = true;  // key down: repeats while held (not "key make")
};

// A recorded script starts with lines that set the machine as it was
// recorded: "option NAME VALUE" for each recorded option of the table
// (options.h), and "drive-hash HASH", what drive C:'s datas folder held.
// They come before every action.
struct Script {
    std::vector<Action> actions;  // ordered by frame, then offset, then line
    std::vector<ScriptOption> options;
    std::string drive_hash;  // empty: none recorded
};

// "key tap NAME" holds the key down for this many frames.
constexpr uint64_t kTapFrames = 4;

// Limits of a script, so that reading a source that never ends ends: the
// longest line; the most actions of a script a person writes and of a
// recorded one (headed by option lines: at a thousand inputs a second, more
// than four hours of a session); the most option lines; and how many lines
// or bytes may follow one another without an action (blank lines and
// comments count).
constexpr size_t kMaxScriptLine = 8192;
constexpr size_t kMaxScriptActions = 1u << 20;
constexpr size_t kMaxRecordedActions = 1u << 24;
constexpr size_t kMaxScriptOptions = 256;
constexpr size_t kMaxIdleLines = 1u << 16;
constexpr size_t kMaxIdleBytes = 1u << 20;

// `text` starts at line `first_line` of `source`.
Script parse_script(std::string_view text, std::string_view source, int first_line = 1);
// Reads FILE ("-" for standard input) a line at a time, checking each line
// as it comes. Throws ScriptError naming the source (and line).
Script load_script(const std::string& path);

// What a headless run without --script plays: calibrates stick 1, lets the
// test picture run and presses Esc.
extern const std::string_view kDemoScript;
Script demo_script();

// One line of a recorded script for an input the machine took at `frame` +
// `offset`: keys as "key make|break NAME" (one sequence, no repeat), other
// bytes as "scan", mouse, joysticks, break and off as in hand-written
// scripts. The reader takes the line back as the same input.
std::string recorded_line(uint64_t frame, machine::Time offset, const machine::Input& in);

// The header of a recorded script: a comment, the option lines and the
// drive's hash (omitted when empty).
std::string recorded_header(const Options& o, const std::string& drive_hash);

}  // namespace host
