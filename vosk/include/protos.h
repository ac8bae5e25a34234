// Every procedure of the engine: each module declares its own in its header,
// and this header gathers them (the same headers as globals.h).
#pragma once

#include "vosk/include/globals.h"
#include "vosk/platform/platform.h"
