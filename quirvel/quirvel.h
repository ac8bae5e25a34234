// quirvel: logs the patches (melodic programs and percussion keys) that the
// Standard MIDI and XMIDI files of a tree use, and writes them, most used
// first, to CUSTOM.INI.
//
// The program is a set of plain procedures over module-level state, one
// source file per subsystem:
//   run.cpp     command line, the run, the per-file driver
//   search.cpp  file specification search, optionally through subdirectories
//   xmidi.cpp   recognition of both formats and the XMIDI chunk search
//   scan.cpp    search for items stored inside other files (-F)
//   walk.cpp    the event walks and the patch counters
//   walk_fast.cpp (walk_fast.h) the walks' fast paths over whole blocks
//   simd.h, simd_avx2.cpp  the scan's signature search over vectors (plain
//               C++ forms under QUIRVEL_SCALAR)
//   ini.cpp     patch order and the CUSTOM.INI writer
//   files.cpp   host file access (long paths, whole reads)
//   jobs.cpp    the pool of threads that walks files and items in order
//   out.cpp     standard output, stop signals, the progress line
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quirvel {

// ---------------------------------------------------------------- run.cpp

inline constexpr int NUM_PATCHES = 256;

extern int do_subdirs;   // -S: search the directories below each file specification
extern int find_mfiles;  // -F: look for items stored inside every matching file

// Where every message goes: the program's standard output (null), or a
// stream that a test gives. A thread doing queued work captures its
// messages instead (msg_capture), to be printed in order.
extern FILE* msg_out;
extern constinit thread_local std::string* msg_capture;
void print_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void init_vars();
void print_usage();
int process_mfile(const std::string& file_name, uint64_t file_size);
// The whole run; returns the exit status.
int quirvel_main(int argc, char** argv);

// ------------------------------------------------------------- search.cpp

// An open directory, shared by the walk and the work that reads its files.
struct dir_handle {
    int fd = -1;
    dir_handle() = default;
    explicit dir_handle(int f) : fd(f) {}
    dir_handle(const dir_handle&) = delete;
    dir_handle& operator=(const dir_handle&) = delete;
    ~dir_handle();
};

// One directory's matching files, in byte-wise name order.
struct find_t {
    struct entry {
        std::string name;
        uint64_t size;
    };
    std::vector<entry> entries;
    size_t next = 0;
    std::shared_ptr<dir_handle> dir;  // the directory itself (fd -1 if it could not be opened)
};

extern find_t ffblk;
extern std::string f_spec;                // the pattern: last component of the file specification
extern std::string full_path;             // absolute directory of the file specification, ending in '/'
extern std::string curr_dir;              // the directory being searched, ending in '/'
extern std::vector<uint64_t> dir_counts;  // per depth: subdirectories already entered
extern int dir_depth;
extern int no_dirs_left;
extern int none_left;

int my_findfirst(std::string_view file_spec, std::string& f_name, uint64_t& f_size);
int my_findnext(std::string& f_name, uint64_t& f_size);
int my_findnext_dir();
void dir_backup(std::string& dir_name);
// Splits a file specification into an absolute, normalised directory (ending in
// '/') and the last component; false when the current directory is unknown.
bool split_spec(std::string_view file_spec, std::string& dir, std::string& name);
// ASCII case-insensitive wildcard match of one name ('*', '?'; a pattern
// ending in ".*" also takes names without a dot; hidden names never match).
bool name_matches(std::string_view pattern, std::string_view name);

// -------------------------------------------------------------- xmidi.cpp

uint32_t get_ulong(const uint8_t* instr);
// 1 Standard MIDI File, 2 XMIDI file, 0 neither; looks at no byte at or
// beyond mfile + avail.
int check_midi_header(const uint8_t* mfile, uint64_t avail);
int single_midi_file(int infile);
// The sequence chunk ("FORM" of type "XMID") of sequence SEQNUM, or null.
const uint8_t* FIND_SEQ(const uint8_t* XMID, uint64_t len, int SEQNUM);
// The "EVNT" chunk of sequence NUM, or null.
const uint8_t* find_event_list(const uint8_t* XMID, uint64_t len, int NUM);

// --------------------------------------------------------------- scan.cpp

// find_mfile results besides an item's offset.
inline constexpr uint64_t NO_MFILE = UINT64_MAX;          // no further item
inline constexpr uint64_t BROKEN_MFILE = UINT64_MAX - 1;  // track chain broken

uint64_t find_mfile(int infile, uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len);
// Containers are mapped into memory where possible (true by default), else
// read in blocks; both give the same results.
extern bool map_containers;
// Releases the read-ahead that find_mfile keeps between calls on one container.
void end_scan();
// Gives the calling thread the buffer through which it reads pieces of a
// split scan; false when memory is short.
bool reserve_scan_buffer();
// A scan buffer made for another thread, which adopts it (and frees it when
// it ends), or null when memory is short; one never adopted is freed.
uint8_t* new_scan_buffer();
void adopt_scan_buffer(uint8_t* buffer);
void free_scan_buffer(uint8_t* buffer);
// A container mapped whole; it stays mapped while any reference lives.
struct container_map {
    int fd = -1;  // a descriptor of its own, to read items when the file shrinks
    const uint8_t* data = nullptr;
    uint64_t len = 0;
    bool copied = false;  // data is a copy read into memory (malloc), not a mapping
    container_map() = default;
    container_map(const container_map&) = delete;
    container_map& operator=(const container_map&) = delete;
    ~container_map();
};
// The mapping of the container find_mfile last searched; null when it is
// read in blocks.
std::shared_ptr<const container_map> scan_map();
// log_midi_action on the len bytes at offset of a mapped container, from any
// thread; false, with nothing counted or printed, when the file has shrunk
// under the mapping.
bool log_item_in(const container_map& map, uint64_t offset, uint64_t len, const std::string& name, uint32_t& found);
// log_midi_action on the len bytes at offset of the container that
// find_mfile last searched, walked where it is mapped: the bytes a read of
// them would give, no more. False, with nothing counted or printed, when the
// container is not mapped or has shrunk under the mapping; the item must
// then be read.
bool log_mapped_item(uint64_t offset, uint64_t len, const std::string& name, uint32_t& found);
inline uint64_t smallest_of(uint64_t numb1, uint64_t numb2) { return numb1 < numb2 ? numb1 : numb2; }

// The scan of one container split into pieces that any thread examines; the
// caller's thread then takes their candidates in order under the window
// rule, so that next() finds exactly what find_mfile finds, message for
// message. A piece job is handed to run_async, which runs it now or on
// another thread; wait returns once the flag it is given is set (doing other
// work meanwhile). Messages (none but for a lack of memory) are printed by
// next().
class split_scan {
public:
    using job = std::function<void()>;
    // read_whole: the container (a small one) is read into memory at once,
    // which then stands for its mapping.
    split_scan(int infile, uint64_t file_size, std::function<void(job)> run_async,
               std::function<void(const std::atomic<bool>&)> wait, unsigned ahead, uint64_t piece_size,
               bool read_whole = false);
    ~split_scan();
    split_scan(const split_scan&) = delete;
    split_scan& operator=(const split_scan&) = delete;
    // find_mfile's result for the search from scan_offset: an offset, NO_MFILE
    // or BROKEN_MFILE. The offsets asked for never go back.
    uint64_t next(uint64_t scan_offset, uint64_t* mfile_len);
    // The container mapped (or read) whole, or null when it is read in blocks.
    std::shared_ptr<const container_map> map() const;
    struct state;

private:
    std::shared_ptr<state> s;
};
// Containers of at least this size are scanned in pieces when threads run.
inline constexpr uint64_t SPLIT_MIN = 64 << 10;
inline constexpr uint64_t SPLIT_PIECE = 1 << 20;

// --------------------------------------------------------------- walk.cpp

// Each thread counts for the work it runs; the run sums the results.
extern constinit thread_local uint64_t patch_count[NUM_PATCHES];
extern uint32_t patch_order[NUM_PATCHES];
extern constinit thread_local uint32_t chan_program[NUM_PATCHES];
inline constexpr uint32_t NO_PROGRAM = 0xFFFFFFFF;

uint32_t log_midi_action(const uint8_t* mfile, uint64_t mlength, const std::string& file_name);
void load_midi_patches(const uint8_t* mstream, uint64_t mlength);
// avail: bytes from mevents to the end of the item.
void load_xmidi_patches(const uint8_t* mevents, uint64_t avail);
void chanmessage(int c, int c1, int c2);

// ---------------------------------------------------------------- ini.cpp

void sort_patches();
int create_ini(const char* file_name);

// -------------------------------------------------------------- files.cpp

// open(2) that also reaches paths longer than the kernel's path limit.
int my_open(const std::string& path, int flags);
// Reads up to count bytes at offset; returns the number read (short at the
// end of the file or on an error).
uint64_t read_at(int fd, uint8_t* buf, uint64_t count, uint64_t offset);

// --------------------------------------------------------------- jobs.cpp

// The result of one piece of queued work, taken in queue order.
struct job_result {
    enum kind_t : uint8_t {
        FILE,  // a file walked without -F: status 0 when processed
        ITEM,  // an item of a container: 0 recognised, 1 not (the rest of the container is dropped), 2 skipped
        NOTE,  // a message of the container's scan
        END,   // the container is done: status 0 when processed
    } kind = FILE;
    int status = 1;      // of the last file (FILE), or of the items (ITEM)
    uint64_t files = 0;  // FILE: files walked, and of those processed
    uint64_t processed = 0;
    uint64_t bytes = 0;  // file bytes done, for the progress line
    std::string messages;
    uint64_t counts[NUM_PATCHES];
};
using job_work = std::function<void(job_result&)>;

// The largest number of threads QUIRVEL_JOBS may ask for.
inline constexpr unsigned MAX_JOBS = 1024;
// QUIRVEL_JOBS, else the processors this process may use; a value that is
// not a whole number from 1 to MAX_JOBS is told on standard error and the
// processors are used.
unsigned jobs_wanted();
// The threads that run queued work besides the main thread (0: none).
unsigned job_threads();
// Returns once done is set; the main thread does queued work meanwhile.
void wait_for(const std::atomic<bool>& done);
// Starts count threads (none for 1: the work then runs as it is queued),
// fewer where the system gives no more, told on standard error; each result
// goes to emit_result in the main thread, in queue order.
void start_jobs(unsigned count, void (*emit_result)(job_result&));
// large: the work is worth a sleeping thread's wake-up by itself.
void submit_job(job_work work, bool large = false);
// Waits for all the work, hands on its results and stops the threads.
void finish_jobs();

// ---------------------------------------------------------------- out.cpp

// Takes over standard output and the stop signals for a run.
void out_start();
void out_write(const std::string& text);
void out_flush();
// The error that ended the writing of standard output, or 0.
int out_error();
// A file that a stop signal removes (the CUSTOM.INI being written), or null.
void remove_on_signal(const char* path);
// Creates path (O_EXCL, for writing) and makes it the file a stop signal
// removes, with no instant between the two; the descriptor, or -1 with errno.
int create_removable(const char* path, unsigned mode);
// A thread that never takes the stop signals.
std::thread start_worker(void (*body)(unsigned), unsigned index);
// The progress line on a terminal's standard error.
extern std::atomic<uint64_t> progress_files;
extern std::atomic<uint64_t> progress_bytes;
void progress_start();
void progress_stop();

}  // namespace quirvel
