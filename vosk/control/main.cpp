// The program's entry and its single exit path with the exit report.
#include <cstdio>

#include "vosk/control/control.h"
#include "vosk/display/print.h"
#include "vosk/display/screen.h"
#include "vosk/input/input.h"
#include "vosk/interrupts/handlers.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/interrupts/misc.h"
#include "vosk/platform/platform.h"
#include "vosk/services/disk.h"
#include "vosk/services/memory.h"
#include "vosk/testpic/testpic.h"

namespace vosk {

namespace {

// A file table slot's test on a 486, in cycles: load, compare, branch.
constexpr u32 FILE_SLOT_CYCLES = 5;

// The message of an error code; a code outside the table gets the fallback
// text rather than a read beyond it.
const char* error_message(int error) {
    if (error <= -1 && error >= -NUM_ERRORS) return error_txt[-error - 1];
    return dos_error[0];
}

const char* dos_error_text(int number) {
    if (number > 0 && number < NUM_DOS_ERRORS) return dos_error[number];
    return dos_error[0];
}

void report_chunks() {
    printf("Tried to allocate %d bytes\n", int(last_memsize));
    printf("%d other memory chunk%s allocated:-\n", int(memlumps), memlumps == 1 ? "" : "s");
    for (s32 i = 0; i < memlumps; ++i)
        printf("\tSize:\t%d\tAddr: %d\n", int(memdata[i].size), int(s32(memdata[i].addr)));
}

void report_open_files() {
    printf("\tFiles:-\n");
    for (int h = 0; h < MAX_FILES; ++h)
        if (file_names[h] != nullptr) printf("\t\t%s\n", file_names[h]);
}

// The file of the latest block transfer; a handle the table does not name
// is reported with the fallback text.
const char* last_transfer_name() {
    if (last_handle >= 0 && last_handle < MAX_FILES && file_names[last_handle] != nullptr)
        return file_names[last_handle];
    return dos_error[0];
}

void report(int error) {
    printf("Error: %s\n", error_message(error));
    if (rt_errno != 0) printf("DOS error: %s\n", dos_error_text(rt_errno));
    switch (error) {
    case ERR_NO_MEMORY:
    case ERR_NO_BASE_MEMORY:
    case ERR_TOO_MANY_CHUNKS: report_chunks(); break;
    case ERR_TOO_MANY_FILES: report_open_files(); break;
    case ERR_FILE_OPEN:
    case ERR_FILE_CREATE: printf("\tFile: %s\n", last_fname); break;
    case ERR_MISC_IO: printf("\tFile: %s\n", last_transfer_name()); break;
    default: break;
    }
    printf("\n");
}

}  // namespace

int main() {
    const int result = setup();
    if (result != 0) getout(result);
    my_main();
    getout(0);
}

void getout(int error) {
    // The timer first and its rate right after: from here on no fade runs
    // and no frame is counted. Each removal undoes only an installation.
    handler(0, HAND_TIMER);
    reset_tod();
    handler(0, HAND_KEYBOARD);

    if (dispinfo_membase >= 0) restore_display();
    if (display_mode >= 0) set_display(display_mode);

    if (error != 0) report(error);

    for (int h = 0; h < MAX_FILES; ++h) {
        if (file_names[h] != nullptr) {
            printf("Closing file %s\n", file_names[h]);
            my_close(h);
        }
    }
    cpu_work(FILE_SLOT_CYCLES * MAX_FILES);
    std::fflush(stdout);
    freemem();

    // DOS acts on a Ctrl-Break at its next call, where its own handler
    // would end the program with the files still open: the break and
    // critical-error handlers go last, once no DOS call is left to make.
    handler(0, HAND_CRITICAL);
    handler(0, HAND_BREAK);
    dos_exit(0);
}

void reset_state() {
    reset_handlers_state();
    reset_interrupts_state();
    reset_memory_state();
    reset_display_state();
    reset_print_state();
    reset_input_state();
    reset_disk_state();
    reset_testpic_state();
    rt_errno = 0;
}

}  // namespace vosk
