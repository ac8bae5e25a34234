#include "machine/trace.h"

#include <cstdarg>
#include <cstdio>

namespace machine {

void Tracer::emit(Time now, uint64_t frame, const char* fmt, ...) {
    char b[160];
    // Whole nanoseconds, printed as microseconds: exact and the same on every run.
    const uint64_t ns = uint64_t((unsigned __int128)now * 1000000000u / (uint64_t(kPitHz) << 16));
    int n = std::snprintf(b, sizeof b, "%llu.%03u %llu ", (unsigned long long)(ns / 1000), unsigned(ns % 1000),
                          (unsigned long long)frame);
    va_list ap;
    va_start(ap, fmt);
    const int k = std::vsnprintf(b + n, sizeof b - size_t(n), fmt, ap);
    va_end(ap);
    if (k > 0) n += k;
    if (n > int(sizeof b) - 1) n = int(sizeof b) - 1;
    sink_->line(std::string_view(b, size_t(n)));
}

}  // namespace machine
