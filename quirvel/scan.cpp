// Search for Standard MIDI and XMIDI items stored anywhere inside a file.
//
// The results are those of a scan through a 32 KiB window that moves by
// 16 KiB: a position p examined in the window that starts at w (w is the
// scan's start plus a multiple of 16 KiB) may only look at bytes before
// w + 32 KiB, and only positions followed by at least 60 bytes of the file
// are examined. The container itself is read in large blocks, kept between
// the calls for one container, and candidates are found with a vectorised
// search for the two-byte signatures "MT" and "FO".
#include "quirvel.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quirvel {

namespace {

constexpr uint64_t LOOK_AHEAD = 60;
constexpr uint64_t WINDOW_MOVE = 16384;
constexpr uint64_t WINDOW = 32768;
constexpr uint64_t BLOCK = 256 * 1024;
constexpr uint64_t CAPACITY = BLOCK + WINDOW;

struct scan_state {
    int fd = -1;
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

// First i in [i, n) where a signature starts, or n; buf[n] must be readable.
size_t next_candidate(const uint8_t* buf, size_t i, size_t n)
{
#if defined(__SSE2__)
    const __m128i M = _mm_set1_epi8('M'), T = _mm_set1_epi8('T');
    const __m128i F = _mm_set1_epi8('F'), O = _mm_set1_epi8('O');
    auto hits = [&](size_t at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + at + 1));
        __m128i mt = _mm_and_si128(_mm_cmpeq_epi8(a, M), _mm_cmpeq_epi8(b, T));
        __m128i fo = _mm_and_si128(_mm_cmpeq_epi8(a, F), _mm_cmpeq_epi8(b, O));
        return _mm_or_si128(mt, fo);
    };
    while (i + 32 <= n) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits(i), hits(i + 16))));
        if (mask) {
            unsigned lo = static_cast<unsigned>(_mm_movemask_epi8(hits(i)));
            unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(hits(i + 16)));
            return i + static_cast<size_t>(__builtin_ctz(lo | hi << 16));
        }
        i += 32;
    }
#endif
    while (i < n && !is_signature(buf + i))
        ++i;
    return i;
}

// The 8-byte header of a track chunk at a container offset.
bool read_track_header(uint64_t offset, uint8_t* header)
{
    if (offset >= scan.base && offset + 8 <= scan.base + scan.len) {
        std::memcpy(header, scan.buf + (offset - scan.base), 8);
        return true;
    }
    return read_at(scan.fd, header, 8, offset) == 8;
}

}  // namespace

void end_scan()
{
    std::free(scan.buf);
    scan = scan_state{};
}

uint64_t find_mfile(int infile, uint64_t file_size, uint64_t scan_offset, uint64_t* mfile_len)
{
    if (scan_offset >= file_size)
        return NO_MFILE;
    if (scan.fd != infile || !scan.buf) {
        end_scan();
        scan.buf = static_cast<uint8_t*>(std::malloc(CAPACITY));
        if (!scan.buf) {
            print_msg("Not enough memory to allocate scan buffer\n");
            return NO_MFILE;
        }
        scan.fd = infile;
        scan.end = file_size;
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
        const size_t n = static_cast<size_t>(decided - scan.base);
        for (size_t i = static_cast<size_t>(pos - scan.base);; ++i) {
            i = next_candidate(scan.buf, i, n);
            if (i == n)
                break;
            const uint64_t p = scan.base + i;
            const uint64_t window = scan_offset + (p - scan_offset) / WINDOW_MOVE * WINDOW_MOVE;
            const uint64_t avail = smallest_of(window + WINDOW, file_end) - p;
            const uint8_t* q = scan.buf + i;
            int kind = check_midi_header(q, avail);
            if (kind == 1) {
                uint64_t header_len = uint64_t{get_ulong(q + 4)} + 8;
                unsigned tracks = unsigned{q[10]} << 8 | q[11];
                uint64_t len = header_len;
                uint64_t temp_offset = p + header_len;
                for (unsigned t = 0; t < tracks; ++t) {
                    uint8_t tiny_buffer[8];
                    if (!read_track_header(temp_offset, tiny_buffer) || tiny_buffer[0] != 'M' ||
                        tiny_buffer[1] != 'T')
                        return BROKEN_MFILE;
                    uint64_t chunk = uint64_t{get_ulong(tiny_buffer + 4)} + 8;
                    temp_offset += chunk;
                    len += chunk;
                }
                *mfile_len = len;
                return p;
            }
            if (kind == 2) {
                // The item is the directory form and the collection behind it;
                // the collection's length must lie inside the window too.
                uint64_t dir_len = uint64_t{get_ulong(q + 4)} + 8;
                if (dir_len + 8 <= avail) {
                    *mfile_len = dir_len + get_ulong(q + dir_len + 4) + 8;
                    return p;
                }
            }
        }
        if (decided >= stop)
            return NO_MFILE;
        pos = decided;
    }
}

}  // namespace quirvel
