// The round trip of a recording: every input a script's reader took,
// written as the recorder writes it, and read back; the option lines too.
#pragma once

#include <string>

#include "script.h"

namespace host_test {

// "" when the recorded text of `s` reads back as the same inputs (kind,
// values, frame and offset, in the same order) and the same options, else
// what differs.
std::string round_trip(const host::Script& s);

}  // namespace host_test
