// The layout of a powered-on PC: the BIOS ROM with its default handlers and
// dummy IRET, the video ROM, DOS and the mouse driver in low memory, the
// extender's protected-mode defaults, and every device in its reset state
// (each resets itself from the configuration).
#include <algorithm>

#include "machine/core/impl.h"

namespace machine {

namespace {

constexpr uint16_t kDummyIret = 0xFF53;

// Places the stub of a firmware routine and points the vector at it.
void install_rm(Machine::Impl& m, uint8_t vec, uint16_t seg, uint16_t off, uint32_t routine) {
    m.cpu.write_stub(m.mem.ptr(map::linear(seg, off), Cpu::kStubSize), routine);
    m.dispatch.set_rm_vector(vec, {seg, off});
}

}  // namespace

void Machine::Impl::power_on() {
    if (booted) mem.clear();  // fresh memory comes zeroed
    clock.reset();
    cpu.reset();
    devices.reset(cfg);
    scheduler.reset();
    const uint32_t free_bytes = cfg.conventional_free & ~15u;
    dpmi.reset((map::kConventionalEnd - free_bytes) / 16, map::kConventionalEnd / 16);
    heap.emplace(mem.ptr(map::kExtended, cfg.heap_size), map::kExtended, cfg.heap_size);
    dos.emplace(cfg, dos_gate);
    if (cfg.mouse == MouseKind::present) mouse.emplace(cfg.mouse_buttons);
    else mouse.reset();
    dispatch.reset();
    dos_gate.reset();
    timing.reset();
    ports.reset();

    const FirmwareRoutines& fw = dispatch.firmware();
    // System BIOS ROM: a bare IRET every unused vector points at, the
    // default handlers, the reset vector, date and model bytes.
    mem.write8(map::linear(map::kBiosRomSeg, kDummyIret), kIret);
    for (int v = 0; v < 256; ++v) dispatch.set_rm_vector(uint8_t(v), {map::kBiosRomSeg, kDummyIret});
    install_rm(*this, 0x08, map::kBiosRomSeg, 0xFEA5, fw.bios_timer);
    install_rm(*this, 0x09, map::kBiosRomSeg, 0xE987, fw.bios_keyboard);
    install_rm(*this, 0x16, map::kBiosRomSeg, 0xE82E, fw.bios_keys);
    install_rm(*this, 0x1A, map::kBiosRomSeg, 0xFE6E, fw.bios_clock);
    install_rm(*this, 0x1B, map::kDosSeg, 0x0120, fw.bios_break);    // DOS hooks it
    const uint8_t reset_vector[5] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};  // JMP F000:E05B
    std::copy(reset_vector, reset_vector + 5, mem.ptr(map::linear(map::kBiosRomSeg, 0xFFF0), 5));
    const char date[] = "06/15/93";
    std::copy(date, date + 8, mem.ptr(map::linear(map::kBiosRomSeg, 0xFFF5), 8));
    mem.write8(map::linear(map::kBiosRomSeg, 0xFFFE), 0xFC);  // AT class
    // Video BIOS ROM: signature, 32 KB.
    mem.write8(map::linear(map::kVideoRomSeg, 0), 0x55);
    mem.write8(map::linear(map::kVideoRomSeg, 1), 0xAA);
    mem.write8(map::linear(map::kVideoRomSeg, 2), 0x40);
    install_rm(*this, 0x10, map::kVideoRomSeg, 0x0100, fw.bios_video);
    // DOS.
    install_rm(*this, 0x21, map::kDosSeg, 0x0100, fw.dos);
    install_rm(*this, 0x23, map::kDosSeg, 0x0108, fw.dos_break);
    install_rm(*this, 0x24, map::kDosSeg, 0x0110, fw.dos_critical);
    // The mouse driver, or what a machine without one shows.
    switch (cfg.mouse) {
    case MouseKind::present: install_rm(*this, 0x33, map::kDriverSeg, 0x0000, fw.mouse); break;
    case MouseKind::absent_zero: dispatch.set_rm_vector(0x33, {0, 0}); break;
    case MouseKind::absent_iret: break;  // the BIOS's dummy IRET
    }
    // The extender's real-mode hook of the user tick, and its protected-mode defaults.
    install_rm(*this, 0x1C, map::kExtenderSeg, 0x0000, fw.user_tick);
    for (int v = 0; v < 256; ++v) cpu.pm_vector[v] = dispatch.default_pm_vector(uint8_t(v));

    bios.reset(cfg.boot_time);
    video.power_on_mode(0x03);
    dispatch.keep_boot_vectors();
    dispatch.set_if(true, "boot");
    cpu.real_mode = false;
    scheduler.update_deadline();
    booted = true;
    boot = state();
}

}  // namespace machine
