// One run of the program on a booted machine: the script player (input at
// its frames, screenshots, the frame limit), the keeper of the final
// picture, the engine's entry with the ends of a run, and what the report
// reads of the machine afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "report.h"
#include "script.h"

namespace host {

// A key the script holds down repeats as a PC keyboard's does by default:
// after half a second, 10.9 make codes a second.
constexpr machine::Time kTypematicDelay = machine::clocks(machine::kPitHz / 2);
constexpr machine::Time kTypematicPeriod = machine::clocks(machine::kPitHz * 10 / 109);

class Player : public machine::FrameListener {
public:
    // frame_limit: switch the machine off at that retrace. keep_final: keep
    // the last picture shown before a mode change, for the final screenshot.
    Player(const Script& script, std::optional<uint64_t> frame_limit, bool keep_final);

    // Told of every retrace and mode change after the player (the window).
    void set_next(machine::FrameListener* next) { next_ = next; }

    // The actions due before the program starts (frame 0).
    void start(machine::Machine& m);
    void retrace(machine::Machine& m, uint64_t frame) override;
    void mode_change(machine::Machine& m) override;
    void input(machine::Machine& m, const machine::Input& in) override;

    // After the run: the last picture shown before the program switched
    // the display back, or the picture as the run left it when that is
    // still a graphics mode; the screen as the run left it (a text screen)
    // when no graphics picture was ever shown.
    const machine::Frame& final_frame(machine::Machine& m);
    // The screen as the run left it, whatever the mode.
    const machine::Frame& end_frame(machine::Machine& m);

    // Screenshots of the script that could not be written.
    const std::vector<std::string>& errors() const { return errors_; }

private:
    void play_until(machine::Machine& m, uint64_t frame);
    void take(machine::Machine& m, const Action& a, uint64_t frame);
    void press(const Action& a, machine::Time at);
    void typematic(machine::Machine& m);
    void keep(machine::Machine& m);

    const Script& script_;
    size_t next_action_ = 0;
    machine::Time base_ = 0;  // the time of the last retrace (0 before the first)
    std::optional<uint64_t> frame_limit_;
    bool keep_final_;
    machine::FrameListener* next_ = nullptr;
    machine::Frame scratch_;
    std::optional<machine::Frame> final_;
    std::vector<std::string> errors_;
    // The key the script holds down, repeating as a keyboard's does.
    std::optional<Key> held_;
    machine::Time next_repeat_ = 0;
};

// Writes down every input the machine takes as a line of an input script,
// stamped with the frame and the machine time after that frame's retrace,
// so that the script replays the session exactly.
class Recorder : public machine::FrameListener {
public:
    // `header` starts the script (recorded_header(): the machine's options).
    // It keeps at most `limit` actions, the most a replay reads: an input
    // past that is left out (and counted), so the recording still replays.
    explicit Recorder(std::string header, size_t limit = kMaxRecordedActions)
        : text_(std::move(header)), limit_(limit) {}
    void set_next(machine::FrameListener* next) { next_ = next; }
    void retrace(machine::Machine& m, uint64_t frame) override;
    void mode_change(machine::Machine& m) override;
    void input(machine::Machine& m, const machine::Input& in) override;
    // After the run: a switch-off is recorded where the machine stopped.
    void finish(machine::Machine& m, bool switched_off);
    const std::string& text() const { return text_; }
    // Inputs the session took beyond what the recording keeps.
    uint64_t left_out() const { return left_out_; }

private:
    void stamp(machine::Machine& m, uint64_t& frame, machine::Time& offset);
    machine::FrameListener* next_ = nullptr;
    uint64_t frame_ = 0;
    machine::Time base_ = 0;
    std::string text_;
    size_t limit_;
    size_t actions_ = 0;
    uint64_t left_out_ = 0;
};

// Attaches the engine to `m`, resets its globals, plays the actions of
// frame 0 and runs vosk::main() on this thread until the program exits,
// the machine is switched off or it halts.
Outcome run_program(machine::Machine& m, Player& player);

// Opens `count` handles on the DOS device NUL, as a parent that holds files
// open when it starts the program. Throws std::runtime_error.
void hold_handles(machine::Machine& m, int count);

// What the report reads; the first `held` open handles (hold_handles) are
// the parent's and left out.
Observation observe(machine::Machine& m, int held);

}  // namespace host
