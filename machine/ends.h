// The ways a run ends before the program returns: thrown from deep inside
// the machine and caught by the launcher where the engine was started.
#pragma once
#include <stdexcept>

namespace machine {

// DOS function 4Ch: the program ended with this status.
struct ProgramExit {
    int status;
    // DOS's default Ctrl-Break handler (int 23h) ends the program with
    // DOS's termination type of a Ctrl-C exit as its status.
    static constexpr int kBreakStatus = 1;
};

// The machine was switched off (frame limit, script, window closed) before
// the program ended. Thrown at the next instruction boundary.
struct PowerOff {};

// The machine cannot go on: a vector pointing at no known code, a bad
// address, a stalled busy-wait. `what()` names the cause.
struct MachineHalt : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace machine
