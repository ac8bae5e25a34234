// The event walks' block fast paths (walk_fast.cpp) and what they share with
// the general walks of walk.cpp.
#pragma once

#include "quirvel.h"

#include <vector>

namespace quirvel {

inline constexpr int PERCUSSION_CHANNEL = 9;
// Data bytes of a channel message by the status byte's high nibble.
inline constexpr uint8_t chantype[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
// The fast paths read whole blocks of this many bytes.
inline constexpr int BLOCK = 64;

// The forms of run_of_pairs (below): the one that this processor runs
// best, chosen at start-up, and every one it can run, so that tests can
// compare them all.
using pairs_path = const uint8_t* (*)(const uint8_t* p, const uint8_t* end, int& status);
extern pairs_path run_of_pairs_path;
std::vector<pairs_path> pairs_paths();

// From the start of a Standard MIDI event: walks a run of events of two data
// bytes below 0x80, exactly as load_midi_patches would, and returns where
// that goes on, with status (the running status) updated; p itself when
// there is no such run or less than a block is left.
inline const uint8_t* run_of_pairs(const uint8_t* p, const uint8_t* end, int& status) {
    return run_of_pairs_path(p, end, status);
}
// In the INTIME state of an XMIDI event list: walks the blocks up to the next
// byte from 0xF0 up, exactly as load_xmidi_patches would, and returns where
// the state machine goes on in INTIME, with status updated.
const uint8_t* run_of_messages(const uint8_t* p, const uint8_t* end, int& status);

}  // namespace quirvel
