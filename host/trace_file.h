// The trace file of --trace: the machine's trace lines, buffered, into a
// temporary file beside FILE that replaces it when the run is over.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "machine/trace.h"

namespace host {

class TraceFile final : public machine::TraceSink {
public:
    explicit TraceFile(std::string path);  // throws std::runtime_error
    ~TraceFile() override;                 // an uncommitted file is removed
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void line(std::string_view text) override;
    void write(std::string_view text);
    // Puts the file in place; throws std::runtime_error naming what failed.
    void commit();

private:
    void flush();

    std::string path_, tmp_;
    FILE* file_ = nullptr;
    std::string buffer_;
    bool failed_ = false;
    int error_ = 0;
};

// "ports,irq,int,dos" (any of them, comma-separated, or "all") as trace kinds.
// Throws std::invalid_argument naming a word it does not know.
unsigned parse_trace_kinds(std::string_view list);

}  // namespace host
