// The JSON report: the machine as the run left it, compared with its state
// at boot, and how the run ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/state.h"
#include "machine/timing.h"

namespace host {

// How a run ended.
struct Outcome {
    enum class End { exited, switched_off, halted } end = End::exited;
    int status = 0;            // the program's status (exited)
    std::string halt_message;  // halted
};

// The launcher's exit statuses beside the program's own.
enum : int {
    kStatusBadUsage = 2,
    kStatusSwitchedOff = 3,
    kStatusHalted = 4,
    kStatusOutputFailed = 5,
    kStatusStdoutLost = 6,  // standard output could not be written: before 5
};

int exit_status(const Outcome& o);

// What the report reads of the machine after the run.
struct Observation {
    machine::State boot, now;
    std::vector<machine::InterruptCount> interrupts;  // 256
    std::vector<std::string> open_files;
    uint32_t heap_in_use = 0;
    uint32_t conventional_in_use = 0;
    uint32_t bios_ticks = 0;
    uint64_t frames = 0;
    double seconds = 0;  // machine time since power-on
    machine::TimingStats timing;
};

// Pretty-printed JSON, ending in a newline. The same observation gives the
// same bytes.
std::string report_json(const Observation& obs, const Outcome& outcome);

}  // namespace host
