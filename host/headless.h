// The headless front end: the program runs on this thread in the machine's
// own time, driven by the player; no SDL at all.
#pragma once

#include "machine/machine.h"
#include "report.h"
#include "session.h"

namespace host {

// `recorder`, when given, hears every retrace and input after the player.
Outcome run_headless(machine::Machine& m, Player& player, Recorder* recorder = nullptr);

}  // namespace host
