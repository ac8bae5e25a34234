// The engine's test fixture: a machine booted per test with the platform
// layer attached to it and every engine global at its initial value, and
// helpers to let machine time pass on the main line, to act at chosen
// retraces, to type on the keyboard, to read the DAC and to run code that
// ends through the program's exit, capturing its report.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "support/temp_dir.h"
#include "vosk/include/protos.h"

namespace vosk_test {

using machine::Machine;
using machine::Time;

// Runs actions at chosen retraces and tells observers of every retrace.
class FrameScheduler : public machine::FrameListener {
public:
    using Action = std::function<void(Machine&)>;
    using Observer = std::function<void(Machine&, uint64_t frame)>;

    void at(uint64_t frame, Action a) { actions_.emplace(frame, std::move(a)); }
    void every(Observer o) { observers_.push_back(std::move(o)); }
    void clear() {
        actions_.clear();
        observers_.clear();
    }
    bool pending() const { return !actions_.empty(); }

    void retrace(Machine& m, uint64_t frame) override {
        for (auto& o : observers_) o(m, frame);
        while (!actions_.empty() && actions_.begin()->first <= frame) {
            Action a = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            a(m);
        }
    }

private:
    std::multimap<uint64_t, Action> actions_;
    std::vector<Observer> observers_;
};

// A temporary host directory for drive C:.
using TempDir = test_support::TempDir;

// Records the registers of every call of a software interrupt that reaches
// real mode (the video BIOS, the mouse driver) and passes each call on to
// the handler that was there before. The hook is a real-mode stub in a
// paragraph of conventional memory; the vector is put back at the end.
class ServiceLog {
public:
    struct Call {
        uint16_t ax, bx, cx, dx;
        bool operator==(const Call&) const = default;
    };

    ServiceLog(Machine& m, uint8_t vector) : m_(m), vector_(vector), previous_(m.rm_vector(vector)) {
        uint16_t segment = 0, selector = 0, largest = 0;
        if (!m.dpmi_alloc_dos(1, segment, selector, largest)) throw std::runtime_error("no paragraph for a hook");
        m.write_rm_stub(m.ptr(uint32_t(segment) * 16, Machine::kStubSize), &logged);
        active()[vector] = this;
        m.set_rm_vector(vector, {segment, 0});
    }
    ~ServiceLog() {
        m_.set_rm_vector(vector_, previous_);
        active()[vector_] = nullptr;
    }
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    std::vector<Call> calls;

private:
    static std::array<ServiceLog*, 256>& active() {
        static std::array<ServiceLog*, 256> logs{};
        return logs;
    }
    static void logged(machine::IntFrame& f) {
        ServiceLog* log = active()[f.vector];
        log->calls.push_back({f.regs.ax(), f.regs.bx(), f.regs.cx(), f.regs.dx()});
        log->m_.call_as_interrupt(log->previous_, f);
    }

    Machine& m_;
    uint8_t vector_;
    machine::FarPtr previous_;
};

inline std::ostream& operator<<(std::ostream& os, const ServiceLog::Call& c) {
    char b[48];
    std::snprintf(b, sizeof b, "{AX %04X BX %04X CX %04X DX %04X}", c.ax, c.bx, c.cx, c.dx);
    return os << b;
}

// The machine's trace, each line kept as its words: time, frame, event and
// the event's arguments ("12.345 0 out 0020 20"). `on_line`, when set, sees
// each line as it is written, with the machine as it is at that moment.
class TraceLog : public machine::TraceSink {
public:
    using Words = std::vector<std::string>;
    std::vector<Words> lines;
    std::function<void(const Words&)> on_line;

    void line(std::string_view text) override {
        std::istringstream in{std::string(text)};
        Words w;
        for (std::string word; in >> word;) w.push_back(std::move(word));
        if (on_line) on_line(w);
        lines.push_back(std::move(w));
    }
    // The event and its arguments from `from` on, joined by blanks ("out 0020 20").
    static std::string event(const Words& w, size_t from = 2) {
        std::string e;
        for (size_t i = from; i < w.size(); ++i) e += (i > from ? " " : "") + w[i];
        return e;
    }
};

// How a piece of code ended: through the program's exit (DOS 4Ch) or by
// returning, and what it printed on standard output meanwhile.
struct ExitResult {
    bool exited = false;
    int status = -1;
    std::string out;
};

// Machine time that the keyboard controller needs per scan-code byte, with
// room to spare: feed() lets this much pass for every byte it queues.
inline constexpr Time kKeyByteTime = machine::clocks(machine::kPitHz / 500);  // 2 ms

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { boot(config()); }
    // The platform lets go of the machine, which dies with the fixture: a
    // later test without one must not reach it.
    void TearDown() override {
        if (machine_) {
            machine_->set_frame_listener(nullptr);
            machine_->set_trace(nullptr);
        }
        vosk::platform_attach(nullptr);
    }

    // The configuration SetUp boots with; a fixture may override it.
    virtual machine::Config config() const { return {}; }

    // A fresh machine, attached, with the engine's globals reset. Drive C:
    // is the fixture's temporary directory unless `c` names another.
    void boot(machine::Config c) {
        if (machine_) machine_->set_frame_listener(nullptr);
        trace_ = TraceLog{};
        scheduler_.clear();
        if (c.drive_c == ".") c.drive_c = drive_.path();
        machine_ = std::make_unique<Machine>(c);
        machine_->boot();
        vosk::platform_attach(machine_.get());
        vosk::reset_state();
        machine_->set_frame_listener(&scheduler_);
    }

    Machine& m() { return *machine_; }
    FrameScheduler& scheduler() { return scheduler_; }
    const TempDir& drive() const { return drive_; }

    // ---- Time ---------------------------------------------------------------
    // Lets time pass on the main line, interrupts as they are, until `t` of
    // machine time has gone by.
    void run_for(Time t) {
        const Time end = m().now() + t;
        while (m().now() < end) vosk::cpu_relax();
    }
    // Lets time pass until the machine has counted `frame` retraces since
    // power-on. Fails the test (and returns) if that takes more than a
    // second of machine time per frame still to come.
    void run_until_frame(uint64_t frame) {
        const uint64_t now_frame = m().frames();
        if (now_frame >= frame) return;
        const Time limit = m().now() + machine::clocks(machine::kPitHz) * (frame - now_frame);
        while (m().frames() < frame) {
            if (m().now() > limit) {
                ADD_FAILURE() << "no retrace " << frame << " (at " << m().frames() << ")";
                return;
            }
            vosk::cpu_relax();
        }
    }
    void run_frames(uint64_t n) { run_until_frame(m().frames() + n); }

    // Runs `a` at retrace `frame` (counted since power-on), from inside the
    // machine, wherever the program is at that moment.
    void at_frame(uint64_t frame, FrameScheduler::Action a) { scheduler_.at(frame, std::move(a)); }
    void every_frame(FrameScheduler::Observer o) { scheduler_.every(std::move(o)); }

    // Long services in real mode, where interrupts go to the real-mode
    // vectors: DOS reads of 32 KB (about 33 ms each) from a file on drive C:,
    // made until `done()` holds or `limit` reads have been made. Returns the
    // number of reads.
    template <class Done>
    int real_mode_reads(Done done, int limit = 200) {
        static const char* const kName = "LONGREAD.DAT";
        const uint32_t kPiece = 32 * 1024;
        drive_.write(kName, std::vector<uint8_t>(kPiece * 8, 0x5A));
        std::vector<uint8_t> buf(kPiece);
        const int h = vosk::dos_open(kName, vosk::OPEN_READ);
        if (h < 0) {
            ADD_FAILURE() << "cannot open " << kName << " on drive C:";
            return 0;
        }
        int reads = 0;
        while (reads < limit && !done()) {
            if (vosk::dos_read(h, buf.data(), kPiece) < int32_t(kPiece)) vosk::dos_seek(h, 0);
            ++reads;
        }
        vosk::dos_close(h);
        return reads;
    }

    // ---- Keyboard -----------------------------------------------------------
    // Scan-code bytes for port 60h, one interrupt each; lets them all arrive.
    void feed(std::vector<uint8_t> bytes) {
        const size_t n = bytes.size();
        post_bytes(std::move(bytes));
        run_for(kKeyByteTime * (n + 1));
    }
    // Queues the bytes without letting time pass.
    void post_bytes(std::vector<uint8_t> bytes) {
        machine::Input in{};
        in.kind = machine::Input::Kind::scan_bytes;
        in.bytes = std::move(bytes);
        m().apply_input(in);
    }
    void press(uint8_t code) { feed({code}); }
    void release(uint8_t code) { feed({uint8_t(code | 0x80)}); }
    void tap(uint8_t code) { feed({code, uint8_t(code | 0x80)}); }

    // ---- Observation --------------------------------------------------------
    std::vector<uint8_t> dac() { return m().state().dac; }

    // Traces what `kinds` (machine::TraceKind bits) name from now on into a
    // log of the fixture's, emptied first.
    TraceLog& trace(unsigned kinds) {
        trace_ = TraceLog{};
        m().set_trace(&trace_, kinds);
        return trace_;
    }

    // Runs `f`, which is expected to end through the program's exit, with
    // standard output captured.
    template <class F>
    ExitResult run_to_exit(F&& f) {
        ExitResult r;
        ::testing::internal::CaptureStdout();
        try {
            f();
        } catch (const machine::ProgramExit& e) {
            r.exited = true;
            r.status = e.status;
        } catch (...) {
            r.out = ::testing::internal::GetCapturedStdout();
            throw;
        }
        r.out = ::testing::internal::GetCapturedStdout();
        return r;
    }
    ExitResult exit_with(int code) {
        return run_to_exit([code] { vosk::getout(code); });
    }

private:
    TempDir drive_{"vosk-test"};
    TraceLog trace_;
    std::unique_ptr<Machine> machine_;
    FrameScheduler scheduler_;
};

}  // namespace vosk_test
