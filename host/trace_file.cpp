#include "trace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {
constexpr size_t kFlushAt = 1 << 20;
}

TraceFile::TraceFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp" + std::to_string(getpid())) {
    // A target that is not a regular file (a pipe, a terminal) is written in place.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) tmp_.clear();
    file_ = std::fopen(tmp_.empty() ? path_.c_str() : tmp_.c_str(), "wb");
    if (!file_) throw std::runtime_error(path_ + ": cannot write: " + std::strerror(errno));
    buffer_.reserve(kFlushAt + 256);
}

TraceFile::~TraceFile() {
    if (file_) {
        std::fclose(file_);
        if (!tmp_.empty()) std::remove(tmp_.c_str());
    }
}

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
    if (!failed_ && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        failed_ = true;
        error_ = errno;
    }
    buffer_.clear();
}

void TraceFile::commit() {
    flush();
    FILE* f = file_;
    file_ = nullptr;
    const bool closed = std::fclose(f) == 0;
    if (!closed && !failed_) {
        failed_ = true;
        error_ = errno;
    }
    if (!failed_ && !tmp_.empty() && std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        failed_ = true;
        error_ = errno;
    }
    if (failed_) {
        if (!tmp_.empty()) std::remove(tmp_.c_str());
        throw std::runtime_error(path_ + ": cannot write: " + std::strerror(error_));
    }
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
