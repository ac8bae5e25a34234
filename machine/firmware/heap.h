// The program's heap in extended memory: a first-fit allocator over one
// range of the linear address space. At most 16 bytes of bookkeeping a chunk;
// the same requests give the same addresses on every run.
#pragma once
#include <cstdint>
#include <map>

namespace machine {

class Heap {
public:
    // `base` is the host pointer of linear address `base_linear`; `size`
    // bytes from there belong to the heap.
    Heap(uint8_t* base, uint32_t base_linear, uint32_t size);
    void* alloc(uint32_t size);  // null when no free block is large enough
    void free(void* p);          // p from alloc; null is ignored
    uint32_t in_use() const;     // bytes taken, bookkeeping included
    uint32_t size() const;

    // Every chunk is a 16-byte header followed by its block; blocks are
    // 16-byte aligned relative to the heap's base.
    static constexpr uint32_t kHeader = 16;

private:
    // Offsets (from the heap's base) of chunk headers -> block capacity.
    using Chunks = std::map<uint32_t, uint32_t>;

    uint32_t linear_of(uint32_t offset) const { return base_linear_ + offset; }
    void write_header(uint32_t offset, uint32_t capacity, uint32_t requested);
    void check_header(uint32_t offset, const char* what) const;
    void add_free(uint32_t offset, uint32_t capacity);

    uint8_t* base_;
    uint32_t base_linear_;
    uint32_t size_;
    uint32_t in_use_ = 0;
    Chunks free_;  // free chunks in address order (first fit walks this)
    Chunks used_;  // chunks handed out
};

}  // namespace machine
