// The waveform files of --trace: the machine's signals as a Value Change
// Dump (FILE.vcd, IEEE 1364, timescale 1 ns) or as Chrome trace events
// (FILE.json, times in microseconds), through the launcher's one output
// writer. A write that fails during the run stops the file; commit() names
// the failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/signal_sink.h"
#include "machine/trace.h"
#include "output_file.h"

namespace host {

enum class TraceFormat { text, vcd, json };
// What the file name's extension asks for, in any case: ".vcd", ".json", else text.
TraceFormat trace_format(std::string_view path);

// Nanoseconds since power-on, whole, as the text trace counts them.
uint64_t nanoseconds(machine::Time t);

class SignalFile : public machine::SignalSink {
public:
    // Ends the file at `end` (machine time) and puts it in place; throws
    // std::runtime_error naming what failed.
    virtual void commit(machine::Time end) = 0;
    // Where the machine's text trace lines go into this file, if anywhere,
    // and which kinds of them (set in `kinds`).
    virtual machine::TraceSink* text_lines(unsigned& kinds) { return (kinds = 0), nullptr; }
};

// FILE.vcd: the definitions name every signal and the handlers the run
// entered, so the changes wait in a temporary file ($TMPDIR or /tmp) until
// commit. A signal
// of several bits is written bit by bit as `name [N]` wires (GTKWave joins
// them into one vector); the logic analyser readers take one-bit values only.
class VcdFile final : public SignalFile {
public:
    explicit VcdFile(std::string path);  // throws std::runtime_error
    ~VcdFile() override;
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;

    void start(machine::Time now, const uint32_t (&values)[machine::kSignalCount]) override;
    void change(machine::Time t, machine::Signal s, uint32_t value) override;
    void handler(machine::Time t, uint8_t vector, bool running) override;
    void port(machine::Time, uint16_t, uint8_t, bool) override {}
    void request(machine::Time, int) override {}
    void commit(machine::Time end) override;

private:
    void stamp(machine::Time t);
    void put_bit(bool v, const std::string& id);
    void spill();

    std::unique_ptr<OutputFile> out_;
    std::FILE* body_ = nullptr;  // the changes after the initial values
    std::string buf_;
    std::string error_;
    uint64_t at_ns_ = 0;
    bool stamped_ = false;
    machine::Time start_ = 0;
    uint32_t initial_[machine::kSignalCount] = {};
    uint32_t value_[machine::kSignalCount] = {};
    int first_handler_id_ = 0;
    std::vector<std::string> id_[machine::kSignalCount];  // one a bit
    int handler_id_[256];                                 // index into handlers_, -1 when not yet entered
    std::vector<uint8_t> handlers_;                       // in the order first entered
    std::vector<std::string> handler_ids_;                // theirs, in that order
};

// FILE.json: {"traceEvents":[...]} streamed as the run goes. Frames are
// complete slices, handlers and stretches with interrupts off B/E slices,
// port accesses, IRQ requests and DOS calls instants, and each signal but
// the frame count a counter track. `kinds` (trace kinds)
// chooses: ports the port accesses, irq the requests, the hardware handlers
// and the stretches with interrupts off, int the software interrupts'
// handlers, dos the DOS and DPMI calls (the text trace's lines).
class ChromeTraceFile final : public SignalFile, public machine::TraceSink {
public:
    ChromeTraceFile(std::string path, unsigned kinds);  // throws std::runtime_error
    ChromeTraceFile(const ChromeTraceFile&) = delete;
    ChromeTraceFile& operator=(const ChromeTraceFile&) = delete;

    void start(machine::Time now, const uint32_t (&values)[machine::kSignalCount]) override;
    void change(machine::Time t, machine::Signal s, uint32_t value) override;
    void handler(machine::Time t, uint8_t vector, bool running) override;
    void port(machine::Time t, uint16_t port, uint8_t value, bool write) override;
    void request(machine::Time t, int irq) override;
    void commit(machine::Time end) override;
    machine::TraceSink* text_lines(unsigned& kinds) override;
    void line(std::string_view text) override;  // "TIME FRAME EVENT ..."

private:
    void event(const char* head, machine::Time t, const char* tail);
    void put(std::string_view s);
    void close_frame(machine::Time t);
    void interrupts(machine::Time t, bool on);
    void counter(machine::Time t, machine::Signal s, uint32_t value);

    std::unique_ptr<OutputFile> out_;
    std::string buf_;
    std::string error_;
    unsigned kinds_;
    machine::Time frame_start_ = 0;
    uint32_t frame_ = 0;
    bool interrupts_off_ = false;
    std::vector<uint8_t> running_;  // handlers entered and not yet returned, innermost last
};

// The file --trace names, in the format its extension chooses (null for text).
std::unique_ptr<SignalFile> open_signal_file(const std::string& path, unsigned kinds);

}  // namespace host
