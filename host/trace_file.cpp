#include "trace_file.h"

#include <stdexcept>

namespace host {

TraceFile::TraceFile(std::string path) : out_(std::make_unique<OutputFile>(std::move(path))) {}

TraceFile::~TraceFile() = default;  // an uncommitted OutputFile drops its temporary

// Called by the machine in the middle of its work: a failure is kept for
// commit() instead of thrown through the program.
void TraceFile::line(std::string_view text) {
    if (!error_.empty()) return;
    try {
        out_->write(text.data(), text.size());
        out_->write("\n", 1);
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

void TraceFile::commit() {
    if (!error_.empty()) throw std::runtime_error(error_);
    out_->commit();
}

unsigned parse_trace_kinds(std::string_view list) {
    unsigned kinds = 0;
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        if (word == "ports") kinds |= machine::kTracePorts;
        else if (word == "irq") kinds |= machine::kTraceIrq;
        else if (word == "int") kinds |= machine::kTraceInt;
        else if (word == "dos") kinds |= machine::kTraceDos;
        else if (word == "if") kinds |= machine::kTraceIf;
        else if (word == "all") kinds |= machine::kTraceAll;
        else throw std::invalid_argument("'" + std::string(word) + "' is not ports, irq, int, dos, if or all");
        if (comma == std::string_view::npos) return kinds;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace host
