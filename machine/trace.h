// The machine's trace for people debugging a program on it: one line per
// port access, interrupt request and acknowledge, handler entry and return,
// change of the interrupt flag, software interrupt and DOS or DPMI call, each
// stamped with machine time and frame.
// With no sink attached a trace point costs one test.
#pragma once
#include <cstdint>
#include <string_view>

#include "machine/time.h"

namespace machine {

// What a trace records (a mask).
enum TraceKind : unsigned {
    kTracePorts = 1,  // in, out
    kTraceIrq = 2,    // irq requests and acknowledges; entry and return of hardware interrupt handlers
    kTraceInt = 4,    // software interrupts; entry and return of their handlers
    kTraceDos = 8,    // DOS and DPMI calls of the program's run time
    kTraceIf = 16,    // changes of the interrupt flag
    kTraceAll = 31,
};

// Where the lines go; each line comes without its newline.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void line(std::string_view text) = 0;
};

class Tracer {
public:
    void attach(TraceSink* sink, unsigned kinds) {
        sink_ = sink;
        kinds_ = sink ? kinds : 0;
    }
    bool on(TraceKind k) const { return kinds_ & k; }
    // "TIME FRAME " and then `fmt`: time in microseconds since power-on.
    void emit(Time now, uint64_t frame, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

private:
    TraceSink* sink_ = nullptr;
    unsigned kinds_ = 0;
};

}  // namespace machine
