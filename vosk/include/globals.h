// Every program-wide global of the engine: each module declares its own in
// its header, and this header gathers them.
#pragma once

#include "vosk/include/typedefs.h"
#include "vosk/control/control.h"
#include "vosk/interrupts/handlers.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/interrupts/misc.h"
#include "vosk/interrupts/palette.h"
#include "vosk/services/memory.h"
#include "vosk/display/screen.h"
#include "vosk/display/print.h"
#include "vosk/input/input.h"
#include "vosk/services/disk.h"
#include "vosk/testpic/testpic.h"
