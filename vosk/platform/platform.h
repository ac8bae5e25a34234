// The layer through which the engine reaches the PC: port I/O, the interrupt
// flag, string operations, linear addresses, the BIOS and mouse driver as
// software interrupts, and the DOS and DPMI services of its run time.
// Everything here works on the machine attached with platform_attach().
#pragma once

#include <cstdint>

#include "machine/regs.h"

namespace machine {
class Machine;
}

namespace vosk {

using Regs = machine::Regs;
using FarPtr = machine::FarPtr;
using IntFrame = machine::IntFrame;
using IntRoutine = machine::IntRoutine;

void platform_attach(machine::Machine* m);

// ---- Ports and the interrupt flag ------------------------------------------
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
void outpw(uint16_t port, uint16_t value);  // index in the low byte, data in the high
void _disable();
void _enable();
// The pause of a busy-wait loop; call it right before the test it repeats.
void cpu_relax();

// ---- The program's own work ---------------------------------------------------
// Charges `cycles` of the modelled 486 for work done since the last
// boundary, and the bus time of `stores` stores at `stores_at` when that is
// video memory; an interrupt that falls due meanwhile is taken at its time.
// Without a machine attached the work is free (the engine's pure routines
// run in unit tests on host buffers).
void cpu_work(uint32_t cycles, const void* stores_at = nullptr, uint32_t stores = 0);

// ---- String operations (in pieces: interrupts come between iterations) ------
void rep_movsd(void* dst, const void* src, uint32_t dwords);
void rep_stosd(void* dst, uint32_t value, uint32_t dwords);
void rep_stosw(void* dst, uint16_t value, uint32_t words);

// ---- Linear addresses -------------------------------------------------------
uint8_t* linear_ptr(uint32_t linear);
uint32_t linear_addr(const void* p);

// ---- Software interrupts (int386): int 10h, 16h, 33h -----------------------
void int386(uint8_t vector, Regs& regs);

// ---- Code addresses -----------------------------------------------------------
// The far pointer of a protected-mode handler.
FarPtr pm_code(IntRoutine r);
// Makes `code` (the code part of a handler block) the real-mode entry of `r`.
void make_rm_code(uint8_t* code, uint32_t size, IntRoutine r);
// Calls a previous handler as an interrupt would: flags pushed, interrupts
// enabled for the call; protected-mode far pointer or real-mode segment:offset.
void chain_pm(FarPtr handler, IntFrame& frame);
void chain_rm(uint16_t segment, uint16_t offset, IntFrame& frame);

// ---- DOS vector services (int 21h 35h / 25h, issued in protected mode) ------
FarPtr dos_getvect(uint8_t vector);
void dos_setvect(uint8_t vector, FarPtr handler);

// ---- DPMI -------------------------------------------------------------------
void dpmi_get_rm_vector(uint8_t vector, uint16_t& segment, uint16_t& offset);  // 0200h
void dpmi_set_rm_vector(uint8_t vector, uint16_t segment, uint16_t offset);    // 0201h
// 0100h: carry clear -> true and the real-mode segment.
bool dpmi_alloc_dos(uint16_t paragraphs, uint16_t& segment);

// ---- The run time's heap -----------------------------------------------------
void* heap_alloc(uint32_t size);  // null when full
void heap_free(void* p);

// ---- The run time's file services over DOS --------------------------------
// The run time's error number, in its own numbering (1 ENOENT ... 39 ENOTEMPTY).
extern int rt_errno;

enum : int { OPEN_READ = 0, OPEN_WRITE = 1, OPEN_RDWR = 2 };
int dos_open(const char* name, int access);                    // handle or -1
int dos_creat(const char* name);                               // handle or -1
int dos_close(int handle);                                     // 0 or -1
int32_t dos_read(int handle, void* buf, uint32_t len);         // bytes or -1
int32_t dos_write(int handle, const void* buf, uint32_t len);  // bytes or -1
int32_t dos_tell(int handle);                                  // position or -1
int32_t dos_seek(int handle, int32_t pos);                     // absolute; new position or -1
int32_t dos_filelength(int handle);                            // length or -1

// The run time's printf: formats and writes to standard output (DOS handle
// 1) in text mode, each line feed as carriage return and line feed.
// Returns the characters formatted, or -1.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct DiskFree {
    uint16_t sectors_per_cluster;  // FFFFh: invalid drive
    uint16_t avail_clusters;
    uint16_t bytes_per_sector;
};
DiskFree dos_getdiskfree(uint8_t drive);  // 36h, 0 current, 1 A:, ...

[[noreturn]] void dos_exit(int status);  // 4Ch

}  // namespace vosk
