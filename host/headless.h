// The headless front end: the program runs on this thread in the machine's
// own time, driven by the player; no SDL at all.
#pragma once

#include "machine/machine.h"
#include "report.h"
#include "session.h"

namespace host {

Outcome run_headless(machine::Machine& m, Player& player);

}  // namespace host
