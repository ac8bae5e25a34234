// The memory chunk registry: every heap block of the engine is taken through
// getmem and recorded in memdata, so the exit path can name the chunks in
// its report and free them all. get_dosmem takes conventional memory for the
// handlers' real-mode blocks; those are not registered and never released.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr int MAX_MEM = 128;

// One registered chunk: its linear address (linear_ptr gives the pointer)
// and its size in bytes.
struct memchunk {
    u32 addr;
    u32 size;
};
static_assert(sizeof(memchunk) == 8);

extern memchunk memdata[MAX_MEM];  // entries 0 .. memlumps-1, oldest first
extern s32 memlumps;               // registered chunks
extern s32 last_memsize;           // size of the latest getmem/get_dosmem request

// A new registered chunk of memsize bytes, or null when the heap has no room.
// With MAX_MEM chunks registered the program ends with -9.
void* getmem(u32 memsize);
// Releases every registered chunk, newest first.
void freemem();
// The linear address of a new conventional-memory block of at least `size`
// bytes on a paragraph boundary, or 0.
u32 get_dosmem(u32 size);

void reset_memory_state();

}  // namespace vosk
