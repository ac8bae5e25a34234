// The texts of the exit report: the program's error codes and the run time's
// error numbers.
#include "vosk/control/control.h"

namespace vosk {

const char* const error_txt[NUM_ERRORS] = {
    "Bad file open",
    "Not enough memory",
    "Miscellaneous I/O",
    "Disk problem",
    "Not enough Base mem",
    "No mouse driver installed",
    "Bad file creation",
    "Too many files open, MAX_FILES needs to be increased",
    "Too many memory chunks allocated, MAX_MEM needs to be increased",
    "This program will only work with SVGA or MCGA!",
};

const char* const dos_error[NUM_DOS_ERRORS] = {
    "Unknown",
    "No such file or directory",
    "Arg list too big",
    "Exec format error",
    "Bad file number",
    "Not enough memory",
    "Permission denied",
    "File exists",
    "Cross-device link",
    "Invalid argument",
    "File table overflow",
    "Too many open files",
    "No space left on device",
    "Argument too large",
    "Result too large",
    "Resource deadlock would occur",
    "interrupt",
    "Child does not exist",
    "Resource unavailable, try again",
    "Device or resource busy",
    "File too large",
    "I/O error",
    "Is a directory",
    "Not a directory",
    "Too many links",
    "Block device required",
    "Not a character device",
    "No such device or address",
    "Not owner",
    "Broken pipe",
    "Read-only file system",
    "Illegal seek",
    "No such process",
    "Text file busy",
    "Bad address",
    "Name too long",
    "No such device",
    "No locks available in system",
    "Unknown system call",
    "Directory not empty",
};

}  // namespace vosk
