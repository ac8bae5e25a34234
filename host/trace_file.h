// The trace file of --trace: the machine's trace lines, through
// the launcher's one output writer (a regular file is replaced when the run
// is over, a device or FIFO written in place). A write that fails during
// the run stops the trace; commit() names the failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "machine/trace.h"
#include "output_file.h"

namespace host {

class TraceFile final : public machine::TraceSink {
public:
    explicit TraceFile(std::string path);  // throws std::runtime_error
    ~TraceFile() override;                 // an uncommitted file is removed
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void line(std::string_view text) override;
    // Puts the file in place; throws std::runtime_error naming what failed.
    void commit();

private:
    std::unique_ptr<OutputFile> out_;  // buffers the lines itself
    std::string error_;                // the first failure, reported at commit
};

// "ports,irq,int,dos,if" (any of them, comma-separated, or "all") as trace kinds.
// Throws std::invalid_argument naming a word it does not know.
unsigned parse_trace_kinds(std::string_view list);

}  // namespace host
