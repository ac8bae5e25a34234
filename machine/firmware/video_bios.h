// The video BIOS (int 10h): mode set from one register table per mode, the
// current mode, the functionality and state information, and the save and
// restore of the video state (hardware, BIOS data, DAC).
#pragma once
#include <cstdint>

#include "machine/core/bus.h"
#include "machine/core/memory.h"
#include "machine/devices/vga.h"

namespace machine {

// Everything a mode is: the registers the BIOS loads, its palette and the
// BIOS data that describe it.
struct VideoMode {
    uint8_t number;
    uint8_t columns, rows, char_height;
    uint16_t page_size;
    uint8_t pages;
    uint16_t colours;
    uint8_t scan_lines_code;  // 1B00h: 0 200, 1 350, 2 400, 3 480 lines
    uint8_t mode_control;     // 0465h
    uint32_t memory;          // where the picture lives
    uint32_t memory_size;     // cleared at a mode set
    uint16_t fill;            // what it is cleared with (byte pairs)
    VgaRegisters regs;
    bool text;
};

class VideoBios {
public:
    VideoBios(Bus& bus, Memory& mem, Vga& vga) : bus_(bus), mem_(mem), vga_(vga) {}

    void int10(Regs& r);
    // 0Eh: writes one character at the cursor of the active page and moves
    // the cursor on (bell, backspace, line feed and carriage return act as
    // on a terminal; the page scrolls at its bottom). In graphics modes the
    // cursor moves but nothing is drawn.
    void teletype(uint8_t ch);
    // What DOS's console device writes: the teletype, with tabs expanded
    // to the next column that is a multiple of 8.
    void console(uint8_t ch);
    // Sets a mode at power-on: registers written at once, no time passing.
    void power_on_mode(uint8_t mode);

    static const VideoMode* find_mode(uint8_t number);
    static void default_palette(const VideoMode& m, uint8_t dac[768]);

    // 1C00h: 64-byte blocks needed for the state groups in `cx` (bit 0
    // hardware, bit 1 BIOS data, bit 2 DAC).
    static uint16_t state_blocks(uint16_t cx);
    // Linear address of the static functionality table (1B00h's pointer).
    static constexpr uint16_t kTableSeg = 0xC000, kTableOff = 0x0200;
    void write_functionality_table();

private:
    void set_mode(uint8_t al);
    void load_mode(const VideoMode& m, bool clear);
    void out(uint16_t port, uint8_t v);
    void program(const VgaRegisters& r);
    void load_dac(const uint8_t levels[768]);
    void state_info(uint8_t* buf);
    void save_state(uint16_t cx, uint8_t* buf);
    void restore_state(uint16_t cx, const uint8_t* buf);
    uint8_t* buffer(const Regs& r, uint32_t offset, uint32_t size);

    // Text services: the cursor of each page in the BIOS data area, mirrored
    // to the CRTC for the active page.
    struct Cursor {
        int row, col;
    };
    const VideoMode* text_mode() const;  // null in graphics modes
    int columns() const;
    int rows() const;
    Cursor cursor(uint8_t page) const;
    void set_cursor(uint8_t page, int row, int col);
    void set_cursor_shape(uint8_t start, uint8_t end);
    uint8_t* cell(uint8_t page, int row, int col);  // null outside the page or in graphics modes
    void scroll(bool up, int lines, uint8_t attr, int top, int left, int bottom, int right, uint8_t page);
    void write_cells(uint8_t page, uint8_t ch, const uint8_t* attr, uint16_t count);

    Bus& bus_;
    Memory& mem_;
    Vga& vga_;
    bool instant_ = false;  // power-on: straight into the registers
};

}  // namespace machine
