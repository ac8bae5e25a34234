#include "machine/firmware/heap.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "machine/ends.h"

namespace machine {

namespace {

// A chunk in use carries a header in the machine's memory: a signature, its
// capacity, the size asked for and a check word. It is verified when the
// block (or the block before it) is freed, so a write past the end of a block
// halts the machine instead of going unnoticed.
constexpr uint32_t kMagic = 0x50414548;  // "HEAP"

// A free remainder is split off only when it can hold a header and 16 bytes.
constexpr uint32_t kMinSplit = Heap::kHeader + 16;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

[[noreturn]] void halt(const std::string& what) { throw MachineHalt("heap: " + what); }

}  // namespace

Heap::Heap(uint8_t* base, uint32_t base_linear, uint32_t size) : base_(base), base_linear_(base_linear), size_(size) {
    if (size >= kHeader) free_.emplace(0, size - kHeader);
}

void Heap::write_header(uint32_t offset, uint32_t capacity, uint32_t requested) {
    const uint32_t words[4] = {kMagic, capacity, requested, kMagic ^ capacity ^ requested ^ linear_of(offset)};
    std::memcpy(base_ + offset, words, sizeof words);
}

void Heap::check_header(uint32_t offset, const char* what) const {
    uint32_t w[4];
    std::memcpy(w, base_ + offset, sizeof w);
    const uint32_t capacity = used_.at(offset);
    if (w[0] != kMagic || w[1] != capacity || w[3] != (w[0] ^ w[1] ^ w[2] ^ linear_of(offset)))
        halt("the header of the block at " + hex(linear_of(offset + kHeader)) + " was overwritten (" + what + ")");
}

void* Heap::alloc(uint32_t size) {
    // Blocks are whole paragraphs, except that the last free chunk may be
    // taken whole when it holds the request but not its rounded size.
    const uint64_t rounded = (uint64_t(size) + 15) & ~uint64_t(15);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        const auto [offset, capacity] = *it;
        if (capacity < size) continue;
        uint32_t taken = rounded < capacity ? uint32_t(rounded) : capacity;
        free_.erase(it);
        if (capacity - taken >= kMinSplit) free_.emplace(offset + kHeader + taken, capacity - taken - kHeader);
        else taken = capacity;
        used_.emplace(offset, taken);
        in_use_ += kHeader + taken;
        write_header(offset, taken, size);
        return base_ + offset + kHeader;
    }
    return nullptr;
}

void Heap::add_free(uint32_t offset, uint32_t capacity) {
    auto it = free_.emplace(offset, capacity).first;
    auto next = std::next(it);
    if (next != free_.end() && next->first == offset + kHeader + capacity) {
        it->second += kHeader + next->second;
        free_.erase(next);
    }
    if (it != free_.begin()) {
        auto prev = std::prev(it);
        if (prev->first + kHeader + prev->second == offset) {
            prev->second += kHeader + it->second;
            free_.erase(it);
        }
    }
}

void Heap::free(void* p) {
    if (p == nullptr) return;
    const auto addr = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(base_);
    if (addr < start + kHeader || addr - start >= size_) halt("free of a pointer outside the heap");
    const uint32_t block = uint32_t(addr - start);
    const uint32_t offset = block - kHeader;
    auto it = used_.find(offset);
    if (it == used_.end()) {
        bool was_freed = false;
        for (const auto& [o, c] : free_) was_freed |= block > o && block <= o + kHeader + c;
        halt("free of " + hex(linear_of(block)) +
             (was_freed ? ", which is already free (double free)" : ", which is not the start of a block in use"));
    }
    check_header(offset, "a write before its start or past the end of the block before it");
    const uint32_t capacity = it->second;
    const uint32_t next = offset + kHeader + capacity;
    if (used_.count(next))
        check_header(next, ("a write past the end of the block at " + hex(linear_of(block))).c_str());
    used_.erase(it);
    in_use_ -= kHeader + capacity;
    add_free(offset, capacity);
}

uint32_t Heap::in_use() const { return in_use_; }

uint32_t Heap::size() const { return size_; }

}  // namespace machine
