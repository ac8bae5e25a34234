// Search for Standard MIDI and XMIDI items stored anywhere inside a file.
//
// The results are those of a scan through a 32 KiB window that moves by
// 16 KiB: a position p examined in the window that starts at w (w is the
// scan's start plus a multiple of 16 KiB) may only look at bytes before
// w + 32 KiB, and only positions followed by at least 60 bytes of the file
// are examined. The container is mapped into memory once for all the calls
// on it (or, where it cannot be mapped, read in large blocks), and
// candidates are found with a vectorised search for the two-byte signatures
// "MT" and "FO". Should the file shrink under the mapping, the fault is
// caught and the scan goes on through block reads, which see the new end.
#include "quirvel.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quirvel {

bool map_containers = true;

namespace {

constexpr uint64_t LOOK_AHEAD = 60;
constexpr uint64_t WINDOW_MOVE = 16384;
constexpr uint64_t WINDOW = 32768;
constexpr uint64_t BLOCK = 256 * 1024;
constexpr uint64_t CAPACITY = BLOCK + WINDOW;

struct scan_state {
    int fd = -1;
    const uint8_t* map = nullptr;  // the container mapped whole, when it could be
    uint64_t map_len = 0;
    uint8_t* buf = nullptr;
    uint64_t base = 0;  // the buffer holds the container's bytes [base, base + len)
    uint64_t len = 0;
    uint64_t end = 0;   // the container's size, or where a read came up short
};
scan_state scan;

// Makes the buffer start at pos and hold as much as fits before scan.end.
void fill_from(uint64_t pos)
{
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
        if (got < want)
            scan.end = scan.base + scan.len;
    }
}

inline bool is_signature(const uint8_t* q)
{
    return (q[0] == 'M' && q[1] == 'T') || (q[0] == 'F' && q[1] == 'O');
}

inline size_t next_candidate_scalar(const uint8_t* buf, size_t i, size_t n)
{
    while (i < n && !is_signature(buf + i))
        ++i;
    return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t next_candidate_avx2(const uint8_t* buf, size_t i, size_t n)
{
    const __m256i M = _mm256_set1_epi8('M'), T = _mm256_set1_epi8('T');
    const __m256i F = _mm256_set1_epi8('F'), O = _mm256_set1_epi8('O');
#define LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
    while (i + 64 <= n) {
        __m256i lo = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(LOAD(buf + i), M), _mm256_cmpeq_epi8(LOAD(buf + i + 1), T)),
                                     _mm256_and_si256(_mm256_cmpeq_epi8(LOAD(buf + i), F), _mm256_cmpeq_epi8(LOAD(buf + i + 1), O)));
        __m256i hi = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(LOAD(buf + i + 32), M), _mm256_cmpeq_epi8(LOAD(buf + i + 33), T)),
                                     _mm256_and_si256(_mm256_cmpeq_epi8(LOAD(buf + i + 32), F), _mm256_cmpeq_epi8(LOAD(buf + i + 33), O)));
        if (!_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) {
            uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
            return i + static_cast<size_t>(__builtin_ctzll(mask));
        }
        i += 64;
    }
#undef LOAD
    return next_candidate_scalar(buf, i, n);
}

size_t next_candidate_sse2(const uint8_t* buf, size_t i, size_t n)
{
    const __m128i M = _mm_set1_epi8('M'), T = _mm_set1_epi8('T');
    const __m128i F = _mm_set1_epi8('F'), O = _mm_set1_epi8('O');
#define LOAD(p) _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
    while (i + 32 <= n) {
        __m128i lo = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(LOAD(buf + i), M), _mm_cmpeq_epi8(LOAD(buf + i + 1), T)),
                                  _mm_and_si128(_mm_cmpeq_epi8(LOAD(buf + i), F), _mm_cmpeq_epi8(LOAD(buf + i + 1), O)));
        __m128i hi = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(LOAD(buf + i + 16), M), _mm_cmpeq_epi8(LOAD(buf + i + 17), T)),
                                  _mm_and_si128(_mm_cmpeq_epi8(LOAD(buf + i + 16), F), _mm_cmpeq_epi8(LOAD(buf + i + 17), O)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(lo)) | static_cast<unsigned>(_mm_movemask_epi8(hi)) << 16;
        if (mask)
            return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 32;
    }
#undef LOAD
    return next_candidate_scalar(buf, i, n);
}

// First i in [i, n) where a signature starts, or n; buf[n] must be readable.
size_t (*const next_candidate)(const uint8_t*, size_t, size_t) =
    __builtin_cpu_supports("avx2") ? next_candidate_avx2 : next_candidate_sse2;
#else
size_t (*const next_candidate)(const uint8_t*, size_t, size_t) = next_candidate_scalar;
#endif

// The 8-byte header of a track chunk at a container offset.
bool read_track_header(uint64_t offset, uint8_t* header)
{
    if (scan.map && offset < scan.map_len && scan.map_len - offset >= 8) {
        std::memcpy(header, scan.map + offset, 8);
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
                       uint64_t file_end, uint64_t* at, uint64_t* mfile_len)
{
    const size_t n = static_cast<size_t>(to - data_base);
    for (size_t i = static_cast<size_t>(from - data_base);; ++i) {
        i = next_candidate(data, i, n);
        if (i == n)
            return scan_result::NONE;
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

uint64_t scan_blocks(uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len)
{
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
        fill_from(pos);
        const uint64_t file_end = scan.end;
        if (file_end <= pos || file_end - pos <= LOOK_AHEAD)
            return NO_MFILE;
        const uint64_t stop = file_end - LOOK_AHEAD;  // positions below stop are examined
        const uint64_t have = scan.base + scan.len;
        // Positions whose window reaches past the buffer wait for the next fill.
        const uint64_t decided = have == file_end ? stop : smallest_of(stop, have - WINDOW);
        uint64_t at = 0;
        if (scan_range(scan.buf, scan.base, pos, decided, scan_offset, file_end, &at, mfile_len) == scan_result::FOUND)
            return at;
        if (decided >= stop)
            return NO_MFILE;
        pos = decided;
    }
}

// A bus error while the mapping is read means the file has shrunk: the
// read is abandoned, and the scan goes back to block reads. The handler is
// in place while the container is mapped; it is reached with SIGBUS not
// blocked (SA_NODEFER), so the jump out of it need not restore a mask.
sigjmp_buf map_fault;
volatile sig_atomic_t map_guarded = 0;
struct sigaction saved_bus_action;

void on_map_fault(int sig, siginfo_t* info, void*)
{
    const auto* addr = static_cast<const uint8_t*>(info->si_addr);
    if (map_guarded && addr >= scan.map && addr < scan.map + scan.map_len)
        siglongjmp(map_fault, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Runs read, which reads the mapping; false when the file shrank under it.
// read must leave nothing behind that needs destroying when cut short.
template <typename Read>
bool read_mapped(Read read)
{
    if (sigsetjmp(map_fault, 0) != 0) {
        map_guarded = 0;
        return false;
    }
    map_guarded = 1;
    read();
    map_guarded = 0;
    return true;
}

void unmap()
{
    if (scan.map) {
        munmap(const_cast<uint8_t*>(scan.map), scan.map_len);
        sigaction(SIGBUS, &saved_bus_action, nullptr);
    }
    scan.map = nullptr;
    scan.map_len = 0;
}

void map_container(uint64_t file_size)
{
    struct stat st;
    if (fstat(scan.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    uint64_t len = smallest_of(file_size, static_cast<uint64_t>(st.st_size));
    scan.end = len;
    if (len == 0)
        return;
    void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, scan.fd, 0);
    if (m == MAP_FAILED)
        return;
    madvise(m, len, MADV_SEQUENTIAL);
    scan.map = static_cast<const uint8_t*>(m);
    scan.map_len = len;
    struct sigaction action = {};
    action.sa_sigaction = on_map_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &saved_bus_action);
}

uint64_t scan_mapped(uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len, bool& faulted)
{
    const uint64_t file_end = smallest_of(file_size, scan.map_len);
    if (file_end <= scan_offset || file_end - scan_offset <= LOOK_AHEAD)
        return NO_MFILE;
    uint64_t at = NO_MFILE;
    faulted = !read_mapped([&] {
        scan_range(scan.map, 0, scan_offset, file_end - LOOK_AHEAD, scan_offset, file_end, &at, mfile_len);
    });
    return at;
}

}  // namespace

void end_scan()
{
    unmap();
    std::free(scan.buf);
    scan = scan_state{};
}

bool log_mapped_item(uint64_t offset, uint64_t len, const std::string& name, uint32_t& found)
{
    if (!scan.map || offset >= scan.map_len)
        return false;
    uint64_t counts[NUM_PATCHES];
    std::memcpy(counts, patch_count, sizeof counts);
    // The walk prints only after its last read, so a walk cut short has
    // printed nothing; its counts are taken back.
    if (read_mapped([&] { found = log_midi_action(scan.map + offset, smallest_of(len, scan.map_len - offset), name); }))
        return true;
    std::memcpy(patch_count, counts, sizeof counts);
    unmap();
    return false;
}

uint64_t find_mfile(int infile, uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len)
{
    if (scan_offset >= file_size)
        return NO_MFILE;
    if (scan.fd != infile) {
        end_scan();
        scan.fd = infile;
        scan.end = file_size;
        if (map_containers)
            map_container(file_size);
    }
    if (scan.map) {
        bool faulted = false;
        uint64_t at = scan_mapped(file_size, scan_offset, mfile_len, faulted);
        if (!faulted)
            return at;
        unmap();
    }
    return scan_blocks(file_size, scan_offset, mfile_len);
}

}  // namespace quirvel
