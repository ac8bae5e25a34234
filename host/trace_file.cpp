#include "trace_file.h"

#include <stdexcept>

namespace host {

namespace {
constexpr size_t kFlushAt = 1 << 20;
}

TraceFile::TraceFile(std::string path) : out_(std::make_unique<OutputFile>(std::move(path))) {
    buffer_.reserve(kFlushAt + 256);
}

TraceFile::~TraceFile() = default;  // an uncommitted OutputFile drops its temporary

void TraceFile::line(std::string_view text) {
    buffer_.append(text);
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushAt) flush();
}

void TraceFile::write(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) flush();
}

void TraceFile::flush() {
    if (error_.empty() && !buffer_.empty()) {
        try {
            out_->write(buffer_.data(), buffer_.size());
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    buffer_.clear();
}

void TraceFile::commit() {
    flush();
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
        else if (word == "all") kinds |= machine::kTraceAll;
        else throw std::invalid_argument("'" + std::string(word) + "' is not ports, irq, int, dos or all");
        if (comma == std::string_view::npos) return kinds;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace host
