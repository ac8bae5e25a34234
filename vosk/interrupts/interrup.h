// The four interrupt handlers, each as a protected-mode handler and a
// real-mode twin sharing one body of work, and the image of their blocks.
//
// The blocks lie one after another in `handler_blocks`, each on a paragraph
// boundary: data part first, then the code part whose first bytes are the
// real-mode entry. A twin finds its data part from its code segment:
// (cs - datasize / 16) * 16. All fields are addressed by byte offset from
// the start of the block (rd16/wr16 of basics.h), by the handlers and by the
// main line alike, through the data pointers keydata, toddata, brkdata and
// critdata, which point at the live conventional-memory copies once the
// handlers are installed.
#pragma once

#include "vosk/include/basics.h"
#include "vosk/platform/platform.h"

namespace vosk {

// ---- Block sizes -------------------------------------------------------------
inline constexpr u16 KEY_DATASIZE = 208;  // 13 paragraphs
inline constexpr u16 KEY_CODESIZE = 192;
inline constexpr u16 TOD_DATASIZE = 3936;  // 246 paragraphs
inline constexpr u16 TOD_CODESIZE = 352;
inline constexpr u16 BRK_DATASIZE = 0;
inline constexpr u16 BRK_CODESIZE = 16;
inline constexpr u16 CRIT_DATASIZE = 16;  // 1 paragraph
inline constexpr u16 CRIT_CODESIZE = 32;

inline constexpr u32 KEY_BLOCKSIZE = KEY_DATASIZE + KEY_CODESIZE;     // 25 paragraphs
inline constexpr u32 TOD_BLOCKSIZE = TOD_DATASIZE + TOD_CODESIZE;     // 268 paragraphs
inline constexpr u32 BRK_BLOCKSIZE = BRK_DATASIZE + BRK_CODESIZE;     // 1 paragraph
inline constexpr u32 CRIT_BLOCKSIZE = CRIT_DATASIZE + CRIT_CODESIZE;  // 3 paragraphs
inline constexpr u32 HANDLER_BLOCKS_SIZE = KEY_BLOCKSIZE + TOD_BLOCKSIZE + BRK_BLOCKSIZE + CRIT_BLOCKSIZE;

// The blocks in the program image (16-byte aligned), in handler order.
extern u8 handler_blocks[HANDLER_BLOCKS_SIZE];
inline constexpr u8* start_keystuff = handler_blocks;
inline constexpr u8* end_keystuff = start_keystuff + KEY_BLOCKSIZE;
inline constexpr u8* start_todstuff = end_keystuff;
inline constexpr u8* end_todstuff = start_todstuff + TOD_BLOCKSIZE;
inline constexpr u8* start_brkstuff = end_todstuff;
inline constexpr u8* end_brkstuff = start_brkstuff + BRK_BLOCKSIZE;
inline constexpr u8* start_critstuff = end_brkstuff;
inline constexpr u8* end_critstuff = start_critstuff + CRIT_BLOCKSIZE;

// ---- Data pointers -------------------------------------------------------------
// Null until the handler is installed; then the live copy, also after removal.
extern u8* keydata;
extern u8* toddata;
extern u8* brkdata;
extern u8* critdata;

// ---- Keyboard block: offsets ----------------------------------------------------
inline constexpr u32 key_state = 0x00;       // 128 bytes: 0xFF down, 0 up
inline constexpr u32 key_buffer = 0x80;      // 64-byte ring of queued codes
inline constexpr u32 key_head = 0xC0;        // u16: slot of the next press
inline constexpr u32 key_tail = 0xC2;        // u16: slot get_key takes next
inline constexpr u32 key_count = 0xC4;       // u16: queued keys, 0..64
inline constexpr u32 key_prefix = 0xC6;      // u8: bytes still governed by a prefix
inline constexpr u32 key_prefixmask = 0xC7;  // u8: 0 or 0x80
inline constexpr u32 last_key = 0xC8;        // u8: code most recently queued
inline constexpr u32 keys_down = 0xC9;       // s8: keys held down
inline constexpr u16 KEY_QUEUE_SIZE = 64;

// ---- Timer block: offsets ---------------------------------------------------------
inline constexpr u32 old_rm_off = 0x000;  // u16 \ previous real-mode handler
inline constexpr u32 old_rm_seg = 0x002;  // u16 /
inline constexpr u32 old_pm_off = 0x004;  // u32 \ previous protected-mode handler
inline constexpr u32 old_pm_sel = 0x008;  // u16 /
inline constexpr u32 chain_acc = 0x00A;   // u16: BIOS chaining accumulator
inline constexpr u32 tod_ticks = 0x00C;   // u32: timer interrupts taken
inline constexpr u32 tod_frames = 0x010;  // u16: passes through the interval list
inline constexpr u32 tod_list = 0x012;    // 32 x u16: intervals in timer clocks
inline constexpr u32 tod_size = 0x052;    // u16: intervals in use, 1..32
inline constexpr u32 tod_pos = 0x054;     // u16: interval the next interrupt arms
inline constexpr u32 chain_add = 0x056;   // u16: frame period in timer clocks
inline constexpr u32 fade_count = 0x058;  // u16: fade steps remaining, 0 idle
inline constexpr u32 fade_from = 0x05A;   // 768 bytes: levels at the fade's start
inline constexpr u32 fade_delta = 0x35A;  // 768 x s16: 8.8 increments
inline constexpr u32 fade_pal = 0x95A;    // 768 x u16: 8.8 current palette
inline constexpr u32 fade_skip = 0xF5A;   // u8: next step writes nothing
inline constexpr u32 fade_done = 0xF5B;   // u8: final update made
inline constexpr u32 fade_half = 0xF5C;   // u8: 0 first half next, 0xFF second
inline constexpr u32 vbl_flag = 0xF5D;    // u8: 0xFF at every retrace interrupt
inline constexpr u16 TOD_LIST_MAX = 32;

// ---- Critical-error block --------------------------------------------------------------
// Byte 0: 0, or DOS's critical-error code + 1 of the latest critical error.
inline constexpr u32 crit_record = 0x00;

// ---- Handlers ----------------------------------------------------------------------------
void pm_keyint(IntFrame& f);
void rm_keyint(IntFrame& f);
void pm_todint(IntFrame& f);
void rm_todint(IntFrame& f);
void pm_brkint(IntFrame& f);
void rm_brkint(IntFrame& f);
void pm_critint(IntFrame& f);
void rm_critint(IntFrame& f);

// ---- Key queue ---------------------------------------------------------------------------
// The oldest queued key code, or 0 when the queue is empty.
int get_key();
// Empties the key queue.
void clear_keyb();
// Esc is down in the keyboard handler's key table (never before it is installed).
bool esc_down();
// The scan code of a keystroke waiting in the BIOS buffer, or 0.
int getbioskey();

// Image blocks zeroed, data pointers null.
void reset_interrupts_state();

}  // namespace vosk
