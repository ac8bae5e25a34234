// Program control: the entry, the start-up sequence and the single exit path
// with its report, and the error texts.
#pragma once

namespace vosk {

// Error codes passed to getout; 0 is a normal end.
enum : int {
    ERR_FILE_OPEN = -1,
    ERR_NO_MEMORY = -2,
    ERR_MISC_IO = -3,
    ERR_DISK = -4,
    ERR_NO_BASE_MEMORY = -5,
    ERR_NO_MOUSE = -6,
    ERR_FILE_CREATE = -7,
    ERR_TOO_MANY_FILES = -8,
    ERR_TOO_MANY_CHUNKS = -9,
    ERR_DISPLAY = -10,
};
inline constexpr int NUM_ERRORS = 10;
inline constexpr int NUM_DOS_ERRORS = 40;

// Message of code -k at entry k-1.
extern const char* const error_txt[NUM_ERRORS];
// Texts of the run time's error numbers; entry 0 is the fallback.
extern const char* const dos_error[NUM_DOS_ERRORS];

// The program: start-up, the test program, the exit. Ends through getout.
[[noreturn]] int main();
// Brings the machine into the state the program runs in; 0, or -6 without
// a mouse driver.
int setup();
// The exit path: restores the machine, reports `error`, closes the files,
// frees the chunks and ends the process with status 0.
[[noreturn]] void getout(int error);

// Every engine global back to its initial value (one process, many runs).
void reset_state();

}  // namespace vosk
