// The command line, the run over every file specification, and the per-file
// driver that loads each file, or each item stored inside it, and walks it.
//
// The files, and the items of a container, are walked by the pool of
// jobs.cpp; the search stays in the main thread, which takes every result in
// the order of a sequential run. The scan of a container stays there too
// when one thread runs; with more, a large container's scan is split into
// pieces for the pool (split_scan, scan.cpp) and a small container is
// scanned and walked whole by one thread of the pool. The item of a
// container that is not recognised drops the rest of that container: what
// the scan went on to queue behind it is then taken but not used.
#include "quirvel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quirvel {

int do_subdirs = 0;
int find_mfiles = 0;

void init_vars() {
    do_subdirs = 0;
    find_mfiles = 0;
    for (int i = 0; i < NUM_PATCHES; ++i) {
        patch_count[i] = 0;
        patch_order[i] = static_cast<uint32_t>(i);
    }
}

void print_usage() {
    print_msg("USAGE: QUIRVEL [-S] [-F] file_spec_1 [file_spec_2 [...  ]]\n");
    print_msg("       -S Search through subdirectories\n");
    print_msg("       -F Find (X)MIDI files stored inside resource files\n\n");
    print_msg("  e.g. QUIRVEL -s -f *.*\n\n");
}

namespace {

uint64_t* totals = patch_count;  // where the results' counts are summed
uint64_t files_processed = 0;
int last_status = 1;             // process_mfile's result for the last file taken
bool container_dropped = false;  // the rest of the current container is not used

void take_result(job_result& r) {
    if (container_dropped && (r.kind == job_result::ITEM || r.kind == job_result::NOTE)) return;
    out_write(r.messages);
    for (int i = 0; i < NUM_PATCHES; ++i) totals[i] += r.counts[i];
    switch (r.kind) {
    case job_result::ITEM: container_dropped = r.status == 1; return;
    case job_result::NOTE: return;
    case job_result::END:
        if (container_dropped) r.status = 1;
        container_dropped = false;
        r.files = 1;
        r.processed = r.status == 0;
        break;
    case job_result::FILE: break;
    }
    last_status = r.status;
    files_processed += r.processed;
    progress_files.fetch_add(r.files, std::memory_order_relaxed);
    progress_bytes.fetch_add(r.bytes, std::memory_order_relaxed);
}

// Small pieces of work (files, items) go to the pool in batches of some
// hundred kilobytes: handing work to a thread costs about as much as a
// small file's walk. A batch holds one kind of piece; each piece returns its
// status.
using piece = std::function<int(job_result&)>;
constexpr uint64_t BATCH_BYTES = 256 * 1024;
constexpr size_t BATCH_PIECES = 64;
std::vector<piece> batch;
job_result::kind_t batch_kind = job_result::FILE;
uint64_t batch_bytes = 0;

void flush_items();

void flush_batch() {
    flush_items();
    if (batch.empty()) return;
    submit_job([pieces = std::move(batch), kind = batch_kind](job_result& r) {
        r.kind = kind;
        bool found = false;
        for (const piece& p : pieces) {
            const int status = p(r);
            if (kind == job_result::FILE) {
                ++r.files;
                r.processed += status == 0;
                r.status = status;
            } else if (status == 1) {
                r.status = 1;  // the rest of the container is dropped
                return;
            } else {
                found = found || status == 0;
            }
        }
        if (kind == job_result::ITEM) r.status = found ? 0 : 2;
    });
    batch.clear();
    batch_bytes = 0;
}

void add_piece(job_result::kind_t kind, uint64_t bytes, piece p) {
    flush_items();
    if (!batch.empty() && batch_kind != kind) flush_batch();
    batch_kind = kind;
    batch.push_back(std::move(p));
    batch_bytes += bytes;
    if (batch_bytes >= BATCH_BYTES || batch.size() >= BATCH_PIECES) flush_batch();
}

// Queues a result made in the main thread, in its place among the others.
void queue_result(job_result::kind_t kind, int status, std::string messages) {
    flush_batch();
    submit_job([kind, status, messages = std::move(messages)](job_result& r) {
        r.kind = kind;
        r.status = status;
        r.files = kind == job_result::FILE;
        r.messages = messages;
    });
}

std::string message(const char* fmt, const std::string& name) {
    std::string text;
    msg_capture = &text;
    print_msg(fmt, name.c_str());
    msg_capture = nullptr;
    return text;
}

// Opens a match without waiting (a FIFO put in its place would block) and
// takes it only if it is still a regular file; -1 otherwise.
int open_match(const dir_handle* dir, const std::string& leaf, const std::string& file_name) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    int fd = dir && dir->fd != -1 ? openat(dir->fd, leaf.c_str(), flags | O_CLOEXEC) : my_open(file_name, flags);
    struct stat st;
    if (fd != -1 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Loads count bytes at offset into a buffer of exactly that size; null when
// memory is short. got receives the number of bytes actually read.
uint8_t* load_item(int fd, uint64_t count, uint64_t offset, uint64_t& got) {
    auto* buffer = static_cast<uint8_t*>(std::malloc(count ? count : 1));
    if (buffer) got = read_at(fd, buffer, count, offset);
    return buffer;
}

// A file of at least 50 bytes and up to this size is read whole at once and
// its header tested on the first 50 bytes read, as a read of them alone
// would give them; a larger one is tested first, so that a large file of
// other data costs a read of 50 bytes.
constexpr uint64_t READ_WHOLE = 1 << 20;

int process_plain(int file, const std::string& file_name, uint64_t file_size) {
    uint64_t got = 0;
    uint8_t* buffer = nullptr;
    if (file_size >= 50 && file_size <= READ_WHOLE && (buffer = static_cast<uint8_t*>(std::malloc(file_size)))) {
        got = read_at(file, buffer, file_size, 0);
        if (check_midi_header(buffer, smallest_of(got, 50)) == 0) {
            std::free(buffer);
            print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", file_name.c_str());
            close(file);
            return 1;
        }
    } else {
        if (single_midi_file(file) == 0) {
            print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", file_name.c_str());
            close(file);
            return 1;
        }
        buffer = load_item(file, file_size, 0, got);
    }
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

// The end of an item's walk: its line and its status.
int report_item(uint32_t found, const std::string& name) {
    if (found) print_msg("Found %s\n", name.c_str());
    else print_msg("WARNING: %s is not a MIDI file or XMIDI file. Skipping\n", name.c_str());
    return found ? 0 : 1;
}

int walk_mapped_item(const container_map& map, uint64_t item, uint64_t len, const std::string& name) {
    uint32_t found = 0;
    if (!log_item_in(map, item, len, name, found)) {
        // The file has shrunk under the mapping: the item is read as it now is.
        uint64_t got = 0;
        uint8_t* buffer = load_item(map.fd, len, item, got);
        if (!buffer) {
            print_msg("WARNING: Not enough memory to load %s. Skipping\n", name.c_str());
            return 2;
        }
        found = log_midi_action(buffer, got, name);
        std::free(buffer);
    }
    return report_item(found, name);
}

// The size of the pieces of a split scan and the least container split;
// QUIRVEL_SCAN_PIECE (bytes) sets both, the least eight pieces, so that
// tests can put piece boundaries anywhere.
uint64_t split_piece = 0;  // 0: by the container's size
uint64_t split_min = SPLIT_MIN;

// Pieces for every thread twice over, of 256 KiB to SPLIT_PIECE: a smaller
// one costs more in starting threads than its scan.
uint64_t piece_for(uint64_t file_size, unsigned threads) {
    if (split_piece) return split_piece;
    return std::clamp<uint64_t>(file_size / (2 * uint64_t{threads}), 256 << 10, SPLIT_PIECE);
}

void read_scan_piece() {
    const char* v = std::getenv("QUIRVEL_SCAN_PIECE");
    if (!v) return;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end == v || *end || n == 0 || n > (uint64_t{1} << 40)) return;
    split_piece = n;
    split_min = 8 * n;
}

// Items of a mapped container, walked in one job: tiny items cost little
// more than their walk.
struct item_batch {
    std::shared_ptr<const container_map> map;
    std::shared_ptr<const std::string> name;
    std::vector<std::pair<uint64_t, uint64_t>> items;  // offset, length
    uint64_t bytes = 0;
};
item_batch items;
constexpr size_t BATCH_ITEMS = 4096;

void flush_items() {
    if (items.items.empty()) return;
    submit_job(
        [b = std::move(items)](job_result& r) {
            r.kind = job_result::ITEM;
            bool found = false;
            for (auto [item, len] : b.items) {
                const int status = walk_mapped_item(*b.map, item, len, *b.name);
                if (status == 1) {
                    r.status = 1;  // the rest of the container is dropped
                    return;
                }
                found = found || status == 0;
            }
            r.status = found ? 0 : 2;
        },
        items.bytes >= BATCH_BYTES);
    items = item_batch{};
}

void add_item(const std::shared_ptr<const container_map>& map, const std::shared_ptr<const std::string>& name,
              uint64_t item, uint64_t len) {
    if (!batch.empty()) flush_batch();
    if (items.map != map) {
        flush_items();
        items.map = map;
        items.name = name;
    }
    items.items.emplace_back(item, len);
    items.bytes += len;
    if (items.bytes >= BATCH_BYTES || items.items.size() >= BATCH_ITEMS) flush_items();
}

// Scans a container in the main thread, or in pieces on the pool when it is
// large and threads run, and queues the walk of each item.
void queue_container(int file, const std::string& file_name, uint64_t file_size) {
    const std::string temp_file_name = "(X)MIDI file in " + file_name;
    const auto shared_name = std::make_shared<const std::string>(temp_file_name);
    std::unique_ptr<split_scan> split;
    if (const unsigned t = job_threads(); t && file_size >= split_min)
        split = std::make_unique<split_scan>(
            file, file_size,
            [](split_scan::job j) {
                submit_job(
                    [j = std::move(j)](job_result& r) {
                        r.kind = job_result::NOTE;
                        r.status = 0;
                        j();
                    },
                    true);
            },
            wait_for, 4 * t + 4, piece_for(file_size, t));
    // Taken once: a copy for each item would contend with the threads that
    // hold it.
    const std::shared_ptr<const container_map> split_map = split ? split->map() : nullptr;
    uint64_t scan_offset = 0;
    bool walked = false;
    int result = 1;
    for (;;) {
        uint64_t mfile_len = 0;
        std::string notes;
        msg_capture = &notes;
        scan_offset =
            split ? split->next(scan_offset, &mfile_len) : find_mfile(file, file_size, scan_offset, &mfile_len);
        msg_capture = nullptr;
        if (!notes.empty()) queue_result(job_result::NOTE, 0, std::move(notes));
        if (scan_offset == NO_MFILE) {
            result = walked ? 0 : 1;
            break;
        }
        const uint64_t item = scan_offset;
        if (scan_offset == BROKEN_MFILE || mfile_len > file_size - item) {
            queue_result(job_result::NOTE, 0, message("WARNING: %s has invalid size\n", temp_file_name));
            break;
        }
        scan_offset += mfile_len;  // the next search starts behind the item
        if (std::shared_ptr<const container_map> map = split ? nullptr : scan_map();
            split_map && item < split_map->len) {
            add_item(split_map, shared_name, item, mfile_len);
        } else if (map && item < map->len) {
            add_item(map, shared_name, item, mfile_len);
        } else {
            flush_items();
            uint64_t got = 0;
            uint8_t* buffer = load_item(file, mfile_len, item, got);
            if (!buffer) {
                queue_result(job_result::NOTE, 0,
                             message("WARNING: Not enough memory to load %s. Skipping\n", temp_file_name));
                continue;
            }
            add_piece(job_result::ITEM, mfile_len, [buffer, got, temp_file_name](job_result&) {
                const uint32_t found = log_midi_action(buffer, got, temp_file_name);
                std::free(buffer);
                return report_item(found, temp_file_name);
            });
        }
        walked = true;
    }
    split.reset();
    end_scan();
    close(file);
    queue_result(job_result::END, result, {});
}

// A container of up to this size is scanned and walked whole by one thread
// of the pool, beside others: its own pieces of work would cost more than
// its scan.
constexpr uint64_t SMALL_CONTAINER = 64 << 10;

// The scan and the walks of a small container in the calling thread, with
// the messages, counts and status that the queued scan and walks give: an
// item not recognised ends the container, whose status is then 1.
int process_container_here(int file, const std::string& file_name, uint64_t file_size) {
    const std::string temp_file_name = "(X)MIDI file in " + file_name;
    split_scan scan(
        file, file_size, [](split_scan::job j) { j(); }, [](const std::atomic<bool>&) {}, 1, SMALL_CONTAINER, true);
    const std::shared_ptr<const container_map> map = scan.map();
    uint64_t scan_offset = 0;
    bool walked = false;
    for (;;) {
        uint64_t mfile_len = 0;
        scan_offset = scan.next(scan_offset, &mfile_len);
        if (scan_offset == NO_MFILE) break;
        const uint64_t item = scan_offset;
        if (scan_offset == BROKEN_MFILE || mfile_len > file_size - item) {
            print_msg("WARNING: %s has invalid size\n", temp_file_name.c_str());
            close(file);
            return 1;
        }
        scan_offset += mfile_len;
        int status = 0;
        if (map && item < map->len) {
            status = walk_mapped_item(*map, item, mfile_len, temp_file_name);
        } else {
            uint64_t got = 0;
            uint8_t* buffer = load_item(file, mfile_len, item, got);
            if (!buffer) {
                print_msg("WARNING: Not enough memory to load %s. Skipping\n", temp_file_name.c_str());
                continue;
            }
            const uint32_t found = log_midi_action(buffer, got, temp_file_name);
            std::free(buffer);
            status = report_item(found, temp_file_name);
        }
        walked = true;
        if (status == 1) {  // the rest of the container is not used
            close(file);
            return 1;
        }
    }
    close(file);
    return walked ? 0 : 1;
}

// Queues a piece that opens the file where it runs and hands it to
// `process`.
void queue_opened(std::shared_ptr<dir_handle> dir, std::string leaf, std::string file_name, uint64_t file_size,
                  int (*process)(int, const std::string&, uint64_t)) {
    add_piece(job_result::FILE, file_size + 4096,
              [dir = std::move(dir), leaf = std::move(leaf), file_name = std::move(file_name), file_size,
               process](job_result& r) {
                  r.bytes += file_size;
                  int file = open_match(dir.get(), leaf, file_name);
                  if (file == -1) {
                      print_msg("WARNING: Unable to open %s. Skipping\n", file_name.c_str());
                      return 1;
                  }
                  return process(file, file_name, file_size);
              });
}

// Queues the work of one matching file; dir (may be null) is its directory,
// leaf its name there.
void queue_file(std::shared_ptr<dir_handle> dir, std::string leaf, std::string file_name, uint64_t file_size) {
    if (find_mfiles && job_threads() && file_size <= SMALL_CONTAINER) {
        queue_opened(std::move(dir), std::move(leaf), std::move(file_name), file_size, process_container_here);
        return;
    }
    if (find_mfiles) {
        int file = open_match(dir.get(), leaf, file_name);
        if (file == -1) queue_result(job_result::FILE, 1, message("WARNING: Unable to open %s. Skipping\n", file_name));
        else queue_container(file, file_name, file_size);
        return;
    }
    queue_opened(std::move(dir), std::move(leaf), std::move(file_name), file_size, process_plain);
}

// The match that the search has just delivered.
void queue_match(const std::string& f_name, uint64_t f_size) {
    queue_file(ffblk.dir, ffblk.entries[ffblk.next - 1].name, f_name, f_size);
}

// A switch is '-' or '/' and a letter; a word with a further '/' is a path.
bool is_switch_candidate(const std::string& arg) {
    if (arg.starts_with('-')) return true;
    return arg.starts_with('/') && arg.find('/', 1) == std::string::npos;
}

}  // namespace

int process_mfile(const std::string& file_name, uint64_t file_size) {
    uint64_t* const run_totals = totals;
    totals = patch_count;
    start_jobs(1, take_result);
    queue_file(nullptr, {}, file_name, file_size);
    flush_batch();
    finish_jobs();
    totals = run_totals;
    return last_status;
}

int quirvel_main(int argc, char** argv) {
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
        if (!is_switch_candidate(arg) || arg.size() < 2) continue;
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
    static uint64_t run_counts[NUM_PATCHES];
    totals = run_counts;
    files_processed = 0;
    progress_start();
    read_scan_piece();
    start_jobs(jobs_wanted(), take_result);
    for (const std::string& arg : args) {
        if (arg.empty()) continue;
        std::string f_name;
        uint64_t f_size = 0;
        if (my_findfirst(arg, f_name, f_size)) {
            flush_batch();
            finish_jobs();
            progress_stop();
            print_msg("ERROR: No files matching %s\n\n", arg.c_str());
            print_usage();
            return 1;
        }
        do queue_match(f_name, f_size);
        while (my_findnext(f_name, f_size) == 0);
    }
    flush_batch();
    finish_jobs();
    progress_stop();
    std::memcpy(patch_count, run_counts, sizeof run_counts);
    totals = patch_count;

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
