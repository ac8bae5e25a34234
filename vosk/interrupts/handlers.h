// The table of installable interrupt handlers and `handler`, which installs
// and removes them in both processor modes.
//
// Each handler has a block in the program image: its data part followed by
// the code part that carries the real-mode twin. Installation copies the
// block into conventional memory and points both vectors at it, so the
// protected-mode handler, the real-mode twin and the main line all work on
// the one copy, reached through the handler's data pointer.
#pragma once

#include "vosk/include/typedefs.h"
#include "vosk/platform/platform.h"

namespace vosk {

struct handler_data {
    u16 pm_seg;           // previous protected-mode handler: selector
    u32 pm_off;           // ... and offset
    u16 rm_seg;           // previous real-mode handler: segment
    u16 rm_off;           // ... and offset
    u16 done;             // 1 while installed
    u16 vector;           // interrupt number
    u8** dataptr;         // the global pointed at the live block
    u8* rmhand_start;     // the block in the program image
    void (*init)();       // installation hook, run before the copy, or null
    FarPtr pm_handler;    // far pointer of pm_entry, taken at installation
    u16 datasize;         // data part length = offset of the real-mode entry
    u8* rmhand_end;       // one past the block
    IntRoutine pm_entry;  // the protected-mode handler
    IntRoutine rm_entry;  // the real-mode twin, entered at the code part
};

// Handler numbers, the indices of `handlers`.
enum : int { HAND_KEYBOARD = 0, HAND_TIMER = 1, HAND_BREAK = 2, HAND_CRITICAL = 3 };
inline constexpr int NUM_HANDLERS = 4;

extern handler_data handlers[NUM_HANDLERS];

// op 1 installs handler hand_no, any other op removes it. Installing an
// installed handler or removing one that is not installed does nothing.
// No conventional memory for the block ends the program with -5.
void handler(int op, int hand_no);

// Back to the table as it is in the image: nothing installed.
void reset_handlers_state();

}  // namespace vosk
