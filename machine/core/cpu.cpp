/*
 * Keeps the routine table and turns its indexes into code addresses and back. Registering yields
 * an index, which becomes a protected-mode far pointer or a stub in memory. Decoding a stub
 * returns the index only if every check passes.
 */
#include "machine/core/cpu.h"

namespace machine {

namespace {
// 0F 0B is UD2, an opcode no real code executes: the trap of a host call.
constexpr uint8_t kSignature[4] = {0x0F, 0x0B, 0x56, 0x4D};
}  // namespace

Cpu::Cpu() { routines_.reserve(64); }

// The routine table survives, so indexes handed out earlier stay valid.
void Cpu::reset() {
    if_flag = false;
    real_mode = false;
    for (auto& v : pm_vector) v = {};
}

// Registering the same function again returns its first index, so its address stays the same.
uint32_t Cpu::add_routine(IntRoutine r) {
    for (uint32_t i = 0; i < routines_.size(); ++i)
        if (routines_[i].fn == r && routines_[i].builtin == Builtin::none) return i;
    routines_.push_back({r, Builtin::none, 0});
    return uint32_t(routines_.size() - 1);
}

uint32_t Cpu::add_builtin(Builtin b, uint8_t arg) {
    for (uint32_t i = 0; i < routines_.size(); ++i)
        if (routines_[i].builtin == b && routines_[i].arg == arg) return i;
    routines_.push_back({nullptr, b, arg});
    return uint32_t(routines_.size() - 1);
}

FarPtr Cpu::pm_address(uint32_t index) const {
    const bool host = routines_[index].builtin != Builtin::none;
    // Routine 2 gets offset 1000h + 2 * 16 = 1020h.
    return {host ? kHostCode : kProgramCode, kCodeBase + index * 16};
}

uint8_t Cpu::check_byte(const uint8_t* code) {
    uint8_t sum = 0x5A;
    for (int i = 0; i < 7; ++i) sum = uint8_t(sum * 31 + code[i]);
    return sum;
}

void Cpu::write_stub(uint8_t* code, uint32_t index) const {
    for (int i = 0; i < 4; ++i) code[i] = kSignature[i];
    code[4] = uint8_t(index);
    code[5] = uint8_t(index >> 8);
    code[6] = uint8_t(~index);
    // Must come last, since it covers the seven bytes before it.
    code[7] = check_byte(code);
}

std::optional<uint32_t> Cpu::decode_stub(const uint8_t* code) const {
    for (int i = 0; i < 4; ++i)
        if (code[i] != kSignature[i]) return std::nullopt;
    const uint32_t index = code[4] | uint32_t(code[5]) << 8;
    if (code[6] != uint8_t(~index) || code[7] != check_byte(code)) return std::nullopt;
    // Intact bytes can still name an index past the table's end.
    if (index >= routines_.size()) return std::nullopt;
    return index;
}

}  // namespace machine
