// Search for Standard MIDI and XMIDI items stored anywhere inside a file.
//
// The results are those of a scan through a 32 KiB window that moves by
// 16 KiB: a position p examined in the window that starts at w (w is the
// scan's start plus a multiple of 16 KiB) may only look at bytes before
// w + 32 KiB, and only positions followed by at least 60 bytes of the file
// are examined. The container is mapped into memory once for all the calls
// on it (or, where it cannot be mapped, read in large blocks), and
// candidates are found with a vectorised search for the signatures (simd.h).
// The holes of a sparse file read as zeros, where no item can start, and
// are passed over. Should the file shrink under the mapping, the fault is
// caught and the scan goes on through block reads, which see the new end.
#include "quirvel.h"
#include "simd.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) && !defined(QUIRVEL_SCALAR)
#include <emmintrin.h>
#endif

namespace quirvel {

bool map_containers = true;

container_map::~container_map() {
    if (data && copied) std::free(const_cast<uint8_t*>(data));
    else if (data) munmap(const_cast<uint8_t*>(data), len);
    if (fd != -1) close(fd);
}

namespace {

constexpr uint64_t LOOK_AHEAD = 60;
constexpr uint64_t WINDOW_MOVE = 16384;
constexpr uint64_t WINDOW = 32768;
constexpr uint64_t BLOCK = 256 * 1024;
constexpr uint64_t CAPACITY = BLOCK + WINDOW;
constexpr uint64_t PROGRESS_STEP = 64 << 20;  // the mapped scan tells its progress this often

struct scan_state {
    int fd = -1;
    std::shared_ptr<const container_map> map;  // the container mapped whole, when it could be
    bool sparse = false;                       // the file has holes
    uint8_t* buf = nullptr;
    uint64_t base = 0;  // the buffer holds the container's bytes [base, base + len)
    uint64_t len = 0;
    uint64_t end = 0;  // the container's size, or where a read came up short
};
scan_state scan;

// Makes the buffer start at pos and hold as much as fits before scan.end.
void fill_from(uint64_t pos) {
    if (pos >= scan.base && pos < scan.base + scan.len) {
        uint64_t keep = scan.base + scan.len - pos;
        std::memmove(scan.buf, scan.buf + (pos - scan.base), keep);
        scan.len = keep;
    } else {
        scan.len = 0;
    }
    scan.base = pos;
    while (scan.len < CAPACITY && scan.base + scan.len < scan.end) {
        uint64_t want = smallest_of(CAPACITY - scan.len, scan.end - (scan.base + scan.len));
        uint64_t got = read_at(scan.fd, scan.buf + scan.len, want, scan.base + scan.len);
        scan.len += got;
        if (got < want) scan.end = scan.base + scan.len;
    }
}

// The data of a sparse file fd from pos on: [from, to) is the next stretch
// that may hold anything but zeros (from = to = limit when none is left).
void data_stretch(int fd, bool sparse, uint64_t pos, uint64_t limit, uint64_t& from, uint64_t& to) {
    from = pos;
    to = limit;
    if (!sparse || pos >= limit) return;
    off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) from = limit;  // nothing but a hole up to the end
        return;
    }
    from = smallest_of(static_cast<uint64_t>(data), limit);
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole > data) to = smallest_of(static_cast<uint64_t>(hole), limit);
}

// The same for the container that find_mfile searches.
void next_data(uint64_t pos, uint64_t limit, uint64_t& from, uint64_t& to) {
    data_stretch(scan.fd, scan.sparse, pos, limit, from, to);
}

#if defined(__x86_64__) && !defined(QUIRVEL_SCALAR)
struct sse2 {
    using reg = __m128i;
    static constexpr size_t width = 16;
    static reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static reg eq(reg v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
    static reg both(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg either(reg a, reg b) { return _mm_or_si128(a, b); }
    static uint64_t mask(reg v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

size_t next_candidate_sse2(const uint8_t* buf, size_t i, size_t n) { return simd::next_candidate<sse2>(buf, i, n); }

size_t (*const next_candidate)(const uint8_t*, size_t, size_t) = __builtin_cpu_supports("avx2")
                                                                     ? simd::next_candidate_avx2
                                                                     : next_candidate_sse2;
#else
size_t (*const next_candidate)(const uint8_t*, size_t, size_t) = simd::next_candidate_scalar;
#endif

// The 8-byte header of a track chunk at a container offset.
bool read_track_header(uint64_t offset, uint8_t* header) {
    if (scan.map && offset < scan.map->len && scan.map->len - offset >= 8) {
        std::memcpy(header, scan.map->data + offset, 8);
        return true;
    }
    if (offset >= scan.base && offset + 8 <= scan.base + scan.len) {
        std::memcpy(header, scan.buf + (offset - scan.base), 8);
        return true;
    }
    return read_at(scan.fd, header, 8, offset) == 8;
}

enum class scan_result { NONE, FOUND };

// Examines the positions [from, to) of data, which holds the container from
// offset data_base on; file_end is where the container ends. On FOUND, *at
// is the item's offset or BROKEN_MFILE.
scan_result scan_range(const uint8_t* data, uint64_t data_base, uint64_t from, uint64_t to, uint64_t scan_offset,
                       uint64_t file_end, uint64_t* at, uint64_t* mfile_len) {
    const size_t n = static_cast<size_t>(to - data_base);
    for (size_t i = static_cast<size_t>(from - data_base);; ++i) {
        i = next_candidate(data, i, n);
        if (i == n) return scan_result::NONE;
        const uint64_t p = data_base + i;
        const uint64_t window = scan_offset + (p - scan_offset) / WINDOW_MOVE * WINDOW_MOVE;
        const uint64_t avail = smallest_of(window + WINDOW, file_end) - p;
        const uint8_t* q = data + i;
        int kind = check_midi_header(q, avail);
        if (kind == 1) {
            uint64_t header_len = uint64_t{get_ulong(q + 4)} + 8;
            unsigned tracks = unsigned{q[10]} << 8 | q[11];
            uint64_t len = header_len;
            uint64_t temp_offset = p + header_len;
            *at = BROKEN_MFILE;
            for (unsigned t = 0; t < tracks; ++t) {
                uint8_t tiny_buffer[8];
                if (!read_track_header(temp_offset, tiny_buffer) || tiny_buffer[0] != 'M' || tiny_buffer[1] != 'T')
                    return scan_result::FOUND;
                uint64_t chunk = uint64_t{get_ulong(tiny_buffer + 4)} + 8;
                temp_offset += chunk;
                len += chunk;
            }
            *at = p;
            *mfile_len = len;
            return scan_result::FOUND;
        }
        if (kind == 2) {
            // The item is the directory form and the collection behind it;
            // the collection's length must lie inside the window too.
            uint64_t dir_len = uint64_t{get_ulong(q + 4)} + 8;
            if (dir_len + 8 <= avail) {
                *at = p;
                *mfile_len = dir_len + get_ulong(q + dir_len + 4) + 8;
                return scan_result::FOUND;
            }
        }
    }
}

uint64_t scan_blocks(uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len) {
    if (!scan.buf) {
        scan.buf = static_cast<uint8_t*>(std::malloc(CAPACITY));
        if (!scan.buf) {
            print_msg("Not enough memory to allocate scan buffer\n");
            return NO_MFILE;
        }
        scan.base = scan.len = 0;
    }
    scan.end = smallest_of(scan.end, file_size);
    for (uint64_t pos = scan_offset;;) {
        uint64_t data_to = 0;
        next_data(pos, scan.end, pos, data_to);
        fill_from(pos);
        const uint64_t file_end = scan.end;
        if (file_end <= pos || file_end - pos <= LOOK_AHEAD) return NO_MFILE;
        const uint64_t stop = file_end - LOOK_AHEAD;  // positions below stop are examined
        const uint64_t have = scan.base + scan.len;
        // Positions whose window reaches past the buffer wait for the next
        // fill; those in a hole need no look.
        uint64_t decided = have == file_end ? stop : smallest_of(stop, have - WINDOW);
        decided = smallest_of(decided, data_to > pos ? data_to : decided);
        uint64_t at = 0;
        if (scan_range(scan.buf, scan.base, pos, decided, scan_offset, file_end, &at, mfile_len) == scan_result::FOUND)
            return at;
        if (decided >= stop) return NO_MFILE;
        pos = decided;
    }
}

// A bus error while a mapping is read means the file has shrunk: the read is
// abandoned, and the caller goes back to reading the file. The handler stays
// in place for the whole run once a container has been mapped; it is reached
// with SIGBUS not blocked (SA_NODEFER), so the jump out of it need not
// restore a mask. Each thread guards its own reads.
thread_local sigjmp_buf map_fault;
thread_local const uint8_t* volatile guard_from = nullptr;
thread_local const uint8_t* volatile guard_to = nullptr;
std::once_flag bus_handler_installed;

void on_map_fault(int sig, siginfo_t* info, void*) {
    const auto* addr = static_cast<const uint8_t*>(info->si_addr);
    if (addr >= guard_from && addr < guard_to) siglongjmp(map_fault, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_bus_handler() {
    struct sigaction action = {};
    action.sa_sigaction = on_map_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

// Runs read, which reads the mapping; false when the file shrank under it.
//
// The rule for read: a fault leaves it by siglongjmp from any point, so
// between its first and last read of the mapping it must own nothing that
// needs destroying or undoing (no allocation, no lock, no open file), and
// it must print nothing (a message would stand for a walk that is then
// taken back). Whatever it changes (the counters) the caller restores.
template <typename Read>
bool read_mapped(const container_map& map, Read read) {
    if (sigsetjmp(map_fault, 0) != 0) {
        guard_from = nullptr;
        guard_to = nullptr;
        return false;
    }
    guard_from = map.data;
    guard_to = map.data + map.len;
    read();
    guard_from = nullptr;
    guard_to = nullptr;
    return true;
}

void map_container(uint64_t file_size) {
    struct stat st;
    if (fstat(scan.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    uint64_t len = smallest_of(file_size, static_cast<uint64_t>(st.st_size));
    scan.end = len;
    scan.sparse = static_cast<uint64_t>(st.st_blocks) * 512 < len;
    if (len == 0 || !map_containers) return;
    void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, scan.fd, 0);
    if (m == MAP_FAILED) return;
    auto map = std::make_shared<container_map>();
    map->data = static_cast<const uint8_t*>(m);
    map->len = len;
    map->fd = fcntl(scan.fd, F_DUPFD_CLOEXEC, 0);
    madvise(m, len, MADV_SEQUENTIAL);
    std::call_once(bus_handler_installed, install_bus_handler);
    scan.map = std::move(map);
}

// The positions [scan_offset, file_end - 60) in the mapping, a stretch of
// data at a time, telling the progress as it goes.
uint64_t scan_mapped(uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len, bool& faulted) {
    const container_map& map = *scan.map;
    const uint64_t file_end = smallest_of(file_size, map.len);
    if (file_end <= scan_offset || file_end - scan_offset <= LOOK_AHEAD) return NO_MFILE;
    const uint64_t stop = file_end - LOOK_AHEAD;
    uint64_t at = NO_MFILE;
    faulted = !read_mapped(map, [&] {
        for (uint64_t pos = scan_offset; pos < stop;) {
            uint64_t from = 0, to = 0;
            next_data(pos, stop, from, to);
            to = smallest_of(to, from + PROGRESS_STEP);
            if (from < to &&
                scan_range(map.data, 0, from, to, scan_offset, file_end, &at, mfile_len) == scan_result::FOUND)
                break;
            progress_bytes.fetch_add(to - pos, std::memory_order_relaxed);
            pos = to;
        }
    });
    return at;
}

}  // namespace

void end_scan() {
    std::free(scan.buf);
    scan = scan_state{};
}

std::shared_ptr<const container_map> scan_map() { return scan.map; }

bool log_item_in(const container_map& map, uint64_t offset, uint64_t len, const std::string& name, uint32_t& found) {
    if (offset >= map.len) return false;
    uint64_t counts[NUM_PATCHES];
    std::memcpy(counts, patch_count, sizeof counts);
    // The walk prints only after its last read, so a walk cut short has
    // printed nothing; its counts are taken back.
    if (read_mapped(map, [&] { found = log_midi_action(map.data + offset, smallest_of(len, map.len - offset), name); }))
        return true;
    std::memcpy(patch_count, counts, sizeof counts);
    return false;
}

bool log_mapped_item(uint64_t offset, uint64_t len, const std::string& name, uint32_t& found) {
    if (!scan.map) return false;
    if (log_item_in(*scan.map, offset, len, name, found)) return true;
    scan.map.reset();  // the file has shrunk: the rest of the search reads it
    return false;
}

uint64_t find_mfile(int infile, uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len) {
    if (scan_offset >= file_size) return NO_MFILE;
    if (scan.fd != infile) {
        end_scan();
        scan.fd = infile;
        scan.end = file_size;
        map_container(file_size);
    }
    if (scan.map) {
        bool faulted = false;
        uint64_t at = scan_mapped(file_size, scan_offset, mfile_len, faulted);
        if (!faulted) return at;
        scan.map.reset();
    }
    return scan_blocks(file_size, scan_offset, mfile_len);
}

// ------------------------------------------------------------ split scan
//
// A piece lists every position of its range that some search could take as
// an item: a "MThd" (whatever the window, the 61 bytes from it on are in
// it) with the length of its track chain, or a "FORM"/"XDIR" whose
// collection's length lies within 32 KiB, with the bytes it needs in the
// window. The search from an offset then takes the first listed position
// whose window, counted from that offset, holds what it needs.

namespace {

constexpr uint64_t CHAIN_UNKNOWN = UINT64_MAX - 2;  // the chain is left to the taker
constexpr size_t PIECE_CANDIDATES = 16384;          // a piece stops here, to be resumed by the taker
constexpr uint64_t PIECE_TRACKS = 1 << 16;          // track headers a piece follows before it leaves chains
constexpr uint64_t GUARD_SPAN = 4096;               // positions examined in the mapping under one guard

struct candidate {
    uint64_t at;
    uint64_t len;   // the item's length, BROKEN_MFILE or CHAIN_UNKNOWN
    uint64_t need;  // bytes the window must hold from at on
};

struct piece {
    uint64_t from = 0, to = 0;  // the positions to examine
    uint64_t resume = 0;        // from here on not examined (to when whole)
    uint64_t data_end = 0;      // the container's end as the piece read it
    std::vector<candidate> found;
    size_t cursor = 0;  // the first candidate not yet taken
    std::atomic<bool> done{false};
};

thread_local std::unique_ptr<uint8_t[]> buffer;  // a thread's reads of pieces

}  // namespace

bool reserve_scan_buffer() {
    if (!buffer) buffer.reset(new_scan_buffer());
    return buffer != nullptr;
}

uint8_t* new_scan_buffer() { return new (std::nothrow) uint8_t[CAPACITY + 64]; }

void adopt_scan_buffer(uint8_t* b) { buffer.reset(b); }

void free_scan_buffer(uint8_t* b) { delete[] b; }

struct split_scan::state {
    int fd = -1;  // a descriptor of its own
    std::shared_ptr<const container_map> map;
    bool sparse = false;
    uint64_t file_size = 0;
    uint64_t file_end = 0;  // the container's end: its size, or less where the file is shorter
    std::atomic<bool> cancelled{false};
    std::function<void(job)> run_async;
    std::function<void(const std::atomic<bool>&)> wait;
    unsigned ahead = 1;
    uint64_t piece_size = SPLIT_PIECE;
    uint64_t next_from = 0;                       // where the next piece starts
    bool ended = false;                           // no piece follows
    std::vector<std::shared_ptr<piece>> pending;  // submitted pieces, oldest first, from pending_head on
    size_t pending_head = 0;
    std::weak_ptr<state> self;
    ~state() {
        if (fd != -1) close(fd);
    }

    // The 8-byte header of a track chunk at offset, as the search reads it;
    // in the mapping only where in_map (the read is guarded).
    bool track_header(const uint8_t* data, uint64_t base, uint64_t have, uint64_t offset, uint8_t* header,
                      bool in_map) const {
        if (data && offset >= base && offset - base <= have && have - (offset - base) >= 8) {
            std::memcpy(header, data + (offset - base), 8);
            return true;
        }
        if (in_map && map && offset < map->len && map->len - offset >= 8) {
            std::memcpy(header, map->data + offset, 8);
            return true;
        }
        return read_at(fd, header, 8, offset) == 8;
    }

    // The length of the item whose "MThd" is at q (at p in the file), or
    // BROKEN_MFILE; CHAIN_UNKNOWN when the budget (if given) runs out first.
    uint64_t chain(const uint8_t* data, uint64_t base, uint64_t have, uint64_t p, const uint8_t* q, uint64_t* budget,
                   bool in_map) const {
        const uint64_t header_len = uint64_t{get_ulong(q + 4)} + 8;
        const unsigned tracks = unsigned{q[10]} << 8 | q[11];
        if (budget) {
            if (*budget < tracks) return CHAIN_UNKNOWN;
            *budget -= tracks;
        }
        uint64_t len = header_len;
        uint64_t offset = p + header_len;
        for (unsigned t = 0; t < tracks; ++t) {
            uint8_t header[8];
            if (!track_header(data, base, have, offset, header, in_map) || header[0] != 'M' || header[1] != 'T')
                return BROKEN_MFILE;
            const uint64_t chunk = uint64_t{get_ulong(header + 4)} + 8;
            offset += chunk;
            len += chunk;
        }
        return len;
    }

    // Lists the candidates among the positions [from, to) of data, which
    // holds have bytes of the container from base on; end is the container's
    // end. False, with pc.resume set, when the piece is full.
    bool list(const uint8_t* data, uint64_t base, uint64_t have, uint64_t from, uint64_t to, uint64_t end, piece& pc,
              uint64_t& budget, bool in_map) const {
        const size_t n = static_cast<size_t>(to - base);
        for (size_t i = static_cast<size_t>(from - base);; ++i) {
            i = next_candidate(data, i, n);
            if (i == n) return true;
            if (pc.found.size() == PIECE_CANDIDATES) {
                pc.resume = base + i;
                return false;
            }
            const uint64_t p = base + i;
            const uint8_t* q = data + i;
            const uint64_t most = smallest_of(WINDOW, end - p);  // the most a window can hold
            const int kind = check_midi_header(q, most);
            if (kind == 1) {
                pc.found.push_back({p, chain(data, base, have, p, q, &budget, in_map), 4});
            } else if (kind == 2) {
                const uint64_t dir_len = uint64_t{get_ulong(q + 4)} + 8;
                if (dir_len + 8 <= most)
                    pc.found.push_back(
                        {p, dir_len + get_ulong(q + dir_len + 4) + 8, std::max<uint64_t>(12, dir_len + 8)});
            }
        }
    }

    // Examines the piece's positions from pc.resume on.
    void examine(piece& pc) {
        pc.data_end = file_end;
        const uint64_t to = smallest_of(pc.to, file_end > LOOK_AHEAD ? file_end - LOOK_AHEAD : 0);
        uint64_t budget = PIECE_TRACKS;
        if (map && examine_mapped(pc, to, budget)) return;
        examine_read(pc, to, budget);
    }

    // In the mapping, a few pages under each guard so that the list may
    // grow between them; false when the file shrank under it.
    bool examine_mapped(piece& pc, uint64_t to, uint64_t& budget) {
        const size_t listed = pc.found.size();
        const uint64_t started = pc.resume;
        uint64_t stretch_end = 0;  // positions before it are data (or tested)
        for (uint64_t pos = pc.resume; pos < to;) {
            uint64_t from = pos, until = stretch_end;
            if (pos >= stretch_end) {
                data_stretch(fd, sparse, pos, to, from, until);
                stretch_end = until;
            }
            until = smallest_of(until, from + GUARD_SPAN);
            const size_t room = pc.found.size() + GUARD_SPAN / 4 + 1;  // candidates lie 4 bytes apart at least
            if (pc.found.capacity() < room) pc.found.reserve(std::max(room, 2 * pc.found.capacity()));
            bool whole = true;
            if (from < until && !read_mapped(*map, [&] {
                    whole = list(map->data, 0, map->len, from, until, file_end, pc, budget, true);
                })) {
                pc.found.resize(listed);
                pc.resume = started;
                return false;
            }
            if (!whole) return true;
            pos = until;
        }
        pc.resume = pc.to;
        return true;
    }

    // Through reads into a buffer of this thread's.
    void examine_read(piece& pc, uint64_t to, uint64_t& budget) {
        if (!reserve_scan_buffer()) return;  // the piece stays unexamined; the taker tries again
        for (uint64_t pos = pc.resume; pos < to;) {
            uint64_t from = 0, until = 0;
            data_stretch(fd, sparse, pos, to, from, until);
            if (from >= until) break;
            until = smallest_of(until, from + BLOCK);
            const uint64_t want = smallest_of(until + WINDOW, pc.data_end) - from;
            const uint64_t got = read_at(fd, buffer.get(), want, from);
            if (got < want) {  // the file is shorter than it was
                pc.data_end = from + got;
                to = smallest_of(to, pc.data_end > LOOK_AHEAD ? pc.data_end - LOOK_AHEAD : 0);
                until = smallest_of(until, to);
                if (from >= until) break;
            }
            if (!list(buffer.get(), from, got, from, until, pc.data_end, pc, budget, false)) return;
            pos = until;
        }
        pc.resume = pc.to;
    }

    void submit() {
        const uint64_t stop = file_end > LOOK_AHEAD ? file_end - LOOK_AHEAD : 0;
        while (!ended && next_from < stop && pending.size() - pending_head < ahead) {
            auto pc = std::make_shared<piece>();
            pc->from = pc->resume = next_from;
            pc->to = smallest_of(stop, next_from + piece_size);
            next_from = pc->to;
            pending.push_back(pc);
            run_async([st = self.lock(), pc] {
                if (!st->cancelled.load(std::memory_order_relaxed)) st->examine(*pc);
                pc->done.store(true);
            });
        }
    }
};

split_scan::split_scan(int infile, uint64_t file_size, std::function<void(job)> run_async,
                       std::function<void(const std::atomic<bool>&)> wait, unsigned ahead, uint64_t piece_size,
                       bool read_whole)
    : s(std::make_shared<state>()) {
    s->self = s;
    s->fd = fcntl(infile, F_DUPFD_CLOEXEC, 0);
    s->file_size = file_size;
    s->run_async = std::move(run_async);
    s->wait = std::move(wait);
    s->ahead = ahead ? ahead : 1;
    s->piece_size = piece_size ? piece_size : SPLIT_PIECE;
    struct stat st;
    if (s->fd == -1 || fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        s->ended = true;
        return;
    }
    s->file_end = smallest_of(file_size, static_cast<uint64_t>(st.st_size));
    s->sparse = static_cast<uint64_t>(st.st_blocks) * 512 < s->file_end;
    if (s->file_end == 0) return;
    if (read_whole) {
        auto* copy = static_cast<uint8_t*>(std::malloc(s->file_end));
        if (!copy) return;  // read in blocks
        auto map = std::make_shared<container_map>();
        map->copied = true;
        map->data = copy;
        map->len = s->file_end = read_at(s->fd, copy, s->file_end, 0);
        map->fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
        s->map = std::move(map);
        return;
    }
    if (!map_containers) return;
    void* m = mmap(nullptr, s->file_end, PROT_READ, MAP_PRIVATE, s->fd, 0);
    if (m == MAP_FAILED) return;  // read in blocks
    auto map = std::make_shared<container_map>();
    map->data = static_cast<const uint8_t*>(m);
    map->len = s->file_end;
    map->fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
    std::call_once(bus_handler_installed, install_bus_handler);
    s->map = std::move(map);
}

split_scan::~split_scan() { s->cancelled = true; }

std::shared_ptr<const container_map> split_scan::map() const { return s->map; }

uint64_t split_scan::next(uint64_t scan_offset, uint64_t* mfile_len) {
    state& st = *s;
    if (scan_offset >= st.file_size) return NO_MFILE;
    for (;;) {
        st.submit();
        if (st.pending_head == st.pending.size()) return NO_MFILE;
        piece& pc = *st.pending[st.pending_head];
        st.wait(pc.done);
        if (pc.to > scan_offset) {
            const uint64_t end = pc.data_end;
            for (; pc.cursor < pc.found.size(); ++pc.cursor) {
                const candidate& c = pc.found[pc.cursor];
                if (c.at < scan_offset) continue;
                const uint64_t window = scan_offset + (c.at - scan_offset) / WINDOW_MOVE * WINDOW_MOVE;
                if (c.need > smallest_of(window + WINDOW, end) - c.at) continue;
                uint64_t len = c.len;
                if (len == CHAIN_UNKNOWN) {  // followed here, through reads
                    uint8_t q[12];
                    len = read_at(st.fd, q, 12, c.at) == 12 ? st.chain(nullptr, 0, 0, c.at, q, nullptr, false)
                                                            : BROKEN_MFILE;
                }
                ++pc.cursor;
                if (len == BROKEN_MFILE) return BROKEN_MFILE;
                *mfile_len = len;
                return c.at;
            }
            if (pc.resume < pc.to) {
                // A piece left unfinished (full, or without a buffer) goes on here.
                pc.found.clear();
                pc.cursor = 0;
                uint64_t budget = UINT64_MAX;
                const uint64_t to = smallest_of(pc.to, end > LOOK_AHEAD ? end - LOOK_AHEAD : 0);
                const uint64_t before = pc.resume;
                if (!(st.map && st.examine_mapped(pc, to, budget))) st.examine_read(pc, to, budget);
                if (pc.resume == before && pc.found.empty()) {
                    print_msg("Not enough memory to allocate scan buffer\n");
                    st.ended = true;
                    return NO_MFILE;
                }
                continue;
            }
            if (end < st.file_end) {  // the file ends here now
                st.ended = true;
                st.pending.clear();
                st.pending_head = 0;
                return NO_MFILE;
            }
        }
        progress_bytes.fetch_add(pc.to - pc.from, std::memory_order_relaxed);
        st.pending[st.pending_head++].reset();
        if (st.pending_head > 64 && st.pending_head * 2 > st.pending.size()) {
            st.pending.erase(st.pending.begin(), st.pending.begin() + static_cast<long>(st.pending_head));
            st.pending_head = 0;
        }
    }
}

}  // namespace quirvel
