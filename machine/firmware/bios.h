// The ROM BIOS: the data area at 0400h, the timer and keyboard interrupt
// handlers it installs at power-on, the keyboard service (int 16h) and the
// time-of-day service (int 1Ah: the tick count and the real-time clock,
// which it reaches through ports 70h/71h as the ROM does).
#pragma once
#include <cstdint>

#include "machine/core/bus.h"
#include "machine/config.h"
#include "machine/core/memory.h"
#include "machine/regs.h"

namespace machine {

namespace bda {
constexpr uint32_t kEquipment = 0x410;
constexpr uint32_t kMemoryKb = 0x413;
constexpr uint32_t kShiftFlags = 0x417;
constexpr uint32_t kShiftFlags2 = 0x418;
constexpr uint32_t kKeyHead = 0x41A;
constexpr uint32_t kKeyTail = 0x41C;
constexpr uint32_t kKeyBuffer = 0x41E;  // 16 words
constexpr uint32_t kVideoMode = 0x449;
constexpr uint32_t kColumns = 0x44A;
constexpr uint32_t kPageSize = 0x44C;
constexpr uint32_t kPageStart = 0x44E;
constexpr uint32_t kCursorPos = 0x450;  // 8 words
constexpr uint32_t kCursorShape = 0x460;
constexpr uint32_t kActivePage = 0x462;
constexpr uint32_t kCrtcPort = 0x463;
constexpr uint32_t kModeControl = 0x465;
constexpr uint32_t kPaletteReg = 0x466;
constexpr uint32_t kTicks = 0x46C;
constexpr uint32_t kMidnight = 0x470;
constexpr uint32_t kBreakFlag = 0x471;
constexpr uint32_t kKeyBufStart = 0x480;
constexpr uint32_t kKeyBufEnd = 0x482;
constexpr uint32_t kRows = 0x484;  // rows - 1
constexpr uint32_t kCharHeight = 0x485;
constexpr uint32_t kVideoControl = 0x487;
constexpr uint32_t kVideoSwitches = 0x488;
constexpr uint32_t kVgaFlags = 0x489;
constexpr uint32_t kDisplayCombo = 0x48A;
constexpr uint32_t kKeyFlags3 = 0x496;
constexpr uint32_t kSavePointer = 0x4A8;
constexpr uint32_t kTicksPerDay = 0x1800B0;
}  // namespace bda

class Bios {
public:
    Bios(Bus& bus, Memory& mem) : bus_(bus), mem_(mem) {}
    // The data area as the POST leaves it: the tick count from the
    // real-time clock's time of day.
    void reset(const DateTime& clock);

    void timer_interrupt();     // int 08h
    void keyboard_interrupt();  // int 09h
    void int16(Regs& r);
    void int1a(Regs& r);
    uint32_t ticks() const { return mem_.read32(bda::kTicks); }

private:
    void key_press(uint8_t scan, bool extended);
    bool buffer_put(uint16_t word);
    bool buffer_peek(uint16_t& word);
    uint8_t cmos(uint8_t index);
    void set_cmos(uint8_t index, uint8_t v);
    bool wait_for_rtc();  // false when the clock is stopped

    Bus& bus_;
    Memory& mem_;
};

}  // namespace machine
