// libFuzzer target: any bytes as an input script; a script the reader
// takes must read back as itself once recorded (its inputs and its option
// lines), or the target stops.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "script.h"
#include "script_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Script s;
    try {
        s = host::parse_script(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const host::ScriptError&) {
        return 0;
    }
    if (const std::string why = host_test::round_trip(s); !why.empty()) {
        std::fprintf(stderr, "the recording does not read back: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
