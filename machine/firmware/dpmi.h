// The DPMI host's conventional-memory service (0100h): blocks of whole
// paragraphs from the free conventional memory below A0000h, each with a
// selector of its own. Blocks are not given back (the program never does).
#pragma once
#include <cstdint>

namespace machine {

class Dpmi {
public:
    // Paragraphs [first, end) are free for the program.
    void reset(uint32_t first_paragraph, uint32_t end_paragraph);
    // 0100h: true and the block's segment and selector; false (carry, AX =
    // 8) with the largest block available.
    bool alloc(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest);
    uint32_t in_use() const { return (next_ - first_) * 16; }
    uint32_t largest() const;

    static constexpr uint16_t kFirstSelector = 0x0200;

private:
    uint32_t first_ = 0, next_ = 0, end_ = 0;
    uint16_t next_selector_ = kFirstSelector;
};

}  // namespace machine
