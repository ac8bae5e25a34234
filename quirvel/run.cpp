// The command line, the run over every file specification, and the per-file
// driver that loads each file, or each item stored inside it, and walks it.
#include "quirvel.h"

#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quirvel {

int do_subdirs = 0;
int find_mfiles = 0;
FILE* msg_out = stdout;

void print_msg(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(msg_out, fmt, args);
    va_end(args);
}

void init_vars()
{
    do_subdirs = 0;
    find_mfiles = 0;
    for (int i = 0; i < NUM_PATCHES; ++i) {
        patch_count[i] = 0;
        patch_order[i] = static_cast<uint32_t>(i);
    }
}

void print_usage()
{
    print_msg("USAGE: QUIRVEL [-S] [-F] file_spec_1 [file_spec_2 [...  ]]\n");
    print_msg("       -S Search through subdirectories\n");
    print_msg("       -F Find (X)MIDI files stored inside resource files\n\n");
    print_msg("  e.g. QUIRVEL -s -f *.*\n\n");
}

namespace {

// Loads count bytes at offset into a buffer of exactly that size; null when
// memory is short. got receives the number of bytes actually read.
uint8_t* load_item(int fd, uint64_t count, uint64_t offset, uint64_t& got)
{
    auto* buffer = static_cast<uint8_t*>(std::malloc(count ? count : 1));
    if (buffer)
        got = read_at(fd, buffer, count, offset);
    return buffer;
}

int process_plain(int file, const std::string& file_name, uint64_t file_size)
{
    if (single_midi_file(file) == 0) {
        print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", file_name.c_str());
        close(file);
        return 1;
    }
    uint64_t got = 0;
    uint8_t* buffer = load_item(file, file_size, 0, got);
    close(file);
    if (!buffer) {
        print_msg("WARNING: Not enough memory to load %s. Skipping\n", file_name.c_str());
        return 1;
    }
    uint32_t found = log_midi_action(buffer, got, file_name);
    std::free(buffer);
    if (!found) {
        print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", file_name.c_str());
        return 1;
    }
    print_msg("Found (X)MIDI file %s\n", file_name.c_str());
    return 0;
}

int process_embedded(int file, const std::string& file_name, uint64_t file_size)
{
    const std::string temp_file_name = "(X)MIDI file in " + file_name;
    uint64_t scan_offset = 0;
    uint32_t midi_file_found = 0;
    int result = 1;
    for (;;) {
        uint64_t mfile_len = 0;
        scan_offset = find_mfile(file, file_size, scan_offset, &mfile_len);
        if (scan_offset == NO_MFILE) {
            result = midi_file_found ? 0 : 1;
            break;
        }
        const uint64_t item = scan_offset;
        if (scan_offset == BROKEN_MFILE || mfile_len > file_size - item) {
            print_msg("WARNING: %s has invalid size\n", temp_file_name.c_str());
            break;
        }
        scan_offset += mfile_len;  // the next search starts behind the item
        if (!log_mapped_item(item, mfile_len, temp_file_name, midi_file_found)) {
            uint64_t got = 0;
            uint8_t* buffer = load_item(file, mfile_len, item, got);
            if (!buffer) {
                print_msg("WARNING: Not enough memory to load %s. Skipping\n", temp_file_name.c_str());
                continue;
            }
            midi_file_found = log_midi_action(buffer, got, temp_file_name);
            std::free(buffer);
        }
        if (!midi_file_found) {
            print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", temp_file_name.c_str());
            break;
        }
        print_msg("Found %s\n", temp_file_name.c_str());
    }
    end_scan();
    close(file);
    return result;
}

// A switch is '-' or '/' and a letter; a word with a further '/' is a path.
bool is_switch_candidate(const std::string& arg)
{
    if (arg.starts_with('-'))
        return true;
    return arg.starts_with('/') && arg.find('/', 1) == std::string::npos;
}

}  // namespace

int process_mfile(const std::string& file_name, uint64_t file_size)
{
    int file = my_open(file_name, O_RDONLY);
    if (file == -1) {
        print_msg("WARNING: Unable to open %s. Skipping\n", file_name.c_str());
        return 1;
    }
    return find_mfiles ? process_embedded(file, file_name, file_size) : process_plain(file, file_name, file_size);
}

int quirvel_main(int argc, char** argv)
{
    init_vars();
    print_msg("\nQuirvel Version 1.0\n");
    print_msg("Logs patches used by MIDI and XMIDI files\n");
    print_msg("Counts the programs and percussion keys that sound\n");
    print_msg("and writes them, most used first, to CUSTOM.INI\n\n");
    if (argc <= 1) {
        print_usage();
        return 1;
    }

    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::string& arg : args) {
        if (!is_switch_candidate(arg) || arg.size() < 2)
            continue;
        char letter = arg[1];
        if (letter == 'F' || letter == 'f') {
            find_mfiles = 1;
            arg.clear();
        } else if (letter == 'S' || letter == 's') {
            do_subdirs = 1;
            arg.clear();
        }
    }

    print_msg("Working...\n");
    uint64_t files_processed = 0;
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        std::string f_name;
        uint64_t f_size = 0;
        if (my_findfirst(arg, f_name, f_size)) {
            print_msg("ERROR: No files matching %s\n\n", arg.c_str());
            print_usage();
            return 1;
        }
        do {
            if (process_mfile(f_name, f_size) == 0)
                ++files_processed;
        } while (my_findnext(f_name, f_size) == 0);
    }

    if (files_processed == 0) {
        print_msg("ERROR: No (X)MIDI files were processed\n\n");
        return 1;
    }
    sort_patches();
    if (patch_count[patch_order[0]] == 0) {
        print_msg("ERROR: No patches were used in any of the specified files\n\n");
        return 1;
    }
    return create_ini("CUSTOM.INI") ? 1 : 0;
}

}  // namespace quirvel
