// The file table and the retrying disk transfers: every file of the engine
// is opened through this layer, so the exit path can name and close what is
// still open, and a disk fault that DOS reports through its critical-error
// interrupt becomes a message on screen and a retry of the same transfer.
#pragma once

#include "vosk/include/typedefs.h"

namespace vosk {

inline constexpr int MAX_FILES = 32;
inline constexpr u32 BLOCK_PIECE = 0x7E00;  // 32256 bytes a transfer at most
inline constexpr int RETRY_TICKS = 40;      // timer ticks between retries after "Please insert disk"

// Name pointers by handle, the caller's strings; null: no file of that handle.
extern const char* file_names[MAX_FILES];
extern char last_fname[128];  // the name of the latest open or create
extern s32 last_handle;       // the handle of the latest block transfer
extern s32 error_occured;     // 1 once "Please insert disk" was shown in a transfer
extern char curdrive;         // drive letter of the disk-error message
extern char exitstr[1024];    // the disk-error message
extern s32 install_length;    // byte length of the file the latest install loaded

// The platform's read or write: bytes moved, or -1.
using io_func = s32 (*)(int handle, void* buf, u32 len);

// Open through the file table; a failure ends the program with -1 (-7 for
// the create), a handle of MAX_FILES or more with -8.
int my_open(const char* fname, int fmode);
int openread(const char* fname);
int openwrite(const char* fname);  // read and write, neither created nor truncated
int opencreate(const char* fname);
void my_close(int handle);

// One retrying transfer: repeated from the same file position until it
// raises no critical error. Returns func's result of the last attempt.
s32 my_io(int handle, void* buf, u32 len, io_func func);
s32 my_read(int handle, void* buf, u32 len);
s32 my_write(int handle, void* buf, u32 len);
// `length` bytes in pieces of at most BLOCK_PIECE; a piece not moved in full
// ends the program with -3.
void block_io(int handle, u8* ptr, u32 length, io_func func);
void read_blk(int handle, u8* ptr, u32 len);
void write_blk(int handle, u8* ptr, u32 len);

// The whole file in a new registered chunk (its length in install_length),
// or INSTALL_NO_MEMORY when the heap has no room (the file then stays open).
inline u8* const INSTALL_NO_MEMORY = reinterpret_cast<u8*>(static_cast<std::intptr_t>(-2));
u8* install(const char* fname);

// Free bytes on `drive` (0 current, 1 A:, ...), or -1 for an invalid drive.
s32 diskfree(int drive);
// Waits for Y (1) or N (0), told by scan code.
int confirm();
// Shows the message for the critical-error record and, unless the drive is
// just not ready, asks whether to retry; N ends the program with -4.
void disk_error();

void reset_disk_state();

}  // namespace vosk
