#include "session.h"

#include "png_writer.h"
#include "vosk/control/control.h"
#include "vosk/platform/platform.h"

namespace host {
namespace {

machine::Input power_off() {
    machine::Input in{};
    in.kind = machine::Input::Kind::power_off;
    return in;
}

}  // namespace

Player::Player(const Script& script, std::optional<uint64_t> frame_limit, bool keep_final)
    : script_(script), frame_limit_(frame_limit), keep_final_(keep_final) {}

void Player::start(machine::Machine& m) { play_until(m, m.frames()); }

void Player::press(const Action& a, machine::Time at) {
    // Only the key pressed last repeats; releasing it stops it.
    if (a.input.kind == machine::Input::Kind::key_down) {
        held_.reset();
        if (a.repeats && repeats(a.key)) {
            held_ = a.key;
            next_repeat_ = at + kTypematicDelay;
        }
    } else if (a.input.kind == machine::Input::Kind::key_up && held_ == a.key) {
        held_.reset();
    }
}

void Player::take(machine::Machine& m, const Action& a, uint64_t frame) {
    // An input or switch-off at an offset after this retrace is handed to
    // the machine for that time; one whose retrace has passed is late and
    // taken at once.
    if (a.offset && a.frame == frame && a.kind != Action::Kind::screenshot) {
        const machine::Time at = base_ + a.offset;
        machine::Input in = a.input;
        if (a.kind == Action::Kind::off) in = power_off();
        m.schedule_input(at, in);
        if (a.kind == Action::Kind::input) press(a, at);
        return;
    }
    switch (a.kind) {
    case Action::Kind::input:
        m.apply_input(a.input);
        press(a, m.now());
        break;
    case Action::Kind::off: m.switch_off(); break;
    case Action::Kind::screenshot:
        m.capture(scratch_);
        try {
            write_png(a.file, scratch_);
        } catch (const std::exception& e) {
            errors_.push_back("screenshot at frame " + std::to_string(frame) + " (line " + std::to_string(a.line) +
                              "): " + e.what());
        }
        break;
    }
}

void Player::play_until(machine::Machine& m, uint64_t frame) {
    const std::vector<Action>& actions = script_.actions;
    while (next_action_ < actions.size() && actions[next_action_].frame <= frame)
        take(m, actions[next_action_++], frame);
}

void Player::input(machine::Machine& m, const machine::Input& in) {
    if (next_) next_->input(m, in);
}

void Player::typematic(machine::Machine& m) {
    if (!held_ || m.now() < next_repeat_) return;
    machine::Input in{};
    in.kind = machine::Input::Kind::key_down;
    in.bytes = make_bytes(*held_);
    m.apply_input(in);
    next_repeat_ += kTypematicPeriod;
    if (next_repeat_ <= m.now()) next_repeat_ = m.now() + kTypematicPeriod;
}

void Player::retrace(machine::Machine& m, uint64_t frame) {
    base_ = m.now();
    typematic(m);
    play_until(m, frame);
    if (frame_limit_ && frame >= *frame_limit_) m.switch_off();
    if (next_) next_->retrace(m, frame);
}

void Player::keep(machine::Machine& m) {
    m.capture(scratch_);
    if (scratch_.text_mode || scratch_.pixels.empty()) return;
    if (!final_) final_.emplace();
    std::swap(*final_, scratch_);
}

void Player::mode_change(machine::Machine& m) {
    // The picture on the screen right now is the last one of this mode.
    if (keep_final_) keep(m);
    if (next_) next_->mode_change(m);
}

const machine::Frame& Player::final_frame(machine::Machine& m) {
    if (keep_final_) keep(m);
    if (final_) return *final_;
    m.capture(scratch_);
    return scratch_;
}

const machine::Frame& Player::end_frame(machine::Machine& m) {
    m.capture(scratch_);
    return scratch_;
}

void Recorder::stamp(machine::Machine& m, uint64_t& frame, machine::Time& offset) {
    // Input taken at a retrace before the listeners hear of it belongs to
    // that retrace, at offset 0.
    if (m.frames() != frame_) {
        frame_ = m.frames();
        base_ = m.now();
    }
    frame = frame_;
    offset = m.now() - base_;
}

void Recorder::retrace(machine::Machine& m, uint64_t frame) {
    frame_ = frame;
    base_ = m.now();
    if (next_) next_->retrace(m, frame);
}

void Recorder::mode_change(machine::Machine& m) {
    if (next_) next_->mode_change(m);
}

void Recorder::input(machine::Machine& m, const machine::Input& in) {
    // One action stays free for the switch-off that may end the session.
    if (actions_ + 1 < limit_) {
        uint64_t frame;
        machine::Time offset;
        stamp(m, frame, offset);
        text_ += recorded_line(frame, offset, in);
        ++actions_;
    } else {
        ++left_out_;
    }
    if (next_) next_->input(m, in);
}

void Recorder::finish(machine::Machine& m, bool switched_off) {
    if (!switched_off) return;
    uint64_t frame;
    machine::Time offset;
    stamp(m, frame, offset);
    text_ += recorded_line(frame, offset, power_off());
    ++actions_;
}

Outcome run_program(machine::Machine& m, Player& player) {
    Outcome o;
    try {
        vosk::platform_attach(&m);
        vosk::reset_state();
        player.start(m);
        o.status = vosk::main();
    } catch (const machine::ProgramExit& e) {
        o.end = Outcome::End::exited;
        o.status = e.status;
    } catch (const machine::PowerOff&) {
        o.end = Outcome::End::switched_off;
    } catch (const machine::MachineHalt& e) {
        o.end = Outcome::End::halted;
        o.halt_message = e.what();
    } catch (const std::exception& e) {
        o.end = Outcome::End::halted;
        o.halt_message = std::string("internal error: ") + e.what();
    }
    std::fflush(stdout);
    return o;
}

void hold_handles(machine::Machine& m, int count) {
    for (int i = 0; i < count; ++i) {
        machine::Machine::DosResult r = m.dos_open("NUL", 0);
        if (!r.ok)
            throw std::runtime_error("--handles-used: DOS cannot open NUL for handle " + std::to_string(5 + i) +
                                     " (DOS error " + std::to_string(r.error) + ")");
    }
}

Observation observe(machine::Machine& m, int held) {
    Observation obs;
    obs.boot = m.boot_state();
    obs.now = m.state();
    obs.interrupts = m.interrupt_counts();
    obs.open_files = m.open_files();
    obs.open_files.erase(obs.open_files.begin(),
                         obs.open_files.begin() + std::min<ptrdiff_t>(held, ptrdiff_t(obs.open_files.size())));
    obs.heap_in_use = m.heap_in_use();
    obs.conventional_in_use = m.conventional_in_use();
    obs.bios_ticks = m.bios_ticks();
    obs.frames = m.frames();
    obs.seconds = machine::to_seconds(m.now());
    obs.timing = m.timing();
    return obs;
}

}  // namespace host
