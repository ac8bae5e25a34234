// Recognition of Standard MIDI and XMIDI files, and the XMIDI chunk search.
//
// Both formats are IFF-like: a 4-byte identifier, a 32-bit big-endian length,
// then that many bytes; no pad byte follows an odd length. Every position is
// computed in 64 bits and checked against the bytes available, so no length
// can wrap around or lead outside the data.
#include "quirvel.h"

#include <cstring>
#include <unistd.h>

namespace quirvel {

namespace {

bool id_at(const uint8_t* data, uint64_t len, uint64_t pos, const char* id, size_t n = 4) {
    return pos <= len && n <= len - pos && std::memcmp(data + pos, id, n) == 0;
}

// Length field of the chunk at pos, if its 8-byte header lies in the data.
bool chunk_len(const uint8_t* data, uint64_t len, uint64_t pos, uint64_t& out) {
    if (pos > len || len - pos < 8) return false;
    out = get_ulong(data + pos + 4);
    return true;
}

}  // namespace

uint32_t get_ulong(const uint8_t* instr) {
    return uint32_t{instr[0]} << 24 | uint32_t{instr[1]} << 16 | uint32_t{instr[2]} << 8 | instr[3];
}

int check_midi_header(const uint8_t* mfile, uint64_t avail) {
    if (id_at(mfile, avail, 0, "MThd")) return 1;
    if (id_at(mfile, avail, 0, "FORM") && id_at(mfile, avail, 8, "XDIR")) {
        uint64_t dir_len = get_ulong(mfile + 4);
        if (id_at(mfile, avail, dir_len + 8, "CAT ", 3)) return 2;
    }
    return 0;
}

int single_midi_file(int infile) {
    uint8_t file_header[51];
    uint64_t got = read_at(infile, file_header, 50, 0);
    return check_midi_header(file_header, got);
}

const uint8_t* FIND_SEQ(const uint8_t* XMID, uint64_t len, int SEQNUM) {
    int64_t counter = int64_t{SEQNUM} + 1;
    uint64_t p = 0;
    uint64_t length = 0;
    // Top level: skip every chunk that is not of type "XMID".
    for (;;) {
        if (!id_at(XMID, len, p, "CAT ") && !id_at(XMID, len, p, "FORM")) return nullptr;
        if (!chunk_len(XMID, len, p, length) || len - p < 12) return nullptr;
        if (id_at(XMID, len, p + 8, "XMID")) break;
        p += length + 8;
    }
    // A lone sequence, or a collection whose members follow its type field.
    // The collection's member count is bounded by its length less five, so
    // the walk ends right after the member that uses the length up.
    if (id_at(XMID, len, p, "FORM")) return counter == 1 ? XMID + p : nullptr;
    int64_t end = static_cast<int64_t>(length) - 5;
    p += 12;
    for (;;) {
        uint64_t member_len = 0;
        if (!chunk_len(XMID, len, p, member_len) || len - p < 12) return nullptr;
        if (id_at(XMID, len, p + 8, "XMID") && --counter == 0) return XMID + p;
        uint64_t s = member_len + 8;
        end -= static_cast<int64_t>(s);
        if (end < 0) return nullptr;
        p += s;
    }
}

const uint8_t* find_event_list(const uint8_t* XMID, uint64_t len, int NUM) {
    const uint8_t* seq = FIND_SEQ(XMID, len, NUM);
    if (!seq) return nullptr;
    uint64_t start = static_cast<uint64_t>(seq - XMID);
    uint64_t seq_len = get_ulong(seq + 4);
    // The sub-chunks stay within the sequence's chunk and the data.
    uint64_t limit = smallest_of(len, start + 8 + seq_len);
    for (uint64_t p = start + 12;;) {
        uint64_t sub_len = 0;
        if (!chunk_len(XMID, limit, p, sub_len)) return nullptr;
        if (id_at(XMID, limit, p, "EVNT")) return XMID + p;
        p += sub_len + 8;
    }
}

}  // namespace quirvel
