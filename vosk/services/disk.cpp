// The file table, retrying transfers, block transfers, the whole-file loader
// and the disk-error prompt.
#include "vosk/services/disk.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vosk/control/control.h"
#include "vosk/display/print.h"
#include "vosk/display/screen.h"
#include "vosk/include/basics.h"
#include "vosk/include/hardware.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/platform/platform.h"
#include "vosk/services/memory.h"

namespace vosk {

const char* file_names[MAX_FILES];
char last_fname[128];
s32 last_handle = 0;
s32 error_occured = 0;
char curdrive = 'C';
char exitstr[1024];
s32 install_length = 0;

namespace {

// Critical-error record values (DOS code + 1) that mean "wait for the disk".
constexpr u8 CRIT_NOT_READY = 3;
constexpr u8 CRIT_DISK_CHANGE = 16;

void note_name(const char* fname) { std::snprintf(last_fname, sizeof last_fname, "%s", fname); }

// Enters a new handle in the table. A handle past the table's end is closed
// again before the program leaves with -8, so no file stays open behind it.
int enter_handle(int handle, const char* fname, int failure) {
    if (handle < 0) getout(failure);
    if (handle >= MAX_FILES) {
        dos_close(handle);
        getout(ERR_TOO_MANY_FILES);
    }
    file_names[handle] = fname;
    return handle;
}

u8 crit_read() { return critdata ? rd8(critdata, crit_record) : 0; }

void crit_clear() {
    if (critdata) wr8(critdata, crit_record, 0);
}

u32 ticks_now() { return rd32(toddata, tod_ticks); }

// Holds the next attempt until the timer's tick count reaches `when`.
void wait_ticks(u32 when) {
    if (!toddata) return;
    for (;;) {
        cpu_relax();
        if (s32(ticks_now() - when) >= 0) return;
    }
}

s32 platform_read(int handle, void* buf, u32 len) { return dos_read(handle, buf, len); }
s32 platform_write(int handle, void* buf, u32 len) { return dos_write(handle, buf, len); }

}  // namespace

// ---- The file table -----------------------------------------------------------------

int my_open(const char* fname, int fmode) {
    if (!fname) fname = "";
    note_name(fname);
    return enter_handle(dos_open(fname, fmode), fname, ERR_FILE_OPEN);
}

int openread(const char* fname) { return my_open(fname, OPEN_READ); }

int openwrite(const char* fname) { return my_open(fname, OPEN_RDWR); }

int opencreate(const char* fname) {
    if (!fname) fname = "";
    note_name(fname);
    return enter_handle(dos_creat(fname), fname, ERR_FILE_CREATE);
}

void my_close(int handle) {
    if (handle >= 0 && handle < MAX_FILES) file_names[handle] = nullptr;
    dos_close(handle);
}

// ---- Transfers ------------------------------------------------------------------------

s32 my_io(int handle, void* buf, u32 len, io_func func) {
    error_occured = 0;
    bool hold = false;  // wait before the next attempt
    u32 next_attempt = 0;
    s32 result;
    u8 record;
    do {
        if (hold) wait_ticks(next_attempt);
        crit_clear();
        const s32 position = dos_tell(handle);
        result = func(handle, buf, len);
        record = crit_read();
        if (record) {
            // A disk that is not ready is not asked for again at once: the
            // next attempt waits RETRY_TICKS timer ticks.
            if (toddata) next_attempt = ticks_now() + RETRY_TICKS;
            hold = record == CRIT_NOT_READY || record == CRIT_DISK_CHANGE;
            disk_error();
            dos_seek(handle, position);
            record = crit_read();
        }
    } while (record);
    return result;
}

s32 my_read(int handle, void* buf, u32 len) { return my_io(handle, buf, len, platform_read); }

s32 my_write(int handle, void* buf, u32 len) { return my_io(handle, buf, len, platform_write); }

void block_io(int handle, u8* ptr, u32 length, io_func func) {
    while (length) {
        const u32 piece = length < BLOCK_PIECE ? length : BLOCK_PIECE;
        if (func(handle, ptr, piece) != s32(piece)) getout(ERR_MISC_IO);
        ptr += piece;
        length -= piece;
    }
}

void read_blk(int handle, u8* ptr, u32 len) {
    last_handle = handle;
    block_io(handle, ptr, len, my_read);
}

void write_blk(int handle, u8* ptr, u32 len) {
    last_handle = handle;
    block_io(handle, ptr, len, my_write);
}

u8* install(const char* fname) {
    const int handle = openread(fname);
    // The length as the chunk's size: 4 GB - 1 reads as -1 and asks for
    // more memory than there is, so it ends as "Not enough memory".
    const u32 size = u32(dos_filelength(handle));
    u8* chunk = static_cast<u8*>(getmem(size));
    if (!chunk) return INSTALL_NO_MEMORY;
    read_blk(handle, chunk, size);
    my_close(handle);
    install_length = s32(size);
    return chunk;
}

s32 diskfree(int drive) {
    const DiskFree f = dos_getdiskfree(u8(drive));
    if (f.sectors_per_cluster == 0xFFFF) return -1;
    const std::int64_t bytes = std::int64_t(f.avail_clusters) * f.sectors_per_cluster * f.bytes_per_sector;
    return bytes > INT32_MAX ? INT32_MAX : s32(bytes);
}

// ---- The disk-error prompt ----------------------------------------------------------------

int confirm() {
    for (;;) {
        clear_keyb();
        cpu_relax();
        const int key = get_key();
        if (key == SCAN_Y) return 1;
        if (key == SCAN_N) return 0;
    }
}

void disk_error() {
    const bool shown = error_occured;
    const u8 record = crit_read();
    const bool ask = !(record == CRIT_NOT_READY || record == CRIT_DISK_CHANGE);
    if (ask) {
        std::snprintf(exitstr, sizeof exitstr, "Disk error on drive %c.  Retry? (Y/N)", curdrive);
    } else {
        std::snprintf(exitstr, sizeof exitstr, "Please insert disk");
        error_occured = 1;
    }
    if (!shown) {
        // The message goes straight to the screen: the program waits on it,
        // and no copy of the back buffer would bring it there meanwhile.
        blank_box(52, 160, 216, 20);
        u8* const destination = txt_screen;
        txt_screen = linear_ptr(VGA_LINEAR);
        print(-1, 108, "%s", exitstr);
        txt_screen = destination;
    }
    if (ask && !confirm()) getout(ERR_DISK);
}

void reset_disk_state() {
    for (const char*& name : file_names) name = nullptr;
    last_fname[0] = 0;
    last_handle = 0;
    error_occured = 0;
    curdrive = 'C';
    exitstr[0] = 0;
    install_length = 0;
}

}  // namespace vosk
