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
//   ini.cpp     patch order and the CUSTOM.INI writer
//   files.cpp   host file access (long paths, whole reads)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quirvel {

// ---------------------------------------------------------------- run.cpp

inline constexpr int NUM_PATCHES = 256;

extern int do_subdirs;   // -S: search the directories below each file specification
extern int find_mfiles;  // -F: look for items stored inside every matching file

// Where every message goes; standard output unless a test redirects it.
extern FILE* msg_out;
void print_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void init_vars();
void print_usage();
int process_mfile(const std::string& file_name, uint64_t file_size);
// The whole run; returns the exit status.
int quirvel_main(int argc, char** argv);

// ------------------------------------------------------------- search.cpp

// One directory's matching files, in byte-wise name order.
struct find_t {
    struct entry {
        std::string name;
        uint64_t size;
    };
    std::vector<entry> entries;
    size_t next = 0;
};

extern find_t ffblk;
extern std::string f_spec;     // the pattern: last component of the file specification
extern std::string full_path;  // absolute directory of the file specification, ending in '/'
extern std::string curr_dir;   // the directory being searched, ending in '/'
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
// log_midi_action on the len bytes at offset of the container that
// find_mfile last searched, walked where it is mapped: the bytes a read of
// them would give, no more. False, with nothing counted or printed, when the
// container is not mapped or has shrunk under the mapping; the item must
// then be read.
bool log_mapped_item(uint64_t offset, uint64_t len, const std::string& name, uint32_t& found);
inline uint64_t smallest_of(uint64_t numb1, uint64_t numb2) { return numb1 < numb2 ? numb1 : numb2; }

// --------------------------------------------------------------- walk.cpp

extern uint64_t patch_count[NUM_PATCHES];
extern uint32_t patch_order[NUM_PATCHES];
extern uint32_t chan_program[NUM_PATCHES];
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

}  // namespace quirvel
