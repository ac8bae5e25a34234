// Small helpers shared by every module: field access into the handler blocks
// and other byte images, which are addressed by fixed byte offsets. The
// accesses go through memcpy, so a field at any offset is read without an
// unaligned or type-punned access; the layout is the PC's little-endian one.
#pragma once

#include <bit>
#include <cstring>

#include "vosk/include/typedefs.h"

namespace vosk {

static_assert(std::endian::native == std::endian::little, "handler blocks are laid out little-endian, as on the PC");

// A field of type T at byte offset `off` of a block.
template <class T>
inline T load(const void* block, u32 off) {
    T v;
    std::memcpy(&v, static_cast<const u8*>(block) + off, sizeof v);
    return v;
}
template <class T>
inline void store(void* block, u32 off, T v) {
    std::memcpy(static_cast<u8*>(block) + off, &v, sizeof v);
}

inline u8 rd8(const void* block, u32 off) { return load<u8>(block, off); }
inline void wr8(void* block, u32 off, u8 v) { store(block, off, v); }
inline u16 rd16(const void* block, u32 off) { return load<u16>(block, off); }
inline void wr16(void* block, u32 off, u16 v) { store(block, off, v); }
inline u32 rd32(const void* block, u32 off) { return load<u32>(block, off); }
inline void wr32(void* block, u32 off, u32 v) { store(block, off, v); }

}  // namespace vosk
