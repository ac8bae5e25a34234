// The program's heap in extended memory: a first-fit allocator over one
// range of the linear address space. At most 16 bytes of bookkeeping a chunk;
// the same requests give the same addresses on every run.
#pragma once
#include <cstdint>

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
};

}  // namespace machine
