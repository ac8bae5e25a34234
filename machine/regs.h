// Register set passed to the machine's service handlers (BIOS, mouse driver)
// and to interrupt routines: 32-bit registers with their 16- and 8-bit views.
#pragma once
#include <cstdint>

namespace machine {

struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
    uint16_t ds = 0, es = 0;
    bool cf = false;  // carry flag
    bool zf = false;  // zero flag (int 16h function 01h)
    // ES:EDI / ES:EBX / DS:EDX buffer of a service call: the extender's flat
    // pointer, carried beside the registers instead of squeezed into them.
    void* buf = nullptr;

    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    uint16_t si() const { return uint16_t(esi); }
    uint16_t di() const { return uint16_t(edi); }
    uint8_t al() const { return uint8_t(eax); }
    uint8_t ah() const { return uint8_t(eax >> 8); }
    uint8_t bl() const { return uint8_t(ebx); }
    uint8_t bh() const { return uint8_t(ebx >> 8); }
    uint8_t cl() const { return uint8_t(ecx); }
    uint8_t ch() const { return uint8_t(ecx >> 8); }
    uint8_t dl() const { return uint8_t(edx); }
    uint8_t dh() const { return uint8_t(edx >> 8); }

    void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
    void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
    void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
    void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
    void set_bh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_cl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
    void set_ch(uint8_t v) { ecx = (ecx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
    void set_dh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
};

// A far pointer: selector (protected mode) or segment (real mode) and offset.
struct FarPtr {
    uint16_t seg = 0;
    uint32_t off = 0;
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// What an interrupt routine receives: the interrupted program's registers
// (a routine may change them, e.g. AL of the critical-error answer) and the
// code segment (real mode) or selector (protected mode) it was entered with.
// A real-mode twin finds its data block from `cs`, as real-mode code does.
struct IntFrame {
    Regs regs;
    uint16_t cs = 0;
    uint16_t ip = 0;
    uint8_t vector = 0;
};

using IntRoutine = void (*)(IntFrame&);

// A DOS call's answer as DOS gives it: carry set and AX = DOS error code on
// failure, else the call's value.
struct DosResult {
    bool ok;
    uint32_t value;
    uint16_t error;
};

}  // namespace machine
