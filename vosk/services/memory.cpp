// The memory chunk registry and conventional memory.
#include "vosk/services/memory.h"

#include <cstring>

#include "vosk/control/control.h"
#include "vosk/include/debug.h"
#include "vosk/platform/platform.h"

namespace vosk {

namespace {
// A registry entry's handling on a 486, in cycles: the index, two stores or
// loads, the count.
constexpr u32 CHUNK_ENTRY_CYCLES = 8;
}  // namespace

memchunk memdata[MAX_MEM];
s32 memlumps = 0;
s32 last_memsize = 0;

void* getmem(u32 memsize) {
    last_memsize = s32(memsize);
    if (memlumps >= MAX_MEM) getout(ERR_TOO_MANY_CHUNKS);
    void* p = heap_alloc(memsize);
    if (p != nullptr) {
        memdata[memlumps] = memchunk{linear_addr(p), memsize};
        ++memlumps;
        cpu_work(CHUNK_ENTRY_CYCLES);
    }
    return p;
}

void freemem() {
    while (memlumps > 0) {
        --memlumps;
        VOSK_TRACE("freeing chunk %d at %08X\n", memlumps, memdata[memlumps].addr);
        heap_free(linear_ptr(memdata[memlumps].addr));
        cpu_work(CHUNK_ENTRY_CYCLES);
    }
}

u32 get_dosmem(u32 size) {
    last_memsize = s32(size);
    // Whole paragraphs, counted without overflow; DOS counts them in 16 bits.
    const u64 paragraphs = (u64(size) + 15) / 16;
    if (paragraphs > 0xFFFF) return 0;
    u16 segment = 0;
    if (!dpmi_alloc_dos(u16(paragraphs), segment)) return 0;
    return u32(segment) * 16;
}

void reset_memory_state() {
    std::memset(memdata, 0, sizeof memdata);
    memlumps = 0;
    last_memsize = 0;
}

}  // namespace vosk
