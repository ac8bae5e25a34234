/*
 * Fills in the BIOS data area at reset and keeps its tick count on timer interrupts.
 */
#include "machine/bios.h"

namespace machine {

void Bios::reset() {
    for (uint32_t a = 0x400; a < 0x500; ++a) mem_.write8(a, 0);
    mem_.write16(bda::kEquipment, 0x0026);   // math coprocessor, PS/2 mouse port, 80x25 colour
    mem_.write16(bda::kMemoryKb, uint16_t(map::kConventionalEnd / 1024));
    mem_.write16(bda::kKeyBufStart, 0x1E);
    mem_.write16(bda::kKeyBufEnd, 0x3E);
    // Head equal to tail means an empty key buffer.
    mem_.write16(bda::kKeyHead, 0x1E);
    mem_.write16(bda::kKeyTail, 0x1E);
}

void Bios::timer_interrupt() {
    uint32_t t = mem_.read32(bda::kTicks) + 1;
    if (t >= bda::kTicksPerDay) {
        t = 0;
        mem_.write8(bda::kMidnight, 1);
    }
    mem_.write32(bda::kTicks, t);
    Regs r;
    bus_.soft_int(0x1C, r);  // the user timer tick
    // End of interrupt to the PIC, sent after the 1Ch call, with the new count already stored for
    // its handler.
    bus_.out(0x20, 0x20);
}

}  // namespace machine
