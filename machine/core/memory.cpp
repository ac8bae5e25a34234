/*
 * Allocates the zeroed buffer behind the machine's linear addresses and turns host pointers back
 * into such addresses, halting the machine on any that fall outside.
 */
#include "machine/core/memory.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "machine/ends.h"

namespace machine {

Memory::Memory(uint32_t heap_size) {
    // Keeps the sum below from wrapping: the largest heap accepted, 0xFFEFFFFF, plus 0x100000
    // gives exactly 0xFFFFFFFF.
    if (heap_size > 0xFFFFFFFFu - map::kExtended)
        throw std::invalid_argument("heap size too large for a 32-bit address space");
    size_ = map::kExtended + heap_size;
    // calloc: large blocks come zeroed from the system without touching them.
    data_.reset(static_cast<uint8_t*>(std::calloc(size_, 1)));
    if (!data_) throw std::bad_alloc();
}

void Memory::clear() { std::memset(data_.get(), 0, size_); }

uint32_t Memory::linear(const void* p) const {
    if (!contains(p)) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "host pointer %p is not inside the machine's memory", p);
        throw MachineHalt(msg);
    }
    // contains() has shown the offset to be below size_, so it fits 32 bits.
    return uint32_t(static_cast<const uint8_t*>(p) - data_.get());
}

void Memory::out_of_range(uint32_t linear, uint32_t n) const {
    char msg[160];
    std::snprintf(msg, sizeof msg, "linear address %05Xh (%u bytes) is outside the machine's memory (%u bytes)", linear,
                  n, size_);
    throw MachineHalt(msg);
}

}  // namespace machine
