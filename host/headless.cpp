#include "headless.h"

namespace host {

Outcome run_headless(machine::Machine& m, Player& player) {
    m.set_frame_listener(&player);
    Outcome outcome = run_program(m, player);
    m.set_frame_listener(nullptr);
    return outcome;
}

}  // namespace host
