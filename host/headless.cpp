#include "headless.h"

namespace host {

Outcome run_headless(machine::Machine& m, Player& player, Recorder* recorder) {
    player.set_next(recorder);
    m.set_frame_listener(&player);
    Outcome outcome = run_program(m, player);
    m.set_frame_listener(nullptr);
    player.set_next(nullptr);
    return outcome;
}

}  // namespace host
