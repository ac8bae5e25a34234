// The machine's memory: one host buffer holding the whole linear address
// space (1 MB of real-mode memory, then the program's heap in extended
// memory), and the fixed map of the first megabyte.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace machine {

// The map of the first megabyte.
namespace map {
constexpr uint32_t kIvt = 0x00000;         // 256 x offset:segment
constexpr uint32_t kBiosData = 0x00400;    // BIOS data area
constexpr uint16_t kDosSeg = 0x0050;       // DOS: data and its handlers' code
constexpr uint16_t kDriverSeg = 0x0100;    // resident mouse driver
constexpr uint16_t kExtenderSeg = 0x0180;  // the extender's real-mode part
constexpr uint32_t kLowEnd = 0x02000;      // first byte DPMI may hand out
constexpr uint32_t kConventionalEnd = 0xA0000;
constexpr uint32_t kVgaWindow = 0xA0000;  // 64 KB graphics window
constexpr uint32_t kTextBuffer = 0xB8000;
constexpr uint16_t kVideoRomSeg = 0xC000;
constexpr uint16_t kBiosRomSeg = 0xF000;
constexpr uint32_t kExtended = 0x100000;  // the program's heap starts here
inline constexpr uint32_t linear(uint16_t seg, uint16_t off) { return uint32_t(seg) * 16 + off; }
}  // namespace map

class Memory {
public:
    explicit Memory(uint32_t heap_size);
    // Zeroes everything (power on).
    void clear();

    uint32_t size() const { return size_; }
    uint8_t* base() { return data_.get(); }
    // Host pointer of [linear, linear + n); throws MachineHalt when any of
    // it lies outside the address space.
    uint8_t* ptr(uint32_t linear, uint32_t n = 1) {
        if (linear > size_ || n > size_ - linear) out_of_range(linear, n);
        return data_.get() + linear;
    }
    uint32_t linear(const void* p) const;
    bool contains(const void* p) const {
        auto b = reinterpret_cast<uintptr_t>(data_.get());
        auto q = reinterpret_cast<uintptr_t>(p);
        return q >= b && q - b < size_;
    }

    uint8_t read8(uint32_t a) { return *ptr(a); }
    uint16_t read16(uint32_t a) {
        const uint8_t* p = ptr(a, 2);
        return uint16_t(p[0] | p[1] << 8);
    }
    uint32_t read32(uint32_t a) { return read16(a) | uint32_t(read16(a + 2)) << 16; }
    void write8(uint32_t a, uint8_t v) { *ptr(a) = v; }
    void write16(uint32_t a, uint16_t v) {
        uint8_t* p = ptr(a, 2);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
    void write32(uint32_t a, uint32_t v) {
        write16(a, uint16_t(v));
        write16(a + 2, uint16_t(v >> 16));
    }

private:
    [[noreturn]] void out_of_range(uint32_t linear, uint32_t n) const;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    uint32_t size_;
    std::unique_ptr<uint8_t, Free> data_;
};

}  // namespace machine
